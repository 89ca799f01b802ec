#include "storage/journal.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/checksum.h"
#include "base/signals.h"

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

// The part of a file the commit creates (kind 0: its head with the identity, its new content in
// one range, from the image) or removes (kind 2: its whole content as it was, read from it).
Status appendFile(std::vector<uint8_t>& j, const FileImage& image, uint8_t kind,
                  const FileIdentity& identity) {
  FileHead head;
  head.kind = kind;
  head.identified = true;
  head.identity = identity;
  head.length = uint64_t(kind == kCreated ? imageSize(image) : image.originalSize);
  head.rangeCount = head.length > 0 ? 1 : 0;
  if (j.size() + head.kIdentifiedSize + RangeHead::kSize + head.length > kMaxJournalSize)
    return Status::Error(kJournalFileName, EFBIG);  // refused: read no more
  const size_t headAt = append(j, head);
  if (head.length > 0) append(j, RangeHead{0, uint32_t(head.length)});
  const size_t at = j.size();
  if (kind == kCreated) {
    j.insert(j.end(), image.bytes.begin(), image.bytes.end());
  } else {
    j.resize(at + size_t(head.length));
    if (Status s = readExactly(image.fd, image.name, j.data() + at, size_t(head.length), 0);
        !s.ok())
      return s;
  }
  head.checksum = crc32c(0, j.data() + at, size_t(head.length));
  rewrite(j, headAt, head);
  return Status::Ok();
}

// The part of a file that exists: its head, then the original bytes of each range the
// write-back overwrites or cuts off, read from the file: ranges less than a page apart in one
// read, into spare. The head's checksum and range count are known once the ranges are read.
Status appendExistingFile(std::vector<uint8_t>& j, const FileImage& image,
                          std::vector<uint8_t>& spare) {
  FileHead head;
  head.kind = kExisted;
  head.length = uint64_t(image.originalSize);
  const size_t headAt = append(j, head);
  std::vector<ByteRange> ranges;
  const auto save = [&](ByteRange r) {
    r.end = std::min(r.end, image.originalSize);  // the appended tail: nothing to save
    if (r.begin >= r.end) return;
    // Unchanged bytes shorter than a range's head are saved with the ranges around them.
    if (!ranges.empty() && r.begin - ranges.back().end < int64_t(RangeHead::kSize))
      ranges.back().end = r.end;
    else
      ranges.push_back(r);
  };
  for (ByteRange r : changedRanges(image)) save(r);
  if (imageSize(image) < image.originalSize)  // cut off by the write-back: a range of its own
    ranges.push_back({imageSize(image), image.originalSize});
  std::vector<Saved> saved;
  for (size_t first = 0, last; first < ranges.size(); first = last) {
    for (last = first + 1; last < ranges.size() && ranges[last].begin - ranges[last - 1].end <
                                                       kPageSize;)
      ++last;
    const int64_t from = ranges[first].begin, to = ranges[last - 1].end;
    int64_t size = 0;
    for (size_t k = first; k < last; ++k) size += ranges[k].end - ranges[k].begin;
    if (j.size() + (last - first) * RangeHead::kSize + size_t(size) > kMaxJournalSize)
      return Status::Error(kJournalFileName, EFBIG);  // refused: read no more
    spare.resize(size_t(to - from));
    if (Status s = readExactly(image.fd, image.name, spare.data(), spare.size(), from); !s.ok())
      return s;
    for (size_t k = first; k < last; ++k) {
      const ByteRange r = ranges[k];
      append(j, RangeHead{uint64_t(r.begin), uint32_t(r.end - r.begin)});
      const size_t at = j.size();
      j.insert(j.end(), spare.data() + (r.begin - from), spare.data() + (r.end - from));
      saved.push_back({r.begin, uint32_t(r.end - r.begin), at});
    }
  }
  head.rangeCount = uint32_t(saved.size());
  head.checksum = originalChecksum(image, j, saved);
  rewrite(j, headAt, head);
  return Status::Ok();
}

}  // namespace

Status identify(int fd, const std::string& label, FileIdentity& id) {
  id = {};
  struct stat st;
  if (fstat(fd, &st) != 0) return Status::Error(label, errno);
  id.inode = uint64_t(st.st_ino);
  long generation = 0;  // the kernel stores an int; the request is declared with a long
  if (ioctl(fd, FS_IOC_GETVERSION, &generation) == 0) id.generation = uint32_t(generation);
  struct statx sx;
  if (statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME) != 0) {
    id.birthSeconds = uint64_t(sx.stx_btime.tv_sec);
    id.birthNanoseconds = sx.stx_btime.tv_nsec;
  }
  return Status::Ok();
}

