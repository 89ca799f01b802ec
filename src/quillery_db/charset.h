// Character sets for the thesaurus exchange: the database holds the bytes of whatever code page
// it was made in (CP437 or CP850, most likely) and mendex never converts them; export-mythes and
// import-mythes convert words through iconv, one whole word at a time.
#ifndef MENDEX_QUILLERY_DB_CHARSET_H_
#define MENDEX_QUILLERY_DB_CHARSET_H_

#include <iconv.h>

#include <string>
#include <string_view>

namespace mendex {

// One iconv conversion, from one character set to another, by the names iconv knows.
class Conversion {
 public:
  Conversion() = default;
  ~Conversion();
  Conversion(const Conversion&) = delete;
  Conversion& operator=(const Conversion&) = delete;

  // False, with "unknown character set 'NAME'" in error (NAME being the one iconv refused, or
  // both names when it cannot tell), when iconv cannot convert between the two.
  bool open(const std::string& from, const std::string& to, std::string& error);

  // word converted whole into out; false when some byte sequence of it is invalid in the source
  // set, or has no equivalent in the target set (nothing is approximated or dropped).
  bool convert(std::string_view word, std::string& out);

 private:
  iconv_t cd_ = iconv_t(-1);
};

// Whether every byte is below 128.
bool isAscii(std::string_view text);

// UTF-8 text lower-cased character by character with towlower in the C.UTF-8 locale (for plain
// ASCII, A-Z become a-z, without any locale); the program's own locale is left as it is. False
// when text is not valid UTF-8, or no UTF-8 locale is there to lower-case other letters.
bool lowerUtf8(std::string_view text, std::string& out);

// The iconv name for the encoding a MyThes file names on its first line ("ISO8859-1", "UTF-8",
// "KOI8-R", "CP-1251", ...): the name itself, except the few that iconv spells otherwise.
std::string iconvName(std::string_view mythesEncoding);

}  // namespace mendex

#endif  // MENDEX_QUILLERY_DB_CHARSET_H_
