// Lower-casing of UTF-8 text, and the names of MyThes encodings.
#include "quillery_db/charset.h"

#include <locale.h>
#include <wchar.h>
#include <wctype.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "base/escape.h"

namespace mendex {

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
