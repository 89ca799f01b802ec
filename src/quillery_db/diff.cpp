// diff: the content of two databases, read as dump reads it, compared headword by headword; and
// the command, which with --as-log writes the log that rebuilds the one from the other
// (diff_log.cpp) and proves it (diff_proof.cpp).
#include "quillery_db/diff.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <numeric>

#include "quillery_db/diff_proof.h"
#include "storage/recovery.h"
#include "storage/start_outcome.h"
#include "storage/startup.h"
#include "thesaurus/lookup.h"
#include "thesaurus/synonyms.h"

namespace mendex {

int DbContent::find(std::string_view word) const {
  auto at = std::lower_bound(
      headwords.begin(), headwords.end(), word,
      [](const std::string& a, std::string_view b) { return compareText(a, b) < 0; });
  return at != headwords.end() && *at == word ? int(at - headwords.begin()) : -1;
}

void loadedSynonyms(DbState& state, std::vector<std::string>& out) {
  out.clear();
  out.reserve(size_t(state.synonyms.count));
  for (int k = 1; k <= state.synonyms.count; ++k) out.emplace_back(synonymText(state, k).view());
}

bool readContent(DbState& state, DbContent& out, std::string& twice, bool& inOrder,
                 int32_t& outOfOrder) {
  Database& db = state.db;
  std::vector<std::string> words;
  std::vector<std::vector<std::string>> lists;
  words.reserve(size_t(db.headwordCount));
  lists.reserve(size_t(db.headwordCount));
  inOrder = true;
  outOfOrder = 0;
  for (int32_t s = 1; s <= db.headwordCount; ++s) {
    int16_t record = 0;
    readSortSlot(db, s, record);
    loadRecordEntry(state, record);
    std::string headword;
    readEntryText(db, state.current.position, state.current.headwordLength, headword);
    loadSynonyms(state);
    std::vector<std::string> synonyms;
    loadedSynonyms(state, synonyms);
    if (inOrder && !words.empty() && compareText(words.back(), headword) >= 0) {
      inOrder = false;
      outOfOrder = s;
    }
    words.push_back(std::move(headword));
    lists.push_back(std::move(synonyms));
  }
  std::vector<size_t> order(words.size());
  std::iota(order.begin(), order.end(), size_t(0));
  if (!inOrder)
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return compareText(words[a], words[b]) < 0; });
  out.headwords.clear();
  out.synonyms.clear();
  for (size_t i : order) {
    if (!out.headwords.empty() && out.headwords.back() == words[i]) {
      twice = words[i];
      return false;
    }
    out.headwords.push_back(std::move(words[i]));
    out.synonyms.push_back(std::move(lists[i]));
  }
  return true;
}

namespace {

// The synonyms of from that to lacks, counted: a synonym listed n times in from and m < n times
// in to is lacking n - m times (its last n - m listings in from).
template <typename Each>
void eachLacking(const std::vector<std::string>& from, const std::vector<std::string>& to,
                 Each&& each) {
  std::vector<bool> taken(to.size(), false);
  for (const std::string& s : from) {
    size_t j = 0;
    while (j < to.size() && (taken[j] || to[j] != s)) ++j;
    if (j < to.size())
      taken[j] = true;
    else
      each(s);
  }
}

void addWhole(std::vector<Difference>& out, char sign, const std::string& headword,
              const std::vector<std::string>& synonyms) {
  out.push_back({sign, true, headword, {}});
  for (const std::string& s : synonyms) out.push_back({sign, false, headword, s});
}

}  // namespace

std::vector<Difference> compareContent(const DbContent& here, const DbContent& there, bool order) {
  std::vector<Difference> out;
  size_t i = 0, j = 0;
  while (i < here.headwords.size() || j < there.headwords.size()) {
    const int c = i == here.headwords.size() ? 1
                  : j == there.headwords.size()
                      ? -1
                      : compareText(here.headwords[i], there.headwords[j]);
    if (c < 0) {
      addWhole(out, '+', here.headwords[i], here.synonyms[i]);
      ++i;
      continue;
    }
    if (c > 0) {
      addWhole(out, '-', there.headwords[j], there.synonyms[j]);
      ++j;
      continue;
    }
    const std::string& headword = here.headwords[i];
    const std::vector<std::string>& mine = here.synonyms[i++];
    const std::vector<std::string>& theirs = there.synonyms[j++];
    if (mine == theirs) continue;
    const size_t before = out.size();
    eachLacking(theirs, mine, [&](const std::string& s) {
      out.push_back({'-', false, headword, s});
    });
    eachLacking(mine, theirs, [&](const std::string& s) {
      out.push_back({'+', false, headword, s});
    });
    if (out.size() == before && order) out.push_back({'~', true, headword, {}});
  }
  return out;
}

void appendDifference(std::string& out, const Difference& d, CodePage& codePage) {
  out += d.sign;
  out += ' ';
  appendWord(codePage, out, d.headword);
  if (!d.ofHeadword) {
    out += '\t';
    appendWord(codePage, out, d.synonym);
  }
  out += '\n';
}

std::string describeDifference(const Difference& d, CodePage& codePage) {
  std::string s = std::string(1, d.sign) + " " + quotedWord(codePage, d.headword);
  if (!d.ofHeadword) s += " " + quotedWord(codePage, d.synonym);
  return s;
}

