// Address conversions that both socket builds share. Included by HttpSocket_win.cpp and
// HttpSocket_posix.cpp after their system headers, which declare the socket address types,
// inet_pton and inet_ntop; the length type of an address differs between the two (TLen).
#pragma once

#include <cstdint>
#include <string>

namespace {

// The address IP (empty: every address of the family) and Port; false when IP is not an address.
template <class TLen>
bool FillAddress(const std::string& IP, bool V6, uint16_t Port, sockaddr_storage& Addr, TLen& Len) {
  Addr = {};
  if (V6) {
    auto* A = reinterpret_cast<sockaddr_in6*>(&Addr);
    A->sin6_family = AF_INET6;
    A->sin6_port = htons(Port);
    if (IP.empty()) A->sin6_addr = in6addr_any;
    else if (inet_pton(AF_INET6, IP.c_str(), &A->sin6_addr) != 1) return false;
    Len = sizeof(sockaddr_in6);
  } else {
    auto* A = reinterpret_cast<sockaddr_in*>(&Addr);
    A->sin_family = AF_INET;
    A->sin_port = htons(Port);
    if (IP.empty()) A->sin_addr.s_addr = htonl(INADDR_ANY);
    else if (inet_pton(AF_INET, IP.c_str(), &A->sin_addr) != 1) return false;
    Len = sizeof(sockaddr_in);
  }
  return true;
}

// The address as text (without brackets) and, when asked, its port.
inline bool AddressText(const sockaddr_storage& Addr, std::string& Text, uint16_t* Port) {
  char Buf[INET6_ADDRSTRLEN] = {};
  if (Addr.ss_family == AF_INET) {
    const auto* A = reinterpret_cast<const sockaddr_in*>(&Addr);
    if (!inet_ntop(AF_INET, &A->sin_addr, Buf, sizeof(Buf))) return false;
    if (Port) *Port = ntohs(A->sin_port);
  } else if (Addr.ss_family == AF_INET6) {
    const auto* A = reinterpret_cast<const sockaddr_in6*>(&Addr);
    if (!inet_ntop(AF_INET6, &A->sin6_addr, Buf, sizeof(Buf))) return false;
    if (Port) *Port = ntohs(A->sin6_port);
  } else {
    return false;
  }
  Text = Buf;
  return true;
}

}  // namespace
