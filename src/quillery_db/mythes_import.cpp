// import-mythes: a new database from a MyThes data file (the format is in mythes.h), built and
// written as create builds and writes one: all-or-nothing, under the lock, never over a
// database without --force.
//
// The headwords are the file's entries (or those that LIST names), in the file's order. A
// headword's synonyms are the terms of all its meanings in order of first appearance, each
// without the relation mark that may end it, leaving out antonyms, the headword itself, repeats
// and every term that is no headword of the new database. What does not fit the entry (40
// synonyms, 255 bytes) is left out and counted. Only the words imported are converted from the
// file's encoding to --charset (or checked as ASCII without it), so a word that no headword
// keeps never stops an import.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "quillery_db/charset.h"
#include "quillery_db/db_tool.h"
#include "quillery_db/mythes.h"
#include "quillery_db/tool.h"

namespace mendex {

const char kImportMythesHelp[] =
    "usage: quillery-db import-mythes FILE.dat [--charset NAME] [--words LIST] [--force]\n"
    "                                 [--verbose]\n"
    "Writes a new database from a MyThes thesaurus data file (its index is not needed). Every\n"
    "entry becomes a headword, or with --words only the entries that LIST names (a file of\n"
    "words one a line, spelt as in FILE.dat). A headword's synonyms are the terms of all its\n"
    "meanings in order, without the marks ' (generic term)', ' (similar term)' and\n"
    "' (related term)', leaving out antonyms, repeats and terms that are no headword. Past 40\n"
    "synonyms or 255 bytes an entry, synonyms are left out (--verbose names them). Words are\n"
    "converted from the file's encoding to --charset NAME, the code page of the database\n"
    "(CP437, CP850, any name iconv knows); without it they must be ASCII. Refuses a first\n"
    "line that names no encoding iconv knows, more than 16383 headwords, and to overwrite\n"
    "existing database files unless --force; on any error nothing is written.\n"
    "\n"
    "  -C DIR  write the new database in DIR instead of the current directory\n";

namespace {

// The lines of a text, LF-ended (a last line may lack it), each without a CR before its LF.
struct Lines {
  std::string_view text;
  size_t at = 0;
  int64_t number = 0;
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

struct SourceEntry {
  std::string_view text;
  std::vector<std::string_view> terms;  // of all its meanings, in order, as the file has them
};

// The encoding a MyThes data file names on its first line, without the spaces that may end it.
// A first line that is empty, blank or holds '|' (an entry, or any line of an index file) names
// none: false, with what the message says the line is.
bool encodingLine(std::string_view text, std::string& encoding, std::string& problem) {
  Lines lines{text};
  std::string_view line;
  if (!lines.next(line)) return problem = "the file is empty", false;
  if (line.empty()) return problem = "it is empty", false;
  if (line.find_first_not_of(" \t") == std::string_view::npos ||
      line.find('|') != std::string_view::npos)
    return problem = "it holds '" + shown(line) + "'", false;
  while (line.back() == ' ') line.remove_suffix(1);
  encoding = std::string(line);
  return true;
}

// The entries of a MyThes data file after its encoding line, in file order; an entry that
// appears again adds its meanings to the first. Empty lines between entries are passed over.
bool parseData(std::string_view text, std::vector<SourceEntry>& entries, std::string& error) {
  Lines lines{text};
  std::string_view line;
  lines.next(line);  // the encoding line
  std::unordered_map<std::string_view, size_t> known;
  while (lines.next(line)) {
    if (line.empty()) continue;
    const size_t bar = line.find('|');
    size_t count = 0;
    const std::string_view number = bar == std::string_view::npos ? "" : line.substr(bar + 1);
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), count);
    if (number.empty() || ec != std::errc() || end != number.data() + number.size())
      return error = "line " + std::to_string(lines.number) + ": '" + shown(line) +
                     "' is not 'entry|number of meanings'",
             false;
    const std::string_view entry = line.substr(0, bar);
    auto [at, added] = known.try_emplace(entry, entries.size());
    if (added) entries.push_back({entry, {}});
    SourceEntry& e = entries[at->second];
    for (size_t m = 0; m < count; ++m) {
      if (!lines.next(line))
        return error = "the file ends inside the " + std::to_string(count) + " meanings of '" +
                       shown(entry) + "'",
               false;
      // part of speech|term|term|...: the part of speech is not kept.
      size_t from = line.find('|');
      while (from != std::string_view::npos) {
        const size_t to = line.find('|', from + 1);
        e.terms.push_back(line.substr(from + 1, to == std::string_view::npos
                                                    ? std::string_view::npos
                                                    : to - from - 1));
        from = to;
      }
    }
  }
  return true;
}

bool endsWith(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// "1 headword", "2 headwords".
std::string counted(int64_t n, const std::string& noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

struct Options {
  std::string file, charset, words;
  bool hasCharset = false, hasWords = false, force = false, verbose = false;
};

}  // namespace

int importMythesCommand(Tool& tool, const Command& command, const CommandLine& line) {
  Options o;
  for (const auto& [name, value] : line.options) {
    if (name == "charset") {
      o.charset = value;
      o.hasCharset = true;
    } else if (name == "words") {
      o.words = value;
      o.hasWords = true;
    }
  }
  o.force = line.has("force");
  o.verbose = line.has("verbose");
  const std::vector<std::string>& names = line.operands;
  if (names.size() != 1) return usageError(tool, command.name, "import-mythes takes one FILE.dat");
  o.file = names[0];

  if (!o.force)
    if (int code = refuseExistingDatabase(tool); code >= 0) return code;

  // The whole file, and the list.
  auto readFile = [&](const std::string& path, std::string& text, std::string& error) {
    int fd;
    Status s = openRegular(tool.systemFiles, path, "'" + shown(path) + "'", O_RDONLY, fd);
    if (!s.ok) return error = describe(s, "open"), false;
    const int err = readWhole(fd, text);
    close(fd);
    if (err != 0) return error = "cannot read '" + shown(path) + "': " + std::strerror(err), false;
    return true;
  };
  std::string text, listText, error;
  if (!readFile(o.file, text, error)) return fail(tool, "import-mythes: " + error);
  if (o.hasWords && !readFile(o.words, listText, error))
    return fail(tool, "import-mythes: " + error);

  // The first line first: a file without it is no MyThes data file, whatever follows. Without
  // --charset only the file's encoding is checked.
  std::string encoding;
  if (!encodingLine(text, encoding, error))
    return fail(tool, "import-mythes: '" + shown(o.file) +
                          "' has no encoding line: its first line should name the encoding, such "
                          "as UTF-8 or ISO8859-1, but " + error);
  Conversion conversion;
  if (!conversion.open(iconvName(encoding), o.hasCharset ? o.charset : "UTF-8", error))
    return fail(tool, "import-mythes: " + error);
  std::vector<SourceEntry> entries;
  if (!parseData(text, entries, error))
    return fail(tool, "import-mythes: " + shown(o.file) + ": " + error);

  // The headwords: the entries, or those LIST names.
  std::vector<const SourceEntry*> chosen;
  std::vector<std::string> notFound;  // LIST's words that are no entry, as shown
  if (o.hasWords) {
    std::unordered_map<std::string_view, const SourceEntry*> byText;
    for (const SourceEntry& e : entries) byText.emplace(e.text, &e);
    std::unordered_set<const SourceEntry*> listed;
    Lines lines{listText};
    std::string_view word;
    while (lines.next(word)) {
      if (word.empty()) continue;
      auto it = byText.find(word);
      if (it == byText.end())
        notFound.push_back("'" + shown(word) + "' (line " + std::to_string(lines.number) + ")");
      else
        listed.insert(it->second);
    }
    for (const SourceEntry& e : entries)
      if (listed.count(&e) != 0) chosen.push_back(&e);
  } else {
    for (const SourceEntry& e : entries) chosen.push_back(&e);
  }
  if (chosen.size() > size_t(kMaxHeadwords)) {
    const std::string what = "'" + shown(o.hasWords ? o.words : o.file) + (o.hasWords ? "' names " : "' has ");
    return fail(tool, "import-mythes: " + what + std::to_string(chosen.size()) +
                          " entries, more than the 16383 headwords a database holds; choose the "
                          "words to import with --words LIST");
  }

  // Each headword in the database's character set.
  std::unordered_map<std::string_view, size_t> headwordOf;  // source text -> chosen index
  std::vector<std::string> converted(chosen.size());
  std::unordered_map<std::string, size_t> convertedOf;
  for (size_t i = 0; i < chosen.size(); ++i) {
    const std::string_view source = chosen[i]->text;
    headwordOf.emplace(source, i);
    if (!o.hasCharset) {
      if (!isAscii(source))
        return fail(tool, "import-mythes: '" + shown(source) +
                              "' is not ASCII: name the database's code page with --charset "
                              "(CP437 or CP850, for example)");
      converted[i] = std::string(source);
    } else if (!conversion.convert(source, converted[i])) {
      return fail(tool, "import-mythes: '" + shown(source) + "' cannot be converted from " +
                            encoding + " to " + o.charset);
    }
    if (converted[i].size() > size_t(kMaxEntryLength))
      return fail(tool, "import-mythes: '" + shown(source) + "' is longer than 255 bytes" +
                            (o.hasCharset ? " in " + o.charset : std::string()));
    auto [at, added] = convertedOf.try_emplace(converted[i], i);
    if (!added)
      return fail(tool, "import-mythes: '" + shown(chosen[at->second]->text) + "' and '" +
                            shown(source) + "' are the same word in " + o.charset);
  }

  // The synonyms, as a dump-format text for the builder: record numbers in file order.
  int64_t kept = 0, leftOut = 0;
  std::vector<std::string> leftOutNames;
  std::string dump;
  std::vector<size_t> synonyms;
  std::unordered_set<size_t> seen;
  for (size_t i = 0; i < chosen.size(); ++i) {
    synonyms.clear();
    seen.clear();
    for (std::string_view term : chosen[i]->terms) {
      if (endsWith(term, kMythesAntonymMark)) continue;
      for (std::string_view mark : kMythesRelationMarks)
        if (endsWith(term, mark)) {
          term.remove_suffix(mark.size());
          break;
        }
      auto it = headwordOf.find(term);
      if (it == headwordOf.end() || it->second == i || !seen.insert(it->second).second) continue;
      synonyms.push_back(it->second);
    }
    appendEscaped(dump, converted[i]);
    const size_t room = std::min(size_t(kMaxSynonyms),
                                 (size_t(kMaxEntryLength) - converted[i].size()) / kRefSlotSize);
    for (size_t k = 0; k < synonyms.size(); ++k) {
      if (k >= room) {
        ++leftOut;
        if (o.verbose)
          leftOutNames.push_back("'" + shown(chosen[i]->text) + "': left out for space: '" +
                                 shown(chosen[synonyms[k]]->text) + "'");
        continue;
      }
      ++kept;
      dump += '\t';
      appendEscaped(dump, converted[synonyms[k]]);
    }
    dump += '\n';
  }
  BuiltDatabase built;
  if (!buildFromDump(dump, built, error))
    return fail(tool, "import-mythes: the database could not be built: " + error);

  if (int code = writeNewDatabase(tool, built, o.force); code >= 0) return code;

  for (const std::string& line : leftOutNames) writeOut(tool.console, line + "\n");
  if (o.verbose)
    for (const std::string& word : notFound)
      writeOut(tool.console, word + " in '" + shown(o.words) + "' is no entry of '" +
                                 shown(o.file) + "'\n");
  writeOut(tool.console, "imported " + counted(int64_t(chosen.size()), "headword") + ", kept " +
                             counted(kept, "synonym") + ", left out " + std::to_string(leftOut) +
                             " for space\n");
  if (!notFound.empty())
    writeOut(tool.console, counted(int64_t(notFound.size()), "word") + " of '" + shown(o.words) +
                               "' " + (notFound.size() == 1 ? "is" : "are") + " no entry of '" +
                               shown(o.file) + "'" +
                               (o.verbose ? "" : " (--verbose names them)") + "\n");
  return finishOutput(tool, 0);
}

}  // namespace mendex
