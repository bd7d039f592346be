#pragma once
// Where vsmartcard's vpcd listens for its card, as --vpcd takes it: HOST,
// HOST:PORT, [IPV6] or [IPV6]:PORT; the port 1 to 65535, 35963 when none.

#include <cstdint>
#include <string>

namespace zelvsc::replay {

inline constexpr std::uint16_t kVpcdDefaultPort = 35963;

// false, with host and port unchanged, for text that is no such address.
bool ParseVpcdAddress(const std::string& text, std::string* host, std::uint16_t* port);

// host:port as --vpcd takes it ([host]:port for an IPv6 address).
std::string VpcdAddressText(const std::string& host, std::uint16_t port);

}  // namespace zelvsc::replay
