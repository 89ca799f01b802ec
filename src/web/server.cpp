/*
 * Sets up one or two httplib listeners that share a session, a token and a route table, and turns
 * each handler's Reply into a JSON response. Every request meets the pre-routing handler first,
 * which either answers it there or lets httplib pass it to the handler registered from the table.
 * bind() has to come before url() and run(), because it settles the port, the address and the Host
 * list that they and the pre-routing handler use. run() blocks its caller, so stop() comes from
 * another thread, and the two meet through atomic flags and a count of listeners.
 */
#include "web/server.h"

#include <httplib.h>
#include <strings.h>

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "web/access.h"
#include "web/edits.h"
#include "web/page.h"
#include "web/reads.h"

namespace mendex::web {

namespace {

// Each row sets exactly one of read and write. setUp() registers the row as a GET or a POST by
// which one is set, and a set write also means that a JSON body is demanded.
struct Route {
  const char* method;
  const char* path;
  Reply (*read)(Session&, const httplib::Request&);
  Reply (*write)(Session&, const httplib::Request&, const nlohmann::json&);
};

// /api/undo has two rows, so a path alone does not pick a route. The table has static storage,
// which lets the registered handlers keep references to its rows.
const Route kRoutes[] = {
    {"GET", "/api/info", infoRoute, nullptr},         {"GET", "/api/search", searchRoute, nullptr},
    {"GET", "/api/headword", headwordRoute, nullptr}, {"GET", "/api/graph", graphRoute, nullptr},
    {"GET", "/api/check", checkRoute, nullptr},       {"GET", "/api/undo", undoShowRoute, nullptr},
    {"POST", "/api/add", nullptr, addRoute},          {"POST", "/api/remove", nullptr, removeRoute},
    {"POST", "/api/new", nullptr, newRoute},          {"POST", "/api/undo", nullptr, undoRoute},
};

// Bytes that are not UTF-8 are replaced when the body is written out. With the default error
// handler dump() would throw on them, and messages may repeat bytes of the request, such as its
// path.
void send(httplib::Response& response, const Reply& reply) {
  response.status = reply.status;
  response.set_content(reply.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                       "application/json; charset=utf-8");
}

// The route of path taking method, and whether path has any route.
const Route* findRoute(const std::string& path, const std::string& method, bool& known) {
  // Set on a path match, before the method is compared, so that the caller can tell 404 from 405:
  // DELETE on /api/undo returns null with known true.
  known = false;
  for (const Route& r : kRoutes) {
    if (path != r.path) continue;
    known = true;
    // HEAD takes the GET row, as httplib sends HEAD requests to the handlers registered with Get.
    if (method == r.method || (method == "HEAD" && std::string(r.method) == "GET")) return &r;
  }
  return nullptr;
}

std::string tooLarge() {
  return "the request is larger than " + std::to_string(kMaxBody / 1024) + " KiB";
}

// Whether a Content-Type names JSON: application/json, its case aside, with parameters or none.
bool isJson(const std::string& type) {
  static constexpr std::string_view kJson = "application/json";
  if (type.size() < kJson.size() || strncasecmp(type.data(), kJson.data(), kJson.size()) != 0)
    return false;
  // What follows the type decides: "application/json ; charset=utf-8" leaves a blank and then ';',
  // which passes, while "application/jsonp" leaves "p", which does not.
  const std::string_view rest = std::string_view(type).substr(kJson.size());
  const size_t at = rest.find_first_not_of(" \t");
  return at == std::string_view::npos || rest[at] == ';';
}

}  // namespace

std::string Server::hostList() const {
  std::string list;
  // Three hosts a, b and c come out as "a, b or c", two as "a or b", and one stands alone.
  for (size_t i = 0; i < hosts_.size(); ++i)
    list += (i == 0 ? "" : i + 1 == hosts_.size() ? " or " : ", ") + hosts_[i];
  return list;
}

Server::Server(Session& session, std::string token) : session_(session), token_(std::move(token)) {}

// Defined here, where httplib::Server is a complete type; the header only declares it, and
// destroying the unique_ptrs needs the full definition.
Server::~Server() = default;

Status Server::bind() {
  const std::string first = session_.options.listen.empty() ? "127.0.0.1" : session_.options.listen;
  // Set up before binding: the listening socket's options (TCP_NODELAY) pass to each connection.
  auto server = std::make_unique<httplib::Server>();
  // httplib calls this when the listener starts and owns the pool it returns. A connection keeps
  // one pool thread for as long as it stays open.
  server->new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
  setUp(*server);
  if (session_.options.port == 0) {
    port_ = server->bind_to_any_port(first);
  } else if (server->bind_to_port(first, session_.options.port)) {
    port_ = session_.options.port;
  } else {
    port_ = -1;
  }
  if (port_ <= 0)
    return Status::Invalid(
        "cannot listen on " + first +
        (session_.options.port == 0 ? "" : " port " + std::to_string(session_.options.port)) +
        ": " + std::strerror(errno));
  servers_.push_back(std::move(server));
  // Only the default address gets a second listener; an address given with --listen is served
  // alone.
  if (session_.options.listen.empty()) {
    // ::1 too, on the same port, where the system has it.
    auto six = std::make_unique<httplib::Server>();
    six->new_task_queue = [] { return new httplib::ThreadPool(kThreads / 4); };
    setUp(*six);
    // Failing to bind ::1 is no error: the second server is dropped and the first serves alone.
    if (six->bind_to_port("::1", port_)) servers_.push_back(std::move(six));
  }
  // An IPv6 address needs brackets in a URL, or its colons would run into the port's: "::1"
  // becomes "[::1]".
  address_ = first.find(':') != std::string::npos ? "[" + first + "]" : first;
  hosts_ = allowedHosts(session_.options.listen, port_);
  // Counted before any thread starts, so that stop() cannot see zero while a listener has yet to
  // run.
  listening_ = int(servers_.size());
  return Status::Ok();
}

// The token sits in the fragment, which a browser keeps to itself and does not send with the
// request for the page.
std::string Server::url() const {
  return "http://" + address_ + ":" + std::to_string(port_) + "/#token=" + token_;
}

void Server::setUp(httplib::Server& server) {
  server.set_payload_max_length(kMaxBody);
  // An answer's header and body go out as they are written: without it, the body waits for the
  // client's delayed acknowledgement of the header (40 ms on Linux).
  server.set_tcp_nodelay(true);
  // An idle connection still holds a pool thread, so it is dropped after 2 seconds, or after 100
  // requests.
  server.set_keep_alive_max_count(100);
  server.set_keep_alive_timeout(2);
  server.set_read_timeout(5, 0);
  server.set_write_timeout(5, 0);
  server.set_default_headers({{"Content-Security-Policy", "default-src 'self'"},
                              {"X-Content-Type-Options", "nosniff"},
                              {"Referrer-Policy", "no-referrer"},
                              {"Cache-Control", "no-store"}});
  // Handled ends the request with the response as set; Unhandled lets httplib go on to the route's
  // handler.
  server.set_pre_routing_handler(
      [this](const httplib::Request& request, httplib::Response& response) {
        using httplib::Server;
        auto refuse = [&](int status, const std::string& message) {
          send(response, errorReply(status, message));
          return Server::HandlerResponse::Handled;
        };
        if (!hostAllowed(hosts_, request.get_header_value("Host")))
          return refuse(403, "this server answers to " + hostList() + " only");
        if (!originAllowed(hosts_, request.get_header_value("Origin")))
          return refuse(403, "requests from another origin are refused");
        // The page's files are answered before the token is looked at: a browser opening the URL
        // cannot add the header, and the page has to load before its script can send it.
        if (const Asset* asset = findAsset(request.path); asset != nullptr) {
          if (request.method != "GET" && request.method != "HEAD") {
            response.set_header("Allow", "GET");
            return refuse(405, request.method + " is not taken here");
          }
          response.set_content(std::string(asset->body), std::string(asset->type));
          return Server::HandlerResponse::Handled;
        }
        bool known = false;
        const Route* route = findRoute(request.path, request.method, known);
        if (!known) return refuse(404, "there is nothing at " + request.path);
        // Comes before the method check, so a 405 on an API path is seen only by a caller that has
        // the token.
        if (!sameToken(request.get_header_value(kTokenHeader), token_))
          return refuse(401, std::string("the token is missing or wrong (header ") + kTokenHeader +
                                 "; the URL quillery-db serve printed holds it)");
        if (route == nullptr) {
          response.set_header("Allow", request.method == "POST" ? "GET" : "POST");
          return refuse(405, request.method + " is not taken at " + request.path);
        }
        if (route->write != nullptr && !isJson(request.get_header_value("Content-Type")))
          return refuse(415, "an edit's body is JSON (Content-Type: application/json)");
        return Server::HandlerResponse::Unhandled;
      });
  for (const Route& r : kRoutes) {
    if (r.read != nullptr) {
      server.Get(r.path, [this, &r](const httplib::Request& request, httplib::Response& response) {
        send(response, r.read(session_, request));
      });
    } else {
      server.Post(r.path, [this, &r](const httplib::Request& request, httplib::Response& response,
                                     const httplib::ContentReader& reader) {
        // The body read here, not by the library: it holds a chunked body to no length.
        std::string text;
        bool over = false;
        const bool read = reader([&](const char* data, size_t length) {
          // Tested before appending, so text never exceeds kMaxBody: 65536 bytes are taken, one
          // more stops the reader.
          over = text.size() + length > kMaxBody;
          if (!over) text.append(data, length);
          return !over;
        });
        // When the declared length is over the limit, the library refuses before the lambda sees a
        // byte, and over is still false. The header tells this from a broken read: with
        // Content-Length 70000, read is false and 70000 > 65536, so the answer is 413.
        over = over || (!read && std::strtoull(request.get_header_value("Content-Length").c_str(),
                                               nullptr, 10) > kMaxBody);
        if (over) {
          // Part of the body may still be unread on the connection, where it would be taken for
          // the start of another request.
          response.set_header("Connection", "close");
          return send(response, errorReply(413, tooLarge()));
        }
        // With exceptions off, malformed or empty text gives a discarded value instead of a throw.
        // Arrays and bare values parse but are refused too, so the edit handlers can count on an
        // object.
        const nlohmann::json body = nlohmann::json::parse(text, nullptr, false);
        if (body.is_discarded() || !body.is_object())
          return send(response, errorReply(400, "the body is not a JSON object"));
        send(response, r.write(session_, request, body));
      });
    }
  }
  server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
    // httplib calls this for error statuses that already have an answer too; those keep their
    // body, and only the library's own bare refusals are filled in.
    if (!response.body.empty()) return;
    send(response, errorReply(response.status, response.status == 413
                                                   ? tooLarge()
                                                   : "the request was refused (" +
                                                         std::to_string(response.status) + ")"));
  });
  server.set_exception_handler(
      [](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
        send(response, errorReply(500, "the server failed to answer this request"));
      });
}

void Server::run() {
  // Set before the threads read stopping_, while stop() sets stopping_ before it reads running_.
  // Whichever order the two run in, at least one sees the other's flag, so no listener starts
  // unnoticed.
  running_ = true;
  std::vector<std::thread> threads;
  for (auto& s : servers_)
    threads.emplace_back([&s, this] {
      if (!stopping_) s->listen_after_bind();
      // Counted down even when the listener was skipped, or stop() would wait for it forever.
      --listening_;
    });
  for (std::thread& t : threads) t.join();
}

// Must not be called from a request handler or from run()'s own threads, since it waits for those
// to finish.
void Server::stop() {
  stopping_ = true;
  if (!running_) return;  // run() then listens on none
  // The library's stop reaches a listener only once it is running (before, it does nothing, and
  // the listener then runs on): each is told once it runs, until every one has returned.
  std::vector<bool> told(servers_.size());
  while (listening_ > 0) {
    for (size_t i = 0; i < servers_.size(); ++i)
      if (!told[i] && servers_[i]->is_running()) {
        // The flag in told keeps a listener that is still finishing its requests from being
        // stopped again on the next pass.
        servers_[i]->stop();
        told[i] = true;
      }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace mendex::web
