#include "database/journal.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "console/console.h"
#include "database/checksum.h"

namespace mendex::journal {

namespace {

// A range saved in the journal being built: its offset in the file, its size, and where its
// bytes lie in the journal.
struct Saved {
  int64_t offset;
  uint32_t size;
  size_t at;
};

// CRC-32C of an image's file as it was: taken when it was loaded, or else worked out from the
// image's bytes, with the saved original bytes where the image changed (ranges sorted and
// disjoint, all within the original length).
uint32_t originalChecksum(const FileImage& image, const std::vector<uint8_t>& j,
                          const std::vector<Saved>& saved) {
  if (image.checksumKnown) return image.originalChecksum;
  uint32_t crc = 0;
  int64_t at = 0;
  for (const Saved& r : saved) {
    crc = crc32c(crc, image.bytes.data() + at, size_t(r.offset - at));
    crc = crc32c(crc, j.data() + r.at, r.size);
    at = r.offset + r.size;
  }
  return crc32c(crc, image.bytes.data() + at, size_t(image.originalSize - at));
}

// The part of a file the commit creates: its head with the identity, its content in one range.
void appendCreatedFile(std::vector<uint8_t>& j, const FileImage& image, const FileIdentity& made) {
  FileHead head;
  head.kind = kCreated;
  head.identified = true;
  head.identity = made;
  head.length = uint64_t(imageSize(image));
  head.checksum = crc32c(0, image.bytes.data(), image.bytes.size());
  head.rangeCount = head.length > 0 ? 1 : 0;
  append(j, head);
  if (head.length == 0) return;
  append(j, RangeHead{0, uint32_t(head.length)});
  j.insert(j.end(), image.bytes.begin(), image.bytes.end());
}

// The part of a file that exists: its head, then the original bytes of each range the
// write-back overwrites or cuts off, read from the file. The head's checksum and range count
// are known once the ranges are read.
Status appendExistingFile(std::vector<uint8_t>& j, const FileImage& image) {
  FileHead head;
  head.kind = kExisted;
  head.length = uint64_t(image.originalSize);
  const size_t headAt = append(j, head);
  std::vector<ByteRange> ranges = changedRanges(image);
  if (imageSize(image) < image.originalSize)
    ranges.push_back({imageSize(image), image.originalSize});  // cut off by the write-back
  std::vector<Saved> saved;
  for (ByteRange r : ranges) {
    if (r.begin >= image.originalSize) continue;  // appended tail: nothing to save
    const int64_t end = r.end < image.originalSize ? r.end : image.originalSize;
    const size_t size = size_t(end - r.begin);
    if (j.size() + RangeHead::kSize + size > kMaxJournalSize)  // refused: read no more
      return Status::Error(kJournalFileName, EFBIG);
    append(j, RangeHead{uint64_t(r.begin), uint32_t(size)});
    const size_t at = j.size();
    j.resize(at + size);
    if (int err = readExactly(image.fd, j.data() + at, size, r.begin); err != 0)
      return Status::Error(image.name, err);
    saved.push_back({r.begin, uint32_t(size), at});
  }
  head.rangeCount = uint32_t(saved.size());
  head.checksum = originalChecksum(image, j, saved);
  rewrite(j, headAt, head);
  return Status::Ok();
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

Status buildJournal(Database& db, const std::array<FileIdentity, 3>& made, std::vector<uint8_t>& j,
                    const LogAppend* log, int64_t logLength) {
  j.clear();
  append(j, Header{});  // its body length set by seal
  const std::array<FileImage*, 3> images = imagesOf(db);
  for (size_t i = 0; i < images.size(); ++i) {
    if (images[i]->absent) {
      appendCreatedFile(j, *images[i], made[i]);
    } else if (Status s = appendExistingFile(j, *images[i]); !s.ok) {
      return s;
    }
  }
  if (log != nullptr) {
    append(j, LogHead{log->create ? kCreated : kExisted, uint64_t(logLength),
                      uint32_t(log->bytes.size())});
    j.insert(j.end(), log->bytes.begin(), log->bytes.end());
  }
  // No journal of ours is larger than kMaxJournalSize: recovery sets a larger one aside unread.
  if (j.size() + Trailer::kSize > kMaxJournalSize) return Status::Error(kJournalFileName, EFBIG);
  seal(j);
  return Status::Ok();
}

std::string journalPath(const Database& db) { return db.dir + "/" + kJournalFileName; }

Status removeJournal(const Database& db, FileLayer& files) {
  if (files.remove(journalPath(db)) != 0) return Status::Error(kJournalFileName, errno);
  if (int err = flushDirectory(files, db.dir); err != 0)
    return Status::Error(kJournalFileName, err);
  return Status::Ok();
}

Status setAsideJournal(const Database& db, FileLayer& files, std::string& name) {
  for (int n = 1; n < 1000; ++n) {
    name = kJournalFileName;
    name += ".stale";
    if (n > 1) name.append(1, '.').append(std::to_string(n));
    if (files.rename(journalPath(db), db.dir + "/" + name, false) == 0) {
      if (int err = flushDirectory(files, db.dir); err != 0)
        return Status::Error(kJournalFileName, err);
      return Status::Ok();
    }
    if (errno != EEXIST) return Status::Error(kJournalFileName, errno);
  }
  return Status::Error(kJournalFileName, EEXIST);
}

HeldSignals::HeldSignals() {
  sigset_t held;
  sigemptyset(&held);
  for (int sig : kEndingSignals) sigaddset(&held, sig);
  sigprocmask(SIG_BLOCK, &held, &previous);
}

HeldSignals::~HeldSignals() { sigprocmask(SIG_SETMASK, &previous, nullptr); }

}  // namespace mendex::journal
