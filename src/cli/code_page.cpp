// iconv conversions of whole words and of single characters, the locale's character set, and
// the showing and typing of words through the database's code page.
#include "cli/code_page.h"

#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "base/escape.h"

namespace mendex {

// The length of the UTF-8 character at text[at], or 0 when none is there; cutShort (when given)
// tells whether text ends inside one, every byte up to its end being right for it.
static size_t utf8Sequence(std::string_view text, size_t at, bool* cutShort) {
  if (cutShort != nullptr) *cutShort = false;
  if (at >= text.size()) return 0;
  const uint8_t b = uint8_t(text[at]);
  if (b < 0x80) return 1;
  size_t n;
  uint8_t low = 0x80, high = 0xBF;  // the bounds of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) low = 0xA0;   // no overlong forms
    if (b == 0xED) high = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  for (size_t i = 1; i < n; ++i) {
    if (at + i == text.size()) {
      if (cutShort != nullptr) *cutShort = true;
      return 0;
    }
    const uint8_t c = uint8_t(text[at + i]);
    if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF)) return 0;
  }
  return n;
}

Conversion::~Conversion() {
  if (cd_ != iconv_t(-1)) iconv_close(cd_);
}

static bool knownName(const std::string& name) {
  // iconv can always convert a set to itself when it knows it at all.
  iconv_t cd = iconv_open(name.c_str(), name.c_str());
  if (cd == iconv_t(-1)) return false;
  iconv_close(cd);
  return true;
}

Status Conversion::open(const std::string& from, const std::string& to) {
  if (cd_ != iconv_t(-1)) iconv_close(cd_);
  cd_ = iconv_open(to.c_str(), from.c_str());
  fromUtf8_ = isUtf8Name(from);
  if (cd_ != iconv_t(-1)) return Status::Ok();
  if (!knownName(from)) return Status::Invalid("unknown character set '" + shown(from) + "'");
  if (!knownName(to)) return Status::Invalid("unknown character set '" + shown(to) + "'");
  return Status::Invalid("no conversion from '" + shown(from) + "' to '" + shown(to) + "'");
}

// Converts text whole into out from the initial shift state: 0, or EILSEQ (no equivalent, or
// invalid) or EINVAL (text ends inside a character), with the offset of the byte that stopped
// it in *stopped.
static int convertWithIconv(iconv_t cd, std::string_view text, std::string& out, size_t* stopped) {
  out.clear();
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // the initial shift state
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char block[1024];
  for (;;) {
    char* to = block;
    size_t toLeft = sizeof block;
    // The last call (in == nullptr) writes what a stateful target needs to return to its
    // initial state.
    const size_t r = inLeft != 0 ? iconv(cd, &in, &inLeft, &to, &toLeft)
                                 : iconv(cd, nullptr, nullptr, &to, &toLeft);
    out.append(block, size_t(to - block));
    if (stopped != nullptr) *stopped = text.size() - inLeft;
    if (r == size_t(-1)) {
      if (errno == E2BIG) continue;
      return errno == EINVAL ? EINVAL : EILSEQ;
    }
    // glibc counts the characters it converted irreversibly (approximated) in r.
    if (r != 0) return EILSEQ;
    if (inLeft == 0 && in != nullptr) {
      in = nullptr;  // now the reset call
      continue;
    }
    return 0;
  }
}

// The same, from UTF-8 (fromUtf8) only as far as utf8CharacterAt finds characters: the first
// byte that starts none stops it (EINVAL when text ends inside a character).
static int convertWhole(iconv_t cd, bool fromUtf8, std::string_view text, std::string& out,
                        size_t* stopped = nullptr) {
  size_t valid = text.size();
  bool cutShort = false;
  if (fromUtf8)
    for (size_t at = 0, n; at < text.size(); at += n)
      if ((n = utf8Sequence(text, at, &cutShort)) == 0) {
        valid = at;
        break;
      }
  const int r = convertWithIconv(cd, text.substr(0, valid), out, stopped);
  if (r != 0 || valid == text.size()) return r;
  if (stopped != nullptr) *stopped = valid;
  return cutShort ? EINVAL : EILSEQ;
}

