// export-mythes: the database as a MyThes data file and its index (quillery_db/mythes.h), in
// UTF-8, the pair replaced as one.
#ifndef MENDEX_QUILLERY_DB_MYTHES_EXPORT_H_
#define MENDEX_QUILLERY_DB_MYTHES_EXPORT_H_

#include "quillery_db/tool.h"

namespace mendex {

extern const Command kExportMythesCommand;

}  // namespace mendex

#endif  // MENDEX_QUILLERY_DB_MYTHES_EXPORT_H_
