// A database file held whole in memory for the run.
//
// Every read and write of a run goes to the image, with the rules of the old file layer: a read
// copies what the image holds at the offset and leaves the rest of the destination as it was; a
// read or write at a negative offset does nothing; a write past the end extends the image,
// zero-filling any gap. The image remembers its length at open and which 4 KiB pages of that
// length it has changed, so the write-back touches only the changed pages and the appended tail.
#ifndef MENDEX_DATABASE_FILE_IMAGE_H_
#define MENDEX_DATABASE_FILE_IMAGE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "database/status.h"

namespace mendex {

inline constexpr int64_t kPageSize = 4096;

struct FileImage {
  FileImage() = default;
  explicit FileImage(std::string messageName) : name(std::move(messageName)) {}

  std::string name;  // the name a message gives, e.g. "QUILLERY.DAT"
  std::string path;  // the directory entry opened
  int fd = -1;
  std::vector<uint8_t> bytes;
  int64_t originalSize = 0;
  std::vector<uint8_t> dirtyPages;  // one flag per page of the first originalSize bytes
};

// Copies up to n bytes from offset into dest; bytes of dest past the image's end stay as they are.
void readAt(const FileImage& image, int64_t offset, void* dest, size_t n);

// Writes n bytes at offset (nothing when offset < 0), extending and zero-filling as needed.
void writeAt(FileImage& image, int64_t offset, const void* src, size_t n);

// Length of the image, as a file length.
inline int64_t imageSize(const FileImage& image) { return int64_t(image.bytes.size()); }

// True when the image differs from the file as opened.
bool isChanged(const FileImage& image);

// A run of changed bytes: [begin, end) of the image.
struct ByteRange {
  int64_t begin;
  int64_t end;
};

// Replaces the whole content, marking the pages that differ; the image may shrink.
void replaceImage(FileImage& image, std::vector<uint8_t> bytes);

// The changed bytes: maximal runs of changed pages within the length at open (and the current
// length), then the bytes past the length at open. Ranges are sorted and disjoint. An image
// shorter than at open also has its bytes from its length on cut off.
std::vector<ByteRange> changedRanges(const FileImage& image);

// Reads the file at fd whole into image.bytes and sets originalSize.
Status loadImage(FileImage& image);

// Forgets every change: the image is taken to equal its file.
void markClean(FileImage& image);

}  // namespace mendex

#endif  // MENDEX_DATABASE_FILE_IMAGE_H_
