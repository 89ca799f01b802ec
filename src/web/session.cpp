/*
 * Checks once that a database can be served, then gives each request a Turn, a command's
 * surroundings whose output lands in memory files and is read back as reply text. A Turn's
 * destructor closes the database, the memory files and the shared lock, whichever of them were
 * opened. Turns holding that lock are counted in the Session, and a change of the count is
 * signalled on lockedCv. stateOf() stands apart and reduces the database files' metadata to a
 * short text that can be compared.
 */
#include "web/session.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

#include "base/escape.h"
#include "quillery_db/mythes_source.h"
#include "storage/journal_format.h"
#include "web/snapshot.h"
#include "storage/startup.h"

namespace mendex::web {

Reply errorReply(int status, const std::string& message) {
  return {status, nlohmann::json{{"error", message}}};
}

bool openSession(Session& session, const ServeOptions& options, Tool& tool, int& code) {
  session.options = options;
  tool.dir = options.dir;
  session.charsetName = chosenCharset(options.hasCharset, options.charset);
  // Opened only to find out whether the code page can be used; each Turn opens one of its own.
  CodePage probe;
  if (Status s = probe.open(session.charsetName, "UTF-8"); !s.ok()) {
    code =
        fail(tool, "serve: " + s.reason +
                       (options.hasCharset ? "" : std::string(" (in ") + kCharsetVariable + ")"));
    return false;
  }
  const StartOutcome begun = startDatabase(tool.state.db, tool.dir, *tool.files, Use::kRead);
  if (!started(tool, tool.state.db, begun, Use::kRead, code)) {
    // No database there: the commands' message, which names the directory, and how to make one.
    if (!missingDatabaseHint(begun.status, tool.dir, "quillery-db").empty())
      writeErrLine(tool.console,
                   "quillery-db: serve: no database to serve; quillery-db create FILE or "
                   "quillery-db import-mythes FILE.dat makes one");
    return false;
  }
  session.spareStates = std::make_shared<SpareStates>();
  session.absDir = realPath(options.dir);
  // Read while the trial database is still open, as the fallback when the path cannot be resolved.
  if (session.absDir.empty()) session.absDir = tool.state.db.dir;
  closeDatabase(tool.state.db);
  return true;
}

namespace {

// Makes only the descriptors still at -1, so start() can call it again after the constructor has.
// If one cannot be made, the other stays for the destructor to close.
bool openConsole(Tool& tool) {
  if (tool.console.out.fd < 0) tool.console.out.fd = memfd_create("quillery-db-out", MFD_CLOEXEC);
  if (tool.console.err.fd < 0) tool.console.err.fd = memfd_create("quillery-db-err", MFD_CLOEXEC);
  return tool.console.out.fd >= 0 && tool.console.err.fd >= 0;
}

}  // namespace

Turn::Turn(Session& session, bool console) : session_(session) {
  // -1 marks a descriptor not made yet. It has to be set before the early returns below, since the
  // destructor closes whatever is not negative.
  tool.console.out.fd = tool.console.err.fd = tool.console.inFd = -1;
  if (console && !openConsole(tool)) return;
  tool.dir = session.options.dir;
  if (session.files != nullptr) tool.files = session.files;
  tool.state.db.lockWaitMs = kLockWaitMs;
  if (Status s = tool.codePage.open(session.charsetName, "UTF-8"); !s.ok()) {
    writeErrLine(tool.console, "quillery-db: " + s.reason);
    return;
  }
  ready_ = true;
}

// Also runs for a turn that never became ready. The shared lock goes last, once the database is
// closed.
Turn::~Turn() {
  closeDatabase(tool.state.db);
  for (int fd : {tool.console.out.fd, tool.console.err.fd})
    if (fd >= 0) close(fd);
  unlockShared();
}

// The exit code is dropped: a caller that gets false asks failure(), which goes by
// tool.startResult and the messages written.
bool Turn::start(Use use) {
  int code = kExitOk;
  return ready_ && openConsole(tool) && mendex::start(tool, use, code);
}

Reply Turn::failure() {
  const std::string message = messages();
  return errorReply(tool.startResult == StartResult::kBusy ? 503 : 500,
                    message.empty() ? "the database could not be used" : message);
}

// pread keeps its own offset and leaves the file's position alone, so the text can be read
// repeatedly while the commands go on writing at the end. A missing descriptor gives empty text,
// and an error ends the text where it stands.
std::string Turn::read(int fd) {
  std::string text;
  if (fd < 0) return text;
  char block[4096];
  for (off_t at = 0;;) {
    const ssize_t n = pread(fd, block, sizeof block, at);
    if (n <= 0) break;
    text.append(block, size_t(n));
    at += n;
  }
  return text;
}

std::string Turn::output() {
  flushOut(tool.console);
  return read(tool.console.out.fd);
}

std::string Turn::messages() {
  flushErr(tool.console);
  const std::string text = read(tool.console.err.fd);
  static constexpr std::string_view kPrefix = "quillery-db: ";
  std::string out;
  // "quillery-db: a\nquillery-db: b\n" becomes "a\nb". A last line without LF is taken too, and
  // empty lines at the start vanish because out is still empty when the separator is due.
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    if (line.substr(0, kPrefix.size()) == kPrefix) line.remove_prefix(kPrefix.size());
    if (!out.empty()) out += '\n';
    out += line;
    at = end + 1;
  }
  return out;
}

