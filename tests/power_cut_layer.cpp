#include "power_cut_layer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <stdexcept>
#include <utility>

namespace mendex::testing {

namespace {

std::string readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  std::string bytes;
  const Status s = readWhole(fd, path, bytes);
  ::close(fd);
  if (!s.ok()) throw std::runtime_error("cannot read " + path);
  return bytes;
}

void writeFile(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  FileLayer plain;
  const Status s = writeAll(plain, fd, path, bytes.data(), bytes.size(), 0);
  ::close(fd);
  if (!s.ok()) throw std::runtime_error("cannot write " + path);
}

// The names of dir's regular files.
std::vector<std::string> regularFiles(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) throw std::runtime_error("cannot list " + dir);
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    struct stat st;
    if (name != "." && name != ".." && lstat((dir + "/" + name).c_str(), &st) == 0 &&
        S_ISREG(st.st_mode))
      names.push_back(name);
  }
  closedir(d);
  return names;
}

// Writes the first n bytes of bytes into file at offset, zero-filling a gap.
void putBytes(std::string& file, int64_t offset, const std::string& bytes, size_t n) {
  if (file.size() < size_t(offset) + n) file.resize(size_t(offset) + n, '\0');
  file.replace(size_t(offset), n, bytes, 0, n);
}

}  // namespace

DirFiles readDirFiles(const std::string& dir) {
  DirFiles files;
  for (const std::string& name : regularFiles(dir)) files[name] = readFile(dir + "/" + name);
  return files;
}

void writeDirFiles(const std::string& dir, const DirFiles& files) {
  for (const std::string& name : regularFiles(dir)) ::unlink((dir + "/" + name).c_str());
  for (const auto& [name, bytes] : files) writeFile(dir + "/" + name, bytes);
}

const char* cutName(Cut cut) {
  switch (cut) {
    case Cut::kDropUnflushed:
      return "drop unflushed";
    case Cut::kCoin:
      return "coin";
    case Cut::kTearLastWrite:
      return "tear last write";
  }
  return "?";
}

