// Reading a journal back (database/saved_journal.h) and sealing one written: the whole journal,
// part by part, through the structs of database/journal_format.h.
#include "database/journal_format.h"

#include <climits>

#include "database/checksum.h"
#include "database/saved_journal.h"

namespace mendex::journal {

namespace {

uint32_t crc32cOf(const void* p, size_t n) { return crc32c(0, p, n); }

// Whether j is a complete journal with the given magic and checksum function: its header's body
// length is what lies between the header and the trailer, and the trailer's checksum holds.
template <class Checksum>
bool isComplete(const std::vector<uint8_t>& j, const Magic& magic, Checksum checksum) {
  if (j.size() < Header::kSize + Trailer::kSize) return false;
  const Header header = Header::decode(j.data());
  if (header.magic != magic || header.bodyLength != j.size() - Header::kSize - Trailer::kSize)
    return false;
  const size_t end = j.size() - Trailer::kSize;
  return checksum(j.data(), end) == Trailer::decode(j.data() + end).checksum;
}

// The format of a complete journal j of ours (its magic's digit: 2, 3 or 4), or 0.
int versionOf(const std::vector<uint8_t>& j) {
  for (const auto& [magic, version] :
       {std::pair{kMagic, 4}, std::pair{kWithoutAfterMagic, 3}, std::pair{kUnidentifiedMagic, 2}})
    if (isComplete(j, magic, crc32cOf)) return version;
  return 0;
}

// Whether the log head h is one of the format's, consistent with the size left for its bytes.
bool soundLogHead(const LogHead& h, int version, size_t left) {
  if (h.length > uint64_t(INT64_MAX) || left != h.size) return false;
  switch (h.kind) {
    case kLogMade:
      return h.length == 0;
    case kLogAppended:
      return true;
    case kLogCut:
      return version >= 4 && h.size <= h.length;
    case kLogRemoved:
      return version >= 4 && h.size == h.length;
    default:
      return false;
  }
}

}  // namespace

void seal(std::vector<uint8_t>& j) {
  Header header = Header::decode(j.data());
  header.bodyLength = j.size() - Header::kSize;
  rewrite(j, 0, header);
  append(j, Trailer{crc32c(0, j.data(), j.size())});
}

JournalForm parseJournal(const std::vector<uint8_t>& j, SavedFiles& files, SavedLog* log,
                         SavedAfter* after) {
  if (isComplete(j, kOlderMagic, crc32)) return JournalForm::kOlder;
  const int version = versionOf(j);
  if (version == 0) return JournalForm::kDamaged;
  const size_t end = j.size() - Trailer::kSize;
  size_t at = Header::kSize;
  if (version >= 4) {  // the AfterHead, then the command
    if (end - at < AfterHead::kSize) return JournalForm::kDamaged;
    SavedAfter a;
    a.present = true;
    a.head = AfterHead::decode(j.data() + at);
    at += AfterHead::kSize;
    if (a.head.commandSize > kMaxCommandSize || end - at < a.head.commandSize ||
        a.head.logLength > uint64_t(INT64_MAX) || a.head.logFrom > a.head.logLength)
      return JournalForm::kDamaged;
    a.command.assign(reinterpret_cast<const char*>(j.data() + at), a.head.commandSize);
    at += a.head.commandSize;
    for (const FileAfter& f : a.head.files)
      if (f.length > uint64_t(INT64_MAX)) return JournalForm::kDamaged;
    if (after != nullptr) *after = std::move(a);
  }
  for (SavedFile& f : files) {
    FileHead head;
    if (!FileHead::decode(j.data() + at, end - at, version, head)) return JournalForm::kDamaged;
    at += head.encodedSize();
    if (head.length > uint64_t(INT64_MAX)) return JournalForm::kDamaged;
    f.kind = head.kind;
    f.identified = head.identified;
    f.identity = head.identity;
    f.length = int64_t(head.length);
    f.checksum = head.checksum;
    for (uint32_t i = 0; i < head.rangeCount; ++i) {
      if (end - at < RangeHead::kSize) return JournalForm::kDamaged;
      const RangeHead range = RangeHead::decode(j.data() + at);
      at += RangeHead::kSize;
      if (end - at < range.size || range.offset > head.length ||
          range.size > head.length - range.offset)
        return JournalForm::kDamaged;
      f.ranges.push_back({int64_t(range.offset), j.data() + at, range.size});
      at += range.size;
    }
  }
  if (at != end) {  // the log part
    if (end - at < LogHead::kSize) return JournalForm::kDamaged;
    const LogHead head = LogHead::decode(j.data() + at);
    at += LogHead::kSize;
    if (!soundLogHead(head, version, end - at)) return JournalForm::kDamaged;
    SavedLog l;
    l.present = true;
    l.kind = head.kind;
    l.length = int64_t(head.length);
    l.bytes = j.data() + at;
    l.size = head.size;
    if (log != nullptr) *log = l;
  }
  return JournalForm::kComplete;
}

}  // namespace mendex::journal
