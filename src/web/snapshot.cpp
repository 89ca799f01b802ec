#include "web/snapshot.h"

#include <algorithm>
#include <chrono>

#include "base/escape.h"
#include "quillery_db/mythes_source.h"
#include "thesaurus/lookup.h"
#include "thesaurus/lookup.h"
#include "thesaurus/synonyms.h"

namespace mendex::web {

namespace {

// The state of a database read or committed, as a snapshot holds it: its images, no file.
std::shared_ptr<Snapshot> snapshotOf(Session& session, DbState state) {
  const std::string& dir = session.options.dir;
  auto s = std::make_shared<Snapshot>();
  s->recycled = session.spareStates;
  s->state = stateOf(dir);  // under the lock still: the files are these
  s->base = std::move(state);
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
  if (!s.indexed) {
    // The lookups' index (behind thesaurus/lookup.h), built once for every copy the reads make,
    // by the first read rather than by the edit that made the snapshot.
    expectLookups(s.base.db, s.base.db.headwordCount);
    lookupHeadword(s.base, "");
    s.indexed = true;
  }
  if (!s.spare.empty()) {
    state_ = std::move(s.spare.back());
    s.spare.pop_back();
    return;
  }
  ++s.copies;
  guard.unlock();
  if (s.recycled != nullptr) {
    std::lock_guard<std::mutex> spare(s.recycled->mutex);
    if (!s.recycled->states.empty()) {
      state_ = std::move(s.recycled->states.back());
      s.recycled->states.pop_back();
    }
  }
  if (state_ == nullptr) state_ = std::make_unique<DbState>();
  *state_ = s.base;  // into the buffers it had
}

Snapshot::~Snapshot() {
  if (recycled == nullptr) return;
  std::lock_guard<std::mutex> guard(recycled->mutex);
  for (auto& state : spare)
    if (recycled->states.size() < kSpareStates) recycled->states.push_back(std::move(state));
}

Reading::~Reading() {
  Snapshot& s = *snapshot_;
  {
    std::lock_guard<std::mutex> guard(s.copiesMutex);
    s.spare.push_back(std::move(state_));
  }
  s.copyFreed.notify_one();
}

std::shared_ptr<const Derived> Reading::derived(Turn& turn) {
  Snapshot& s = *snapshot_;
  std::lock_guard<std::mutex> guard(s.derivedMutex);
  if (s.derived != nullptr) return s.derived;
  auto d = std::make_shared<Derived>();
  DbState& db = *state_;
  for (int32_t slot = 1; slot <= db.db.headwordCount; ++slot) {
    int16_t record = 0;
    readSortSlot(db.db, slot, record);
    loadRecordEntry(db, record);
    d->headwords.emplace_back(headwordOfEntry(db.current));
    d->shown.push_back(turn.shown(d->headwords.back()));
    d->folded.push_back(folded(d->shown.back()));
    if (!d->folded.back().empty())
      d->starting[uint8_t(d->folded.back()[0])].push_back(int32_t(d->folded.size() - 1));
    loadSynonyms(db);
    const SynonymTable& table = db.synonyms;
    for (int k = 1; k <= table.count; ++k) {
      std::vector<std::string>& listing = d->listers[std::string(
          trimmedText(entryText(db.db, table.positions[k], table.lengths[k], db.scratch)))];
      if (listing.empty() || listing.back() != d->headwords.back())
        listing.push_back(d->headwords.back());
    }
  }
  s.derived = d;
  s.changes.clear();
  s.madeHeadwords.clear();
  return d;
}

void Reading::sortBySlot(std::vector<std::string>& words) {
  std::vector<std::pair<int32_t, std::string>> slotted;
  for (std::string& w : words) {
    lookupHeadword(*state_, w);
    slotted.emplace_back(state_->lookup.lastProbe, std::move(w));
  }
  std::sort(slotted.begin(), slotted.end());
  words.clear();
  for (auto& [slot, w] : slotted) words.push_back(std::move(w));
}

std::vector<std::string> Reading::search(Turn& turn, std::string_view prefix, size_t limit) {
  const std::shared_ptr<const Derived> d = derived(turn);
  auto begins = [&](std::string_view f) { return f.substr(0, prefix.size()) == prefix; };
  std::vector<std::string> found;  // the database's bytes
  if (prefix.empty()) {
    for (size_t i = 0; i < d->headwords.size() && found.size() < limit; ++i)
      found.push_back(d->headwords[i]);
  } else {
    for (int32_t i : d->starting[uint8_t(prefix[0])]) {
      if (found.size() == limit) break;
      if (begins(d->folded[size_t(i)])) found.push_back(d->headwords[size_t(i)]);
    }
  }
  bool more = false;
  for (const std::string& w : snapshot_->madeHeadwords)
    if (begins(folded(turn.shown(w)))) {
      found.push_back(w);
      more = true;
    }
  if (more) {
    sortBySlot(found);
    if (found.size() > limit) found.resize(limit);
  }
  std::vector<std::string> shown;
  for (const std::string& w : found) shown.push_back(turn.shown(w));
  return shown;
}

std::vector<std::string> Reading::listersOf(Turn& turn, std::string_view word) {
  const std::shared_ptr<const Derived> d = derived(turn);
  std::vector<std::string> listing;
  if (const auto at = d->listers.find(std::string(word)); at != d->listers.end())
    listing = at->second;
  bool changed = false;
  for (const ListChange& c : snapshot_->changes) {
    if (c.word != word) continue;
    changed = true;
    const auto at = std::find(listing.begin(), listing.end(), c.lister);
    if (c.added && at == listing.end()) listing.push_back(c.lister);
    if (!c.added && at != listing.end()) listing.erase(at);
  }
  if (changed) sortBySlot(listing);
  for (std::string& w : listing) w = turn.shown(w);
  return listing;
}

namespace {

// currentSnapshot's work, which leaves the shared lock held when it took it.
std::shared_ptr<Snapshot> snapshotUnderLock(Session& session, Turn& turn, Reply& failure) {
  const std::string& dir = session.options.dir;
  auto fresh = [&](const std::shared_ptr<Snapshot>& s) {
    return s != nullptr && (session.editing.load() > 0 || s->state == stateOf(dir));
  };
  std::shared_ptr<Snapshot> s = held(session);
  // While the server's own edit runs, the snapshot is the last committed state: what a read just
  // before the edit took the lock saw. Otherwise a read holds the shared lock as a command's.
  auto own = [&] { return s != nullptr && session.editing.load() > 0; };
  if (own()) return s;
  if (!turn.lockShared(dir, own)) {
    if (own()) return s;
    failure = errorReply(
        503, "the database is being changed by another program; try again when it is done");
    return nullptr;
  }
  if (fresh(s)) return s;
  // A change made outside (or the first read): one read of the files for all who meet it, its
  // outcome theirs, so that none waits for the lock after another did.
  std::shared_ptr<Refresh> refresh;
  bool mine = false;
  {
    std::lock_guard<std::mutex> guard(session.snapshotMutex);
    refresh = session.refreshing;
    if (refresh == nullptr) {
      refresh = session.refreshing = std::make_shared<Refresh>();
      mine = true;
    }
  }
  if (!mine) {
    std::unique_lock<std::mutex> guard(refresh->mutex);
    refresh->doneCv.wait(guard, [&] { return refresh->done; });
    if (refresh->snapshot == nullptr) failure = refresh->failure;
    return refresh->snapshot;
  }
  s = held(session);
  Reply refused;
  if (!fresh(s)) {
    if (turn.start(Use::kRead)) {
      s = snapshotOf(session, std::move(turn.tool.state));
      closeDatabase(turn.tool.state.db);
      install(session, s);
    } else {
      s = nullptr;
      refused = failure = turn.failure();
    }
  }
  {
    std::lock_guard<std::mutex> guard(session.snapshotMutex);
    session.refreshing = nullptr;
  }
  {
    std::lock_guard<std::mutex> guard(refresh->mutex);
    refresh->done = true;
    refresh->snapshot = s;
    refresh->failure = refused;
  }
  refresh->doneCv.notify_all();
  return s;
}

}  // namespace

std::shared_ptr<Snapshot> currentSnapshot(Session& session, Turn& turn, Reply& failure) {
  std::shared_ptr<Snapshot> s = snapshotUnderLock(session, turn, failure);
  // The snapshot is memory now: what the files held under the lock, whatever they come to hold.
  turn.unlockShared();
  return s;
}

void keepCommitted(Session& session, Tool& tool, const EditDone& edit) {
  const std::shared_ptr<Snapshot> before = held(session);
  const int32_t count = tool.state.db.headwordCount;
  std::shared_ptr<Snapshot> s = snapshotOf(session, std::move(tool.state));
  if (before != nullptr && before->state == edit.before && !edit.name.empty()) {
    std::lock_guard<std::mutex> guard(before->derivedMutex);
    if (before->derived != nullptr && before->changes.size() < kMaxChanges) {
      s->derived = before->derived;
      s->changes = before->changes;
      s->madeHeadwords = before->madeHeadwords;
      const std::vector<std::string>& w = edit.words;
      const bool made = count > before->base.db.headwordCount;  // a new headword
      if (edit.applied && edit.name == "add") {
        s->changes.push_back({w[0], w[1], true});
        if (made) {
          s->changes.push_back({w[1], w[0], true});
          s->madeHeadwords.push_back(w[1]);
        }
      } else if (edit.applied && edit.name == "remove") {
        s->changes.push_back({w[0], w[1], false});
      } else if (edit.applied && edit.name == "new") {
        s->madeHeadwords.push_back(w[0]);
      }
    }
  }
  install(session, std::move(s));
}

Editing::Editing(Session& session) : session_(session) {
  ++session_.editing;
  // The reads that took the shared lock before are let finish, so the edit's lock comes at once.
  std::unique_lock<std::mutex> guard(session_.lockedMutex);
  session_.lockedCv.wait_for(guard, std::chrono::milliseconds(kLockWaitMs),
                             [&] { return session_.lockedReads == 0; });
}
Editing::~Editing() { --session_.editing; }

}  // namespace mendex::web
