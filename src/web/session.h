// The served database as each request meets it. A request runs as one turn of a command: a Tool
// of its own (quillery_db/tool.h) whose standard output and error are memory files, so that the
// commands' functions run unchanged and their messages become the answer; its code page opened
// between the database's bytes and UTF-8, the page's; its start-up under the database's lock, as
// the commands take it (shared to read, exclusive to write, let go when the turn ends), waiting at
// most kLockWaitMs for another program's.
//
// Inside the server, edits are ordered by one shared mutex (one editor, or undo --show's readers);
// the other reads answer from the snapshot of the last committed state (web/snapshot.h). The
// state version tells a page whether the database changed since it read it: a hash of the device,
// inode, length, mtime and ctime of the three files, the log and QUILLERY.UND (whose inode every
// commit changes), taken afresh each time, so that a change made by another program is seen by
// the next request.
#ifndef MENDEX_WEB_SESSION_H_
#define MENDEX_WEB_SESSION_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "quillery_db/tool.h"

namespace mendex::web {

inline constexpr int kLockWaitMs = 2000;
inline constexpr size_t kMaxWordBytes = 255;

struct ServeOptions {
  std::string dir = ".";
  bool hasCharset = false;  // --charset given (else QUILLERY_CHARSET)
  std::string charset;
  int port = 0;        // 0: a free one
  std::string listen;  // empty: 127.0.0.1 and ::1
  bool readOnly = false;
  bool noLog = false;
};

// An answer: the status and the JSON body.
struct Reply {
  int status = 200;
  nlohmann::json body;
};
Reply errorReply(int status, const std::string& message);

struct Refresh;   // web/snapshot.h
struct Snapshot;  // web/snapshot.h
struct SpareStates;

// Many readers or one editor, taken in the order they come: each takes a ticket and waits for
// its turn, an editor then for the readers in to finish, so that neither a steady stream of
// readers keeps an edit out (std::shared_mutex alone lets readers in ahead of a waiting writer)
// nor an editor passes another that came first (a mutex's waiters go in no order: with four
// editors without a pause, up to eight edits went in before one that three were ahead of).
// Lockable and SharedLockable, for std::unique_lock and std::shared_lock.
class OrderLock {
 public:
  void lock() { take(true); }
  void unlock() { leave(true); }
  void lock_shared() { take(false); }
  void unlock_shared() { leave(false); }

 private:
  void take(bool editor) {
    std::unique_lock<std::mutex> guard(mutex_);
    const uint64_t ticket = next_++;
    turn_.wait(guard,
               [&] { return serving_ == ticket && !editing_ && (!editor || readers_ == 0); });
    ++serving_;
    if (editor)
      editing_ = true;
    else
      ++readers_;
    turn_.notify_all();  // the next ticket may be a reader's, that goes in beside this one
  }
  void leave(bool editor) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (editor)
        editing_ = false;
      else
        --readers_;
    }
    turn_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable turn_;
  uint64_t next_ = 0, serving_ = 0;  // the next ticket given, and the next let in
  int readers_ = 0;
  bool editing_ = false;
};

struct Session {
  ServeOptions options;
  std::string absDir;       // the directory, as the printed line names it
  std::string charsetName;  // the code page (empty: none)
  OrderLock order;          // many readers or one editor
  // The reads' snapshot (web/snapshot.h), and the reading of it anew under way, that the reads
  // meeting a change made outside share, their pointers under snapshotMutex; editing counts the
  // server's edits under way.
  std::mutex snapshotMutex;
  std::shared_ptr<Snapshot> snapshot;
  std::shared_ptr<Refresh> refreshing;
  std::shared_ptr<SpareStates> spareStates;
  std::atomic<int> editing{0};
  // The reads holding the database's shared lock, that an edit lets go before it takes the lock.
  std::mutex lockedMutex;
  std::condition_variable lockedCv;
  int lockedReads = 0;
  FileLayer* files = nullptr;  // what the turns' writers write through (null: the system's)
};

// Sets session up to serve options: the code page named (--charset, else QUILLERY_CHARSET)
// opened between the database and UTF-8, the database started once as a reader starts it, to
// refuse at once a directory without one (with the commands' message, then what makes one).
// False, with the message written on tool's console as the commands write it and the exit
// code, when it cannot be served.
bool openSession(Session& session, const ServeOptions& options, Tool& tool, int& code);

// One request's turn with the database.
class Turn {
 public:
  // Without console, its standard output and error are made only when start() needs them (a
  // read answered from the snapshot writes none).
  explicit Turn(Session& session, bool console = true);
  ~Turn();
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

  Tool tool;
  // Whether the turn's console and code page could be set up (else failure() says why).
  bool ready() const { return ready_; }

  // Starts the database for use (under its lock); false when it cannot.
  bool start(Use use);
  // The reply to a start-up that failed, or to another command's trouble: 503 when the
  // database is in use, else 500; the message is what the command wrote.
  Reply failure();

  // What the commands wrote to standard output, and to standard error with each line's
  // "quillery-db: " taken off (lines joined by LF).
  std::string output();
  std::string messages();

  // word from the page (UTF-8, a dump-format field: \\ \t \xNN stand for bytes) as the
  // database's bytes, into word; invalid, saying why, when the code page cannot hold it, it is
  // malformed, it is longer than kMaxWordBytes, or it holds a NUL byte (which no command line
  // carries).
  Status wordOf(std::string_view typed, std::string& word);
  // The database's bytes as the page shows them (UTF-8, escaped as dump escapes).
  std::string shown(std::string_view word);

  // Takes the database's shared lock as a command's read takes it, trying for kLockWaitMs, for
  // the rest of the turn; false when another program holds it all that time, or at once when
  // stop() says so (the server's own edit holds it).
  bool lockShared(const std::string& dir, const std::function<bool()>& stop);
  // Lets the shared lock go (when held), as a command's read does once it has read.
  void unlockShared();

 private:
  Session& session_;
  int lockFd_ = -1;
  bool locked_ = false;
  std::string read(int fd);
  bool ready_ = false;
};

// The state version of the database in dir: 16 hex digits.
std::string stateOf(const std::string& dir);

}  // namespace mendex::web

#endif  // MENDEX_WEB_SESSION_H_
