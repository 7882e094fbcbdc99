// Address conversions and lookups that both socket builds share. Included by HttpSocket_win.cpp
// and HttpSocket_posix.cpp after their system headers, which declare the socket address types,
// inet_pton, inet_ntop, getsockname and getpeername; the types of a socket (TRaw) and of an
// address's length (TLen) differ between the two.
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

// True when Text is an IPv4 or IPv6 address; V6 tells which.
inline bool ParseAddressText(const std::string& Text, bool& V6) {
  in6_addr A6;
  in_addr A4;
  if (inet_pton(AF_INET, Text.c_str(), &A4) == 1) {
    V6 = false;
    return true;
  }
  if (inet_pton(AF_INET6, Text.c_str(), &A6) == 1) {
    V6 = true;
    return true;
  }
  return false;
}

// A connected socket's own address (Peer false) or its peer's, as text and port.
template <class TLen, class TRaw>
bool SocketAddressOf(TRaw S, bool Peer, std::string& Address, uint16_t* Port) {
  sockaddr_storage Addr{};
  TLen Len = sizeof(Addr);
  auto* Raw = reinterpret_cast<sockaddr*>(&Addr);
  if ((Peer ? getpeername(S, Raw, &Len) : getsockname(S, Raw, &Len)) != 0) return false;
  return AddressText(Addr, Address, Port);
}

}  // namespace
