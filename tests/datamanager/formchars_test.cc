// Names a file may be opened under come back unchanged from every kind of
// form field; the names forms cannot carry are refused, naming why.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "dbfmt.h"
#include "spec.h"

namespace {

typedef std::vector<std::string> Words;

// Form data held as words per value, as the row-backed forms hold it: word
// fields go through SpecWords::Join and Split, other fields are one word.
class WordsData : public SpecData {
 public:
  using SpecData::Get;
  using SpecData::Set;
  std::map<std::string, std::vector<Words>> values;

  int Get(SpecElem *f, int n, const char **words, const char **comment) override {
    auto it = values.find(f->tag.Text());
    if (it == values.end() || n >= (int)it->second.size()) return 0;
    const Words &w = it->second[n];
    for (size_t i = 0; i < w.size(); i++) words[i] = w[i].c_str();
    words[w.size()] = nullptr;
    if (comment && f->IsList()) *comment = "add";
    return 1;
  }
  void Set(SpecElem *f, int, const char **words, Error *) override {
    Words w;
    for (int i = 0; words[i]; i++) w.push_back(words[i]);
    values[f->tag.Text()].push_back(w);
  }
};

const char *const kDef =
    "Line;type:line;;Files;type:llist;;View;type:wlist;words:2;;Pair;words:2;;Text;type:text;;";

// What the open check says of a depot path: empty when it may be opened.
std::string OpenCheck(const std::string &path) {
  StrBuf p(path.c_str());
  Error e;
  CheckIdentifier(p, IDF_PATH, &e);
  Spec::CheckFormValue(p, &e);
  StrBuf t;
  e.Fmt(&t);
  return t.Text();
}

// Writes a form holding path in every kind of field, between neighbours,
// and reads it back; empty when everything came back as written.
std::string RoundTrip(const std::string &path) {
  Spec spec(kDef, "# comment\n");
  WordsData out;
  out.values["Line"] = {{path}};
  out.values["Files"] = {{"//depot/first"}, {path}, {"//depot/last"}};
  out.values["View"] = {{path, "//ws/x"}, {"//depot/z/...", path}};
  out.values["Pair"] = {{path, path}};
  out.values["Text"] = {{path + "\n"}};
  StrBuf text;
  spec.Format(&out, &text);

  WordsData in;
  Error e;
  spec.Parse(text.Text(), &in, &e, 1);
  if (e.Test()) {
    StrBuf t;
    e.Fmt(&t);
    return std::string("parse: ") + t.Text() + " in\n" + text.Text();
  }
  for (const auto &f : out.values)
    if (in.values[f.first] != f.second) return "field " + f.first + " differs in\n" + text.Text();
  return "";
}

TEST(FormChars, EveryOpenableNameComesBackFromEveryField) {
  std::vector<std::string> paths;
  for (int c = 0x20; c < 0x7f; c++) {
    std::string ch(1, (char)c);
    paths.push_back("//depot/a" + ch + "b.c");
    paths.push_back("//depot/" + ch + "x");
    paths.push_back("//depot/x" + ch);
  }
  int openable = 0;
  for (const auto &p : paths) {
    if (!OpenCheck(p).empty()) continue;
    openable++;
    EXPECT_EQ(RoundTrip(p), "") << "'" << p << "'";
  }
  // Most characters are plain ones; a check that refused them all would
  // prove nothing.
  EXPECT_GT(openable, 200);
}

TEST(FormChars, AwkwardNames) {
  struct {
    const char *path;
    const char *refusal;  // null: opened and carried
  } cases[] = {
      {"//depot/a\"b.c", "Double quote (\") not allowed in '//depot/a\"b.c'.\n"},
      {"//depot/\"a b\"", "Double quote (\") not allowed in '//depot/\"a b\"'.\n"},
      {"//depot/x ", "Leading or trailing blanks not allowed in '//depot/x '.\n"},
      {"//depot/a\tb", "Non-printable characters not allowed in '//depot/a\tb'.\n"},
      {"//depot/a#b", "Revision chars (@, #) not allowed in '//depot/a#b'.\n"},
      {"//depot/a@b", "Revision chars (@, #) not allowed in '//depot/a@b'.\n"},
      {"//depot/st*r", "Wildcards (*, %x, ...) not allowed in '//depot/st*r'.\n"},
      {"//depot/100%", "Wildcards (*, %x, ...) not allowed in '//depot/100%'.\n"},
      {"//depot/ x", nullptr},
      {"//depot/a  b", nullptr},
      {"//depot/a:b;c", nullptr},
      {"//depot/it's (1) [x] {y} <z> & a+b=c!", nullptr},
      {"//depot/back\\slash/~tilde|pipe`tick", nullptr},
      {"//depot/caf\xc3\xa9.txt", nullptr},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(OpenCheck(c.path), c.refusal ? c.refusal : "") << c.path;
    if (!c.refusal) {
      EXPECT_EQ(RoundTrip(c.path), "") << c.path;
    }
  }
}

}  // namespace
