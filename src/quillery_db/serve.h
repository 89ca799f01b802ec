// serve: runs quillery-db-serve, the program beside quillery-db that serves the database as a
// web page (src/web/), with the options as given.
#ifndef MENDEX_QUILLERY_DB_SERVE_H_
#define MENDEX_QUILLERY_DB_SERVE_H_

#include "quillery_db/tool.h"

namespace mendex {

extern const Command kServeCommand;

}  // namespace mendex

#endif  // MENDEX_QUILLERY_DB_SERVE_H_
