// Test helpers for the served page: a database written from a dump text by buildFromDump, and a
// server on it started inside the test on a free port, with a client of the HTTP library that
// sends the token.
#ifndef MENDEX_TESTS_SERVE_FIXTURE_H_
#define MENDEX_TESTS_SERVE_FIXTURE_H_

#include <httplib.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "db_fixture.h"
#include "web/server.h"
#include "web/session.h"

namespace mendex::testing {

// text percent-encoded for a query's value.
std::string encoded(const std::string& text);

// Writes the database that the dump text (the database's bytes) describes into dir.
void writeDump(const TempDir& dir, const std::string& dump);

class ServedDatabase {
 public:
  // Serves dir (whose database is there already) with options (its dir set to dir's), its
  // writers writing through files when given.
  explicit ServedDatabase(const TempDir& dir, web::ServeOptions options = {},
                          FileLayer* files = nullptr);
  ~ServedDatabase();

  // A client that sends the token (and the right Host).
  std::unique_ptr<httplib::Client> client() const;
  int port() const { return server_->port(); }
  const std::string& token() const { return token_; }

  // GET path; POST path with body as JSON: the status and the parsed answer.
  struct Answer {
    int status = 0;
    nlohmann::json body;
  };
  Answer get(const std::string& path) const;
  Answer post(const std::string& path, const nlohmann::json& body) const;

 private:
  web::Session session_;
  std::string token_;
  std::unique_ptr<web::Server> server_;
  std::thread thread_;
};

}  // namespace mendex::testing

#endif  // MENDEX_TESTS_SERVE_FIXTURE_H_
