#include "VpcdAddress.h"

namespace zelvsc::replay {

namespace {

bool ParseVpcdPort(const std::string& text, std::uint16_t* port) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long value = std::stoul(text);
    if (value == 0 || value > 65535) return false;
    *port = static_cast<std::uint16_t>(value);
    return true;
}

}  // namespace

bool ParseVpcdAddress(const std::string& text, std::string* host, std::uint16_t* port) {
    std::string name;
    std::string portText;
    bool portGiven = false;
    if (!text.empty() && text[0] == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos || close == 1) return false;
        name = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') return false;
            portText = text.substr(close + 2);
            portGiven = true;
        }
    } else {
        const std::size_t colon = text.find(':');
        // A second colon: an IPv6 address, which needs its brackets.
        if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos) return false;
        name = text.substr(0, colon);
        if (colon != std::string::npos) {
            portText = text.substr(colon + 1);
            portGiven = true;
        }
    }
    if (name.empty() || name.find_first_of(" \t\r\n[]/") != std::string::npos) return false;
    std::uint16_t number = kVpcdDefaultPort;
    if (portGiven && !ParseVpcdPort(portText, &number)) return false;
    *host = name;
    *port = number;
    return true;
}

std::string VpcdAddressText(const std::string& host, std::uint16_t port) {
    const std::string name = host.find(':') == std::string::npos ? host : "[" + host + "]";
    return name + ":" + std::to_string(port);
}

}  // namespace zelvsc::replay
