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

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "web/session.h"

namespace mendex::web {

inline constexpr int kReaderCopies = 4;  // copies of a snapshot's state that reads use at once

struct Snapshot {
  std::string state;  // the state version of the files the images are
  DbState base;       // the images; no file open, no lock held

  // Made at the first read that needs them.
  std::once_flag searchMade, listersMade;
  std::vector<std::string> shown, folded;  // the headwords in sort order, as the page shows them
  std::vector<std::string> headwords;      // the same, as the database's bytes
  // Each word some headword lists, and the sort slots of the headwords listing it, in order
  // (what show --listed-by finds, scanning every headword's synonyms as it does).
  std::unordered_map<std::string, std::vector<int32_t>> listers;

  std::mutex copiesMutex;
  std::condition_variable copyFreed;
  std::vector<std::unique_ptr<DbState>> spare;
  int copies = 0;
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

  // The search list and who lists a word (sort slots), made for the snapshot once.
  const Snapshot& searchList(Turn& turn);
  const std::vector<int32_t>* listersOf(std::string_view word);

 private:
  std::shared_ptr<Snapshot> snapshot_;
  std::unique_ptr<DbState> state_;
};

// The snapshot a read answers from: the session's, read anew (under the database's shared lock,
// through turn) when the state on disk is another and no edit of the server's is under way. Null,
// with the failure's reply, when the database cannot be read.
std::shared_ptr<Snapshot> currentSnapshot(Session& session, Turn& turn, Reply& failure);

// Makes the committed state of tool (an edit's, its commit through) the session's snapshot.
void keepCommitted(Session& session, Tool& tool);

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
