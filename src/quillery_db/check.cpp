// check: every rule of the format that mendex relies on, and warnings of what is likely a
// mistake though the format allows it.
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "quillery_db/charset.h"
#include "quillery_db/check.h"
#include "quillery_db/check_command.h"
#include "quillery_db/code_page_guess.h"
#include "quillery_db/tool.h"
#include "storage/start_outcome.h"

namespace mendex {

std::string counted(int64_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

namespace {

bool isControl(char c) { return uint8_t(c) < 0x20 || uint8_t(c) == 0x7F; }

// A headword as case folding compares it: through the code page to UTF-8 and lower-cased; a
// word that is no UTF-8 text has its ASCII letters lower-cased only.
std::string folded(std::string_view word, Conversion* toUtf8) {
  std::string text(word), lower;
  if (toUtf8 != nullptr && !toUtf8->convert(word, text)) text = word;
  if (lowerUtf8(text, lower)) return lower;
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

// The warnings of words the code page does not hold, of headwords listed twice or that differ
// only in case, of a code page in which most words do not read as words, and of a database with
// little room left.
void checkWords(const std::vector<bool>& sound, int64_t n, CodePage& codePage,
                const std::function<std::string_view(int64_t)>& text,
                const std::function<void(std::string)>& warn) {
  Conversion toUtf8;
  std::string converted;
  const bool converts = codePage.given() && toUtf8.open(codePage.name(), "UTF-8").ok();
  // The first record of each headword, and of each headword as folded.
  std::map<std::string_view, int64_t> byText;
  std::map<std::string, int64_t> byFold;
  for (int64_t r = 1; r <= n; ++r) {
    if (!sound[size_t(r)]) continue;
    const std::string_view word = text(r);
    const std::string rec = "record " + std::to_string(r) + ": headword " + codePage.quoted(word);
    if (converts && !toUtf8.convert(word, converted))
      warn(rec + " holds bytes that are not valid " + codePage.name());
    const auto [same, first] = byText.try_emplace(word, r);
    const auto [alike, firstFolded] =
        byFold.try_emplace(folded(word, converts ? &toUtf8 : nullptr), r);
    if (!first)
      warn(rec + " listed twice (also record " + std::to_string(same->second) + ")");
    else if (!firstFolded)
      warn(rec + " differs only in case from " + codePage.quoted(text(alike->second)) +
           " (record " + std::to_string(alike->second) + ")");
  }
  if (codePage.given()) {
    std::vector<std::string_view> words;
    for (int64_t r = 1; r <= n; ++r)
      if (sound[size_t(r)]) words.push_back(text(r));
    if (std::string w = codePageMismatch(words, codePage.name()); !w.empty()) warn(w);
  }
  const int64_t free = n < kMaxHeadwords ? kMaxHeadwords - n : 0;
  if (free < kFewHeadwordsFree)
    warn("only " + counted(free, "headword", "headwords") +
         " free of 16383: a replay's new "
         "headwords may soon be refused");
}

}  // namespace

CheckReport checkDatabase(const Database& db) {
  CodePage asBytes;
  asBytes.open("", "ANSI_X3.4-1968");
  return checkDatabase(db, asBytes);
}

CheckReport checkDatabase(const Database& db, CodePage& codePage) {
  CheckReport report;
  auto fault = [&](std::string s) { report.faults.push_back(std::move(s)); };
  auto warn = [&](std::string s) { report.warnings.push_back(std::move(s)); };
  // A file longer than the format can address was read only that far (its size is the fault).
  const int64_t sortBytes = fileSize(db.sort);
  const int64_t n = imageSize(db.sort) / kSortSlotSize;
  const int64_t entryBytes = imageSize(db.entries);
  report.headwords = n;
  if (sortBytes % kSortSlotSize != 0)
    fault("sort file: odd length (" + std::to_string(sortBytes) + " bytes)");
  if (sortBytes / kSortSlotSize > kMaxHeadwords)
    fault("sort file: " + std::to_string(sortBytes / kSortSlotSize) + " slots, more than 16383");
  if (db.entries.unread > 0)
    fault("entry file: " + std::to_string(fileSize(db.entries)) +
          " bytes, more than an entry can "
          "reach (" +
          std::to_string(entryBytes) + ")");
  if (db.index.unread > 0)
    fault("index file: " + std::to_string(fileSize(db.index) / kIndexRecordSize) +
          " records, more than 16383");
  const int64_t records = imageSize(db.index) / kIndexRecordSize;
  if (records < n)
    fault("index file: " + std::to_string(records) + " records, fewer than the " +
          std::to_string(n) + " sort slots");

  auto rec = [&](int64_t r) { return "record " + std::to_string(r) + ": "; };
  // Records 1..n that can be read, with their entries checked.
  std::vector<IndexRecord> index(size_t(n + 1));
  std::vector<bool> sound(size_t(n + 1), false);
  std::vector<uint8_t> covered(size_t(entryBytes), 0);
  std::vector<std::vector<int32_t>> lists(size_t(n + 1));  // the records each sound record names
  auto text = [&](int64_t r) {
    return std::string_view(
        reinterpret_cast<const char*>(db.entries.bytes.data()) + index[r].position - 1,
        index[r].headwordLength);
  };
  for (int64_t r = 1; r <= n && r <= records; ++r) {
    index[r] = decodeIndexRecord(db.index.bytes.data() + indexRecordOffset(int32_t(r)));
    const IndexRecord& x = index[r];
    int64_t begin = int64_t(x.position) - 1;
    if (x.position == 0 || begin + x.entryLength > entryBytes) {
      fault(rec(r) + "entry at position " + std::to_string(x.position) + ", " +
            std::to_string(x.entryLength) + " bytes, lies outside the entry file (" +
            std::to_string(entryBytes) + " bytes)");
      continue;
    }
    std::fill(covered.begin() + begin, covered.begin() + begin + x.entryLength, 1);
    if (x.entryLength < x.headwordLength) {
      fault(rec(r) + "entry length " + std::to_string(x.entryLength) +
            " is less than the headword length " + std::to_string(x.headwordLength));
      continue;
    }
    if ((x.entryLength - x.headwordLength) % kRefSlotSize != 0)
      fault(rec(r) + "reference part of odd length " +
            std::to_string(x.entryLength - x.headwordLength));
    sound[r] = true;

    const EntryView entry{
        {reinterpret_cast<const char*>(db.entries.bytes.data()) + begin, x.entryLength},
        x.headwordLength};
    const std::string_view headword = entry.headword();
    const std::string quoted = "headword " + codePage.quoted(headword);
    if (headword.empty()) warn(rec(r) + "empty headword");
    const bool leading = !headword.empty() && headword.front() == ' ';
    const bool trailing = !headword.empty() && headword.back() == ' ';
    if (leading || trailing)
      warn(rec(r) + quoted + " has " +
           (leading && trailing ? "leading and trailing spaces"
            : leading           ? "a leading space"
                                : "a trailing space"));
    if (std::any_of(headword.begin(), headword.end(), isControl))
      warn(rec(r) + quoted + " holds control bytes");

    int used = 0;
    bool gap = false, gapWarned = false, self = false;
    for (int k = 1; k <= entry.slotCount(); ++k) {
      const int32_t target = entry.reference(k);
      if (target < 1) {
        gap = true;
        continue;
      }
      if (target > n)
        fault(rec(r) + "reference slot " + std::to_string(k) + " names record " +
              std::to_string(target) + ", past the last record " + std::to_string(n));
      else
        lists[r].push_back(target);
      if (target == r && !self) {
        warn(rec(r) + quoted + " lists itself");
        self = true;
      }
      if (gap && !gapWarned) {
        warn(rec(r) + "empty reference slot before a used one");
        gapWarned = true;
      }
      ++used;
    }
    report.references += used;
    if (used > kMaxSynonyms) warn(rec(r) + std::to_string(used) + " references, more than 40");
  }
  for (uint8_t c : covered) report.unreferencedBytes += c ? 0 : 1;

  // One-way links between sound records: a lists b, b does not list a.
  std::set<std::pair<int32_t, int32_t>> links;
  for (int64_t a = 1; a <= n; ++a)
    for (int32_t b : lists[a]) links.insert({int32_t(a), b});
  for (const auto& [a, b] : links) {
    if (a == b || !sound[b] || links.count({b, a}) != 0) continue;
    report.oneWayLinks.push_back(codePage.quoted(text(a)) + " (record " + std::to_string(a) +
                                 ") lists " + codePage.quoted(text(b)) + " (record " +
                                 std::to_string(b) + "), which does not list it");
  }

  std::vector<int64_t> slotOf(size_t(n + 1), 0);
  int64_t previous = 0;  // slot whose headword the next is compared with
  for (int64_t s = 1; s <= n; ++s) {
    int16_t v = decodeInt16(db.sort.bytes.data() + sortSlotOffset(int32_t(s)));
    std::string slot = "sort slot " + std::to_string(s) + ": ";
    if (v < 1 || v > n) {
      fault(slot + "record " + std::to_string(v) + " out of range 1 to " + std::to_string(n));
      previous = 0;
      continue;
    }
    if (slotOf[v] != 0) {
      fault(slot + "record " + std::to_string(v) + " again (also sort slot " +
            std::to_string(slotOf[v]) + ")");
    } else {
      slotOf[v] = s;
    }
    if (!sound[v]) {
      previous = 0;
      continue;
    }
    if (previous != 0) {
      int16_t u = decodeInt16(db.sort.bytes.data() + sortSlotOffset(int32_t(previous)));
      if (compareText(text(u), text(v)) >= 0)
        fault(slot + "headword " + codePage.quoted(text(v)) + " does not sort after " +
              codePage.quoted(text(u)) + " of sort slot " + std::to_string(previous));
    }
    previous = s;
  }
  for (int64_t r = 1; r <= n; ++r)
    if (slotOf[r] == 0) fault(rec(r) + "in no sort slot");
  checkWords(sound, n, codePage, text, warn);
  return report;
}

std::string checkSummary(const CheckReport& r) {
  std::string s = counted(r.headwords, "headword", "headwords") + ", " +
                  counted(r.references, "reference", "references") + ", " +
                  counted(int64_t(r.warnings.size()), "warning", "warnings") + ", " +
                  counted(int64_t(r.oneWayLinks.size()), "one-way link", "one-way links") + ", " +
                  counted(r.unreferencedBytes, "byte", "bytes") + " of the entry file unreferenced";
  if (!r.faults.empty()) s += "; " + counted(int64_t(r.faults.size()), "fault", "faults");
  return s;
}

int checkCommand(Tool& tool, const Command& command, const CommandLine& line) {
  if (!line.operands.empty()) return usageError(tool, command.name, "check takes no arguments");
  int code;
  if (!openCodePage(tool, command, line, code) || !start(tool, Use::kRead, code)) return code;
  CheckReport r = checkDatabase(tool.state.db, tool.codePage);
  for (const std::string& f : r.faults) writeOut(tool.console, "fault: " + f + "\n");
  for (const std::string& w : r.warnings) writeOut(tool.console, "warning: " + w + "\n");
  if (line.has(kCheckVerbose))
    for (const std::string& l : r.oneWayLinks) writeOut(tool.console, "one-way: " + l + "\n");
  writeOut(tool.console, checkSummary(r) + "\n");
  return finishOutput(tool, r.faults.empty() ? kExitOk : kExitNo);
}

}  // namespace mendex
