#include "run/line_check.h"

#include "base/escape.h"

namespace mendex {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr char kForms[] =
    "a log line is 'HEADWORD (A) SYNONYM', 'HEADWORD (D) SYNONYM' or 'WORD (*)'";

bool isCode(char c) { return c == 'A' || c == 'D' || c == '*'; }
char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

std::string meant(const std::string& line, const WordQuote& quote) {
  return "; probably meant " + quote(line);
}

// The line with its code written as a log line has it: " (X) " between headword and target.
std::string rewritten(std::string_view headword, char code, std::string_view target) {
  while (!headword.empty() && headword.back() == ' ') headword.remove_suffix(1);
  while (!target.empty() && target.front() == ' ') target.remove_prefix(1);
  std::string line(headword);
  line += " (";
  line += code;
  line += ')';
  if (!target.empty()) line.append(" ").append(target);
  return line;
}

}  // namespace

std::string WordQuote::operator()(std::string_view word) const {
  return page != nullptr ? page->quoted(word) : quoted(word);
}

std::string notALogLine(std::string_view line, int64_t number, const WordQuote& quote) {
  if (line.empty()) return {};
  if (number == 1 && line.starts_with(kByteOrderMark))
    return "a byte order mark (EF BB BF) begins the log, read as part of the headword" +
           meant(std::string(line.substr(kByteOrderMark.size())), quote);
  if (line.find('\x1A') != std::string_view::npos)
    return "it holds a Ctrl-Z, the end of a DOS text, where no log line has one";
  const size_t p = line.find(" (");
  if (p == std::string_view::npos) {
    for (size_t i = 0; i + 2 < line.size(); ++i)  // a code written without the space before it
      if (line[i] == '(' && line[i + 2] == ')' && isCode(upper(line[i + 1])))
        return "no space before '" + std::string(line.substr(i, 3)) + "'" +
               meant(rewritten(line.substr(0, i), upper(line[i + 1]), line.substr(i + 3)), quote);
    return std::string("no ' (' before an action code: ") + kForms;
  }
  if (p + 2 >= line.size()) return std::string("no action code after ' (': ") + kForms;
  const char code = line[p + 2];
  if (!isCode(code)) {
    std::string why = quote(line.substr(p + 2, 1)) + " is not an action code; codes are A, D and *";
    if (isCode(upper(code)) && p + 3 < line.size() && line[p + 3] == ')')
      why += meant(rewritten(line.substr(0, p), upper(code),
                             p + 4 < line.size() ? line.substr(p + 4) : std::string_view()),
                   quote);
    return why;
  }
  if (p + 3 >= line.size() || line[p + 3] != ')')
    return "no ')' after the action code " + quote(line.substr(p + 2, 1));
  return {};
}

std::string codeSpacing(std::string_view line, const WordQuote& quote) {
  // The fields as the replay splits them: the code after the first " (", the synonym from five
  // bytes past it up to the first " [" (to the end when that lies before it).
  const size_t p = line.find(" (");
  if (p == std::string_view::npos || p + 4 >= line.size() || line[p + 3] != ')' ||
      (line[p + 2] != 'A' && line[p + 2] != 'D') || line[p + 4] == ' ')
    return {};
  const size_t q = line.find(" [");
  std::string_view taken = line.substr(p + 5);
  if (q != std::string_view::npos && q >= p + 5) taken = taken.substr(0, q - p - 5);
  std::string why = "no space after '(" + std::string(1, line[p + 2]) + ")'; ";
  why += taken.empty() ? "no synonym is taken" : "the synonym taken is " + quote(taken);
  return why +
         meant(std::string(line.substr(0, p + 4)) + " " + std::string(line.substr(p + 4)), quote);
}

std::string spacedFields(std::string_view headword, std::string_view target, bool hasTarget,
                         const WordQuote& quote) {
  std::string out;
  auto note = [&](const char* role, std::string_view word) {
    if (word.empty() || word.back() != ' ') return;
    if (!out.empty()) out += "; ";
    out += std::string("the ") + role + " " + quote(word) + " ends with a space";
  };
  note("headword", headword);
  if (hasTarget) note("synonym", target);
  return out;
}

}  // namespace mendex
