#include "run/case_hint.h"

#include <algorithm>
#include <cstring>

#include "cli/code_page.h"

namespace mendex {

namespace {

// The lower case of a Latin, Greek or Cyrillic letter, or c itself.
char32_t lowerLetter(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 0x20;
  if (c < 0xC0) return c;
  if (c <= 0xDE) return c == 0xD7 ? c : c + 0x20;
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x130 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    if (c == 0x178) return 0xFF;
    const bool evenUpper = c <= 0x137 || (c >= 0x14A && c <= 0x177);
    return (c % 2 == 0) == evenUpper ? c + 1 : c;
  }
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return c + 0x25;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 0x3F;
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if (c >= 0x460 && c <= 0x4BF && c % 2 == 0 && (c <= 0x481 || c >= 0x48A)) return c + 1;
  return c;
}

// The code point of the UTF-8 character of n bytes at text[at].
char32_t decodeAt(std::string_view text, size_t at, size_t n) {
  const auto byte = [&](size_t i) { return char32_t(uint8_t(text[at + i])); };
  if (n == 1) return byte(0);
  char32_t c = byte(0) & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) c = c << 6 | (byte(i) & 0x3F);
  return c;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c + 0x20) : c; }

// Calls put for each byte of c's UTF-8 form: at most 4.
template <typename Put>
void putUtf8(char32_t c, Put& put) {
  if (c < 0x80) {
    put(char(c));
  } else if (c < 0x800) {
    put(char(0xC0 | c >> 6));
    put(char(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    put(char(0xE0 | c >> 12));
    put(char(0x80 | (c >> 6 & 0x3F)));
    put(char(0x80 | (c & 0x3F)));
  } else {
    put(char(0xF0 | c >> 18));
    put(char(0x80 | (c >> 12 & 0x3F)));
    put(char(0x80 | (c >> 6 & 0x3F)));
    put(char(0x80 | (c & 0x3F)));
  }
}

// Calls put for each byte of word with its letters lowered, when it is UTF-8; else with only
// its ASCII letters lowered. An ASCII start folds alike either way, and what follows it is UTF-8
// exactly when the whole is.
template <typename Put>
void foldUtf8(std::string_view word, Put&& put) {
  size_t at = 0;
  for (; at < word.size() && uint8_t(word[at]) < 0x80; ++at) put(lowerAscii(word[at]));
  const std::string_view rest = word.substr(at);
  if (rest.empty()) return;
  if (!isUtf8(rest)) {
    for (char c : rest) put(lowerAscii(c));
    return;
  }
  for (size_t i = 0; i < rest.size();) {
    const size_t n = utf8CharacterAt(rest, i);
    putUtf8(lowerLetter(decodeAt(rest, i, n)), put);
    i += n;
  }
}

// Calls put for each byte of word folded: through table (each byte's lower case), or when there
// is none as foldUtf8 folds.
template <typename Put>
void foldEach(const unsigned char* table, std::string_view word, Put&& put) {
  if (table == nullptr) return foldUtf8(word, put);
  for (char c : word) put(char(table[uint8_t(c)]));
}

// One byte into a 32-bit FNV-1a hash, with its bit 5 set: an ASCII byte and its lower case mix
// alike.
uint32_t mix(uint32_t hash, uint32_t byte) { return (hash ^ (byte | 0x20u)) * 16777619u; }
constexpr uint32_t kHashStart = 2166136261u;

}  // namespace

void CaseFold::open(const std::string& codePage) {
  byTable_ = false;
  if (codePage.empty() || isUtf8Name(codePage)) return;
  Conversion toUtf8, fromUtf8;
  std::string utf8, back;
  if (!toUtf8.open(codePage, "UTF-8").ok() || !fromUtf8.open("UTF-8", codePage).ok()) return;
  for (int b = 0; b < 256; ++b) {
    lower_[b] = b >= 'A' && b <= 'Z' ? (unsigned char)(b + 0x20) : (unsigned char)(b);
    if (b < 0x80) continue;
    if (!toUtf8.convert(std::string(1, char(b)), utf8) || !isUtf8(utf8)) continue;
    std::string lowered;
    foldUtf8(utf8, [&](char c) { lowered += c; });
    if (lowered != utf8 && fromUtf8.convert(lowered, back) && back.size() == 1)
      lower_[b] = (unsigned char)(back[0]);
  }
  byTable_ = true;
}

std::string CaseFold::fold(std::string_view word) const {
  std::string out(kFoldedPerByte * word.size(), '\0');
  out.resize(fold(word, out.data()).size());
  return out;
}

std::string_view CaseFold::fold(std::string_view word, char* out) const {
  size_t n = 0;
  foldEach(byTable_ ? lower_ : nullptr, word, [&](char c) { out[n++] = c; });
  return {out, n};
}

namespace {

// CaseFold::hash, through table when there is one.
inline uint32_t hashFolded(const unsigned char* table, std::string_view word, char* copy) {
  uint32_t hash = kHashStart;
  if (table != nullptr) {
    for (size_t i = 0; i < word.size(); ++i) {
      if (copy != nullptr) copy[i] = word[i];
      hash = mix(hash, table[uint8_t(word[i])]);
    }
    return hash;
  }
  // As if word were ASCII, whose bytes fold to themselves or their lower case, which mix alike;
  // when it is not, again through its fold.
  uint8_t seen = 0;
  for (size_t i = 0; i < word.size(); ++i) {
    if (copy != nullptr) copy[i] = word[i];
    seen |= uint8_t(word[i]);
    hash = mix(hash, uint8_t(word[i]));
  }
  if (seen < 0x80) return hash;
  hash = kHashStart;
  foldUtf8(word, [&](char c) { hash = mix(hash, uint8_t(c)); });
  return hash;
}

}  // namespace

uint32_t CaseFold::hash(std::string_view word, char* copy) const {
  return hashFolded(byTable_ ? lower_ : nullptr, word, copy);
}

namespace {

// Headwords are at most 255 bytes, and so their folded texts at most this.
constexpr size_t kFoldedHeadword = kFoldedPerByte * kMaxEntryLength;

int32_t& bucketOf(CaseIndex& index, uint32_t hash) {
  return index.buckets[(hash * 2654435769u) >> index.bucketShift];
}

// At least as many buckets as count headwords, the headwords taken chained again when they grow.
void holdBuckets(CaseIndex& index, int64_t count) {
  if (int64_t(index.buckets.size()) >= count && !index.buckets.empty()) return;
  int bits = 6;
  while ((int64_t(1) << bits) < count) ++bits;
  index.buckets.assign(size_t(1) << bits, -1);
  index.bucketShift = 32 - bits;
  for (size_t h = 0; h < index.headwords.size(); ++h) {
    int32_t& bucket = bucketOf(index, index.headwords[h].hash);
    index.headwords[h].next = bucket;
    bucket = int32_t(h);
  }
}

// Room in texts for one more headword (its length byte and at most 255 bytes), at least
// expected bytes in all.
void holdText(CaseIndex& index, size_t expected) {
  if (index.textRoom - index.textBytes >= 1 + kMaxEntryLength) return;
  const size_t room = std::max(2 * index.textRoom, expected + 1 + kMaxEntryLength);
  std::unique_ptr<char[]> texts(new char[room]);
  if (index.textBytes != 0) std::memcpy(texts.get(), index.texts.get(), index.textBytes);
  index.texts = std::move(texts);
  index.textRoom = room;
}

void take(CaseIndex& index, std::string_view headword) {
  holdText(index, 0);
  char* text = index.texts.get() + index.textBytes;
  text[0] = char(headword.size());
  const uint32_t hash = index.fold.hash(headword, text + 1) & index.hashMask;
  int32_t& bucket = bucketOf(index, hash);
  index.headwords.push_back({index.textBytes, hash, bucket});
  bucket = int32_t(index.headwords.size() - 1);
  index.textBytes += 1 + headword.size();
}

std::string_view textOf(const CaseIndex& index, const CaseIndex::Taken& taken) {
  const char* text = index.texts.get() + taken.text;
  return {text + 1, size_t(uint8_t(text[0]))};
}

// The headword that word is in another case, among records 1..upTo, into other; false when
// word is a headword as it stands, or none is.
bool otherCase(CaseIndex& index, const std::string& codePage, const Database& db,
               std::string_view word, int32_t upTo, std::string_view& other) {
  if (!index.opened) {
    index.fold.open(codePage);
    index.opened = true;
  }
  if (index.taken < upTo) {
    const int32_t more = upTo - index.taken;
    holdBuckets(index, int64_t(index.headwords.size()) + more);
    if (index.headwords.empty()) {
      // The headwords of a sound database lie apart in its entry file.
      index.headwords.reserve(size_t(more));
      holdText(index, std::min(size_t(imageSize(db.entries)), size_t(more) * kMaxEntryLength) +
                          size_t(more));
    }
    eachHeadword(db, index.taken + 1, upTo, [&](std::string_view h) { take(index, h); });
    index.taken = upTo;
  }
  if (index.headwords.empty()) return false;
  const uint32_t hash = index.fold.hash(word) & index.hashMask;
  std::string wanted;  // word folded, once a headword of its hash is not word itself
  bool folded = false, found = false;
  char buffer[kFoldedHeadword];
  for (int32_t h = bucketOf(index, hash); h >= 0; h = index.headwords[size_t(h)].next) {
    const CaseIndex::Taken& taken = index.headwords[size_t(h)];
    if (taken.hash != hash) continue;
    const std::string_view text = textOf(index, taken);
    if (text == word) return false;
    if (!folded) wanted = index.fold.fold(word);
    folded = true;
    if (index.fold.fold(text, buffer) == wanted) {
      other = text;  // a bucket holds its headwords last taken first
      found = true;
    }
  }
  return found;
}

// "'schloss' is not a synonym of 'Haus'; 'Schloss' is", when the current headword lists target
// in another case.
std::string synonymHint(CaseIndex& index, DbState& state, std::string_view headword,
                        std::string_view target, const WordQuote& quote) {
  const std::string wanted = index.fold.fold(target);
  std::string spill;
  char buffer[kFoldedHeadword];
  for (int k = 1; k <= state.synonyms.count; ++k) {
    const std::string_view listed = trimmedText(
        entryText(state.db, state.synonyms.positions[k], state.synonyms.lengths[k], spill));
    if (listed != target && index.fold.fold(listed, buffer) == wanted)
      return quote(target) + " is not a synonym of " + quote(headword) + "; " + quote(listed) +
             " is";
  }
  return {};
}

}  // namespace

std::string caseHint(CaseIndex& index, const std::string& codePage, DbState& state,
                     const LineReport& report, int32_t headwordsBefore, const WordQuote& quote) {
  if (report.notALogLine) return {};
  const char code = report.action.size() == 1 ? report.action[0] : '\0';
  std::string_view word;  // the word that is no headword
  switch (report.update) {
    case LineUpdate::kNone:  // a synonym line whose headword was not found
      if (report.outcome != Outcome::kNoEffect || (code != 'A' && code != 'D')) return {};
      word = report.headword;
      break;
    case LineUpdate::kAddHeadword:
      word = report.headword;
      break;
    case LineUpdate::kAddSynonym:  // a target that is no headword becomes one
      if (report.outcome == Outcome::kNoEffect) return {};
      word = report.target;
      break;
    case LineUpdate::kDeleteSynonym:
      if (report.outcome != Outcome::kNoEffect) return {};
      if (!index.opened) {
        index.fold.open(codePage);
        index.opened = true;
      }
      return synonymHint(index, state, report.headword, report.target, quote);
  }
  std::string_view other;
  if (!otherCase(index, codePage, state.db, word, headwordsBefore, other)) return {};
  const bool made = report.outcome == Outcome::kApplied;
  return quote(word) + (made ? " was not a headword; " : " is not a headword; ") + quote(other) +
         " is";
}

}  // namespace mendex
