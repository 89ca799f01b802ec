// What an update of the thesaurus database says it did (update/new_headword.h,
// update/synonym_add.h, update/synonym_delete.h): changed the database, changed nothing, or
// refused the line because the result would not fit the format. Types only.
#ifndef MENDEX_UPDATE_UPDATE_H_
#define MENDEX_UPDATE_UPDATE_H_

#include <cstdint>
#include <string_view>

#include "thesaurus/database.h"

namespace mendex {

enum class Outcome { kApplied, kNoEffect, kRefused };

struct UpdateResult {
  Outcome outcome = Outcome::kNoEffect;
  const char* reason = "";  // why a line was refused, in a few plain words
};

}  // namespace mendex

#endif  // MENDEX_UPDATE_UPDATE_H_
