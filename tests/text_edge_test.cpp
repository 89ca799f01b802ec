// Words at quillery-db's edge: with a code page, every word a command prints is shown in the
// locale's character set (a byte it has no character for as \xNN) and typed words are taken into
// the code page; without one, what is printed stays the bytes it always was. Also the messages
// that name the command's directory, a MyThes index, the room an import leaves, and what create
// and undo did.
//
// CP850: ö 94, ß E1, Ü 9A, Ö 99; in UTF-8 ö C3 B6, ß C3 9F, Ü C3 9C, Ö C3 96.
// CP866: д A4, о AE, м AC, Д 84; in UTF-8 д D0 B4, о D0 BE, м D0 BC, Д D0 94.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "charset_fixture.h"
#include "db_fixture.h"
#include "mythes_fixture.h"

namespace mendex {
namespace {

using testing::dbToolIn;
using testing::Environment;
using testing::kUtf8;
using testing::RunResult;
using testing::TempDir;
using testing::withCharset;
using testing::Word;
using Args = std::vector<std::string>;

const Environment kC = {{"LC_ALL", "C"}};
const Environment k850 = withCharset("CP850"), k866 = withCharset("CP866");

const std::string kSize = std::string("Gr\x94\xE1") + "e";              // Größe
const std::string kSizeU = std::string("Gr\xC3\xB6\xC3\x9F") + "e";     //
const std::string kOver = std::string("\x9A") + "bergr\x94\xE1" + "e";  // Übergröße
const std::string kOverU = std::string("\xC3\x9C") + "bergr\xC3\xB6\xC3\x9F" + "e";
const std::string kOil = "\x99l", kOilU = "\xC3\x96l";                            // Öl
const std::string kHouse = "\xA4\xAE\xAC", kHouseU = "\xD0\xB4\xD0\xBE\xD0\xBC";  // дом
const std::string kHOUSE = "\x84\xAE\xAC", kHOUSEU = "\xD0\x94\xD0\xBE\xD0\xBC";  // Дом
const std::string kMode = "\xAC\xAE\xA4", kModeU = "\xD0\xBC\xD0\xBE\xD0\xB4";    // мод

// text with each letter of as replaced by its word: one row of expectations in every spelling.
std::string spelt(std::string text, const std::vector<std::pair<char, std::string>>& as) {
  std::string out;
  for (char c : text) {
    auto at = std::find_if(as.begin(), as.end(), [&](const auto& a) { return a.first == c; });
    out += at == as.end() ? std::string(1, c) : at->second;
  }
  return out;
}

// A run and what it must give: its exit status, standard output and standard error.
struct Row {
  const char* what;
  Environment env;
  Args args;
  int code;
  std::string out, err;
};

void expectRow(const Row& r, const RunResult& got) {
  SCOPED_TRACE(r.what);
  EXPECT_EQ(got.exitCode, r.code) << got.err;
  EXPECT_EQ(got.out, r.out);
  EXPECT_EQ(got.err, r.err);
}

TEST(TextEdge, DiffShowsTheWordsOfEachLineInTheLocalesCharacterSet) {
  const testing::Db here850({{kSize, {kOver}}, {kOver, {kSize}}}), there850({{kSize, {}}});
  const testing::Db here866({{kHouse, {kMode}}, {kMode, {kHouse}}}),
      there866({{kHouse, {}}, {kHOUSE, {}}});
  const std::string lines850 = "+ G\tU\n+ U\n+ U\tG\n", lines866 = "- D\n+ d\tm\n+ m\n+ m\td\n";
  const std::string utf850 = spelt(lines850, {{'G', kSizeU}, {'U', kOverU}});
  const std::string utf866 = spelt(lines866, {{'D', kHOUSEU}, {'d', kHouseU}, {'m', kModeU}});
  const std::string ascii850 =
      spelt(lines850, {{'G', "Gr\\x94\\xE1e"}, {'U', "\\x9Abergr\\x94\\xE1e"}});
  const std::string bytes850 = spelt(lines850, {{'G', kSize}, {'U', kOver}});
  const std::string o850 = there850.dir.path, o866 = there866.dir.path;
  const std::vector<std::pair<const testing::Db*, Row>> rows = {
      {&here850, {"--charset after", kUtf8, {"diff", "--charset", "CP850", o850}, 1, utf850, ""}},
      {&here850, {"--charset before", kUtf8, {"--charset", "CP850", "diff", o850}, 1, utf850, ""}},
      {&here850, {"QUILLERY_CHARSET", k850, {"diff", o850}, 1, utf850, ""}},
      {&here866, {"CP866", kUtf8, {"diff", "--charset=CP866", o866}, 1, utf866, ""}},
      {&here850,
       {"no ö in the C locale", withCharset("CP850", kC), {"diff", o850}, 1, ascii850, ""}},
      // Without a code page, the bytes as they are, as ever.
      {&here850, {"no code page", kUtf8, {"diff", o850}, 1, bytes850, ""}},
  };
  for (const auto& [db, row] : rows) expectRow(row, dbToolIn(row.env, db->dir.path, row.args));
}

TEST(TextEdge, DiffAsLogKeepsTheDatabasesBytesAndNamesWordsInTheLocalesCharacterSet) {
  const testing::Db here({{kSize, {kOver}}, {kOver, {kSize}}}), base({{kSize, {}}, {kOil, {}}});
  const std::string log = spelt("U (*)\r\nG (A) U\r\nU (A) G\r\n", {{'G', kSize}, {'U', kOver}});
  const std::string left =
      "quillery-db: diff: cannot log - 'O': no log line removes a headword\n"
      "quillery-db: diff: 1 difference left that no log line makes (listed above)\n";
  const std::string b = base.dir.path;
  for (const Row& row : std::vector<Row>{
           {"CP850",
            kUtf8,
            {"diff", "--as-log", "--charset", "CP850", b},
            1,
            log,
            spelt(left, {{'O', kOilU}})},
           {"no code page", kUtf8, {"diff", "--as-log", b}, 1, log, spelt(left, {{'O', kOil}})}})
    expectRow(row, dbToolIn(row.env, here.dir.path, row.args));
}

// The time undo --show gives for the record ("ran: ..."), or "".
std::string ranAt(const std::string& show) {
  std::smatch m;
  return std::regex_search(show, m, std::regex("\nran: ([^\n]*)\n")) ? m[1].str() : "";
}

TEST(TextEdge, UndoShowsTheCommandItsDifferenceAndTheLogLineInTheLocalesCharacterSet) {
  struct Case {
    const char* what;
    std::vector<Word> words;
    Environment env;
    Args edit, show, undo;       // the command undone, then undo's
    std::string command, lines;  // the command and the lines of undo --show, as shown
  };
  const std::vector<Word> german = {{kSize, {}}, {kOver, {}}}, russian = {{kHouse, {}}};
  const Args show = {"undo", "--show"}, undo = {"undo"};
  const Args show850 = {"undo", "--show", "--charset", "CP850"},
             undo850 = {"undo", "--charset=CP850"};
  const std::string added = "- G\tU\nundo would cut 'G (A) U\\r\\n'",
                    made = "- D\nundo would cut 'D (*)\\r\\n'";
  const Args edit850 = {"add", "--log", "--charset", "CP850", kSizeU, kOverU},
             before850 = {"--charset", "CP850", "add", "--log", kSizeU, kOverU},
             showBefore = {"--charset", "CP850", "undo", "--show"},
             undoBefore = {"--charset", "CP850", "undo"}, new866 = {"new", "--log", kHOUSEU},
             asBytes = {"add", "--log", kSize, kOver};
  const std::string command850 = "quillery-db add --log --charset CP850 'G' 'U'",
                    before = "quillery-db add --charset CP850 --log 'G' 'U'",
                    command866 = "quillery-db new --log 'D'",
                    commandAsBytes = "quillery-db add --log '#' '%'",
                    addedAsBytes = "- #\t%\nundo would cut '# (A) %\\r\\n'";
  const std::vector<Case> cases = {
      {"CP850", german, kUtf8, edit850, show850, undo850, command850, added},
      {"CP850 before", german, kUtf8, before850, showBefore, undoBefore, before, added},
      {"CP866", russian, k866, new866, show, undo, command866, made},
      // No code page: the bytes as typed and as the database holds them, as ever.
      {"no code page", german, kUtf8, asBytes, show, undo, commandAsBytes, addedAsBytes},
  };
  const std::vector<std::pair<char, std::string>> words = {
      {'G', kSizeU}, {'U', kOverU}, {'D', kHOUSEU}, {'#', kSize}, {'%', kOver}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::Db db(c.words);
    ASSERT_EQ(dbToolIn(c.env, db.dir.path, c.edit).exitCode, 0);
    RunResult r = dbToolIn(c.env, db.dir.path, c.show);
    const std::string when = ranAt(r.out), command = spelt(c.command, words);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "last command: " + command + "\nran: " + when +
                         "\nundo would change ('+' brought back, '-' taken away):\n" +
                         spelt(c.lines, words) +
                         " off the end of QUILLERY.MOD, and remove it: the command made it\n");
    r = dbToolIn(c.env, db.dir.path, c.undo);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "took back " + command + " (of " + when + "); quillery-db undo again puts it back\n");
  }
}

