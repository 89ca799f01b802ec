// The served page's door and its reads: every check of the router, the headers, search, the
// headword's view, the picture and its layout, check, and words through CP850 and CP866.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

#include "serve_fixture.h"
#include "web/access.h"
#include "web/graph.h"

namespace mendex {
namespace {

using testing::encoded;
using testing::ServedDatabase;
using testing::TempDir;
using testing::writeDump;

// Serves small databases built from text dumps and checks the status, headers and JSON of the
// answers. Most tests fill a TempDir with writeDump and then hold a ServedDatabase, whose client()
// sends raw requests and whose get() gives a status and a parsed body. Two tests run the
// quillery-db binary instead and compare what it prints, and two call the access functions or
// layOut with no server. In this dump brisk lists quick but quick does not list it back; the read
// tests take their one-way link, counts and record numbers from that.
const std::string kDump =
    "brisk\tlively\tquick\n"
    "lively\tbrisk\n"
    "quick\tfast\n"
    "fast\tquick\n";

TEST(ServeDoor, EachRefusalHasItsStatus) {
  TempDir dir;
  writeDump(dir, kDump);
  ServedDatabase served(dir);
  // The port is known only once the server runs, so the Host and Origin values are built from it.
  const std::string port = std::to_string(served.port());
  struct Case {
    const char* name;
    std::string method, path;
    // A case that gives no token header gets the valid token in the loop below.
    httplib::Headers headers;
    std::string body, type;
    int status;
  };
  // This is 1 KiB over the limit. Blanks are not JSON either, so a 413 in place of a 400 shows
  // that the size is checked before the body is parsed.
  const std::string big(65 * 1024, ' ');
  // "no token" sends an empty header, because leaving it out would make the loop add the valid
  // one. "JSON with a parameter" expects 400 and not 415: its type is accepted, and the refusal is
  // for the missing synonym. "another port" asks for the page itself, which needs no token but
  // still has its Host checked.
  const std::vector<Case> cases = {
      {"the page needs no token", "GET", "/", {}, "", "", 200},
      {"the page's script", "GET", "/page.js", {}, "", "", 200},
      {"no token", "GET", "/api/info", {{"X-Quillery-Token", ""}}, "", "", 401},
      {"wrong token",
       "GET",
       "/api/info",
       {{"X-Quillery-Token", std::string(32, '0')}},
       "",
       "",
       401},
      {"token's prefix",
       "GET",
       "/api/info",
       {{"X-Quillery-Token", served.token().substr(0, 31)}},
       "",
       "",
       401},
      {"another host", "GET", "/api/info", {{"Host", "evil.example:" + port}}, "", "", 403},
      {"another port", "GET", "/", {{"Host", "127.0.0.1:1"}}, "", "", 403},
      {"localhost", "GET", "/api/info", {{"Host", "localhost:" + port}}, "", "", 200},
      {"[::1]", "GET", "/api/info", {{"Host", "[::1]:" + port}}, "", "", 200},
      {"another origin", "GET", "/api/info", {{"Origin", "http://evil.example"}}, "", "", 403},
      {"its own origin", "GET", "/api/info", {{"Origin", "http://127.0.0.1:" + port}}, "", "", 200},
      {"https origin", "GET", "/api/info", {{"Origin", "https://127.0.0.1:" + port}}, "", "", 403},
      {"no such route", "GET", "/api/nothing", {}, "", "", 404},
      {"no file by its path", "GET", "/../QUILLERY.DAT", {}, "", "", 404},
      {"edit by GET", "GET", "/api/add", {}, "", "", 405},
      {"read by POST", "POST", "/api/info", {}, "{}", "application/json", 405},
      {"edit not JSON",
       "POST",
       "/api/add",
       {},
       "headword=a",
       "application/x-www-form-urlencoded",
       415},
      {"JSON's name as a prefix", "POST", "/api/add", {}, "{}", "application/jsonx", 415},
      {"JSON with a parameter",
       "POST",
       "/api/add",
       {},
       "{\"headword\":\"brisk\"}",
       "application/json; charset=utf-8",
       400},
      {"bad JSON", "POST", "/api/add", {}, "{\"headword\":", "application/json", 400},
      {"JSON no object", "POST", "/api/add", {}, "[1]", "application/json", 400},
      {"no synonym", "POST", "/api/add", {}, "{\"headword\":\"brisk\"}", "application/json", 400},
      {"body over 64 KiB", "POST", "/api/add", {}, big, "application/json", 413},
  };
  for (const Case& c : cases) {
    // Each case has its own client, so a connection closed after a refusal cannot disturb the next
    // request.
    auto client = served.client();
    httplib::Headers headers = c.headers;
    if (headers.find("X-Quillery-Token") == headers.end())
      headers.emplace("X-Quillery-Token", served.token());
    httplib::Result r = c.method == "GET" ? client->Get(c.path, headers)
                                          : client->Post(c.path, headers, c.body, c.type);
    // Without any response r holds nothing, and the checks below would dereference it.
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name << ": " << r->body;
    // These four headers are required on refusals as well as on successes.
    EXPECT_EQ(r->get_header_value("Content-Security-Policy"), "default-src 'self'") << c.name;
    EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff") << c.name;
    EXPECT_EQ(r->get_header_value("Referrer-Policy"), "no-referrer") << c.name;
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store") << c.name;
    if (c.status >= 400) {
      // With exceptions off, a body that is not JSON parses to a discarded value, which contains
      // nothing, so it fails here without throwing.
      EXPECT_TRUE(nlohmann::json::parse(r->body, nullptr, false).contains("error")) << c.name;
    }
  }
}

TEST(ServeDoor, AHostOfAnotherNameIsRefusedEvenWithTheToken) {
  EXPECT_TRUE(web::sameToken("00ff", "00ff"));
  // The tokens differ in the last digit, stop one short, run one over, or are empty; a comparison
  // of the common prefix alone would accept the last three.
  for (const char* other : {"00fe", "00f", "00ff0", ""})
    EXPECT_FALSE(web::sameToken(other, "00ff"));
  // Without a listen address, the three loopback names are answered, each with the port as part of
  // the name.
  const auto hosts = web::allowedHosts("", 8080);
  EXPECT_EQ(hosts, (std::vector<std::string>{"127.0.0.1:8080", "localhost:8080", "[::1]:8080"}));
  // A specific address is answered under that address alone, and the loopback names drop out.
  EXPECT_EQ(web::allowedHosts("192.168.1.5", 80), (std::vector<std::string>{"192.168.1.5:80"}));
  EXPECT_FALSE(web::hostAllowed(hosts, "rebound.example:8080"));
  // A wildcard listens on every address, but the list of names stays closed. Another site's name
  // can be made to resolve to this machine, and the browser then sends that name as Host, so it
  // must be refused here.
  for (const char* wildcard : {"0.0.0.0", "::"}) {
    const auto any = web::allowedHosts(wildcard, 80);
    for (const char* own : {"127.0.0.1:80", "localhost:80", "[::1]:80"})
      EXPECT_TRUE(web::hostAllowed(any, own)) << wildcard << " " << own;
    EXPECT_FALSE(web::hostAllowed(any, "rebound.example:80")) << wildcard;
    EXPECT_FALSE(web::hostAllowed(any, "127.0.0.1:81")) << wildcard;
  }
  EXPECT_EQ(web::allowedHosts("localhost", 80),
            (std::vector<std::string>{"127.0.0.1:80", "localhost:80", "[::1]:80"}));
  // An empty origin passes, since browsers send no Origin header with ordinary same-origin GET
  // requests.
  EXPECT_TRUE(web::originAllowed(hosts, ""));
}

TEST(ServeDoor, TheRefusalOfAHostNamesEveryHostAnswered) {
  TempDir dir;
  writeDump(dir, "brisk\tlively\nlively\tbrisk\n");
  ServedDatabase served(dir);
  const std::string p = std::to_string(served.port());
  // The token and the port are both right, so the 403 can come only from the host's name.
  const auto r = served.client()->Get(
      "/api/info", {{web::kTokenHeader, served.token()}, {"Host", "evil.example:" + p}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(
      nlohmann::json::parse(r->body)["error"],
      "this server answers to 127.0.0.1:" + p + ", localhost:" + p + " or [::1]:" + p + " only");
}

TEST(ServeDoor, TheListenWarningSaysWhatTheURLAllows) {
  TempDir dir;
  writeDump(dir, "brisk\tlively\nlively\tbrisk\n");
  struct Case {
    std::vector<std::string> args;
    std::string warning;  // worked out by hand
  };
  const std::vector<Case> cases = {
      {{"--listen", "0.0.0.0"},
       "quillery-db: warning: serving on 0.0.0.0, not this machine alone: anyone who can reach "
       "it and has the URL can read and edit the database\n"},
      {{"--listen", "0.0.0.0", "--read-only"},
       "quillery-db: warning: serving on 0.0.0.0, not this machine alone: anyone who can reach "
       "it and has the URL can read the database\n"},
      {{"--listen", "localhost"}, ""},
  };
  for (const Case& c : cases) {
    // Port 0 lets the system pick a free one, so the test cannot collide with another server.
    std::vector<std::string> args = {"serve", "--port", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    testing::Child serve = testing::startMendex(dir.path, QUILLERY_DB_BINARY, {}, args);
    // serve runs until it is stopped, so it gets half a second to start and write its warning
    // before SIGINT ends it.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(serve.pid, SIGINT);
    const testing::RunResult r = testing::finish(serve, "");
    // The whole of standard error is compared, so for localhost even a message about the interrupt
    // would fail the test.
    EXPECT_EQ(r.err, c.warning) << c.args.back();
  }
}

TEST(ServeDoor, WhatCannotBeServedIsRefusedAtOnce) {
  TempDir empty;
  struct Case {
    std::vector<std::string> args;
    std::string err;  // worked out by hand
  };
  // 65536 is one more than the largest port. That case runs in the empty directory too, yet it
  // expects only the message about the option, so the arguments are checked before the database is
  // opened.
  const std::vector<Case> cases = {
      {{"serve"},
       "quillery-db: cannot open QUILLERY.DAT: No such file or directory (looked in '" +
           empty.path +
           "'; quillery-db -C DIR names another directory)\n"
           "quillery-db: serve: no database to serve; quillery-db create FILE or quillery-db "
           "import-mythes FILE.dat makes one\n"},
      {{"serve", "--port", "65536"},
       "quillery-db: serve: --port takes a port number (0 to 65535) (see quillery-db serve "
       "--help)\n"},
  };
  for (const Case& c : cases) {
    const testing::RunResult r = testing::runDbTool(empty.path, c.args);
    EXPECT_EQ(r.exitCode, 2) << c.args.back();
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

TEST(ServeReads, InfoSearchHeadwordGraphCheck) {
  TempDir dir;
  writeDump(dir, kDump);
  ServedDatabase served(dir);
  const auto info = served.get("/api/info");
  ASSERT_EQ(info.status, 200);
  EXPECT_EQ(info.body["headwords"], 4);
  // Together with the 4 in use this makes 16383 headwords, or 2^14 - 1.
  EXPECT_EQ(info.body["freeHeadwords"], 16379);
  EXPECT_EQ(info.body["state"].get<std::string>().size(), 16u);
  EXPECT_EQ(info.body["logging"], true);

  struct Search {
    std::string query;
    int status;
    std::vector<std::string> found;
  };
  // A prefix matches in either case, and an empty one matches every headword, in sorted order.
  // Limits of 0 and 101 are refused, not adjusted to the nearest allowed value.
  for (const Search& s : std::vector<Search>{{"q=BR", 200, {"brisk"}},
                                             {"q=", 200, {"brisk", "fast", "lively", "quick"}},
                                             {"q=&limit=2", 200, {"brisk", "fast"}},
                                             {"q=x", 200, {}},
                                             {"q=b&limit=101", 400, {}},
                                             {"q=b&limit=0", 400, {}}}) {
    const auto r = served.get("/api/search?" + s.query);
    EXPECT_EQ(r.status, s.status) << s.query;
    // A refused search has no headwords array to read.
    if (r.status == 200) {
      EXPECT_EQ(r.body["headwords"].get<std::vector<std::string>>(), s.found);
    }
  }

  const auto brisk = served.get("/api/headword?w=brisk");
  ASSERT_EQ(brisk.status, 200);
  // oneWay is true where the listed word does not list brisk back: lively does, quick does not.
  EXPECT_EQ(brisk.body["synonyms"], nlohmann::json::parse(
                                        R"([{"word":"lively","oneWay":false},
                                            {"word":"quick","oneWay":true}])"));
  EXPECT_EQ(brisk.body["listedBy"], nlohmann::json::parse(R"([{"word":"lively","oneWay":false}])"));
  // "brisk" and two references: 5 + 2 * 2 bytes.
  EXPECT_EQ(brisk.body["entryBytes"], 9);
  // An entry may take 255 bytes, and 255 - 9 = 246.
  EXPECT_EQ(brisk.body["bytesLeft"], 246);
  // An entry may hold 40 references, and two are used.
  EXPECT_EQ(brisk.body["referencesLeft"], 38);
  EXPECT_EQ(served.get("/api/headword?w=nope").status, 404);
  EXPECT_EQ(served.get("/api/headword?w=nope").body["error"], "'nope' is not a headword");
  EXPECT_EQ(served.get("/api/headword").status, 400);
  // 256 bytes is one over the longest headword, so the request itself is bad (400); a word that is
  // merely absent gives 404.
  EXPECT_EQ(served.get("/api/headword?w=" + std::string(256, 'a')).status, 400);

  const auto graph = served.get("/api/graph?w=brisk&depth=2");
  ASSERT_EQ(graph.status, 200);
  std::vector<std::string> words;
  for (const auto& n : graph.body["nodes"]) words.push_back(n["word"]);
  // The centre comes first, then its synonyms in their listed order, then fast, which is reached
  // through quick.
  EXPECT_EQ(words, (std::vector<std::string>{"brisk", "lively", "quick", "fast"}));
  // from and to are positions in the nodes array. brisk and lively list each other but share a
  // single edge.
  EXPECT_EQ(graph.body["edges"], nlohmann::json::parse(R"([{"from":0,"to":1,"oneWay":false},
                                                           {"from":0,"to":2,"oneWay":true},
                                                           {"from":2,"to":3,"oneWay":false}])"));
  EXPECT_EQ(served.get("/api/graph?w=brisk&depth=1").body["nodes"].size(), 3u);
  EXPECT_EQ(served.get("/api/graph?w=brisk&depth=3").status, 400);
  // Without a depth the answer equals that for depth 2. Whole bodies are compared, so the layout
  // must give the same positions each time.
  EXPECT_EQ(served.get("/api/graph?w=brisk").body, graph.body);  // the same picture

  const auto check = served.get("/api/check");
  ASSERT_EQ(check.status, 200);
  // A one-way link is no fault; it is reported in a list of its own.
  EXPECT_EQ(check.body["faults"].size(), 0u);
  EXPECT_EQ(check.body["oneWay"][0],
            "'brisk' (record 1) lists 'quick' (record 3), which does not list it");
}

TEST(ServeReads, WordsThroughTheirCodePagesBothWays) {
  struct Case {
    const char* charset;
    std::string dump;     // the database's bytes
    // Upper case makes the search fold letters outside ASCII too: Ö has to find the byte 0x94,
    // which is ö in CP850.
    std::string typed;    // a prefix as the page sends it, upper case
    std::string shown;    // the headword in UTF-8
    std::string synonym;  // its synonym in UTF-8
  };
  // In CP850 0x94 is ö and 0xE1 is ß; the literal is split before the e, which would otherwise
  // extend the hex escape. In the last case a lone 0xE9 is not valid UTF-8 and is shown escaped,
  // while 0xC3 0xA9 is valid and shown as é.
  const std::vector<Case> cases = {
      {"CP850",
       "Gr\x94\xE1"
       "e\tgro\xE1\n",
       "GRÖ", "Größe", "groß"},
      {"CP866", "\xAA\xAE\xE2\t\xAA\xAE\xE8\xAA\xA0\n", "КО", "кот", "кошка"},
      // No code page: bytes that are no UTF-8 are shown escaped, never an exception.
      {"", "caf\xE9\tt\xC3\xA9\n", "CAF", "caf\\xE9", "té"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeDump(dir, c.dump);
    web::ServeOptions options;
    options.charset = c.charset;
    ServedDatabase served(dir, options);
    const auto search = served.get("/api/search?q=" + encoded(c.typed));
    ASSERT_EQ(search.status, 200) << c.charset;
    EXPECT_EQ(search.body["headwords"][0], c.shown) << c.charset;
    // The headword goes back just as it was shown, so the displayed form, escapes included, must
    // lead to the original bytes.
    const auto view = served.get("/api/headword?w=" + encoded(c.shown));
    ASSERT_EQ(view.status, 200) << c.charset << view.body.dump();
    EXPECT_EQ(view.body["synonyms"][0]["word"], c.synonym) << c.charset;
  }
}

// The labels of a picture, as the page draws them: boxes along their radii, 12 px high.
struct Box {
  // The corners run in order around the box; overlap() takes each one and its successor as an
  // edge.
  double x[4], y[4];
};

Box labelBox(const web::GraphNode& n, double length) {
  // A flipped label runs against its angle: angle 0 with flipped set gives the direction (-1, 0),
  // so the box extends to the left of the node.
  const double a = n.angle * std::numbers::pi / 180, s = n.flipped ? -1 : 1;
  // (px, py) is the direction turned by a quarter. Both have length 1, so 6 to either side makes
  // the height of 12.
  const double ux = std::cos(a) * s, uy = std::sin(a) * s, px = -uy, py = ux;
  const double x0 = n.x + ux * web::kLabelOffset, y0 = n.y + uy * web::kLabelOffset;
  const double x1 = x0 + ux * length, y1 = y0 + uy * length;
  return {{x0 + px * 6, x1 + px * 6, x1 - px * 6, x0 - px * 6},
          {y0 + py * 6, y1 + py * 6, y1 - py * 6, y0 - py * 6}};
}

// Whether two convex quadrilaterals overlap (no axis of their edges separates them).
bool overlap(const Box& a, const Box& b) {
  for (const Box* box : {&a, &b})
    for (int i = 0; i < 4; ++i) {
      // The normal of an edge. It need not have length 1, because both boxes' projections are
      // scaled alike.
      const double nx = -(box->y[(i + 1) % 4] - box->y[i]), ny = box->x[(i + 1) % 4] - box->x[i];
      double loA = 1e18, hiA = -1e18, loB = 1e18, hiB = -1e18;
      for (int k = 0; k < 4; ++k) {
        loA = std::min(loA, a.x[k] * nx + a.y[k] * ny),
        hiA = std::max(hiA, a.x[k] * nx + a.y[k] * ny);
        loB = std::min(loB, b.x[k] * nx + b.y[k] * ny),
        hiB = std::max(hiB, b.x[k] * nx + b.y[k] * ny);
      }
      // The comparison is strict, so boxes that merely touch along an axis are not separated by
      // it.
      if (hiA < loB || hiB < loA) return false;
    }
  return true;
}

TEST(ServeGraph, LabelsDoNotOverlapAtFortySynonymsAndSixtyAround) {
  for (int inner : {1, 2, 7, 40})
    for (int outer : {0, 1, 13, 60}) {
      web::Graph g;
      g.nodes.push_back({"centre-word-of-some-length", 0});
      for (int i = 0; i < inner; ++i) g.nodes.push_back({"inner", 1});
      for (int i = 0; i < outer; ++i) g.nodes.push_back({"outer", 2});
      // Every label gets the same full width, so no pair passes because of a short word. It is set
      // before layOut so that the layout can see it.
      for (auto& n : g.nodes) n.labelLength = (web::kLabelChars + 1) * web::kCharWidth;
      web::layOut(g);
      std::vector<Box> boxes;
      // Starts at 1: the centre's own label is not compared.
      for (size_t i = 1; i < g.nodes.size(); ++i)
        boxes.push_back(labelBox(g.nodes[i], g.nodes[i].labelLength));
      // Each pair is tested once; 40 inner and 60 outer nodes give 4950 pairs. Box i belongs to
      // node i + 1, which matters when reading the numbers in a failure.
      for (size_t i = 0; i < boxes.size(); ++i)
        for (size_t k = i + 1; k < boxes.size(); ++k)
          EXPECT_FALSE(overlap(boxes[i], boxes[k]))
              << inner << " " << outer << ": " << i << " " << k;
      for (const auto& n : g.nodes) {
        EXPECT_GE(n.x, 0);
        EXPECT_LE(n.x, g.size);
      }
    }
}

}  // namespace
}  // namespace mendex
