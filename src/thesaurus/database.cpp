#include "thesaurus/database.h"

#include <dirent.h>
#include <strings.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/escape.h"

namespace mendex {

// The directory's entries that equal name ignoring ASCII case (the name itself not being there).
static std::vector<std::string> namesIgnoringCase(const std::string& dir, std::string_view name) {
  std::vector<std::string> found;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return found;
  const std::string wanted(name);
  while (dirent* e = readdir(d))
    if (strcasecmp(e->d_name, wanted.c_str()) == 0) found.emplace_back(e->d_name);
  closedir(d);
  return found;
}

Status findName(const std::string& dir, std::string_view name, std::string& path) {
  path = dir + "/" + std::string(name);
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) return Status::Ok();  // the name itself wins: no scan
  const std::vector<std::string> names = namesIgnoringCase(dir, name);
  if (names.size() == 1) {
    path = dir + "/" + names[0];
    return Status::Ok();
  }
  path.clear();
  if (names.empty()) return Status::Error(std::string(name), ENOENT);
  std::string listed;
  for (const std::string& n : names) listed += (listed.empty() ? "'" : " and '") + n + "'";
  return Status::Refused(std::string(name), "is there under " + std::to_string(names.size()) +
                                                " names that differ only in case: " + listed +
                                                "; keep the one that is the database's file");
}

std::string resolveName(const std::string& dir, std::string_view name) {
  std::string path;
  findName(dir, name, path);
  return path;
}

std::string realPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return {};
  std::string r(real);
  free(real);
  return r;
}

std::string missingDatabaseHint(const Status& s, const std::string& dir, const char* program) {
  if (s.ok() || s.refused() || s.error != ENOENT ||
      (s.file != kEntryFileName && s.file != kIndexFileName && s.file != kSortFileName))
    return {};
  if (!resolveName(dir, s.file).empty()) return {};  // there, but leads nowhere
  const std::string real = realPath(dir);
  const std::string where =
      real.empty() ? quoted(dir) + ", which is no directory here" : quoted(real);
  return " (looked in " + where + "; " + program + " -C DIR names another directory)";
}

// The directory that path's file really lies in, following every symbolic link.
static std::string realDirectory(const std::string& path) {
  const std::string r = realPath(path);
  if (r.empty()) return {};
  size_t slash = r.rfind('/');
  return slash == 0 ? "/" : r.substr(0, slash);
}

static constexpr char kNothingChanged[] = "; nothing was changed";

// Why a file with more than one name is not written: a journal beside one name protects no other.
static std::string shareWarning(const std::string& name, uint64_t links) {
  return "has " + std::to_string(links) + " names (hard links): a commit's journal beside " + name +
         " here would not protect the database under its other name; give it a file of "
         "its own (cp " +
         name + " x && mv x " + name + ")";
}

Status openDatabase(Database& db, const std::string& dir, FileLayer& files, Access access,
                    bool allowMissing) {
  db.files = &files;
  db.dir.clear();
  db.warnings.clear();
  for (FileImage* image : {&db.entries, &db.index, &db.sort}) {
    image->absent = false;
    if (Status found = findName(dir, image->name, image->path); !found.ok()) {
      if (found.refused() || !allowMissing) return found;
      image->absent = true;
      continue;
    }
    Status s = openRegular(files, AT_FDCWD, image->path, image->name,
                           access == Access::kWrite ? O_RDWR : O_RDONLY, image->fd);
    if (!s.ok()) return s;
    struct stat st;
    if (fstat(image->fd, &st) != 0) return Status::Error(image->name, errno);
    image->device = uint64_t(st.st_dev);
    image->inode = uint64_t(st.st_ino);
    if (st.st_nlink > 1) {
      const std::string why = shareWarning(image->name, uint64_t(st.st_nlink));
      if (access == Access::kWrite) return Status::Refused(image->name, why + kNothingChanged);
      db.warnings.push_back(image->name + " " + why);
    }
    for (const FileImage* other : {&db.entries, &db.index, &db.sort}) {
      if (other == image) break;
      if (other->fd < 0 || other->device != image->device || other->inode != image->inode) continue;
      const std::string why =
          "is the same file as " + other->name + ": the database needs three files of its own";
      if (access == Access::kWrite) return Status::Refused(image->name, why + kNothingChanged);
      db.warnings.push_back(image->name + " " + why);
    }
    std::string real = realDirectory(image->path);
    if (real.empty()) return Status::Error(image->name, errno);
    image->entry = realPath(image->path).substr(real == "/" ? 1 : real.size() + 1);
    if (db.dir.empty()) db.dir = real;
    if (real != db.dir)
      return Status::Refused(image->name, "lies in another directory than " +
                                              std::string(kEntryFileName) +
                                              " (through its link); "
                                              "the three files must lie in one directory");
  }
  if (db.dir.empty()) db.dir = realPath(dir);
  if (db.dir.empty()) db.dir = dir;
  for (FileImage* image : {&db.entries, &db.index, &db.sort})
    if (image->absent) {
      image->path = db.dir + "/" + image->name;
      image->entry = image->name;
    }
  // The directory, held from now on; that the files found are the ones it holds is checked with
  // the lock (stillInDirectory).
  db.dirFd = openDirectory(files, db.dir);
  if (db.dirFd < 0) return Status::Error(kEntryFileName, errno);
  return Status::Ok();
}

