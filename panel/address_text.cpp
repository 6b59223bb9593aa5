#include "address_text.h"

#include <boost/asio/ip/address.hpp>

namespace kinovex::panel {

namespace {

bool parse(const std::string& text, boost::asio::ip::address& out) {
    // A scope ("fe80::1%eth0") names an interface, which a Host header never should.
    if (text.find('%') != std::string::npos) {
        return false;
    }
    boost::system::error_code ec;
    out = boost::asio::ip::make_address(text, ec);
    return !ec;
}

} // namespace

std::string canonicalIp(const std::string& text) {
    boost::asio::ip::address address;
    return parse(text, address) ? address.to_string() : std::string();
}

bool isLoopback(const std::string& address) {
    boost::asio::ip::address ip;
    return parse(address, ip) && ip.is_loopback();
}

} // namespace kinovex::panel