TEST(TextEdge, CreateSaysWhatItMadeAndNamesWordsInTheLocalesCharacterSet) {
  const std::string made2 = "made QUILLERY.DAT, .NDX, .SRT: 2 headwords, 16381 free\n";
  const std::string made1 = "made QUILLERY.DAT, .NDX, .SRT: 1 headword, 16382 free\n";
  const std::string twice = "quillery-db: in.txt: line 1: synonym 'O' listed twice\n";
  const std::string again = spelt(
      "quillery-db: in.txt: line 2: headword 'D' appears again "
      "(first on line 1)\n",
      {{'D', kHouseU}});
  const Args in = {"create", "in.txt"}, in850 = {"create", "in.txt", "--charset", "CP850"};
  const std::string ru = spelt("D\tM\nD\n", {{'D', kHouseU}, {'M', kModeU}});
  const std::vector<std::pair<std::string, Row>> cases = {
      {kSizeU + "\t" + kOverU + "\n", {"CP850", kUtf8, in850, 0, made2, ""}},
      {"ale\n", {"one headword", kUtf8, in, 0, made1, ""}},
      {kSizeU + "\t" + kOilU + "\t" + kOilU + "\n",
       {"CP850, a word twice", kUtf8, in850, 2, "", spelt(twice, {{'O', kOilU}})}},
      {ru,
       {"CP866 before the command",
        kUtf8,
        {"--charset", "CP866", "create", "in.txt"},
        2,
        "",
        again}},
      {ru, {"CP866 from the environment", k866, in, 2, "", again}},
      {kSize + "\t" + kOil + "\t" + kOil + "\n",
       {"no code page", kUtf8, in, 2, "", spelt(twice, {{'O', kOil}})}},
  };
  for (const auto& [text, row] : cases)
    expectRow(row, testing::runOnFile(row.env, "in.txt", text, row.args).run);
}

