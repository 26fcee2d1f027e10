// A ClientUser that records what the library hands it and answers prompts
// from a list.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "clientuser.h"

// Each callback appends to a list of its own, so a test sees the order within one kind of output
// but not between kinds. HandleError fills handled and severities in step, as Prompt does prompts
// and noEchos, so equal indexes belong together.
class TestUser : public ClientUser {
 public:
  void HandleError(Error *err) override {
    StrBuf t;
    err->Fmt(&t);
    handled.push_back(t.Text());
    severities.push_back(err->GetSeverity());
  }
  void OutputError(const char *text) override { errors.push_back(text); }
  void OutputInfo(char level, const char *data) override {
    // Level and text share one string: level '1' with "detail" is kept as "1:detail".
    infos.push_back(std::string(1, level) + ":" + data);
  }
  void OutputText(const char *data, int length) override { text.append(data, (size_t)length); }
  void OutputBinary(const char *data, int length) override { binary.append(data, (size_t)length); }
  void OutputStat(StrDict *vars) override {
    std::map<std::string, std::string> rec;
    StrRef n, v;
    // GetVar returning zero past the last variable ends the loop. A name that occurs twice keeps
    // its last value.
    for (int i = 0; vars->GetVar(i, n, v); i++)
      rec[std::string(n.Text(), (size_t)n.Length())] = std::string(v.Text(), (size_t)v.Length());
    stats.push_back(rec);
  }
  // The question is recorded before the answers are looked at, so an unexpected prompt still shows
  // up in prompts. With no answer left it sets an error and leaves rsp alone, which keeps a test
  // from waiting for input.
  void Prompt(const StrPtr &msg, StrBuf &rsp, int noEcho, Error *e) override {
    prompts.push_back(msg.Text());
    noEchos.push_back(noEcho);
    if (answers.empty()) {
      e->Set(E_FAILED, "no more answers");
      return;
    }
    rsp.Set(answers.front().c_str());
    answers.pop_front();
  }
  void InputData(StrBuf *buf, Error *) override { buf->Set(input.c_str()); }
  void Diff(FileSys *a, FileSys *b, int doPage, const char *flags, Error *) override {
    diffTexts.push_back(ReadAll(a));
    diffs.push_back(std::string(a->Name()->Text()) + " " + b->Name()->Text() + " " +
                    std::to_string(doPage) + " " + (flags ? flags : ""));
  }
  void Help(const char *const *help) override {
    for (; *help; help++) helpLines++;
  }
  void Finished() override { finished++; }

  // A file that cannot be opened reads as an empty string; the error stays local and the caller is
  // not told.
  static std::string ReadAll(FileSys *f) {
    StrBuf out;
    Error e;
    f->Open(FOM_READ, &e);
    if (!e.Test()) f->ReadWhole(&out, &e);
    f->Close(&e);
    return std::string(out.Text(), (size_t)out.Length());
  }

  // Everything printed as info, one line each.
  std::string Infos() const {
    std::string s;
    for (auto &i : infos) s += i + "\n";
    return s;
  }

  std::vector<std::string> handled;
  std::vector<int> severities;
  std::vector<std::string> errors;
  std::vector<std::string> infos;
  std::string text;
  std::string binary;
  std::vector<std::map<std::string, std::string>> stats;
  std::vector<std::string> prompts;
  std::vector<int> noEchos;
  std::deque<std::string> answers;
  std::string input;
  std::vector<std::string> diffs;
  std::vector<std::string> diffTexts;  // the first file's content at the time
  int helpLines = 0;
  int finished = 0;
};
