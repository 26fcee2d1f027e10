// Translation through a client view, ours against POSIX regular expressions
// (glibc regcomp/regexec) doing the same job, and the ten-star pattern that
// made plain backtracking take exponential time.
//
// What a user notices: every file argument of every command goes through
// the client view, and a view line with many stars must not hang the server.
#include <regex.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "maplist.h"

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Line {
  std::string left, right;
  int type;
};

// Fifty lines of a plausible client view: projects, unmapped doc trees,
// a few file-type lines, a positional reorder and an overlay.
std::vector<Line> View() {
  std::vector<Line> v;
  v.push_back({"//depot/...", "//ws/all/...", 0});
  for (int p = 0; p < 30; p++) {
    std::string n = "proj" + std::to_string(p);
    v.push_back({"//depot/" + n + "/...", "//ws/" + n + "/...", 0});
  }
  for (int p = 0; p < 8; p++) {
    std::string n = "proj" + std::to_string(p * 3);
    v.push_back({"//depot/" + n + "/doc/...", "//ws/" + n + "/doc/...", 1});
  }
  for (int p = 0; p < 6; p++) {
    std::string n = "proj" + std::to_string(p * 5 + 1);
    v.push_back({"//depot/" + n + "/src/*.c", "//ws/" + n + "/csrc/*.c", 0});
  }
  v.push_back({"//depot/rel/%1/%2/...", "//ws/rel/%2/%1/...", 0});
  v.push_back({"//depot/rel/old/...", "//ws/rel/old/...", 1});
  v.push_back({"+//depot/shared/...", "//ws/shared/...", 2});
  v.push_back({"//depot/proj2/.../*.h", "//ws/inc/.../*.h", 0});
  v.push_back({"//depot/tmp/...", "//ws/tmp/...", 1});
  for (Line &l : v)
    if (l.left[0] == '+') l.left.erase(0, 1);
  return v;
}

std::vector<std::string> Paths(int n) {
  std::mt19937 rng(5);
  const char *dirs[] = {"src", "doc", "lib", "include", "test", "a", "b", "old", "v1", "v2"};
  const char *files[] = {"main.c", "util.c", "x.h", "README", "Makefile", "data.bin"};
  std::vector<std::string> out;
  for (int i = 0; i < n; i++) {
    std::string p = "//depot/";
    int top = rng() % 40;
    if (top < 32)
      p += "proj" + std::to_string(top);
    else
      p += top < 35 ? "rel" : top < 37 ? "shared" : top < 38 ? "tmp" : "other";
    int depth = rng() % 4;
    for (int d = 0; d < depth; d++) p += std::string("/") + dirs[rng() % 10];
    p += std::string("/") + files[rng() % 6];
    out.push_back(p);
  }
  return out;
}

// The peer: each line as an anchored extended expression whose groups are
// the wildcards, tried from the line written last.
struct RegexLine {
  regex_t re;
  std::vector<int> slots;  // slot of each group, in order
  const MapHalf *other;
  int type;
};

std::string ToRegex(const MapHalf &h, std::vector<int> *slots) {
  std::string r = "^";
  for (const MapChar *m = h.Chars(); m->cc != cEND; m++) {
    switch (m->cc) {
      case cSTAR:
      case cPERC:
        r += "([^/]*)";
        slots->push_back(m->slot);
        break;
      case cDOTS:
        r += "(.*)";
        slots->push_back(m->slot);
        break;
      default:
        if (strchr(".[]()*+?{}|^$\\", m->c)) r += '\\';
        r += m->c;
    }
  }
  return r + "$";
}

int RegexTranslate(std::vector<RegexLine> &lines, const std::string &path, StrBuf *out) {
  regmatch_t pm[32];
  for (size_t i = 0; i < lines.size(); i++) {
    RegexLine &l = lines[i];
    if (regexec(&l.re, path.c_str(), l.slots.size() + 1, pm, 0)) continue;
    if (l.type == MapExclude) return -1;
    MapParams p;
    p.base = path.c_str();
    for (size_t g = 0; g < l.slots.size(); g++) {
      p.start[l.slots[g]] = pm[g + 1].rm_so;
      p.end[l.slots[g]] = pm[g + 1].rm_eo;
    }
    l.other->Expand(out, p);
    return (int)i;
  }
  return -1;
}

