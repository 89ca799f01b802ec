#include "reference_replay.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mendex::testing {
namespace {

// Reads n bytes at offset into dest: only what the file holds there; nothing at all at a
// negative offset.
void readInto(const std::string& file, int64_t offset, char* dest, size_t n) {
  if (offset < 0) return;
  for (size_t i = 0; i < n && offset + int64_t(i) < int64_t(file.size()); ++i)
    dest[i] = file[size_t(offset) + i];
}

// Writes bytes at offset, the file growing (with zeros in any gap) as needed; nothing at a
// negative offset.
void writeAt(std::string& file, int64_t offset, const std::string& bytes) {
  if (offset < 0 || bytes.empty()) return;
  if (file.size() < size_t(offset) + bytes.size()) file.resize(size_t(offset) + bytes.size(), '\0');
  file.replace(size_t(offset), bytes.size(), bytes);
}

std::string twoBytes(int32_t v) { return {char(v & 0xFF), char((v >> 8) & 0xFF)}; }

int16_t asInt16(const char* b) { return int16_t(uint16_t(uint8_t(b[0]) | uint8_t(b[1]) << 8)); }

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

struct Replay {
  std::string dat, ndx, srt;
  int32_t count = 0;
  char buffer[5] = {0, 0, 0, 0, 0};  // the shared index-record buffer
  // The lookup's result.
  bool found = false;
  int32_t lastProbe = 0;
  int16_t record = 0;
  // The current entry.
  uint32_t position = 0;
  int headwordLength = 0, entryLength = 0;
  std::string entry;
  // The synonym table: slot 0's record, and slots 1..count.
  int16_t slot0 = 0;
  std::vector<int16_t> records;
  std::vector<std::string> texts;

  struct Record {
    uint32_t position;
    int headwordLength, entryLength;
  };
  Record readIndexRecord(int32_t n) {
    readInto(ndx, (int64_t(n) - 1) * 5, buffer, 5);
    const auto b = [&](int i) { return uint32_t(uint8_t(buffer[i])); };
    return {b(0) | b(1) << 8 | b(2) << 16, int(b(3)), int(b(4))};
  }
  std::string readText(uint32_t at, int length) {
    std::string text(size_t(length), ' ');
    readInto(dat, int64_t(at) - 1, text.data(), text.size());
    return text;
  }
  void writeIndexRecord(int32_t n, uint32_t at, int hw, int el) {
    writeAt(ndx, (int64_t(n) - 1) * 5,
            {char(at & 0xFF), char((at >> 8) & 0xFF), char((at >> 16) & 0xFF), char(hw & 0xFF),
             char(el & 0xFF)});
  }

  void lookup(const std::string& word) {
    int32_t lo = 1, hi = count;
    found = false;
    for (int probe = 0; probe < 16; ++probe) {
      const int32_t mid = (lo + hi) / 2;
      lastProbe = mid;
      int order = 1;  // slot 0 reads nothing and counts as greater
      if (mid != 0) {
        std::string slot = twoBytes(record);
        readInto(srt, (int64_t(mid) - 1) * 2, slot.data(), 2);
        record = asInt16(slot.data());
        const Record r = readIndexRecord(record);
        position = r.position, headwordLength = r.headwordLength, entryLength = r.entryLength;
        order = readText(r.position, r.headwordLength).compare(word);
      }
      if (order > 0) {
        hi = mid - 1;
      } else if (order < 0) {
        lo = mid + 1;
      } else {
        found = true;
        break;
      }
    }
    const Record r = readIndexRecord(record);
    position = r.position, headwordLength = r.headwordLength, entryLength = r.entryLength;
    entry = readText(r.position, r.entryLength);
    slot0 = record;
  }

  void loadSynonyms() {
    records.clear();
    texts.clear();
    for (int o = headwordLength; o + 2 <= entryLength; o += 2) {
      const int32_t r = int32_t(asInt16(&entry[size_t(o)])) - 1;
      if (r <= 0) continue;
      const Record rec = readIndexRecord(r);
      records.push_back(int16_t(r));
      texts.push_back(readText(rec.position, rec.headwordLength));
    }
  }

  int findSynonym(const std::string& word) const {
    for (size_t k = 0; k < texts.size(); ++k)
      if (trimmed(texts[k]) == word) return int(k) + 1;
    return 0;
  }

  void insertSortSlot(int32_t probe, int32_t newRecord) {
    const int64_t blockBytes = (int64_t(count) - probe) * 2;
    if (blockBytes > 0) {
      std::string block(size_t(blockBytes), '\0');
      readInto(srt, int64_t(probe) * 2, block.data(), block.size());
      writeAt(srt, int64_t(probe + 1) * 2, block);
    }
    writeAt(srt, int64_t(probe) * 2, twoBytes(newRecord));
  }

  int32_t appendHeadword(const std::string& word, bool withBackReference, int32_t backRecord) {
    const uint32_t at = uint32_t(dat.size() + 1);
    writeAt(dat, at - 1, word);
    if (withBackReference) writeAt(dat, at - 1 + word.size(), twoBytes(backRecord + 1));
    const int32_t newRecord = count + 1;
    writeIndexRecord(newRecord, at, int(word.size()),
                     int(word.size()) + (withBackReference ? 2 : 0));
    insertSortSlot(lastProbe, newRecord);
    count = newRecord;
    return newRecord;
  }

