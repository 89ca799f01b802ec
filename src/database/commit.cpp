#include "database/commit.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

namespace mendex {

uint32_t crc32(const void* bytes, size_t n) {
  static constexpr auto kTable = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < n; ++i) c = kTable[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

namespace {

constexpr char kMagic[8] = {'M', 'D', 'X', 'J', 'R', 'N', 'L', '1'};
constexpr size_t kHeaderSize = 16;
constexpr size_t kChecksumSize = 4;

void putLE(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

uint64_t getLE(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint64_t(p[i]) << (8 * i);
  return v;
}

std::array<FileImage*, 3> imagesOf(Database& db) { return {&db.entries, &db.index, &db.sort}; }

// One saved range of a database file.
struct SavedRange {
  int64_t offset;
  const uint8_t* bytes;
  uint32_t size;
};

struct SavedFile {
  int64_t length = 0;
  std::vector<SavedRange> ranges;
};

// Parses a journal; false when it is incomplete, damaged or not ours.
bool parseJournal(const std::vector<uint8_t>& j, std::array<SavedFile, 3>& files) {
  if (j.size() < kHeaderSize + kChecksumSize || std::memcmp(j.data(), kMagic, 8) != 0) return false;
  uint64_t length = getLE(j.data() + 8, 8);
  if (length != j.size() - kHeaderSize - kChecksumSize) return false;
  size_t end = j.size() - kChecksumSize;
  if (crc32(j.data(), end) != uint32_t(getLE(j.data() + end, 4))) return false;
  size_t at = kHeaderSize;
  for (SavedFile& f : files) {
    if (end - at < 12) return false;
    uint64_t fileLength = getLE(j.data() + at, 8);
    uint32_t count = uint32_t(getLE(j.data() + at + 8, 4));
    at += 12;
    if (fileLength > uint64_t(INT64_MAX)) return false;
    f.length = int64_t(fileLength);
    for (uint32_t i = 0; i < count; ++i) {
      if (end - at < 12) return false;
      uint64_t offset = getLE(j.data() + at, 8);
      uint32_t size = uint32_t(getLE(j.data() + at + 8, 4));
      at += 12;
      if (end - at < size || offset > fileLength || size > fileLength - offset) return false;
      f.ranges.push_back({int64_t(offset), j.data() + at, size});
      at += size;
    }
  }
  return at == end;
}

Status flushDirectory(FileLayer& files, const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Status::Error(kJournalFileName, errno);
  int rc = files.flush(fd);
  int err = errno;
  close(fd);
  return rc == 0 ? Status::Ok() : Status::Error(kJournalFileName, err);
}

// Puts the saved bytes back and cuts each file to its saved length.
Status rollBack(Database& db, const std::array<SavedFile, 3>& saved, FileLayer& files) {
  std::array<FileImage*, 3> images = imagesOf(db);
  for (size_t i = 0; i < images.size(); ++i) {
    const FileImage& image = *images[i];
    for (const SavedRange& r : saved[i].ranges) {
      int err = writeAll(files, image.fd, r.bytes, r.size, r.offset);
      if (err != 0) return Status::Error(image.name, err);
    }
    if (files.truncate(image.fd, saved[i].length) != 0) return Status::Error(image.name, errno);
    if (files.flush(image.fd) != 0) return Status::Error(image.name, errno);
  }
  return Status::Ok();
}

// The journal for the images' changes, the original bytes read from the files.
Status buildJournal(Database& db, std::vector<uint8_t>& j) {
  j.assign(kMagic, kMagic + 8);
  putLE(j, 0, 8);  // body length, set below
  for (FileImage* image : imagesOf(db)) {
    putLE(j, uint64_t(image->originalSize), 8);
    std::vector<ByteRange> ranges = changedRanges(*image);
    if (imageSize(*image) < image->originalSize)
      ranges.push_back({imageSize(*image), image->originalSize});  // cut off by the write-back
    size_t countAt = j.size();
    putLE(j, 0, 4);
    uint32_t count = 0;
    for (ByteRange r : ranges) {
      if (r.begin >= image->originalSize) continue;  // appended tail: nothing to save
      int64_t end = r.end < image->originalSize ? r.end : image->originalSize;
      putLE(j, uint64_t(r.begin), 8);
      putLE(j, uint64_t(end - r.begin), 4);
      size_t at = j.size();
      j.resize(at + size_t(end - r.begin));
      for (int64_t done = 0; done < end - r.begin;) {
        ssize_t n = pread(image->fd, j.data() + at + done, size_t(end - r.begin - done),
                          r.begin + done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Status::Error(image->name, n < 0 ? errno : EIO);
        done += n;
      }
      ++count;
    }
    for (int i = 0; i < 4; ++i) j[countAt + i] = uint8_t(count >> (8 * i));
  }
  uint64_t body = j.size() - kHeaderSize;
  for (int i = 0; i < 8; ++i) j[8 + i] = uint8_t(body >> (8 * i));
  putLE(j, crc32(j.data(), j.size()), 4);
  return Status::Ok();
}

Status writeJournal(const std::vector<uint8_t>& j, const std::string& path, FileLayer& files) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Status::Error(kJournalFileName, errno);
  int err = writeAll(files, fd, j.data(), j.size(), 0);
  if (err == 0 && files.flush(fd) != 0) err = errno;
  close(fd);
  return err == 0 ? Status::Ok() : Status::Error(kJournalFileName, err);
}

Status writeChanges(Database& db, FileLayer& files) {
  for (FileImage* image : imagesOf(db)) {
    if (!isChanged(*image)) continue;
    for (ByteRange r : changedRanges(*image)) {
      int err = writeAll(files, image->fd, image->bytes.data() + r.begin, size_t(r.end - r.begin),
                         r.begin);
      if (err != 0) return Status::Error(image->name, err);
    }
    if (imageSize(*image) < image->originalSize && files.truncate(image->fd, imageSize(*image)) != 0)
      return Status::Error(image->name, errno);
    if (files.flush(image->fd) != 0) return Status::Error(image->name, errno);
  }
  return Status::Ok();
}

// Holds back the signals that end the program while it lives.
struct HeldSignals {
  sigset_t previous;
  HeldSignals() {
    sigset_t held;
    sigemptyset(&held);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, sig);
    sigprocmask(SIG_BLOCK, &held, &previous);
  }
  ~HeldSignals() { sigprocmask(SIG_SETMASK, &previous, nullptr); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;
};

}  // namespace

CommitOutcome commitChanges(Database& db, const std::string& dir, FileLayer& files) {
  bool changed = false;
  for (FileImage* image : imagesOf(db)) changed = changed || isChanged(*image);
  if (!changed) return {};

  HeldSignals held;
  const std::string path = dir + "/" + kJournalFileName;
  std::vector<uint8_t> journal;
  Status s = buildJournal(db, journal);
  if (s.ok) s = writeJournal(journal, path, files);
  if (s.ok) s = flushDirectory(files, dir);
  if (!s.ok) {
    files.remove(path);
    return {CommitResult::kNotStarted, s};
  }

  s = writeChanges(db, files);
  if (s.ok && files.remove(path) != 0) s = Status::Error(kJournalFileName, errno);
  if (s.ok) s = flushDirectory(files, dir);
  if (s.ok) {
    for (FileImage* image : imagesOf(db)) markClean(*image);
    return {};
  }

  std::array<SavedFile, 3> saved;
  parseJournal(journal, saved);
  if (!rollBack(db, saved, files).ok || (files.remove(path) != 0 && errno != ENOENT) ||
      !flushDirectory(files, dir).ok)
    return {CommitResult::kLeftForRecovery, s};
  return {CommitResult::kRolledBack, s};
}

RecoveryOutcome recoverJournal(Database& db, const std::string& dir, FileLayer& files) {
  const std::string path = dir + "/" + kJournalFileName;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    return {false, Status::Error(kJournalFileName, errno)};
  }
  std::vector<uint8_t> journal;
  int err = readWhole(fd, journal);
  close(fd);
  if (err != 0) return {false, Status::Error(kJournalFileName, err)};

  HeldSignals held;
  std::array<SavedFile, 3> saved;
  bool complete = parseJournal(journal, saved);
  if (complete) {
    Status s = rollBack(db, saved, files);
    if (!s.ok) return {false, s};
  }
  if (files.remove(path) != 0) return {false, Status::Error(kJournalFileName, errno)};
  Status s = flushDirectory(files, dir);
  if (!s.ok) return {false, s};
  return {complete, Status::Ok()};
}

StartOutcome startDatabase(Database& db, const std::string& dir, FileLayer& files) {
  Status s = openDatabase(db, dir);
  if (!s.ok) return {StartResult::kCannotOpen, s};
  if (int err = lockDatabase(db); err != 0)
    return {err == EWOULDBLOCK ? StartResult::kBusy : StartResult::kCannotLock,
            Status::Error(db.entries.name, err)};
  RecoveryOutcome recovery = recoverJournal(db, dir, files);
  if (!recovery.status.ok) return {StartResult::kCannotRecover, recovery.status};
  s = readDatabase(db);
  if (!s.ok) return {StartResult::kCannotRead, s, recovery.rolledBack};
  return {StartResult::kOk, Status::Ok(), recovery.rolledBack};
}

std::string describeStartFailure(const StartOutcome& o) {
  const std::string what = o.status.file + ": " + o.status.reason;
  switch (o.result) {
    case StartResult::kOk:
      return {};
    case StartResult::kCannotOpen:
      return "cannot open " + what;
    case StartResult::kBusy:
      return "the database is in use by another program; nothing was changed";
    case StartResult::kCannotLock:
      return "cannot lock " + what;
    case StartResult::kCannotRecover:
      return "cannot roll back an interrupted earlier run: cannot write " + what;
    case StartResult::kCannotRead:
      return "cannot read " + what;
  }
  return {};
}

std::string describeCommitFailure(const CommitOutcome& o) {
  const Status& f = o.status;
  switch (o.result) {
    case CommitResult::kDone:
      return {};
    case CommitResult::kNotStarted:
      return (f.file == kJournalFileName ? "cannot write " : "cannot read ") + f.file + ": " +
             f.reason + "; nothing was changed";
    case CommitResult::kRolledBack:
      return "cannot write " + f.file + ": " + f.reason + "; the database was left as it was";
    case CommitResult::kLeftForRecovery:
      return "cannot write " + f.file + ": " + f.reason +
             "; the next run of mendex will restore the database";
  }
  return {};
}

}  // namespace mendex
