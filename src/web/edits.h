// The routes that write: each takes the server's mutex exclusively, and its turn makes the one
// commit the command would make, under the database's exclusive lock:
//   POST /api/add     {"headword": H, "synonym": S, "state": V}  as quillery-db add --log H S
//   POST /api/remove  {"headword": H, "synonym": S, "state": V}  as quillery-db remove --log H S
//   POST /api/new     {"headword": H, "state": V}                as quillery-db new --log H
//   POST /api/undo    {"state": V}                               as quillery-db undo
// "state" is optional; given, and not the database's state version now, the edit is refused
// with 409 and the state now. The log line is appended as the command appends it (not with
// --no-log); with --read-only every edit is refused (403). An edit answers what it did in words
// ("added 'S' to 'H'; logged to QUILLERY.MOD"), as the command says it, the line's report,
// and the new state; refusals are {"error": ...} with the command's words: 422 for a line not
// applied (the reason: the 40-synonym cap, the 255-byte entry, the 16,383 headwords), 404 for a
// headword that is not there, 400 for a word that cannot be one, 503 when another program holds the
// lock.
#ifndef MENDEX_WEB_EDITS_H_
#define MENDEX_WEB_EDITS_H_

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "web/session.h"

namespace mendex::web {

Reply addRoute(Session& session, const httplib::Request& request, const nlohmann::json& body);
Reply removeRoute(Session& session, const httplib::Request& request, const nlohmann::json& body);
Reply newRoute(Session& session, const httplib::Request& request, const nlohmann::json& body);
Reply undoRoute(Session& session, const httplib::Request& request, const nlohmann::json& body);

}  // namespace mendex::web

#endif  // MENDEX_WEB_EDITS_H_