Status Turn::wordOf(std::string_view typed, std::string& word) {
  const std::string longer = " is longer than " + std::to_string(kMaxWordBytes) + " bytes";
  // Bounds the work before any conversion. A byte written \xNN takes four characters, so 255 bytes
  // can need 1020 typed ones; the exact limit is tested on the decoded word further down.
  if (typed.size() > 4 * kMaxWordBytes)
    return Status::Invalid("the word " + tool.codePage.quotedTyped(typed) + longer);
  std::string field;
  if (Status s = tool.codePage.fieldFromLocale(typed, field); !s.ok()) return s;
  // Unescaped after the code page conversion, so that a byte written \xNN reaches the word as it
  // is and is not converted.
  if (!unescapeField(field, word))
    return Status::Invalid(
        "the word " + tool.codePage.quotedTyped(typed) +
        " holds a malformed escape (\\\\, \\t, \\n, \\r and \\xNN stand for bytes)");
  if (word.size() > kMaxWordBytes)
    return Status::Invalid("the word " + tool.codePage.quotedTyped(typed) + longer);
  if (word.find('\0') != std::string::npos)  // typed, or as \x00
    return Status::Invalid("the word " + tool.codePage.quotedTyped(typed) +
                           " holds a NUL byte, which no command line can carry");
  return Status::Ok();
}

bool Turn::lockShared(const std::string& dir, const std::function<bool()>& stop) {
  if (lockFd_ < 0) {
    const std::string path = resolveName(dir, kEntryFileName);
    lockFd_ =
        open((path.empty() ? dir + "/" + kEntryFileName : path).c_str(), O_RDONLY | O_CLOEXEC);
    // True here does not mean locked: locked_ stays false and the turn is not counted.
    if (lockFd_ < 0) return true;  // no file to lock: the read's start-up says why
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLockWaitMs);
  // flock has no timeout, so the lock is tried without blocking every 10 ms until kLockWaitMs has
  // passed. The lock belongs to the open file, so each turn's descriptor holds its own, even
  // within this one process.
  while (flock(lockFd_, LOCK_SH | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // stop() is asked only after an attempt has met a holder, so a free lock is taken without
    // consulting it. On false the descriptor stays open for another try or for unlockShared().
    if (errno != EWOULDBLOCK || stop() || std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A turn counts once, however often it calls this while holding the lock.
  if (!locked_) {
    std::lock_guard<std::mutex> guard(session_.lockedMutex);
    ++session_.lockedReads;
    locked_ = true;
  }
  return true;
}

void Turn::unlockShared() {
  // Closing the descriptor releases the lock. It comes before the count goes down, so that a
  // thread woken by lockedCv finds this turn's lock already gone. A second call, such as the
  // destructor's, changes nothing.
  if (lockFd_ >= 0) close(lockFd_);
  lockFd_ = -1;
  if (!locked_) return;
  locked_ = false;
  {
    std::lock_guard<std::mutex> guard(session_.lockedMutex);
    --session_.lockedReads;
  }
  session_.lockedCv.notify_all();
}

std::string Turn::shown(std::string_view word) {
  std::string out;
  tool.codePage.appendShown(out, word);
  return out;
}

std::string stateOf(const std::string& dir) {
  // FNV-1a, 64 bits, over each file's identity and times (zeros for a file that is not there).
  uint64_t hash = 14695981039346656037ull;
  // Takes the value's bytes lowest first by shifting, so the result does not depend on the
  // machine's byte order.
  auto mix = [&](uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      hash ^= (v >> (8 * i)) & 0xFF;
      hash *= 1099511628211ull;
    }
  };
  for (const char* name :
       {kEntryFileName, kIndexFileName, kSortFileName, kLogFileName, kUndoFileName}) {
    const std::string path = resolveName(dir, name);
    struct stat st = {};
    // A missing file still mixes in its seven zeros, so its appearing or vanishing changes the
    // hash. The names keep a fixed order because the hash depends on it.
    if (stat((path.empty() ? dir + "/" + name : path).c_str(), &st) != 0) st = {};
    for (uint64_t v : {uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size),
                       uint64_t(st.st_mtim.tv_sec), uint64_t(st.st_mtim.tv_nsec),
                       uint64_t(st.st_ctim.tv_sec), uint64_t(st.st_ctim.tv_nsec)})
      mix(v);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(16, '0');
  // The lowest four bits go to the rightmost place and leading zeros stay: 0x1f gives
  // "000000000000001f".
  for (int i = 0; i < 16; ++i) text[15 - i] = kHex[(hash >> (4 * i)) & 15];
  return text;
}

}  // namespace mendex::web
