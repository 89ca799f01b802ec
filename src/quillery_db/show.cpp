// show: words looked up as mendex looks them up; with --listed-by, the headwords listing them.
#include "quillery_db/show.h"

#include "quillery_db/word_hints.h"
#include "storage/start_outcome.h"
#include "thesaurus/lookup.h"
#include "thesaurus/synonyms.h"

namespace mendex {

namespace {

void appendField(std::string& out, CodePage& codePage, std::string_view text, bool first) {
  if (!first) out += '\t';
  codePage.appendShown(out, text);
}

}  // namespace

std::string showLines(DbState& state, CodePage& codePage, const std::vector<std::string>& words,
                      bool listedBy, std::vector<size_t>& missing) {
  std::string out;
  std::vector<std::string> lines(words.size());  // each found word's line, without its LF
  std::vector<bool> found(words.size(), false);
  for (size_t i = 0; i < words.size(); ++i) {
    lookupHeadword(state, words[i]);
    found[i] = state.lookup.found;
    if (!found[i]) continue;
    appendField(lines[i], codePage, headwordOfEntry(state.current), true);
    if (listedBy) continue;
    loadSynonyms(state);
    for (int k = 1; k <= state.synonyms.count; ++k)
      appendField(lines[i], codePage, synonymText(state, k).view(), false);
  }
  if (listedBy) {
    // Every headword's synonyms, once for all the words.
    for (int32_t s = 1; s <= state.db.headwordCount; ++s) {
      int16_t record = 0;
      readSortSlot(state.db, s, record);
      loadRecordEntry(state, record);
      loadSynonyms(state);
      for (size_t i = 0; i < words.size(); ++i)
        if (found[i] && findSynonym(state, words[i]) != 0)
          appendField(lines[i], codePage, headwordOfEntry(state.current), false);
    }
  }
  for (size_t i = 0; i < words.size(); ++i) {
    if (!found[i]) {
      missing.push_back(i);
      continue;
    }
    out += lines[i];
    out += '\n';
  }
  return out;
}

namespace {

constexpr Option kListedBy{
    .name = "listed-by",
    .help =
        "instead, the line: WORD, then every headword that lists it among its\n"
        "synonyms (as a deletion from that headword would find it), in sort order"};

int showCommand(Tool& tool, const Command& command, const CommandLine& line) {
  if (line.operands.empty()) return usageError(tool, command.name, "show takes at least one WORD");
  int code;
  std::vector<std::string> words;
  if (!openCodePage(tool, command, line, code) ||
      !typedWords(tool, command, line.operands, words, code) || !start(tool, Use::kRead, code))
    return code;
  std::vector<size_t> missing;
  writeOut(tool.console, showLines(tool.state, tool.codePage, words, line.has(kListedBy), missing));
  code = finishOutput(tool, missing.empty() ? kExitOk : kExitNo);
  for (size_t i : missing) {
    std::string hint = headwordsSameButCase(tool.state, tool.codePage, words[i]);
    if (typedInUtf8ForOtherCodePage(tool.codePage, tool.state.db, line.operands[i]))
      hint += std::string("; the database's words are not UTF-8: ") + kNameTheCodePage;
    writeErrLine(tool.console, "quillery-db: " + tool.codePage.quotedTyped(line.operands[i]) +
                                   " is not a headword" + hint);
  }
  return code;
}

}  // namespace

constexpr char kShowAbout[] =
    "Writes each WORD's dump line: the headword, then its synonyms in reference order,\n"
    "separated by TAB, escaped as dump escapes. Each word is looked up as mendex looks up a log\n"
    "line's headword, so the answer is the one a replay would get, even on a database whose\n"
    "sort file is out of order: exactly, case and all. Exit 1 when some WORD is not a headword\n"
    "(each such word is named on standard error, with the headwords that differ from it only\n"
    "in case; and a word typed in UTF-8, with no code page named, with the hint to name one\n"
    "when the database's words are not UTF-8).\n";

constexpr char kShowEpilogue[] =
    "A WORD is typed in the locale's character set. A WORD that starts with - follows --.\n";

const Command kShowCommand{
    .name = "show",
    .usage = {{kListedBy, kCharsetOption, "WORD..."}},
    .about = kShowAbout,
    .options = {&kListedBy},
    .column = 15,
    .dirHelp = "the database in DIR",
    .epilogue = kShowEpilogue,
    .summaries = {"a word's line, or the headwords that list it"},
    .run = showCommand,
};

}  // namespace mendex
