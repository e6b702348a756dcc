// Address helpers of the transport.
#include "network/transport_addresses.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "core/config.h"
#include "core/memory.h"
#include "core/state.h"
#include "core/sync.h"

namespace qv::network {

// Copies IP_TYPE under the lock its setters hold, then maps exactly "IPV4" to AF_INET and "IPV6"
// to AF_INET6; any other text, including other letter case, gives AF_UNSPEC.
AddressFamilyChoice addressFamilyChoice() {
  AddressFamilyChoice choice{};
  {
    qv::core::LockGuard guard(qv::core::S.charParamSemaphore);
    // The zeroed buffer and the size minus one keep the copy terminated even when the setting is
    // longer.
    std::strncpy(choice.text, qv::core::stringSetting(qv::core::StringSetting::IP_TYPE),
                 sizeof choice.text - 1);
  }
  if (std::strcmp(choice.text, "IPV4") == 0) {
    choice.family = AF_INET;
  } else if (std::strcmp(choice.text, "IPV6") == 0) {
    choice.family = AF_INET6;
  } else {
    choice.family = AF_UNSPEC;
  }
  return choice;
}

void unmapIPv4(sockaddr_storage& address) {
  if (address.ss_family != AF_INET6) return;
  sockaddr_in6 six{};
  std::memcpy(&six, &address, sizeof six);
  if (!IN6_IS_ADDR_V4MAPPED(&six.sin6_addr)) return;
  sockaddr_in four{};
  four.sin_family = AF_INET;
  four.sin_port = six.sin6_port;
  std::memcpy(&four.sin_addr, &six.sin6_addr.s6_addr[12], 4);
  // Zeroing the whole storage first leaves no IPv6 bytes behind the shorter sockaddr_in.
  std::memset(&address, 0, sizeof address);
  std::memcpy(&address, &four, sizeof four);
}

void numericHost(const sockaddr_storage& address, char* text, std::size_t size) {
  text[0] = '\0';
  const socklen_t length =
      address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, text,
                  static_cast<socklen_t>(size), nullptr, 0, NI_NUMERICHOST) != 0) {
    text[0] = '\0';
  }
}

void fillLocalAddress(TCPObj& transport) {
  socklen_t length = sizeof transport.localAddress;
  // A failure, or a result shorter than family, port and IPv4 address, leaves a zeroed address
  // carrying only the peer's family.
  if (getsockname(transport.socket, reinterpret_cast<sockaddr*>(&transport.localAddress),
                  &length) != 0 ||
      length < 8) {
    std::memset(&transport.localAddress, 0, sizeof transport.localAddress);
    transport.localAddress.ss_family = transport.peerAddress.ss_family;
    return;
  }
  unmapIPv4(transport.localAddress);
}

char* copyText(const char* text) {
  // Both NULL and empty text give NULL, the same result as a failed allocation.
  if (text == nullptr || text[0] == '\0') return nullptr;
  const std::size_t length = std::strlen(text);
  auto* copy = static_cast<char*>(QVI_Malloc(length + 1));
  if (copy != nullptr) std::memcpy(copy, text, length + 1);
  return copy;
}

}  // namespace qv::network
