// The words of a job's text field as the job index holds them.

#include "dmwordlist.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// Turns a text into sorted, distinct, lower-cased words and strips two such lists of what they
// share. The words are pointers into the list's own copy of the text, so refilling the list
// invalidates them. Difference depends on the order Split leaves.
static int IsWordChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

void WordList::Split(const StrPtr &in) {
  text.Set(in);
  StrOps::Lower(text);
  words.Clear();
  char *p = text.Text();
  char *end = p + text.Length();
  // A word is ended when the next round zeroes the separator after it; the last one ends at the
  // buffer's own NUL. "Fix b-12" gives 12, b, fix once sorted.
  while (p < end) {
    while (p < end && !IsWordChar((unsigned char)*p)) *p++ = 0;
    if (p == end) break;
    words.Put(p);
    while (p < end && IsWordChar((unsigned char)*p)) p++;
  }
  void **v = words.Elems();
  int n = words.Count();
  std::sort(v, v + n, [](void *a, void *b) { return strcmp((char *)a, (char *)b) < 0; });
  int k = 0;
  for (int i = 0; i < n; i++)
    if (!k || strcmp((char *)v[k - 1], (char *)v[i])) v[k++] = v[i];
  words.SetCount(k);
}

void WordList::OneWord(const StrPtr &in) {
  text.Set(in);
  StrOps::Lower(text);
  words.Clear();
  // The index keys on a NUL-terminated word: stop at an embedded NUL.
  if (text.Length() && text.Text()[0]) words.Put(text.Text());
}

// Walks both sorted lists in step, closing up each in place: a, b, d against b, c leaves a, d and
// c.
void WordList::Difference(WordList &o) {
  int i = 0, j = 0, ki = 0, kj = 0;
  void **a = words.Elems();
  void **b = o.words.Elems();
  int na = words.Count(), nb = o.words.Count();
  while (i < na || j < nb) {
    int c = i == na ? 1 : j == nb ? -1 : strcmp((char *)a[i], (char *)b[j]);
    if (c < 0)
      a[ki++] = a[i++];
    else if (c > 0)
      b[kj++] = b[j++];
    else
      i++, j++;
  }
  words.SetCount(ki);
  o.words.SetCount(kj);
}

void WordList::Dump(const char *label) const {
  printf("List %s\n", label);
  for (int i = 0; i < Count(); i++) printf("\t%d = '%s'\n", i, Word(i));
}
