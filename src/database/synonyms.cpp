// Loading the synonym table from the current entry.
//
// The reference slots of the entry are taken in file order, two bytes each from the end of the
// headword while a whole slot fits in the entry length (an odd last byte is no slot). A slot
// value v gives record r = v - 1; r < 1 is an empty slot and is skipped. For every other slot
// the index record r is read into the shared buffer (the current entry stays as it is) and its
// headword text becomes the next synonym. The text is read when a comparison first needs it
// (synonymText); until then the slot keeps the position and length the record gave.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "database/database.h"

namespace mendex {

void loadSynonyms(DbState& state) {
  SynonymTable& table = state.synonyms;
  const CurrentEntry& current = state.current;
  Database& db = state.db;
  const ImageView index(db.index);
  const auto* bytes = reinterpret_cast<const uint8_t*>(current.bytes.data());
  const int first = current.headwordLength, end = current.entryLength;
  // When every record is whole in the index image, the shared buffer ends as the last read
  // leaves it, and each slot's position and length are its record's: they are read when first
  // needed, like the text.
  bool allWhole = true;
  int count = 0, last = 0;
  for (int o = first; allWhole && o + kRefSlotSize <= end; o += kRefSlotSize) {
    int32_t r = int32_t(decodeInt16(bytes + o)) - 1;
    if (r <= 0) continue;
    allWhole = index.holds(indexRecordOffset(r), kIndexRecordSize);
    SynonymSlot& slot = table.slots[++count];
    slot.recordNumber = int16_t(r);
    slot.located = false;
    slot.textRead = false;
    slot.whole = true;
    last = r;
  }
  if (allWhole) {
    table.count = count;
    if (last != 0) readIndexRecord(db, last);
    return;
  }
  uint8_t buffer[kIndexRecordSize];  // the shared index-record buffer, stored back at the end
  std::memcpy(buffer, db.indexBuffer, kIndexRecordSize);
  count = 0;
  for (int o = first; o + kRefSlotSize <= end; o += kRefSlotSize) {
    int32_t r = int32_t(decodeInt16(bytes + o)) - 1;
    if (r <= 0) continue;
    index.read(indexRecordOffset(r), buffer, kIndexRecordSize);
    const IndexRecord rec = decodeIndexRecord(buffer);
    SynonymSlot& slot = table.slots[++count];
    slot.recordNumber = int16_t(r);
    slot.position = rec.position;
    slot.headwordLength = rec.headwordLength;
    slot.located = true;
    slot.textRead = false;
    slot.whole = index.holds(indexRecordOffset(r), kIndexRecordSize);
  }
  table.count = count;
  std::memcpy(db.indexBuffer, buffer, kIndexRecordSize);
}

// Sets slot's position and length from its record, which is whole in the index image.
static void locate(const Database& db, SynonymSlot& slot) {
  if (slot.located) return;
  const IndexRecord rec =
      decodeIndexRecord(db.index.bytes.data() + indexRecordOffset(slot.recordNumber));
  slot.position = rec.position;
  slot.headwordLength = rec.headwordLength;
  slot.located = true;
}

const SlotText& synonymText(DbState& state, int k) {
  SynonymSlot& slot = state.synonyms.slots[size_t(k)];
  if (slot.textRead) return slot.text;
  locate(state.db, slot);
  slot.text.size = slot.headwordLength;
  ImageView(state.db.entries).readText(int64_t(slot.position) - 1, slot.text.bytes,
                                       slot.headwordLength);
  slot.textRead = true;
  return slot.text;
}

// The text hashes' epoch for the headword text stamp; every hash is dropped when the epochs
// start again.
static uint32_t textEpoch(DbState& state) {
  TextHashes& hashes = state.textHashes;
  bool restarted;
  const uint32_t epoch =
      advanceEpoch(hashes.epoch, headwordTextStamp(state.db), 0, UINT32_MAX, restarted);
  if (restarted) std::fill(hashes.byRecord.begin(), hashes.byRecord.end(), 0);
  return epoch;
}

int findSynonym(DbState& state, std::string_view word) {
  // A trimmed text never ends in a space or a NUL byte.
  if (!word.empty() && (word.back() == ' ' || word.back() == '\0')) return 0;
  TextHashes& hashes = state.textHashes;
  const uint32_t epoch = hashes.on ? textEpoch(state) : 0;
  const HashedWord& hint = state.memo.hint;
  const uint32_t wordHash =
      uint32_t(hint.data == word.data() && hint.size == word.size() ? hint.hash : hashWord(word));
  SynonymTable& table = state.synonyms;
  for (int k = 1; k <= table.count; ++k) {
    SynonymSlot& slot = table.slots[size_t(k)];
    if (epoch != 0 && slot.whole && !slot.textRead) {
      const size_t r = size_t(slot.recordNumber);
      if (hashes.byRecord.size() <= r)
        hashes.byRecord.resize(std::min<size_t>(std::max<size_t>(r + 1, 2 * hashes.byRecord.size()),
                                                size_t(INT16_MAX) + 1),
                               0);
      uint64_t& kept = hashes.byRecord[r];
      if (kept >> 32 != epoch)
        kept = uint64_t(epoch) << 32 | uint32_t(hashWord(trimmedText(synonymText(state, k))));
      if (uint32_t(kept) != wordHash) continue;
    } else {
      locate(state.db, slot);
      if ((slot.textRead ? slot.text.size : slot.headwordLength) < word.size()) continue;
    }
    if (trimmedText(synonymText(state, k)) == word) return k;
  }
  return 0;
}

}  // namespace mendex
