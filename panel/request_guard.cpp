/*
 * Answers whether an HTTP request fits this panel: by the host and origin it names, by its content
 * type and by the key it carries. A guard is built with the panel's address and port; hostAllowed
 * compares the Host header with them, and originAllowed reuses that test for what follows the
 * scheme. requireKey stores the key that keyCookie hands out and carriesKey looks for. These
 * methods only answer; refusing the request is up to the caller.
 */
#include "request_guard.h"

#include "address_text.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace kinovex::panel {

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Splits a Host value without judging the name: "[::1]:8750" gives "::1" and 8750. An IPv6 address
// without brackets fails, because the first colon ends the host: "::1" leaves it empty, and
// "fe80::1" leaves ":1" as the port.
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
        // A missing port means HTTP's default, so "localhost" gives 80, but "localhost:" with
        // nothing after the colon is refused.
        port = 80;
        return text.back() != ':';
    }
    // Five digits at most, and digits only, keep std::stoul from throwing. A value such as 99999
    // still gets through; hostAllowed then finds that it differs from the panel's port.
    if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    port = static_cast<unsigned>(std::stoul(portText));
    return true;
}

// Every byte of the key is looked at whatever the candidate holds, so the time an answer takes
// tells nothing of how much of a guess was right.
bool sameKey(std::string_view candidate, const std::string& key) {
    // Being volatile, the accumulator must really be read and written in each round, so the loop
    // cannot be cut short at the first difference. Bits are only ever added to it, so a wrong
    // length or byte stays recorded.
    volatile unsigned char differ = candidate.size() == key.size() ? 0 : 1;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const char given = i < candidate.size() ? candidate[i] : '\0';
        differ = static_cast<unsigned char>(differ | (given ^ key[i]));
    }
    return differ == 0;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace

// The port must be the one that clients put in their Host header, since it is compared exactly and
// also becomes part of the cookie's name.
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
    // Both sides are compared in the form canonicalIp gives, so the spelling of an address in the
    // header need not be the one the panel was started with.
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
    // Parameters are cut off first: "Application/JSON; charset=utf-8" is compared as
    // "application/json".
    std::string type = lower(contentType.substr(0, contentType.find(';')));
    type.erase(std::remove_if(type.begin(), type.end(),
                              [](unsigned char c) { return std::isspace(c) != 0; }),
               type.end());
    return type == "application/json";
}

} // namespace kinovex::panel

namespace kinovex::panel {

void RequestGuard::requireKey(std::string key) {
    key_ = std::move(key);
}

std::string RequestGuard::cookieName() const {
    // Cookies are kept per host, not per port: each panel on a machine has its own.
    return "kinovex_token_" + std::to_string(port_);
}

// The key goes in unescaped, so it must not hold a semicolon, at which carriesKey would end it.
// With no expiry given, the browser keeps the cookie for its session only.
std::string RequestGuard::keyCookie() const {
    return cookieName() + "=" + key_ + "; HttpOnly; SameSite=Strict; Path=/";
}

// Sets fromAddress only when the key came from the query and no header had it, so a caller can
// tell a first visit by the printed address from later requests.
bool RequestGuard::carriesKey(const HttpRequest& request, bool& fromAddress) const {
    fromAddress = false;
    bool found = false;
    const std::string name = cookieName();
    for (const auto& header : request.headers) {
        const std::string field = lower(header.first);
        std::string_view value = header.second;
        if (field == "cookie") {
            while (!value.empty()) {
                const std::size_t end = std::min(value.find(';'), value.size());
                const std::string_view pair = trimmed(value.substr(0, end));
                const std::size_t equals = pair.find('=');
                if (equals != std::string_view::npos && pair.substr(0, equals) == name &&
                    sameKey(pair.substr(equals + 1), key_)) {
                    // The search goes on after a match and after a mismatch, so a stale cookie of
                    // the same name does not hide a good one.
                    found = true;
                }
                // Steps over the semicolon; the last pair has none, and there the smaller size
                // keeps the count within the view.
                value.remove_prefix(std::min(end + 1, value.size()));
            }
        } else if (field == "authorization") {
            value = trimmed(value);
            // Only the scheme's name is compared without regard to case; the key itself must match
            // exactly.
            if (value.size() > 7 && lower(std::string(value.substr(0, 7))) == "bearer " &&
                sameKey(trimmed(value.substr(7)), key_)) {
                found = true;
            }
        }
    }
    // The address printed at start: the page, "/?token=KEY".
    const std::string& target = request.target;
    // A question mark at index 1 after a slash means that the path is just "/", so a token on any
    // other path is ignored.
    const std::size_t query = target.find('?');
    if (!found && (request.method == "GET" || request.method == "HEAD") && query == 1 &&
        target[0] == '/') {
        std::string_view rest = std::string_view(target).substr(2);
        while (!rest.empty()) {
            const std::size_t end = std::min(rest.find('&'), rest.size());
            const std::string_view pair = rest.substr(0, end);
            if (pair.substr(0, 6) == "token=" && sameKey(pair.substr(6), key_)) {
                found = fromAddress = true;
            }
            rest.remove_prefix(std::min(end + 1, rest.size()));
        }
    }
    return found;
}

} // namespace kinovex::panel
