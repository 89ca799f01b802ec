// The routes that only read: each takes the server's mutex shared and the database's lock shared
// for its turn, and answers JSON (the names are the API's, documented in quillery-db(1)):
//   GET /api/info                 directory, code page, headwords and room, state
//   GET /api/search?q=P&limit=N   {"headwords": [...]}: at most N (1..100, 20) headwords that
//                                 begin with P, both case-folded as import-mythes folds, in sort
//                                 order
//   GET /api/headword?w=WORD      its synonyms and who lists it (one-way links marked), the
//                                 entry's size and room, the headwords free
//   GET /api/graph?w=WORD&depth=D the picture of its neighbourhood (web/graph.h), D 1 or 2
//   GET /api/check                check's faults, warnings and one-way links, and its summary
//   GET /api/undo                 what undo would take back, as undo --show says it
// Words go out in UTF-8, escaped as dump escapes (a byte the code page, or UTF-8, has no
// character for written \xNN), and come in the same way.
#ifndef MENDEX_WEB_READS_H_
#define MENDEX_WEB_READS_H_

#include <httplib.h>

#include "web/session.h"

namespace mendex::web {

Reply infoRoute(Session& session, const httplib::Request& request);
Reply searchRoute(Session& session, const httplib::Request& request);
Reply headwordRoute(Session& session, const httplib::Request& request);
Reply graphRoute(Session& session, const httplib::Request& request);
Reply checkRoute(Session& session, const httplib::Request& request);
Reply undoShowRoute(Session& session, const httplib::Request& request);

// Text in UTF-8 already (the words the commands say, through the code page), each byte that is
// no part of a UTF-8 character written \xNN.
std::string utf8Text(std::string_view text);

}  // namespace mendex::web

#endif  // MENDEX_WEB_READS_H_