// Plain backtracking with no memory of failed states, as a "before".
int Naive(const MapChar *m, const char *s, const char *end) {
  switch (m->cc) {
    case cEND:
      return s == end;
    case cCHAR:
    case cSLASH:
      return s < end && *s == m->c && Naive(m + 1, s + 1, end);
  }
  const char *lim = s;
  if (m->cc == cDOTS)
    lim = end;
  else
    while (lim < end && *lim != '/') lim++;
  for (const char *e = lim + 1; e-- > s;)
    if (Naive(m + 1, e, end)) return 1;
  return 0;
}

}  // namespace

int main() {
  std::vector<Line> view = View();
  MapList map;
  for (const Line &l : view) map.Insert(StrRef(l.left.c_str()), StrRef(l.right.c_str()), l.type);
  printf("view: %d lines\n", map.Count());

  std::vector<RegexLine> peer(map.Count());
  for (int i = 0; i < map.Count(); i++) {
    std::string re = ToRegex(*map.GetHalf(i, 0), &peer[i].slots);
    if (regcomp(&peer[i].re, re.c_str(), REG_EXTENDED)) {
      printf("regcomp failed: %s\n", re.c_str());
      return 1;
    }
    peer[i].other = map.GetHalf(i, 1);
    peer[i].type = map.GetType(i);
  }

  const int n = 1000000;
  std::vector<std::string> paths = Paths(n);
  StrBuf out, pout;
  long mapped = 0, hash = 0;
  double t0 = Now();
  for (const std::string &p : paths) {
    if (map.Translate(0, StrRef(p.c_str(), (int)p.size()), &out) >= 0) {
      mapped++;
      hash += out.Length();
    }
  }
  double ours = Now() - t0;

  // The peer is slower; time it on a tenth and check it agrees there.
  const int m = n / 10;
  long pmapped = 0, disagree = 0;
  t0 = Now();
  for (int i = 0; i < m; i++) {
    if (RegexTranslate(peer, paths[i], &pout) >= 0) pmapped++;
  }
  double theirs = (Now() - t0) * n / m;
  for (int i = 0; i < m; i++) {
    int a = map.Translate(0, StrRef(paths[i].c_str()), &out);
    int b = RegexTranslate(peer, paths[i], &pout);
    if (a != b || (a >= 0 && !(out == pout))) disagree++;
  }
  printf(
      "translate %d paths: ours %.3f s (%.0f ns/path), regex %.3f s (scaled from %d), "
      "ratio regex/ours %.2f; %ld mapped, %ld disagreements on the sample\n",
      n, ours, ours * 1e9 / n, theirs, m, theirs / ours, mapped, disagree);

  // Ten stars against one long component that fails at its last character.
  std::string pat = "//d/*a*a*a*a*a*a*a*a*a*b";
  MapHalf h{StrRef(pat.c_str())};
  for (int len : {16, 20, 24, 28, 200, 1000, 20000}) {
    std::string path = "//d/" + std::string((size_t)len, 'a');
    MapParams p;
    t0 = Now();
    int reps = len <= 28 ? 1 : 10;
    int r = 0;
    for (int k = 0; k < reps; k++) r = h.Match(StrRef(path.c_str()), p);
    double us = (Now() - t0) * 1e6 / reps;
    printf("ten stars vs %4d chars: ours %10.1f us (match %d)", len, us, r);
    if (len <= 28) {
      t0 = Now();
      r = Naive(h.Chars(), path.c_str(), path.c_str() + path.size());
      printf(", plain backtracking %12.1f us", (Now() - t0) * 1e6);
    }
    if (len <= 24) {
      std::vector<int> slots;
      regex_t re;
      regcomp(&re, ToRegex(h, &slots).c_str(), REG_EXTENDED);
      regmatch_t pm[16];
      t0 = Now();
      r = regexec(&re, path.c_str(), slots.size() + 1, pm, 0) == 0;
      printf(", regex %12.1f us", (Now() - t0) * 1e6);
      regfree(&re);
    }
    printf("\n");
  }
  for (RegexLine &l : peer) regfree(&l.re);
  return hash == -1;
}
