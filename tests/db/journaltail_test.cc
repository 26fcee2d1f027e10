// The journal's last quoted word when the input ends right after its
// closing "@": the word is whole (an "@" followed by white space or by the
// end closes a quote). Whether a record ending so is complete is the
// replay's business; the word itself reads the same either way.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dbjournal.h"

namespace {

// A journal over a string, handed to the reader `piece` bytes at a time.
class StringJournal : public DbJournalFile {
 public:
  StringJournal(std::string in, int piece) : input(std::move(in)), chunk(piece) {}

 protected:
  int Fill(char *buf, int len, Error *) override {
    int n = (int)input.size() - pos;
    if (n > len) n = len;
    if (n > chunk) n = chunk;
    memcpy(buf, input.data() + pos, (size_t)n);
    pos += n;
    return n;
  }

 private:
  std::string input;
  int chunk;
  int pos = 0;
};

TEST(DbJournalRead, LastQuotedWordWithoutNewline) {
  const struct {
    const char *input;
    std::vector<std::string> words;
    int ok;  // the last word reads without error
  } cases[] = {
      {"@abc@", {"abc"}, 1},
      {"pv @db.user@ @bob@", {"pv", "db.user", "bob"}, 1},
      {"@a@@b@", {"a@b"}, 1},
      {"@@", {""}, 1},
      {"@x\ny@", {"x\ny"}, 1},
      {"1 @tail @@@", {"1", "tail @"}, 1},
      // Not closed: a doubled "@" is a kept "@".
      {"@abc@@", {}, 0},
      {"@abc", {}, 0},
  };
  for (const auto &c : cases) {
    for (int piece = 1; piece <= 8; piece++) {
      StringJournal j(c.input, piece);
      Error e;
      StrBuf w;
      std::vector<std::string> got;
      while (j.GetWord(&w, &e)) got.push_back(std::string(w.Text(), (size_t)w.Length()));
      EXPECT_EQ(!e.Test(), c.ok) << c.input << " piece " << piece;
      if (c.ok) {
        EXPECT_EQ(got, c.words) << c.input << " piece " << piece;
      }
    }
  }
}

}  // namespace
