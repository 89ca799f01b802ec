#include "database/rollback.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "database/checksum.h"
#include "database/journal.h"

namespace mendex::journal {

namespace {

// The content of the file at fd from its start, up to limit bytes (all a rollback can leave of
// it); longer tells whether the file goes on past them.
int readFileBytes(int fd, int64_t limit, std::vector<uint8_t>& out, bool& longer) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  longer = st.st_size > limit;
  out.resize(size_t(longer ? limit : st.st_size));
  return readExactly(fd, out.data(), out.size(), 0);
}

void apply(std::vector<uint8_t>& bytes, const SavedFile& f) {
  for (const SavedRange& r : f.ranges) {
    if (bytes.size() < size_t(r.offset) + r.size) bytes.resize(size_t(r.offset) + r.size, 0);
    if (r.size != 0) std::memcpy(bytes.data() + r.offset, r.bytes, r.size);
  }
}

// Whether the name path leads straight to the file of inode number inode.
bool namesInode(const std::string& path, uint64_t inode) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && uint64_t(st.st_ino) == inode;
}

}  // namespace

bool rollsBackExactly(Database& db, const SavedFiles& saved, int& err) {
  std::array<FileImage*, 3> images = imagesOf(db);
  std::vector<uint8_t> bytes;
  err = 0;
  for (size_t i = 0; i < images.size(); ++i) {
    const FileImage& image = *images[i];
    const SavedFile& f = saved[i];
    if (image.fd < 0) {
      if (f.kind == kExisted) return false;  // the file it restores is gone
      continue;
    }
    bool longer = false;  // what lies past the saved length is cut off, or rules the file out
    if ((err = readFileBytes(image.fd, f.length, bytes, longer)) != 0) return false;
    if (f.kind == kExisted) {
      apply(bytes, f);
      bytes.resize(size_t(f.length), 0);
      if (crc32c(0, bytes.data(), bytes.size()) != f.checksum) return false;
      continue;
    }
    // A file the commit created: that very file (not one put in its place since, whatever it
    // holds), no longer than its content, each byte that content's or zero.
    if (!f.identified) return false;  // MDXJRNL2, which cannot tell its file from another
    FileIdentity id;
    if ((err = identify(image.fd, id)) != 0 || id != f.identity) return false;
    // and its name leads to it straight (as the rollback's removal checks)
    if (!namesInode(image.path, id.inode)) return false;
    std::vector<uint8_t> content;
    apply(content, f);
    content.resize(size_t(f.length), 0);
    if (longer) return false;
    for (size_t k = 0; k < bytes.size(); ++k)
      if (bytes[k] != 0 && bytes[k] != content[k]) return false;
  }
  return true;
}

Status rollBack(Database& db, const SavedFiles& saved, const std::array<bool, 3>& remove,
                FileLayer& files) {
  std::array<FileImage*, 3> images = imagesOf(db);
  bool removed = false;
  for (size_t i = 0; i < images.size(); ++i) {
    FileImage& image = *images[i];
    if (saved[i].kind == kCreated) {
      if (image.fd < 0) continue;
      files.closeFile(image.fd);
      image.fd = -1;
      image.absent = true;
      if (!remove[i] || !namesInode(image.path, saved[i].identity.inode)) continue;
      if (files.remove(image.path) != 0 && errno != ENOENT) return Status::Error(image.name, errno);
      removed = true;
      continue;
    }
    for (const SavedRange& r : saved[i].ranges) {
      int err = writeAll(files, image.fd, r.bytes, r.size, r.offset);
      if (err != 0) return Status::Error(image.name, err);
    }
    if (files.truncate(image.fd, saved[i].length) != 0) return Status::Error(image.name, errno);
    if (files.flush(image.fd) != 0) return Status::Error(image.name, errno);
  }
  if (removed)
    if (int err = flushDirectory(files, db.dir); err != 0)
      return Status::Error(kJournalFileName, err);
  return Status::Ok();
}

// The log is this commit's to cut when it holds its length before, then a part of the appended
// bytes, any of them lost to zeros. A log that holds anything else is left as it is.
Status rollBackLog(const Database& db, const SavedLog& log, FileLayer& files) {
  const std::string path = resolveName(db.dir, kLogFileName);
  if (path.empty()) return Status::Ok();
  OpenedFile file(files);
  // A log that is no regular file, or cannot be opened for writing, is not this commit's to cut:
  // it is left as it is, and the database's rollback goes on.
  if (!openRegular(files, path, kLogFileName, O_RDWR, file.fd).ok) return Status::Ok();
  struct stat st;
  int err = fstat(file.fd, &st) != 0 ? errno : 0;
  bool ours = err == 0 && st.st_size >= log.length && st.st_size - log.length <= log.size;
  std::vector<uint8_t> tail;
  if (ours) {
    tail.resize(size_t(st.st_size - log.length));
    err = readExactly(file.fd, tail.data(), tail.size(), log.length);
    for (size_t k = 0; err == 0 && k < tail.size(); ++k)
      ours = ours && (tail[k] == 0 || tail[k] == log.bytes[k]);
  }
  if (err == 0 && ours && log.kind == kCreated) {
    if (files.remove(path) != 0) err = errno;
    if (err == 0) err = flushDirectory(files, db.dir);
  } else if (err == 0 && ours && st.st_size != log.length) {
    if (files.truncate(file.fd, log.length) != 0 || files.flush(file.fd) != 0) err = errno;
  }
  return err == 0 ? Status::Ok() : Status::Error(kLogFileName, err);
}

}  // namespace mendex::journal
