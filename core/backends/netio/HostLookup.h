// The IPv4 address of a printer's host, looked up on the calling thread: it
// waits for DNS, so only HostAddress's thread-pool work calls it (never the
// I/O loop, nor a thread that holds a lock of the core).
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
