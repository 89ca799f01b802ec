// dump: every headword in sort order with its synonyms.
#include "quillery_db/dump.h"

#include <algorithm>

#include "quillery_db/tool.h"
#include "storage/start_outcome.h"
#include "thesaurus/lookup.h"
#include "thesaurus/synonyms.h"

namespace mendex {

namespace {

// Hands the dump to put(bytes) a field at a time. A field is at most 255 bytes, 1,020 once
// escaped, so the buffers stay that small whatever the database holds (a line's synonyms, when
// sorted, at most 127 of 255 bytes).
template <typename Put>
void eachDumpField(DbState& state, CodePage& codePage, bool sortSynonyms, Put&& put) {
  Database& db = state.db;
  std::string headword;
  std::string field;  // TAB and the escaped text of one field
  std::vector<std::string> synonyms;
  for (int32_t s = 1; s <= db.headwordCount; ++s) {
    int16_t record = 0;
    readSortSlot(db, s, record);
    loadRecordEntry(state, record);
    // The headword as its index record gives it, space-filled where the entry file ends.
    readEntryText(db, state.current.position, state.current.headwordLength, headword);
    loadSynonyms(state);
    field.clear();
    codePage.appendShown(field, headword);
    put(std::string_view(field));
    if (sortSynonyms) {
      synonyms.clear();
      for (int k = 1; k <= state.synonyms.count; ++k)
        synonyms.emplace_back(synonymText(state, k).view());
      std::sort(synonyms.begin(), synonyms.end(),
                [](const std::string& a, const std::string& b) { return compareText(a, b) < 0; });
      for (const std::string& text : synonyms) {
        field.assign(1, '\t');
        codePage.appendShown(field, text);
        put(std::string_view(field));
      }
    } else {
      for (int k = 1; k <= state.synonyms.count; ++k) {
        field.assign(1, '\t');
        codePage.appendShown(field, synonymText(state, k).view());
        put(std::string_view(field));
      }
    }
    put(std::string_view("\n"));
  }
}

}  // namespace

void dumpDatabase(DbState& state, Console& console, CodePage& codePage, bool sortSynonyms) {
  eachDumpField(state, codePage, sortSynonyms,
                [&](std::string_view bytes) { writeOut(console, bytes); });
}

std::string dumpDatabase(DbState& state, bool sortSynonyms) {
  std::string out;
  CodePage asBytes;
  asBytes.open("", "ANSI_X3.4-1968");  // bytes as they are
  eachDumpField(state, asBytes, sortSynonyms, [&](std::string_view bytes) { out += bytes; });
  return out;
}

namespace {

constexpr Option kSortSynonyms{
    .name = "sort-synonyms",
    .help =
        "each line's synonyms in byte order instead, for comparing databases:\n"
        "diff <(quillery-db dump --sort-synonyms) \\\n"
        "     <(quillery-db -C other dump --sort-synonyms)"};

int dumpCommand(Tool& tool, const Command& command, const CommandLine& line) {
  if (!line.operands.empty()) return usageError(tool, command.name, "dump takes no arguments");
  int code;
  if (!openCodePage(tool, command, line, code) || !start(tool, Use::kRead, code)) return code;
  dumpDatabase(tool.state, tool.console, tool.codePage, line.has(kSortSynonyms));
  return finishOutput(tool, kExitOk);
}

}  // namespace

constexpr char kDumpAbout[] =
    "Writes every headword in sort order, one line each: the headword, then its synonyms in\n"
    "reference order, separated by TAB, ended by LF. Backslash, TAB, LF, CR and other control\n"
    "bytes are written \\\\, \\t, \\n, \\r and \\xNN; every other byte as it is, or with\n"
    "--charset as the locale's character set writes its character (a byte it has none for as\n"
    "\\xNN). Without --charset, in a UTF-8 locale, a byte that is no part of a UTF-8 character\n"
    "is written \\xNN. create with the same --charset gives back the same database.\n";

const Command kDumpCommand{
    .name = "dump",
    .usage = {{kSortSynonyms, kCharsetOption}},
    .about = kDumpAbout,
    .options = {&kSortSynonyms},
    .column = 19,
    .dirHelp = "the database in DIR",
    .summaries = {"every headword in sort order with its synonyms, a line each"},
    .run = dumpCommand,
};

}  // namespace mendex
