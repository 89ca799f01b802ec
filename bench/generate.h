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

// How new headwords arrive in the log.
enum class Shape {
  kSettled,  // as long as there is room, then never: headwords stop changing early on
  kSteady,   // all through the log, rationed so that the room lasts to its end
  kFull,     // the log asks for them, but the database is full: those lines are refused
};

// H distinct headwords of 3 to 14 lower-case letters (about one in ten with an inner space),
// each with 0 to 8 synonyms; then L log lines: about 60% "A" on existing headwords (half of them
// naming new words when the shape lets them come), 20% "D" (nine in ten naming a listed
// synonym), 15% "*", 5% on missing headwords. The database stays within 16,382 headwords, but
// for kFull, which starts (and stays) at H.
Case generateCase(int headwords, int lines, uint64_t seed, Shape shape = Shape::kSettled);

// "settled", "steady", "full".
const char* shapeName(Shape shape);

}  // namespace mendex::bench

#endif  // MENDEX_BENCH_GENERATE_H_
