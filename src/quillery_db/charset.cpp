// iconv conversions of whole words, and lower-casing of UTF-8 text.
#include "quillery_db/charset.h"

#include "console/escape.h"

#include <locale.h>
#include <wchar.h>
#include <wctype.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace mendex {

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

bool Conversion::open(const std::string& from, const std::string& to, std::string& error) {
  if (cd_ != iconv_t(-1)) iconv_close(cd_);
  cd_ = iconv_open(to.c_str(), from.c_str());
  if (cd_ != iconv_t(-1)) return true;
  if (!knownName(from))
    error = "unknown character set '" + shown(from) + "'";
  else if (!knownName(to))
    error = "unknown character set '" + shown(to) + "'";
  else
    error = "no conversion from '" + shown(from) + "' to '" + shown(to) + "'";
  return false;
}

bool Conversion::convert(std::string_view word, std::string& out) {
  out.clear();
  iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // the initial shift state
  char* in = const_cast<char*>(word.data());
  size_t inLeft = word.size();
  char block[1024];
  for (;;) {
    char* to = block;
    size_t toLeft = sizeof block;
    // The last call (in == nullptr) writes what a stateful target needs to return to its
    // initial state.
    const size_t r = inLeft != 0 ? iconv(cd_, &in, &inLeft, &to, &toLeft)
                                 : iconv(cd_, nullptr, nullptr, &to, &toLeft);
    out.append(block, size_t(to - block));
    if (r == size_t(-1)) {
      if (errno == E2BIG) continue;
      return false;  // EILSEQ: no equivalent or invalid; EINVAL: the word ends inside a character
    }
    // glibc counts the characters it converted irreversibly (approximated) in r.
    if (r != 0) return false;
    if (inLeft == 0 && in != nullptr) {
      in = nullptr;  // now the reset call
      continue;
    }
    return true;
  }
}

bool isAscii(std::string_view text) {
  for (char c : text)
    if (uint8_t(c) >= 128) return false;
  return true;
}

namespace {

locale_t utf8Locale() {
  static locale_t locale = [] {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"})
      if (locale_t l = newlocale(LC_CTYPE_MASK, name, locale_t(0))) return l;
    return locale_t(0);
  }();
  return locale;
}

}  // namespace

bool lowerUtf8(std::string_view text, std::string& out) {
  out.clear();
  if (isAscii(text)) {
    for (char c : text) out += c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    return true;
  }
  const locale_t utf8 = utf8Locale();
  if (utf8 == locale_t(0)) return false;
  const locale_t previous = uselocale(utf8);
  bool ok = true;
  mbstate_t in{}, to{};
  size_t at = 0;
  char bytes[MB_LEN_MAX];
  while (at < text.size()) {
    wchar_t c;
    const size_t n = mbrtowc(&c, text.data() + at, text.size() - at, &in);
    if (n == size_t(-1) || n == size_t(-2)) {
      ok = false;
      break;
    }
    at += n == 0 ? 1 : n;  // n == 0: a NUL byte, one byte long
    const size_t m = wcrtomb(bytes, wchar_t(towlower(wint_t(c))), &to);
    if (m == size_t(-1)) {
      ok = false;
      break;
    }
    out.append(bytes, m);
  }
  uselocale(previous);
  return ok;
}

std::string iconvName(std::string_view mythesEncoding) {
  std::string name(mythesEncoding);
  // The office suites' own spelling of the Windows Cyrillic code page.
  if (name == "CP-1251") return "CP1251";
  return name;
}

}  // namespace mendex
