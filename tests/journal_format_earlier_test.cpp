// The earlier journal format, MDXJRNL3, which a journal left by an earlier release still is: its
// worked examples, as its header gave them, encoded through the structs and decoded again.
#include <gtest/gtest.h>

#include "db_fixture.h"
#include "journal_examples.h"

namespace mendex {
namespace {

using testing::buildDatabase;
using testing::DbFiles;
using namespace testing;

// ---- The earlier format, MDXJRNL3: its worked examples as its header gave them -------------

// The hex of the header's example 1, without its checksum: the files of ale (D) bee's commit.
std::string example1Body(const DbFiles& f) {
  return testing::hex("4D 44 58 4A 52 4E 4C 33  41 00 00 00 00 00 00 00") +
         testing::hex("01  08 00 00 00 00 00 00 00") + crcOf(f.dat) + testing::hex("01 00 00 00") +
         testing::hex("    03 00 00 00 00 00 00 00  02 00 00 00  03 00") +
         testing::hex("01  0A 00 00 00 00 00 00 00") + crcOf(f.ndx) + testing::hex("00 00 00 00") +
         testing::hex("01  04 00 00 00 00 00 00 00") + crcOf(f.srt) + testing::hex("00 00 00 00");
}

std::string example2() {
  const std::string ale(kExample2Files[0], 3), ndx(kExample2Files[1], 5), srt(kExample2Files[2], 2);
  const std::string j =
      testing::hex("4D 44 58 4A 52 4E 4C 33  A9 00 00 00 00 00 00 00") +
      testing::hex("00  0C 00 00 00 00 00 00 00  07 00 00 00") +
      testing::hex("    00 F1 53 65 00 00 00 00  05 00 00 00") +
      testing::hex("    03 00 00 00 00 00 00 00") + crcOf(ale) + testing::hex("01 00 00 00") +
      testing::hex("    00 00 00 00 00 00 00 00  03 00 00 00  61 6C 65") +
      testing::hex("00  0D 00 00 00 00 00 00 00  07 00 00 00") +
      testing::hex("    00 F1 53 65 00 00 00 00  06 00 00 00") +
      testing::hex("    05 00 00 00 00 00 00 00") + crcOf(ndx) + testing::hex("01 00 00 00") +
      testing::hex("    00 00 00 00 00 00 00 00  05 00 00 00  01 00 00 03 03") +
      testing::hex("00  0E 00 00 00 00 00 00 00  07 00 00 00") +
      testing::hex("    00 F1 53 65 00 00 00 00  07 00 00 00") +
      testing::hex("    02 00 00 00 00 00 00 00") + crcOf(srt) + testing::hex("01 00 00 00") +
      testing::hex("    00 00 00 00 00 00 00 00  02 00 00 00  01 00");
  return j + crcOf(j);
}

std::string example3(const DbFiles& f) {
  std::string j = example1Body(f) + testing::hex("01  09 00 00 00 00 00 00 00  09 00 00 00") +
                  testing::hex("    63 61 74 20 28 2A 29 0D 0A");
  j.replace(8, 8, testing::hex("57 00 00 00 00 00 00 00"));
  return j + crcOf(j);
}

// Example 1's journal, encoded part by part through the structs; with the log part of example 3.
std::vector<uint8_t> encodeExample1(const DbFiles& f, bool withLog) {
  using namespace journal;
  auto crc = [](const std::string& b) { return crc32c(0, b.data(), b.size()); };
  std::vector<uint8_t> j;
  append(j, Header{kWithoutAfterMagic});
  append(j, FileHead{kExisted, false, {}, 8, crc(f.dat), 1});
  append(j, RangeHead{3, 2});
  j.push_back(0x03), j.push_back(0x00);
  append(j, FileHead{kExisted, false, {}, 10, crc(f.ndx), 0});
  append(j, FileHead{kExisted, false, {}, 4, crc(f.srt), 0});
  if (withLog) {
    const std::string line = "cat (*)\r\n";
    append(j, LogHead{kExisted, 9, uint32_t(line.size())});
    j.insert(j.end(), line.begin(), line.end());
  }
  seal(j);
  return j;
}

TEST(JournalFormat, TheEarlierFormatsExamplesStillEncodeAsShown) {
  using namespace journal;
  const DbFiles f = buildDatabase({{"ale", {"bee"}}, {"bee", {}}});
  ASSERT_EQ(testing::toHex(f.dat), "61 6C 65 03 00 62 65 65");
  ASSERT_EQ(f.ndx.size(), 10u);
  ASSERT_EQ(f.srt.size(), 4u);
  const std::string one = example1Body(f);
  EXPECT_EQ(testing::toHex(bytesOf(encodeExample1(f, false))), testing::toHex(one + crcOf(one)));
  EXPECT_EQ(testing::toHex(bytesOf(encodeExample1(f, true))), testing::toHex(example3(f)));

  std::vector<uint8_t> j;
  append(j, Header{kWithoutAfterMagic});
  for (int i = 0; i < 3; ++i) {
    const std::string content(kExample2Files[i], kExample2Sizes[i]);
    const uint32_t size = uint32_t(content.size());
    append(j,
           FileHead{kCreated, true, example2Identity(i), size, crc32c(0, content.data(), size), 1});
    append(j, RangeHead{0, size});
    j.insert(j.end(), content.begin(), content.end());
  }
  seal(j);
  EXPECT_EQ(testing::toHex(bytesOf(j)), testing::toHex(example2()));

  // The sizes of the byte table.
  EXPECT_EQ(Header::kSize, 16u);
  EXPECT_EQ(FileHead::kSize, 17u);
  EXPECT_EQ(FileHead::kIdentifiedSize, 41u);
  EXPECT_EQ(FileIdentity::kSize, 24u);
  EXPECT_EQ(RangeHead::kSize, 12u);
  EXPECT_EQ(LogHead::kSize, 13u);
  EXPECT_EQ(Trailer::kSize, 4u);
}

TEST(JournalFormat, TheEarlierFormatsExamplesStillDecode) {
  using namespace journal;
  const DbFiles f = buildDatabase({{"ale", {"bee"}}, {"bee", {}}});
  auto crc = [](const std::string& b) { return crc32c(0, b.data(), b.size()); };
  {
    const std::string e = example3(f);
    const std::vector<uint8_t> j(e.begin(), e.end());
    SavedFiles files;
    SavedLog log;
    ASSERT_EQ(parseJournal(j, files, &log), JournalForm::kComplete);
    const std::string* contents[] = {&f.dat, &f.ndx, &f.srt};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(files[i].kind, kExisted);
      EXPECT_FALSE(files[i].identified);
      EXPECT_EQ(files[i].length, int64_t(contents[i]->size()));
      EXPECT_EQ(files[i].checksum, crc(*contents[i]));
    }
    ASSERT_EQ(files[0].ranges.size(), 1u);
    EXPECT_EQ(files[0].ranges[0].offset, 3);
    ASSERT_EQ(files[0].ranges[0].size, 2u);
    EXPECT_EQ(files[0].ranges[0].bytes[0], 0x03);
    EXPECT_EQ(files[0].ranges[0].bytes[1], 0x00);
    EXPECT_TRUE(files[1].ranges.empty() && files[2].ranges.empty());
    ASSERT_TRUE(log.present);
    EXPECT_EQ(log.kind, kExisted);
    EXPECT_EQ(log.length, 9);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(log.bytes), log.size), "cat (*)\r\n");
    expectEveryByteCounts(j);
  }
  {
    const std::string e = example2();
    const std::vector<uint8_t> j(e.begin(), e.end());
    SavedFiles files;
    SavedLog log;
    ASSERT_EQ(parseJournal(j, files, &log), JournalForm::kComplete);
    EXPECT_FALSE(log.present);
    for (int i = 0; i < 3; ++i) {
      const std::string content(kExample2Files[i], kExample2Sizes[i]);
      EXPECT_EQ(files[i].kind, kCreated);
      EXPECT_TRUE(files[i].identified);
      EXPECT_EQ(files[i].identity, example2Identity(i));
      EXPECT_EQ(files[i].length, int64_t(content.size()));
      EXPECT_EQ(files[i].checksum, crc(content));
      ASSERT_EQ(files[i].ranges.size(), 1u);
      EXPECT_EQ(files[i].ranges[0].offset, 0);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(files[i].ranges[0].bytes),
                            files[i].ranges[0].size),
                content);
    }
  }
}

}  // namespace
}  // namespace mendex