TEST(TextEdge, ExportNamesWordsInTheLocalesCharacterSet) {
  const std::string longer =
      "...' is longer than the MyThes engine's word limit: its index line would be 202 bytes, "
      "and the engine reads 198\n";
  std::string o40, d40;  // the first 80 bytes of the word shown
  for (int i = 0; i < 40; ++i) o40 += "\xC3\xB6", d40 += "\xD0\xB4";
  const std::string at = "quillery-db: export-mythes: '";
  const std::string ascii =
      "' is not ASCII: name the database's code page with --charset "
      "(CP437 or CP850, for example)\n";
  const std::string bar = "' holds '|', which the MyThes format cannot carry\n";
  const Args out = {"export-mythes", "th"};
  const std::vector<std::pair<Word, Row>> rows = {
      {{std::string(100, '\x94'), {}},
       {"CP850", kUtf8, {"export-mythes", "th", "--charset", "CP850"}, 2, "", at + o40 + longer}},
      {{std::string(100, '\xA4'), {}},
       {"CP866", kUtf8, {"--charset", "CP866", "export-mythes", "th"}, 2, "", at + d40 + longer}},
      {{kOil + "|x", {}}, {"a word holding '|'", k850, out, 2, "", at + kOilU + "|x" + bar}},
      {{kOil, {}}, {"no code page", kUtf8, out, 2, "", at + "\\x99l" + ascii}},
  };
  for (const auto& [word, row] : rows) {
    testing::Db db({word});
    expectRow(row, dbToolIn(row.env, db.dir.path, row.args));
    EXPECT_FALSE(db.dir.exists("th.dat"));
  }
}

