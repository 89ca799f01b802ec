// import-mythes: a new database from a MyThes data file (quillery_db/mythes.h), built and written
// as create builds and writes one.
#ifndef MENDEX_QUILLERY_DB_MYTHES_IMPORT_H_
#define MENDEX_QUILLERY_DB_MYTHES_IMPORT_H_

#include "quillery_db/tool.h"

namespace mendex {

extern const Command kImportMythesCommand;

}  // namespace mendex

#endif  // MENDEX_QUILLERY_DB_MYTHES_IMPORT_H_
