// Helpers of the MyThes tests: a database in a directory, what the real engine (libmythes)
// gives for a word, and the names a directory holds.
#ifndef MENDEX_TESTS_MYTHES_FIXTURE_H_
#define MENDEX_TESTS_MYTHES_FIXTURE_H_

#include <cstdio>  // mythes.hxx uses FILE without including it
#include <mythes.hxx>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/escape.h"
#include "db_fixture.h"

namespace mendex::testing {

// A database of words in a fresh directory.
struct Db {
  TempDir dir;
  explicit Db(const std::vector<Word>& words) {
    DbFiles f = buildDatabase(words);
    dir.write("QUILLERY.DAT", f.dat);
    dir.write("QUILLERY.NDX", f.ndx);
    dir.write("QUILLERY.SRT", f.srt);
  }
};

inline std::vector<std::string> split(const std::string& text, char at) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, at)) parts.push_back(part);
  return parts;
}

// A dump's lines as fields, unescaped.
inline std::vector<std::vector<std::string>> dumpLines(const std::string& dump) {
  std::vector<std::vector<std::string>> lines;
  for (const std::string& line : split(dump, '\n')) {
    std::vector<std::string> fields;
    for (const std::string& f : split(line + "\t", '\t')) {
      std::string raw;
      EXPECT_TRUE(unescapeField(f, raw)) << f;
      fields.push_back(raw);
    }
    lines.push_back(fields);
  }
  return lines;
}

struct EngineMeaning {
  std::string definition;
  std::vector<std::string> terms;
  bool operator==(const EngineMeaning&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const EngineMeaning& m) {
  os << "{" << m.definition << ":";
  for (const std::string& t : m.terms) os << " [" << t << "]";
  return os << "}";
}

// What the engine gives for word.
inline std::vector<EngineMeaning> lookUp(MyThes& engine, const std::string& word) {
  mentry* meanings = nullptr;
  const int n = engine.Lookup(word.c_str(), int(word.size()), &meanings);
  std::vector<EngineMeaning> out;
  for (int i = 0; i < n; ++i) {
    EngineMeaning m{meanings[i].defn, {}};
    for (int k = 0; k < meanings[i].count; ++k) m.terms.push_back(meanings[i].psyns[k]);
    out.push_back(m);
  }
  if (n > 0) engine.CleanUpAfterLookup(&meanings, n);
  return out;
}

// The files a directory holds, as names (the contents of the database files are compared
// elsewhere).
inline std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : testing::listDirectory(dir)) names.push_back(name);
  return names;
}

inline const std::vector<std::string> kDbNames = {"QUILLERY.DAT", "QUILLERY.NDX", "QUILLERY.SRT"};

inline std::vector<std::string> withDb(std::vector<std::string> names) {
  names.insert(names.end(), kDbNames.begin(), kDbNames.end());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace mendex::testing

#endif  // MENDEX_TESTS_MYTHES_FIXTURE_H_
