// What lets the replay skip work without changing any outcome: a watch on the entry-file bytes
// that lookups compare, the outcomes of recent lookups, and hashes of records' headword texts.
// Each holds only while the stamps in database/database.h say nothing it depends on has changed.
#ifndef MENDEX_DATABASE_MEMO_H_
#define MENDEX_DATABASE_MEMO_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mendex {

// What a lookup compares is the headword text of index records: headword length bytes of the
// entry file from the record's position. The entry image watches those bytes for every whole
// record of the index image, so that a write which may change a headword text is counted. The
// watch is complete when it was set up for the images' current generations and followed every
// index write since.
struct HeadwordWatch {
  uint64_t entriesGeneration = ~uint64_t(0);
  uint64_t indexGeneration = ~uint64_t(0);
  uint64_t indexWrites = ~uint64_t(0);  // the index image's write count it has followed up to
};

// The outcomes of recent lookups. A lookup that had at least one sort slot to probe and read
// every sort slot and index record whole depends on nothing but the word, the headword count and
// the images, and through the images only on the sort slots, records and headword texts it read:
// while the headword stamp and the count stay as they were (one epoch of the memo), the same
// word has the same outcome.
//
// Found outcomes are kept by the word's hash, eight to a cache line, without the word: a found
// word is the headword text of its record, so a kept outcome is taken only when that text, read
// now, equals the word (within the epoch it cannot have changed since). The last outcome of a
// word that was not found is kept with the word, for the new headword's second lookup.
struct FoundOutcome {
  uint16_t tag = 0;    // high bits of the word's hash
  uint16_t epoch = 0;  // 0: empty
  int16_t lastProbe = 0;
  int16_t recordNumber = 0;
};

struct alignas(64) FoundOutcomeSet {
  FoundOutcome ways[8];  // the most recently kept first
};

struct MissingOutcome {
  uint64_t stamp = 0;  // 0: empty
  int32_t headwordCount = 0;
  int32_t lastProbe = 0;
  int16_t recordNumber = 0;
  std::string word;
};

// A word whose hash a caller worked out ahead of its lookups and comparisons: hashWord of the
// bytes at data, which must not change while the hint is set.
struct HashedWord {
  const char* data = nullptr;
  size_t size = 0;
  uint64_t hash = 0;
};

// A number for the stretch of the run over which a stamp and a count stay as they are; what is
// kept under one epoch holds until the next. Numbers go from 1 to a limit, then start again.
struct Epoch {
  uint32_t value = 0;  // 0: none yet
  uint64_t stamp = 0;
  int32_t count = 0;
};

// The epoch for stamp and count: a new one when either has changed. Sets restarted when the
// numbers ran past limit, so that the caller drops what it kept under the old ones.
inline uint32_t advanceEpoch(Epoch& epoch, uint64_t stamp, int32_t count, uint32_t limit,
                             bool& restarted) {
  restarted = false;
  if (epoch.value != 0 && stamp == epoch.stamp && count == epoch.count) return epoch.value;
  if (epoch.value == limit) {
    restarted = true;
    epoch.value = 0;
  }
  epoch = {epoch.value + 1, stamp, count};
  return epoch.value;
}

struct LookupMemo {
  std::vector<FoundOutcomeSet> sets = std::vector<FoundOutcomeSet>(128);  // a power of two
  HashedWord hint;  // for words at hint.data: their hash
  Epoch epoch;      // of the headword stamp and count; found outcomes hold 16 bits of it
  MissingOutcome missing;
  uint64_t hits = 0;
};

// Makes room for about outcomes found outcomes (at most 32,768 in 512 KiB); 0 turns the memo off.
void sizeLookupMemo(LookupMemo& memo, size_t outcomes);

// Hashes of records' trimmed headword texts, so that a synonym can be told apart from a word
// without reading its text. They hold within one epoch: while the headword text stamp stays as
// it was, no whole record's text can change.
struct TextHashes {
  std::vector<uint64_t> byRecord;  // epoch << 32 | hash, by record number; epoch 0: none
  Epoch epoch;                     // of the headword text stamp
  bool on = true;
};

// The hash the memo files a word under.
uint64_t hashWord(std::string_view word);

}  // namespace mendex

#endif  // MENDEX_DATABASE_MEMO_H_
