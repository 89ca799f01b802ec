#include "run/case_hint.h"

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

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | c >> 6);
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | c >> 12);
    out += char(0x80 | (c >> 6 & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | c >> 18);
    out += char(0x80 | (c >> 12 & 0x3F));
    out += char(0x80 | (c >> 6 & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// word's letters lowered, when it is UTF-8; else only its ASCII letters.
std::string foldUtf8(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  if (!isUtf8(word)) {
    for (char c : word) out += c >= 'A' && c <= 'Z' ? char(c + 0x20) : c;
    return out;
  }
  for (size_t at = 0; at < word.size();) {
    const size_t n = utf8CharacterAt(word, at);
    appendUtf8(out, lowerLetter(decodeAt(word, at, n)));
    at += n;
  }
  return out;
}

}  // namespace

void CaseFold::open(const std::string& codePage) {
  byTable_ = false;
  if (codePage.empty() || isUtf8Name(codePage)) return;
  Conversion toUtf8, fromUtf8;
  std::string error, utf8, back;
  if (!toUtf8.open(codePage, "UTF-8", error) || !fromUtf8.open("UTF-8", codePage, error)) return;
  for (int b = 0; b < 256; ++b) {
    lower_[b] = b >= 'A' && b <= 'Z' ? (unsigned char)(b + 0x20) : (unsigned char)(b);
    if (b < 0x80) continue;
    if (!toUtf8.convert(std::string(1, char(b)), utf8) || !isUtf8(utf8)) continue;
    const std::string lowered = foldUtf8(utf8);
    if (lowered != utf8 && fromUtf8.convert(lowered, back) && back.size() == 1)
      lower_[b] = (unsigned char)(back[0]);
  }
  byTable_ = true;
}

std::string CaseFold::fold(std::string_view word) const {
  if (!byTable_) return foldUtf8(word);
  std::string out(word);
  for (char& c : out) c = char(lower_[uint8_t(c)]);
  return out;
}

namespace {

// The headword that word is in another case, among records 1..upTo; nullptr when word is a
// headword as it stands, or none is.
const std::string* otherCase(CaseIndex& index, const std::string& codePage, const Database& db,
                             std::string_view word, int32_t upTo) {
  if (!index.opened) {
    index.fold.open(codePage);
    index.opened = true;
  }
  if (index.taken < upTo) {
    eachHeadword(db, index.taken + 1, upTo, [&](std::string_view headword) {
      index.exact.emplace(headword);
      index.folded.try_emplace(index.fold.fold(headword), headword);
    });
    index.taken = upTo;
  }
  if (index.exact.count(std::string(word)) != 0) return nullptr;
  const auto found = index.folded.find(index.fold.fold(word));
  return found == index.folded.end() ? nullptr : &found->second;
}

// "'schloss' is not a synonym of 'Haus'; 'Schloss' is", when the current headword lists target
// in another case.
std::string synonymHint(CaseIndex& index, DbState& state, std::string_view headword,
                        std::string_view target, const WordQuote& quote) {
  const std::string folded = index.fold.fold(target);
  std::string spill;
  for (int k = 1; k <= state.synonyms.count; ++k) {
    const std::string_view listed = trimmedText(
        entryText(state.db, state.synonyms.positions[k], state.synonyms.lengths[k], spill));
    if (listed != target && index.fold.fold(listed) == folded)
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
  const std::string* other = otherCase(index, codePage, state.db, word, headwordsBefore);
  if (other == nullptr) return {};
  const bool made = report.outcome == Outcome::kApplied;
  return quote(word) + (made ? " was not a headword; " : " is not a headword; ") + quote(*other) +
         " is";
}

}  // namespace mendex
