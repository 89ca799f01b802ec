/*
 * Decides who may use the served page: it makes and compares the token, and matches Host and
 * Origin values against a list of "name:port" strings. allowedHosts builds that list from the
 * listening address, hostAllowed searches it, and originAllowed takes the scheme off and searches
 * the same list. Nothing is kept between calls, so the caller holds both the token and the list.
 */
#include "web/access.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace mendex::web {

Status newToken(std::string& token) {
  unsigned char bytes[16];
  size_t got = 0;
  // getrandom may give fewer bytes than asked or be interrupted by a signal, so the loop goes on
  // from got until all 16 are filled. token is untouched until then, so a failure leaves the
  // caller's string as it was.
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      return Status::Invalid(std::string("cannot get random bytes for the token: ") +
                             std::strerror(errno));
    got += size_t(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  token.clear();
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return Status::Ok();
}

bool sameToken(std::string_view given, std::string_view token) {
  // Every byte of the token is looked at, whatever the given one holds.
  unsigned char differ = given.size() == token.size() ? 0 : 1;
  // A wrong length has already set differ, but the loop still runs over the whole token, with 0
  // standing for the bytes given lacks.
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

namespace {

bool isWildcard(const std::string& address) {
  in_addr v4;
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return v4.s_addr == htonl(INADDR_ANY);
  in6_addr v6;
  return inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_UNSPECIFIED(&v6);
}

// The addresses of this machine's interfaces, as a Host names them (IPv6 bracketed).
std::vector<std::string> ownAddresses() {
  std::vector<std::string> names;
  ifaddrs* all = nullptr;
  // On failure the list is empty, and a wildcard address then answers to the loopback names alone.
  if (getifaddrs(&all) != 0) return names;
  for (const ifaddrs* a = all; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (a->ifa_addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) names.emplace_back(text);
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      const auto* in = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
      if (inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text))
        names.push_back("[" + std::string(text) + "]");
    }
  }
  freeifaddrs(all);
  return names;
}

}  // namespace

std::vector<std::string> allowedHosts(const std::string& listen, int port) {
  const std::string p = ":" + std::to_string(port);
  std::vector<std::string> hosts;
  if (isWildcard(listen)) {
    hosts = {"127.0.0.1" + p, "localhost" + p, "[::1]" + p};
    // The loopback interface reports addresses that are already in hosts, so hostAllowed serves
    // here to skip duplicates.
    for (const std::string& a : ownAddresses())
      if (!hostAllowed(hosts, a + p)) hosts.push_back(a + p);
    return hosts;
  }
  if (listen.empty() || isLoopback(listen) || listen == "localhost")
    hosts = {"127.0.0.1" + p, "localhost" + p, "[::1]" + p};
  if (!listen.empty()) {
    // A colon marks an IPv6 address, which needs brackets to keep its port apart: fe80::1 at 8080
    // becomes "[fe80::1]:8080".
    const std::string name = listen.find(':') != std::string::npos ? "[" + listen + "]" : listen;
    if (name != "127.0.0.1" && name != "[::1]" && name != "localhost") hosts.push_back(name + p);
  }
  return hosts;
}

bool hostAllowed(const std::vector<std::string>& hosts, std::string_view host) {
  // Equal sizes are required first, so a prefix never matches and strncasecmp stays within host,
  // which need not end in a null.
  for (const std::string& h : hosts)
    if (h.size() == host.size() && strncasecmp(h.data(), host.data(), h.size()) == 0) return true;
  return false;
}

bool originAllowed(const std::vector<std::string>& hosts, std::string_view origin) {
  if (origin.empty()) return true;
  static constexpr std::string_view kScheme = "http://";
  // The scheme test must come first: a shorter origin fails it, and the second substr would throw
  // for a start past the end.
  return origin.substr(0, kScheme.size()) == kScheme &&
         hostAllowed(hosts, origin.substr(kScheme.size()));
}

}  // namespace mendex::web
