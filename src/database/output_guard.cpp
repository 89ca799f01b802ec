#include "database/output_guard.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "database/commit.h"

namespace mendex {

namespace {

struct Guarded {
  const char* name;
  const char* role;
};
constexpr Guarded kGuarded[] = {
    {kEntryFileName, "the database's entry file"}, {kIndexFileName, "the database's index file"},
    {kSortFileName, "the database's sort file"},   {kLogFileName, "the log"},
    {kJournalFileName, "the database's journal"},  {kUndoFileName, "the database's undo record"}};
constexpr size_t kLogGuard = 3, kJournalGuard = 4;

std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// path with its symbolic links followed to the name they end on, which need not exist yet (a
// file made through a dangling link is made there).
std::string followLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    char target[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), target, sizeof target);
    if (n <= 0) break;
    const std::string to(target, size_t(n));
    path = to[0] == '/' ? to : parentOf(path) + "/" + to;
  }
  return path;
}

// The file each guarded name gives now, where there is one.
struct Identity {
  bool known = false;
  uint64_t device = 0, inode = 0;
};

Identity identityOf(const struct stat& st) {
  return {true, uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

Identity identityOfPath(const std::string& path) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return {};
  return identityOf(st);
}

Identity identityIn(int dir, const char* name) {
  struct stat st;
  if (dir < 0 || fstatat(dir, name, &st, 0) != 0) return {};
  return identityOf(st);
}

// The database's directory: the one held open, or, before the database is open, dir's.
Identity databaseDirectory(const Database& db, const std::string& dir) {
  struct stat st;
  if (db.dirFd >= 0) return fstat(db.dirFd, &st) == 0 ? identityOf(st) : Identity{};
  return identityOfPath(dir);
}

bool same(const Identity& a, const Identity& b) {
  return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

Identity identityOf(const Database& db, const std::string& dir, size_t guard) {
  const FileImage* images[] = {&db.entries, &db.index, &db.sort};
  if (guard < 3) {
    const FileImage& image = *images[guard];
    if (image.fd >= 0) return {true, image.device, image.inode};
    return identityOfPath(image.path);
  }
  if (guard == kLogGuard) return identityOfPath(resolveName(dir, kLogFileName));
  const char* name = guard == kJournalGuard ? kJournalFileName : kUndoFileName;
  if (db.dirFd >= 0) return identityIn(db.dirFd, name);
  return identityOfPath(db.dir + "/" + name);
}

Status refusal(const std::string& label, size_t guard, const char* how) {
  return Status::Refused(label, std::string("is ") + kGuarded[guard].role + " " +
                                    kGuarded[guard].name + " (" + how + ")");
}

bool skipped(size_t guard, Output kind) { return kind == Output::kLog && guard == kLogGuard; }

Status checkIdentity(const Database& db, const std::string& dir, uint64_t device, uint64_t inode,
                     const std::string& label, Output kind) {
  for (size_t g = 0; g < std::size(kGuarded); ++g) {
    if (skipped(g, kind)) continue;
    const Identity id = identityOf(db, dir, g);
    if (id.known && id.device == device && id.inode == inode)
      return refusal(label, g, "the same file, under another name or through a link");
  }
  return Status::Ok();
}

}  // namespace

bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = char(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

Status placeOutput(FileLayer& files, const std::string& path, const std::string& label,
                   OutputPlace& place) {
  const std::string final = followLinks(path);
  place.name = baseOf(final);
  if (place.name.empty() || place.name == "." || place.name == "..")
    return Status::Refused(label, "names a directory, not a file");
  const std::string parent = parentOf(final);
  place.dirFd = openDirectory(files, parent);
  if (place.dirFd < 0) return Status::Error(label, errno);
  return Status::Ok();
}

void closePlace(FileLayer& files, OutputPlace& place) {
  if (place.dirFd >= 0) files.closeFile(place.dirFd);
  place.dirFd = -1;
}

// A refusal when name in the directory of identity here is one of the guarded names, by name.
Status guardByName(const Database& db, const std::string& dir, const Identity& here,
                   const std::string& name, const std::string& label, Output kind) {
  if (same(here, databaseDirectory(db, dir)) || same(here, identityOfPath(dir)))
    for (size_t g = 0; g < std::size(kGuarded); ++g)
      if (!skipped(g, kind) && sameNameIgnoringCase(name, kGuarded[g].name))
        return refusal(label, g, name == kGuarded[g].name ? "by name" : "by name, in another case");
  return Status::Ok();
}

Status guardOutput(const Database& db, const std::string& dir, int dirFd, const std::string& name,
                   const std::string& label, Output kind) {
  struct stat st;
  if (fstat(dirFd, &st) != 0) return Status::Error(label, errno);
  if (Status s = guardByName(db, dir, identityOf(st), name, label, kind); !s.ok) return s;
  if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return Status::Ok();  // to be made, under a name of its own
  Status s = checkIdentity(db, dir, uint64_t(st.st_dev), uint64_t(st.st_ino), label, kind);
  if (!s.ok || !S_ISLNK(st.st_mode)) return s;
  // A link to one of them is refused too (though a rename over it replaces the link alone), by
  // the name it ends on as by the file.
  const std::string final = followLinks("/proc/self/fd/" + std::to_string(dirFd) + "/" + name);
  if (Status byName =
          guardByName(db, dir, identityOfPath(parentOf(final)), baseOf(final), label, kind);
      !byName.ok)
    return byName;
  if (stat(final.c_str(), &st) != 0) return Status::Ok();
  return checkIdentity(db, dir, uint64_t(st.st_dev), uint64_t(st.st_ino), label, kind);
}

Status guardOpened(const Database& db, const std::string& dir, int fd, const std::string& label,
                   Output kind) {
  struct stat st;
  if (fstat(fd, &st) != 0) return Status::Error(label, errno);
  return checkIdentity(db, dir, uint64_t(st.st_dev), uint64_t(st.st_ino), label, kind);
}

}  // namespace mendex
