// The database's code page and the user's: the database holds the bytes of whatever code page it
// was made in (CP437, CP850, CP866, ...), and its words are converted, through iconv, only where
// a person reads or types them: shown in the locale's character set, typed in it and taken into
// the database's. The name comes from --charset, or from the environment's QUILLERY_CHARSET.
//
// Shown words are escaped as dump escapes (base/escape.h), and a byte that has no character
// of the locale's set is written \xNN, so that a terminal never turns it into another letter;
// a typed word that the database's code page cannot hold is refused. Without a code page bytes
// are shown as they are, except that in a UTF-8 locale a byte that is no part of a UTF-8
// character is written \xNN.
#ifndef MENDEX_CLI_CODE_PAGE_H_
#define MENDEX_CLI_CODE_PAGE_H_

#include <iconv.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/status.h"

namespace mendex {

// The environment variable that names the database's code page when --charset does not.
inline constexpr char kCharsetVariable[] = "QUILLERY_CHARSET";

// One iconv conversion, from one character set to another, by the names iconv knows.
class Conversion {
 public:
  Conversion() = default;
  ~Conversion();
  Conversion(const Conversion&) = delete;
  Conversion& operator=(const Conversion&) = delete;

  // Invalid, "unknown character set 'NAME'" (NAME being the one iconv refused, or both names
  // when it cannot tell), when iconv cannot convert between the two.
  Status open(const std::string& from, const std::string& to);
  bool isOpen() const { return cd_ != iconv_t(-1); }

  // word converted whole into out; false when some byte sequence of it is invalid in the source
  // set, or has no equivalent in the target set (nothing is approximated or dropped). From UTF-8,
  // what utf8CharacterAt refuses is invalid, whatever iconv takes (glibc's takes sequences past
  // U+10FFFF).
  bool convert(std::string_view word, std::string& out);

  // A long text converted into out: text.size(), or the offset of the first byte that did not
  // convert (the text being then converted up to somewhere before it).
  size_t convertText(std::string_view text, std::string& out);

  // The first character of text (1 to 4 bytes) converted into out: its length in bytes, or 0
  // when the first byte starts no character that converts.
  size_t convertFirst(std::string_view text, std::string& out);

 private:
  iconv_t cd_ = iconv_t(-1);
  bool fromUtf8_ = false;
};

// Whether every byte is below 128.
bool isAscii(std::string_view text);

// Whether name is a spelling of UTF-8 ("UTF-8", "utf8", ...).
bool isUtf8Name(std::string_view name);

// The length of the well-formed UTF-8 character at text[at] (1 for an ASCII byte), or 0: no
// overlong form, surrogate (U+D800 to U+DFFF) or code point past U+10FFFF is one.
size_t utf8CharacterAt(std::string_view text, size_t at);
bool isUtf8(std::string_view text);

// Whether text holds a UTF-8 character of more than one byte.
bool holdsUtf8Sequence(std::string_view text);

// text quoted for a message as UTF-8: escaped, and a byte that is no part of a UTF-8 character
// written \xNN.
std::string quotedAsUtf8(std::string_view text);

// The character set of the user's locale, as nl_langinfo(CODESET) names it for the locale that
// LC_ALL, LC_CTYPE or LANG names (the program's own locale is left as it is); for a locale that
// is not installed, the set its name ends in ("de_DE.UTF-8"), when iconv knows it.
std::string localeCharset();

class CodePage {
 public:
  // With an empty name, no code page: the words are shown and typed as the bytes they are.
  // Invalid, with the message, when iconv knows no conversion between name and the locale's set.
  Status open(const std::string& name);
  Status open(const std::string& name, const std::string& localeSet);

  bool given() const { return !name_.empty(); }
  const std::string& name() const { return name_; }
  const std::string& localeSet() const { return locale_; }

  // word, a database's bytes, appended to out as a person reads it, escaped as dump escapes.
  void appendShown(std::string& out, std::string_view word);
  // The same, cut as shown() cuts a field for a message.
  std::string shown(std::string_view word);
  std::string quoted(std::string_view word) { return "'" + shown(word) + "'"; }

  // text, typed in the locale's set, as the database's bytes in word; invalid, saying why (the
  // text quoted), when it is not valid in the locale's set or the code page cannot hold it.
  Status typed(std::string_view text, std::string& word);

  // text typed in the locale's set, quoted for a message: escaped, and what is no character of
  // the locale's set written \xNN.
  std::string quotedTyped(std::string_view text);

  // A dump-format field in the locale's set (escapes standing for the database's bytes) as the
  // same field in the database's bytes: the text between escapes converted, the escapes as
  // they are. Invalid, saying why, when some text does not convert.
  Status fieldFromLocale(std::string_view field, std::string& out);

 private:
  // A long text converted into out: text.size(), or the offset of the first byte that did not
  // convert (the text being then converted up to somewhere before it).
  size_t convertText(std::string_view text, std::string& out);

  // The first character of text as shown (0 when none starts there), into to.
  size_t showCharacter(std::string_view text, std::string& to);

  std::string name_, locale_;
  bool localeIsUtf8_ = false;
  Conversion toLocale_, fromLocale_, check_;
};

// The code page a command names: its --charset argument when hasOption, else the environment's
// QUILLERY_CHARSET (empty when unset).
std::string chosenCharset(bool hasOption, const std::string& option);

}  // namespace mendex

#endif  // MENDEX_CLI_CODE_PAGE_H_