Status readExactly(int fd, const std::string& label, uint8_t* dest, size_t n, int64_t offset) {
  for (size_t done = 0; done < n;) {
    ssize_t got = pread(fd, dest + done, n - done, off_t(offset + int64_t(done)));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return Status::Error(label, got < 0 ? errno : EIO);
    done += size_t(got);
  }
  return Status::Ok();
}

uint64_t logReadFrom(const LogAppend& log, int64_t logLength) {
  const int64_t first = log.cut ? logLength - int64_t(log.bytes.size()) : logLength;
  return log.cut && log.create ? 0 : uint64_t(first > 4096 ? first - 4096 : 0);
}

Status buildJournal(Database& db, const JournalPlan& plan, std::vector<uint8_t>& j) {
  j.clear();
  append(j, Header{});  // its body length set by seal
  AfterHead after;
  after.seconds = uint64_t(plan.seconds);
  after.nanoseconds = plan.nanoseconds;
  after.flags = plan.flags;
  const std::array<FileImage*, 3> images = imagesOf(db);
  for (size_t i = 0; i < images.size(); ++i)
    if (!plan.remove[i])
      after.files[i] = {uint64_t(imageSize(*images[i])),
                        crc32c(0, images[i]->bytes.data(), images[i]->bytes.size())};
  const LogAppend* log = plan.log;
  if (log != nullptr && !(log->cut && log->create)) {  // the log after, unless removed
    const std::string& read = plan.logRead;
    after.logFrom = plan.logFrom;
    if (log->cut) {
      after.logLength = uint64_t(plan.logLength) - log->bytes.size();
      after.logChecksum = crc32c(0, read.data(), size_t(after.logLength - plan.logFrom));
    } else {
      after.logLength = uint64_t(plan.logLength) + log->bytes.size();
      after.logChecksum =
          crc32c(crc32c(0, read.data(), read.size()), log->bytes.data(), log->bytes.size());
    }
  }
  const std::string command = plan.command.substr(0, kMaxCommandSize);
  after.commandSize = uint32_t(command.size());
  append(j, after);
  j.insert(j.end(), command.begin(), command.end());
  std::vector<uint8_t> spare;  // the original bytes of the ranges as read, a file at a time
  for (size_t i = 0; i < images.size(); ++i) {
    Status s = images[i]->absent ? appendFile(j, *images[i], kCreated, plan.made[i])
               : plan.remove[i]  ? appendFile(j, *images[i], kRemoved, plan.removed[i])
                                 : appendExistingFile(j, *images[i], spare);
    if (!s.ok()) return s;
  }
  if (log != nullptr) {
    const uint8_t kind =
        log->cut ? (log->create ? kLogRemoved : kLogCut) : (log->create ? kLogMade : kLogAppended);
    append(j, LogHead{kind, uint64_t(plan.logLength), uint32_t(log->bytes.size())});
    j.insert(j.end(), log->bytes.begin(), log->bytes.end());
  }
  // No journal of ours is larger than kMaxJournalSize: recovery sets a larger one aside unread.
  if (j.size() + Trailer::kSize > kMaxJournalSize) return Status::Error(kJournalFileName, EFBIG);
  seal(j);
  return Status::Ok();
}

Status removeJournal(const Database& db, FileLayer& files) {
  if (files.remove(db.dirFd, kJournalFileName) != 0) return Status::Error(kJournalFileName, errno);
  return flushDirectory(files, db.dirFd, kJournalFileName);
}

Status keepJournalAsUndoRecord(const Database& db, FileLayer& files) {
  if (files.rename(db.dirFd, kJournalFileName, db.dirFd, kUndoFileName, true) != 0)
    return Status::Error(kJournalFileName, errno);
  Status s = flushDirectory(files, db.dirFd, kJournalFileName);
  // Not durable: the journal is given its name back for the rollback that follows (the record it
  // replaced is gone).
  if (!s.ok()) files.rename(db.dirFd, kUndoFileName, db.dirFd, kJournalFileName, false);
  return s;
}

Status setAsideJournal(const Database& db, FileLayer& files, std::string& name) {
  for (int n = 1; n < 1000; ++n) {
    name = kJournalFileName;
    name += ".stale";
    if (n > 1) name.append(1, '.').append(std::to_string(n));
    if (files.rename(db.dirFd, kJournalFileName, db.dirFd, name, false) == 0)
      return flushDirectory(files, db.dirFd, kJournalFileName);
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
