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

// The bits of one bitmap word that lie in [begin, end), for the word holding bit begin or bit
// end - 1.
static uint64_t lowMask(int64_t begin) { return ~uint64_t(0) << (begin % 64); }
static uint64_t highMask(int64_t end) { return ~uint64_t(0) >> (63 - (end - 1) % 64); }

// Sets the bits of [begin, end) in the bitmap, growing it as needed.
static void setBits(std::vector<uint64_t>& map, int64_t begin, int64_t end) {
  const size_t first = size_t(begin / 64), last = size_t((end - 1) / 64);
  if (map.size() <= last) map.resize(std::max(last + 1, 2 * map.size()), 0);  // grown rarely
  if (first == last) {
    map[first] |= lowMask(begin) & highMask(end);
    return;
  }
  map[first] |= lowMask(begin);
  for (size_t w = first + 1; w < last; ++w) map[w] = ~uint64_t(0);
  map[last] |= highMask(end);
}

// Bytes inside the image go into the bitmap; bytes past its end are kept as ranges until the
// image grows over them, so that the bitmap never outgrows the image.
void watchBytes(FileImage& image, int64_t offset, size_t n) {
  int64_t end = offset + int64_t(n);
  if (offset < 0) offset = 0;
  if (offset >= end) return;
  const int64_t size = imageSize(image);
  if (offset < size) setBits(image.watched, offset, std::min(end, size));
  if (end > size) {
    const int64_t from = std::max(offset, size);
    image.watchedPast.push_back({from, end});
    image.watchedPastFrom = std::min(image.watchedPastFrom, from);
  }
}

// After the image has grown: watched bytes past the old end that now lie inside it go into the
// bitmap.
static void takeInWatched(FileImage& image) {
  const int64_t size = imageSize(image);
  if (image.watchedPastFrom >= size) return;
  size_t kept = 0;
  int64_t from = INT64_MAX;
  for (ByteRange r : image.watchedPast) {
    if (r.begin < size) {
      setBits(image.watched, r.begin, std::min(r.end, size));
      if (r.end <= size) continue;
      r.begin = size;
    }
    image.watchedPast[kept++] = r;
    from = std::min(from, r.begin);
  }
  image.watchedPast.resize(kept);
  image.watchedPastFrom = from;
}

void clearWatch(FileImage& image) {
  image.watched.clear();
  image.watchedPast.clear();
  image.watchedPastFrom = INT64_MAX;
}


// True when a byte of [begin, end) is watched.
static bool anyWatched(const FileImage& image, int64_t begin, int64_t end) {
  const std::vector<uint64_t>& map = image.watched;
  end = std::min<int64_t>(end, int64_t(map.size()) * 64);
  if (begin >= end) return false;
  const size_t first = size_t(begin / 64), last = size_t((end - 1) / 64);
  if (first == last) return (map[first] & lowMask(begin) & highMask(end)) != 0;
  if (map[first] & lowMask(begin)) return true;
  for (size_t w = first + 1; w < last; ++w)
    if (map[w]) return true;
  return (map[last] & highMask(end)) != 0;
}

// Counts a write of [offset, end) that changes the image: it may change watched bytes there and,
// when it extends the image, in the gap between the old end and offset.
static void countWrite(FileImage& image, int64_t offset, int64_t end, int64_t oldSize) {
  // Bytes past the old end change only by a write that extends the image: it covers them from
  // the old end to its own end.
  if (anyWatched(image, std::min(offset, oldSize), end) ||
      (end > oldSize && image.watchedPastFrom < end))
    ++image.watchedWrites;
  if (end > oldSize) takeInWatched(image);
  markDirty(image, offset, end);
  ++image.writes;
}

void writeAt(FileImage& image, int64_t offset, const void* src, size_t n) {
  if (offset < 0 || n == 0) return;
  const int64_t oldSize = imageSize(image);
  int64_t end = offset + int64_t(n);
  if (offset == oldSize) {  // an append
    const auto* from = static_cast<const uint8_t*>(src);
    image.bytes.insert(image.bytes.end(), from, from + n);
    countWrite(image, offset, end, oldSize);
    return;
  }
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
