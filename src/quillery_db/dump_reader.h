// The state of create's reader of a dump-format text (dump_input.cpp), from which
// dump_layout.cpp lays the files out.
#ifndef MENDEX_QUILLERY_DB_DUMP_READER_H_
#define MENDEX_QUILLERY_DB_DUMP_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/code_page.h"

namespace mendex {

// At most 16,384 words first met before the words passed 16,383, and 16,383 line headwords:
// the table stays at most half full.
inline constexpr size_t kTableSlots = 1 << 16;

// A word of the text, held once: arena[offset, offset + size).
struct DumpWord {
  uint32_t offset = 0;
  uint8_t size = 0;
  int64_t firstLine = 0;     // the line it first appears on
  int64_t headwordLine = 0;  // the line it heads, or 0
};

// A line kept for the build: its headword, and its synonyms as words (-1 for one not kept).
struct KeptLine {
  int32_t headword = 0;
  uint32_t firstSynonym = 0;  // into DumpReader::synonyms
  uint32_t synonymCount = 0;
};

// Where the field being read stands in an escape.
enum class Escape : uint8_t { kNone, kBackslash, kHex, kHexLow };

struct DumpReader {
  std::string arena;
  std::vector<DumpWord> words;
  std::vector<int32_t> table = std::vector<int32_t>(kTableSlots, -1);  // word numbers
  std::vector<KeptLine> lines;
  std::vector<int32_t> synonyms;

  // The line being read.
  int64_t number = 0;
  bool inLine = false;
  std::string text;                   // its fields unescaped, end to end
  std::vector<uint32_t> fieldEnds;    // the end in text of each finished field
  std::vector<uint64_t> fieldHashes;  // and its hashText
  size_t fieldStart = 0;
  std::string raw;  // the current field's first kShownBytes + 1 bytes as read
  Escape escape = Escape::kNone;
  int high = 0;            // the first hex digit of \xNN
  bool malformed = false;  // the current field holds a malformed escape: raw is being completed
  bool pendingCr = false;  // a raw CR was read: the next byte tells a CR LF line end from it

  uint64_t consumed = 0;      // bytes of the text taken so far
  bool byteOrderMark = true;  // the bytes taken so far begin a UTF-8 byte order mark
  std::vector<std::string> warnings;

  std::string error;
  CodePage* codePage = nullptr;  // the words of a refusal quoted through it
};

inline std::string_view wordText(const DumpReader& r, int32_t w) {
  return std::string_view(r.arena).substr(r.words[size_t(w)].offset, r.words[size_t(w)].size);
}

}  // namespace mendex

#endif  // MENDEX_QUILLERY_DB_DUMP_READER_H_
