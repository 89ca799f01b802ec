#include "web/snapshot.h"

#include "console/escape.h"
#include "quillery_db/mythes_source.h"

namespace mendex::web {

namespace {

// The state of a database read or committed, as a snapshot holds it: its images, no file.
std::shared_ptr<Snapshot> snapshotOf(const std::string& dir, const DbState& state) {
  auto s = std::make_shared<Snapshot>();
  s->state = stateOf(dir);  // under the lock still: the files are these
  s->base = state;
  Database& db = s->base.db;
  for (FileImage* image : {&db.entries, &db.index, &db.sort}) image->fd = -1;
  db.dirFd = -1;
  db.files = nullptr;
  return s;
}

void install(Session& session, std::shared_ptr<Snapshot> s) {
  std::lock_guard<std::mutex> guard(session.snapshotMutex);
  session.snapshot = std::move(s);
}

std::shared_ptr<Snapshot> held(Session& session) {
  std::lock_guard<std::mutex> guard(session.snapshotMutex);
  return session.snapshot;
}

}  // namespace

Reading::Reading(std::shared_ptr<Snapshot> snapshot) : snapshot_(std::move(snapshot)) {
  Snapshot& s = *snapshot_;
  std::unique_lock<std::mutex> guard(s.copiesMutex);
  s.copyFreed.wait(guard, [&] { return !s.spare.empty() || s.copies < kReaderCopies; });
  if (!s.spare.empty()) {
    state_ = std::move(s.spare.back());
    s.spare.pop_back();
    return;
  }
  ++s.copies;
  guard.unlock();
  state_ = std::make_unique<DbState>(s.base);
}

Reading::~Reading() {
  Snapshot& s = *snapshot_;
  {
    std::lock_guard<std::mutex> guard(s.copiesMutex);
    s.spare.push_back(std::move(state_));
  }
  s.copyFreed.notify_one();
}

const Snapshot& Reading::searchList(Turn& turn) {
  Snapshot& s = *snapshot_;
  std::call_once(s.searchMade, [&] {
    DbState& db = *state_;
    for (int32_t slot = 1; slot <= db.db.headwordCount; ++slot) {
      int16_t record = 0;
      readSortSlot(db.db, slot, record);
      loadRecordEntry(db, record);
      s.headwords.emplace_back(headwordOfEntry(db.current));
      s.shown.push_back(turn.shown(s.headwords.back()));
      s.folded.push_back(folded(s.shown.back()));
    }
  });
  return s;
}

const std::vector<int32_t>* Reading::listersOf(std::string_view word) {
  Snapshot& s = *snapshot_;
  std::call_once(s.listersMade, [&] {
    // show --listed-by's scan, once: every headword's synonyms, each matched as findSynonym
    // matches a word (the synonym's text, trimmed).
    DbState& db = *state_;
    for (int32_t slot = 1; slot <= db.db.headwordCount; ++slot) {
      int16_t record = 0;
      readSortSlot(db.db, slot, record);
      loadRecordEntry(db, record);
      loadSynonyms(db);
      const SynonymTable& table = db.synonyms;
      for (int k = 1; k <= table.count; ++k) {
        std::vector<int32_t>& slots = s.listers[std::string(
            trimmedText(entryText(db.db, table.positions[k], table.lengths[k], db.scratch)))];
        if (slots.empty() || slots.back() != slot) slots.push_back(slot);
      }
    }
  });
  const auto at = s.listers.find(std::string(word));
  return at == s.listers.end() ? nullptr : &at->second;
}

std::shared_ptr<Snapshot> currentSnapshot(Session& session, Turn& turn, Reply& failure) {
  const std::string& dir = session.options.dir;
  std::shared_ptr<Snapshot> s = held(session);
  if (s != nullptr && (session.editing.load() > 0 || s->state == stateOf(dir))) return s;
  // A change made outside (or the first read): one read of the files for all who meet it.
  std::lock_guard<std::mutex> refresh(session.refreshMutex);
  s = held(session);
  if (s != nullptr && (session.editing.load() > 0 || s->state == stateOf(dir))) return s;
  if (!turn.start(Use::kRead)) {
    failure = turn.failure();
    return nullptr;
  }
  s = snapshotOf(dir, turn.tool.state);
  closeDatabase(turn.tool.state.db);
  install(session, s);
  return s;
}

void keepCommitted(Session& session, Tool& tool) {
  install(session, snapshotOf(session.options.dir, tool.state));
}

Editing::Editing(Session& session) : session_(session) { ++session_.editing; }
Editing::~Editing() { --session_.editing; }

}  // namespace mendex::web
