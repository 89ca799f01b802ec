// The reads' snapshot (web/snapshot.h): after the server's own edits, which carry the search list
// and who lists what over to the next snapshot, the reads answer what a server that read the
// files afresh answers, and both what the edits made, worked out by hand.
#include <gtest/gtest.h>

#include "serve_fixture.h"

namespace mendex {
namespace {

using testing::ServedDatabase;
using testing::TempDir;
using testing::writeDump;

std::vector<std::string> wordsOf(const nlohmann::json& list) {
  std::vector<std::string> words;
  for (const auto& item : list) words.push_back(item.is_string() ? item : item["word"]);
  return words;
}

TEST(ServeSnapshot, EditsCarriedOverAnswerAsAFreshRead) {
  TempDir dir;
  writeDump(dir,
            "brisk\tlively\tquick\n"
            "lively\tbrisk\n"
            "quick\tfast\n"
            "fast\tquick\n");
  ServedDatabase served(dir);
  ASSERT_EQ(served.get("/api/search?q=").status, 200);  // the snapshot's lists are made now
  struct Edit {
    const char* route;
    nlohmann::json body;
  };
  const std::vector<Edit> edits = {
      {"/api/add", {{"headword", "brisk"}, {"synonym", "nippy"}}},  // nippy made, listing brisk
      {"/api/new", {{"headword", "zestful"}}},
      {"/api/add", {{"headword", "zestful"}, {"synonym", "brisk"}}},
      {"/api/remove", {{"headword", "brisk"}, {"synonym", "quick"}}},
      {"/api/add", {{"headword", "fast"}, {"synonym", "nippy"}}},
  };
  for (const Edit& e : edits) ASSERT_EQ(served.post(e.route, e.body).status, 200) << e.route;
  struct Listed {
    const char* word;
    std::vector<std::string> by;
  };
  const std::vector<Listed> listed = {
      {"brisk", {"lively", "nippy", "zestful"}},
      {"lively", {"brisk"}},
      {"quick", {"fast"}},
      {"fast", {"quick"}},
      {"nippy", {"brisk", "fast"}},
      {"zestful", {}},
  };
  struct Found {
    const char* prefix;
    std::vector<std::string> headwords;
  };
  const std::vector<Found> found = {
      {"", {"brisk", "fast", "lively", "nippy", "quick", "zestful"}},
      {"n", {"nippy"}},
      {"Z", {"zestful"}},
      {"li", {"lively"}},
  };
  ServedDatabase fresh(dir);
  for (const ServedDatabase* s : {&served, &fresh}) {
    for (const Listed& l : listed)
      EXPECT_EQ(wordsOf(s->get(std::string("/api/headword?w=") + l.word).body["listedBy"]), l.by)
          << l.word;
    for (const Found& f : found)
      EXPECT_EQ(wordsOf(s->get(std::string("/api/search?q=") + f.prefix).body["headwords"]),
                f.headwords)
          << f.prefix;
  }
}

}  // namespace
}  // namespace mendex
