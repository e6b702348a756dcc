// Address helpers shared by the transport's connect, accept and listen code.
#pragma once

#include <netdb.h>
#include <sys/socket.h>

#include <cstddef>

#include "network/association_records.h"

namespace qv::network {

// The IP_TYPE setting: its text (at most 31 characters) and the family hint
// it gives ("IPV4" AF_INET, "IPV6" AF_INET6, anything else none), compared
// exactly.
struct AddressFamilyChoice {
  char text[32];
  int family;  // AF_UNSPEC for none
};
AddressFamilyChoice addressFamilyChoice();

// An IPv4-mapped IPv6 address is rewritten as the IPv4 address it carries.
void unmapIPv4(sockaddr_storage& address);
// The numeric text of an address into `text` (empty on failure).
void numericHost(const sockaddr_storage& address, char* text, std::size_t size);
// localAddress from getsockname; on failure the storage is zeroed and given
// the peer's family.
void fillLocalAddress(TCPObj& transport);
// A QVI_Malloc copy of a text, or NULL (for NULL, empty or no memory).
char* copyText(const char* text);

}  // namespace qv::network
