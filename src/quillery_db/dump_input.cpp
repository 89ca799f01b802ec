// create's input: a dump-format text read front to back into the three files of a new database,
// refused as soon as the bytes read show a fault (the rules are in dump_input.h).
//
// Memory: the line being read is kept unescaped (at most 41 fields of 256 bytes, since a longer
// field or a 41st synonym is refused at once), and of the current field also its first
// kShownBytes + 1 bytes as read, for the message about a malformed escape. Every word of the
// kept lines is held once, in one arena; once more than 16,383 different words are held, new
// synonyms are no longer kept, so at most 16,384 words and 16,383 line headwords are.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "quillery_db/dump_charset.h"
#include "quillery_db/dump_input.h"
#include "quillery_db/dump_layout.h"
#include "quillery_db/dump_reader.h"
#include "quillery_db/tool.h"

namespace mendex {

namespace {

std::string lineError(int64_t n, const std::string& what) {
  return "line " + std::to_string(n) + ": " + what;
}

// A byte that dump never writes as it is: a control byte other than TAB and LF, which split the
// text.
bool isRawControl(char c) {
  const uint8_t b = uint8_t(c);
  return (b < 0x20 && c != '\t' && c != '\n') || b == 0x7F;
}

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

constexpr size_t kReadBlock = 1 << 16;

uint64_t hashText(std::string_view text) {
  uint64_t h = 14695981039346656037u;  // FNV-1a
  for (char c : text) h = (h ^ uint8_t(c)) * 1099511628211u;
  return h;
}

// The table slot that holds text's word, or the free slot where it would go; hash is text's.
size_t slotOf(const DumpReader& r, std::string_view text, uint64_t hash) {
  size_t slot = size_t(hash) & (kTableSlots - 1);
  while (r.table[slot] >= 0 && wordText(r, r.table[slot]) != text)
    slot = (slot + 1) & (kTableSlots - 1);
  return slot;
}

// text's word, added when it is new and keep; -1 for a new word not kept.
int32_t wordOf(DumpReader& r, std::string_view text, uint64_t hash, bool keep) {
  const size_t slot = slotOf(r, text, hash);
  if (r.table[slot] >= 0) return r.table[slot];
  if (!keep) return -1;
  const int32_t w = int32_t(r.words.size());
  r.words.push_back({uint32_t(r.arena.size()), uint8_t(text.size()), r.number, 0});
  r.arena += text;
  r.table[slot] = w;
  return w;
}

// The line of the earlier line headword text, or 0.
int64_t headwordLineOf(const DumpReader& r, std::string_view text, uint64_t hash) {
  const int32_t w = r.table[slotOf(r, text, hash)];
  return w < 0 ? 0 : r.words[size_t(w)].headwordLine;
}

std::string_view field(const DumpReader& r, size_t k) {
  const size_t from = k == 0 ? 0 : r.fieldEnds[k - 1];
  return std::string_view(r.text).substr(from, r.fieldEnds[k] - from);
}

bool refuse(DumpReader& r, const std::string& what) {
  r.error = lineError(r.number, what);
  return false;
}

std::string quote(DumpReader& r, std::string_view word) {
  return r.codePage != nullptr ? quotedWord(*r.codePage, word) : quoted(word);
}

bool refuseAgain(DumpReader& r, std::string_view headword, int64_t first) {
  return refuse(r, "headword " + quote(r, headword) + " appears again (first on line " +
                       std::to_string(first) + ")");
}

bool refuseMalformed(DumpReader& r) { return refuse(r, "malformed escape in " + quote(r, r.raw)); }

// A raw control byte; a CR is refused once the byte after it is known (next: -1 at the end).
bool refuseControl(DumpReader& r, char c, int next = -1) {
  if (c == '\r' && next == '\n')
    return refuse(r,
                  "CR LF line end: this is a CR LF text; dump ends lines with LF alone "
                  "(dos2unix converts it)");
  std::string escaped;
  appendEscaped(escaped, std::string_view(&c, 1));
  const char* name = c == '\0'     ? " (NUL)"
                     : c == '\r'   ? " (CR)"
                     : c == '\x1A' ? " (Ctrl-Z)"
                     : c == '\x1B' ? " (ESC)"
                                   : "";
  static const char* const digits = "0123456789ABCDEF";
  const std::string code = {'0', 'x', digits[uint8_t(c) >> 4], digits[uint8_t(c) & 15]};
  return refuse(r, "raw control byte " + code + name + "; dump writes it as " + escaped);
}

void startField(DumpReader& r) {
  r.fieldStart = r.text.size();
  r.raw.clear();
  r.escape = Escape::kNone;
  r.malformed = false;
}

// After a TAB: the next synonym starts.
bool startSynonym(DumpReader& r) {
  if (r.fieldEnds.size() == size_t(kMaxSynonyms) + 1) {
    const std::string_view headword = field(r, 0);
    if (int64_t first = headwordLineOf(r, headword, r.fieldHashes[0]))
      return refuseAgain(r, headword, first);
    return refuse(r, "more than 40 synonyms");
  }
  startField(r);
  return true;
}

bool endField(DumpReader& r) {
  if (r.malformed || r.escape != Escape::kNone) return refuseMalformed(r);
  r.fieldEnds.push_back(uint32_t(r.text.size()));
  const size_t k = r.fieldEnds.size() - 1;
  const uint64_t hash = hashText(field(r, k));
  r.fieldHashes.push_back(hash);
  for (size_t j = 1; j < k; ++j)
    if (r.fieldHashes[j] == hash && field(r, j) == field(r, k))
      return refuse(r, "synonym " + quote(r, field(r, k)) + " listed twice");
  return true;
}

bool endLine(DumpReader& r) {
  r.inLine = false;
  const std::string_view headword = field(r, 0);
  const size_t count = r.fieldEnds.size() - 1;
  if (int64_t first = headwordLineOf(r, headword, r.fieldHashes[0]))
    return refuseAgain(r, headword, first);
  if (headword.size() + kRefSlotSize * count > size_t(kMaxEntryLength))
    return refuse(r, "the entry of " + quote(r, headword) + " would be longer than 255 bytes");

  if (headword.empty())
    r.warnings.push_back(lineError(
        r.number, count == 0 ? "an empty line, kept as the empty headword" : "the empty headword"));

  KeptLine line;
  line.headword = wordOf(r, headword, r.fieldHashes[0], true);
  r.words[size_t(line.headword)].headwordLine = r.number;
  line.firstSynonym = uint32_t(r.synonyms.size());
  line.synonymCount = uint32_t(count);
  for (size_t k = 1; k <= count; ++k)
    r.synonyms.push_back(
        wordOf(r, field(r, k), r.fieldHashes[k], r.words.size() <= size_t(kMaxHeadwords)));
  r.lines.push_back(line);
  if (r.lines.size() > size_t(kMaxHeadwords)) return refuse(r, "more than 16383 headwords");
  return true;
}

// One unescaped byte of the current field.
bool put(DumpReader& r, char c) {
  r.text += c;
  if (r.text.size() - r.fieldStart <= size_t(kMaxEntryLength)) return true;
  const std::string_view value = std::string_view(r.text).substr(r.fieldStart);
  if (r.fieldEnds.empty())
    return refuse(r, "the entry of " + quote(r, value) + " would be longer than 255 bytes");
  return refuse(r, "synonym " + quote(r, value) + " is longer than 255 bytes");
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool take(DumpReader& r, char c) {
  if (r.pendingCr) return refuseControl(r, '\r', uint8_t(c));
  if (!r.inLine) {
    ++r.number;
    r.inLine = true;
    r.text.clear();
    r.fieldEnds.clear();
    r.fieldHashes.clear();
    startField(r);
  }
  if (c == '\n') return endField(r) && endLine(r);
  if (c == '\t') return endField(r) && startSynonym(r);
  if (!r.malformed && isRawControl(c)) {
    if (c != '\r') return refuseControl(r, c);
    r.pendingCr = true;
    return true;
  }
  if (r.raw.size() <= kShownBytes) r.raw += c;
  if (!r.malformed) {
    switch (r.escape) {
      case Escape::kNone:
        if (c == '\\') {
          r.escape = Escape::kBackslash;
          return true;
        }
        return put(r, c);
      case Escape::kBackslash:
        r.escape = Escape::kNone;
        switch (c) {
          case '\\':
            return put(r, '\\');
          case 't':
            return put(r, '\t');
          case 'n':
            return put(r, '\n');
          case 'r':
            return put(r, '\r');
          case 'x':
            r.escape = Escape::kHex;
            return true;
        }
        break;
      case Escape::kHex:
        r.high = hexDigit(c);
        if (r.high < 0) break;
        r.escape = Escape::kHexLow;
        return true;
      case Escape::kHexLow: {
        const int low = hexDigit(c);
        if (low < 0) break;
        r.escape = Escape::kNone;
        return put(r, char(r.high << 4 | low));
      }
    }
    r.malformed = true;
  }
  // The message quotes the field as read: it is refused once enough of it is known.
  return r.raw.size() <= kShownBytes || refuseMalformed(r);
}

bool takeBytes(DumpReader& r, std::string_view bytes) {
  if (r.byteOrderMark && r.consumed < 3) {
    for (size_t i = 0; i < bytes.size() && r.consumed + i < 3; ++i)
      if (bytes[i] != kByteOrderMark[r.consumed + i]) r.byteOrderMark = false;
    if (r.byteOrderMark && r.consumed + bytes.size() >= 3)
      r.warnings.push_back(lineError(1,
                                     "starts with a UTF-8 byte order mark, kept as the first "
                                     "three bytes of the headword"));
  }
  r.consumed += bytes.size();
  size_t at = 0;
  while (at < bytes.size()) {
    if (r.inLine && !r.malformed && !r.pendingCr && r.escape == Escape::kNone) {
      // A run of bytes that stand for themselves goes in at once, up to the one that would make
      // the field too long: that one goes through take, which refuses it.
      const size_t room = size_t(kMaxEntryLength) - (r.text.size() - r.fieldStart);
      size_t end = at;
      while (end < bytes.size() && end - at < room && bytes[end] != '\\' && bytes[end] != '\t' &&
             bytes[end] != '\n' && !isRawControl(bytes[end]))
        ++end;
      const std::string_view run = bytes.substr(at, end - at);
      r.text += run;
      if (r.raw.size() <= kShownBytes) r.raw += run.substr(0, kShownBytes + 1 - r.raw.size());
      at = end;
      if (at == bytes.size()) break;
    }
    if (!take(r, bytes[at++])) return false;
  }
  return true;
}

bool finish(DumpReader& r, BuiltDatabase& out, std::string& error) {
  if (r.pendingCr && !refuseControl(r, '\r')) return error = r.error, false;
  if (r.inLine && !(endField(r) && endLine(r))) return error = r.error, false;
  const size_t lineCount = r.lines.size();
  if (r.words.size() > size_t(kMaxHeadwords)) {
    // Record numbers go to the line headwords first, then to the other words in order of first
    // appearance; the one that would get number 16,384 was kept, since more than 16,383 words
    // were kept when the first word not kept appeared.
    size_t others = 0;
    for (const DumpWord& w : r.words)
      if (w.headwordLine == 0 && ++others == size_t(kMaxHeadwords) + 1 - lineCount)
        return error = lineError(w.firstLine, "more than 16383 headwords"), false;
    return error = lineError(r.number, "more than 16383 headwords"), false;  // not reached
  }

  layOutDatabase(r, out);
  return true;
}

}  // namespace

bool buildFromDump(std::string_view text, BuiltDatabase& out, std::string& error,
                   CodePage* codePage) {
  DumpReader reader;
  reader.codePage = codePage;
  if (!takeBytes(reader, text)) return error = reader.error, false;
  return finish(reader, out, error);
}

bool buildFromDumpFile(int fd, BuiltDatabase& out, std::string& error, CodePage* codePage) {
  DumpReader reader;
  reader.codePage = codePage;
  std::optional<DumpLineConverter> converter;
  if (codePage != nullptr && codePage->given())
    converter.emplace(
        *codePage, [&](std::string_view bytes) { return takeBytes(reader, bytes); },
        [&](int64_t line, const std::string& why) {
          reader.error = lineError(line, why);
          return false;
        });
  std::vector<char> block(kReadBlock);
  for (;;) {
    const ssize_t n = read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return error = std::string("cannot read: ") + std::strerror(errno), false;
    if (n == 0) {
      if (converter && !converter->finish()) return error = reader.error, false;
      return finish(reader, out, error);
    }
    const std::string_view bytes(block.data(), size_t(n));
    if (!(converter ? converter->take(bytes) : takeBytes(reader, bytes)))
      return error = reader.error, false;
  }
}

}  // namespace mendex
