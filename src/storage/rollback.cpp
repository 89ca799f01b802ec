#include "storage/rollback.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/checksum.h"
#include "storage/guarded_files.h"
#include "storage/journal.h"

namespace mendex::journal {

namespace {

// The content of the file at fd (label naming it) from its start, up to limit bytes (all a
// rollback can leave of it); longer tells whether the file goes on past them.
Status readFileBytes(int fd, const std::string& label, int64_t limit, std::vector<uint8_t>& out,
                     bool& longer) {
  struct stat st;
  if (fstat(fd, &st) != 0) return Status::Error(label, errno);
  longer = st.st_size > limit;
  out.resize(size_t(longer ? limit : st.st_size));
  return readExactly(fd, label, out.data(), out.size(), 0);
}

void apply(std::vector<uint8_t>& bytes, const SavedFile& f) {
  for (const SavedRange& r : f.ranges) {
    if (bytes.size() < size_t(r.offset) + r.size) bytes.resize(size_t(r.offset) + r.size, 0);
    if (r.size != 0) std::memcpy(bytes.data() + r.offset, r.bytes, r.size);
  }
}

// Whether the file open for image is the file of identity id, and its name leads to it straight
// (as the rollback's removal checks), in same; the failure names label when it cannot be told.
Status isTheFile(const Database& db, const FileImage& image, const FileIdentity& id,
                 const std::string& label, bool& same) {
  FileIdentity found;
  Status s = identify(image.fd, label, found);
  same = s.ok() && found == id && namesInode(db.dirFd, image.entry, id.inode);
  return s;
}

// A file the commit removed, made anew under its name (never over a file there), empty, and
// opened for image in place of the one removed; the entry file locked at once.
Status makeAnew(Database& db, FileImage& image, FileLayer& files) {
  if (image.fd >= 0) files.closeFile(image.fd);
  image.fd = files.openFile(db.dirFd, image.entry, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
  if (image.fd < 0) return Status::Error(image.name, errno);
  struct stat st;
  if (fstat(image.fd, &st) != 0) return Status::Error(image.name, errno);
  image.absent = false;
  image.device = uint64_t(st.st_dev);
  image.inode = uint64_t(st.st_ino);
  if (&image == &db.entries)
    if (int err = lockDatabase(db, true); err != 0) return Status::Error(image.name, err);
  return Status::Ok();
}

}  // namespace

Status rollsBackExactly(Database& db, const SavedFiles& saved, bool& exact) {
  std::array<FileImage*, 3> images = imagesOf(db);
  std::vector<uint8_t> bytes;
  const std::string& label = db.entries.name;  // what a failure names, whichever file it reads
  exact = false;
  for (size_t i = 0; i < images.size(); ++i) {
    const FileImage& image = *images[i];
    const SavedFile& f = saved[i];
    bytes.clear();
    bool longer = false;  // what lies past the saved length is cut off, or rules the file out
    if (image.fd < 0) {
      // The file it restores is gone; unless the commit removes it, and then its content is
      // made anew from the saved bytes alone.
      if (f.kind == kExisted) return Status::Ok();
      if (f.kind == kCreated) continue;
    } else if (Status s = readFileBytes(image.fd, label, f.length, bytes, longer); !s.ok()) {
      return s;
    }
    bool same = true;
    if (f.kind != kCreated) {
      // A file the commit removes, still there: that very file, whatever it holds.
      if (f.kind == kRemoved && image.fd >= 0)
        if (Status s = isTheFile(db, image, f.identity, label, same); !s.ok() || !same) return s;
      apply(bytes, f);
      bytes.resize(size_t(f.length), 0);
      if (crc32c(0, bytes.data(), bytes.size()) != f.checksum) return Status::Ok();
      continue;
    }
    // A file the commit created: that very file (not one put in its place since, whatever it
    // holds), no longer than its content, each byte that content's or zero.
    if (!f.identified) return Status::Ok();  // MDXJRNL2, which cannot tell its file from another
    if (Status s = isTheFile(db, image, f.identity, label, same); !s.ok() || !same) return s;
    std::vector<uint8_t> content;
    apply(content, f);
    content.resize(size_t(f.length), 0);
    if (longer) return Status::Ok();
    for (size_t k = 0; k < bytes.size(); ++k)
      if (bytes[k] != 0 && bytes[k] != content[k]) return Status::Ok();
  }
  exact = true;
  return Status::Ok();
}

Status rollBack(Database& db, const SavedFiles& saved, const std::array<bool, 3>& remove,
                FileLayer& files) {
  std::array<FileImage*, 3> images = imagesOf(db);
  bool changedDirectory = false;
  for (size_t i = 0; i < images.size(); ++i) {
    FileImage& image = *images[i];
    const SavedFile& f = saved[i];
    if (f.kind == kCreated) {
      if (image.fd < 0) continue;
      files.closeFile(image.fd);
      image.fd = -1;
      image.absent = true;
      if (!remove[i] || !namesInode(db.dirFd, image.entry, f.identity.inode)) continue;
      if (files.remove(db.dirFd, image.entry) != 0 && errno != ENOENT)
        return Status::Error(image.name, errno);
      changedDirectory = true;
      continue;
    }
    if (f.kind == kRemoved &&
        (image.fd < 0 || !namesInode(db.dirFd, image.entry, f.identity.inode))) {
      if (Status s = makeAnew(db, image, files); !s.ok()) return s;
      changedDirectory = true;
    }
    for (const SavedRange& r : f.ranges)
      if (Status s = writeAll(files, image.fd, image.name, r.bytes, r.size, r.offset); !s.ok())
        return s;
    if (files.truncate(image.fd, f.length) != 0) return Status::Error(image.name, errno);
    if (files.flush(image.fd) != 0) return Status::Error(image.name, errno);
  }
  return changedDirectory ? flushDirectory(files, db.dirFd, kJournalFileName) : Status::Ok();
}

// The log is this commit's to cut back when it holds its length before, then a part of the
// appended bytes, any of them lost to zeros; this commit's to fill again when it holds, from the
// length it cuts the log to, a part of the bytes cut off (or is not there, when the commit
// removes it). A log that holds anything else is left as it is.
Status rollBackLog(const Database& db, const SavedLog& log, FileLayer& files, int held,
                   const std::string& heldName) {
  const int64_t from = log.cuts() ? log.length - int64_t(log.size) : log.length;
  std::string name = heldName;
  OpenedFile file(files);
  int fd = -1;
  struct stat st = {};
  if (held >= 0) {  // the commit's own: the log it read, while its name still leads to it
    if (fstat(held, &st) != 0) return Status::Error(kLogFileName, errno);
    struct stat named;
    if (namesInode(db.dirFd, name, uint64_t(st.st_ino)))
      fd = held;
    else if (fstatat(db.dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
      return Status::Ok();  // another file under its name: not this commit's to change
  } else {
    std::string path;
    findName(db.dir, kLogFileName, path);
    if (!path.empty()) {
      name = path.substr(path.rfind('/') + 1);
      // A log that is a link, no regular file, one of the database's files, or cannot be opened
      // for writing, is not this commit's to change: it is left as it is, and the database's
      // rollback goes on.
      if (!openRegular(files, db.dirFd, name, kLogFileName, O_RDWR | O_NOFOLLOW, file.fd).ok() ||
          !guardOpened(db, db.dir, file.fd, kLogFileName, Output::kLog).ok())
        return Status::Ok();
      if (fstat(file.fd, &st) != 0) return Status::Error(kLogFileName, errno);
      fd = file.fd;
    } else {
      name = kLogFileName;
    }
  }
  const bool madeAnew = fd < 0;  // removed by the commit: made anew, with what it held
  if (madeAnew && log.kind != kLogRemoved) return Status::Ok();
  if (madeAnew) {
    st = {};
    file.fd = fd = files.openFile(db.dirFd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    if (fd < 0) return Status::Error(kLogFileName, errno);
  }
  bool ours = st.st_size >= from && st.st_size - from <= log.size;
  std::vector<uint8_t> tail;
  Status s;
  if (ours) {
    tail.resize(size_t(st.st_size - from));
    s = readExactly(fd, kLogFileName, tail.data(), tail.size(), from);
    for (size_t k = 0; s.ok() && k < tail.size(); ++k)
      ours = ours && (tail[k] == 0 || tail[k] == log.bytes[k]);
  }
  if (!s.ok() || !ours) return s;
  if (log.cuts()) {  // the bytes cut off, put back
    s = writeAll(files, fd, kLogFileName, log.bytes, log.size, from);
    if (s.ok() && files.flush(fd) != 0) s = Status::Error(kLogFileName, errno);
    if (s.ok() && madeAnew) s = flushDirectory(files, db.dirFd, kLogFileName);
  } else if (log.kind == kLogMade) {
    if (namesInode(db.dirFd, name, uint64_t(st.st_ino)) && files.remove(db.dirFd, name) != 0)
      s = Status::Error(kLogFileName, errno);
    if (s.ok()) s = flushDirectory(files, db.dirFd, kLogFileName);
  } else if (st.st_size != log.length) {
    if (files.truncate(fd, log.length) != 0 || files.flush(fd) != 0)
      s = Status::Error(kLogFileName, errno);
  }
  return s;
}

}  // namespace mendex::journal