bool Conversion::convert(std::string_view word, std::string& out) {
  return convertWhole(cd_, fromUtf8_, word, out) == 0;
}

size_t Conversion::convertText(std::string_view text, std::string& out) {
  size_t stopped = 0;
  return convertWhole(cd_, fromUtf8_, text, out, &stopped) == 0 ? text.size() : stopped;
}

size_t Conversion::convertFirst(std::string_view text, std::string& out) {
  for (size_t n = 1; n <= 4 && n <= text.size(); ++n) {
    const int r = convertWhole(cd_, fromUtf8_, text.substr(0, n), out);
    if (r == 0) return n;
    if (r != EINVAL) return 0;
  }
  return 0;
}

// Compiled once, not again inside each caller: there the compiler may leave the loop a byte at
// a time (as it did inside the prompt's look at the log: 4 instructions a byte of the log).
[[gnu::noinline]] bool isAscii(std::string_view text) {
  uint8_t seen = 0;  // every byte's bits: one loop without an exit, over logs of megabytes
  for (char c : text) seen |= uint8_t(c);
  return seen < 128;
}

bool isUtf8Name(std::string_view name) {
  std::string s;
  for (char c : name)
    if (c != '-' && c != '_') s += char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return s == "UTF8";
}

size_t utf8CharacterAt(std::string_view text, size_t at) { return utf8Sequence(text, at, nullptr); }

bool isUtf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const size_t n = utf8CharacterAt(text, at);
    if (n == 0) return false;
    at += n;
  }
  return true;
}

bool holdsUtf8Sequence(std::string_view text) {
  for (size_t at = 0; at < text.size(); ++at)
    if (uint8_t(text[at]) >= 0xC2 && utf8CharacterAt(text, at) > 1) return true;
  return false;
}

std::string localeCharset() {
  if (locale_t l = newlocale(LC_CTYPE_MASK, "", locale_t(0))) {
    std::string name = nl_langinfo_l(CODESET, l);
    freelocale(l);
    return name;
  }
  // A locale that is not installed: the set its name ends in, as "de_DE.UTF-8@euro" ends.
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') continue;
    std::string name = value;
    const size_t dot = name.find('.');
    if (dot == std::string::npos) break;
    name = name.substr(dot + 1, name.find('@', dot) - dot - 1);
    if (!name.empty() && knownName(name)) return name;
    break;
  }
  return "ANSI_X3.4-1968";  // the C locale's
}

std::string chosenCharset(bool hasOption, const std::string& option) {
  if (hasOption) return option;
  const char* value = std::getenv(kCharsetVariable);
  return value == nullptr ? std::string() : std::string(value);
}

Status CodePage::open(const std::string& name) { return open(name, localeCharset()); }

Status CodePage::open(const std::string& name, const std::string& localeSet) {
  name_ = name;
  locale_ = localeSet;
  localeIsUtf8_ = isUtf8Name(localeSet);
  Status s = check_.open(localeSet, "UTF-8");
  if (s.ok() && !name.empty()) s = toLocale_.open(name, localeSet);
  if (s.ok() && !name.empty()) s = fromLocale_.open(localeSet, name);
  return s;
}

namespace {

void appendHex(std::string& out, uint8_t c) {
  static const char* digits = "0123456789ABCDEF";
  const char escape[4] = {'\\', 'x', digits[c >> 4], digits[c & 15]};
  out.append(escape, 4);
}

bool holdsControl(std::string_view text) {
  for (char c : text)
    if (uint8_t(c) < 0x20 || uint8_t(c) == 0x7F) return true;
  return false;
}

// Appends text's characters, each as convert(text at i, its output) gives it (its length, 0
// when none starts there), the others \xNN; a character whose output holds a control byte is
// written as its bytes escaped. Stops before a piece that would take out past limit bytes;
// whether all of text went in.
template <typename Convert>
bool appendCharacters(std::string& out, std::string_view text, size_t limit, Convert&& convert) {
  std::string piece, converted;
  for (size_t at = 0; at < text.size();) {
    piece.clear();
    const uint8_t b = uint8_t(text[at]);
    size_t n = 1;
    if (b < 0x80) {
      appendEscaped(piece, text.substr(at, 1));
    } else if ((n = convert(text.substr(at), converted)) == 0) {
      n = 1;
      appendHex(piece, b);
    } else if (holdsControl(converted)) {
      for (size_t i = 0; i < n; ++i) appendHex(piece, uint8_t(text[at + i]));
    } else {
      piece = converted;
    }
    if (out.size() + piece.size() > limit) return false;
    out += piece;
    at += n;
  }
  return true;
}

}  // namespace

