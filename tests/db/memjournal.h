// A journal kept in memory for the tests and the fuzz target: records
// written collect in a string, and records read come from one, handed to
// the reader in small pieces so that words cross its refill boundaries.
#pragma once

#include <cstring>
#include <string>
#include <utility>

#include "dbjournal.h"

class MemJournal : public DbJournalFile {
 public:
  // Pieces of 1 to 13 bytes, changing as the reading goes on.
  static const int kUneven = 0;

  // Reads come from in, piece bytes at a time (or kUneven).
  explicit MemJournal(std::string in = "", int piece = 7) : input(std::move(in)), chunk(piece) {}

  std::string output;  // what was written
  int writes = 0;      // the writes it took

 protected:
  int Fill(char *buf, int len, Error *) override {
    int n = (int)input.size() - pos;
    int piece = chunk > 0 ? chunk : 1 + (pos * 7) % 13;
    if (n > piece) n = piece;
    if (n > len) n = len;
    memcpy(buf, input.data() + pos, (size_t)n);
    pos += n;
    return n;
  }
  void Flush(const char *buf, int len, Error *) override {
    output.append(buf, (size_t)len);
    writes++;
  }

 private:
  std::string input;
  int chunk;
  int pos = 0;
};
