// Which requests the panel answers at all. A page from any web site can send requests to
// localhost, so the Host header must name the panel (against DNS rebinding), and a state change
// must be JSON and, when it carries an Origin, come from the panel's own page.
#ifndef KINOVEX_PANEL_REQUEST_GUARD_H
#define KINOVEX_PANEL_REQUEST_GUARD_H

#include <string>

namespace kinovex::panel {

class RequestGuard {
  public:
    // `address` is the address the panel listens on (an IP literal), `port` the port it got.
    RequestGuard(std::string address, unsigned port);

    // HOST[:PORT] as in a Host header; without a port, 80.
    bool hostAllowed(const std::string& host) const;
    // "http://HOST[:PORT]" exactly, no path.
    bool originAllowed(const std::string& origin) const;

    static bool isJson(const std::string& contentType);

  private:
    std::string address_;
    bool wildcard_;
    unsigned port_;
};

} // namespace kinovex::panel

#endif
