// The option table: a help's lines laid out from the declarations, and a command line read
// against them, each option met in order with its argument.
#include "cli/option_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mendex {
namespace {

constexpr HelpStyle kByName{};
constexpr HelpStyle kByLetter{.byLetter = true};

constexpr Option kLog{.name = "log"};
constexpr Option kVerbose{.name = "verbose", .letter = 'v'};
constexpr Option kReport{.name = "report", .argument = "FILE"};
constexpr Option kDir{.letter = 'C', .argument = "DIR"};
constexpr Option kCharset{.name = "charset", .argument = "NAME", .column = 18};
constexpr Option kHelp{.name = "help", .letter = 'h'};

TEST(OptionTable, OptionLinesGoFromTheNamesToTheColumn) {
  struct Case {
    const HelpStyle& style;
    int column;
    const Option& option;
    const char* help;
    const char* lines;
  };
  const Case cases[] = {
      {kByName, 11, kLog, "append it", "  --log    append it\n"},
      {kByName, 17, kVerbose, "one\ntwo", "  -v, --verbose  one\n                 two\n"},
      {kByName, 10, kDir, "in DIR", "  -C DIR  in DIR\n"},
      {kByName, 11, kCharset, "its code page", "  --charset NAME  its code page\n"},  // its own
      {kByLetter, 20, kReport, "to FILE", "      --report FILE to FILE\n"},  // a letter's room
      {kByLetter, 20, kHelp, "this", "  -h, --help        this\n"},
      {kByName, 15, kReport, "a\nb",
       "  --report FILE\n               a\n               b\n"},  // full
  };
  for (const Case& c : cases) {
    std::string out = "before\n";
    appendOptionLines(out, c.style, c.column, c.option, c.help);
    EXPECT_EQ(out, std::string("before\n") + c.lines) << c.lines;
  }
}

TEST(OptionTable, UsageLinesNameEachOptionAsTheStyleDoes) {
  EXPECT_EQ(usageLines(kByLetter, "mendex",
                       {{either(kLog, kVerbose), kReport, kDir, either(kHelp, kVerbose)}}),
            "usage: mendex [--log | -v] [--report FILE] [-C DIR] [-h | -v]\n");
  EXPECT_EQ(usageLines(kByName, "prog cmd",
                       {{kVerbose, kReport, lineBreak(), kCharset, "FILE|-"},
                        {required(kLog), "DIR"},
                        {oneOf({&kHelp, "help [CMD]"})}}),
            "usage: prog cmd [--verbose] [--report FILE]\n"
            "                [--charset NAME] FILE|-\n"
            "       prog cmd --log DIR\n"
            "       prog cmd --help | help [CMD]\n");
  EXPECT_EQ(usageWords(kByName, {kVerbose, lineBreak(), kCharset, "FILE"}, {&kCharset}),
            "[--verbose] FILE");
}

struct Read {
  Status how;
  bool stopped = false;
  std::vector<std::pair<const Option*, std::string>> given;
  std::vector<std::string> operands;
};

Read readOf(const std::vector<std::string>& args, bool stopAtOperand,
            const Option* stopAt = nullptr) {
  Read r;
  r.how = readOptions(
      "prog", args, {&kLog, &kVerbose, &kReport, &kDir}, stopAtOperand,
      [&](const Option& o, const std::string& argument) {
        r.given.push_back({&o, argument});
        return &o != stopAt;
      },
      r.operands, &r.stopped);
  return r;
}

TEST(OptionTable, ReadsEachOptionInOrderWithItsArgument) {
  const Read mixed =
      readOf({"--log", "a", "--report=x y", "-v", "b", "-C", "d", "--", "-v"}, false);
  EXPECT_TRUE(mixed.how.ok() && !mixed.stopped);
  EXPECT_EQ(mixed.given, (std::vector<std::pair<const Option*, std::string>>{
                             {&kLog, ""}, {&kReport, "x y"}, {&kVerbose, ""}, {&kDir, "d"}}));
  EXPECT_EQ(mixed.operands, (std::vector<std::string>{"a", "b", "-v"}));

  const Read first = readOf({"-v", "cmd", "--log"}, true);
  EXPECT_TRUE(first.how.ok() && !first.stopped);
  EXPECT_EQ(first.given.size(), 1u);
  EXPECT_EQ(first.operands, (std::vector<std::string>{"cmd", "--log"}));

  const Read stopped = readOf({"--log", "-v", "--bogus"}, false, &kLog);
  EXPECT_TRUE(stopped.how.ok() && stopped.stopped);
  EXPECT_EQ(stopped.given.size(), 1u);

  GivenOptions given;
  given.options = mixed.given;
  given.options.push_back({&kReport, "z"});
  EXPECT_TRUE(given.has(kVerbose));
  EXPECT_FALSE(given.has(kHelp));
  ASSERT_NE(given.last(kReport), nullptr);
  EXPECT_EQ(*given.last(kReport), "z");
  EXPECT_EQ(given.last(kHelp), nullptr);
}

TEST(OptionTable, AnOptionNotInTheTableOrAMissingArgumentIsAProblem) {
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"-x"}, "unknown option '-x'"},
      {{"-h"}, "unknown option '-h'"},
      {{"--report"}, "option '--report' needs an argument"},
      {{"-C"}, "option '-C' needs an argument"},
      {{"--log=1"}, "option '--log' takes no argument"},
  };
  for (const auto& [args, problem] : cases) {
    const Read r = readOf(args, false);
    EXPECT_EQ(r.how.kind, Status::Kind::kInvalid) << problem;
    EXPECT_EQ(r.how.reason, problem);
  }
}

}  // namespace
}  // namespace mendex
