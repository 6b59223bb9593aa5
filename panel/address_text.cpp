#include "address_text.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace kinovex::panel {

namespace {

// Our own reading of the two usual text forms, the same on every system: the systems' parsers
// differ (Windows takes "127.1", "0x7f000001", "2130706433" and "127.0.0.01" for 127.0.0.1,
// which a Host check must not).
struct Ip {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{}; // IPv4 in the first four
};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

int hexValue(char c) {
    if (isDigit(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Four decimal parts 0 to 255, no leading zeros (which some systems read as octal).
bool parseV4(std::string_view text, std::uint8_t* out) {
    for (int part = 0; part < 4; ++part) {
        std::size_t n = 0;
        unsigned value = 0;
        while (n < text.size() && n < 4 && isDigit(text[n])) {
            value = value * 10 + static_cast<unsigned>(text[n] - '0');
            ++n;
        }
        if (n == 0 || n > 3 || value > 255 || (n > 1 && text[0] == '0')) {
            return false;
        }
        out[part] = static_cast<std::uint8_t>(value);
        text.remove_prefix(n);
        if (part < 3) {
            if (text.empty() || text[0] != '.') {
                return false;
            }
            text.remove_prefix(1);
        }
    }
    return text.empty();
}

// Groups of 1 to 4 hex digits separated by ':', at most one "::" for a run of zero groups, the
// last 32 bits optionally as an IPv4 address; no zone ("%eth0" names an interface).
bool parseV6(std::string_view text, std::uint8_t* out) {
    std::array<std::uint16_t, 8> groups{};
    int count = 0;
    int gap = -1; // where "::" stands, in groups
    if (text.substr(0, 2) == "::") {
        gap = 0;
        text.remove_prefix(2);
    } else if (text.substr(0, 1) == ":") {
        return false;
    }
    while (!text.empty()) {
        if (count == 8) {
            return false;
        }
        std::size_t n = 0;
        while (n < text.size() && n < 5 && hexValue(text[n]) >= 0) {
            ++n;
        }
        if (n < text.size() && text[n] == '.') {
            // The last 32 bits in dotted form.
            if (count > 6 || !parseV4(text, out + 2 * count)) {
                return false;
            }
            groups[static_cast<std::size_t>(count)] =
                static_cast<std::uint16_t>(out[2 * count] << 8 | out[2 * count + 1]);
            groups[static_cast<std::size_t>(count + 1)] =
                static_cast<std::uint16_t>(out[2 * count + 2] << 8 | out[2 * count + 3]);
            count += 2;
            text = {};
            break;
        }
        if (n == 0 || n > 4) {
            return false;
        }
        unsigned value = 0;
        for (std::size_t i = 0; i < n; ++i) {
            value = value * 16 + static_cast<unsigned>(hexValue(text[i]));
        }
        groups[static_cast<std::size_t>(count++)] = static_cast<std::uint16_t>(value);
        text.remove_prefix(n);
        if (text.empty()) {
            break;
        }
        if (text[0] != ':' || text.size() == 1) {
            return false;
        }
        if (text[1] == ':') {
            if (gap >= 0) {
                return false;
            }
            gap = count;
            text.remove_prefix(2);
        } else {
            text.remove_prefix(1);
        }
    }
    if (gap < 0 ? count != 8 : count > 7) {
        return false;
    }
    std::array<std::uint16_t, 8> full{};
    for (int i = 0; i < count; ++i) {
        const int at = gap >= 0 && i >= gap ? i + 8 - count : i;
        full[static_cast<std::size_t>(at)] = groups[static_cast<std::size_t>(i)];
    }
    for (std::size_t i = 0; i < 8; ++i) {
        out[2 * i] = static_cast<std::uint8_t>(full[i] >> 8);
        out[2 * i + 1] = static_cast<std::uint8_t>(full[i] & 0xff);
    }
    return true;
}

bool parse(const std::string& text, Ip& ip) {
    ip = Ip{};
    if (text.find(':') == std::string::npos) {
        return parseV4(text, ip.bytes.data());
    }
    ip.v6 = true;
    return parseV6(text, ip.bytes.data());
}

bool isV4Mapped(const Ip& ip) {
    for (std::size_t i = 0; i < 10; ++i) {
        if (ip.bytes[i] != 0) {
            return false;
        }
    }
    return ip.bytes[10] == 0xff && ip.bytes[11] == 0xff;
}

std::string v4Text(const std::uint8_t* b) {
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

// The recommended text form: lower case, no leading zeros, the longest run of two or more zero
// groups (the first of equals) as "::", an IPv4-mapped address with its IPv4 part dotted.
std::string v6Text(const Ip& ip) {
    if (isV4Mapped(ip)) {
        return "::ffff:" + v4Text(ip.bytes.data() + 12);
    }
    std::array<unsigned, 8> groups{};
    for (std::size_t i = 0; i < 8; ++i) {
        groups[i] = static_cast<unsigned>(ip.bytes[2 * i] << 8 | ip.bytes[2 * i + 1]);
    }
    std::size_t best = 8;
    std::size_t bestLength = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t j = i;
        while (j < 8 && groups[j] == 0) {
            ++j;
        }
        if (j - i > bestLength) {
            best = i;
            bestLength = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < 8; ++i) {
        if (i == best) {
            text += "::";
            i += bestLength - 1;
            continue;
        }
        if (!text.empty() && text.back() != ':') {
            text += ':';
        }
        std::string group;
        unsigned value = groups[i];
        do {
            group.insert(group.begin(), digits[value & 0xf]);
            value >>= 4;
        } while (value != 0);
        text += group;
    }
    return text;
}

} // namespace

std::string canonicalIp(const std::string& text) {
    Ip ip;
    if (!parse(text, ip)) {
        return "";
    }
    return ip.v6 ? v6Text(ip) : v4Text(ip.bytes.data());
}

bool isLoopback(const std::string& text) {
    Ip ip;
    if (!parse(text, ip)) {
        return false;
    }
    if (!ip.v6) {
        return ip.bytes[0] == 127;
    }
    if (isV4Mapped(ip)) {
        return ip.bytes[12] == 127; // 127.0.0.0/8 reached through an IPv6 socket
    }
    for (std::size_t i = 0; i < 15; ++i) {
        if (ip.bytes[i] != 0) {
            return false;
        }
    }
    return ip.bytes[15] == 1;
}

} // namespace kinovex::panel
