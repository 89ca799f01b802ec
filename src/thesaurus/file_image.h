// A database file held whole in memory for the run.
//
// Every read and write of a run goes to the image, with the rules of the old file layer: a read
// copies what the image holds at the offset and leaves the rest of the destination as it was; a
// read or write at a negative offset does nothing; a write past the end extends the image,
// zero-filling any gap. The image remembers its length at open and, for each 64-byte granule of
// that length, the run from its first changed byte to its last, so that the journal saves only
// those runs (gaps shorter than a range's head closed up) and the write-back touches only them
// (gaps of less than a page closed up) and the appended tail.
//
// Loading or replacing the whole content starts a new generation, so that what was worked out
// from the old content can tell it is out of date.
#ifndef MENDEX_THESAURUS_FILE_IMAGE_H_
#define MENDEX_THESAURUS_FILE_IMAGE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/byte_buffer.h"
#include "base/status.h"

namespace mendex {

inline constexpr int64_t kPageSize = 4096;
inline constexpr int64_t kGranuleSize = 64;  // what the changes are noted by

// A granule's changed run: its first changed byte and one past its last, within the granule
// (0..64 each); begin == end when it is unchanged.
struct GranuleRun {
  uint8_t begin = 0;
  uint8_t end = 0;
};

// A run of bytes: [begin, end) of an image.
struct ByteRange {
  int64_t begin;
  int64_t end;
};

struct FileImage {
  FileImage() = default;
  explicit FileImage(std::string messageName) : name(std::move(messageName)) {}

  std::string name;   // the name a message gives, e.g. "QUILLERY.DAT"
  std::string path;   // the directory entry opened, as the command's directory gives it
  std::string entry;  // its name in the directory that really holds it (Database::dirFd)
  int fd = -1;
  bool absent = false;             // there is no such file yet: a commit creates it as entry
  uint64_t device = 0, inode = 0;  // of the file opened
  ByteBuffer bytes;
  int64_t originalSize = 0;
  uint32_t originalChecksum = 0;  // CRC-32C of the file as loaded, when checksumKnown
  bool checksumKnown = false;
  std::vector<GranuleRun> dirty;  // by granule of the first originalSize bytes: its changed run
  std::vector<uint64_t> dirtyMasks;  // by 64 granules (a page): bit g % 64 set when g changed
  uint64_t generation = 0;       // whole-content loads and replacements, ever
  int64_t unread = 0;            // bytes of the file past what the format can address, not read (a
                                 // reader's load, which goes on without them)
};

// True when [offset, offset + n) lies wholly inside the image.
inline bool holds(const FileImage& image, int64_t offset, size_t n) {
  return offset >= 0 && uint64_t(offset) + n <= image.bytes.size();
}

// An image's bytes held in locals by a loop that reads many records and writes no image, so that
// its stores into shared buffers do not make the compiler reload the image at every step.
struct ImageView {
  const uint8_t* data;
  int64_t size;
  explicit ImageView(const FileImage& image)
      : data(image.bytes.data()), size(int64_t(image.bytes.size())) {}
  bool holds(int64_t offset, int64_t n) const { return offset >= 0 && offset + n <= size; }
  // Copies what the image holds of [offset, offset + n) to dest; the rest of dest stays.
  void readPartly(int64_t offset, uint8_t* dest, int64_t n) const {
    if (offset < 0 || offset >= size) return;
    std::memcpy(dest, data + offset, size_t(n < size - offset ? n : size - offset));
  }
  // A text read: n bytes from offset into dest, spaces where the image holds none.
  void readText(int64_t offset, char* dest, int64_t n) const {
    auto* d = reinterpret_cast<uint8_t*>(dest);
    if (holds(offset, n)) {
      if (n != 0) std::memcpy(d, data + offset, size_t(n));
      return;
    }
    std::memset(d, ' ', size_t(n));
    readPartly(offset, d, n);
  }
};

// Copies up to n bytes from offset into dest; bytes of dest past the image's end stay as they are.
void readPartly(const FileImage& image, int64_t offset, void* dest, size_t n);
inline void readAt(const FileImage& image, int64_t offset, void* dest, size_t n) {
  if (holds(image, offset, n))
    std::memcpy(dest, image.bytes.data() + offset, n);
  else
    readPartly(image, offset, dest, n);
}

// Writes n bytes at offset (nothing when offset < 0), extending and zero-filling as needed.
void writeAt(FileImage& image, int64_t offset, const void* src, size_t n);

// Notes [begin, end), just written, as changed (see writeAt), where it lies within the length
// at open.
void markChangedWithin(FileImage& image, int64_t begin, int64_t end);
inline void markChanged(FileImage& image, int64_t begin, int64_t end) {
  if (begin < image.originalSize && begin < end) markChangedWithin(image, begin, end);
}

// writeAt of a record of N bytes, N known when compiling: in place, without a call, when the
// image holds it.
template <size_t N>
inline void writeRecord(FileImage& image, int64_t offset, const uint8_t (&src)[N]) {
  if (!holds(image, offset, N)) return writeAt(image, offset, src, N);
  uint8_t* at = image.bytes.data() + offset;
  if (std::memcmp(at, src, N) == 0) return;  // same bytes: nothing to write back
  std::memcpy(at, src, N);
  markChanged(image, offset, offset + int64_t(N));
}

// Appends n bytes (zero until the caller fills them), as writeAt at the image's end would, and
// returns where they begin.
uint8_t* appendSpace(FileImage& image, size_t n);

// Moves n bytes from offset from to offset to, within the image (both wholly inside it once
// the image has grown to to + n), as a read of those bytes followed by a write of them would.
void moveWithin(FileImage& image, int64_t from, int64_t to, size_t n);

// Length of the image, as a file length.
inline int64_t imageSize(const FileImage& image) { return int64_t(image.bytes.size()); }

// Length of the file as found, with what a reader's load left unread.
inline int64_t fileSize(const FileImage& image) { return imageSize(image) + image.unread; }

// True when the image differs from the file as opened.
bool isChanged(const FileImage& image);

// Replaces the whole content, marking the pages that differ; the image may shrink.
void replaceImage(FileImage& image, ByteBuffer bytes);

// The changed bytes: the pages' changed runs within the length at open (and the current length),
// runs that meet joined, then the bytes past the length at open; with gap, runs less than gap
// bytes apart are joined too. Ranges are sorted and disjoint. An image shorter than at open also
// has its bytes from its length on cut off.
std::vector<ByteRange> changedRanges(const FileImage& image, int64_t gap = 0);

// Reads the file at fd whole into image.bytes and sets originalSize, with room reserved for
// growth beyond the file's length (reserved before reading, so the bytes are not moved later);
// with checksum, also originalChecksum. A file longer than limit is refused unread, or with cut
// read up to limit only, the rest counted in unread.
Status loadImage(FileImage& image, size_t room = 0, bool checksum = false,
                 int64_t limit = INT64_MAX, bool cut = false);

// Forgets every change: the image is taken to equal its file, as if just loaded.
void markClean(FileImage& image);

}  // namespace mendex

#endif  // MENDEX_THESAURUS_FILE_IMAGE_H_
