#include "database/database.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace mendex {

static bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = char(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

std::string resolveName(const std::string& dir, std::string_view name) {
  std::string exact = dir + "/" + std::string(name);
  struct stat st;
  if (lstat(exact.c_str(), &st) == 0) return exact;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return {};
  std::string found;
  int matches = 0;
  while (dirent* e = readdir(d)) {
    if (equalsIgnoringAsciiCase(e->d_name, name)) {
      ++matches;
      found = dir + "/" + e->d_name;
    }
  }
  closedir(d);
  return matches == 1 ? found : std::string();
}

// path with every symbolic link followed, or empty when that fails.
static std::string realPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return {};
  std::string r(real);
  free(real);
  return r;
}

// The directory that path's file really lies in, following every symbolic link.
static std::string realDirectory(const std::string& path) {
  const std::string r = realPath(path);
  if (r.empty()) return {};
  size_t slash = r.rfind('/');
  return slash == 0 ? "/" : r.substr(0, slash);
}

Status openDatabase(Database& db, const std::string& dir, FileLayer& files, Access access,
                    bool allowMissing) {
  db.files = &files;
  db.dir.clear();
  for (FileImage* image : {&db.entries, &db.index, &db.sort}) {
    image->path = resolveName(dir, image->name);
    image->absent = false;
    if (image->path.empty()) {
      if (!allowMissing) return Status::Error(image->name, ENOENT);
      image->absent = true;
      continue;
    }
    Status s = openRegular(files, image->path, image->name,
                           access == Access::kWrite ? O_RDWR : O_RDONLY, image->fd);
    if (!s.ok) return s;
    struct stat st;
    if (fstat(image->fd, &st) != 0) return Status::Error(image->name, errno);
    image->device = uint64_t(st.st_dev);
    image->inode = uint64_t(st.st_ino);
    std::string real = realDirectory(image->path);
    if (real.empty()) return Status::Error(image->name, errno);
    if (db.dir.empty()) db.dir = real;
    if (real != db.dir)
      return Status::Refused(image->name, "lies in another directory than " +
                                              std::string(kEntryFileName) + " (through its link); "
                                              "the three files must lie in one directory");
  }
  if (db.dir.empty()) db.dir = realPath(dir);
  if (db.dir.empty()) db.dir = dir;
  for (FileImage* image : {&db.entries, &db.index, &db.sort})
    if (image->absent) image->path = db.dir + "/" + image->name;
  return Status::Ok();
}

bool stillInDirectory(const Database& db) {
  for (const FileImage* image : {&db.entries, &db.index, &db.sort}) {
    if (image->fd < 0) continue;
    struct stat st;
    if (stat(image->path.c_str(), &st) != 0 || uint64_t(st.st_dev) != image->device ||
        uint64_t(st.st_ino) != image->inode)
      return false;
  }
  return true;
}

int lockDatabase(Database& db, bool exclusive) {
  if (db.entries.fd < 0) return 0;
  while (flock(db.entries.fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

void unlockDatabase(Database& db) {
  if (db.entries.fd >= 0) flock(db.entries.fd, LOCK_UN);
}

Status readDatabase(Database& db, bool forCommit) {
  // Room for all the growth the format allows, so that appends never move an image: capacity
  // that is never written costs address space, not memory.
  const size_t room[] = {size_t(kMaxEntryPosition) + 2 * kMaxEntryLength,
                         size_t(kMaxHeadwords + 1) * kIndexRecordSize,
                         size_t(kMaxHeadwords + 1) * kSortSlotSize};
  sharedBuffer(db);  // its bytes, before the index image they came from is replaced
  FileImage* images[] = {&db.entries, &db.index, &db.sort};
  for (int i = 0; i < 3; ++i) {
    if (images[i]->absent) {
      images[i]->bytes.clear();
      images[i]->bytes.reserve(room[i]);
      markClean(*images[i]);
      continue;
    }
    Status s = loadImage(*images[i], room[i], forCommit);
    if (!s.ok) return s;
  }
  int64_t count = imageSize(db.sort) / kSortSlotSize;
  db.headwordCount = count > INT32_MAX / 2 ? INT32_MAX / 2 : int32_t(count);
  return Status::Ok();
}

void closeDatabase(Database& db) {
  for (FileImage* image : {&db.entries, &db.index, &db.sort}) {
    if (image->fd >= 0) {
      if (db.files != nullptr)
        db.files->closeFile(image->fd);
      else
        close(image->fd);
    }
    image->fd = -1;
  }
}


void writeIndexRecord(Database& db, int32_t n, uint32_t position, int32_t headwordLength,
                      int32_t entryLength) {
  const IndexRecord record{position & kMaxEntryPosition, uint8_t(headwordLength),
                           uint8_t(entryLength)};
  uint8_t b[kIndexRecordSize];
  encodeIndexRecord(record, b);
  writeRecord(db.index, indexRecordOffset(n), b);
  indexRecordRewritten(db, n, record);
}

void writeEntryBytes(Database& db, int64_t position, std::string_view bytes) {
  entryBytesWriting(db, position - 1, bytes.size());
  writeAt(db.entries, position - 1, bytes.data(), bytes.size());
}


std::string_view trimmedText(std::string_view text) {
  size_t n = text.size();
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\0')) --n;
  return text.substr(0, n);
}

}  // namespace mendex
