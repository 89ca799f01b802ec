// Adding a synonym to a found headword.
//
//  1. A target already listed (a slot's trimmed text equals it) changes nothing.
//  2. The headword's text, length, record number and synonym records are kept, since the next
//     lookup replaces the current entry and slot 0.
//  3. The target is looked up.
//  4. The line is refused, with nothing changed, when the result would not fit the format: 40
//     synonyms already, a copy over 255 bytes, a new target with the database full or an entry
//     over 255 bytes, or an entry that would start past position 16,777,215.
//  5. A missing target becomes a headword whose only synonym is the headword.
//  6. A copy of the headword's entry with the new reference is appended and the headword's index
//     record repointed to it; the old entry stays behind, unreferenced.
#include <cstring>

#include "update/update.h"

namespace mendex {

void extendEntry(DbState& state, const AddContext& context, int32_t linkRecord) {
  Database& db = state.db;
  int64_t position = imageSize(db.entries) + 1;
  std::string& copy = state.scratch;
  const size_t textBytes = context.headword.size();
  copy.resize(textBytes + size_t(kRefSlotSize) * size_t(context.count + 1));
  auto* out = reinterpret_cast<uint8_t*>(copy.data());
  if (textBytes != 0) std::memcpy(out, context.headword.data(), textBytes);
  out += textBytes;
  for (int k = 1; k <= context.count; ++k, out += kRefSlotSize)
    encodeInt16(int32_t(context.synonymRecords[k]) + 1, out);
  encodeInt16(linkRecord + 1, out);
  writeEntryBytes(db, position, copy);
  writeIndexRecord(db, context.recordNumber, uint32_t(position), context.headwordLength,
                   context.headwordLength + kRefSlotSize * (context.count + 1));
}

UpdateResult addSynonym(DbState& state, std::string_view headword, std::string_view target) {
  const SynonymTable& table = state.synonyms;
  if (findSynonym(state, target) != 0) return {};

  AddContext context;
  context.headword = headword;
  context.headwordLength = state.current.headwordLength;
  context.recordNumber = table.slots[0].recordNumber;
  context.count = table.count;
  for (int k = 1; k <= table.count; ++k) context.synonymRecords[k] = table.slots[k].recordNumber;

  // Nothing reads the target's entry: the line ends, and the next line's lookup replaces it.
  findHeadword(state, target);
  const bool found = state.lookup.found;
  const Database& db = state.db;
  if (context.count >= kMaxSynonyms)
    return {Outcome::kRefused, "the headword has 40 synonyms already"};
  if (context.headwordLength + kRefSlotSize * (context.count + 1) > kMaxEntryLength)
    return {Outcome::kRefused, "the headword's entry would pass 255 bytes"};
  int64_t entriesEnd = imageSize(db.entries);
  if (!found) {
    if (db.headwordCount >= kMaxHeadwords)
      return {Outcome::kRefused, "the database holds 16383 headwords"};
    if (target.size() + kRefSlotSize > size_t(kMaxEntryLength))
      return {Outcome::kRefused, "the synonym's entry would pass 255 bytes"};
    if (entriesEnd + 1 > int64_t(kMaxEntryPosition)) return {Outcome::kRefused, "entry file full"};
    entriesEnd += int64_t(target.size()) + kRefSlotSize;
  }
  if (entriesEnd + 1 > int64_t(kMaxEntryPosition)) return {Outcome::kRefused, "entry file full"};

  int32_t linkRecord = found ? state.lookup.recordNumber
                             : appendHeadword(state, target, true, context.recordNumber);
  extendEntry(state, context, linkRecord);
  return {Outcome::kApplied};
}

}  // namespace mendex
