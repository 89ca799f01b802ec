#include "database/file_image.h"

#include "database/file_layer.h"

#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <sys/stat.h>

namespace mendex {

Status Status::Error(std::string file, int err) {
  return Status{false, std::move(file), std::strerror(err)};
}

void readPartly(const FileImage& image, int64_t offset, void* dest, size_t n) {
  ImageView(image).readPartly(offset, static_cast<uint8_t*>(dest), int64_t(n));
}

// Marks the pages of [begin, end) that lie within the length at open; bytes past it are the
// appended tail, always written back.
static void markDirty(FileImage& image, int64_t begin, int64_t end) {
  if (end > image.originalSize) end = image.originalSize;
  if (begin >= end) return;
  size_t pages = size_t((image.originalSize + kPageSize - 1) / kPageSize);
  if (image.dirtyPages.size() < pages) image.dirtyPages.resize(pages, 0);
  for (int64_t p = begin / kPageSize; p <= (end - 1) / kPageSize; ++p) image.dirtyPages[p] = 1;
}

void watchBytes(FileImage& image, int64_t offset, size_t n) {
  int64_t end = offset + int64_t(n);
  if (offset < 0) offset = 0;
  if (offset >= end) return;
  size_t words = size_t((end + 63) / 64);
  if (image.watched.size() < words) image.watched.resize(words, 0);
  for (int64_t b = offset; b < end; ++b) image.watched[size_t(b / 64)] |= uint64_t(1) << (b % 64);
}

void clearWatch(FileImage& image) { image.watched.clear(); }

// True when a byte of [begin, end) is watched.
static bool anyWatched(const FileImage& image, int64_t begin, int64_t end) {
  end = std::min<int64_t>(end, int64_t(image.watched.size()) * 64);
  for (int64_t b = begin; b < end; ++b)
    if (image.watched[size_t(b / 64)] >> (b % 64) & 1) return true;
  return false;
}

// Counts a write of [offset, end) that changes the image: it may change watched bytes there and,
// when it extends the image, in the gap between the old end and offset.
static void countWrite(FileImage& image, int64_t offset, int64_t end, int64_t oldSize) {
  if (anyWatched(image, std::min(offset, oldSize), end)) ++image.watchedWrites;
  markDirty(image, offset, end);
  ++image.writes;
}

void writeAt(FileImage& image, int64_t offset, const void* src, size_t n) {
  if (offset < 0 || n == 0) return;
  const int64_t oldSize = imageSize(image);
  int64_t end = offset + int64_t(n);
  if (end > oldSize) {
    image.bytes.resize(size_t(end), 0);
  } else if (std::memcmp(image.bytes.data() + offset, src, n) == 0) {
    return;  // same bytes: nothing to write back
  }
  std::memcpy(image.bytes.data() + offset, src, n);
  countWrite(image, offset, end, oldSize);
}

void moveWithin(FileImage& image, int64_t from, int64_t to, size_t n) {
  if (n == 0) return;
  const int64_t oldSize = imageSize(image);
  int64_t end = to + int64_t(n);
  if (end > oldSize) image.bytes.resize(size_t(end), 0);
  std::memmove(image.bytes.data() + to, image.bytes.data() + from, n);
  countWrite(image, to, end, oldSize);
}

void replaceImage(FileImage& image, std::vector<uint8_t> bytes) {
  int64_t common = std::min<int64_t>(imageSize(image), int64_t(bytes.size()));
  for (int64_t p = 0; p < common; p += kPageSize) {
    int64_t n = std::min(kPageSize, common - p);
    if (std::memcmp(image.bytes.data() + p, bytes.data() + p, size_t(n)) != 0)
      markDirty(image, p, p + n);
  }
  image.bytes = std::move(bytes);
  ++image.writes;
  ++image.generation;
  clearWatch(image);
}

bool isChanged(const FileImage& image) {
  if (imageSize(image) != image.originalSize) return true;
  for (uint8_t d : image.dirtyPages)
    if (d) return true;
  return false;
}

std::vector<ByteRange> changedRanges(const FileImage& image) {
  std::vector<ByteRange> ranges;
  auto add = [&](int64_t begin, int64_t end) {
    if (!ranges.empty() && ranges.back().end == begin)
      ranges.back().end = end;
    else
      ranges.push_back({begin, end});
  };
  for (size_t p = 0; p < image.dirtyPages.size(); ++p) {
    if (!image.dirtyPages[p]) continue;
    int64_t begin = int64_t(p) * kPageSize;
    int64_t end = std::min({begin + kPageSize, image.originalSize, imageSize(image)});
    if (begin < end) add(begin, end);
  }
  if (imageSize(image) > image.originalSize) add(image.originalSize, imageSize(image));
  return ranges;
}

Status loadImage(FileImage& image, size_t room) {
  image.bytes.clear();
  struct stat st;
  if (fstat(image.fd, &st) != 0) return Status::Error(image.name, errno);
  image.bytes.reserve(size_t(st.st_size > 0 ? st.st_size : 0) + room);
  if (lseek(image.fd, 0, SEEK_SET) != 0) return Status::Error(image.name, errno);
  if (int err = readWhole(image.fd, image.bytes); err != 0) return Status::Error(image.name, err);
  image.originalSize = imageSize(image);
  image.dirtyPages.assign(0, 0);
  ++image.generation;
  clearWatch(image);
  return Status::Ok();
}

void markClean(FileImage& image) {
  image.originalSize = imageSize(image);
  image.dirtyPages.assign(0, 0);
  ++image.generation;
  clearWatch(image);
}

}  // namespace mendex
