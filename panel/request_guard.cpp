/*
 * Judges requests by header text alone. hostAllowed splits the header into host and port, requires
 * the panel's own port, then accepts localhost or an address whose canonicalIp form equals the one
 * stored at construction. originAllowed strips the scheme and hands the rest to hostAllowed, so
 * both headers obey one rule.
 */
#include "request_guard.h"

#include "address_text.h"

#include <algorithm>
#include <cctype>

namespace kinovex::panel {

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The outputs may be written even when the result is false, so use them only on true. "[::1]:8750"
// gives "::1" and 8750; a bare "::1" is cut at its first colon, leaves an empty host and is
// refused.
bool splitHostPort(const std::string& text, std::string& host, unsigned& port) {
    std::string portText;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos) {
            return false;
        }
        host = text.substr(1, close - 1);
        if (host.find(':') == std::string::npos) {
            return false; // brackets only around IPv6
        }
        const std::string rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                return false;
            }
            portText = rest.substr(1);
        }
    } else {
        const std::size_t colon = text.find(':');
        host = text.substr(0, colon);
        if (colon != std::string::npos) {
            portText = text.substr(colon + 1);
        }
    }
    if (host.empty()) {
        return false;
    }
    if (portText.empty()) {
        port = 80;
        // text cannot be empty here, since host is not. "localhost" gets port 80, while
        // "localhost:" is refused.
        return text.back() != ':';
    }
    // Digits only, and at most five, so stoul can neither throw nor overflow.
    if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    port = static_cast<unsigned>(std::stoul(portText));
    return true;
}

} // namespace

RequestGuard::RequestGuard(std::string address, unsigned port)
    : address_(canonicalIp(address)), port_(port) {
    wildcard_ = address_ == "0.0.0.0" || address_ == "::";
}

bool RequestGuard::hostAllowed(const std::string& hostHeader) const {
    std::string host;
    unsigned port = 0;
    if (!splitHostPort(hostHeader, host, port) || port != port_) {
        return false;
    }
    if (lower(host) == "localhost") {
        return true;
    }
    const std::string ip = canonicalIp(host);
    if (ip.empty()) {
        return false; // a name: only a rebinding attack would send one
    }
    // A panel on every address answers to any of them; it cannot tell which are its own.
    return wildcard_ || ip == address_;
}

bool RequestGuard::originAllowed(const std::string& origin) const {
    const std::string scheme = "http://";
    if (origin.compare(0, scheme.size(), scheme) != 0) {
        return false;
    }
    const std::string rest = origin.substr(scheme.size());
    return rest.find('/') == std::string::npos && hostAllowed(rest);
}

bool RequestGuard::isJson(const std::string& contentType) {
    // Drops parameters: "application/json; charset=utf-8" still matches. Without a semicolon, find
    // gives npos and substr keeps the whole text.
    std::string type = lower(contentType.substr(0, contentType.find(';')));
    type.erase(std::remove_if(type.begin(), type.end(),
                              [](unsigned char c) { return std::isspace(c) != 0; }),
               type.end());
    return type == "application/json";
}

} // namespace kinovex::panel
