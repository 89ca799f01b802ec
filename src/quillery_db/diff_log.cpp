// diff --as-log: the log lines that turn the base database's content into the target's.
//
// What the lines do, as mendex replays them:
//   'W (*)'       adds W, not yet a headword, with no synonyms;
//   'H (D) S'     removes from H's list the first synonym equal to S once trailing spaces and
//                 NUL bytes are cut from it;
//   'H (A) S'     appends S to H's list, unless a synonym so cut equals S (S itself never ends in
//                 a space or NUL then); when S is no headword it is made one, listing H: a
//                 back reference. Refused at 40 synonyms, or when H's entry would pass 255 bytes.
// A line gives its words back only when they hold no CR or LF, the headword no ' (' and the
// synonym nothing a ' [' would cut (mod_log.h); and no line removes a headword.
//
// The log: first a '*' line for every headword the base lacks, so that no 'A' line makes one
// with a back reference; then, headword by headword, the 'D' lines and after them the 'A' lines
// that turn its list into the target's. Since 'D' keeps the order of what stays and 'A' appends,
// the list that stays must be a prefix of the target's; the longest one that the cut comparison
// lets the 'D' lines leave is kept, the rest of the target list appended. When no such plan
// gives the target list (a word no line can name, two synonyms the cut makes equal, more than
// 40), the plan that comes nearest is taken, tried on a model of the list.
//
// Each line is replayed onto the base as it is chosen, by mendex's own code, on the base as a
// fresh start-up reads it; a line the replay does not apply is left out of the log (its images
// unchanged). The lookups made to choose the lines, and those of a line left out, are undone, so
// that each line starts from the state the lines before it in the log leave: on a damaged base a
// lookup's reads depend on it. So the log replays to the state the replay here ends in;
// diff_proof.cpp replays it again as mendex does, and what still differs from the target is what
// the log cannot say: it is listed, each with its reason (nameLeft).
#include "quillery_db/diff_log.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>

#include "quillery_db/tool.h"
#include "run/mod_log.h"
#include "thesaurus/lookup.h"
#include "thesaurus/synonyms.h"
#include "update/replay_line.h"

