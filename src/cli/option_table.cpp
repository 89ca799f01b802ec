// The option tables: a help's usage lines and option list made from them, and the command line
// read against them with getopt_long.
#include "cli/option_table.h"

#include <getopt.h>

#include <algorithm>

#include "base/escape.h"

namespace mendex {

namespace {

// o as a usage line names it: "--name" (or "-x"), then its argument.
std::string usageName(const HelpStyle& style, const Option& o) {
  // An option without a name is shown by its letter whatever the style, so it must have one.
  std::string s = (style.byLetter && o.letter != 0) || o.name == nullptr
                      ? std::string("-") + o.letter
                      : std::string("--") + o.name;
  if (o.argument != nullptr) s += std::string(" ") + o.argument;
  return s;
}

std::string wordOf(const HelpStyle& style, const UsageWord& w) {
  std::string s;
  for (const auto& choice : w.choices) {
    if (!s.empty()) s += " | ";
    if (const Option* const* o = std::get_if<const Option*>(&choice))
      s += usageName(style, **o);
    else
      s += std::get<const char*>(choice);
  }
  return w.optional ? "[" + s + "]" : s;
}

// Only a word that is a single option can be left out: a choice between several stays whole even
// when one of them is in the list. Options are matched by address, not by name.
bool leftOutOf(const UsageWord& w, const std::vector<const Option*>& leftOut) {
  if (w.choices.size() != 1) return false;
  const Option* const* o = std::get_if<const Option*>(&w.choices[0]);
  return o != nullptr && std::find(leftOut.begin(), leftOut.end(), *o) != leftOut.end();
}

}  // namespace

UsageWord required(const Option& o) {
  UsageWord w(o);
  w.optional = false;
  return w;
}

UsageWord either(const Option& a, const Option& b) {
  UsageWord w(a);
  w.choices.push_back(&b);
  return w;
}

UsageWord oneOf(std::vector<std::variant<const Option*, const char*>> choices) {
  UsageWord w;
  w.choices = std::move(choices);
  return w;
}

UsageWord lineBreak() {
  UsageWord w;
  w.lineBreak = true;
  return w;
}

std::string usageLines(const HelpStyle& style, std::string_view lead,
                       const std::vector<UsageLine>& lines) {
  std::string s;
  for (const UsageLine& line : lines) {
    // Both openings are seven characters wide, so the leads line up. s is empty for the first line
    // only, since each pass ends by adding a newline.
    const std::string prefix = (s.empty() ? "usage: " : "       ") + std::string(lead);
    s += prefix;
    for (const UsageWord& w : line)
      s += w.lineBreak ? "\n" + std::string(prefix.size(), ' ') : " " + wordOf(style, w);
    s += '\n';
  }
  return s;
}

std::string usageWords(const HelpStyle& style, const UsageLine& line,
                       const std::vector<const Option*>& leftOut) {
  std::string s;
  for (const UsageWord& w : line) {
    // A line break adds nothing here, not even a space: the words come out as one run for the
    // caller to place.
    if (w.lineBreak || leftOutOf(w, leftOut)) continue;
    if (!s.empty()) s += ' ';
    s += wordOf(style, w);
  }
  return s;
}

void appendHanging(std::string& out, std::string_view label, std::string_view text, int column) {
  const std::string indent(size_t(column), ' ');
  out += label;
  // The text needs at least one space after the label: at column 20 a label of 12 bytes gets 8
  // spaces, while one of 20 or more has its text start on the next line.
  out += label.size() < indent.size() ? indent.substr(label.size()) : "\n" + indent;
  for (size_t at = 0;;) {
    const size_t end = text.find('\n', at);
    // On the last piece end is npos, and substr cuts the oversized length to what is left.
    out += text.substr(at, end - at);
    out += '\n';
    if (end == std::string_view::npos) break;
    out += indent;
    at = end + 1;
  }
}

void appendOptionLines(std::string& out, const HelpStyle& style, int column, const Option& o,
                       std::string_view help) {
  std::string label = "  ";
  if (o.letter != 0) label += std::string("-") + o.letter;
  if (o.letter != 0 && o.name != nullptr) label += ", ";
  // Four spaces take the place of "-x, ", so that long names line up with those that have a
  // letter.
  if (o.letter == 0 && style.byLetter) label += "    ";
  if (o.name != nullptr) label += std::string("--") + o.name;
  if (o.argument != nullptr) label += std::string(" ") + o.argument;
  appendHanging(out, label, help, o.column != 0 ? o.column : column);
}

bool GivenOptions::has(const Option& o) const { return last(o) != nullptr; }

const std::string* GivenOptions::last(const Option& o) const {
  // Searched from the back, so that the last of repeated options wins. The pointer returned leads
  // into options and holds only while that is unchanged.
  for (auto i = options.rbegin(); i != options.rend(); ++i)
    if (i->first == &o) return &i->second;
  return nullptr;
}

namespace {

// The C-style argument vector getopt_long reads (and reorders): argv[0] is the name.
struct ArgVector {
  std::vector<std::string> strings;
  std::vector<char*> pointers;
  ArgVector(std::string_view name, const std::vector<std::string>& args) : strings(args) {
    strings.insert(strings.begin(), std::string(name));
    // The pointers are taken only once the name is in, since the insertion can move the strings. A
    // copy of this struct would still point into the original's strings.
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
  }
  int argc() const { return int(strings.size()); }
  char** argv() { return pointers.data(); }
};

// getopt_long's answer for the option at index i of the table: its letter, else past any letter.
constexpr int kFirstLong = 256;

}  // namespace

// Options reach take in command-line order, so those before a bad one have already been taken when
// Invalid comes back. When take returns false the result is Ok with *stopped set, and operands is
// left as it was. getopt_long keeps its state in globals, so two calls must not overlap.
Status readOptions(std::string_view name, const std::vector<std::string>& args,
                   const std::vector<const Option*>& options, bool stopAtOperand,
                   const std::function<bool(const Option&, const std::string&)>& take,
                   std::vector<std::string>& operands, bool* stopped) {
  if (stopped != nullptr) *stopped = false;
  std::vector<option> longOptions;
  // The "+" ends the scan at the first operand instead of moving operands behind the options; the
  // ":" makes a missing argument come back as ':' rather than '?'.
  std::string shortOptions = stopAtOperand ? "+:" : ":";
  for (size_t i = 0; i < options.size(); ++i) {
    const Option& o = *options[i];
    if (o.name != nullptr)
      longOptions.push_back({o.name, o.argument != nullptr ? required_argument : no_argument,
                             nullptr, kFirstLong + int(i)});
    if (o.letter != 0)
      shortOptions += std::string(1, o.letter) + (o.argument != nullptr ? ":" : "");
  }
  longOptions.push_back({nullptr, 0, nullptr, 0});
  ArgVector v(name, args);
  opterr = 0;
  // Zero, not 1, makes glibc drop what it remembers of an earlier vector.
  optind = 0;  // start afresh on this vector
  for (;;) {
    const int previous = optind == 0 ? 1 : optind;
    const int c =
        getopt_long(v.argc(), v.argv(), shortOptions.c_str(), longOptions.data(), nullptr);
    if (c == -1) break;
    const Option* met = nullptr;
    // A long option comes back as 256 plus its index, so 258 is options[2]; a smaller value is a
    // letter, looked up below.
    if (c >= kFirstLong) met = options[size_t(c - kFirstLong)];
    for (size_t i = 0; met == nullptr && c != ':' && c != '?' && i < options.size(); ++i)
      if (options[i]->letter == c) met = options[i];
    if (met == nullptr) return Status::Invalid(optionProblem(c, v.argv(), optind, previous));
    if (!take(*met, optarg == nullptr ? std::string() : std::string(optarg))) {
      if (stopped != nullptr) *stopped = true;
      return Status::Ok();
    }
  }
  operands.assign(v.pointers.begin() + optind, v.pointers.end() - 1);  // as reordered
  return Status::Ok();
}

}  // namespace mendex
