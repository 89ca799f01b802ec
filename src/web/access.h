// Who may use the served page: the token that the printed URL carries in its fragment and every
// API request in the X-Quillery-Token header, and the names the server answers to.
//
// The token is 128 bits from the system's random source (getrandom), written as 32 lower-case
// hex digits; it is compared in constant time. The Host header must be one of the addresses the
// server was reached at with its port (127.0.0.1:PORT, localhost:PORT, [::1]:PORT, or the
// --listen address's), so that a name an attacker's DNS points at 127.0.0.1 is refused (DNS
// rebinding); an Origin header, when there is one, must be "http://" and one of those.
#ifndef MENDEX_WEB_ACCESS_H_
#define MENDEX_WEB_ACCESS_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace mendex::web {

inline constexpr char kTokenHeader[] = "X-Quillery-Token";

// A new token: 32 hex digits from getrandom, into token; invalid, with the message, when the
// system gives no random bytes.
Status newToken(std::string& token);

// Whether given equals token, taking the same time whatever bytes differ.
bool sameToken(std::string_view given, std::string_view token);

// The Host values the server answers to when it listens on listen (an address) at port: the
// loopback names for a loopback address or localhost; for a wildcard (0.0.0.0, ::) those and
// every address of this machine's interfaces; else the address itself (bracketed when IPv6).
std::vector<std::string> allowedHosts(const std::string& listen, int port);

// Whether host is one of hosts, and whether origin (when not empty) is "http://" and one of them.
bool hostAllowed(const std::vector<std::string>& hosts, std::string_view host);
bool originAllowed(const std::vector<std::string>& hosts, std::string_view origin);

// Whether address is a loopback address (127.0.0.0/8, ::1).
bool isLoopback(const std::string& address);

}  // namespace mendex::web

#endif  // MENDEX_WEB_ACCESS_H_