size_t CodePage::showCharacter(std::string_view text, std::string& to) {
  if (given()) return toLocale_.convertFirst(text, to);
  const size_t n = utf8CharacterAt(text, 0);
  to.assign(text.substr(0, n));
  return n;
}

void CodePage::appendShown(std::string& out, std::string_view word) {
  if (isAscii(word) || (!given() && !localeIsUtf8_)) return appendEscaped(out, word);
  std::string whole;
  if (given() && !holdsControl(word) && word.find('\\') == std::string_view::npos &&
      toLocale_.convert(word, whole)) {
    out += whole;
    return;
  }
  appendCharacters(out, word, std::string::npos,
                   [&](std::string_view text, std::string& to) { return showCharacter(text, to); });
}

std::string CodePage::shown(std::string_view word) {
  if (isAscii(word) || (!given() && !localeIsUtf8_)) return mendex::shown(word);
  // Cut as shown() cuts, never inside an escape or a character.
  std::string s;
  const bool all = appendCharacters(
      s, word, kShownBytes,
      [&](std::string_view text, std::string& to) { return showCharacter(text, to); });
  return all ? s : s + "...";
}

std::string CodePage::quotedTyped(std::string_view text) {
  std::string s;
  const bool all = appendCharacters(s, text, kShownBytes, [&](std::string_view t, std::string& to) {
    const size_t n = check_.convertFirst(t, to);
    to.assign(t.substr(0, n));
    return n;
  });
  return "'" + s + (all ? "'" : "...'");
}

std::string quotedAsUtf8(std::string_view text) {
  std::string s;
  const bool all = appendCharacters(s, text, kShownBytes, [](std::string_view t, std::string& to) {
    const size_t n = utf8CharacterAt(t, 0);
    to.assign(t.substr(0, n));
    return n;
  });
  return "'" + s + (all ? "'" : "...'");
}

Status CodePage::typed(std::string_view text, std::string& word) {
  if (!given() || isAscii(text)) {
    word.assign(text);
    return Status::Ok();
  }
  if (fromLocale_.convert(text, word)) return Status::Ok();
  std::string utf8;
  if (!check_.convert(text, utf8))
    return Status::Invalid(quotedTyped(text) + " is not " + locale_ +
                           ", the locale's character set (LC_ALL, LC_CTYPE or LANG names the "
                           "terminal's: LC_ALL=C.UTF-8, say)");
  return Status::Invalid(quotedTyped(text) + " has no equivalent in " + name_ +
                         ", the database's code page");
}

Status CodePage::fieldFromLocale(std::string_view field, std::string& out) {
  out.clear();
  if (!given() || isAscii(field)) {
    out.assign(field);
    return Status::Ok();
  }
  std::string converted;
  size_t plain = 0;  // where the text between escapes began
  auto flush = [&](size_t end) {
    const std::string_view text = field.substr(plain, end - plain);
    Status s = typed(text, converted);
    // A backslash that a character gave (a second byte of some double-byte sets) would start an
    // escape; the other bytes stand as they are, control bytes too, for the reader to judge.
    if (s.ok())
      for (char c : converted)
        out += c == '\\' ? std::string_view("\\\\") : std::string_view(&c, 1);
    return s;
  };
  for (size_t at = 0; at < field.size(); ++at) {
    if (field[at] != '\\') continue;
    if (Status s = flush(at); !s.ok()) return s;
    // The escape as it is (a malformed one too: the reader refuses it): \\ \t \n \r or \xNN.
    size_t end = at + 1;
    if (end < field.size()) end += field[end] == 'x' ? std::min<size_t>(3, field.size() - end) : 1;
    out.append(field.substr(at, end - at));
    at = end - 1;
    plain = end;
  }
  return flush(field.size());
}

}  // namespace mendex