PowerCutLayer::PowerCutLayer(std::string dir, int64_t cutBefore)
    : dir_(std::move(dir)), cutBefore_(cutBefore) {
  struct stat st;
  if (::stat(dir_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw std::runtime_error("no directory " + dir_);
  dirDev_ = st.st_dev;
  dirIno_ = st.st_ino;
  for (const auto& [name, bytes] : readDirFiles(dir_)) {
    names_[name] = int(inodes_.size());
    inodes_.push_back({bytes, bytes});
    if (::lstat((dir_ + "/" + name).c_str(), &st) == 0) {
      inodes_.back().dev = st.st_dev;
      inodes_.back().ino = st.st_ino;
    }
  }
  durableNames_ = names_;
  std::string pattern = dir_ + ".kept-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make " + pattern);
  keep_ = pattern;
}

PowerCutLayer::~PowerCutLayer() {
  for (const std::string& name : regularFiles(keep_)) ::unlink((keep_ + "/" + name).c_str());
  ::rmdir(keep_.c_str());
}

int PowerCutLayer::inodeOf(dev_t dev, ino_t ino) const {
  for (size_t i = inodes_.size(); i-- > 0;)
    if (inodes_[i].ino != 0 && inodes_[i].dev == dev && inodes_[i].ino == ino) return int(i);
  return -1;
}

bool PowerCutLayer::cutNow() {
  if (!dead_ && calls_ >= cutBefore_) dead_ = true;
  if (dead_) {
    errno = EIO;
    return true;
  }
  ++calls_;
  return false;
}

bool PowerCutLayer::refuse() {
  if (dead_) errno = EIO;
  return dead_;
}

std::string PowerCutLayer::nameOf(const std::string& path) const {
  auto isDir = [&](const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && st.st_dev == dirDev_ && st.st_ino == dirIno_;
  };
  if (isDir(path)) return ".";
  size_t slash = path.find_last_of('/');
  std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  if (leaf.empty() || leaf == "." || leaf == ".." || !isDir(parent)) return "";
  return leaf;
}

std::string PowerCutLayer::pathOf(int dir, const std::string& name) {
  if (dir == AT_FDCWD) return name;
  const std::string at = "/proc/self/fd/" + std::to_string(dir);
  return name == "." ? at : at + "/" + name;
}

const PowerCutLayer::Open* PowerCutLayer::opened(int fd, const char* call) {
  auto it = open_.find(fd);
  struct stat st;
  if (it != open_.end() &&
      (::fstat(fd, &st) != 0 || st.st_dev != it->second.dev || st.st_ino != it->second.ino)) {
    open_.erase(it);  // closed behind the layer's back, and the number reused
    it = open_.end();
  }
  if (it == open_.end()) {
    note(std::string(call) + " on descriptor " + std::to_string(fd) + ", not opened by the layer");
    return nullptr;
  }
  return &it->second;
}

int PowerCutLayer::openFile(int dir, const std::string& entry, int flags, mode_t mode) {
  const bool changing = (flags & (O_CREAT | O_TRUNC)) != 0;
  if (changing ? cutNow() : refuse()) return -1;
  const std::string path = pathOf(dir, entry);
  const std::string name = nameOf(path);
  if (name.empty()) {
    if (changing) note("open of " + path + ", outside the directory");
    return FileLayer::openFile(dir, entry, flags, mode);
  }
  struct stat st;
  const bool wasOnDisk = ::lstat(path.c_str(), &st) == 0;
  int fd = FileLayer::openFile(dir, entry, flags, mode);
  if (fd < 0) return fd;
  if (::fstat(fd, &st) != 0) return fd;
  if (S_ISDIR(st.st_mode)) {
    if (name == ".") open_[fd] = {kDirectory, st.st_dev, st.st_ino};
    return fd;
  }
  auto known = names_.find(name);
  int inode;
  if (known != names_.end()) {
    inode = known->second;
    if (!wasOnDisk) note(name + " was removed without the layer");
    if ((flags & O_TRUNC) != 0) {
      inodes_[size_t(inode)].now.clear();
      unflushed_.push_back({Op::kTruncate, inode, 0, {}, {}, {}});
    }
  } else {
    inode = int(inodes_.size());
    if (wasOnDisk) {
      note(name + " appeared without the layer");
      std::string bytes = readFile(path);
      inodes_.push_back({bytes, bytes, st.st_dev, st.st_ino});
      names_[name] = durableNames_[name] = inode;
    } else {
      inodes_.push_back({{}, {}, st.st_dev, st.st_ino});
      names_[name] = inode;
      unflushed_.push_back({Op::kCreate, inode, 0, {}, name, {}});
    }
  }
  open_[fd] = {inode, st.st_dev, st.st_ino};
  return fd;
}

int PowerCutLayer::closeFile(int fd) {
  open_.erase(fd);
  return FileLayer::closeFile(fd);  // even after the cut: a descriptor is no file on the disk
}

void PowerCutLayer::closeLeftOpen() {
  for (const auto& [fd, o] : open_) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_dev == o.dev && st.st_ino == o.ino) FileLayer::closeFile(fd);
  }
  open_.clear();
}

ssize_t PowerCutLayer::writeAt(int fd, const void* bytes, size_t n, int64_t offset) {
  if (cutNow()) return -1;
  const Open* o = opened(fd, "write");
  ssize_t written = FileLayer::writeAt(fd, bytes, n, offset);
  if (written > 0 && o != nullptr && o->inode != kDirectory) {
    Op op{Op::kWrite, o->inode,
          offset,     std::string(static_cast<const char*>(bytes), size_t(written)),
          {},         {}};
    putBytes(inodes_[size_t(o->inode)].now, offset, op.bytes, op.bytes.size());
    unflushed_.push_back(std::move(op));
  }
  return written;
}

