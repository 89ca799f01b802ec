// A MyThes data file read for import-mythes: the encoding line, the text in UTF-8, the entries
// and their terms without marks or antonyms.
#include "quillery_db/mythes_source.h"

#include <algorithm>
#include <charconv>

#include "base/escape.h"
#include "cli/code_page.h"
#include "quillery_db/charset.h"

namespace mendex {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The lines of a text, LF-ended (a last line may lack it), each without a CR before its LF,
// numbered from first.
struct Lines {
  std::string_view text;
  int64_t number = 0;
  size_t at = 0;
  bool next(std::string_view& line) {
    if (at >= text.size()) return false;
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    at = end + 1;
    ++number;
    return true;
  }
};

// The encoding a MyThes data file names on its first line, without the spaces that may end it.
// A first line that is empty, blank or holds '|' (an entry, or any line of an index file) names
// none: invalid, with what the message says the line is.
Status encodingLine(std::string_view line, CodePage* shownAs, std::string& encoding) {
  if (line.empty()) return Status::Invalid("it is empty");
  if (line.find_first_not_of(" \t") == std::string_view::npos ||
      line.find('|') != std::string_view::npos)
    return Status::Invalid("it holds " + quotedUtf8(shownAs, line));
  while (line.back() == ' ') line.remove_suffix(1);
  encoding = std::string(line);
  return Status::Ok();
}

// Whether a meaning's part of speech ("(noun)", "-", "(антоним)") says it lists antonyms.
bool antonymMeaning(std::string_view partOfSpeech) {
  for (size_t open = partOfSpeech.find('('); open != std::string_view::npos;
       open = partOfSpeech.find('(', open + 1)) {
    const size_t close = partOfSpeech.find(')', open);
    if (close == std::string_view::npos) break;
    if (isAntonymMark(partOfSpeech.substr(open + 1, close - open - 1))) return true;
  }
  return false;
}

// Whether text, after its first line, reads as a MyThes index: its second line a bare number
// (the count of entries).
bool looksLikeIndex(std::string_view text) {
  const size_t first = text.find('\n');
  if (first == std::string_view::npos) return false;
  std::string_view second = text.substr(first + 1, text.find('\n', first + 1) - first - 1);
  if (!second.empty() && second.back() == '\r') second.remove_suffix(1);
  return !second.empty() && second.find_first_not_of("0123456789") == std::string_view::npos;
}

// The refusal of an index given for its data file, named name.
std::string indexGiven(const std::string& name) {
  const std::string quotedName = "'" + shown(name) + "'";
  if (name.size() > 4 && name.ends_with(".idx"))
    return quotedName + " is the MyThes index; give its .dat (" +
           shown(name.substr(0, name.size() - 4)) + ".dat)";
  return quotedName +
         " is a MyThes index (its second line is the number of entries); give its data file, the "
         ".dat";
}

// The entries of the UTF-8 text after the encoding line (line 2 on).
Status parseEntries(SourceFile& file, const std::string& name, CodePage* shownAs) {
  Lines lines{file.utf8, 1};
  std::string_view line;
  while (lines.next(line)) {
    if (line.empty()) continue;
    const size_t bar = line.rfind('|');
    size_t count = 0;
    const std::string_view number = bar == std::string_view::npos ? "" : line.substr(bar + 1);
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), count);
    if (number.empty() || ec != std::errc() || end != number.data() + number.size())
      return Status::Invalid(name + ": line " + std::to_string(lines.number) + ": " +
                             quotedUtf8(shownAs, line) + " is not 'entry|number of meanings'");
    SourceEntry& e = file.entries.emplace_back();
    e.text = line.substr(0, bar);
    e.line = lines.number;
    for (size_t m = 0; m < count; ++m) {
      if (!lines.next(line))
        return Status::Invalid(name + ": the file ends inside the " + std::to_string(count) +
                               " meanings of " + quotedUtf8(shownAs, e.text));
      // part of speech|term|term|...
      size_t from = line.find('|');
      const bool antonyms = antonymMeaning(line.substr(0, from));
      while (from != std::string_view::npos) {
        const size_t to = line.find('|', from + 1);
        std::string_view term = line.substr(
            from + 1, to == std::string_view::npos ? std::string_view::npos : to - from - 1);
        from = to;
        if (antonyms || !withoutMarks(term)) {
          ++file.antonyms;
          continue;
        }
        if (!term.empty()) e.terms.push_back(term);
      }
    }
  }
  return Status::Ok();
}

}  // namespace

