#include "database/journal.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "database/checksum.h"

namespace mendex::journal {

namespace {

void putLE(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void setLE(std::vector<uint8_t>& out, size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + size_t(i)] = uint8_t(v >> (8 * i));
}

uint64_t getLE(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint64_t(p[i]) << (8 * i);
  return v;
}

std::array<FileImage*, 3> imagesOf(Database& db) { return {&db.entries, &db.index, &db.sort}; }

// Whether j is a complete journal with the given magic and checksum function.
template <class Checksum>
bool isComplete(const std::vector<uint8_t>& j, const char (&magic)[8], Checksum checksum) {
  if (j.size() < kHeaderSize + kChecksumSize || std::memcmp(j.data(), magic, 8) != 0) return false;
  if (getLE(j.data() + 8, 8) != j.size() - kHeaderSize - kChecksumSize) return false;
  const size_t end = j.size() - kChecksumSize;
  return checksum(j.data(), end) == uint32_t(getLE(j.data() + end, 4));
}

uint32_t crc32cOf(const void* p, size_t n) { return crc32c(0, p, n); }

// CRC-32C of an image's file as it was: taken when it was loaded, or else worked out from the
// image's bytes, with the saved original bytes where the image changed (ranges sorted and
// disjoint, all within the original length).
uint32_t originalChecksum(const FileImage& image, const std::vector<uint8_t>& j,
                          const std::vector<std::pair<int64_t, size_t>>& saved) {
  if (image.checksumKnown) return image.originalChecksum;
  uint32_t crc = 0;
  int64_t at = 0;
  for (auto [offset, where] : saved) {
    crc = crc32c(crc, image.bytes.data() + at, size_t(offset - at));
    const uint32_t size = uint32_t(getLE(j.data() + where - 4, 4));
    crc = crc32c(crc, j.data() + where, size);
    at = offset + size;
  }
  return crc32c(crc, image.bytes.data() + at, size_t(image.originalSize - at));
}

}  // namespace

int identify(int fd, FileIdentity& id) {
  id = {};
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  id.inode = uint64_t(st.st_ino);
  long generation = 0;  // the kernel stores an int; the request is declared with a long
  if (ioctl(fd, FS_IOC_GETVERSION, &generation) == 0) id.generation = uint32_t(generation);
  struct statx sx;
  if (statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME) != 0) {
    id.birthSeconds = uint64_t(sx.stx_btime.tv_sec);
    id.birthNanoseconds = sx.stx_btime.tv_nsec;
  }
  return 0;
}

int readExactly(int fd, uint8_t* dest, size_t n, int64_t offset) {
  for (size_t done = 0; done < n;) {
    ssize_t got = pread(fd, dest + done, n - done, off_t(offset + int64_t(done)));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got < 0 ? errno : EIO;
    done += size_t(got);
  }
  return 0;
}

JournalForm parseJournal(const std::vector<uint8_t>& j, SavedFiles& files, SavedLog* log) {
  if (isComplete(j, kOlderMagic, crc32)) return JournalForm::kOlder;
  const bool identified = isComplete(j, kMagic, crc32cOf);
  if (!identified && !isComplete(j, kUnidentifiedMagic, crc32cOf)) return JournalForm::kDamaged;
  const size_t end = j.size() - kChecksumSize;
  size_t at = kHeaderSize;
  for (SavedFile& f : files) {
    if (end - at < 1) return JournalForm::kDamaged;
    f.kind = j[at++];
    if (f.kind != kExisted && f.kind != kCreated) return JournalForm::kDamaged;
    f.identified = identified && f.kind == kCreated;
    if (f.identified) {
      if (end - at < kIdentitySize) return JournalForm::kDamaged;
      f.identity.inode = getLE(j.data() + at, 8);
      f.identity.generation = uint32_t(getLE(j.data() + at + 8, 4));
      f.identity.birthSeconds = getLE(j.data() + at + 12, 8);
      f.identity.birthNanoseconds = uint32_t(getLE(j.data() + at + 20, 4));
      at += kIdentitySize;
    }
    if (end - at < kFileHeadSize - 1) return JournalForm::kDamaged;
    const uint64_t length = getLE(j.data() + at, 8);
    f.checksum = uint32_t(getLE(j.data() + at + 8, 4));
    const uint32_t count = uint32_t(getLE(j.data() + at + 12, 4));
    at += kFileHeadSize - 1;
    if (length > uint64_t(INT64_MAX)) return JournalForm::kDamaged;
    f.length = int64_t(length);
    for (uint32_t i = 0; i < count; ++i) {
      if (end - at < kRangeHeadSize) return JournalForm::kDamaged;
      const uint64_t offset = getLE(j.data() + at, 8);
      const uint32_t size = uint32_t(getLE(j.data() + at + 8, 4));
      at += kRangeHeadSize;
      if (end - at < size || offset > length || size > length - offset)
        return JournalForm::kDamaged;
      f.ranges.push_back({int64_t(offset), j.data() + at, size});
      at += size;
    }
  }
  if (at != end) {  // the log part
    if (end - at < kLogHeadSize) return JournalForm::kDamaged;
    SavedLog l;
    l.present = true;
    l.kind = j[at];
    const uint64_t length = getLE(j.data() + at + 1, 8);
    l.size = uint32_t(getLE(j.data() + at + 9, 4));
    at += kLogHeadSize;
    if ((l.kind != kExisted && l.kind != kCreated) || length > uint64_t(INT64_MAX) ||
        end - at != l.size || (l.kind == kCreated && length != 0))
      return JournalForm::kDamaged;
    l.length = int64_t(length);
    l.bytes = j.data() + at;
    if (log != nullptr) *log = l;
  }
  return JournalForm::kComplete;
}

