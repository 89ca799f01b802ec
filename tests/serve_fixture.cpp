/*
 * Builds a database from dump text and serves it from a thread inside the test. writeDump must
 * come first, as the constructor opens the files it leaves. The constructor binds before it starts
 * the thread, so the port is known once it returns. Each get or post uses a new client carrying
 * the token.
 */
#include "serve_fixture.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>

#include "quillery_db/dump_input.h"
#include "web/access.h"

namespace mendex::testing {

std::string encoded(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because a negative char would break isalnum and index kHex below zero. 'é' (C3 A9)
  // becomes %C3%A9.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

void writeDump(const TempDir& dir, const std::string& dump) {
  BuiltDatabase built;
  std::string error;
  if (!buildFromDump(dump, built, error)) throw std::runtime_error(error);
  dir.writeDatabase({built.dat, built.ndx, built.srt}, "");
  // Tests start with no log file, so one found later was made by an edit.
  std::remove(dir.file(kLogFileName).c_str());
}

ServedDatabase::ServedDatabase(const TempDir& dir, web::ServeOptions options, FileLayer* files) {
  options.dir = dir.path;
  options.hasCharset = true;  // QUILLERY_CHARSET of the test's environment plays no part
  Tool tool;
  int code = 0;
  if (!web::openSession(session_, options, tool, code))
    throw std::runtime_error("cannot serve " + dir.path);
  session_.files = files;
  web::newToken(token_);
  server_ = std::make_unique<web::Server>(session_, token_);
  if (Status s = server_->bind(); !s.ok()) throw std::runtime_error(s.reason);
  thread_ = std::thread([this] { server_->run(); });
}

ServedDatabase::~ServedDatabase() {
  // Stop comes first: the join waits for run() to return.
  server_->stop();
  thread_.join();
}

std::unique_ptr<httplib::Client> ServedDatabase::client() const {
  auto c = std::make_unique<httplib::Client>("127.0.0.1", port());
  c->set_default_headers({{web::kTokenHeader, token_}});
  c->set_connection_timeout(5);
  c->set_read_timeout(10);
  return c;
}

namespace {
ServedDatabase::Answer answerOf(const httplib::Result& r) {
  ServedDatabase::Answer a;
  // No answer at all leaves status 0 and a null body.
  if (!r) return a;
  a.status = r->status;
  // With exceptions off, a body that is not JSON gives a discarded value instead of throwing.
  a.body = nlohmann::json::parse(r->body, nullptr, false);
  return a;
}
}  // namespace

ServedDatabase::Answer ServedDatabase::get(const std::string& path) const {
  return answerOf(client()->Get(path));
}

ServedDatabase::Answer ServedDatabase::post(const std::string& path,
                                            const nlohmann::json& body) const {
  return answerOf(client()->Post(path, body.dump(), "application/json"));
}

}  // namespace mendex::testing
