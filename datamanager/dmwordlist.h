// The words of a job's text field as the job index holds them.
#pragma once

#include "strbuf.h"
#include "strdict.h"

// A lower-cased copy of a text split into words: maximal runs of ASCII
// letters and digits, every other byte separating them. The words are
// sorted by byte comparison without duplicates. Word pointers stay valid
// until the list is split again or destroyed.
class WordList {
 public:
  WordList() {}
  WordList(const WordList &) = delete;
  WordList &operator=(const WordList &) = delete;

  void Split(const StrPtr &text);
  // The whole text lower-cased as the only word (none for an empty text):
  // how select values, such as a job's status, are indexed and looked up.
  void OneWord(const StrPtr &text);
  // Removes the words both lists hold from both (REQUIRES: both split).
  void Difference(WordList &other);

  int Count() const { return words.Count(); }
  const char *Word(int i) const { return (const char *)words.Get(i); }
  // Trace output: "List %s\n", then "\t%d = '%s'\n" per word.
  void Dump(const char *label) const;

 private:
  StrBuf text;
  VarArray words;
};
