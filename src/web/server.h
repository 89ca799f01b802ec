// The door of the served page: the listeners, and the one router every request comes through
// before any handler runs. In order, it
//   1. answers a Host header that is not the address served with its port 403 (web/access.h),
//      and an Origin header that is not that origin 403;
//   2. answers a path that is neither the page's nor the API's 404;
//   3. for the API (/api/...), answers a request without the token in X-Quillery-Token 401;
//   4. answers a method the route does not take 405 (reads GET, edits POST), and an edit whose
//      body is not JSON (Content-Type application/json) 415, larger than kMaxBody 413, not a
//      JSON object 400;
//   5. hands the request to the route's handler (web/reads.h, web/edits.h) and sends its JSON.
// Every response carries Content-Security-Policy: default-src 'self' (no inline script, nothing
// from elsewhere), X-Content-Type-Options: nosniff, Referrer-Policy: no-referrer and
// Cache-Control: no-store. No part of a request names a file: the page's three files are
// embedded (web/page.h), the database is the one the server was started on.
#ifndef MENDEX_WEB_SERVER_H_
#define MENDEX_WEB_SERVER_H_

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "web/session.h"

namespace httplib {
class Server;
}

namespace mendex::web {

inline constexpr size_t kMaxBody = 64 * 1024;
inline constexpr int kThreads = 48;  // connections served at once by the first listener

class Server {
 public:
  Server(Session& session, std::string token);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the listeners: the --listen address, or 127.0.0.1 and ::1 (when the system has it),
  // on options.port or a free port; invalid, with the message, when none can be bound.
  Status bind();
  int port() const { return port_; }
  // The URL a person opens: http://ADDRESS:PORT/#token=TOKEN.
  std::string url() const;

  // Serves until stop(); returns once the listeners are closed and the requests under way done.
  void run();
  // Closes the listeners and returns once every one has returned (the requests under way done);
  // called before run(), it leaves run() none to listen on.
  void stop();

 private:
  // The Hosts answered, as a refusal names them.
  std::string hostList() const;
  void setUp(httplib::Server& server);

  Session& session_;
  std::string token_;
  std::vector<std::string> hosts_;
  std::string address_;
  int port_ = 0;
  std::vector<std::unique_ptr<httplib::Server>> servers_;
  std::atomic<bool> running_{false}, stopping_{false};
  std::atomic<int> listening_{0};  // the listeners bound that have not returned
};

}  // namespace mendex::web

#endif  // MENDEX_WEB_SERVER_H_
