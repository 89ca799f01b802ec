// The reading of words in a code page: letters of one script, or not.
#include "quillery_db/code_page_guess.h"

#include <cstdint>

#include "base/escape.h"

namespace mendex {

namespace {

enum class Script { kNone, kLatin, kGreek, kCyrillic };

// The script of the letter c, a code point of 128 or more; kNone when it is no letter of these.
Script scriptOf(uint32_t c) {
  if ((c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7) || (c >= 0x1E00 && c <= 0x1EFF))
    return Script::kLatin;
  if (c == 0x386 || (c >= 0x388 && c <= 0x3FF && c != 0x3F6)) return Script::kGreek;
  if ((c >= 0x400 && c <= 0x481) || (c >= 0x48A && c <= 0x52F)) return Script::kCyrillic;
  return Script::kNone;
}

// The code point of the well-formed UTF-8 character of n bytes at text[at].
uint32_t codePoint(std::string_view text, size_t at, size_t n) {
  static constexpr uint8_t kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  uint32_t c = uint8_t(text[at]) & kLeadBits[n];
  for (size_t i = 1; i < n; ++i) c = c << 6 | (uint8_t(text[at + i]) & 0x3F);
  return c;
}

bool isAsciiLetter(uint32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// How many of words read as words in page; -1 when iconv does not know it.
int64_t readingWords(const std::vector<std::string_view>& words, const std::string& page) {
  Conversion toUtf8;
  if (!toUtf8.open(page, "UTF-8").ok()) return -1;
  int64_t n = 0;
  for (std::string_view word : words) n += readsAsWord(word, toUtf8) ? 1 : 0;
  return n;
}

}  // namespace

bool readsAsWord(std::string_view word, Conversion& toUtf8) {
  std::string text;
  if (!toUtf8.convert(word, text)) return false;
  Script script = Script::kNone;  // that of the letters so far
  for (size_t at = 0; at < text.size();) {
    const size_t n = utf8CharacterAt(text, at);
    if (n == 0) return false;
    const uint32_t c = codePoint(text, at, n);
    at += n;
    if (c < 0x80 && !isAsciiLetter(c)) continue;
    const Script s = c < 0x80 ? Script::kLatin : scriptOf(c);
    if (s == Script::kNone || (script != Script::kNone && s != script)) return false;
    script = s;
  }
  return true;
}

std::string codePageMismatch(const std::vector<std::string_view>& words, const std::string& named) {
  std::vector<std::string_view> nonAscii;
  for (std::string_view word : words)
    if (!isAscii(word)) nonAscii.push_back(word);
  const int64_t total = int64_t(nonAscii.size());
  const int64_t reading = total == 0 ? -1 : readingWords(nonAscii, named);
  if (reading < 0 || 2 * reading >= total) return {};
  // The candidates that read the most, when they read most of them.
  std::vector<std::string> pages;
  int64_t most = total / 2 + 1;
  for (const std::string& page : candidateCodePages()) {
    const int64_t n = readingWords(nonAscii, page);
    if (n > most) pages.clear();
    if (n >= most) {
      pages.push_back(page);
      most = n;
    }
  }
  std::string s = "most non-ASCII headwords do not read as words in " + shown(named);
  for (size_t i = 0; i < pages.size(); ++i)
    s += (i == 0 ? "; they read as words in " : i + 1 == pages.size() ? " or " : ", ") + pages[i];
  return s;
}

}  // namespace mendex
