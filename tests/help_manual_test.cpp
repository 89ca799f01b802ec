// What the programs say of themselves, checked against what they do: the options each help and
// usage line lists against those each command accepts (found by trying every option any help
// or manual page names), the manual pages' NAME line and DIAGNOSTICS entries, the README's
// first lines; and the UTF-8 decoder under the text layer.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/code_page.h"
#include "db_fixture.h"

namespace mendex {
namespace {

using testing::RunResult;
using testing::TempDir;

std::string sourceFile(const std::string& name) {
  return TempDir::readPath(std::string(SAMPLE_DIR) + "/../" + name);
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool startsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

std::string joined(const std::set<std::string>& words) {
  std::string s;
  for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

// Man source as text: \- as -, font changes left out.
std::string plainMan(std::string text) {
  text = std::regex_replace(text, std::regex(R"(\\f(\[[A-Z]*\]|[A-Z]))"), "");
  return std::regex_replace(text, std::regex(R"(\\-)"), "-");
}

// Every long option text names ("--sort-synonyms", not the bare "--").
std::set<std::string> longOptionsIn(const std::string& text) {
  static const std::regex option("--[a-z][a-z0-9]*(-[a-z0-9]+)*");
  std::set<std::string> found;
  for (std::sregex_iterator i(text.begin(), text.end(), option), end; i != end; ++i)
    found.insert(i->str());
  return found;
}

// The options a usage or synopsis line names: "[-n | -y] [--report FILE]" names -n, -y and
// --report.
std::set<std::string> optionsInLine(const std::string& line) {
  static const std::regex option(
      R"((^|[\s\[|])(--[a-z][a-z0-9-]*[a-z0-9]|-[A-Za-z])(?=[\s\]|]|$))");
  std::set<std::string> found;
  for (std::sregex_iterator i(line.begin(), line.end(), option), end; i != end; ++i)
    found.insert((*i)[2].str());
  return found;
}

// What a help text says: its usage lines ("usage: ..." and the indented lines after it), the
// options its table lists ("  -v, --verbose  ..." or "  --charset NAME ..."), and the short and
// long names the table gives one option.
struct Help {
  std::vector<std::string> usage;
  std::set<std::string> table;
  std::map<std::string, std::string> alias;
};

Help helpOf(const std::string& text) {
  static const std::regex entry(R"(^ {2,8}(-[A-Za-z]|--[a-z][a-z0-9-]*)(, (--[a-z][a-z0-9-]*))?)");
  Help help;
  const std::vector<std::string> lines = linesOf(text);
  size_t i = 0;
  while (i < lines.size() && !startsWith(lines[i], "usage:")) ++i;
  if (i < lines.size()) help.usage.push_back(lines[i++]);
  for (; i < lines.size() && startsWith(lines[i], " "); ++i) help.usage.push_back(lines[i]);
  for (; i < lines.size(); ++i) {
    std::smatch m;
    if (!std::regex_search(lines[i], m, entry)) continue;
    help.table.insert(m[1]);
    if (m[3].matched) {
      help.table.insert(m[3]);
      help.alias[m[1]] = m[3];
      help.alias[m[3]] = m[1];
    }
  }
  return help;
}

std::set<std::string> usageOptions(const Help& help) {
  std::set<std::string> found;
  for (const std::string& line : help.usage) found.merge(optionsInLine(line));
  return found;
}

// Whether option, or the other name the help's table gives it, is in listed.
bool listedIn(const std::set<std::string>& listed, const Help& help, const std::string& option) {
  const auto other = help.alias.find(option);
  return listed.count(option) != 0 || (other != help.alias.end() && listed.count(other->second));
}

// A run that ended as no run of the program ends (it could not be started, or it crashed).
RunResult ran(RunResult r, const std::vector<std::string>& args) {
  if (r.exitCode < 0 || r.exitCode > 2) {
    std::string line;
    for (const std::string& a : args) line += " " + a;
    ADD_FAILURE() << "exit " << r.exitCode << ", signal " << r.signal << " for" << line << ": "
                  << r.err;
  }
  return r;
}

RunResult dbTool(const std::vector<std::string>& args) {
  TempDir empty;  // no database: nothing a command accepts can change anything
  return ran(testing::runDbTool(empty.path, args), args);
}

RunResult mendex(const std::vector<std::string>& args) {
  TempDir empty;
  testing::Child child = testing::startMendex(empty.path, MENDEX_BINARY, {}, args);
  return ran(testing::finish(child, ""), args);
}

bool refused(const RunResult& r, const std::string& option) {
  return r.err.find("unknown option '" + option + "'") != std::string::npos ||
         r.err.find("unknown command '" + option + "'") != std::string::npos;
}

// The candidates that run(option) does not refuse, less those that only abbreviate another
// one accepted (getopt_long takes "--log" for "--log-charset" where no "--log" exists).
template <typename Run>
std::set<std::string> acceptedOf(const std::set<std::string>& candidates, Run&& run) {
  std::set<std::string> accepted;
  for (const std::string& option : candidates)
    if (!refused(run(option), option)) accepted.insert(option);
  std::set<std::string> whole;
  for (const std::string& option : accepted) {
    bool abbreviates = false;
    for (const std::string& other : accepted)
      abbreviates |= other.size() > option.size() && startsWith(other, option);
    if (!abbreviates) whole.insert(option);
  }
  return whole;
}

// What quillery-db --help says: its own usage, each command's line of its list, and the
// options "Every command takes".
struct MainHelp {
  std::string text;
  Help help;
  std::vector<std::string> commands;                     // in list order
  std::map<std::string, std::set<std::string>> summary;  // the options of each command's lines
  std::set<std::string> everyCommand;
};

MainHelp mainHelp() {
  MainHelp m;
  m.text = dbTool({"--help"}).out;
  m.help = helpOf(m.text);
  static const std::regex item("^  ([a-z][a-z-]*)");
  bool inList = false, inEvery = false;
  std::string every;  // from "Every command takes" to the first colon
  for (const std::string& line : linesOf(m.text)) {
    if (line == "commands:") inList = true;
    if (line.empty()) inList = false;
    std::smatch match;
    if (inList && std::regex_search(line, match, item)) {
      if (m.summary.count(match[1]) == 0) m.commands.push_back(match[1]);
      m.summary[match[1]].merge(optionsInLine(line));
    }
    if (startsWith(line, "Every command takes")) inEvery = true;
    if (inEvery) every += line.substr(0, line.find(':')) + " ";
    if (line.find(':') != std::string::npos) inEvery = false;
  }
  m.everyCommand = optionsInLine(every);
  m.everyCommand.merge(longOptionsIn(every));
  return m;
}

// Every long option a help text or a manual page names, and -C.
std::set<std::string> candidateOptions(const MainHelp& m) {
  std::set<std::string> all = {"-C", "--charset", "--help", "--version"};
  all.merge(longOptionsIn(m.text));
  for (const std::string& command : m.commands)
    all.merge(longOptionsIn(dbTool({command, "--help"}).out));
  all.merge(longOptionsIn(mendex({"--help"}).out));
  all.merge(longOptionsIn(plainMan(sourceFile("man/mendex.1"))));
  all.merge(longOptionsIn(plainMan(sourceFile("man/quillery-db.1"))));
  return all;
}

TEST(HelpListsWhatIsAccepted, EachQuilleryDbCommand) {
  const MainHelp m = mainHelp();
  ASSERT_GE(m.commands.size(), 13u) << m.text;
  EXPECT_EQ(m.everyCommand, (std::set<std::string>{"-C", "--help", "--charset"}))
      << "the main help's sentence on what every command takes";
  const std::set<std::string> candidates = candidateOptions(m);
  for (const std::string& command : m.commands) {
    SCOPED_TRACE("quillery-db " + command);
    const std::string text = dbTool({command, "--help"}).out;
    const Help help = helpOf(text);
    ASSERT_FALSE(help.usage.empty()) << text;
    std::set<std::string> listed = usageOptions(help);
    listed.insert(help.table.begin(), help.table.end());
    const auto accepts = [&](const std::string& option) {
      return !refused(dbTool({command, option}), option);
    };
    for (const std::string& option : listed)
      EXPECT_TRUE(accepts(option)) << option << " is listed in its --help, and refused";
    for (const std::string& option : m.summary.at(command))
      EXPECT_TRUE(accepts(option)) << option << " is listed in quillery-db --help, and refused";
    for (const std::string& option : m.everyCommand)
      EXPECT_TRUE(accepts(option)) << option << " (every command takes it, says quillery-db "
                                   << "--help) is refused";
    const std::set<std::string> accepted = acceptedOf(candidates, [&](const std::string& option) {
      return dbTool({command, option});
    });
    for (const std::string& option : accepted) {
      // --help is what shows the text: the main help names it for every command.
      if (option != "--help") {
        EXPECT_TRUE(listedIn(listed, help, option))
            << option
            << " is accepted and not listed in its --help (usage: " << joined(usageOptions(help))
            << "; table: " << joined(help.table) << ")";
      }
      EXPECT_TRUE(listedIn(m.summary.at(command), help, option) || m.everyCommand.count(option))
          << option << " is accepted and not listed in quillery-db --help's line for it";
    }
  }
}

TEST(HelpListsWhatIsAccepted, QuilleryDbBeforeTheCommand) {
  const MainHelp m = mainHelp();
  ASSERT_FALSE(m.help.usage.empty()) << m.text;
  const std::set<std::string> listed = usageOptions(m.help);
  EXPECT_TRUE(listed.count("-C") && listed.count("--help") && listed.count("--version"))
      << joined(listed);
  const std::set<std::string> accepted =
      acceptedOf(candidateOptions(m), [](const std::string& option) { return dbTool({option}); });
  EXPECT_EQ(accepted, listed) << "accepted: " << joined(accepted) << "; usage: " << m.help.usage[0];
}

TEST(HelpListsWhatIsAccepted, MendexUsageLine) {
  const std::string text = mendex({"--help"}).out;
  const Help help = helpOf(text);
  ASSERT_FALSE(help.usage.empty()) << text;
  const std::set<std::string> listed = usageOptions(help);
  for (const std::string& option : listed)
    EXPECT_FALSE(refused(mendex({option}), option)) << option << " is in the usage line";
  for (const std::string& option : help.table)
    EXPECT_FALSE(refused(mendex({option}), option)) << option << " is in --help's table";
  const std::set<std::string> accepted =
      acceptedOf(candidateOptions(mainHelp()), [](const std::string& o) { return mendex({o}); });
  EXPECT_GE(accepted.size(), 8u) << joined(accepted);
  for (const std::string& option : accepted)
    EXPECT_TRUE(listedIn(listed, help, option))
        << option << " is accepted and not in the usage line: " << help.usage[0];
  // A usage error that gives the usage gives the same.
  const Help error = helpOf(mendex({"--no-such-option"}).err);
  if (!error.usage.empty()) {
    EXPECT_EQ(error.usage, help.usage);
  }
}

TEST(ManualPage, QuilleryDbNameLineNamesEveryCommand) {
  const std::vector<std::string> lines = linesOf(plainMan(sourceFile("man/quillery-db.1")));
  size_t at = 0;
  while (at < lines.size() && lines[at] != ".SH NAME") ++at;
  ASSERT_LT(at + 1, lines.size());
  const std::string name = lines[at + 1];
  ASSERT_TRUE(startsWith(name, "quillery-db - ")) << name;
  const std::string what = name.substr(14);
  const MainHelp m = mainHelp();
  ASSERT_FALSE(m.commands.empty());
  for (const std::string& command : m.commands)
    EXPECT_TRUE(std::regex_search(what, std::regex("(^|[^a-z-])" + command + "($|[^a-z-])")))
        << command << " is not in: " << name;
}

TEST(ManualPage, NamesOnlyOptionsSomeCommandAccepts) {
  const MainHelp m = mainHelp();
  std::set<std::string> named = longOptionsIn(plainMan(sourceFile("man/mendex.1")));
  named.merge(longOptionsIn(plainMan(sourceFile("man/quillery-db.1"))));
  ASSERT_GE(named.size(), 15u) << joined(named);
  for (const std::string& option : named) {
    bool accepted = !refused(mendex({option}), option) || !refused(dbTool({option}), option);
    for (size_t i = 0; !accepted && i < m.commands.size(); ++i)
      accepted = !refused(dbTool({m.commands[i], option}), option);
    EXPECT_TRUE(accepted) << option << " is in a manual page, and every command refuses it";
  }
}

struct Rendered {
  int status = -1;
  std::string output;
};

Rendered run(const std::string& command) {
  Rendered r;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char block[4096];
  for (size_t n; (n = fread(block, 1, sizeof block, p)) > 0;) r.output.append(block, n);
  r.status = pclose(p);
  return r;
}

TEST(ManualPage, RendersWithoutWarnings) {
  for (const char* page : {"man/mendex.1", "man/quillery-db.1"}) {
    const Rendered r =
        run("groff -man -ww -z -Tutf8 '" + std::string(SAMPLE_DIR) + "/../" + page + "'");
    EXPECT_EQ(r.status, 0) << page << ": " << r.output
                           << " (bash .ci/deps --tests installs groff-base)";
    EXPECT_EQ(r.output, "") << page;
  }
}

// In the DIAGNOSTICS section, every message starts a tagged paragraph of its own (.TP, or .TQ
// for the next of a group): a message line is a font line followed by .TQ or by the text that
// describes it (a capital letter), and a .TQ follows a message. groff warns of neither.
TEST(ManualPage, EveryDiagnosticIsATaggedParagraph) {
  static const std::regex font(R"(^\.(B|BI|IB|BR|I)\s)");
  for (const char* page : {"man/mendex.1", "man/quillery-db.1"}) {
    SCOPED_TRACE(page);
    const std::vector<std::string> all = linesOf(sourceFile(page));
    std::vector<std::string> lines;
    bool in = false;
    for (const std::string& line : all) {
      if (startsWith(line, ".SH")) in = line == ".SH DIAGNOSTICS";
      if (in) lines.push_back(line);
    }
    ASSERT_GT(lines.size(), 20u);
    const auto tag = [&](size_t i) { return lines[i] == ".TP" || lines[i] == ".TQ"; };
    size_t messages = 0;
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
      if (lines[i] == ".TQ") {
        EXPECT_TRUE(i >= 2 && tag(i - 2)) << "a .TQ after no message: " << lines[i - 1];
      }
      if (!std::regex_search(lines[i], font)) continue;
      const std::string& next = lines[i + 1];
      const bool message = tag(i - 1) || next == ".TQ" ||
                           (!next.empty() && isupper(static_cast<unsigned char>(next[0])));
      if (!message) continue;
      ++messages;
      EXPECT_TRUE(tag(i - 1)) << "runs on after '" << lines[i - 1] << "': " << lines[i];
    }
    EXPECT_GT(messages, 20u);
  }
}

TEST(Readme, TheTwoCommandsThenAShortQuickStart) {
  const std::vector<std::string> lines = linesOf(sourceFile("README.md"));
  std::vector<size_t> code, headings;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (startsWith(lines[i], "    ")) code.push_back(i);
    if (startsWith(lines[i], "## ")) headings.push_back(i);
  }
  ASSERT_GE(code.size(), 2u);
  ASSERT_GE(headings.size(), 2u);
  EXPECT_EQ(lines[code[0]],
            "    bash .ci/deps && cmake --preset release && cmake --build --preset release && "
            "sample/demo build/release");
  EXPECT_EQ(lines[code[1]],
            "    bash .ci/deps --tests && cmake --preset debug && cmake --build --preset debug && "
            "ctest --preset debug");
  EXPECT_EQ(lines[headings[0]], "## Quick start");
  EXPECT_LT(code[1], headings[0]);
  size_t end = headings[1];
  while (lines[end - 1].empty()) --end;
  EXPECT_LE(end - headings[0], 15u);
  // Each quillery-db there runs a command its help lists.
  const MainHelp m = mainHelp();
  static const std::regex use(R"(quillery-db (-C \S+ )?([a-z-]+))");
  for (size_t i = headings[0]; i < end; ++i)
    for (std::sregex_iterator u(lines[i].begin(), lines[i].end(), use), e; u != e; ++u)
      EXPECT_TRUE(m.summary.count((*u)[2])) << lines[i];
}

// The decoder: the length of the character at the start, as isUtf8, holdsUtf8Sequence and
// quotedAsUtf8 see it.
TEST(Utf8, CharactersAndWhatIsNone) {
  struct Case {
    const char* bytes;  // spaced hex
    size_t length;      // utf8CharacterAt(text, 0)
    const char* quoted;
  };
  const std::vector<Case> cases = {
      {"41", 1, "'A'"},
      {"C2 80", 2, "'\xC2\x80'"},                // U+0080, the first of two bytes
      {"E0 A0 80", 3, "'\xE0\xA0\x80'"},         // U+0800, of three
      {"F0 90 80 80", 4, "'\xF0\x90\x80\x80'"},  // U+10000, of four
      {"F0 9F 98 80", 4, "'\xF0\x9F\x98\x80'"},  // U+1F600, an emoji
      {"F4 8F BF BF", 4, "'\xF4\x8F\xBF\xBF'"},  // U+10FFFF, the last
      {"ED 9F BF", 3, "'\xED\x9F\xBF'"},         // U+D7FF, below the surrogates
      {"EE 80 80", 3, "'\xEE\x80\x80'"},         // U+E000, above them
      {"C0 80", 0, R"('\xC0\x80')"},             // overlong forms
      {"C1 BF", 0, R"('\xC1\xBF')"},
      {"E0 80 80", 0, R"('\xE0\x80\x80')"},
      {"E0 9F BF", 0, R"('\xE0\x9F\xBF')"},
      {"F0 80 80 80", 0, R"('\xF0\x80\x80\x80')"},
      {"F0 8F BF BF", 0, R"('\xF0\x8F\xBF\xBF')"},
      {"C3 C3", 0, R"('\xC3\xC3')"},                // a lead byte where a continuation goes
      {"ED A0 80", 0, R"('\xED\xA0\x80')"},         // U+D800, a surrogate
      {"ED BF BF", 0, R"('\xED\xBF\xBF')"},         // U+DFFF
      {"F4 90 80 80", 0, R"('\xF4\x90\x80\x80')"},  // U+110000, past the last
      {"F5 80 80 80", 0, R"('\xF5\x80\x80\x80')"},
      {"80", 0, R"('\x80')"},                // a continuation byte alone
      {"F0 9F 98", 0, R"('\xF0\x9F\x98')"},  // cut short
      {"C3", 0, R"('\xC3')"},
  };
  for (const Case& c : cases) {
    const std::string text = testing::hex(c.bytes);
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(utf8CharacterAt(text, 0), c.length);
    EXPECT_EQ(utf8CharacterAt("x" + text, 1), c.length);
    EXPECT_EQ(isUtf8(text), c.length == text.size());
    EXPECT_EQ(holdsUtf8Sequence(text), c.length > 1);
    EXPECT_EQ(quotedAsUtf8(text), c.quoted);
  }
  EXPECT_EQ(utf8CharacterAt("A", 1), 0u);  // past the end
}

// Under --charset UTF-8 in a UTF-8 locale a word is shown as it is when it is UTF-8, and what
// the decoder refuses is written \xNN, iconv's own taking of it notwithstanding.
TEST(Utf8, ShownUnderTheUtf8CodePage) {
  struct Case {
    const char* bytes;
    const char* shown;
  };
  const std::vector<Case> cases = {
      {"F0 9F 98 80", "\xF0\x9F\x98\x80"},
      {"F0 9F 98 80 09", "\xF0\x9F\x98\x80\\t"},  // with a TAB: shown a character at a time
      {"63 61 66 C3 A9", "caf\xC3\xA9"},
      {"F4 90 80 80", R"(\xF4\x90\x80\x80)"},
      {"F4 90 80 80 09", R"(\xF4\x90\x80\x80\t)"},
      {"ED A0 80", R"(\xED\xA0\x80)"},
      {"C0 80", R"(\xC0\x80)"},
      {"E0 80 80", R"(\xE0\x80\x80)"},
      {"F0 80 80 80", R"(\xF0\x80\x80\x80)"},
      {"C3 C3", R"(\xC3\xC3)"},
  };
  CodePage page;
  const Status opened = page.open("UTF-8", "UTF-8");
  ASSERT_TRUE(opened.ok()) << opened.reason;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::string out;
    page.appendShown(out, testing::hex(c.bytes));
    EXPECT_EQ(out, c.shown);
    EXPECT_EQ(page.shown(testing::hex(c.bytes)), c.shown);
  }
  // And so quillery-db dump --charset UTF-8 shows them.
  TempDir dir;
  dir.writeDatabase(testing::buildDatabase({{"\xF0\x9F\x98\x80", {}}, {"\xF4\x90\x80\x80", {}}}),
                    "");
  testing::Child child =
      testing::startMendex(dir.path, QUILLERY_DB_BINARY, [] { setenv("LC_ALL", "C.UTF-8", 1); },
                           {"dump", "--charset", "UTF-8"});
  const RunResult dump = testing::finish(child, "");
  EXPECT_EQ(dump.exitCode, 0) << dump.err;
  EXPECT_EQ(dump.out, "\xF0\x9F\x98\x80\n\\xF4\\x90\\x80\\x80\n");
  // Typed: the emoji goes in as it is; what is no UTF-8 is refused as no character of the
  // locale's set.
  std::string word;
  const Status emoji = page.typed("\xF0\x9F\x98\x80", word);
  EXPECT_TRUE(emoji.ok()) << emoji.reason;
  EXPECT_EQ(word, "\xF0\x9F\x98\x80");
  const Status beyond = page.typed("\xF4\x90\x80\x80", word);
  EXPECT_EQ(beyond.kind, Status::Kind::kInvalid);
  EXPECT_EQ(beyond.reason.substr(0, 32), R"('\xF4\x90\x80\x80' is not UTF-8,)");
}

}  // namespace
}  // namespace mendex