// import-mythes's summary line.
std::string summary(int entries, int headwords, int kept, int skipped, const std::string& set) {
  auto n = [](int k, const std::string& one) {
    return std::to_string(k) + " " + one + (k == 1 ? "" : "s");
  };
  return "read " + std::to_string(entries) + (entries == 1 ? " entry" : " entries") +
         ", imported " + n(headwords, "headword") + " (" + std::to_string(16383 - headwords) +
         " free), kept " + n(kept, "synonym") + ", left out 0 for space, dropped 0 terms as no " +
         "headword, skipped " + n(skipped, "word") + " as not convertible to " + set;
}

TEST(TextEdge, ImportNamesWordsInTheLocalesCharacterSetAnIndexAndTheRoomLeft) {
  const std::string han = "\xE4\xB8\xAD";  // 中, in no code page here
  const std::string russian =
      spelt("UTF-8\nD|1\n-|M|H\nM|1\n-|D\n", {{'D', kHouseU}, {'M', kModeU}, {'H', han}});
  const std::string skipped =
      "': skipped: has no equivalent in CP866\n" + summary(2, 2, 2, 1, "CP866") + "\n";
  const std::string ascii = "': skipped: has no equivalent in ASCII\n" +
                            summary(2, 2, 1, 1, "ASCII") +
                            " (name the database's code page with --charset or QUILLERY_CHARSET)\n";
  const std::string ring = "UTF-8\na|1\n-|b|c\nb|1\n-|c\nc|1\n-|b\nd|1\n-|c|e\ne|0\n";
  std::string full = "UTF-8\n";
  for (int i = 0; i < 16384; ++i) full += testing::numbered("w", i) + "|0\n";
  const std::string more = summary(5, 3, 2, 0, "ASCII") +
                           "; 2 entries found no room (the least listed by others; --headwords N "
                           "makes room for up to 16380 more)\n";
  const std::string none = summary(16384, 16383, 0, 0, "ASCII") +
                           "; 1 entry found no room (the least listed by others; a database "
                           "holds no more than 16383 headwords)\n";
  const std::string pre = "quillery-db: import-mythes: ", at = pre + "'";
  const std::string malformed = pre +
                                "th.dat: line 2: '\\xD0\\xB4\\xD0\\xBE\\xD0\\xBC' is not "
                                "'entry|number of meanings'\n";
  const std::string index = "' is the MyThes index; give its .dat (";
  const std::string named = at +
                            "th.txt' is a MyThes index (its second line is the number of "
                            "entries); give its data file, the .dat\n";
  const std::string idx = "UTF-8\n2\nbright|6\nclever|16\n";
  const Args verbose = {"--verbose"}, cp866 = {"--charset", "CP866", "--verbose"};
  struct Case {
    std::string name, text;
    Row row;  // its args after the file's name
  };
  const std::vector<Case> cases = {
      {"th.dat", russian, {"CP866 in UTF-8", kUtf8, cp866, 0, "'" + han + skipped, ""}},
      {"th.dat",
       russian,
       {"CP866 in the C locale", kC, cp866, 0, "'\\xE4\\xB8\\xAD" + skipped, ""}},
      {"th.dat",
       "UTF-8\n" + kHouseU + "\n",
       {"a malformed line in the C locale", withCharset("CP866", kC), {}, 2, "", malformed}},
      // Without a code page, the file's bytes as they are, as ever.
      {"th.dat",
       "UTF-8\nale|1\n-|bee|" + han + "\nbee|0\n",
       {"no code page", kC, verbose, 0, "'" + han + ascii, ""}},
      {"th_de_DE_v2.idx",
       idx,
       {"the index", kUtf8, {}, 2, "", at + "th_de_DE_v2.idx" + index + "th_de_DE_v2.dat)\n"}},
      {"th.txt", idx, {"an index by another name", kUtf8, {}, 2, "", named}},
      {"th.idx",
       "UTF-8\nbright\n",
       {"a .idx that is no data file", kUtf8, {}, 2, "", at + "th.idx" + index + "th.dat)\n"}},
      {"th.idx",
       "UTF-8\nbright|0\n",
       {"a data file named .idx", kUtf8, {}, 0, summary(1, 1, 0, 0, "ASCII") + "\n", ""}},
      {"th.dat", ring, {"room for more", kUtf8, {"--headwords", "3"}, 0, more, ""}},
      {"th.dat", full, {"no room", kUtf8, {"--headwords", "16383"}, 0, none, ""}},
  };
  for (const Case& c : cases) {
    Args args = {"import-mythes", c.name};
    args.insert(args.end(), c.row.args.begin(), c.row.args.end());
    expectRow(c.row, testing::runOnFile(c.row.env, c.name, c.text, args).run);
  }
  // --charset and -C before the command.
  TempDir dir;
  dir.write("th.dat", russian);
  ASSERT_EQ(mkdir(dir.file("ru").c_str(), 0755), 0);
  RunResult r =
      dbToolIn(kUtf8, dir.path, {"--charset", "CP866", "-C", "ru", "import-mythes", "th.dat"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, summary(2, 2, 2, 1, "CP866") + "\n");
  EXPECT_EQ(testing::runDbTool(dir.file("ru"), {"dump"}).out,
            kHouse + "\t" + kMode + "\n" + kMode + "\t" + kHouse + "\n");
}

TEST(TextEdge, ADirectoryThatIsNoneIsNamedBeforeAnythingElse) {
  const std::vector<Args> commands = {{"dump"},
                                      {"show", "x"},
                                      {"add", "x", "y"},
                                      {"remove", "x", "y"},
                                      {"new", "x"},
                                      {"diff", "."},
                                      {"check"},
                                      {"create", "in.txt"},
                                      {"compact"},
                                      {"undo"},
                                      {"undo", "--show"},
                                      {"export-mythes", "th"},
                                      {"import-mythes", "in.txt"}};
  TempDir dir;
  dir.write("in.txt", "ale\n");
  const auto before = testing::listDirectory(dir.path);
  for (const Args& command : commands)
    for (const auto& [named, why] :
         {std::pair{"notyet", "No such file or directory"}, std::pair{"in.txt", "Not a directory"}})
      for (bool first : {true, false}) {
        SCOPED_TRACE(command[0] + " -C " + named + (first ? " before" : " after"));
        Args args = command;
        args.insert(first ? args.begin() : args.begin() + 1, {"-C", named});
        expectRow({"", kUtf8, args, 2, "",
                   std::string("quillery-db: cannot use -C '") + named + "': " + why + "\n"},
                  dbToolIn(kUtf8, dir.path, args));
      }
  EXPECT_EQ(testing::listDirectory(dir.path), before);
}

TEST(TextEdge, EveryCommandTakesCharsetBeforeItOrAfterItAndItsHelpSaysSo) {
  for (const char* command : {"dump", "show", "add", "remove", "new", "diff", "check", "create",
                              "compact", "export-mythes", "import-mythes", "undo"})
    EXPECT_NE(dbToolIn(kUtf8, "/", {command, "--help"})
                  .out.find("\n  --charset NAME  the database's code page"),
              std::string::npos)
        << command;
  // An added synonym leaves a superseded entry behind for compact to drop.
  const testing::Db db({{kSize, {}}, {kOver, {}}});
  ASSERT_EQ(dbToolIn(kUtf8, db.dir.path, {"add", "--charset", "CP850", kSizeU, kOverU}).exitCode,
            0);
  const std::string compacted = "entry file compacted from 21 to 16 bytes\n";
  const std::string unknown = "quillery-db: compact: unknown character set 'NO-SUCH-SET'\n";
  for (const Row& row : std::vector<Row>{
           {"compact after", kUtf8, {"compact", "--charset", "CP850"}, 0, compacted, ""},
           {"compact before",
            kUtf8,
            {"--charset", "CP850", "compact"},
            0,
            "entry file compacted from 16 to 16 bytes\n",
            ""},
           {"diff after", kUtf8, {"diff", "--charset", "CP850", "."}, 0, "", ""},
           {"diff before", kUtf8, {"--charset", "CP850", "diff", "."}, 0, "", ""},
           {"an unknown one", kUtf8, {"--charset", "NO-SUCH-SET", "compact"}, 2, "", unknown},
           {"after has the last word",
            kUtf8,
            {"--charset", "NO-SUCH-SET", "diff", "--charset", "CP850", "."},
            0,
            "",
            ""}})
    expectRow(row, dbToolIn(row.env, db.dir.path, row.args));
  // The record is the first compact's (the second changed nothing): undo names it.
  for (const Args& undo :
       {Args{"undo", "--show", "--charset", "CP850"}, Args{"--charset", "CP850", "undo"}}) {
    RunResult r = dbToolIn(kUtf8, db.dir.path, undo);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("quillery-db compact --charset CP850"), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace mendex
