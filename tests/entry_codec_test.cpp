// The entry codec of format.h: entries worked out by hand from the entry file's rules, read by
// EntryView and built by EntryWriter.
#include "thesaurus/format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db_fixture.h"

namespace mendex {
namespace {

using testing::hex;
using testing::toHex;

// What a view reads: the headword, then the record each slot names (below 1: an empty slot).
std::vector<int32_t> referencesOf(const EntryView& view) {
  std::vector<int32_t> records;
  for (int k = 1; k <= view.slotCount(); ++k) records.push_back(view.reference(k));
  return records;
}

// The format's example: 'brisk' = 62 72 69 73 6B, then its synonyms at records 4 and 2 as 4 + 1
// and 2 + 1, little-endian: headword length 5, entry length 9.
TEST(EntryCodec, ReadsAndBuildsTheFormatsExample) {
  const std::string bytes = hex("62 72 69 73 6B 05 00 03 00");
  const EntryView view{bytes, 5};
  EXPECT_EQ(view.headword(), "brisk");
  EXPECT_EQ(referencesOf(view), (std::vector<int32_t>{4, 2}));

  EntryWriter writer("brisk");
  writer.reference(4);
  writer.reference(2);
  EXPECT_EQ(toHex(std::string(writer.bytes())), "62 72 69 73 6B 05 00 03 00");
}

TEST(EntryCodec, ReadsEveryCornerAsTheReadersDo) {
  const struct {
    const char* what;
    std::string bytes;
    int headwordLength;
    std::string headword;
    std::vector<int32_t> references;
  } cases[] = {
      {"no reference part", "bee", 3, "bee", {}},
      {"an odd last byte is no slot", "ale" + hex("03 00 04"), 3, "ale", {2}},
      {"one odd byte alone", "ale" + hex("03"), 3, "ale", {}},
      {"values 0 and 1 are empty slots", "c" + hex("00 00 01 00 02 00"), 1, "c", {-1, 0, 1}},
      {"negative values are empty slots", "c" + hex("FF FF 00 80"), 1, "c", {-2, -32769}},
      {"little-endian, up to the largest value", "x" + hex("0A 01  FF 7F"), 1, "x", {265, 32766}},
      {"bytes above 7F in the headword", hex("E9 74 E9  04 00"), 3, hex("E9 74 E9"), {3}},
      {"an empty headword", hex("05 00"), 0, "", {4}},
      {"an empty entry", "", 0, "", {}},
      {"a headword length equal to the entry length", "brisk", 5, "brisk", {}},
      {"a headword length past the entry length", "bri", 5, "bri", {}},
      {"a headword length of 255", "br" + hex("05 00"), 255, "br" + hex("05 00"), {}},
  };
  for (const auto& c : cases) {
    const EntryView view{c.bytes, c.headwordLength};
    EXPECT_EQ(toHex(std::string(view.headword())), toHex(c.headword)) << c.what;
    EXPECT_EQ(referencesOf(view), c.references) << c.what;
  }
}

// A slot is a record's (record + 1) or an empty one (0); kEmpty stands for the latter here.
constexpr int32_t kEmpty = -1;

TEST(EntryCodec, BuildsEntriesThatReadBack) {
  const std::string longest(253, 'w');  // with one reference, the 255 bytes an entry can hold
  const struct {
    const char* what;
    std::string headword;
    std::vector<int32_t> slots;
    std::string bytes;
  } cases[] = {
      {"a headword alone", "eel", {}, "eel"},
      {"an empty slot is 0", "ale", {2, kEmpty}, "ale" + hex("03 00 00 00")},
      {"no headword", "", {265, 32766, kEmpty}, hex("0A 01 FF 7F 00 00")},
      {"bytes above 7F in the headword", hex("E9 74 E9"), {3}, hex("E9 74 E9 04 00")},
      {"255 bytes", longest, {4}, longest + hex("05 00")},
  };
  for (const auto& c : cases) {
    EntryWriter writer(c.headword);
    for (int32_t record : c.slots) {
      if (record == kEmpty)
        writer.emptySlot();
      else
        writer.reference(record);
    }
    EXPECT_TRUE(writer.fits()) << c.what;
    EXPECT_EQ(toHex(std::string(writer.bytes())), toHex(c.bytes)) << c.what;
    const EntryView view{writer.bytes(), int(c.headword.size())};
    EXPECT_EQ(toHex(std::string(view.headword())), toHex(c.headword)) << c.what;
    EXPECT_EQ(referencesOf(view), c.slots) << c.what;  // an empty slot reads as record -1
  }
}

// An entry holds at most 255 bytes: the writer leaves out a part that would pass them, and says
// that what it holds is no whole entry.
TEST(EntryCodec, LeavesOutWhatWouldPassTheLongestEntry) {
  EntryWriter slotPast(std::string(254, 'w'));
  slotPast.reference(1);
  EXPECT_FALSE(slotPast.fits());
  EXPECT_EQ(slotPast.bytes(), std::string(254, 'w'));

  EntryWriter headwordPast(std::string(256, 'w'));
  EXPECT_FALSE(headwordPast.fits());
  EXPECT_EQ(headwordPast.bytes(), "");
  headwordPast.reference(1);
  EXPECT_FALSE(headwordPast.fits());  // a later part that fits leaves it no whole entry
}

}  // namespace
}  // namespace mendex