std::string quotedUtf8(CodePage* shownAs, std::string_view text) {
  return shownAs != nullptr ? shownAs->quoted(text) : "'" + shown(text) + "'";
}

std::string folded(std::string_view word) {
  std::string out;
  if (lowerUtf8(word, out)) return out;
  return std::string(word);
}

bool isAntonymMark(std::string_view text) {
  const std::string mark = folded(text);
  for (const char* known : kMythesAntonymMarks)
    if (mark == known) return true;
  return false;
}

bool withoutMarks(std::string_view& term) {
  for (;;) {
    while (!term.empty() && term.back() == ' ') term.remove_suffix(1);
    if (term.empty() || term.back() != ')') return true;
    // The '(' that opens the last mark, parentheses inside it counted.
    size_t depth = 0, open = term.size();
    while (open-- > 0) {
      if (term[open] == ')') ++depth;
      if (term[open] == '(' && --depth == 0) break;
    }
    if (open == size_t(-1)) return true;  // no mark: a ')' without its '('
    if (isAntonymMark(term.substr(open + 1, term.size() - open - 2))) return false;
    term = term.substr(0, open);
  }
}

// The data file read, on any text.
static Status readData(std::string_view text, const std::string& name, SourceFile& file,
                       CodePage* shownAs) {
  const std::string quotedName = "'" + shown(name) + "'";
  size_t end = text.find('\n');
  if (end == std::string_view::npos) end = text.size();
  std::string_view first = text.substr(0, end);
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  if (Status line = text.empty() ? Status::Invalid("the file is empty")
                                 : encodingLine(first, shownAs, file.encoding);
      !line.ok())
    return Status::Invalid(quotedName +
                           " has no encoding line: its first line should name the encoding, such "
                           "as UTF-8 or ISO8859-1, but " +
                           line.reason);
  Conversion toUtf8;
  if (Status s = toUtf8.open(iconvName(file.encoding), "UTF-8"); !s.ok()) return s;
  const std::string_view rest = end < text.size() ? text.substr(end + 1) : std::string_view();
  const size_t stopped = toUtf8.convertText(rest, file.utf8);
  if (stopped != rest.size()) {
    const int64_t line = 2 + std::count(rest.begin(), rest.begin() + stopped, '\n');
    const size_t from =
        rest.rfind('\n', stopped) == std::string_view::npos ? 0 : rest.rfind('\n', stopped) + 1;
    const std::string_view bad = rest.substr(from, rest.find('\n', stopped) - from);
    return Status::Invalid(quotedName + " line " + std::to_string(line) + " (" +
                           (shownAs != nullptr ? shownAs->quoted(bad) : quotedAsUtf8(bad)) +
                           ") holds bytes that are not " + file.encoding +
                           ", the encoding its first line names: that line is probably wrong, "
                           "the file being in another encoding");
  }
  return parseEntries(file, name, shownAs);
}

Status readMythesSource(std::string_view text, const std::string& name, SourceFile& file,
                        CodePage* shownAs) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  if (looksLikeIndex(text)) return Status::Invalid(indexGiven(name));
  Status s = readData(text, name, file, shownAs);
  if (!s.ok() && name.size() > 4 && name.ends_with(".idx")) s = Status::Invalid(indexGiven(name));
  return s;
}

}  // namespace mendex
