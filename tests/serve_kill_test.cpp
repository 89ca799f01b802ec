// The server killed in the middle of an edit: each of the page's edits, its writer stopped dead
// at each of its file-changing calls (as SIGKILL stops it), leaves the directory as it was or as
// the whole edit leaves it once the next program has started, and `check` finds it clean.
#include <gtest/gtest.h>

#include <functional>

#include "serve_fixture.h"
#include "storage/commit.h"
#include "storage/startup.h"
#include "undo_fixture.h"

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

// What the next start-up of any program does first: deal with a journal.
void recoverIn(const TempDir& dir) {
  Database db;
  FileLayer plain;
  startDatabase(db, dir.path, plain, Use::kCreate);
  closeDatabase(db);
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

// Posts the edit to a server on dir whose writers write through files.
void postThrough(const TempDir& dir, const Edit& e, FileLayer& files) {
  ServedDatabase served(dir, {}, &files);
  served.post(e.route, e.body);
}

TEST(ServeKill, EachEditStoppedAtEachCallLeavesBeforeOrAfter) {
  const nlohmann::json add = {{"headword", "brisk"}, {"synonym", "nippy"}};
  const std::vector<Edit> edits = {
      {"add", {}, "/api/add", add},
      {"remove", {}, "/api/remove", {{"headword", "brisk"}, {"synonym", "quick"}}},
      {"new", {}, "/api/new", {{"headword", "zestful"}}},
      {"undo", {{"/api/add", add}}, "/api/undo", nlohmann::json::object()},
      {"redo",
       {{"/api/add", add}, {"/api/undo", nlohmann::json::object()}},
       "/api/undo",
       nlohmann::json::object()},
  };
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.name);
    Listing before, after;
    int64_t total = 0;
    {
      TempDir dir;
      prepare(dir, e);
      before = listed(dir);
      StopAfter counting(INT64_MAX);
      postThrough(dir, e, counting);
      total = counting.ops;
      after = listed(dir);
    }
    ASSERT_NE(after, before);
    ASSERT_GE(total, 6);
    int sawBefore = 0, sawAfter = 0;
    for (int64_t k = 0; k <= total; ++k) {
      TempDir dir;
      prepare(dir, e);
      StopAfter stop(k);
      postThrough(dir, e, stop);
      recoverIn(dir);
      const Listing now = listed(dir);
      EXPECT_TRUE(now == before || now == after) << "stopped after " << k << " of " << total;
      sawBefore += now == before;
      sawAfter += now == after;
      const auto checked = testing::runDbTool(dir.path, {"check"});
      EXPECT_EQ(checked.exitCode, 0) << "stopped after " << k << ": " << checked.out << checked.err;
    }
    EXPECT_GT(sawBefore, 0);
    EXPECT_GT(sawAfter, 0);
  }
}

}  // namespace
}  // namespace mendex
