// The database as the server last saw it committed, which the reads answer from: the three
// images and the state version they are (web/session.h's stateOf), held in memory so that a
// read waits neither for the database's lock nor for an edit's commit.
//
// The snapshot is replaced in two ways only. An edit the server makes, once its commit is
// through and still under the database's exclusive lock, hands over its committed images
// (keepCommitted): no file is read again. Before each read the state version on disk is taken
// afresh; when it differs from the snapshot's and no edit of the server's is under way (a change
// made outside: mendex, a command, another server), the snapshot is read anew under the
// database's shared lock, as the commands read it. A read answered from a snapshot is therefore
// what a reader under the shared lock would have seen just before or just after a commit.
//
// Reads take the session's snapshot pointer under a short lock and one of a few copies of its
// state (the lookups write their buffers); what a read needs of all headwords at once (the
// search list, who lists a word) is made once for each snapshot, by the first read to need it.
#ifndef MENDEX_WEB_SNAPSHOT_H_
#define MENDEX_WEB_SNAPSHOT_H_

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "web/session.h"

namespace mendex::web {

inline constexpr int kReaderCopies = 4;     // copies of a snapshot's state that reads use at once
inline constexpr size_t kSpareStates = 8;   // copies kept for the next snapshots
inline constexpr size_t kMaxChanges = 256;  // the server's edits carried before a new Derived

// What the reads need of all headwords at once, made from one state by scanning it as show
// --listed-by scans it: the headwords in sort order (bytes, shown, case-folded), and for each
// word some headword lists (matched as findSynonym matches it, the synonym's text trimmed) the
// headwords that list it.
struct Derived {
  std::vector<std::string> headwords, shown, folded;
  std::array<std::vector<int32_t>, 256> starting;  // indexes into those by folded's first byte
  std::unordered_map<std::string, std::vector<std::string>> listers;
};

// A change an edit of the server's made to who lists what: lister lists word now, or no more.
struct ListChange {
  std::string lister, word;
  bool added = true;
};

// Copies of states that a snapshot gone gave back, for the next snapshots' reads to copy into
// (their buffers reused: no new allocation for a copy).
struct SpareStates {
  std::mutex mutex;
  std::vector<std::unique_ptr<DbState>> states;
};

struct Snapshot {
  ~Snapshot();
  std::shared_ptr<SpareStates> recycled;  // where its copies go when it is gone
  std::string state;                      // the state version of the files the images are
  DbState base;                           // the images; no file open, no lock held

  // The Derived of an earlier state (null: none yet, made at the first read that needs it) and
  // the server's edits since: who lists what, and the headwords made.
  std::mutex derivedMutex;
  std::shared_ptr<const Derived> derived;
  std::vector<ListChange> changes;
  std::vector<std::string> madeHeadwords;

  std::mutex copiesMutex;
  std::condition_variable copyFreed;
  std::vector<std::unique_ptr<DbState>> spare;
  int copies = 0;
  bool indexed = false;  // base's lookup index built
};

// A read's use of a snapshot: one copy of its state, given back at the end.
class Reading {
 public:
  explicit Reading(std::shared_ptr<Snapshot> snapshot);
  ~Reading();
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;

  Snapshot& snapshot() { return *snapshot_; }
  DbState& state() { return *state_; }

  // At most limit headwords beginning with prefix (case-folded), in sort order, as shown.
  std::vector<std::string> search(Turn& turn, std::string_view prefix, size_t limit);
  // The headwords listing word, in sort order, as shown.
  std::vector<std::string> listersOf(Turn& turn, std::string_view word);

 private:
  std::shared_ptr<const Derived> derived(Turn& turn);
  // words (the database's bytes, all headwords) in sort order.
  void sortBySlot(std::vector<std::string>& words);

  std::shared_ptr<Snapshot> snapshot_;
  std::unique_ptr<DbState> state_;
};

// One reading of the files anew, its outcome shared by every read that waited for it: the
// snapshot read, or null and the refusal.
struct Refresh {
  std::mutex mutex;
  std::condition_variable doneCv;
  bool done = false;
  std::shared_ptr<Snapshot> snapshot;
  Reply failure;
};

// The snapshot a read answers from: the session's, read anew (under the database's shared lock,
// through turn) when the state on disk is another and no edit of the server's is under way. Null,
// with the failure's reply, when the database cannot be read. The shared lock is let go before it
// returns: it is held while the state on disk is compared (and read anew), as a command's read
// holds it while it reads, not while the answer is made from memory.
std::shared_ptr<Snapshot> currentSnapshot(Session& session, Turn& turn, Reply& failure);

// An edit of the server's, as keepCommitted carries it: the state it began from (taken under
// the database's lock), and what it did (name empty: undo, or nothing known).
struct EditDone {
  std::string before, name;
  std::vector<std::string> words;  // the database's bytes
  bool applied = false;
};

// Makes the committed state of tool (an edit's, its commit through) the session's snapshot,
// taking its images; the Derived of the snapshot before it carried on with the edit's changes
// when that snapshot is the state the edit began from.
void keepCommitted(Session& session, Tool& tool, const EditDone& edit);

// Marks an edit of the server's under way, for the reads that meanwhile find the files changing.
class Editing {
 public:
  explicit Editing(Session& session);
  ~Editing();
  Editing(const Editing&) = delete;
  Editing& operator=(const Editing&) = delete;

 private:
  Session& session_;
};

}  // namespace mendex::web

#endif  // MENDEX_WEB_SNAPSHOT_H_
