// The files of a new database laid out from the words and lines create's reader kept.
#ifndef MENDEX_QUILLERY_DB_DUMP_LAYOUT_H_
#define MENDEX_QUILLERY_DB_DUMP_LAYOUT_H_

#include "quillery_db/dump_input.h"
#include "quillery_db/dump_reader.h"

namespace mendex {

// The three files of the database the text read into r makes, into out (with r's warnings):
// record numbers to the line headwords in line order, then to the other words in order of first
// appearance. Only for a text read whole without a refusal, of at most 16,383 words.
void layOutDatabase(DumpReader& r, BuiltDatabase& out);

}  // namespace mendex

#endif  // MENDEX_QUILLERY_DB_DUMP_LAYOUT_H_
