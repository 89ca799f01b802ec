// What an image notes as changed: the runs the journal saves and the write-back writes.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "thesaurus/file_image.h"

namespace mendex {
namespace {

using Ranges = std::vector<std::pair<int64_t, int64_t>>;

// Turns the ranges into plain pairs that gtest can compare and print. The end is exclusive: two
// bytes written at 10 give {10, 12}.
Ranges rangesOf(const FileImage& image, int64_t gap) {
  Ranges out;
  for (const ByteRange& r : changedRanges(image, gap)) out.push_back({r.begin, r.end});
  return out;
}

// Granules here are 64 bytes, each keeping one run from its first to its last changed byte. Writes
// at 10 and 60 share granule 0, so the bytes between them count as well: {10, 62}. Those at 10 and
// 100 stay apart until a gap of 4096 bridges the 88 bytes between 12 and 100.
TEST(FileImage, NotesTheChangedRunOfEachGranule) {
  struct Case {
    const char* what;
    std::vector<std::pair<int64_t, std::string>> writes;  // offset, bytes
    int64_t gap;
    Ranges want;
  };
  const std::string two = "##", same = "aa";  // the image holds 'a' everywhere
  const Case cases[] = {
      {"one write", {{10, two}}, 0, {{10, 12}}},
      {"two in one granule: one run", {{10, two}, {60, two}}, 0, {{10, 62}}},
      {"across a granule's end", {{63, two}}, 0, {{63, 65}}},
      {"two granules apart", {{10, two}, {100, two}}, 0, {{10, 12}, {100, 102}}},
      {"joined across a gap", {{10, two}, {100, two}}, 4096, {{10, 102}}},
      {"runs that meet", {{62, two}, {64, two}}, 0, {{62, 66}}},
      {"the same bytes: nothing", {{10, same}}, 0, {}},
      {"over the end: the tail", {{299, two}}, 0, {{299, 301}}},
      {"a long run", {{5, std::string(200, '#')}}, 0, {{5, 205}}},
  };
  for (const Case& c : cases) {
    FileImage image;
    image.bytes.assign(300, 'a');
    image.originalSize = 300;
    for (const auto& [at, bytes] : c.writes) writeAt(image, at, bytes.data(), bytes.size());
    EXPECT_EQ(rangesOf(image, c.gap), c.want) << c.what;
    EXPECT_EQ(isChanged(image), !c.want.empty()) << c.what;
  }
}

TEST(FileImage, AMoveNotesWhereTheBytesLand) {
  FileImage image;
  image.bytes.assign(1000, 'a');
  image.bytes[0] = 'b';
  image.originalSize = 1000;
  moveWithin(image, 0, 70, 500);  // lands on 70..569: granules 1 (in part) to 8 (in part)
  // Only byte 70 gets a new value, the 'b'. The others are 'a' over 'a' and are noted all the
  // same, unlike a write of equal bytes through writeAt.
  EXPECT_EQ(rangesOf(image, 0), (Ranges{{70, 570}}));
  moveWithin(image, 0, 990, 20);  // grows the image by 10 bytes
  EXPECT_EQ(rangesOf(image, 0), (Ranges{{70, 570}, {990, 1010}}));
}

}  // namespace
}  // namespace mendex
