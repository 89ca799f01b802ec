// A file layer that knows what a power cut would leave on the disk.
//
// Names come relative to a directory descriptor, as the programs give them; the layer places a
// name in its model through the directory the descriptor is open on (/proc/self/fd), so that a
// call relative to the modelled directory is placed whatever path opened it.
//
// Every call goes through to the real files, so the program sees its own writes, while the layer
// keeps a second state: what the disk would still hold if the power failed now. It models one
// directory at the level of inodes: the directory maps names to inodes, an inode holds bytes.
//   - A write or a truncation reaches the durable state when its file is flushed after it.
//   - A create, a removal, a rename or the naming of an unnamed file (linkUnnamed) reaches the
//     durable state when the directory is flushed after it. A file created and never made
//     durable by a directory flush does not exist after the cut; a rename not yet durable leaves
//     the old names. An unnamed file (openUnnamed) is an inode with no name: it survives a cut
//     only through a name given to it and made durable.
// The durable state starts as the directory's regular files when the layer is made.
//
// A cut keeps the inodes it keeps: materialise gives each surviving name the very file (inode
// number, birth time, generation) the program made or found, with the surviving bytes, as a disk
// does, so that what tells a file from another after a cut is as on a real one. For that the
// layer keeps each file the program removes, or renames another over, alive under a hidden name
// outside the directory (a removed file the program still holds open shows one link, not none).
//
// The power fails before the layer's k-th file-changing call (counted from 0): an open that
// creates or truncates, an unnamed file's open or naming, a write, a flush, a truncation, a
// removal, a rename. That call and every later one but a close fails with EIO and reaches no
// file, as on a machine that died there.
#ifndef MENDEX_TESTS_POWER_CUT_LAYER_H_
#define MENDEX_TESTS_POWER_CUT_LAYER_H_

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/file_layer.h"

namespace mendex::testing {

// A directory's regular files: name -> bytes.
using DirFiles = std::map<std::string, std::string>;

// The regular files of dir.
DirFiles readDirFiles(const std::string& dir);

// Makes dir's regular files exactly files: the others are removed.
void writeDirFiles(const std::string& dir, const DirFiles& files);

// What a cut does with the operations that were not yet flushed.
enum class Cut {
  kDropUnflushed,  // every one is lost
  kCoin,           // each is kept whole or lost whole on a seeded coin, applied in order
  kTearLastWrite,  // the last unflushed write keeps its bytes up to a 512-byte boundary of the
                   // file, picked by the seed (all of them when it crosses none); the others lost
};
const char* cutName(Cut cut);

class PowerCutLayer : public FileLayer {
 public:
  static constexpr int64_t kNever = INT64_MAX;

  // Models dir as it is now; the power fails before file-changing call cutBefore.
  explicit PowerCutLayer(std::string dir, int64_t cutBefore = kNever);
  ~PowerCutLayer() override;
  PowerCutLayer(const PowerCutLayer&) = delete;
  PowerCutLayer& operator=(const PowerCutLayer&) = delete;

  int openFile(int dir, const std::string& name, int flags, mode_t mode = 0) override;
  int closeFile(int fd) override;
  ssize_t writeAt(int fd, const void* bytes, size_t n, int64_t offset) override;
  int flush(int fd) override;
  int truncate(int fd, int64_t length) override;
  int remove(int dir, const std::string& name) override;
  int rename(int fromDir, const std::string& from, int toDir, const std::string& to,
             bool replace) override;
  int openUnnamed(int dir, mode_t mode) override;
  int linkUnnamed(int fd, int dir, const std::string& name) override;

  // A file system that cannot make unnamed files: openUnnamed fails with EOPNOTSUPP (still a
  // call, counted).
  void refuseUnnamed() { refuseUnnamed_ = true; }

  // File-changing calls made before the cut (all of them, when the power never failed).
  int64_t calls() const { return calls_; }
  bool dead() const { return dead_; }

  // What the directory holds after the power fails now.
  DirFiles survivors(Cut cut, uint64_t seed) const;

  // Replaces the directory's files with survivors(cut, seed), each surviving inode the very file
  // it was.
  void materialise(Cut cut, uint64_t seed);

  // A build that leaves a flush out: these flushes are not made at all (not counted, not passed
  // on, nothing made durable).
  void omitFlushesOf(const std::string& name) { omittedFiles_.insert(name); }
  void omitDirectoryFlush(int ordinal) { omittedDirectoryFlushes_.insert(ordinal); }

  // Closes the descriptors the layer opened that are open still (a writer that leaves its files
  // open when it returns).
  void closeLeftOpen();

  // Calls the layer could not place in its model (a descriptor it did not open, a file outside
  // the directory, a file that appeared without it); a test expects none.
  const std::vector<std::string>& unplaced() const { return unplaced_; }

 private:
  static constexpr int kDirectory = -1;
  struct Inode {
    std::string now;      // what the program has written (the real file)
    std::string durable;  // what survives a cut
    dev_t dev = 0;        // the real file's
    ino_t ino = 0;
  };
  struct Open {
    int inode;  // or kDirectory
    dev_t dev;
    ino_t ino;
  };
  struct Op {
    enum Kind { kWrite, kTruncate, kCreate, kRemove, kRename, kLink } kind;
    int inode = -1;
    int64_t offset = 0;  // kWrite: where; kTruncate: the new length
    std::string bytes;   // kWrite
    std::string name;    // kCreate, kRemove, kRename, kLink: the name (the old one for kRename)
    std::string to;      // kRename: the new name
  };

  bool cutNow();  // counts a file-changing call; true (errno EIO) when the power is off
  bool refuse();  // true (errno EIO) when the power is off
  // The name within the directory that path gives ("." for the directory itself), or "" when
  // path lies elsewhere.
  std::string nameOf(const std::string& path) const;
  // A path for name relative to the descriptor dir (through /proc/self/fd), for the model.
  static std::string pathOf(int dir, const std::string& name);
  const Open* opened(int fd, const char* call);
  void note(const std::string& what) { unplaced_.push_back(what); }
  static void apply(const Op& op, std::map<std::string, int>& names,
                    std::vector<std::string>& bytes, int64_t keep = -1);
  // What survives a cut: the names, and each inode's bytes.
  void surviving(Cut cut, uint64_t seed, std::map<std::string, int>& names,
                 std::vector<std::string>& bytes) const;
  int inodeOf(dev_t dev, ino_t ino) const;  // the model's inode of a real file, or -1
  std::string kept(int inode) const { return keep_ + "/" + std::to_string(inode); }

  std::string dir_;
  std::string keep_;  // where removed files are kept alive
  bool refuseUnnamed_ = false;
  dev_t dirDev_ = 0;
  ino_t dirIno_ = 0;
  int64_t cutBefore_;
  int64_t calls_ = 0;
  bool dead_ = false;
  int directoryFlushes_ = 0;
  std::set<std::string> omittedFiles_;
  std::set<int> omittedDirectoryFlushes_;

  std::vector<Inode> inodes_;
  std::map<std::string, int> names_;         // the directory as the program sees it
  std::map<std::string, int> durableNames_;  // the directory as a cut leaves it
  std::map<int, Open> open_;
  std::vector<Op> unflushed_;
  std::vector<std::string> unplaced_;
};

}  // namespace mendex::testing

#endif  // MENDEX_TESTS_POWER_CUT_LAYER_H_
