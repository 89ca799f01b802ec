#include "thesaurus/file_image.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "base/checksum.h"
#include "base/file_layer.h"

namespace mendex {

void readPartly(const FileImage& image, int64_t offset, void* dest, size_t n) {
  ImageView(image).readPartly(offset, static_cast<uint8_t*>(dest), int64_t(n));
}

// Gives the image a changed run for every granule of its length at open.
[[gnu::noinline]] static void sizeDirty(FileImage& image) {
  image.dirty.resize(size_t((image.originalSize + kGranuleSize - 1) / kGranuleSize));
  image.dirtyMasks.resize((image.dirty.size() + 63) / 64);
}

// Widens granule g's run to take in [from, to) (offsets within it).
static void widen(FileImage& image, size_t g, int64_t from, int64_t to) {
  GranuleRun& run = image.dirty[g];
  const auto b = uint8_t(from), e = uint8_t(to);
  run = run.begin == run.end ? GranuleRun{b, e}
                             : GranuleRun{std::min(run.begin, b), std::max(run.end, e)};
  image.dirtyMasks[g / 64] |= uint64_t(1) << (g % 64);
}

// Sets the bits of granules [from, to) in masks: a word at a time between the first and last.
static void markGranules(std::vector<uint64_t>& masks, size_t from, size_t to) {
  if (from >= to) return;
  const auto bits = [](size_t lo, size_t hi) {  // bits lo..hi - 1 of a word, 0 <= lo < hi <= 64
    return (~uint64_t(0) << lo) & (~uint64_t(0) >> (64 - hi));
  };
  const size_t firstWord = from / 64, lastWord = (to - 1) / 64;
  if (firstWord == lastWord) {
    masks[firstWord] |= bits(from % 64, (to - 1) % 64 + 1);
    return;
  }
  masks[firstWord] |= bits(from % 64, 64);
  std::fill(masks.begin() + int64_t(firstWord) + 1, masks.begin() + int64_t(lastWord),
            ~uint64_t(0));
  masks[lastWord] |= bits(0, (to - 1) % 64 + 1);
}

// Notes [begin, end) as changed, as far as it lies within the length at open; bytes past it are
// the appended tail, always written back.
void markChangedWithin(FileImage& image, int64_t begin, int64_t end) {
  if (end > image.originalSize) end = image.originalSize;  // begin >= 0: see writeAt
  const size_t first = size_t(begin) / kGranuleSize, last = size_t(end - 1) / kGranuleSize;
  if (image.dirty.size() <= last) sizeDirty(image);
  if (first == last) {  // the common case: a record or a few references
    const int64_t base = int64_t(first) * kGranuleSize;
    return widen(image, first, begin - base, end - base);
  }
  // A longer run (a move of sort slots): its first and last granules in part, those between
  // whole.
  widen(image, first, begin - int64_t(first) * kGranuleSize, kGranuleSize);
  std::fill(image.dirty.begin() + int64_t(first) + 1, image.dirty.begin() + int64_t(last),
            GranuleRun{0, uint8_t(kGranuleSize)});
  markGranules(image.dirtyMasks, first + 1, last);
  widen(image, last, 0, end - int64_t(last) * kGranuleSize);
}

void writeAt(FileImage& image, int64_t offset, const void* src, size_t n) {
  if (offset < 0 || n == 0) return;
  const int64_t oldSize = imageSize(image);
  int64_t end = offset + int64_t(n);
  if (offset == oldSize) {  // an append: a range insert, cheaper than appendSpace and a copy
    const auto* from = static_cast<const uint8_t*>(src);
    image.bytes.insert(image.bytes.end(), from, from + n);
    markChanged(image, offset, end);
    return;
  }
  if (end > oldSize) {
    image.bytes.resize(size_t(end), 0);
  } else if (std::memcmp(image.bytes.data() + offset, src, n) == 0) {
    return;  // same bytes: nothing to write back
  }
  std::memcpy(image.bytes.data() + offset, src, n);
  markChanged(image, offset, end);
}

uint8_t* appendSpace(FileImage& image, size_t n) {
  const int64_t offset = imageSize(image);
  image.bytes.resize(image.bytes.size() + n, 0);
  markChanged(image, offset, offset + int64_t(n));
  return image.bytes.data() + offset;
}

void moveWithin(FileImage& image, int64_t from, int64_t to, size_t n) {
  if (n == 0) return;
  const int64_t oldSize = imageSize(image);
  int64_t end = to + int64_t(n);
  if (end > oldSize) image.bytes.resize(size_t(end), 0);
  std::memmove(image.bytes.data() + to, image.bytes.data() + from, n);
  markChanged(image, to, end);
}

void replaceImage(FileImage& image, ByteBuffer bytes) {
  int64_t common = std::min<int64_t>(imageSize(image), int64_t(bytes.size()));
  for (int64_t p = 0; p < common; p += kPageSize) {
    int64_t n = std::min(kPageSize, common - p);
    if (std::memcmp(image.bytes.data() + p, bytes.data() + p, size_t(n)) != 0)
      markChanged(image, p, p + n);
  }
  image.bytes = std::move(bytes);
  ++image.generation;
}

bool isChanged(const FileImage& image) {
  if (imageSize(image) != image.originalSize) return true;
  for (uint64_t mask : image.dirtyMasks)
    if (mask != 0) return true;
  return false;
}

std::vector<ByteRange> changedRanges(const FileImage& image, int64_t gap) {
  std::vector<ByteRange> ranges;
  const int64_t end = std::min(image.originalSize, imageSize(image));
  auto add = [&](ByteRange r) {
    if (!ranges.empty() && r.begin <= ranges.back().end + gap)
      ranges.back().end = std::max(ranges.back().end, r.end);
    else
      ranges.push_back(r);
  };
  for (size_t page = 0; page < image.dirtyMasks.size(); ++page)
    for (uint64_t mask = image.dirtyMasks[page]; mask != 0; mask &= mask - 1) {
      const size_t g = page * 64 + size_t(std::countr_zero(mask));
      const GranuleRun run = image.dirty[g];
      const int64_t base = int64_t(g) * kGranuleSize;
      const ByteRange r{base + run.begin, std::min(base + run.end, end)};
      if (r.begin < r.end) add(r);
    }
  if (imageSize(image) > image.originalSize) add({image.originalSize, imageSize(image)});
  return ranges;
}

Status loadImage(FileImage& image, size_t room, bool checksum, int64_t limit, bool cut) {
  image.bytes.clear();
  image.unread = 0;
  struct stat st;
  if (fstat(image.fd, &st) != 0) return Status::Error(image.name, errno);
  int64_t size = st.st_size > 0 ? int64_t(st.st_size) : 0;
  if (S_ISREG(st.st_mode) && size > limit) {
    if (!cut)
      return Status::Refused(image.name, "holds " + std::to_string(size) +
                                             " bytes, more than the format can address (" +
                                             std::to_string(limit) + "); nothing was changed");
    image.unread = size - limit;
    size = limit;
  }
  image.bytes.reserve(size_t(size) + room);
  if (lseek(image.fd, 0, SEEK_SET) != 0) return Status::Error(image.name, errno);
  uint32_t crc = 0;
  const Status s =
      S_ISREG(st.st_mode)
          ? readFirst(image.fd, image.name, image.bytes, size_t(size), checksum ? &crc : nullptr)
          : readWhole(image.fd, image.name, image.bytes, checksum ? &crc : nullptr);
  if (!s.ok()) return s;
  markClean(image);
  image.originalChecksum = crc;
  image.checksumKnown = checksum;
  return Status::Ok();
}

void markClean(FileImage& image) {
  image.originalSize = imageSize(image);
  image.checksumKnown = false;
  image.dirty.clear();
  image.dirtyMasks.clear();
  ++image.generation;
}

}  // namespace mendex
