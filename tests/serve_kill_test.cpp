// The server stopped in the middle of an edit: each of the page's edits, stopped at each of its
// file-changing calls in turn, leaves the directory, once the next program has started on it,
// exactly as it was or as the whole edit leaves it (the three files, QUILLERY.MOD, QUILLERY.UND
// by what it says, and no other file), and `check` finds it clean. Stopped two ways: its
// writers stopped dead in a server inside the test (every call from there on dropped, as
// StopAfter drops them), and the real program killed (serve_killed_main.cpp: quillery-db-serve
// killed by SIGKILL just before the call), the next start-up being a server's again.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <thread>

#include "serve_fixture.h"
#include "storage/commit.h"
#include "storage/startup.h"
#include "undo_fixture.h"
#include "web/access.h"

namespace mendex {
namespace {

using testing::ServedDatabase;
using testing::StopAfter;
using testing::TempDir;
using Listing = std::map<std::string, std::string>;

const std::string kDump =
    "brisk\tlively\tquick\n"
    "lively\tbrisk\n"
    "quick\tfast\n"
    "fast\tquick\n";

// The directory's entries, the undo record by what it says (undo_fixture.h).
Listing listed(const TempDir& dir) {
  return testing::withRecordDescribed(testing::listDirectory(dir.path));
}

struct Edit {
  const char* name;
  std::vector<std::pair<std::string, nlohmann::json>> before;  // made first, in full
  std::string route;
  nlohmann::json body;
};

// A fresh directory with the dump and the edits before made by a server of its own.
void prepare(const TempDir& dir, const Edit& e) {
  testing::writeDump(dir, kDump);
  if (e.before.empty()) return;
  ServedDatabase served(dir);
  for (const auto& [route, body] : e.before) ASSERT_EQ(served.post(route, body).status, 200);
}

// The program serving dir, to be killed before its file-changing call k ("never": not), once it
// has printed its URL: quillery-db: serving QUILLERY.DAT in DIR at
// http://127.0.0.1:PORT/#token=TOKEN (Ctrl-C stops).
struct Server {
  testing::Child child;
  std::unique_ptr<httplib::Client> client;
};

Server startServer(const TempDir& dir, const std::string& k) {
  Server s;
  s.child = testing::startMendex(dir.path, SERVE_KILLED_BINARY, {}, {k, "-C", dir.path});
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string line;
  while ((line = s.child.io->read("out")).find('\n') == std::string::npos &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const size_t host = line.find("127.0.0.1:"), token = line.find("#token=");
  if (host == std::string::npos || token == std::string::npos)
    throw std::runtime_error("the server did not start: " + line + s.child.io->read("err"));
  s.client = std::make_unique<httplib::Client>("127.0.0.1", std::stoi(line.substr(host + 10)));
  s.client->set_default_headers({{web::kTokenHeader, line.substr(token + 7, 32)}});
  s.client->set_read_timeout(10);
  return s;
}

// The status of the answer to the edit, or 0 when the connection ended without one.
int post(Server& s, const Edit& e) {
  const httplib::Result r = s.client->Post(e.route, e.body.dump(), "application/json");
  return r ? r->status : 0;
}

// Stops the server with sig; what it printed and how it ended.
testing::RunResult stop(Server& s, int sig) {
  kill(s.child.pid, sig);
  return testing::finish(s.child, "");
}

const nlohmann::json kAdd = {{"headword", "brisk"}, {"synonym", "nippy"}};
const std::vector<Edit> kEdits = {
    {"add", {}, "/api/add", kAdd},
    {"remove", {}, "/api/remove", {{"headword", "brisk"}, {"synonym", "quick"}}},
    {"new", {}, "/api/new", {{"headword", "zestful"}}},
    {"undo", {{"/api/add", kAdd}}, "/api/undo", nlohmann::json::object()},
    {"redo",
     {{"/api/add", kAdd}, {"/api/undo", nlohmann::json::object()}},
     "/api/undo",
     nlohmann::json::object()},
};

// Makes an edit whole in dir, returning its file-changing calls.
using Whole = std::function<int64_t(const TempDir& dir, const Edit& e)>;
// Makes it stopped at its call k of total in dir, then starts the next program there.
using Stopped = std::function<void(const TempDir& dir, const Edit& e, int64_t k, int64_t total)>;

// Each edit made whole, then stopped at each of its calls in a fresh directory: each directory
// is as before or as after, and clean.
void expectBeforeOrAfter(const Whole& whole, const Stopped& stopped) {
  for (const Edit& e : kEdits) {
    SCOPED_TRACE(e.name);
    Listing before, after;
    int64_t total = 0;
    {
      TempDir dir;
      prepare(dir, e);
      before = listed(dir);
      total = whole(dir, e);
      after = listed(dir);
    }
    ASSERT_NE(after, before);
    ASSERT_GE(total, 6);
    int sawBefore = 0, sawAfter = 0;
    for (int64_t k = 0; k <= total; ++k) {
      TempDir dir;
      prepare(dir, e);
      stopped(dir, e, k, total);
      const Listing now = listed(dir);
      EXPECT_TRUE(now == before || now == after) << "stopped at " << k << " of " << total;
      sawBefore += now == before;
      sawAfter += now == after;
      const auto checked = testing::runDbTool(dir.path, {"check"});
      EXPECT_EQ(checked.exitCode, 0) << "stopped at " << k << ": " << checked.out << checked.err;
    }
    EXPECT_GT(sawBefore, 0);
    EXPECT_GT(sawAfter, 0);
  }
}

TEST(ServeKill, EachEditStoppedAtEachCallLeavesBeforeOrAfter) {
  auto through = [](const TempDir& dir, const Edit& e, FileLayer& files) {
    ServedDatabase served(dir, {}, &files);
    return served.post(e.route, e.body).status;
  };
  expectBeforeOrAfter(
      [&](const TempDir& dir, const Edit& e) {
        StopAfter counting(INT64_MAX);
        EXPECT_EQ(through(dir, e, counting), 200);
        return counting.ops;
      },
      [&](const TempDir& dir, const Edit& e, int64_t k, int64_t) {
        StopAfter stop(k);
        through(dir, e, stop);
        // What the next start-up of any program does first: deal with a journal.
        Database db;
        FileLayer plain;
        startDatabase(db, dir.path, plain, Use::kCreate);
        closeDatabase(db);
      });
}

TEST(ServeKill, EachEditKilledAtEachCallLeavesBeforeOrAfter) {
  expectBeforeOrAfter(
      [](const TempDir& dir, const Edit& e) -> int64_t {
        Server counting = startServer(dir, "never");
        EXPECT_EQ(post(counting, e), 200);
        const testing::RunResult r = stop(counting, SIGTERM);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const size_t at = r.err.find("file-changing calls: ");
        if (at == std::string::npos) throw std::runtime_error("no count of calls: " + r.err);
        return std::stoll(r.err.substr(at + 21));
      },
      [](const TempDir& dir, const Edit& e, int64_t k, int64_t total) {
        Server killed = startServer(dir, std::to_string(k));
        // Killed at its call k; after the last (k == total), once it answered.
        EXPECT_EQ(post(killed, e), k < total ? 0 : 200) << "killed at " << k << " of " << total;
        EXPECT_EQ(stop(killed, SIGKILL).signal, SIGKILL) << k;
        // The next start-up: a server again, which deals with a journal as every program does.
        Server next = startServer(dir, "never");
        const httplib::Result info = next.client->Get("/api/info");
        EXPECT_TRUE(info && info->status == 200) << k;
        EXPECT_EQ(stop(next, SIGTERM).exitCode, 0) << k;
      });
}

}  // namespace
}  // namespace mendex