int PowerCutLayer::flush(int fd) {
  auto it = open_.find(fd);
  if (it != open_.end() && it->second.inode == kDirectory) {
    if (omittedDirectoryFlushes_.count(directoryFlushes_++) != 0) return 0;
  } else if (it != open_.end()) {
    for (const auto& [name, inode] : names_)
      if (inode == it->second.inode && omittedFiles_.count(name) != 0) return 0;
  }
  if (cutNow()) return -1;
  const Open* o = opened(fd, "flush");
  int rc = FileLayer::flush(fd);
  if (rc != 0 || o == nullptr) return rc;
  const int target = o->inode;
  std::vector<Op> left;
  for (Op& op : unflushed_) {
    const bool dataOp = op.kind == Op::kWrite || op.kind == Op::kTruncate;
    const bool flushed = target == kDirectory ? !dataOp : dataOp && op.inode == target;
    if (!flushed) left.push_back(std::move(op));
  }
  unflushed_ = std::move(left);
  if (target == kDirectory)
    durableNames_ = names_;
  else
    inodes_[size_t(target)].durable = inodes_[size_t(target)].now;
  return rc;
}

int PowerCutLayer::truncate(int fd, int64_t length) {
  if (cutNow()) return -1;
  const Open* o = opened(fd, "truncate");
  int rc = FileLayer::truncate(fd, length);
  if (rc == 0 && o != nullptr && o->inode != kDirectory) {
    inodes_[size_t(o->inode)].now.resize(size_t(length), '\0');
    unflushed_.push_back({Op::kTruncate, o->inode, length, {}, {}, {}});
  }
  return rc;
}

int PowerCutLayer::remove(int dir, const std::string& entry) {
  if (cutNow()) return -1;
  const std::string path = pathOf(dir, entry);
  const std::string name = nameOf(path);
  auto known = names_.find(name);
  if (known != names_.end()) {  // kept alive, for a cut that loses the removal
    ::unlink(kept(known->second).c_str());
    ::link(path.c_str(), kept(known->second).c_str());
  }
  int rc = FileLayer::remove(dir, entry);
  if (rc != 0) return rc;
  if (known == names_.end()) {
    note("removal of " + path + ", a file the layer does not know");
    return rc;
  }
  unflushed_.push_back({Op::kRemove, known->second, 0, {}, name, {}});
  names_.erase(known);
  return rc;
}

int PowerCutLayer::rename(int fromDir, const std::string& fromEntry, int toDir,
                          const std::string& toEntry, bool replace) {
  if (cutNow()) return -1;
  const std::string from = pathOf(fromDir, fromEntry), to = pathOf(toDir, toEntry);
  const std::string oldName = nameOf(from), newName = nameOf(to);
  auto replaced = names_.find(newName);
  if (replace && replaced != names_.end()) {  // kept alive, for a cut that loses the rename
    ::unlink(kept(replaced->second).c_str());
    ::link(to.c_str(), kept(replaced->second).c_str());
  }
  int rc = FileLayer::rename(fromDir, fromEntry, toDir, toEntry, replace);
  if (rc != 0) return rc;
  auto known = names_.find(oldName);
  if (known == names_.end() || newName.empty() || newName == ".") {
    note("rename of " + from + " to " + to + ", not within the directory's known files");
    return rc;
  }
  const int inode = known->second;
  names_.erase(known);
  names_[newName] = inode;
  unflushed_.push_back({Op::kRename, inode, 0, {}, oldName, newName});
  return rc;
}

int PowerCutLayer::openUnnamed(int dirFd, mode_t mode) {
  if (cutNow()) return -1;
  if (refuseUnnamed_) {
    errno = EOPNOTSUPP;
    return -1;
  }
  int fd = FileLayer::openUnnamed(dirFd, mode);
  if (fd < 0) return fd;
  const std::string dir = pathOf(dirFd, ".");
  struct stat st;
  if (nameOf(dir) != "." || ::fstat(fd, &st) != 0) {
    note("unnamed file in " + dir + ", outside the directory");
    return fd;
  }
  const int inode = int(inodes_.size());
  inodes_.push_back({{}, {}, st.st_dev, st.st_ino});
  open_[fd] = {inode, st.st_dev, st.st_ino};
  return fd;
}

int PowerCutLayer::linkUnnamed(int fd, int dir, const std::string& entry) {
  if (cutNow()) return -1;
  const Open* o = opened(fd, "link");
  const std::string path = pathOf(dir, entry);
  const std::string name = nameOf(path);
  int rc = FileLayer::linkUnnamed(fd, dir, entry);
  if (rc != 0 || o == nullptr) return rc;
  if (name.empty() || name == "." || o->inode == kDirectory) {
    note("link of descriptor " + std::to_string(fd) + " to " + path + ", outside the directory");
    return rc;
  }
  names_[name] = o->inode;
  unflushed_.push_back({Op::kLink, o->inode, 0, {}, name, {}});
  return rc;
}

