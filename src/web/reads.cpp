/*
 * Answers the page's read requests as JSON. Except for undoShowRoute, each route makes a Turn,
 * gets the current snapshot through snapshotToRead and works on it through a Reading; the state in
 * the reply is the snapshot's own, so data and state describe the same database. undoShowRoute
 * runs the undo command itself, with session.order held shared against the edits, which hold it
 * exclusively. Text that a command printed passes through utf8Text before it goes into a reply.
 */
#include "web/reads.h"

#include <charconv>
#include <set>

#include "cli/code_page.h"
#include "quillery_db/check.h"
#include "quillery_db/mythes_source.h"
#include "quillery_db/show.h"
#include "quillery_db/undo.h"
#include "thesaurus/lookup.h"
#include "thesaurus/synonyms.h"
#include "web/graph.h"
#include "web/snapshot.h"

namespace mendex::web {

namespace {

// A line of show's output split into its fields (TAB never stands in a field: it is escaped).
std::vector<std::string> fieldsOf(const std::string& line) {
  std::vector<std::string> fields;
  std::string_view rest(line);
  if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
  // There is always at least one field: an empty line gives one empty field, so callers may read
  // the first without a test. "big\tlarge\thuge\n" gives three.
  for (;;) {
    const size_t tab = rest.find('\t');
    fields.emplace_back(rest.substr(0, tab));
    if (tab == std::string_view::npos) break;
    rest.remove_prefix(tab + 1);
  }
  return fields;
}

size_t charactersOf(std::string_view text) {
  size_t n = 0;
  for (size_t at = 0; at < text.size(); ++n) {
    // A length of 0 means no valid character starts here; the byte then counts as one character,
    // which also keeps the loop moving. Valid two-byte characters count once.
    const size_t length = utf8CharacterAt(text, at);
    at += length == 0 ? 1 : length;
  }
  return n;
}

// The word a request names in parameter w, as the database's bytes, or the reply refusing it.
bool requestedWord(Turn& turn, const httplib::Request& request, std::string& word, Reply& refusal) {
  // A missing parameter and a word that wordOf refuses both give 400, and word is only to be used
  // when the result is true.
  if (!request.has_param("w")) {
    refusal = errorReply(400, "the word is missing (w=WORD)");
    return false;
  }
  if (Status s = turn.wordOf(request.get_param_value("w"), word); !s.ok()) {
    refusal = errorReply(400, s.reason);
    return false;
  }
  return true;
}

Reply notAHeadword(Turn& turn, const std::string& word, const std::string& state) {
  Reply r = errorReply(404, turn.tool.codePage.quoted(word) + " is not a headword");
  // The state tells the page which version of the database lacked the word.
  r.body["state"] = state;
  return r;
}

// A number parameter within [low, high], or fallback when it is not there.
bool numberParameter(const httplib::Request& request, const char* name, int low, int high,
                     int fallback, int& value) {
  value = fallback;
  if (!request.has_param(name)) return true;
  const std::string text = request.get_param_value(name);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number: "20x", "" and "+5" are all refused. After a false result
  // value may hold a number outside the range, so callers return without using it.
  return error == std::errc() && end == text.data() + text.size() && value >= low && value <= high;
}

}  // namespace

std::string utf8Text(std::string_view converted) {
  std::string out;
  for (size_t at = 0; at < converted.size();) {
    // Bytes that are not valid UTF-8 are written as escapes, since the JSON library throws on them
    // when it writes a string out. A lone 0xE9 becomes the four characters \xE9.
    const size_t length = utf8CharacterAt(converted, at);
    if (length > 0) {
      out.append(converted, at, length);
      at += length;
      continue;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    // The cast to unsigned comes before the shift; a negative char would otherwise index outside
    // kHex.
    const uint8_t byte = uint8_t(converted[at++]);
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
  return out;
}

// The snapshot a read answers from, its turn ready; or null, with the reply that says why not.
static std::shared_ptr<Snapshot> snapshotToRead(Session& session, Turn& turn, Reply& failure) {
  if (!turn.ready()) {
    failure = turn.failure();
    return nullptr;
  }
  // A null result comes with failure filled in, so the routes return failure as it is.
  return currentSnapshot(session, turn, failure);
}

Reply infoRoute(Session& session, const httplib::Request&) {
  Turn turn(session, false);
  Reply failure;
  const std::shared_ptr<Snapshot> snapshot = snapshotToRead(session, turn, failure);
  if (snapshot == nullptr) return failure;
  Reading reading(snapshot);
  const std::string& state = snapshot->state;
  const Database& db = reading.state().db;
  const int64_t entryBytes = int64_t(db.entries.bytes.size());
  // freeEntryBytes is held at 0 when the entries already pass the limit. logging is false for a
  // read-only server even without --no-log, since refused edits log nothing.
  return {200,
          {{"directory", session.absDir},
           {"codePage", session.charsetName},
           {"headwords", db.headwordCount},
           {"freeHeadwords", kMaxHeadwords - db.headwordCount},
           {"entryBytes", entryBytes},
           {"freeEntryBytes", std::max<int64_t>(0, int64_t(kMaxEntryPosition) + 1 - entryBytes)},
           {"readOnly", session.options.readOnly},
           {"logging", !session.options.readOnly && !session.options.noLog},
           {"log", kLogFileName},
           {"version", MENDEX_VERSION},
           {"state", state}}};
}

Reply searchRoute(Session& session, const httplib::Request& request) {
  int limit = 0;
  // The limit is checked before the turn is made, so a bad number costs no snapshot.
  if (!numberParameter(request, "limit", 1, 100, 20, limit))
    return errorReply(400, "limit must be a number from 1 to 100");
  // An absent q reads as an empty string and so searches like an empty prefix.
  const std::string prefix = folded(request.get_param_value("q"));
  Turn turn(session, false);
  Reply failure;
  const std::shared_ptr<Snapshot> snapshot = snapshotToRead(session, turn, failure);
  if (snapshot == nullptr) return failure;
  Reading reading(snapshot);
  const std::string& state = snapshot->state;
  const nlohmann::json found = reading.search(turn, prefix, size_t(limit));
  return {200, {{"headwords", found}, {"state", state}}};
}

Reply headwordRoute(Session& session, const httplib::Request& request) {
  Turn turn(session, false);
  Reply refusal;
  std::string word;
  // A missing or impossible word is refused before a snapshot is asked for.
  if (!requestedWord(turn, request, word, refusal)) return refusal;
  Reply failure;
  const std::shared_ptr<Snapshot> snapshot = snapshotToRead(session, turn, failure);
  if (snapshot == nullptr) return failure;
  Reading reading(snapshot);
  const std::string& state = snapshot->state;
  DbState& db = reading.state();
  lookupHeadword(db, word);
  if (!db.lookup.found) return notAHeadword(turn, word, state);
  loadSynonyms(db);
  // Both figures are taken while db still stands at this headword, because showLines below is
  // handed the same db.
  const int references = db.synonyms.count;
  const int entryBytes = db.current.entryLength;
  // show's line, and show --listed-by's, from the snapshot's listers.
  std::vector<size_t> missing;
  // own[0] is the headword as show prints it and the synonyms follow. The headword is put in front
  // of by as well, so in both lists the words start at 1.
  const std::vector<std::string> own =
      fieldsOf(showLines(db, turn.tool.codePage, {word}, false, missing));
  std::vector<std::string> by = reading.listersOf(turn, word);
  by.insert(by.begin(), own[0]);
  // The two sets are compared as shown text. If "big" lists "large" and "huge" but only "large"
  // lists it back, "huge" is oneWay among the synonyms; a word that lists "big" without being
  // listed by it is oneWay in listedBy.
  const std::set<std::string> listed(own.begin() + 1, own.end()), listing(by.begin() + 1, by.end());
  nlohmann::json synonyms = nlohmann::json::array(), listedBy = nlohmann::json::array();
  for (size_t i = 1; i < own.size(); ++i)
    synonyms.push_back({{"word", own[i]}, {"oneWay", listing.count(own[i]) == 0}});
  for (size_t i = 1; i < by.size(); ++i)
    listedBy.push_back({{"word", by[i]}, {"oneWay", listed.count(by[i]) == 0}});
  // referencesLeft below is the tighter of two limits, the synonym count and the whole reference
  // slots that fit in these bytes: 3 places left but room for 2 slots gives 2, and a full entry
  // gives 0.
  const int bytesLeft = kMaxEntryLength - entryBytes;
  return {200,
          {{"headword", own[0]},
           {"synonyms", synonyms},
           {"listedBy", listedBy},
           {"references", references},
           {"entryBytes", entryBytes},
           {"bytesLeft", bytesLeft},
           {"referencesLeft",
            std::max(0, std::min(kMaxSynonyms - references, bytesLeft / kRefSlotSize))},
           {"freeHeadwords", kMaxHeadwords - db.db.headwordCount},
           {"state", state}}};
}

Reply graphRoute(Session& session, const httplib::Request& request) {
  int depth = 0;
  // Without the parameter the depth is 2, so the outer ring is included.
  if (!numberParameter(request, "depth", 1, 2, 2, depth))
    return errorReply(400, "depth must be 1 or 2");
  Turn turn(session, false);
  Reply refusal;
  std::string word;
  if (!requestedWord(turn, request, word, refusal)) return refusal;
  Reply failure;
  const std::shared_ptr<Snapshot> snapshot = snapshotToRead(session, turn, failure);
  if (snapshot == nullptr) return failure;
  Reading reading(snapshot);
  const std::string& state = snapshot->state;
  Graph graph;
  // Labels are measured in the text the page shows, not in the database's bytes, whose number can
  // differ from the characters shown.
  const auto lengthOf = [&](std::string_view w) { return charactersOf(turn.shown(w)); };
  if (!neighbourhood(reading.state(), word, depth, lengthOf, graph))
    return notAHeadword(turn, word, state);
  nlohmann::json nodes = nlohmann::json::array(), edges = nlohmann::json::array();
  for (const GraphNode& n : graph.nodes)
    nodes.push_back({{"word", turn.shown(n.word)},
                     {"ring", n.ring},
                     {"links", n.links},
                     {"x", n.x},
                     {"y", n.y},
                     {"angle", n.angle},
                     {"flipped", n.flipped}});
  // Edges name nodes by index, so the nodes array must keep graph.nodes' order.
  for (const GraphEdge& e : graph.edges)
    edges.push_back({{"from", e.from}, {"to", e.to}, {"oneWay", e.oneWay}});
  return {200,
          {{"nodes", nodes},
           {"edges", edges},
           {"size", graph.size},
           {"leftOut", graph.leftOut},
           {"labelChars", kLabelChars},
           {"state", state}}};
}

Reply checkRoute(Session& session, const httplib::Request&) {
  Turn turn(session, false);
  Reply failure;
  const std::shared_ptr<Snapshot> snapshot = snapshotToRead(session, turn, failure);
  if (snapshot == nullptr) return failure;
  Reading reading(snapshot);
  const std::string& state = snapshot->state;
  // Faults found are the answer and not an error, so the status is 200 whatever the report holds.
  const CheckReport r = checkDatabase(reading.state().db, turn.tool.codePage);
  return {200,
          {{"faults", r.faults},
           {"warnings", r.warnings},
           {"oneWay", r.oneWayLinks},
           {"summary", checkSummary(r)},
           {"state", state}}};
}

Reply undoShowRoute(Session& session, const httplib::Request&) {
  // Shared, so these requests may overlap one another, while no edit by this server can come
  // between the command and the reading of the state below.
  std::shared_lock order(session.order);
  Turn turn(session);
  if (!turn.ready()) return turn.failure();
  CommandLine line;
  line.options.push_back({&kUndoShow, ""});
  const int code = undoCommand(turn.tool, kUndoCommand, line);
  const std::string state = stateOf(session.options.dir);
  // Here kExitNo is an ordinary answer, sent as 200 with available false and the command's reason;
  // other codes except kExitOk become the turn's failure.
  if (code == kExitNo)
    return {200, {{"available", false}, {"reason", utf8Text(turn.messages())}, {"state", state}}};
  if (code != kExitOk) return turn.failure();
  const std::string text = utf8Text(turn.output());
  nlohmann::json body = {{"available", true}, {"text", text}, {"state", state}};
  std::vector<std::string> changes;
  size_t at = 0;
  // Each line that ends in a newline is sorted by its prefix, and the numbers 14 and 5 are the
  // prefixes' lengths: "last command: add" puts "add" in command. Lines with neither prefix are
  // kept in order as changes.
  for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string l = text.substr(at, end - at);
    if (l.rfind("last command: ", 0) == 0)
      body["command"] = l.substr(14);
    else if (l.rfind("ran: ", 0) == 0)
      body["ran"] = l.substr(5);
    else
      changes.push_back(l);
  }
  body["changes"] = changes;
  return {200, body};
}

}  // namespace mendex::web
