// The served page at the database's limits: a full database (16,383 headwords) refuses a new
// headword through the API with the commands' words; and --listen ::1 serves the IPv6 loopback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "serve_fixture.h"
#include "web/access.h"

namespace mendex {
namespace {

using testing::ServedDatabase;
using testing::TempDir;
using testing::writeDump;

TEST(ServeLimits, AFullDatabaseRefusesANewHeadwordWithTheCommandsWords) {
  TempDir dir;
  std::string dump;
  // Room for 'w', five digits and the closing NUL, 7 bytes in all.
  char word[8];
  // The zero padding keeps the words the same length and in sorted order, from w00001 to w16383.
  for (int i = 1; i <= 16383; ++i) {
    std::snprintf(word, sizeof word, "w%05d", i);
    dump += std::string(word) + "\n";
  }
  writeDump(dir, dump);
  ServedDatabase served(dir);
  const auto before = testing::snapshotDirectory(dir.path);
  struct Case {
    const char* route;
    nlohmann::json body;
    std::string error;  // worked out from new's and add's words
  };
  // The add is refused as well, although w00001 exists and has no synonyms yet: 'zestful' would
  // have to become a headword itself.
  const std::vector<Case> cases = {
      {"/api/new",
       {{"headword", "zestful"}},
       "new: 'zestful' cannot be added as a headword: the database holds 16383 headwords; "
       "nothing was changed or added to QUILLERY.MOD"},
      {"/api/add",
       {{"headword", "w00001"}, {"synonym", "zestful"}},
       "add: 'zestful' cannot be added to 'w00001': the database holds 16383 headwords; "
       "nothing was changed or added to QUILLERY.MOD"},
  };
  for (const Case& c : cases) {
    const auto r = served.post(c.route, c.body);
    EXPECT_EQ(r.status, 422) << c.route << r.body.dump();
    EXPECT_EQ(r.body["error"], c.error);
    EXPECT_EQ(r.body["outcome"], "not applied");
  }
  EXPECT_EQ(served.get("/api/info").body["freeHeadwords"], 0);
  EXPECT_EQ(testing::snapshotDirectory(dir.path), before);
}

// Whether the system has an IPv6 loopback to bind.
bool hasIpv6Loopback() {
  // Fails where the system has no IPv6 at all; the bind below fails where it has no loopback
  // address.
  const int fd = socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 address = {};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  // The port was left at 0, so the system picks a free one and a port in use cannot make the bind
  // fail.
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return bound;
}

TEST(ServeLimits, AChunkedBodyPastTheLimitIsRefusedAndChangesNothing) {
  TempDir dir;
  writeDump(dir, "brisk\tlively\nlively\tbrisk\n");
  ServedDatabase served(dir);
  const auto before = testing::snapshotDirectory(dir.path);
  // An edit that would go, padded to 70,000 bytes, sent in chunks of 1,000 with no length.
  std::string body = R"({"headword":"brisk","synonym":"nippy","pad":")";
  // The 2 taken off are the closing quote and brace, so the body is exactly 70,000 bytes, past the
  // 65,536 of 64 KiB.
  body += std::string(70000 - body.size() - 2, 'x') + "\"}";
  auto client = served.client();
  // A content provider given without a length makes the client send the body chunked, so the
  // server has no declared size to refuse and must count what arrives.
  const auto r = client->Post(
      "/api/add", {{web::kTokenHeader, served.token()}},
      [&](size_t offset, httplib::DataSink& sink) {
        // The body's size must stay a multiple of 1,000, as each call sends a full 1,000 bytes: 70
        // chunks, and at offset 70,000 the sink is closed. Any other size would read past the end.
        if (offset < body.size()) return sink.write(body.data() + offset, 1000);
        sink.done();
        return true;
      },
      "application/json");
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 413);
  EXPECT_EQ(nlohmann::json::parse(r->body)["error"], "the request is larger than 64 KiB");
  EXPECT_EQ(testing::snapshotDirectory(dir.path), before);
  // The edit is valid apart from its size, so a missing 'nippy' shows that the body was not acted
  // on.
  EXPECT_EQ(served.get("/api/headword?w=nippy").status, 404);
}

