// The picture of a headword's neighbourhood: the headword in the centre, its synonyms on a ring
// around it (depth 1), and with depth 2 the synonyms of those on an outer ring, at most
// kOuterMost of them, the most linked first (by how many of the inner ring list them; ties in
// the order they are first met). An edge is drawn where one word of the picture lists another:
// one line for two words that list each other, an arrow (oneWay) where only from lists to.
//
// The layout is a function of the words alone, so the same word gives the same picture: the
// inner ring in the headword's synonym order, clockwise from the top, the outer ring in its
// order from the top too, half a step turned. Labels run outward along their radius (flipped on
// the left half so that they read left to right). They do not overlap: on each ring the gap
// between neighbours at the label's inner end is at least kLabelGap; an inner label, at most
// kLabelChars characters, ends before the outer ring's labels begin; and the centre label fits
// inside the inner ring.
#ifndef MENDEX_WEB_GRAPH_H_
#define MENDEX_WEB_GRAPH_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "thesaurus/database.h"

namespace mendex::web {

inline constexpr int kOuterMost = 60;
inline constexpr int kLabelChars = 24;       // longer labels are cut, with "…", in the picture
inline constexpr double kCharWidth = 7.5;    // pixels a character at the picture's font size
inline constexpr double kLabelGap = 16.0;    // pixels between neighbouring labels (font: 12 px)
inline constexpr double kLabelOffset = 9.0;  // from a word's dot to its label

struct GraphNode {
  std::string word;  // the database's bytes
  int ring = 0;      // 0 the headword, 1 its synonyms, 2 theirs
  int links = 0;     // for the outer ring: how many of the inner ring list it
  double x = 0, y = 0;
  double angle = 0;        // degrees, the label's rotation
  bool flipped = false;    // the label reads towards the centre's side (anchor at its end)
  double labelLength = 0;  // pixels
};

struct GraphEdge {
  int from = 0, to = 0;  // node indexes: from lists to
  bool oneWay = false;   // to does not list from
};

struct Graph {
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
  int leftOut = 0;  // outer-ring words beyond kOuterMost
  double size = 0;  // the picture is size x size pixels, the centre in its middle
};

// The neighbourhood of headword (found: false when it is no headword) to depth 1 or 2, laid out.
// lengthOf gives a word's label length in characters (as the page shows it).
bool neighbourhood(DbState& state, std::string_view headword, int depth,
                   const std::function<size_t(std::string_view)>& lengthOf, Graph& graph);

// Lays out nodes whose ring and labelLength are set (the headword first).
void layOut(Graph& graph);

}  // namespace mendex::web

#endif  // MENDEX_WEB_GRAPH_H_