Status buildJournal(Database& db, const std::array<FileIdentity, 3>& made, std::vector<uint8_t>& j,
                    const LogAppend* log, int64_t logLength) {
  j.assign(kMagic, kMagic + 8);
  putLE(j, 0, 8);  // body length, set below
  const std::array<FileImage*, 3> images = imagesOf(db);
  for (size_t i = 0; i < images.size(); ++i) {
    FileImage* image = images[i];
    if (image->absent) {
      const uint64_t size = uint64_t(imageSize(*image));
      j.push_back(kCreated);
      putLE(j, made[i].inode, 8);
      putLE(j, made[i].generation, 4);
      putLE(j, made[i].birthSeconds, 8);
      putLE(j, made[i].birthNanoseconds, 4);
      putLE(j, size, 8);
      putLE(j, crc32c(0, image->bytes.data(), image->bytes.size()), 4);
      putLE(j, size > 0 ? 1 : 0, 4);
      if (size > 0) {
        putLE(j, 0, 8);
        putLE(j, size, 4);
        j.insert(j.end(), image->bytes.begin(), image->bytes.end());
      }
      continue;
    }
    j.push_back(kExisted);
    putLE(j, uint64_t(image->originalSize), 8);
    const size_t checksumAt = j.size();
    putLE(j, 0, 4);  // set below
    std::vector<ByteRange> ranges = changedRanges(*image);
    if (imageSize(*image) < image->originalSize)
      ranges.push_back({imageSize(*image), image->originalSize});  // cut off by the write-back
    const size_t countAt = j.size();
    putLE(j, 0, 4);
    std::vector<std::pair<int64_t, size_t>> saved;  // offset, and where its bytes are in j
    for (ByteRange r : ranges) {
      if (r.begin >= image->originalSize) continue;  // appended tail: nothing to save
      const int64_t end = r.end < image->originalSize ? r.end : image->originalSize;
      const size_t size = size_t(end - r.begin);
      if (j.size() + kRangeHeadSize + size > kMaxJournalSize)  // refused below: read no more
        return Status::Error(kJournalFileName, EFBIG);
      putLE(j, uint64_t(r.begin), 8);
      putLE(j, size, 4);
      const size_t at = j.size();
      j.resize(at + size);
      if (int err = readExactly(image->fd, j.data() + at, size, r.begin); err != 0)
        return Status::Error(image->name, err);
      saved.push_back({r.begin, at});
    }
    setLE(j, countAt, saved.size(), 4);
    setLE(j, checksumAt, originalChecksum(*image, j, saved), 4);
  }
  if (log != nullptr) {
    j.push_back(log->create ? kCreated : kExisted);
    putLE(j, uint64_t(logLength), 8);
    putLE(j, log->bytes.size(), 4);
    j.insert(j.end(), log->bytes.begin(), log->bytes.end());
  }
  // No journal of ours is larger than kMaxJournalSize: recovery sets a larger one aside unread.
  if (j.size() + kChecksumSize > kMaxJournalSize) return Status::Error(kJournalFileName, EFBIG);
  setLE(j, 8, j.size() - kHeaderSize, 8);
  putLE(j, crc32c(0, j.data(), j.size()), 4);
  return Status::Ok();
}

}  // namespace mendex::journal
