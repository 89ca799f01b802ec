// Reading a journal back: the whole journal, part by part, through the structs of
// storage/journal_format.h.
#include "storage/saved_journal.h"

#include <string>

#include "base/checksum.h"
#include "storage/journal_format.h"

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

// Whether the log head h is one of the format's, consistent with the size left for its bytes
// (its length within the bounds already).
bool soundLogHead(const LogHead& h, int version, size_t left) {
  if (left != h.size) return false;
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

// A field past the format's bounds, what giving it and its value: kBeyondFormat, with the phrase
// that names it in beyond ("saved length N is more than the format can address").
JournalForm beyondFormat(std::string* beyond, const std::string& what,
                         const char* bound = "can address") {
  if (beyond != nullptr) *beyond = what + " is more than the format " + bound;
  return JournalForm::kBeyondFormat;
}

std::string numbered(const char* what, uint64_t n) { return what + std::to_string(n); }

// parseJournal's reading, which leaves what it read so far where it stops.
JournalForm readParts(const std::vector<uint8_t>& j, SavedFiles& files, SavedLog* log,
                      SavedAfter* after, std::string* beyond) {
  if (j.size() > kMaxJournalSize)
    return beyondFormat(beyond, "journal of " + std::to_string(j.size()) + " bytes", "allows");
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
    if (a.head.commandSize > kMaxCommandSize)
      return beyondFormat(beyond, "command of " + std::to_string(a.head.commandSize) + " bytes",
                          "allows");
    if (end - at < a.head.commandSize) return JournalForm::kDamaged;
    for (size_t i = 0; i < a.head.files.size(); ++i)
      if (a.head.files[i].length > kAddressableLength[i])
        return beyondFormat(beyond, numbered("length after ", a.head.files[i].length));
    if (a.head.logLength > kMaxLogLength)
      return beyondFormat(beyond, numbered("log length after ", a.head.logLength));
    if (a.head.logFrom > a.head.logLength) return JournalForm::kDamaged;
    if (a.head.logLength - a.head.logFrom > kMaxLogChecked)
      return beyondFormat(
          beyond, numbered("log checksum over ", a.head.logLength - a.head.logFrom) + " bytes",
          "allows");
    a.command.assign(reinterpret_cast<const char*>(j.data() + at), a.head.commandSize);
    at += a.head.commandSize;
    if (after != nullptr) *after = std::move(a);
  }
  for (size_t i = 0; i < files.size(); ++i) {
    SavedFile& f = files[i];
    const uint64_t bound = kAddressableLength[i];
    FileHead head;
    if (!FileHead::decode(j.data() + at, end - at, version, head)) return JournalForm::kDamaged;
    at += head.encodedSize();
    if (head.length > bound) return beyondFormat(beyond, numbered("saved length ", head.length));
    // Each range takes its head's bytes at least: a count that the rest cannot hold is no count.
    if (head.rangeCount > (end - at) / RangeHead::kSize) return JournalForm::kDamaged;
    f.kind = head.kind;
    f.identified = head.identified;
    f.identity = head.identity;
    f.length = int64_t(head.length);
    f.checksum = head.checksum;
    f.ranges.clear();
    f.ranges.reserve(head.rangeCount);
    for (uint32_t k = 0; k < head.rangeCount; ++k) {
      if (end - at < RangeHead::kSize) return JournalForm::kDamaged;
      const RangeHead range = RangeHead::decode(j.data() + at);
      at += RangeHead::kSize;
      if (range.offset > bound || range.size > bound - range.offset)
        return beyondFormat(
            beyond, numbered("saved range at ", range.offset) + numbered(" of size ", range.size));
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
    if (head.length > kMaxLogLength)
      return beyondFormat(beyond, numbered("saved log length ", head.length));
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

}  // namespace

JournalForm parseJournal(const std::vector<uint8_t>& j, SavedFiles& files, SavedLog* log,
                         SavedAfter* after, std::string* beyond) {
  const JournalForm form = readParts(j, files, log, after, beyond);
  if (form == JournalForm::kComplete) return form;
  // Nothing to act on, for a caller that would go on all the same: each file one the commit
  // made but did not name, which a rollback neither takes for its own nor removes; no log part.
  for (SavedFile& f : files) f = SavedFile{kCreated, false, {}, 0, 0, {}};
  if (log != nullptr) *log = {};
  if (after != nullptr) *after = {};
  return form;
}

}  // namespace mendex::journal
