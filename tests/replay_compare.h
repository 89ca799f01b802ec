// The replay against the reference replay (reference_replay.h): the three files, the progress
// messages, the counts and every refusal must be the same, with the headword index never used,
// used from the first lookup, and built when the run decides to.
#ifndef MENDEX_TESTS_REPLAY_COMPARE_H_
#define MENDEX_TESTS_REPLAY_COMPARE_H_

#include <string>

#include "db_fixture.h"

namespace mendex::testing {

enum class Index { kNever, kFromTheStart, kAsTheRunDecides };

// Replays log on files in the three ways and compares each with the reference (gtest
// assertions, where naming the case); adds to indexed the runs from the first lookup whose index
// held to the end.
void expectAsTheReference(const DbFiles& files, const std::string& log, const std::string& where,
                          int& indexed);

}  // namespace mendex::testing

#endif  // MENDEX_TESTS_REPLAY_COMPARE_H_
