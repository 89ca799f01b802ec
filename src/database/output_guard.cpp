#include "database/output_guard.h"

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

// path with its links followed, or path itself when that fails (it is not there).
std::string realOrSame(const std::string& path) {
  const std::string real = realPath(path);
  return real.empty() ? path : real;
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

Identity identityOfPath(const std::string& path) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return {};
  return {true, uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

Identity identityOf(const Database& db, const std::string& dir, size_t guard) {
  const FileImage* images[] = {&db.entries, &db.index, &db.sort};
  if (guard < 3) {
    const FileImage& image = *images[guard];
    if (image.fd >= 0) return {true, image.device, image.inode};
    return identityOfPath(image.path);
  }
  if (guard == kLogGuard) return identityOfPath(resolveName(dir, kLogFileName));
  return identityOfPath(db.dir + "/" + (guard == kJournalGuard ? kJournalFileName : kUndoFileName));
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

Status guardOutput(const Database& db, const std::string& dir, const std::string& path,
                   const std::string& label, Output kind) {
  const std::string final = followLinks(path);
  const std::string parent = realOrSame(parentOf(final)), base = baseOf(final);
  const std::string databaseDir = db.dir.empty() ? realOrSame(dir) : db.dir;
  if (parent == databaseDir || parent == realOrSame(dir))
    for (size_t g = 0; g < std::size(kGuarded); ++g)
      if (!skipped(g, kind) && sameNameIgnoringCase(base, kGuarded[g].name))
        return refusal(label, g, base == kGuarded[g].name ? "by name" : "by name, in another case");
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return Status::Ok();  // to be made, under a name of its own
  return checkIdentity(db, dir, uint64_t(st.st_dev), uint64_t(st.st_ino), label, kind);
}

Status guardOpened(const Database& db, const std::string& dir, int fd, const std::string& label,
                   Output kind) {
  struct stat st;
  if (fstat(fd, &st) != 0) return Status::Error(label, errno);
  return checkIdentity(db, dir, uint64_t(st.st_dev), uint64_t(st.st_ino), label, kind);
}

}  // namespace mendex
