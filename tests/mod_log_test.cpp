#include "run/mod_log.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace mendex {
namespace {

struct ParseCase {
  std::string line, headword, action, target;
};

TEST(ParseModLine, SplitsFieldsByFixedIndexes) {
  const std::vector<ParseCase> cases = {
      {"brisk (A) lively", "brisk", "A", "lively"},
      {"brisk (A) lively [note]", "brisk", "A", "lively"},
      {"zestful (*)", "zestful", "*", ""},
      {"brisk", "brisk", "r", "k"},              // no " (": whole line, second byte, from 4
      {" (D) quick", "", "D", "quick"},          // begins with " ("
      {"brisk (*) [x]", "brisk", "*", "[x]"},    // q - p - 5 = -1: to the end
      {"brisk (A) ", "brisk", "A", ""},          // empty target
      {"brisk (A) lively one", "brisk", "A", "lively one"},
      {"big cat (A) feline [a] [b]", "big cat", "A", "feline"},
      {"a [b] (A) c", "a [b]", "A", "c"},        // " [" before " (": count negative
      {"brisk (A) lively  [x]", "brisk", "A", "lively "},
      {"brisk (A)x", "brisk", "A", ""},          // p + 5 is the end
      {"brisk (", "brisk", "", ""},
      {"", "", "", ""},
      {"x", "x", "", ""},
      {"ab", "ab", "b", ""},
      {"abcdef", "abcdef", "b", "ef"},           // p = -1: target from index 4
  };
  for (const ParseCase& c : cases) {
    ModLine m = parseModLine(c.line);
    EXPECT_EQ(m.headword, c.headword) << c.line;
    EXPECT_EQ(m.action, c.action) << c.line;
    EXPECT_EQ(m.target, c.target) << c.line;
  }
}

std::vector<std::string> readAll(const std::string& bytes) {
  ModLog log;
  log.bytes = bytes;
  std::vector<std::string> lines;
  while (!atEnd(log)) lines.emplace_back(readModLine(log));
  return lines;
}

struct ReadCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;
};

TEST(ReadModLine, SplitsLinesAtEachKindOfEnd) {
  const std::string long200(200, 'w');
  const std::vector<ReadCase> cases = {
      {"crlf", "a (A) b\r\nc (D) d\r\n", {"a (A) b", "c (D) d"}},
      {"lf", "a (A) b\nc (D) d\n", {"a (A) b", "c (D) d"}},
      {"lone cr keeps next byte", "ab\rcd\r\n", {"ab", "cd"}},
      {"last line without end", "ab\r\ncd", {"ab", "cd"}},
      {"final ctrl-z", "ab\r\n\x1a", {"ab", ""}},
      {"ctrl-z ends last line, skips a byte", "ab\x1axy", {"ab", "y"}},
      {"ctrl-z before cr stays inside", "a\x1a" "b\r\nc", {"a\x1a" "b", "c"}},
      {"empty lines", "\r\n\r\n", {"", ""}},
      {"lf cr is two ends", "a\n\rb", {"a", "", "b"}},
      {"200-byte line whole", long200 + "\r\nx\r\n", {long200, "x"}},
      {"128-byte line, no extra line", std::string(128, 'v') + "\r\n", {std::string(128, 'v')}},
      {"empty log", "", {}},
      {"ctrl-z at the very end after text", "ab\x1a", {"ab"}},
  };
  for (const ReadCase& c : cases) EXPECT_EQ(readAll(c.bytes), c.lines) << c.name;
}

TEST(ReadModLine, LogWithoutLineEndsIsScannedOnce) {
  // Many Ctrl-Z separated lines and no CR or LF: each line is found without rescanning the rest.
  std::string bytes;
  for (int i = 0; i < 200000; ++i) bytes += "w\x1a.";
  std::vector<std::string> lines = readAll(bytes);
  ASSERT_EQ(lines.size(), 200000u);
  EXPECT_EQ(lines[0], "w");
  EXPECT_EQ(lines[1], "w");
}

}  // namespace
}  // namespace mendex
