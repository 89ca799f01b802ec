/*
 * Refuses an output file that is really one of the database's own. One check compares device and
 * inode numbers, another compares the name without regard to case when the directory matches, and
 * both walk the same table, where the first match words the refusal. Identities are looked up anew
 * on each call, except those of database files held open, which come from their images.
 */
#include "storage/guarded_files.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <iterator>

#include "storage/commit.h"
#include "storage/journal_format.h"

namespace mendex {

namespace {

struct Guarded {
  const char* name;
  const char* role;
};
// The order matters: positions 0 to 2 pick the image in identityOf, and kLogGuard and
// kJournalGuard are positions here too, which leaves 5 for the undo record.
constexpr Guarded kGuarded[] = {
    {kEntryFileName, "the database's entry file"}, {kIndexFileName, "the database's index file"},
    {kSortFileName, "the database's sort file"},   {kLogFileName, "the log"},
    {kJournalFileName, "the database's journal"},  {kUndoFileName, "the database's undo record"}};
constexpr size_t kLogGuard = 3, kJournalGuard = 4;


// The file each guarded name gives now, where there is one.
struct Identity {
  // Stays false when the lookup fails, whatever the reason; such an entry then matches nothing.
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
  // Flags of 0 follow a symbolic link, so the file it leads to is what gets compared.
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
    // The numbers kept with the open image still hold if its path has since come to lead to
    // another file.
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

// An edit's log is expected to match the log's own entry, so only that one is passed over.
bool skipped(size_t guard, Output kind) { return kind == Output::kLog && guard == kLogGuard; }

}  // namespace

Status guardIdentity(const Database& db, const std::string& dir, uint64_t device, uint64_t inode,
                     const std::string& label, Output kind) {
  for (size_t g = 0; g < std::size(kGuarded); ++g) {
    if (skipped(g, kind)) continue;
    const Identity id = identityOf(db, dir, g);
    if (id.known && id.device == device && id.inode == inode)
      return refusal(label, g, "the same file, under another name or through a link");
  }
  return Status::Ok();
}


Status guardName(const Database& db, const std::string& dir, uint64_t device, uint64_t inode,
                 const std::string& name, const std::string& label, Output kind) {
  const Identity here{true, device, inode};
  // Either directory counts, since links can put the database files elsewhere than dir. The whole
  // of name is compared, so it must carry no directory part: "quillery.dat" is refused as "by
  // name, in another case".
  if (same(here, databaseDirectory(db, dir)) || same(here, identityOfPath(dir)))
    for (size_t g = 0; g < std::size(kGuarded); ++g)
      if (!skipped(g, kind) && strcasecmp(name.c_str(), kGuarded[g].name) == 0)
        return refusal(label, g, name == kGuarded[g].name ? "by name" : "by name, in another case");
  return Status::Ok();
}


Status guardOpened(const Database& db, const std::string& dir, int fd, const std::string& label,
                   Output kind) {
  struct stat st;
  // A failed fstat is returned as an error, so a file that could not be identified does not pass
  // as Ok.
  if (fstat(fd, &st) != 0) return Status::Error(label, errno);
  return guardIdentity(db, dir, uint64_t(st.st_dev), uint64_t(st.st_ino), label, kind);
}


}  // namespace mendex
