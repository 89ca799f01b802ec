// mendex and the character sets: the log replayed as its bytes, with one warning line when it
// does not fit the database; --log-charset converting a hand-written log; --charset showing the
// report's and the refusals' words in the locale's set. CP850: é 82, è 8A; UTF-8: é C3 A9,
// è C3 A8, ő C5 91.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "charset_fixture.h"
#include "db_fixture.h"

namespace mendex {
namespace {

using testing::Environment;
using testing::kUtf8;
using testing::mendexIn;
using testing::RunResult;
using testing::TempDir;

// A CP850 database (café, bistro) and a log typed in UTF-8: café is not found as it is typed.
const std::string kLog = "caf\xC3\xA9 (A) cr\xC3\xA8me\r\nbistro (A) brasserie\r\n";

struct LogCase {
  TempDir dir;
  explicit LogCase(const std::string& log = kLog,
                   const std::vector<testing::Word>& words = {{"caf\x82", {"bistro"}},
                                                              {"bistro", {"caf\x82"}}}) {
    dir.writeDatabase(testing::buildDatabase(words), log);
  }
};

const std::string kWarning =
    "mendex: warning: 1 line of QUILLERY.MOD (line 1) is UTF-8, and its headword is not in the "
    "database, whose words are not UTF-8: the likely cause of lines not found; the log is "
    "replayed as its bytes (--log-charset UTF-8 converts the log, with --charset naming the "
    "database's code page)\n";

TEST(MendexCharset, ADryRunSaysWhenTheLogDoesNotFitTheDatabase) {
  LogCase s;
  RunResult r = mendexIn({{"LC_ALL", "C"}}, s.dir.path, {"-n"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The report as always: the log's bytes.
  EXPECT_EQ(r.out,
            "1\twithout effect\theadword not in the database\tcaf\xC3\xA9 (A) cr\xC3\xA8me\n"
            "2\tapplied\tsynonym added\tbistro (A) brasserie\n");
  EXPECT_EQ(r.err, "mendex: 2 log lines: 1 applied, 1 without effect, 0 not applied\n" + kWarning);

  // A log in the database's code page fits: no warning.
  LogCase fits("caf\x82 (A) cr\x8Ame\r\n");
  r = mendexIn({{"LC_ALL", "C"}}, fits.dir.path, {"-n"});
  EXPECT_EQ(r.err, "mendex: 1 log line: 1 applied, 0 without effect, 0 not applied\n");
}

TEST(MendexCharset, ARunSaysItBeforeThePromptAndOtherwiseShowsWhatItAlwaysShows) {
  LogCase s;
  RunResult r = mendexIn({{"LC_ALL", "C"}}, s.dir.path, {}, "n");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, testing::kScreen);
  EXPECT_EQ(r.err, kWarning);
  // With -y there is no prompt: the summary says it.
  r = mendexIn({{"LC_ALL", "C"}}, s.dir.path, {"-y"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err,
            "mendex: 2 log lines: 1 applied, 1 without effect, 0 not applied; quillery-db undo "
            "takes this run back\n" +
                kWarning);
}

TEST(MendexCharset, TheNamedCodePageShowsTheReportAndTheLogCharsetConvertsTheLog) {
  struct Case {
    const char* what;
    std::string log;
    std::vector<std::string> args;
    int code;
    std::string out, err;
  };
  const std::string summary = "mendex: 2 log lines: ";
  const std::vector<Case> cases = {
      {"--log-charset",
       kLog,
       {"-n", "--charset", "CP850", "--log-charset", "UTF-8"},
       0,
       "1\tapplied\tsynonym added\tcaf\xC3\xA9 (A) cr\xC3\xA8me\n"
       "2\tapplied\tsynonym added\tbistro (A) brasserie\n",
       summary + "2 applied, 0 without effect, 0 not applied\n"},
      // A line that does not convert is not applied, and shown as the log's own text.
      {"a line that does not convert",
       "\xC5\x91rient (A) x\r\nbistro (A) brasserie\r\n",
       {"-n", "--charset", "CP850", "--log-charset", "UTF-8"},
       1,
       "1\tnot applied\tcannot be converted from UTF-8 to CP850\t\xC5\x91rient (A) x\n"
       "2\tapplied\tsynonym added\tbistro (A) brasserie\n",
       "mendex: line 1 not applied (cannot be converted from UTF-8 to CP850): \xC5\x91rient (A) "
       "x\n" +
           summary + "1 applied, 0 without effect, 1 not applied\n"},
      // The code page alone: the log's CP850 bytes shown in UTF-8.
      {"--charset",
       "caf\x82 (A) cr\x8Ame\r\nbistro (A) brasserie\r\n",
       {"-n", "--charset", "CP850"},
       0,
       "1\tapplied\tsynonym added\tcaf\xC3\xA9 (A) cr\xC3\xA8me\n"
       "2\tapplied\tsynonym added\tbistro (A) brasserie\n",
       summary + "2 applied, 0 without effect, 0 not applied\n"},
      // Named, the code page tells the UTF-8 in the log from its own bytes.
      {"--charset and a UTF-8 log",
       kLog,
       {"-n", "--charset", "CP850"},
       0,
       "1\twithout effect\theadword not in the database\tcaf\xE2\x94\x9C\xC2\xAE (A) "
       "cr\xE2\x94\x9C\xC2\xBFme\n"
       "2\tapplied\tsynonym added\tbistro (A) brasserie\n",
       summary + "1 applied, 1 without effect, 0 not applied\nmendex: warning: 1 line of "
                 "QUILLERY.MOD (line 1) is UTF-8, and the database holds its headword only in "
                 "CP850, its code page: the log is replayed as its bytes, and the line does not "
                 "find it (--log-charset UTF-8 converts the log to CP850)\n"},
      {"--log-charset without a code page",
       kLog,
       {"-n", "--log-charset", "UTF-8"},
       2,
       "",
       "mendex: --log-charset converts the log to the database's code page: name it with "
       "--charset NAME or QUILLERY_CHARSET\n"},
      {"an unknown set",
       kLog,
       {"-n", "--charset", "NO-SUCH-SET"},
       2,
       "",
       "mendex: unknown character set 'NO-SUCH-SET'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCase s(c.log);
    RunResult r = mendexIn(kUtf8, s.dir.path, c.args);
    EXPECT_EQ(r.exitCode, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(MendexCharset, BytesTheNamedCodePageDoesNotHaveAreWarnedOf) {
  // A database in UTF-8, a log in CP850.
  LogCase s("caf\x82 (A) x\r\n", {{"caf\xC3\xA9", {}}});
  RunResult r = mendexIn(kUtf8, s.dir.path, {"-n", "--charset", "UTF-8"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err,
            "mendex: 1 log line: 0 applied, 1 without effect, 0 not applied\n"
            "mendex: warning: 1 line of QUILLERY.MOD (line 1) holds bytes that are not "
            "UTF-8, the database's code page: the likely cause of lines not found; the log "
            "is replayed as its bytes (--log-charset NAME converts it to the database's "
            "code page)\n");
}

}  // namespace
}  // namespace mendex
