// The reference for new connections: a minimal Winsock server that accepts on one thread,
// reads a request head, answers "OK" with "Connection: close" and closes. Plain ws2_32, blocking
// calls, nothing else. Listens on 127.0.0.1 on a free port, prints "LISTENING <port>" and runs
// until its standard input ends.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <iostream>
#include <string>
#include <thread>

int main() {
  WSADATA Data;
  if (WSAStartup(MAKEWORD(2, 2), &Data) != 0) return 1;
  SOCKET L = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(L, reinterpret_cast<sockaddr*>(&A), sizeof(A)) != 0 || listen(L, SOMAXCONN) != 0) return 1;
  int Len = sizeof(A);
  getsockname(L, reinterpret_cast<sockaddr*>(&A), &Len);
  std::cout << "LISTENING " << ntohs(A.sin_port) << std::endl;
  std::thread([] {
    std::string Line;
    while (std::getline(std::cin, Line)) {
    }
    ExitProcess(0);
  }).detach();
  static const char Answer[] =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n\r\nOK";
  for (;;) {
    SOCKET C = accept(L, nullptr, nullptr);
    if (C == INVALID_SOCKET) continue;
    std::string In;
    char Buf[4096];
    while (In.find("\r\n\r\n") == std::string::npos) {
      const int N = recv(C, Buf, sizeof(Buf), 0);
      if (N <= 0) break;
      In.append(Buf, size_t(N));
    }
    send(C, Answer, int(sizeof(Answer) - 1), 0);
    shutdown(C, SD_SEND);
    closesocket(C);
  }
}
