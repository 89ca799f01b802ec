// import-mythes: a new database from a MyThes data file (read by mythes_source.h, its headwords
// and synonyms chosen by mythes_plan.h), built and written as create builds and writes one:
// all-or-nothing, under the lock, never over a database without --force. What does not fit an
// entry (40 synonyms, 255 bytes) is left out and counted.
#include "quillery_db/mythes_import.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "quillery_db/charset.h"
#include "quillery_db/check.h"
#include "quillery_db/create.h"
#include "quillery_db/mythes.h"
#include "quillery_db/mythes_plan.h"
#include "quillery_db/mythes_source.h"

namespace mendex {

namespace {

struct Options {
  std::string file, words;
  bool hasWords = false, force = false, verbose = false;
  size_t room = size_t(kMaxHeadwords) - kImportHeadroom;
};

// "1 headword", "2 headwords".
std::string counted(int64_t n, const std::string& noun) {
  return mendex::counted(n, noun, noun + "s");
}

// The entries' synonyms as a dump-format text for the builder, each entry cut to what fits; the
// notes' words quoted through shownAs (quotedUtf8).
std::string dumpOf(const ImportPlan& plan, bool verbose, CodePage* shownAs, int64_t& kept,
                   int64_t& leftOut, std::vector<std::string>& notes) {
  std::string dump;
  for (const PlannedHeadword& h : plan.headwords) {
    appendEscaped(dump, h.bytes);
    const size_t room =
        std::min(size_t(kMaxSynonyms), (size_t(kMaxEntryLength) - h.bytes.size()) / kRefSlotSize);
    for (size_t k = 0; k < h.synonyms.size(); ++k) {
      if (k >= room) {
        ++leftOut;
        if (verbose)
          notes.push_back(quotedUtf8(shownAs, h.spelling) + ": left out for space: " +
                          quotedUtf8(shownAs, plan.headwords[h.synonyms[k]].spelling));
        continue;
      }
      ++kept;
      dump += '\t';
      appendEscaped(dump, plan.headwords[h.synonyms[k]].bytes);
    }
    dump += '\n';
  }
  return dump;
}

constexpr Option kWords{
    .name = "words",
    .argument = "LIST",
    .help =
        "only the entries LIST names (a file of words one a line, in the file's\n"
        "encoding), and no term that is no entry"};
// Told of in the prose of the help, not in its option list.
constexpr Option kHeadwords{.name = "headwords", .argument = "N"};
constexpr Option kForce{.name = "force"};
constexpr Option kVerbose{.name = "verbose"};

int importMythesCommand(Tool& tool, const Command& command, const CommandLine& line) {
  Options o;
  if (const std::string* words = line.last(kWords)) {
    o.words = *words;
    o.hasWords = true;
  }
  for (const auto& [option, value] : line.options)
    if (option == &kHeadwords) {
      size_t n = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (value.empty() || ec != std::errc() || end != value.data() + value.size() || n < 1 ||
          n > size_t(kMaxHeadwords))
        return usageError(
            tool, command.name,
            "import-mythes: --headwords takes a number from 1 to 16383, not " + quoted(value));
      o.room = n;
    }
  o.force = line.has(kForce);
  o.verbose = line.has(kVerbose);
  const std::vector<std::string>& names = line.operands;
  if (names.size() != 1) return usageError(tool, command.name, "import-mythes takes one FILE.dat");
  o.file = names[0];
  int code;
  if (!openCodePage(tool, command, line, code)) return code;
  const std::string& charset = tool.codePage.name();
  // With a code page, the file's words (in UTF-8) are shown in the locale's set too; without
  // one, as their bytes.
  CodePage utf8;
  CodePage* shownAs =
      charset.empty() || !utf8.open("UTF-8", tool.codePage.localeSet()).ok() ? nullptr : &utf8;

  if (!o.force)
    if (int code = refuseExistingDatabase(tool); code >= 0) return code;

  // The whole file, and the list.
  auto readFile = [&](const std::string& path, std::string& text) {
    int fd;
    Status s = openRegular(tool.systemFiles, AT_FDCWD, path, "'" + shown(path) + "'", O_RDONLY, fd);
    if (!s.ok()) return Status::Invalid(describe(s, "open"));
    s = readWhole(fd, "'" + shown(path) + "'", text);
    close(fd);
    return s.ok() ? s : Status::Invalid(describe(s, "read"));
  };
  std::string text, listText;
  if (Status s = readFile(o.file, text); !s.ok()) return fail(tool, "import-mythes: " + s.reason);
  if (o.hasWords)
    if (Status s = readFile(o.words, listText); !s.ok())
      return fail(tool, "import-mythes: " + s.reason);

  SourceFile source;
  if (Status s = readMythesSource(text, o.file, source, shownAs); !s.ok())
    return fail(tool, "import-mythes: " + s.reason);
  text = std::string();  // the UTF-8 copy is what is used from here on
  Conversion toCodePage;
  PlanOptions plan;
  plan.room = o.room;
  plan.verbose = o.verbose;
  plan.shownAs = shownAs;
  if (!charset.empty()) {
    if (Status s = toCodePage.open("UTF-8", charset); !s.ok())
      return fail(tool, "import-mythes: " + s.reason);
    plan.toCodePage = &toCodePage;
    plan.codePage = charset;
  }
  std::string list;  // LIST in UTF-8
  if (o.hasWords) {
    Conversion listToUtf8;
    listToUtf8.open(iconvName(source.encoding), "UTF-8");  // as the file was
    if (listToUtf8.convertText(listText, list) != listText.size())
      return fail(tool, "import-mythes: '" + shown(o.words) + "' holds bytes that are not " +
                            source.encoding + ", the encoding of '" + shown(o.file) +
                            "' (LIST spells its words as the file does)");
    plan.hasWords = true;
    int64_t number = 0;
    for (size_t at = 0; at < list.size();) {
      size_t end = list.find('\n', at);
      if (end == std::string::npos) end = list.size();
      std::string_view word(list.data() + at, end - at);
      if (!word.empty() && word.back() == '\r') word.remove_suffix(1);
      ++number;
      if (!word.empty()) plan.words.push_back({word, number});
      at = end + 1;
    }
  }

  ImportPlan chosen;
  planImport(source, plan, chosen);
  int64_t kept = 0, leftOut = 0;
  std::vector<std::string> notes = std::move(chosen.notes);
  const std::string dump = dumpOf(chosen, o.verbose, shownAs, kept, leftOut, notes);
  BuiltDatabase built;
  std::string error;
  if (!buildFromDump(dump, built, error, &tool.codePage))
    return fail(tool, "import-mythes: the database could not be built: " + error);

  if (code = writeNewDatabase(tool, built, o.force, {commandLineOf(command.name, line)}); code >= 0)
    return code;

  for (const std::string& note : notes) writeOut(tool.console, note + "\n");
  if (o.verbose)
    for (const std::string& word : chosen.notFound)
      writeOut(tool.console,
               word + " in '" + shown(o.words) + "' is no entry of '" + shown(o.file) + "'\n");
  const int64_t headwords = int64_t(chosen.headwords.size());
  std::string summary =
      "read " + mendex::counted(chosen.entries, "entry", "entries") + ", imported " +
      counted(headwords, "headword") + " (" + std::to_string(kMaxHeadwords - headwords) +
      " free), kept " + counted(kept, "synonym") + ", left out " + std::to_string(leftOut) +
      " for space, dropped " + counted(chosen.dropped, "term") + " as no headword, skipped " +
      counted(chosen.skipped, "word") + " as not convertible to " + plan.codePage;
  if (chosen.skipped > 0 && charset.empty())
    summary += " (name the database's code page with --charset or QUILLERY_CHARSET)";
  if (chosen.entriesLeftOut > 0)
    summary += "; " + mendex::counted(chosen.entriesLeftOut, "entry", "entries") +
               " found no room (the least listed by others; " +
               (headwords < kMaxHeadwords ? "--headwords N makes room for up to " +
                                                std::to_string(kMaxHeadwords - headwords) + " more"
                                          : std::string("a database holds no more than 16383 "
                                                        "headwords")) +
               ")";
  writeOut(tool.console, summary + "\n");
  if (!chosen.notFound.empty())
    writeOut(tool.console,
             counted(int64_t(chosen.notFound.size()), "word") + " of '" + shown(o.words) + "' " +
                 (chosen.notFound.size() == 1 ? "is" : "are") + " no entry of '" + shown(o.file) +
                 "'" + (o.verbose ? "" : " (--verbose names them)") + "\n");
  return finishOutput(tool, 0);
}

}  // namespace

constexpr char kImportMythesAbout[] =
    "Writes a new database from a MyThes thesaurus data file (its index is not needed), such as\n"
    "/usr/share/mythes/th_de_DE_v2.dat. Words are compared case-folded: the term 'Heim' lists\n"
    "the entry 'heim', and entries that differ only in case are one headword, spelt as the\n"
    "file's terms spell it most often ('Heim'). Every mark in parentheses that ends a term is\n"
    "taken off ('Bude (ugs.)' is 'Bude'); antonyms are left out: a term marked (antonym),\n"
    "(antonyme), (antonim), (antonimo), (antónimo), (contrario) or (антоним), and every term\n"
    "of a meaning whose part of speech is such a mark. A headword's synonyms are its terms that\n"
    "are headwords, in order. At most N headwords are written (--headwords, default 15383,\n"
    "leaving 1000 of the 16383 a database holds for later customisations): when the file has\n"
    "more entries, those most often listed by other entries, which keeps synonyms dense (the\n"
    "summary then says how many more --headwords can make room for); then, while\n"
    "there is room, the terms that are no entry, each listing the entries that name it (as a\n"
    "log's 'A' line would), the most often named first; ties go by byte order. Past 40 synonyms\n"
    "or 255 bytes an entry, synonyms are left out. Words are converted from the file's encoding\n"
    "(its first line) to --charset NAME, the database's code page (CP437, CP850, CP852, CP866,\n"
    "any name iconv knows; default: $QUILLERY_CHARSET; without it ASCII); a word it cannot hold\n"
    "is skipped and counted. The summary line counts the entries read, the headwords written and\n"
    "free, the synonyms kept and left out, the terms dropped as no headword and the words\n"
    "skipped; --verbose names each word left out, dropped or skipped, and why. Refuses a first\n"
    "line that names no encoding iconv knows, a file whose bytes its first line does not\n"
    "describe, an index (.idx) given for its data file, and to overwrite existing database\n"
    "files unless --force; on any error nothing is written.\n";

const Command kImportMythesCommand{
    .name = "import-mythes",
    .usage = {{"FILE.dat", kCharsetOption, kHeadwords, kWords, lineBreak(), kForce, kVerbose}},
    .about = kImportMythesAbout,
    .options = {&kWords, &kHeadwords, &kForce, &kVerbose},
    .column = 16,
    .dirHelp = "write the new database in DIR",
    .summaries = {"write a new database from a MyThes thesaurus"},
    .overview = {{"FILE.dat", kWords, kHeadwords, kForce, kVerbose}},
    .run = importMythesCommand,
};

}  // namespace mendex