namespace mendex {

namespace {

using List = std::vector<std::string>;

// The log line (without its line end) for action on headword and target, which must give these
// words back when a replay reads it; false when it would not.
bool makeLine(char action, std::string_view headword, std::string_view target, std::string& line) {
  line.assign(headword);
  line += " (";
  line += action;
  line += ')';
  if (action != '*') {
    line += ' ';
    line += target;
  }
  if (line.find_first_of("\r\n") != std::string::npos) return false;
  const ModLine fields = parseModLine(line);
  return fields.headword == headword && fields.action.size() == 1 && fields.action[0] == action &&
         (action == '*' || fields.target == target);
}

bool canHead(std::string_view headword) {
  std::string line;
  return makeLine('*', headword, {}, line);
}

// Why no log line can carry word (as its headword, or as its synonym).
std::string unfit(CodePage& codePage, std::string_view word, bool asHeadword) {
  const std::string named = quotedWord(codePage, word);
  if (word.find_first_of("\r\n") != std::string_view::npos)
    return named + " holds a line end (CR or LF), which would split the log line";
  if (asHeadword && word.find(" (") != std::string_view::npos)
    return named + " holds ' (', where a log line's headword ends";
  if (!asHeadword && word.find(" [") != std::string_view::npos)
    return named + " holds ' [', where a log line's comment starts";
  return "a log line would not give " + named + " back";
}

struct Step {
  char action;  // 'A' or 'D'
  std::string target;
};

enum class Effect { kApplied, kNone, kRefused };

// What step does to list, the list of a headword of headwordLength bytes, as a replay does it;
// a refusal's reason into why.
Effect apply(List& list, size_t headwordLength, const Step& step, const char*& why) {
  const bool uncut = !endsUntrimmed(step.target);
  auto listed = std::find_if(list.begin(), list.end(), [&](const std::string& s) {
    return uncut && trimmedText(s) == step.target;
  });
  if (step.action == 'D') {
    if (listed == list.end()) return Effect::kNone;
    list.erase(listed);
    return Effect::kApplied;
  }
  if (listed != list.end()) return Effect::kNone;
  why = list.size() >= size_t(kMaxSynonyms) ? "the headword has 40 synonyms already"
        : headwordLength + kRefSlotSize * (list.size() + 1) > size_t(kMaxEntryLength)
            ? "the headword's entry would pass 255 bytes"
            : nullptr;
  if (why != nullptr) return Effect::kRefused;
  list.push_back(step.target);
  return Effect::kApplied;
}

// How many synonyms one list has that the other lacks, counted with repeats.
size_t distance(List a, List b) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  List out;
  std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out.size();
}

struct Plan {
  std::vector<Step> steps;
  std::vector<std::pair<Step, const char*>> refused;  // left out, and why a replay refuses them
  size_t distance = 0;
  bool exact = false;
  bool better(const Plan& o) const {
    return std::tuple(distance, !exact, steps.size()) <
           std::tuple(o.distance, !o.exact, o.steps.size());
  }
};

// The plan that keeps order[0, kept) of current and appends the rest of order: for each synonym
// of current, cut, as many 'D' lines as there are more of that cut text in current than in the
// kept part (each removes the first), then an 'A' line for each synonym after it. False when the
// kept part asks for more than current has. Lines that cannot be written, and lines that would
// change nothing or be refused, are left out; the plan is scored against goal.
bool tryPlan(std::string_view headword, const List& current, const List& order, size_t kept,
             const List& goal, Plan& plan) {
  std::vector<std::string_view> cuts;  // each cut text of current once, in order
  for (const std::string& s : current)
    if (std::find(cuts.begin(), cuts.end(), trimmedText(s)) == cuts.end())
      cuts.push_back(trimmedText(s));
  auto countIn = [](auto begin, auto end, std::string_view cut) {
    return std::count_if(begin, end, [&](const std::string& s) { return trimmedText(s) == cut; });
  };
  for (size_t j = 0; j < kept; ++j)
    if (std::find(cuts.begin(), cuts.end(), trimmedText(order[j])) == cuts.end()) return false;
  std::vector<Step> steps;
  for (std::string_view cut : cuts) {
    const auto extra = countIn(current.begin(), current.end(), cut) -
                       countIn(order.begin(), order.begin() + long(kept), cut);
    if (extra < 0) return false;
    for (long n = 0; n < extra; ++n) steps.push_back({'D', std::string(cut)});
  }
  for (size_t j = kept; j < order.size(); ++j) steps.push_back({'A', order[j]});
  List list = current;
  std::string line;
  plan.steps.clear();
  plan.refused.clear();
  for (Step& step : steps) {
    const char* why = nullptr;
    if (!makeLine(step.action, headword, step.target, line)) continue;
    const Effect effect = apply(list, headword.size(), step, why);
    if (effect == Effect::kApplied) plan.steps.push_back(std::move(step));
    if (effect == Effect::kRefused) plan.refused.emplace_back(std::move(step), why);
  }
  plan.distance = distance(list, goal);
  plan.exact = list == goal;
  return true;
}

// goal with the synonyms current has (counted) first, in current's order.
List currentFirst(const List& goal, const List& current) {
  List first, rest = goal;
  for (const std::string& s : current)
    if (auto at = std::find(rest.begin(), rest.end(), s); at != rest.end()) {
      first.push_back(s);
      rest.erase(at);
    }
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

// order with each synonym that nothing cuts moved before the others that cut to it: an 'A' of it
// is without effect once one of them is listed.
List uncutFirst(const List& order) {
  List out;
  std::vector<bool> placed(order.size(), false);
  for (size_t i = 0; i < order.size(); ++i) {
    const std::string_view cut = trimmedText(order[i]);
    const auto uncut = std::find(order.begin(), order.end(), cut) - order.begin();
    for (size_t j : {size_t(uncut), i})
      if (j < order.size() && !placed[j]) {
        placed[j] = true;
        out.push_back(order[j]);
      }
  }
  return out;
}

// The lines that take headword's list from current to goal, or as near as lines can.
Plan planList(std::string_view headword, const List& current, const List& goal) {
  Plan best, plan;
  bool have = false;
  auto consider = [&](const List& order) {
    for (size_t kept = std::min(order.size(), current.size()) + 1; kept-- > 0;) {
      if (!tryPlan(headword, current, order, kept, goal, plan)) continue;
      if (!have || plan.better(best)) best = plan, have = true;
      if (best.exact) return true;  // the longest kept prefix: the fewest lines
    }
    return false;
  };
  if (consider(goal)) return best;
  const List first = currentFirst(goal, current);
  for (const List& order : {first, uncutFirst(goal), uncutFirst(first)})
    if (consider(order)) break;
  return best;
}

// What a replayed line leaves for the next one to start from, beyond the images: the shared
// buffer, the lookup, the current entry and the synonym table (whose texts are read anew each
// time they are wanted). On a damaged base a lookup's reads depend on it: a short read of the
// index keeps the buffer's bytes, a short read of the sort file the record number.
struct LineState {
  uint8_t buffer[kIndexRecordSize];
  LookupResult lookup;
  CurrentEntry current;
  int count;
  int16_t records[kSynonymSlots];
  uint32_t positions[kSynonymSlots];
  uint8_t lengths[kSynonymSlots];

  explicit LineState(const DbState& state)
      : lookup(state.lookup), current(state.current), count(state.synonyms.count) {
    std::memcpy(buffer, sharedBufferBytes(state.db), sizeof buffer);
    std::memcpy(records, state.synonyms.records, sizeof records);
    std::memcpy(positions, state.synonyms.positions, sizeof positions);
    std::memcpy(lengths, state.synonyms.lengths, sizeof lengths);
  }
  void restore(DbState& state) const {
    std::memcpy(sharedBuffer(state.db), buffer, sizeof buffer);
    state.lookup = lookup;
    state.current = current;
    state.synonyms.count = count;
    std::memcpy(state.synonyms.records, records, sizeof records);
    std::memcpy(state.synonyms.positions, positions, sizeof positions);
    std::memcpy(state.synonyms.lengths, lengths, sizeof lengths);
  }
};

// The list a replayed line on h would find, the state left as it was.
void listSeen(DbState& replay, std::string_view h, bool& found, List& list) {
  const LineState before(replay);
  lookupHeadword(replay, h);
  found = replay.lookup.found;
  if (found) {
    loadSynonyms(replay);
    loadedSynonyms(replay, list);
  }
  before.restore(replay);
}

struct Replayer {
  DbState& replay;
  std::string& log;
  std::map<std::tuple<char, std::string, std::string>, std::string>& refused;
  CodePage& codePage;

  void run(char action, const std::string& headword, const std::string& target) {
    std::string line;
    makeLine(action, headword, target, line);
    const ModLine fields = parseModLine(line);
    const LineState before(replay);
    const LineOutcome report = replayFields(replay, fields.headword, fields.action, fields.target);
    if (report.outcome == Outcome::kApplied) {
      log += line;
      log += "\r\n";
    } else {
      // Left out of the log, so mendex makes none of its lookups: the next line starts from
      // the state before it (the line left the images as they were).
      before.restore(replay);
      refused[{action, headword, target}] =
          report.outcome == Outcome::kRefused
              ? "the replay refuses " + quotedWord(codePage, line) + ": " + report.reason
              : "the replay leaves " + quotedWord(codePage, line) + " without effect";
    }
  }
};

const List kNone;

const List& listOf(const DbContent& content, std::string_view headword) {
  const int i = content.find(headword);
  return i < 0 ? kNone : content.synonyms[size_t(i)];
}

// Two synonyms of the lists that the cut makes one: the reason, or empty.
std::string cutAlike(CodePage& codePage, const List& a, const List& b, std::string_view synonym) {
  for (const List* list : {&a, &b})
    for (const std::string& s : *list)
      if (s != synonym && trimmedText(s) == trimmedText(synonym))
        return "a replay takes " + quotedWord(codePage, synonym) + " and " +
               quotedWord(codePage, s) +
               " for one synonym (it compares them without trailing spaces and NUL bytes)";
  return {};
}

// Why d is left after the replay of the log.
std::string reasonFor(CodePage& codePage, const Difference& d, const DbContent& target,
                      const DbContent& base, const RebuiltLog& rebuilt, bool headwordLeft) {
  const std::string& h = d.headword;
  auto refusal = [&](char action, const std::string& word) {
    auto at = rebuilt.refused.find({action, h, word});
    return at == rebuilt.refused.end() ? std::string() : at->second;
  };
  if (d.ofHeadword && d.sign == '-') return "no log line removes a headword";
  if (d.ofHeadword && d.sign == '+') {
    if (!canHead(h)) return unfit(codePage, h, true);
    const std::string why = refusal('*', {});
    return why.empty() ? "the replay does not add it" : why;
  }
  if (headwordLeft)
    return d.sign == '-' ? "its headword stays: no log line removes a headword"
                         : "its headword is not added";
  if (!canHead(h)) return "no log line can name its headword: " + unfit(codePage, h, true);
  const List& goal = listOf(target, h);
  const List& start = listOf(base, h);
  std::string line;
  if (d.sign == '~') {
    for (const List* list : {&start, &goal})
      for (const std::string& s : *list)
        if (!makeLine('A', h, s, line) || !makeLine('D', h, trimmedText(s), line))
          return unfit(codePage, s, false) + ", so it keeps its place";
    for (const std::string& s : goal)
      if (std::string why = cutAlike(codePage, goal, {}, s); !why.empty()) return why;
    return "a replay removes synonyms and appends them, which does not give this order";
  }
  const std::string& s = d.synonym;
  const std::string word = d.sign == '+' ? s : std::string(trimmedText(s));
  if (std::string why = refusal(d.sign == '+' ? 'A' : 'D', word); !why.empty()) return why;
  if (!makeLine(d.sign == '+' ? 'A' : 'D', h, word, line)) return unfit(codePage, word, false);
  if (std::string why = cutAlike(codePage, goal, start, s); !why.empty()) return why;
  if (d.sign == '+' && std::count(goal.begin(), goal.end(), s) > 1)
    return "a replay adds no synonym listed already";
  return "the replay does not give it";
}

}  // namespace

RebuiltLog rebuildLog(const DbContent& target, const DbContent& base, DbState& replay,
                      CodePage& codePage) {
  RebuiltLog out;
  Replayer replayer{replay, out.log, out.refused, codePage};
  for (const std::string& h : target.headwords)
    if (base.find(h) < 0 && canHead(h)) replayer.run('*', h, {});

  // A new word that no '*' line can add is added by the first 'A' line naming it, listing that
  // line's headword: when its target list is that one headword, that headword goes first.
  std::vector<size_t> order, later;
  for (size_t i = 0; i < target.headwords.size(); ++i) {
    bool first = false;
    for (const std::string& s : target.synonyms[i]) {
      const List& back = listOf(target, s);
      first = first || (base.find(s) < 0 && !canHead(s) && back.size() == 1 &&
                        back[0] == target.headwords[i]);
    }
    (first ? order : later).push_back(i);
  }
  order.insert(order.end(), later.begin(), later.end());

  List current;
  for (size_t i : order) {
    const std::string& h = target.headwords[i];
    const List& goal = target.synonyms[i];
    const int b = base.find(h);
    if ((b >= 0 && base.synonyms[size_t(b)] == goal) || !canHead(h)) continue;
    bool found;
    listSeen(replay, h, found, current);
    if (!found || current == goal) continue;  // not found: no '*' line could add it
    const Plan plan = planList(h, current, goal);
    for (const Step& step : plan.steps) replayer.run(step.action, h, step.target);
    for (const auto& [step, why] : plan.refused) {
      std::string line;
      makeLine(step.action, h, step.target, line);
      out.refused[{step.action, h, step.target}] =
          "a replay would refuse " + quotedWord(codePage, line) + ": " + why;
    }
  }
  return out;
}

void nameLeft(RebuiltLog& rebuilt, const DbContent& target, const DbContent& base,
              const DbContent& replayed, CodePage& codePage) {
  rebuilt.left.clear();
  const std::vector<Difference> left = compareContent(target, replayed, true);
  const Difference* headwordLine = nullptr;
  for (const Difference& d : left) {
    if (d.ofHeadword) headwordLine = &d;
    const bool headwordLeft = !d.ofHeadword && headwordLine != nullptr &&
                              headwordLine->headword == d.headword && headwordLine->sign != '~';
    rebuilt.left.emplace_back(d, reasonFor(codePage, d, target, base, rebuilt, headwordLeft));
  }
}

}  // namespace mendex