  // The outcome: "" applied, "-" without effect, else the reason of a refusal.
  std::string addSynonym(const std::string& headword, const std::string& target) {
    if (findSynonym(target) != 0) return "-";
    const int contextLength = headwordLength;
    const int16_t contextRecord = slot0;
    const int n = int(records.size());
    lookup(target);
    if (n >= 40) return "the headword has 40 synonyms already";
    if (contextLength + 2 * (n + 1) > 255) return "the headword's entry would pass 255 bytes";
    int64_t end = int64_t(dat.size());
    if (!found) {
      if (count >= 16383) return "the database holds 16383 headwords";
      if (target.size() + 2 > 255) return "the synonym's entry would pass 255 bytes";
      if (end + 1 > 16777215) return "entry file full";
      end += int64_t(target.size()) + 2;
    }
    if (end + 1 > 16777215) return "entry file full";
    const int32_t link = found ? record : appendHeadword(target, true, contextRecord);
    std::string copy = headword;
    for (int16_t r : records) copy += twoBytes(r + 1);
    copy += twoBytes(link + 1);
    const uint32_t at = uint32_t(dat.size() + 1);
    writeAt(dat, at - 1, copy);
    writeIndexRecord(contextRecord, at, contextLength, contextLength + 2 * (n + 1));
    return "";
  }

  std::string removeSynonym(const std::string& target) {
    const int k = findSynonym(target);
    if (k == 0) return "-";
    records.erase(records.begin() + (k - 1));
    texts.erase(texts.begin() + (k - 1));
    // The whole reference part, slot by slot: the remaining references, then empty slots.
    const int64_t first = int64_t(position) - 1 + headwordLength;
    for (int i = 0; headwordLength + 2 * (i + 1) <= entryLength; ++i)
      writeAt(dat, first + 2 * i, twoBytes(i < int(records.size()) ? records[size_t(i)] + 1 : 0));
    return "";
  }

  std::string newHeadword(const std::string& word) {
    lookup(word);
    if (found) return "-";
    if (count >= 16383) return "the database holds 16383 headwords";
    if (word.size() > 255) return "headword longer than 255 bytes";
    if (dat.size() + 1 > 16777215) return "entry file full";
    appendHeadword(word, false, 0);
    return "";
  }
};

// The log's lines: each ends at the first CR or LF (a CR LF pair ends it once); when the rest of
// the log holds neither, at the first Ctrl-Z, reading going on two bytes past it; else at the end.
std::vector<std::string> logLines(const std::string& log) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find_first_of("\r\n", at);
    if (end != std::string::npos) {
      lines.push_back(log.substr(at, end - at));
      at = end + (log.compare(end, 2, "\r\n") == 0 ? 2 : 1);
      continue;
    }
    end = log.find('\x1a', at);
    lines.push_back(log.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? log.size() : end + 2;
  }
  return lines;
}

}  // namespace

ReferenceRun referenceReplay(const std::string& dat, const std::string& ndx,
                             const std::string& srt, const std::string& log) {
  Replay db;
  db.dat = dat, db.ndx = ndx, db.srt = srt;
  db.count = int32_t(srt.size() / 2);
  ReferenceRun run;
  for (const std::string& line : logLines(log)) {
    ++run.lines;
    // The fields, by the line's first " (" (p) and first " [" (q).
    const size_t found = line.find(" (");
    const int64_t p = found == std::string::npos ? -1 : int64_t(found);
    const int64_t q = int64_t(line.find(" [") == std::string::npos ? line.size() : line.find(" ["));
    const int64_t length = int64_t(line.size());
    const std::string headword = p < 0 ? line : line.substr(0, size_t(p));
    const std::string action = p + 2 < length ? line.substr(size_t(p + 2), 1) : "";
    std::string target;
    if (p + 5 < length)
      target = q - p - 5 < 0 ? line.substr(size_t(p + 5)) : line.substr(size_t(p + 5), size_t(q - p - 5));

    db.lookup(headword);
    db.loadSynonyms();
    std::string outcome = "-";
    if (db.found && (action == "A" || action == "D")) {
      if (action == "A") {
        run.messages += "Adding " + target + " to " + headword + "\r\n";
        outcome = db.addSynonym(headword, target);
      } else {
        run.messages += "Deleting " + target + " from " + headword + "\r\n";
        outcome = db.removeSynonym(target);
      }
    } else if (!db.found && action == "*") {
      run.messages += "Adding " + headword + " to database.\r\n";
      outcome = db.newHeadword(headword);
    }
    if (outcome.empty()) {
      ++run.applied;
    } else if (outcome == "-") {
      ++run.noEffect;
    } else {
      ++run.refused;
      run.refusals.push_back({run.lines, outcome});
    }
  }
  run.dat = db.dat, run.ndx = db.ndx, run.srt = db.srt;
  return run;
}

}  // namespace mendex::testing