bool stillInDirectory(const Database& db) {
  for (const FileImage* image : {&db.entries, &db.index, &db.sort}) {
    if (image->fd < 0) continue;
    struct stat st;
    if (stat(image->path.c_str(), &st) != 0 || uint64_t(st.st_dev) != image->device ||
        uint64_t(st.st_ino) != image->inode ||
        (db.dirFd >= 0 && !namesInode(db.dirFd, image->entry, image->inode)))
      return false;
  }
  return true;
}

int lockDatabase(Database& db, bool exclusive) {
  if (db.entries.fd < 0) return 0;
  // Polled rather than blocking, so that the wait is bounded and a signal ends it as before.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(db.lockWaitMs);
  while (flock(db.entries.fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK || std::chrono::steady_clock::now() >= until) return err;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

void unlockDatabase(Database& db) {
  if (db.entries.fd >= 0) flock(db.entries.fd, LOCK_UN);
}

// The most of each file that any read can reach: an entry starts at a position no greater than
// 16,777,215 and holds at most 255 bytes; 16,383 records and 16,383 slots, each file with the
// bytes of one more cut short (a sort file of odd length, an index cut inside a record).
static constexpr int64_t kAddressable[] = {
    int64_t(kMaxEntryPosition) - 1 + kMaxEntryLength,
    int64_t(kMaxHeadwords) * kIndexRecordSize + kIndexRecordSize - 1,
    int64_t(kMaxHeadwords) * kSortSlotSize + kSortSlotSize - 1};

Status readDatabase(Database& db, bool forCommit, bool reader) {
  // Room for all the growth the format allows, so that appends never move an image: capacity
  // that is never written costs address space, not memory.
  const size_t room[] = {size_t(kMaxEntryPosition) + 2 * kMaxEntryLength,
                         size_t(kMaxHeadwords + 1) * kIndexRecordSize,
                         size_t(kMaxHeadwords + 1) * kSortSlotSize};
  FileImage* images[] = {&db.entries, &db.index, &db.sort};
  for (int i = 0; i < 3; ++i) {
    if (images[i]->absent) {
      images[i]->bytes.clear();
      images[i]->bytes.reserve(room[i]);
      markClean(*images[i]);
      continue;
    }
    Status s = loadImage(*images[i], room[i], forCommit, kAddressable[i], reader);
    if (!s.ok()) return s;
    if (images[i]->unread > 0)
      db.warnings.push_back(images[i]->name + " holds " + std::to_string(fileSize(*images[i])) +
                            " bytes, more than the format can address (" +
                            std::to_string(kAddressable[i]) + "); the rest was not read");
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
  if (db.dirFd >= 0) {
    if (db.files != nullptr)
      db.files->closeFile(db.dirFd);
    else
      close(db.dirFd);
  }
  db.dirFd = -1;
}

std::string_view trimmedText(std::string_view text) {
  size_t n = text.size();
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\0')) --n;
  return text.substr(0, n);
}

}  // namespace mendex
