// Reading a journal back and sealing one written: the whole journal, part by part, through the
// structs of database/journal_format.h.
#include "database/journal_format.h"

#include <climits>

#include "database/checksum.h"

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

}  // namespace

void seal(std::vector<uint8_t>& j) {
  Header header = Header::decode(j.data());
  header.bodyLength = j.size() - Header::kSize;
  rewrite(j, 0, header);
  append(j, Trailer{crc32c(0, j.data(), j.size())});
}

JournalForm parseJournal(const std::vector<uint8_t>& j, SavedFiles& files, SavedLog* log) {
  if (isComplete(j, kOlderMagic, crc32)) return JournalForm::kOlder;
  const bool identities = isComplete(j, kMagic, crc32cOf);
  if (!identities && !isComplete(j, kUnidentifiedMagic, crc32cOf)) return JournalForm::kDamaged;
  const size_t end = j.size() - Trailer::kSize;
  size_t at = Header::kSize;
  for (SavedFile& f : files) {
    FileHead head;
    if (!FileHead::decode(j.data() + at, end - at, identities, head)) return JournalForm::kDamaged;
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
    if ((head.kind != kExisted && head.kind != kCreated) || head.length > uint64_t(INT64_MAX) ||
        end - at != head.size || (head.kind == kCreated && head.length != 0))
      return JournalForm::kDamaged;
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
