// Which requests the panel answers at all. A page from any web site can send requests to
// localhost, so the Host header must name the panel (against DNS rebinding), and a state change
// must be JSON and, when it carries an Origin, come from the panel's own page. A panel that
// other machines reach requires its key as well.
#ifndef KINOVEX_PANEL_REQUEST_GUARD_H
#define KINOVEX_PANEL_REQUEST_GUARD_H

#include "http_server.h"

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

    // The key every request must carry from now on (empty: none): in the page's cookie, which
    // the answer to the page's address with "?token=KEY" sets, or from a script as
    // "Authorization: Bearer KEY". Compared in constant time; never part of a message.
    void requireKey(std::string key);
    bool keyRequired() const { return !key_.empty(); }
    // `fromAddress`: the key came in the page's address, and the answer is to set the cookie.
    bool carriesKey(const HttpRequest& request, bool& fromAddress) const;
    // Set-Cookie's value: the page's scripts cannot read it, no other site's request carries it.
    std::string keyCookie() const;

  private:
    std::string cookieName() const;

    std::string key_;
    std::string address_;
    bool wildcard_;
    unsigned port_;
};

} // namespace kinovex::panel

#endif