TEST(ServeLimits, ReadsMeetingAChangeMadeOutsideShareOneWaitForTheLock) {
  TempDir dir;
  writeDump(dir, "brisk\tlively\nlively\tbrisk\n");
  ServedDatabase served(dir);
  // The server has read the files once, and the command below then makes what it holds out of
  // date.
  ASSERT_EQ(served.get("/api/info").status, 200);
  ASSERT_EQ(testing::runDbTool(dir.path, {"new", "zestful"}).exitCode, 0);
  // Another program holds the lock: the reads must read the files anew, and cannot.
  const int fd = open((dir.path + "/" + kEntryFileName).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Conflicts with the server's lock even within one process, since a flock belongs to the open
  // file description.
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  const auto start = std::chrono::steady_clock::now();
  // Sized before the threads start: each writes its own element through a reference, which a
  // growing vector would leave dangling.
  std::vector<int> statuses(4);
  std::vector<std::thread> reads;
  for (int& status : statuses)
    reads.emplace_back([&] { status = served.get("/api/headword?w=zestful").status; });
  for (std::thread& t : reads) t.join();
  const auto waited = std::chrono::steady_clock::now() - start;
  flock(fd, LOCK_UN);
  close(fd);
  EXPECT_EQ(statuses, std::vector<int>(4, 503));
  // One wait of about 2 s for all, not one after another.
  EXPECT_LT(waited, std::chrono::milliseconds(3500));
  EXPECT_EQ(served.get("/api/headword?w=zestful").status, 200);
}

TEST(ServeLimits, AReadWaitsForAnotherProgramsLockAsACommandsReadDoes) {
  TempDir dir;
  writeDump(dir, "brisk\tlively\nlively\tbrisk\n");
  ServedDatabase served(dir);
  ASSERT_EQ(served.get("/api/info").status, 200);  // the snapshot is the files' state
  // The lock is held for 4 s, longer than the read's wait of about 2 s, so the read gives up while
  // it is still held. The files are not changed, so the lock alone makes the read wait.
  testing::Child holder =
      testing::startMendex(dir.path, "/usr/bin/flock", {}, {"-x", kEntryFileName, "sleep", "4"});
  // Gives the holder time to take the lock before the read is sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  const auto r = served.get("/api/search?q=br");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body["error"],
            "the database is being changed by another program; try again when it is done");
  // The lower bound shows that the read did wait, and the upper one that it gave up by itself,
  // before the lock was released.
  EXPECT_GE(waited, std::chrono::milliseconds(1900));
  EXPECT_LT(waited, std::chrono::milliseconds(3000));
  // Returns when the holder has ended and its lock with it, so the read after it must succeed.
  testing::finish(holder, "");
  EXPECT_EQ(served.get("/api/search?q=br").status, 200);
}

TEST(ServeLimits, AServerStoppedAsSoonAsItStartsEnds) {
  // Stopped before its listeners run (the HTTP library's stop misses a listener that is not
  // running yet, which then serves on), the server still ends, every time.
  TempDir dir;
  writeDump(dir, "brisk\tlively\nlively\tbrisk\n");
  // Each round builds a server and destroys it at once. A stop that got lost would hang the join
  // in the destructor, and many rounds give the two threads the chance to meet in different
  // orders.
  for (int i = 0; i < 200; ++i) ServedDatabase served(dir);
}

TEST(ServeLimits, ListenOnEveryAddressAnswersToThisMachinesNames) {
  TempDir dir;
  writeDump(dir, "brisk\tlively\nlively\tbrisk\n");
  web::ServeOptions options;
  options.listen = "0.0.0.0";
  ServedDatabase served(dir, options);
  httplib::Client client("127.0.0.1", served.port());
  client.set_connection_timeout(5);
  const std::string p = ":" + std::to_string(served.port());
  const std::vector<std::pair<std::string, int>> cases = {{"127.0.0.1" + p, 200},
                                                          {"localhost" + p, 200},
                                                          {"[::1]" + p, 200},
                                                          {"attacker.example" + p, 403},
                                                          {"127.0.0.1:1", 403}};
  for (const auto& [host, status] : cases) {
    const auto r = client.Get("/api/info", {{web::kTokenHeader, served.token()}, {"Host", host}});
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->status, status) << host << r->body;
  }
}

TEST(ServeLimits, ListenOnTheIpv6Loopback) {
  if (!hasIpv6Loopback()) GTEST_SKIP() << "the system has no IPv6 loopback (::1) to bind";
  TempDir dir;
  writeDump(dir, "brisk\tlively\nlively\tbrisk\n");
  web::ServeOptions options;
  options.listen = "::1";
  ServedDatabase served(dir, options);
  httplib::Client client("::1", served.port());
  client.set_connection_timeout(5);
  // An IPv6 address stands in brackets in a Host header, to keep its colons apart from the port's.
  const std::string host = "[::1]:" + std::to_string(served.port());
  struct Case {
    std::string host;
    int status;
  };
  const std::vector<Case> cases = {
      {host, 200},
      {"localhost:" + std::to_string(served.port()), 200},  // a loopback's names are all taken
      {"attacker.example:" + std::to_string(served.port()), 403},
  };
  for (const Case& c : cases) {
    const auto r = client.Get("/api/info", {{web::kTokenHeader, served.token()}, {"Host", c.host}});
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->status, c.status) << c.host << r->body;
  }
  // The IPv4 loopback is not served.
  httplib::Client four("127.0.0.1", served.port());
  // A short limit, because this connection is expected to fail.
  four.set_connection_timeout(1);
  // The result is false only when no answer came; even a refusal with a status would make it true.
  EXPECT_FALSE(four.Get("/api/info", {{web::kTokenHeader, served.token()}}));
}

}  // namespace
}  // namespace mendex
