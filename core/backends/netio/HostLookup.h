// The IPv4 address of a printer's host, looked up once when its backend
// starts (on the caller's thread: the I/O loop never waits for DNS).
//
// Thread safety: reentrant.
#pragma once

#include <winsock2.h>

#include <string>

namespace zirovu::net {

// Returns true iff `host` (a name or a dotted address) has an IPv4 address
// for sockets of `socketType` (SOCK_DGRAM, SOCK_STREAM); *address gets the
// first one.
bool LookUpIPv4(const std::string& host, int socketType, in_addr* address);

}  // namespace zirovu::net
