// The served page's edits: each the one commit its command makes, with the log line appended as
// add --log appends it, the refusals with the commands' words, the state version, undo and
// redo, --read-only, --no-log, and the lock held by a running mendex.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "serve_fixture.h"
#include "storage/journal_format.h"

namespace mendex {
namespace {

using testing::ServedDatabase;
using testing::TempDir;
using testing::writeDump;

// Each line is a headword and then its synonyms, split by tabs. Links need not go both ways:
// 'brisk' lists 'quick', but 'quick' lists only 'fast'. The tests rely on 'nippy', 'zestful' and
// 'absent' not being headwords here.
const std::string kDump =
    "brisk\tlively\tquick\n"
    "lively\tbrisk\n"
    "quick\tfast\n"
    "fast\tquick\n";

// Everything in the directory except the undo record, so that two directories edited by different
// runs can be compared whole.
std::map<std::string, std::string> filesOf(const TempDir& dir) {
  auto all = testing::snapshotDirectory(dir.path);
  all.erase(kUndoFileName);  // its time differs
  return all;
}

TEST(ServeEdits, EachEditIsTheCommandsCommitWithItsLogLine) {
  struct Case {
    const char* route;
    nlohmann::json body;
    std::vector<std::string> args;  // the command that does the same
    std::string message;
    std::string logged;  // QUILLERY.MOD afterwards, worked out by hand
  };
  const std::vector<Case> cases = {
      {"/api/add",
       {{"headword", "brisk"}, {"synonym", "nippy"}},
       {"add", "--log", "brisk", "nippy"},
       "added 'nippy' to 'brisk'; logged to QUILLERY.MOD",
       "brisk (A) nippy\r\n"},
      {"/api/remove",
       {{"headword", "brisk"}, {"synonym", "quick"}},
       {"remove", "--log", "brisk", "quick"},
       "removed 'quick' from 'brisk'; logged to QUILLERY.MOD",
       "brisk (D) quick\r\n"},
      {"/api/new",
       {{"headword", "zestful"}},
       {"new", "--log", "zestful"},
       "added the headword 'zestful'; logged to QUILLERY.MOD",
       "zestful (*)\r\n"},
  };
  for (const Case& c : cases) {
    // Both directories start from the same dump. One is edited through the page and the other by
    // the command, so any difference at the end comes from the route taken.
    TempDir served, commanded;
    writeDump(served, kDump);
    writeDump(commanded, kDump);
    {
      // The inner scope ends the server, whose destructor joins its thread, before the directory
      // is read.
      ServedDatabase s(served);
      const auto r = s.post(c.route, c.body);
      EXPECT_EQ(r.status, 200) << c.route << r.body.dump();
      EXPECT_EQ(r.body["message"], c.message);
      EXPECT_EQ(r.body["outcome"], "applied");
    }
    ASSERT_EQ(testing::runDbTool(commanded.path, c.args).exitCode, 0);
    // The log is checked against literal text as well, since a mistake shared by the page and the
    // command would pass the comparison of the directories.
    EXPECT_EQ(served.read(kLogFileName), c.logged) << c.route;
    EXPECT_EQ(filesOf(served), filesOf(commanded)) << c.route;
  }
}

TEST(ServeEdits, RefusalsSayWhyAndChangeNothing) {
  TempDir dir;
  // With w1 to w40 the headword 'full' has its 40 synonyms, so w41 is the first one too many.
  std::string full = "full";
  // Each reference takes 2 bytes (250 + 2 * 2 = 254), so a third would make 256 and pass the limit
  // by one.
  const std::string wide(250, 'h');  // 250 bytes and two references: 254 of 255
  for (int i = 1; i <= 40; ++i) full += "\tw" + std::to_string(i);
  writeDump(dir, kDump + full + "\n" + wide + "\ta\tb\n");
  web::ServeOptions options;
  // A code page is needed for the case of 'Ж', a letter that CP850 does not have.
  options.charset = "CP850";
  ServedDatabase served(dir, options);
  // The whole directory is compared here, undo record included, because a refusal must not write
  // that either.
  const auto before = testing::snapshotDirectory(dir.path);
  struct Case {
    const char* route;
    nlohmann::json body;
    int status;
    std::string error;
  };
  // Unless a case sends a state, only the edit itself can be the reason for its refusal. A long
  // word is quoted in the message by its first 80 bytes and '...', which is why the expected text
  // cuts wide.
  const std::vector<Case> cases = {
      {"/api/add",
       {{"headword", "full"}, {"synonym", "w41"}},
       422,
       "add: 'w41' cannot be added to 'full': the headword has 40 synonyms already; nothing was "
       "changed or added to QUILLERY.MOD"},
      {"/api/add",
       {{"headword", wide}, {"synonym", "c"}},
       422,
       "add: 'c' cannot be added to '" + wide.substr(0, 80) +
           "...': the headword's entry would pass 255 bytes; nothing was changed or added to "
           "QUILLERY.MOD"},
      {"/api/add",
       {{"headword", "brisk"}, {"synonym", "Ж"}},
       400,
       "add: 'Ж' has no equivalent in CP850, the database's code page"},
      {"/api/add",
       {{"headword", "absent"}, {"synonym", "x"}},
       404,
       "'absent' is not a headword (quillery-db new 'absent' adds it); nothing was changed or "
       "added to QUILLERY.MOD"},
      {"/api/remove",
       {{"headword", "absent"}, {"synonym", "brisk"}},
       404,
       "'absent' is not a headword; nothing was changed or added to QUILLERY.MOD"},
      {"/api/add",
       {{"headword", "brisk"}, {"synonym", "a (b"}},
       400,
       "add: synonym 'a (b' holds ' (', where a log line's fields are split; nothing was changed"},
      {"/api/add", {{"headword", "brisk"}, {"synonym", std::string(256, 'z')}}, 400, ""},
      {"/api/new",
       {{"headword", "brisk"}, {"state", "0000000000000000"}},
       409,
       "the database changed since the page read it (another program, or another page, wrote "
       "it); nothing was changed"},
  };
  for (const Case& c : cases) {
    const auto r = served.post(c.route, c.body);
    EXPECT_EQ(r.status, c.status) << c.body.dump() << r.body.dump();
    if (!c.error.empty()) {
      // The expected text is compared as a prefix, so the answer may say more after it.
      EXPECT_EQ(r.body["error"].get<std::string>().substr(0, c.error.size()), c.error);
    }
  }
  // One comparison covers all the cases, as they ran in turn on the same directory.
  EXPECT_EQ(testing::snapshotDirectory(dir.path), before);
}

TEST(ServeEdits, WordsInTheirCodePagesGoIntoTheLogAsItsBytes) {
  struct Case {
    const char* charset;
    // The dump and the logged line hold the code page's bytes, while headword and synonym are
    // written as the request carries them, in UTF-8 or as escapes.
    std::string dump, headword, synonym, logged;
  };
  // The literals are split after some escapes because a hex escape takes every hex digit that
  // follows: "\xE1e" would be read as one number, and so would "\x9Ab".
  const std::vector<Case> cases = {
      {"CP850",
       "Gr\x94\xE1"
       "e\n",
       "Größe", "Übergröße",
       "Gr\x94\xE1"
       "e (A) \x9A"
       "bergr\x94\xE1"
       "e\r\n"},
      {"CP866", "\xAA\xAE\xE2\n", "кот", "кошка", "\xAA\xAE\xE2 (A) \xAA\xAE\xE8\xAA\xA0\r\n"},
      // No code page: a byte that is no UTF-8 is typed and shown as its escape.
      {"", "caf\xE9\n", "caf\\xE9", "t\\xE9", "caf\xE9 (A) t\xE9\r\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeDump(dir, c.dump);
    web::ServeOptions options;
    options.charset = c.charset;
    ServedDatabase served(dir, options);
    const auto r = served.post("/api/add", {{"headword", c.headword}, {"synonym", c.synonym}});
    // The message gives the words back as they were typed, not as the bytes stored.
    EXPECT_EQ(r.body["message"],
              "added '" + c.synonym + "' to '" + c.headword + "'; logged to QUILLERY.MOD");
    EXPECT_EQ(dir.read(kLogFileName), c.logged) << c.charset;
    // Looking up the synonym shows that add made it a headword too, linked back to the first one,
    // and that its stored bytes are turned back into the typed form. The query must be
    // percent-encoded, since these words hold backslashes or bytes outside ASCII.
    EXPECT_EQ(
        served.get("/api/headword?w=" + testing::encoded(c.synonym)).body["synonyms"][0]["word"],
        c.headword);
  }
}

TEST(ServeEdits, StateVersionUndoAndRedo) {
  TempDir dir;
  writeDump(dir, kDump);
  ServedDatabase served(dir);
  // A database fresh from writeDump has no edit to take back.
  EXPECT_EQ(served.get("/api/undo").body["available"], false);
  const std::string state = served.get("/api/info").body["state"];
  const auto added =
      served.post("/api/add", {{"headword", "brisk"}, {"synonym", "nippy"}, {"state", state}});
  ASSERT_EQ(added.status, 200);
  // The answer to an edit carries the new state, which the undo below sends without asking
  // /api/info again.
  EXPECT_NE(added.body["state"], state);
  // The page's old state is stale now.
  EXPECT_EQ(served.post("/api/undo", {{"state", state}}).status, 409);
  // The refused undo left the record alone: the edit is still there to be taken back.
  const auto show = served.get("/api/undo");
  EXPECT_EQ(show.body["command"], "quillery-db add --log brisk nippy");
  // The changes are told from the undo's side: add linked 'nippy' to 'brisk', so taking it back
  // shows that line with a minus.
  EXPECT_EQ(show.body["changes"][1], "- brisk\tnippy");
  const auto undone = served.post("/api/undo", {{"state", added.body["state"]}});
  ASSERT_EQ(undone.status, 200) << undone.body.dump();
  // The first 48 characters end just after "(of ", so what follows there is not compared.
  EXPECT_EQ(undone.body["message"].get<std::string>().substr(0, 48),
            "took back quillery-db add --log brisk nippy (of ");
  EXPECT_FALSE(dir.exists(kLogFileName));  // the edit made the log; undo removed it
  EXPECT_EQ(served.get("/api/headword?w=nippy").status, 404);
  // Undoing the undo puts the edit back. The body has no state, so the request is not held to any
  // version.
  ASSERT_EQ(served.post("/api/undo", nlohmann::json::object()).status, 200);  // redo
  EXPECT_EQ(dir.read(kLogFileName), "brisk (A) nippy\r\n");
  // A change made by another program is seen by the next request.
  const std::string now = served.get("/api/info").body["state"];
  // The command runs as a process of its own, so the server is told nothing and has to find the
  // change by itself.
  ASSERT_EQ(testing::runDbTool(dir.path, {"new", "zestful"}).exitCode, 0);
  EXPECT_NE(served.get("/api/info").body["state"], now);
  EXPECT_EQ(served.get("/api/headword?w=zestful").status, 200);
}

TEST(ServeEdits, AChangeMadeWhileTheEditWaitedForTheLockIsAStaleState) {
  TempDir dir;
  writeDump(dir, kDump);
  ServedDatabase served(dir);
  const std::string state = served.get("/api/info").body["state"];
  // Another program holds the lock while the edit waits for it, and changes the database.
  const int fd = open((dir.path + "/" + kEntryFileName).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // A flock belongs to the open file description, not to the process, so this descriptor keeps the
  // server out although both are in the same process.
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  // Declared outside the thread that fills it, and read only after the join below, so the two
  // threads never touch it at once.
  testing::ServedDatabase::Answer added;
  std::thread edit([&] {
    added =
        served.post("/api/add", {{"headword", "brisk"}, {"synonym", "nippy"}, {"state", state}});
  });
  // Gives the request time to reach the lock and wait there. It must stay shorter than the
  // server's own wait, or the edit would be refused because of the lock and not the state.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Only the log is changed, not the database's own files, so this also shows that the log counts
  // towards the state. The state must therefore be compared after the lock is taken: before it,
  // the edit's state was still current.
  dir.write(kLogFileName, "happy (A) zebra\r\n");
  flock(fd, LOCK_UN);
  close(fd);
  edit.join();
  EXPECT_EQ(added.status, 409) << added.body.dump();
  // The refusal carries the present state, so the page can catch up from it.
  EXPECT_EQ(added.body["state"], served.get("/api/info").body["state"]);
  EXPECT_EQ(served.get("/api/headword?w=nippy").status, 404);
  // The other program's line is still there, with nothing appended to it.
  EXPECT_EQ(dir.read(kLogFileName), "happy (A) zebra\r\n");
}

// A request without a state is carried out whatever the version, as the other tests do. One that
// sends an empty state is still checked, and matches no version.
TEST(ServeEdits, AnEmptyStateIsAStaleOne) {
  TempDir dir;
  writeDump(dir, kDump);
  ServedDatabase served(dir);
  for (const char* route : {"/api/add", "/api/undo"})
    EXPECT_EQ(
        served.post(route, {{"headword", "brisk"}, {"synonym", "nippy"}, {"state", ""}}).status,
        409)
        << route;
  EXPECT_FALSE(dir.exists(kLogFileName));
}

TEST(ServeEdits, AWordHoldingANulByteIsRefusedAsNoCommandLineCarriesOne) {
  TempDir dir;
  writeDump(dir, kDump);
  ServedDatabase served(dir);
  const auto before = filesOf(dir);
  struct Case {
    const char* route;
    nlohmann::json body;
    std::string error;  // worked out by hand
  };
  // The first word holds a real NUL and needs its length given (6 bytes), or the string would end
  // after "ni". The other two send the typed escape \x00, which is read as a NUL as well. The
  // message shows a real NUL as \x00, but doubles the backslash of a typed escape, so the two can
  // be told apart.
  const std::vector<Case> cases = {
      {"/api/add",
       {{"headword", "brisk"}, {"synonym", std::string("ni\0ppy", 6)}},
       "add: the word 'ni\\x00ppy' holds a NUL byte, which no command line can carry"},
      {"/api/new",
       {{"headword", "zest\\x00ful"}},
       "new: the word 'zest\\\\x00ful' holds a NUL byte, which no command line can carry"},
      {"/api/remove",
       {{"headword", "brisk\\x00"}, {"synonym", "quick"}},
       "remove: the word 'brisk\\\\x00' holds a NUL byte, which no command line can carry"},
  };
  for (const Case& c : cases) {
    const auto r = served.post(c.route, c.body);
    EXPECT_EQ(r.status, 400) << c.route;
    EXPECT_EQ(r.body["error"], c.error) << c.route;
  }
  EXPECT_EQ(filesOf(dir), before);
}

TEST(ServeEdits, ReadOnlyAndNoLog) {
  TempDir dir;
  writeDump(dir, kDump);
  {
    // The read-only server lives in its own scope and has ended before the second one opens the
    // same directory.
    web::ServeOptions options;
    options.readOnly = true;
    ServedDatabase served(dir, options);
    // One body serves all four routes, since the refusal does not depend on what is asked.
    for (const char* route : {"/api/add", "/api/remove", "/api/new", "/api/undo"})
      EXPECT_EQ(served.post(route, {{"headword", "brisk"}, {"synonym", "nippy"}}).status, 403);
    EXPECT_EQ(served.get("/api/info").body["readOnly"], true);
  }
  web::ServeOptions options;
  options.noLog = true;
  ServedDatabase served(dir, options);
  EXPECT_EQ(served.post("/api/add", {{"headword", "brisk"}, {"synonym", "nippy"}}).body["message"],
            "added 'nippy' to 'brisk'; not logged (--no-log)");
  EXPECT_FALSE(dir.exists(kLogFileName));
  EXPECT_EQ(served.get("/api/info").body["logging"], false);
}

TEST(ServeEdits, ALockHeldByARunningMendexIsAClearRefusalAndNothingIsLost) {
  TempDir dir;
  writeDump(dir, kDump);
  // A log line that mendex has still to work in. Its fate shows at the end whether the killed run
  // was rolled back whole.
  dir.write(kLogFileName, "zestful (*)\r\n");
  ServedDatabase served(dir);
  // The child is held in the middle of its commit, with the lock taken and the files partly
  // changed.
  testing::Child mendex = testing::pausedInCommit(dir.path);
  const auto refused = served.post("/api/add", {{"headword", "brisk"}, {"synonym", "nippy"}});
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body["error"],
            "the database is in use by another program; nothing was changed");
  EXPECT_EQ(served.get("/api/info").status, 503);
  // SIGKILL cannot be caught, so the child cleans up nothing, but the system drops its lock when
  // it ends.
  kill(mendex.pid, SIGKILL);
  // Waits for the child's end, so that the lock is surely free before the next request.
  testing::finish(mendex, "");
  // The next request rolls the killed run back, and the edit goes through.
  const auto added = served.post("/api/add", {{"headword", "brisk"}, {"synonym", "nippy"}});
  EXPECT_EQ(added.status, 200) << added.body.dump();
  // The line of the killed run is back in the log, with the new edit after it, and 'zestful' is
  // not a headword: the line was neither lost nor half applied.
  EXPECT_EQ(dir.read(kLogFileName), "zestful (*)\r\nbrisk (A) nippy\r\n");
  EXPECT_EQ(served.get("/api/check").body["faults"].size(), 0u);
  EXPECT_EQ(served.get("/api/headword?w=zestful").status, 404);
}

}  // namespace
}  // namespace mendex
