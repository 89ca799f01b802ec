// An arbitrary journal read back, and, when it reads as an undo record, the undo it gives worked
// out in memory over arbitrary database files: every saved length, range and log field that is
// used lies within the format's bounds, and what undo puts back is of the saved lengths. Nothing
// is written: the database's directory is one that is not there. The input is a flags byte (bit
// 0: seal the journal, its body length and checksum set to hold, so that fuzzing reaches the
// fields past them), three 2-byte little-endian lengths (entry, index and sort file), the three
// files' bytes, and the rest is the journal.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/checksum.h"
#include "storage/journal.h"
#include "storage/journal_format.h"
#include "storage/saved_journal.h"
#include "storage/undo_record.h"

namespace {

using namespace mendex;
using namespace mendex::journal;

void check(bool holds) {
  if (!holds) std::abort();
}

// Whether [p, p + n) lies within j's body.
bool within(const std::vector<uint8_t>& j, const uint8_t* p, size_t n) {
  const uint8_t* begin = j.data() + Header::kSize;
  const uint8_t* end = j.data() + j.size() - Trailer::kSize;
  return p >= begin && p <= end && n <= size_t(end - p);
}

// What a journal that reads as complete says lies within the format's bounds and within it.
void checkComplete(const UndoRecord& r) {
  for (size_t i = 0; i < r.files.size(); ++i) {
    const SavedFile& f = r.files[i];
    check(f.length >= 0 && uint64_t(f.length) <= kAddressableLength[i]);
    for (const SavedRange& range : f.ranges)
      check(range.offset >= 0 && range.offset <= f.length &&
            range.size <= uint64_t(f.length - range.offset) &&
            within(r.bytes, range.bytes, range.size));
  }
  if (r.log.present)
    check(uint64_t(r.log.length) <= kMaxLogLength && r.log.lengthAfter() >= 0 &&
          within(r.bytes, r.log.bytes, r.log.size));
  if (r.after.present) {
    const AfterHead& a = r.after.head;
    for (size_t i = 0; i < a.files.size(); ++i) check(a.files[i].length <= kAddressableLength[i]);
    check(a.logFrom <= a.logLength && a.logLength <= kMaxLogLength &&
          a.logLength - a.logFrom <= kMaxLogChecked && r.after.command.size() <= kMaxCommandSize);
  }
}

// The undo of record r over the files: what it puts back is of the saved lengths and checksums.
void undoOver(const UndoRecord& r, const std::string (&files)[3]) {
  Database db;
  db.dir = "/nonexistent/mendex-fuzz";  // no log, nothing to read or write
  std::array<FileImage*, 3> images = imagesOf(db);
  for (size_t i = 0; i < images.size(); ++i) {
    FileImage& image = *images[i];
    image.bytes.assign(files[i].begin(), files[i].end());
    image.absent = r.files[i].kind == kRemoved && files[i].empty();
    markClean(image);
    image.originalChecksum = crc32c(0, image.bytes.data(), image.bytes.size());
    image.checksumKnown = true;
  }
  db.headwordCount = int32_t(db.sort.bytes.size() / kSortSlotSize);
  changesSince(db, r);
  Undoing u;
  if (Status s = undoImages(db, r, u); !s.ok()) {
    check(!s.reason.empty());
    return;
  }
  for (size_t i = 0; i < images.size(); ++i) {
    const SavedFile& f = r.files[i];
    const FileImage& image = *images[i];
    check(u.remove[i] == (f.kind == kCreated));
    if (f.kind == kCreated) {
      check(image.bytes.empty());
      continue;
    }
    check(imageSize(image) == f.length &&
          crc32c(0, image.bytes.data(), image.bytes.size()) == f.checksum);
  }
  check(u.changesLog == r.log.present && (!r.log.present || u.log.bytes.size() == r.log.size));
  undoCommandName(r.after.command);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 7) return 0;
  std::string files[3];
  size_t at = 7;
  for (int i = 0; i < 3; ++i) {
    const size_t length = size_t(data[1 + 2 * i] | data[2 + 2 * i] << 8);
    const size_t n = length < size - at ? length : size - at;
    files[i].assign(reinterpret_cast<const char*>(data + at), n);
    at += n;
  }
  UndoRecord r;
  r.bytes.assign(data + at, data + size);
  if ((data[0] & 1) != 0 && r.bytes.size() >= Header::kSize + Trailer::kSize) {
    r.bytes.resize(r.bytes.size() - Trailer::kSize);
    seal(r.bytes);
  }
  std::string beyond;
  switch (parseJournal(r.bytes, r.files, &r.log, &r.after, &beyond)) {
    case JournalForm::kBeyondFormat:
      check(!beyond.empty());
      break;
    case JournalForm::kComplete:
      check(beyond.empty());
      checkComplete(r);
      if (r.after.present) undoOver(r, files);
      break;
    case JournalForm::kDamaged:
    case JournalForm::kOlder:
      check(beyond.empty());
      break;
  }
  return 0;
}