bool startAt(Tool& tool, DbState& state, const std::string& dir, bool tell, int& code) {
  const std::string prefix = "diff: " + quoted(dir) + ": ";
  StartOutcome s = startDatabase(state.db, dir, *tool.files, Use::kRead);
  std::string notice = describeRecovery(s.recovery);
  if (!notice.empty()) writeErrLine(tool.console, "quillery-db: " + prefix + notice);
  for (const std::string& warning : state.db.warnings)
    if (tell) writeErrLine(tool.console, "quillery-db: " + prefix + "warning: " + warning);
  if (s.result != StartResult::kOk)
    return code = fail(tool, prefix + describeStartFailure(s, Use::kRead)), false;
  return true;
}

bool loadContent(Tool& tool, DbState& state, const std::string& dir, DbContent& content,
                 bool requireOrder, int& code) {
  if (!startAt(tool, state, dir, true, code)) return false;
  const std::string prefix = "diff: " + quoted(dir) + ": ";
  std::string twice;
  bool inOrder;
  int32_t slot;
  if (!readContent(state, content, twice, inOrder, slot))
    return code = fail(tool, prefix + "the headword " + quotedWord(tool.codePage, twice) +
                                 " is in the sort file twice; see quillery-db check"),
           false;
  if (requireOrder && !inOrder)
    return code = fail(tool, prefix + "the sort file is out of headword order at slot " +
                                 std::to_string(slot) +
                                 ", so a replay would not find every headword; see "
                                 "quillery-db check"),
           false;
  return true;
}

namespace {

constexpr Option kOrder{.name = "order", .help = "a list whose order alone differs counts too"};
constexpr Option kAsLog{
    .name = "as-log",
    .help =
        "write instead the log lines (CR LF, raw bytes) that mendex, replaying them onto\n"
        "the database in BASE_DIR, turns into one equal to the one here, order and all,\n"
        "as far as log lines can: what they cannot make (a headword only in BASE_DIR,\n"
        "which no line removes; a word holding ' (', ' [', CR or LF; a 41st synonym;\n"
        "an order a replay cannot give) is named on standard error and counted, and the\n"
        "exit status is 1. The log is proved first: replayed as mendex replays it onto\n"
        "BASE_DIR read afresh, and what that leaves read back as diff reads it. A line\n"
        "the proof does not apply, a headword it leaves twice, and the faults quillery-db\n"
        "check finds in either database (with the headwords of the log's lines, which\n"
        "they leave unproved) are named too, and the exit status is 1. To rebuild a lost\n"
        "log:\n"
        "  quillery-db -C customised diff --as-log stock > QUILLERY.MOD"};

int diffCommand(Tool& tool, const Command& command, const CommandLine& line) {
  if (line.operands.size() != 1)
    return usageError(
        tool, command.name,
        line.has(kAsLog) ? "diff --as-log takes one BASE_DIR" : "diff takes one OTHER_DIR");
  const std::string& other = line.operands[0];
  DbContent here;
  int code = kExitOk;
  if (!openCodePage(tool, command, line, code) ||
      !loadContent(tool, tool.state, tool.dir, here, false, code))
    return code;
  closeDatabase(tool.state.db);
  if (line.has(kAsLog)) return writeRebuiltLog(tool, here, other);
  auto otherState = std::make_unique<DbState>();
  DbContent there;
  const bool read = loadContent(tool, *otherState, other, there, false, code);
  closeDatabase(otherState->db);
  if (!read) return code;
  std::string text;
  const std::vector<Difference> differences = compareContent(here, there, line.has(kOrder));
  for (const Difference& d : differences) {
    appendDifference(text, d, tool.codePage);
    if (text.size() >= (1 << 16)) {
      writeOut(tool.console, text);
      text.clear();
    }
  }
  writeOut(tool.console, text);
  return finishOutput(tool, differences.empty() ? kExitOk : kExitNo);
}

}  // namespace

constexpr char kDiffAbout[] =
    "Compares the database here with the one in OTHER_DIR by content, the headwords and their\n"
    "synonym lists (not the bytes that hold them), and writes one line a difference, the words\n"
    "escaped as dump escapes them:\n"
    "  + HEADWORD             a headword only here, then a '+' line for each of its synonyms\n"
    "  - HEADWORD             a headword only in OTHER_DIR, likewise\n"
    "  + HEADWORD<TAB>SYN     SYN listed by HEADWORD here, not there\n"
    "  - HEADWORD<TAB>SYN     SYN listed by HEADWORD there, not here\n"
    "  ~ HEADWORD             the same synonyms in another order (with --order)\n"
    "Exit 0 when the two are equal, 1 when they differ, 2 on trouble.\n";

const Command kDiffCommand{
    .name = "diff",
    .usage = {{kOrder, kCharsetOption, "OTHER_DIR"},
              {required(kAsLog), kCharsetOption, "BASE_DIR"}},
    .about = kDiffAbout,
    .options = {&kOrder, &kAsLog},
    .column = 12,
    .dirHelp =
        "the database here is in DIR (OTHER_DIR and BASE_DIR are not taken\n"
        "from DIR)",
    .charsetHelp =
        QUILLERY_CHARSET_HELP "\n(the log of --as-log keeps the databases' bytes as they are)",
    .epilogue = "Both databases are only read, under their shared locks.\n",
    .summaries = {"the differences in content from the database in OTHER_DIR",
                  "the log that turns the database in BASE_DIR into this one"},
    .run = diffCommand,
};

}  // namespace mendex
