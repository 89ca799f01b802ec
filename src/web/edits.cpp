#include "web/edits.h"

#include "quillery_db/edit.h"
#include "quillery_db/undo.h"
#include "run/line_report.h"
#include "update/replay_line.h"
#include "web/reads.h"
#include "web/snapshot.h"

namespace mendex::web {

namespace {

// A string member of the body, or false when it is missing or no string.
bool member(const nlohmann::json& body, const char* name, std::string& value) {
  const auto at = body.find(name);
  if (at == body.end() || !at->is_string()) return false;
  value = at->get<std::string>();
  return true;
}

// The refusal of an edit the server does not make; false when it may go, with the state the
// page read (has false when the body gives none).
bool refused(Session& session, const nlohmann::json& body, Reply& reply, bool& has,
             std::string& state) {
  if (session.options.readOnly) {
    reply = errorReply(403, "the database is served read-only (--read-only); nothing was changed");
    return true;
  }
  has = body.contains("state");
  if (has && !member(body, "state", state)) {
    reply = errorReply(400, "\"state\" must be a string");
    return true;
  }
  return false;
}

// Under the edit's lock: notes the state it begins from in before, and whether the page's state
// (when it gave one) is stale.
std::function<bool(Tool&)> beginning(Session& session, bool has, const std::string& state,
                                     std::string& before, bool& stale) {
  return [&session, has, state, &before, &stale](Tool&) {
    before = stateOf(session.options.dir);
    stale = has && state != before;
    return !stale;
  };
}

Reply staleReply(const std::string& now) {
  Reply reply = errorReply(409,
                           "the database changed since the page read it (another program, or "
                           "another page, wrote it); nothing was changed");
  reply.body["state"] = now;
  return reply;
}

// The command's line, trimmed of its line end.
std::string said(std::string text) {
  text = utf8Text(text);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

Reply edit(Session& session, const nlohmann::json& body, const std::string& name) {
  const bool isNew = name == "new";
  std::vector<std::string> typed(isNew ? 1 : 2);
  if (!member(body, "headword", typed[0]) || (!isNew && !member(body, "synonym", typed[1])))
    return errorReply(400, isNew ? "the body must give \"headword\" as a string"
                                 : "the body must give \"headword\" and \"synonym\" as strings");
  Reply reply;
  bool has = false, stale = false;
  std::string given;
  if (refused(session, body, reply, has, given)) return reply;
  // What needs no other edit out (the turn's console and code page, the words) is done first.
  Turn turn(session);
  if (!turn.ready()) return turn.failure();
  std::vector<std::string> words(typed.size());
  for (size_t i = 0; i < typed.size(); ++i)
    if (Status s = turn.wordOf(typed[i], words[i]); !s.ok())
      return errorReply(400, name + ": " + s.reason);
  std::unique_lock order(session.order);
  const Editing editing(session);
  const bool log = !session.options.noLog;
  // The record of the commit names the command that would have made it.
  CommandLine line;
  if (log) line.options.push_back({&kEditLog, ""});
  line.operands = typed;
  LineReport report;
  std::string before;  // the state the edit begins from, taken under the lock
  turn.tool.begun = beginning(session, has, given, before, stale);
  turn.tool.committed = [&](Tool& tool) {
    keepCommitted(session, tool, {before, name, words, report.outcome == Outcome::kApplied});
  };
  const int code =
      editWords(turn.tool, name, commandLineOf(name, line), words, log, false, &report);
  if (stale) return staleReply(before);
  const std::string state = stateOf(session.options.dir);
  if (code == kExitTrouble) {
    if (!turn.tool.startResult.has_value()) return errorReply(400, turn.messages());
    return turn.failure();
  }
  // The report line as mendex reports the line: number, outcome, reason, line.
  std::string printed;
  appendReportFields(printed, 1, report);
  printed += turn.shown(words[0]) +
             (isNew ? " (*)"
                    : " (" + std::string(name == "add" ? "A" : "D") + ") " + turn.shown(words[1]));
  std::vector<std::string> fields;
  for (size_t at = 0;;) {
    const size_t tab = printed.find('\t', at);
    fields.push_back(printed.substr(at, tab - at));
    if (tab == std::string::npos) break;
    at = tab + 1;
  }
  fields.resize(4);
  reply.body = {
      {"outcome", fields[1]}, {"reason", fields[2]}, {"report", printed}, {"state", state}};
  // What the command says: on standard output what it did, on standard error a refusal (and
  // warnings).
  const std::string out = said(turn.output());
  const std::string err = utf8Text(turn.messages());
  if (code == kExitNo) {
    reply.status = 422;
    reply.body["error"] = err;
    return reply;
  }
  if (!err.empty()) reply.body["warnings"] = err;
  if (report.outcome == Outcome::kNoEffect && fields[2] == "headword not in the database") {
    reply.status = 404;  // the headword is not there
    reply.body["error"] = out;
  } else {
    reply.body["message"] =
        out + (report.outcome == Outcome::kApplied && !log ? "; not logged (--no-log)" : "");
  }
  return reply;
}

}  // namespace

Reply addRoute(Session& session, const httplib::Request&, const nlohmann::json& body) {
  return edit(session, body, "add");
}

Reply removeRoute(Session& session, const httplib::Request&, const nlohmann::json& body) {
  return edit(session, body, "remove");
}

Reply newRoute(Session& session, const httplib::Request&, const nlohmann::json& body) {
  return edit(session, body, "new");
}

Reply undoRoute(Session& session, const httplib::Request&, const nlohmann::json& body) {
  Reply reply;
  bool has = false, stale = false;
  std::string given;
  if (refused(session, body, reply, has, given)) return reply;
  Turn turn(session);
  if (!turn.ready()) return turn.failure();
  std::unique_lock order(session.order);
  const Editing editing(session);
  std::string before;  // the state the edit begins from, taken under the lock
  turn.tool.begun = beginning(session, has, given, before, stale);
  turn.tool.committed = [&](Tool& tool) { keepCommitted(session, tool, {before, "", {}, false}); };
  const int code = undoCommand(turn.tool, kUndoCommand, CommandLine());
  if (stale) return staleReply(before);
  const std::string state = stateOf(session.options.dir);
  if (code == kExitNo) {
    reply = errorReply(409, utf8Text(turn.messages()));
    reply.body["state"] = state;
    return reply;
  }
  if (code != kExitOk) return turn.failure();
  reply.body = {{"message", said(turn.output())}, {"state", state}};
  if (const std::string w = turn.messages(); !w.empty()) reply.body["warnings"] = w;
  return reply;
}

}  // namespace mendex::web
