// The options of a program or of one of its commands, each declared once: its names, its
// argument and its lines in the help's option list. getopt_long reads the command line with
// those declarations, and the help's usage lines and option list are made from them, so that
// what a help says and what the program takes are one table. Code names an option by its
// declaration, never by a string: a misspelt option does not compile.
//
// How a help shows an option:
//   in a usage line  [--report FILE]   [-n | -y]   --as-log   (the letter first with byLetter)
//   in the list      "  -v, --verbose  list the one-way links too"
//                    "  --charset NAME  the database's code page (CP437, CP850, ..., any name"
//                    "                  iconv knows; ..."
// the names and the argument, then the help's lines from the option's column on, each line
// after the first indented to it.
#ifndef MENDEX_CLI_OPTION_TABLE_H_
#define MENDEX_CLI_OPTION_TABLE_H_

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/status.h"

namespace mendex {

struct Option {
  const char* name = nullptr;      // the long name, without "--"; nullptr for a letter alone
  char letter = 0;                 // the short name; 0 when there is none
  const char* argument = nullptr;  // the argument's name in the help ("FILE"); nullptr: none
  const char* help = nullptr;      // its lines in the option list, LF between them and none at
                                   // the end; nullptr when the list leaves it out
  int column = 0;                  // where its help lines begin; 0: at the list's column
};

// How a program names its options in its help.
struct HelpStyle {
  bool byLetter = false;  // usage lines name an option by its letter when it has one, and the
                          // list leaves a letter's room ("-x, ") before a long name without one
};

// A word of a usage line: an option, or a choice of options and operands ("-h | -V"), in brackets
// when optional; an operand ("FILE|-"); or where the line breaks, the words after it going on
// under the first word. An option alone is optional: {kForce, "FILE"} reads "[--force] FILE".
struct UsageWord {
  UsageWord() = default;
  UsageWord(const Option& o) : choices{&o}, optional(true) {}
  UsageWord(const char* operand) : choices{operand} {}
  std::vector<std::variant<const Option*, const char*>> choices;
  bool optional = false;
  bool lineBreak = false;
};
using UsageLine = std::vector<UsageWord>;

// The word "--name" (or "-x") without brackets: an option the usage line needs.
UsageWord required(const Option& o);
// "[a | b]": at most one of the options.
UsageWord either(const Option& a, const Option& b);
// "a | b | ..." without brackets: one of the options or operands.
UsageWord oneOf(std::vector<std::variant<const Option*, const char*>> choices);
// Where a usage line goes on under its first word.
UsageWord lineBreak();

// The usage lines of lead (the program, or the program and its command: "quillery-db dump"):
// "usage: LEAD WORDS" and, for each further line, "       LEAD WORDS", each ended by LF.
std::string usageLines(const HelpStyle& style, std::string_view lead,
                       const std::vector<UsageLine>& lines);

// The words of line as usageLines writes them, the breaks as spaces; none of the options in
// leftOut.
std::string usageWords(const HelpStyle& style, const UsageLine& line,
                       const std::vector<const Option*>& leftOut = {});

// Appends label, then text's lines (LF between them) from column on, on label's line when label
// ends before column, else from the next: each line ended by LF, each after the first indented
// to column.
void appendHanging(std::string& out, std::string_view label, std::string_view text, int column);

// Appends o's lines of an option list: two spaces, its names and argument, then help from column
// on (o's own column when it has one), as appendHanging lays them out.
void appendOptionLines(std::string& out, const HelpStyle& style, int column, const Option& o,
                       std::string_view help);

// What a command line gave: the options met, in order, each with its argument ("" when it takes
// none), and the operands.
struct GivenOptions {
  std::vector<std::pair<const Option*, std::string>> options;
  std::vector<std::string> operands;
  bool has(const Option& o) const;
  // The argument o was last given; nullptr when it was not given.
  const std::string* last(const Option& o) const;
};

// Reads args (the words after name, the program's or its command's) with getopt_long against
// options: each option met goes, in order, to take(option, argument), which returns false to stop
// there (and *stopped, when given, says whether it did). With stopAtOperand only the options
// before the first operand are read, else options and operands may mix ("--" ends the options).
// operands gets the operands in order, once every option was taken. Invalid, saying what is wrong
// as escape.h's optionProblem words it ("unknown option '--x'"), for an option not in the table,
// an argument missing or one it takes none.
Status readOptions(std::string_view name, const std::vector<std::string>& args,
                   const std::vector<const Option*>& options, bool stopAtOperand,
                   const std::function<bool(const Option&, const std::string&)>& take,
                   std::vector<std::string>& operands, bool* stopped = nullptr);

}  // namespace mendex

#endif  // MENDEX_CLI_OPTION_TABLE_H_