void PowerCutLayer::apply(const Op& op, std::map<std::string, int>& names,
                          std::vector<std::string>& bytes, int64_t keep) {
  switch (op.kind) {
    case Op::kWrite: {
      putBytes(bytes[size_t(op.inode)], op.offset, op.bytes,
               keep < 0 ? op.bytes.size() : size_t(keep));
      break;
    }
    case Op::kTruncate:
      bytes[size_t(op.inode)].resize(size_t(op.offset), '\0');
      break;
    case Op::kCreate:
    case Op::kLink:
      names[op.name] = op.inode;
      break;
    case Op::kRemove:
    case Op::kRename: {
      auto it = names.find(op.name);
      if (it != names.end() && it->second == op.inode) names.erase(it);
      if (op.kind == Op::kRename) names[op.to] = op.inode;
      break;
    }
  }
}

void PowerCutLayer::surviving(Cut cut, uint64_t seed, std::map<std::string, int>& names,
                              std::vector<std::string>& bytes) const {
  names = durableNames_;
  bytes.clear();
  for (const Inode& inode : inodes_) bytes.push_back(inode.durable);
  std::mt19937_64 coin(seed);
  if (cut == Cut::kCoin) {
    for (const Op& op : unflushed_)
      if ((coin() & 1) != 0) apply(op, names, bytes);
  } else if (cut == Cut::kTearLastWrite) {
    for (size_t i = unflushed_.size(); i-- > 0;) {
      const Op& op = unflushed_[i];
      if (op.kind != Op::kWrite) continue;
      const int64_t end = op.offset + int64_t(op.bytes.size());
      const int64_t first = (op.offset / 512 + 1) * 512;  // the first boundary inside the write
      int64_t keep = int64_t(op.bytes.size());
      if (first < end)
        keep = first + 512 * int64_t(coin() % uint64_t((end - 1 - first) / 512 + 1)) - op.offset;
      apply(op, names, bytes, keep);
      break;
    }
  }
}

DirFiles PowerCutLayer::survivors(Cut cut, uint64_t seed) const {
  std::map<std::string, int> names;
  std::vector<std::string> bytes;
  surviving(cut, seed, names, bytes);
  DirFiles files;
  for (const auto& [name, inode] : names) files[name] = bytes[size_t(inode)];
  return files;
}

void PowerCutLayer::materialise(Cut cut, uint64_t seed) {
  std::map<std::string, int> names;
  std::vector<std::string> bytes;
  surviving(cut, seed, names, bytes);
  // Every file of the directory put aside under its inode, beside those the program removed.
  for (const std::string& name : regularFiles(dir_)) {
    const std::string path = dir_ + "/" + name;
    struct stat st;
    const int inode = ::lstat(path.c_str(), &st) == 0 ? inodeOf(st.st_dev, st.st_ino) : -1;
    if (inode >= 0) {
      ::unlink(kept(inode).c_str());
      if (::link(path.c_str(), kept(inode).c_str()) != 0)
        throw std::runtime_error("cannot keep " + path);
    }
    ::unlink(path.c_str());
  }
  // Each surviving name given its very file, holding what survives of it.
  for (const auto& [name, inode] : names) {
    const std::string path = dir_ + "/" + name;
    if (::link(kept(inode).c_str(), path.c_str()) != 0) {
      note("materialise: " + name + " made anew, its file lost");
      writeFile(path, bytes[size_t(inode)]);
      continue;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    FileLayer plain;
    const std::string& b = bytes[size_t(inode)];
    const Status s = writeAll(plain, fd, path, b.data(), b.size(), 0);
    ::close(fd);
    if (!s.ok()) throw std::runtime_error("cannot write " + path);
  }
  // A surviving file has its one name again: the copy kept aside goes (a file of two names is
  // one the programs refuse to write).
  for (const auto& [name, inode] : names) ::unlink(kept(inode).c_str());
}

}  // namespace mendex::testing
