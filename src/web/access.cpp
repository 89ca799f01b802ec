#include "web/access.h"

#include <arpa/inet.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace mendex::web {

std::string newToken(std::string& error) {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = std::string("cannot get random bytes for the token: ") + std::strerror(errno);
      return {};
    }
    got += size_t(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

bool sameToken(std::string_view given, std::string_view token) {
  // Every byte of the token is looked at, whatever the given one holds.
  unsigned char differ = given.size() == token.size() ? 0 : 1;
  for (size_t i = 0; i < token.size(); ++i)
    differ |= static_cast<unsigned char>(token[i] ^ (i < given.size() ? given[i] : 0));
  return differ == 0;
}

bool isLoopback(const std::string& address) {
  in_addr v4;
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6;
  return inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::vector<std::string> allowedHosts(const std::string& listen, int port) {
  const std::string p = ":" + std::to_string(port);
  std::vector<std::string> hosts;
  if (listen.empty() || isLoopback(listen) || listen == "localhost")
    hosts = {"127.0.0.1" + p, "localhost" + p, "[::1]" + p};
  if (!listen.empty()) {
    const std::string name = listen.find(':') != std::string::npos ? "[" + listen + "]" : listen;
    if (name != "127.0.0.1" && name != "[::1]" && name != "localhost") hosts.push_back(name + p);
  }
  return hosts;
}

bool hostAllowed(const std::vector<std::string>& hosts, std::string_view host) {
  for (const std::string& h : hosts)
    if (h.size() == host.size() && strncasecmp(h.data(), host.data(), h.size()) == 0) return true;
  return false;
}

bool originAllowed(const std::vector<std::string>& hosts, std::string_view origin) {
  if (origin.empty()) return true;
  static constexpr std::string_view kScheme = "http://";
  return origin.substr(0, kScheme.size()) == kScheme &&
         hostAllowed(hosts, origin.substr(kScheme.size()));
}

}  // namespace mendex::web
