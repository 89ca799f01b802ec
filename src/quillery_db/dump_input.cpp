// create's input: a dump-format text read front to back into the three files of a new database,
// refused as soon as the bytes read show a fault (the rules are in db_tool.h).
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

#include "quillery_db/commands.h"
#include "quillery_db/dump_charset.h"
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

// At most 16,384 words first met before the words passed 16,383, and 16,383 line headwords:
// the table stays at most half full.
constexpr size_t kTableSlots = 1 << 16;

// A word of the text, held once: arena[offset, offset + size).
struct Word {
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
  std::vector<Word> words;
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
};

std::string_view wordText(const DumpReader& r, int32_t w) {
  return std::string_view(r.arena).substr(r.words[size_t(w)].offset, r.words[size_t(w)].size);
}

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

bool refuseAgain(DumpReader& r, std::string_view headword, int64_t first) {
  return refuse(r, "headword '" + shown(headword) + "' appears again (first on line " +
                       std::to_string(first) + ")");
}

bool refuseMalformed(DumpReader& r) {
  return refuse(r, "malformed escape in '" + shown(r.raw) + "'");
}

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
      return refuse(r, "synonym '" + shown(field(r, k)) + "' listed twice");
  return true;
}

bool endLine(DumpReader& r) {
  r.inLine = false;
  const std::string_view headword = field(r, 0);
  const size_t count = r.fieldEnds.size() - 1;
  if (int64_t first = headwordLineOf(r, headword, r.fieldHashes[0]))
    return refuseAgain(r, headword, first);
  if (headword.size() + kRefSlotSize * count > size_t(kMaxEntryLength))
    return refuse(r, "the entry of '" + shown(headword) + "' would be longer than 255 bytes");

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
    return refuse(r, "the entry of '" + shown(value) + "' would be longer than 255 bytes");
  return refuse(r, "synonym '" + shown(value) + "' is longer than 255 bytes");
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
    for (const Word& w : r.words)
      if (w.headwordLine == 0 && ++others == size_t(kMaxHeadwords) + 1 - lineCount)
        return error = lineError(w.firstLine, "more than 16383 headwords"), false;
    return error = lineError(r.number, "more than 16383 headwords"), false;  // not reached
  }

  // Record numbers: line headwords, then the words that are no line headword.
  std::vector<int32_t> record(r.words.size(), 0);
  std::vector<int32_t> wordOfRecord;
  wordOfRecord.reserve(r.words.size());
  for (const KeptLine& l : r.lines) wordOfRecord.push_back(l.headword);
  for (size_t w = 0; w < r.words.size(); ++w)
    if (r.words[w].headwordLine == 0) wordOfRecord.push_back(int32_t(w));
  for (size_t i = 0; i < wordOfRecord.size(); ++i) record[size_t(wordOfRecord[i])] = int32_t(i + 1);

  out = {};
  out.warnings = std::move(r.warnings);
  auto append = [](std::string& to, const uint8_t* bytes, size_t n) {
    to.append(reinterpret_cast<const char*>(bytes), n);
  };
  uint8_t slot[kRefSlotSize];
  for (size_t i = 0; i < wordOfRecord.size(); ++i) {
    const std::string_view text = wordText(r, wordOfRecord[i]);
    const size_t start = out.dat.size();
    out.dat += text;
    if (i < lineCount) {
      const KeptLine& l = r.lines[i];
      for (uint32_t k = 0; k < l.synonymCount; ++k) {
        encodeInt16(referenceValue(record[size_t(r.synonyms[l.firstSynonym + k])]), slot);
        append(out.dat, slot, kRefSlotSize);
      }
    }
    uint8_t indexRecord[kIndexRecordSize];
    encodeIndexRecord({uint32_t(start + 1), uint8_t(text.size()), uint8_t(out.dat.size() - start)},
                      indexRecord);
    append(out.ndx, indexRecord, kIndexRecordSize);
  }
  std::vector<int32_t> order(wordOfRecord.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = int32_t(i + 1);
  std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
    return compareText(wordText(r, wordOfRecord[size_t(a - 1)]),
                       wordText(r, wordOfRecord[size_t(b - 1)])) < 0;
  });
  for (int32_t n : order) {
    encodeInt16(n, slot);
    append(out.srt, slot, kSortSlotSize);
  }
  return true;
}

}  // namespace

bool buildFromDump(std::string_view text, BuiltDatabase& out, std::string& error) {
  DumpReader reader;
  if (!takeBytes(reader, text)) return error = reader.error, false;
  return finish(reader, out, error);
}

bool buildFromDumpFile(int fd, BuiltDatabase& out, std::string& error, CodePage* codePage) {
  DumpReader reader;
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
