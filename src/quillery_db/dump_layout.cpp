// The files of a new database laid out from the words and lines create's reader kept.
#include "quillery_db/dump_layout.h"

#include <algorithm>

#include "thesaurus/format.h"

namespace mendex {

// Numbers the reader's words, then writes dat and ndx in one pass in record order, and srt as
// those numbers sorted by word text. All numbers are settled before any entry is written, because
// an entry may refer to a word with a higher number.
void layOutDatabase(DumpReader& r, BuiltDatabase& out) {
  const size_t lineCount = r.lines.size();
  // Record numbers: line headwords, then the words that are no line headword.
  std::vector<int32_t> record(r.words.size(), 0);
  std::vector<int32_t> wordOfRecord;
  wordOfRecord.reserve(r.words.size());
  for (const KeptLine& l : r.lines) wordOfRecord.push_back(l.headword);
  for (size_t w = 0; w < r.words.size(); ++w)
    if (r.words[w].headwordLine == 0) wordOfRecord.push_back(int32_t(w));
  // The inverse of wordOfRecord, counted from 1: if wordOfRecord[0] is 5, record[5] is 1.
  for (size_t i = 0; i < wordOfRecord.size(); ++i) record[size_t(wordOfRecord[i])] = int32_t(i + 1);

  out = {};
  out.warnings = std::move(r.warnings);
  auto append = [](std::string& to, const uint8_t* bytes, size_t n) {
    to.append(reinterpret_cast<const char*>(bytes), n);
  };
  for (size_t i = 0; i < wordOfRecord.size(); ++i) {
    const std::string_view text = wordText(r, wordOfRecord[i]);
    const size_t start = out.dat.size();
    EntryWriter entry(text);  // the reader refuses an entry past 255 bytes
    // Line headwords come first, so i also indexes r.lines; later records get no references.
    if (i < lineCount) {
      const KeptLine& l = r.lines[i];
      // No synonym is -1 here: that needs over 16,383 words, which finish refuses.
      for (uint32_t k = 0; k < l.synonymCount; ++k)
        entry.reference(record[size_t(r.synonyms[l.firstSynonym + k])]);
    }
    out.dat += entry.bytes();
    uint8_t indexRecord[kIndexRecordSize];
    // Offsets count from 1: an entry at the start of dat is stored as 1.
    encodeIndexRecord({uint32_t(start + 1), uint8_t(text.size()), uint8_t(out.dat.size() - start)},
                      indexRecord);
    append(out.ndx, indexRecord, kIndexRecordSize);
  }
  std::vector<int32_t> order(wordOfRecord.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = int32_t(i + 1);
  std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
    return compareText(wordText(r, wordOfRecord[size_t(a - 1)]),
                       wordText(r, wordOfRecord[size_t(b - 1)])) < 0;
  });
  uint8_t slot[kSortSlotSize];
  for (int32_t n : order) {
    encodeInt16(n, slot);
    append(out.srt, slot, kSortSlotSize);
  }
}

}  // namespace mendex
