/*
 * Builds the picture in two stages: neighbourhood gathers the words ring by ring and turns their
 * synonym lists into edges, then layOut places the nodes from their rings and label lengths. A
 * word's position in graph.nodes is also its position in lists and the number that index and the
 * edges use, so nodes and lists must grow in the same order.
 */
#include "web/graph.h"
#include "thesaurus/lookup.h"
#include "thesaurus/synonyms.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

namespace mendex::web {

namespace {

// The synonyms of word as the database lists them (each once), or none when it is no headword.
std::vector<std::string> synonymsOf(DbState& state, std::string_view word) {
  std::vector<std::string> list;
  // loadSynonyms is given no word: it works on what lookupHeadword left in state, so this order
  // matters. The texts are copied out because the next word's lookup reuses state.
  lookupHeadword(state, word);
  if (!state.lookup.found) return list;
  loadSynonyms(state);
  for (int k = 1; k <= state.synonyms.count; ++k) {
    std::string s(synonymText(state, k).view());
    if (std::find(list.begin(), list.end(), s) == list.end()) list.push_back(std::move(s));
  }
  return list;
}

// The radius at which n labels, their inner ends kLabelOffset outside it, are kLabelGap apart.
double ringFor(int n) {
  if (n < 2) return 0;
  // Neighbours on a circle of radius R are 2R sin(pi/n) apart; this solves for R and takes off the
  // offset. For 60 labels it gives 16 / (2 * 0.0523) - 9, about 144. For two it gives -1, which
  // layOut's other minimums override.
  return kLabelGap / (2 * std::sin(std::numbers::pi / n)) - kLabelOffset;
}

}  // namespace

bool neighbourhood(DbState& state, std::string_view headword, int depth,
                   const std::function<size_t(std::string_view)>& lengthOf, Graph& graph) {
  graph = Graph();
  lookupHeadword(state, headword);
  if (!state.lookup.found) return false;
  std::map<std::string, int, std::less<>> index;
  std::vector<std::vector<std::string>> lists;
  auto add = [&](std::string word, int ring, int links) {
    // The index is taken before the push, so it is the number the new node is about to get.
    index.emplace(word, int(graph.nodes.size()));
    GraphNode node;
    node.word = std::move(word);
    node.ring = ring;
    node.links = links;
    graph.nodes.push_back(std::move(node));
  };
  add(std::string(headword), 0, 0);
  lists.push_back(synonymsOf(state, headword));
  // The index check keeps a headword that lists itself from getting a second node.
  for (const std::string& s : lists[0])
    if (index.find(s) == index.end()) add(s, 1, 0);
  for (size_t i = 1; i < graph.nodes.size(); ++i)
    lists.push_back(synonymsOf(state, graph.nodes[i].word));
  if (depth >= 2) {
    struct Candidate {
      std::string word;
      int links = 0;
      size_t first = 0;
    };
    std::vector<Candidate> candidates;
    std::map<std::string, size_t, std::less<>> seen;
    // List 0 is skipped because its words are all nodes already. synonymsOf gives each word once,
    // so links counts the inner words that list t, not mentions.
    for (size_t i = 1; i < lists.size(); ++i)
      for (const std::string& t : lists[i]) {
        if (index.find(t) != index.end()) continue;
        auto [at, fresh] = seen.emplace(t, candidates.size());
        if (fresh) candidates.push_back({t, 0, candidates.size()});
        ++candidates[at->second].links;
      }
    // The positions in seen no longer hold once the candidates are sorted.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.links > b.links; });
    const size_t kept = std::min<size_t>(candidates.size(), kOuterMost);
    graph.leftOut = int(candidates.size() - kept);
    for (size_t c = 0; c < kept; ++c) {
      add(candidates[c].word, 2, candidates[c].links);
      // The outer words' lists are needed too, or the edges that start from them would be missing.
      lists.push_back(synonymsOf(state, candidates[c].word));
    }
  }
  // Who lists whom, among the words of the picture.
  std::vector<std::vector<bool>> lists2(graph.nodes.size(),
                                        std::vector<bool>(graph.nodes.size(), false));
  for (size_t a = 0; a < lists.size(); ++a)
    for (const std::string& t : lists[a])
      if (auto b = index.find(t); b != index.end() && size_t(b->second) != a)
        lists2[a][size_t(b->second)] = true;
  for (size_t a = 0; a < graph.nodes.size(); ++a)
    for (size_t b = 0; b < graph.nodes.size(); ++b) {
      // A mutual pair is drawn once, from its lower index. A one-way link is kept whichever index
      // is lower: if only 3 lists 1, the edge is 3 to 1 with oneWay set.
      if (!lists2[a][b] || (lists2[b][a] && b < a)) continue;
      graph.edges.push_back({int(a), int(b), !lists2[b][a]});
    }
  // Lengths must be set before layOut reads them. A label of 30 characters counts as 25, which is
  // 187.5 pixels.
  for (GraphNode& node : graph.nodes)
    node.labelLength = double(std::min<size_t>(lengthOf(node.word), kLabelChars + 1)) * kCharWidth;
  layOut(graph);
  return true;
}

void layOut(Graph& graph) {
  int count[3] = {0, 0, 0};
  double longest[3] = {0, 0, 0};
  for (const GraphNode& n : graph.nodes) {
    ++count[n.ring];
    longest[n.ring] = std::max(longest[n.ring], n.labelLength);
  }
  // The inner ring holds the centre's label; the outer one begins past the inner labels.
  const double r1 = std::max({60.0, longest[0] / 2 + 2 * kLabelOffset, ringFor(count[1])});
  // With r1 at 60 and a longest inner label of 75, the outer ring starts at 60 + 9 + 75 + 18 = 162
  // unless its own labels need more.
  const double r2 = count[2] == 0 ? r1
                                  : std::max(r1 + kLabelOffset + longest[1] + 2 * kLabelOffset,
                                             ringFor(count[2]));
  const double outer =
      count[2] == 0 ? r1 + kLabelOffset + longest[1] : r2 + kLabelOffset + longest[2];
  graph.size = std::ceil(2 * (outer + 12));
  const double c = graph.size / 2;
  int placed[3] = {0, 0, 0};
  for (GraphNode& n : graph.nodes) {
    if (n.ring == 0) {
      n.x = n.y = c;
      continue;
    }
    const int i = placed[n.ring]++;
    const double step = 360.0 / count[n.ring];
    // y grows downward, so -90 degrees is the top and growing angles run clockwise: four inner
    // words stand at -90, 0, 90 and 180.
    const double degrees = -90.0 + step * (i + (n.ring == 2 ? 0.5 : 0.0));
    const double radians = degrees * std::numbers::pi / 180;
    const double r = n.ring == 1 ? r1 : r2;
    n.x = c + r * std::cos(radians);
    n.y = c + r * std::sin(radians);
    // The small tolerance keeps rounding in the cosine from flipping a label that stands exactly
    // at the top or bottom.
    n.flipped = std::cos(radians) < -1e-9;
    n.angle = n.flipped ? degrees + 180 : degrees;
  }
}

}  // namespace mendex::web
