// Seeded benchmark cases: a consistent database of H random headwords and a CR LF log of L
// lines that mendex applies without refusing any.
#ifndef MENDEX_BENCH_GENERATE_H_
#define MENDEX_BENCH_GENERATE_H_

#include <cstdint>
#include <string>

namespace mendex::bench {

struct Case {
  std::string dat, ndx, srt, log;
};

// H distinct headwords of 3 to 14 lower-case letters (about one in ten with an inner space),
// each with 0 to 8 synonyms; then L log lines: about 60% "A" on existing headwords (half to
// existing targets, half to new words), 20% "D" (most naming a listed synonym), 15% "*", 5% on
// missing headwords. New words are rationed so that the database stays within 16,382 headwords.
Case generateCase(int headwords, int lines, uint64_t seed);

}  // namespace mendex::bench

#endif  // MENDEX_BENCH_GENERATE_H_
