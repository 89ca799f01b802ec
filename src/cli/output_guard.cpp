#include "cli/output_guard.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace mendex {

namespace {

// The directory path names its last component in: "." for a bare name.
std::string parentOf(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path().string() : ".";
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


}  // namespace

Status placeOutput(FileLayer& files, const std::string& path, const std::string& label,
                   OutputPlace& place) {
  const std::filesystem::path final(followLinks(path));
  place.name = final.filename();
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

Status guardOutput(const Database& db, const std::string& dir, int dirFd, const std::string& name,
                   const std::string& label, Output kind) {
  struct stat st;
  if (fstat(dirFd, &st) != 0) return Status::Error(label, errno);
  if (Status s = guardName(db, dir, uint64_t(st.st_dev), uint64_t(st.st_ino), name, label, kind);
      !s.ok())
    return s;
  if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return Status::Ok();  // to be made, under a name of its own
  Status s = guardIdentity(db, dir, uint64_t(st.st_dev), uint64_t(st.st_ino), label, kind);
  if (!s.ok() || !S_ISLNK(st.st_mode)) return s;
  // A link to one of them is refused too (though a rename over it replaces the link alone), by
  // the name it ends on as by the file.
  const std::string final = followLinks("/proc/self/fd/" + std::to_string(dirFd) + "/" + name);
  const std::filesystem::path end(final);
  if (stat(parentOf(end).c_str(), &st) == 0)
    if (Status byName = guardName(db, dir, uint64_t(st.st_dev), uint64_t(st.st_ino),
                                  end.filename(), label, kind);
        !byName.ok())
      return byName;
  if (stat(final.c_str(), &st) != 0) return Status::Ok();
  return guardIdentity(db, dir, uint64_t(st.st_dev), uint64_t(st.st_ino), label, kind);
}


}  // namespace mendex
