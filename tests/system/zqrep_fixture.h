// Helpers of the report tests: journal rows for changes, revisions, have,
// working and locks rows put straight into the tables, and the tagged
// records of a command read through rpcpeer.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "system/zqfixture.h"

namespace zqrep {

using zqsys::JournalWord;

inline std::string N(long v) {
  return std::to_string(v);
}

// A change with its description (CHdesc is the first 31 bytes).
inline std::string ChangeRows(int change, const std::string &client, const std::string &user,
                              long date, int status, const std::string &desc) {
  return "pv 0 @db.change@ " + N(change) + " " + N(change) + " " + JournalWord(client) + " " +
         JournalWord(user) + " " + N(date) + " " + N(status) + " " +
         JournalWord(desc.substr(0, 31)) + " \n" + "pv 0 @db.desc@ " + N(change) + " " +
         JournalWord(desc) + " \n";
}

// A submitted revision: its db.rev row (archive afile at RCS revision
// 1.rev, no digest) and its db.revcx row. Actions: 0 add, 1 edit, 2
// delete, 3 branch, 4 integrate.
inline std::string RevRows(const std::string &dfile, int rev, int type, int action, int change,
                           long date, const std::string &afile = "") {
  std::string a = afile.empty() ? dfile : afile;
  return "pv 3 @db.rev@ " + JournalWord(dfile) + " " + N(rev) + " " + N(type) + " " + N(action) +
         " " + N(change) + " " + N(date) + " " + N(date) + " 00000000000000000000000000000000 " +
         JournalWord(a) + " " + JournalWord("1." + N(rev)) + " 0 \n" + "pv 0 @db.revcx@ " +
         N(change) + " " + JournalWord(dfile) + " " + N(rev) + " " + N(action) + " \n";
}

inline std::string HaveRow(const std::string &cfile, const std::string &dfile, int rev,
                           int type = 0) {
  return "pv 1 @db.have@ " + JournalWord(cfile) + " " + JournalWord(dfile) + " " + N(rev) + " " +
         N(type) + " \n";
}

// An opened file with its locks row.
inline std::string WorkingRows(const std::string &cfile, const std::string &dfile,
                               const std::string &client, const std::string &user, int hrev,
                               int wrev, int type, int action, int change, int locked = 0) {
  return "pv 1 @db.working@ " + JournalWord(cfile) + " " + JournalWord(dfile) + " " +
         JournalWord(client) + " " + JournalWord(user) + " " + N(hrev) + " " + N(wrev) + " " +
         N(type) + " " + N(action) + " " + N(change) + " 0 " + N(locked) + " \n" +
         "pv 1 @db.locks@ " + JournalWord(dfile) + " " + JournalWord(client) + " " +
         JournalWord(user) + " " + N(action) + " " + N(locked) + " \n";
}

inline std::string CounterRow(const std::string &name, long value) {
  return "pv 0 @db.counters@ " + JournalWord(name) + " " + N(value) + " \n";
}

// The domain row of the fixture's depot.
inline std::string DepotDomainRow() {
  return "pv 1 @db.domain@ @depot@ 100 @@ @@ @admin@ 1700000000 1700000000 0 @Default depot@ \n";
}

typedef std::map<std::string, std::string> Record;

// A received value as rpcpeer prints it, decoded.
inline std::string Decode(const std::string &v) {
  std::string o;
  for (size_t i = 0; i < v.size(); i++) {
    if (v[i] == '\\' && i + 3 < v.size() + 1 && v[i + 1] == 'x') {
      o += (char)strtol(v.substr(i + 2, 2).c_str(), nullptr, 16);
      i += 3;
    } else {
      o += v[i];
    }
  }
  return o;
}

// The variables of one received line, with "func" among them.
inline Record Vars(const std::string &line) {
  Record r;
  size_t p = line.find(' ');
  while (p != std::string::npos) {
    size_t end = line.find(' ', p + 1);
    std::string word =
        line.substr(p + 1, end == std::string::npos ? std::string::npos : end - p - 1);
    size_t eq = word.find('=');
    if (eq != std::string::npos && eq > 0) r[word.substr(0, eq)] = Decode(word.substr(eq + 1));
    p = end;
  }
  return r;
}

// A command of a tagged client (protocol tag, client level 6 unless
// given): the lines rpcpeer printed.
inline std::vector<std::string> Tagged(zqsys::ZqServer &s, const std::string &user,
                                       const std::string &func,
                                       const std::vector<std::string> &args,
                                       const std::string &level = "6") {
  std::vector<std::string> a = {"set", "client=" + user + "-ws",
                                "set", "cwd=" + s.Workspace(user + "-ws"),
                                "set", "os=UNIX",
                                "set", "user=" + user};
  for (const auto &x : args) {
    a.push_back("arg");
    a.push_back(x);
  }
  a.push_back("invoke");
  a.push_back(func);
  a.push_back("dispatch");
  a.push_back("release2");
  return s.Peer(a, nullptr, {"-q", "-Ptag", "-Pclient=" + level});
}

// The tagged records among the lines.
inline std::vector<Record> Stats(const std::vector<std::string> &lines) {
  std::vector<Record> out;
  for (const auto &l : lines) {
    if (l.find(" func=client-FstatInfo") == std::string::npos) continue;
    Record r = Vars(l);
    r.erase("func");
    out.push_back(r);
  }
  return out;
}

// The values of one variable in the calls to func.
inline std::vector<std::string> Values(const std::vector<std::string> &lines,
                                       const std::string &func, const std::string &name) {
  std::vector<std::string> out;
  for (const auto &l : lines)
    if (l.find(" func=" + func) != std::string::npos) out.push_back(Vars(l)[name]);
  return out;
}

// The number of lines of s, and of the times what stands in s.
inline size_t Lines(const std::string &s) {
  size_t n = 0;
  for (char c : s) n += c == '\n';
  return n;
}
inline size_t Count(const std::string &s, const std::string &what) {
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) n++;
  return n;
}

// The lines of out (without their newline) that start with prefix.
inline std::vector<std::string> LinesStarting(const std::string &out, const std::string &prefix) {
  std::vector<std::string> v;
  for (size_t p = 0; p < out.size();) {
    size_t end = out.find('\n', p);
    if (end == std::string::npos) end = out.size();
    if (out.compare(p, prefix.size(), prefix) == 0) v.push_back(out.substr(p, end - p));
    p = end + 1;
  }
  return v;
}

// user adds the file zz/new.txt in the workspace of the user's client and
// submits it as //depot/zz/new.txt.
inline void SubmitNew(zqsys::ZqServer &s, const std::string &user) {
  std::string ws = s.Workspace(user + "-ws");
  mkdir((ws + "/zz").c_str(), 0755);
  std::ofstream(ws + "/zz/new.txt") << "new\n";
  zqsys::Result add = s.Zq(user, {"add", "zz/new.txt"});
  EXPECT_EQ(add.status, 0) << add.err;
  zqsys::Result submit =
      s.Zq(user, {"submit", "-i"},
           "Change: new\n\nDescription:\n\tnew\n\nFiles:\n\t//depot/zz/new.txt\n");
  EXPECT_EQ(submit.status, 0) << submit.err;
}

// A report that stalls: zq args, run by user on client, whose first byte
// is read and the rest left unread (the client blocked in its writes)
// until Finish, which reads on and gives the whole output.
class StalledReport {
 public:
  StalledReport(const zqsys::ZqServer &s, const std::string &user, const std::string &client,
                const std::vector<std::string> &args)
      : started_(s.P("started")), go_(s.P("go")), rest_(s.P("rest")) {
    std::string ws = s.Workspace(client);
    std::string cmd = "cd '" + ws + "' && ZQPORT=" + s.Address() + " ZQUSER=" + user +
                      " ZQCLIENT=" + client + " PWD='" + ws + "' '" + zqsys::ZqPath() + "'";
    for (const std::string &a : args) cmd += " '" + a + "'";
    cmd += " | { dd bs=1 count=1 of='" + started_ + "' 2>/dev/null; until [ -e '" + go_ +
           "' ]; do sleep 0.05; done; cat > '" + rest_ + "'; }";
    report_ = std::thread([this, cmd] { status_ = std::system(cmd.c_str()); });
    while (!Exists(started_)) usleep(10000);
  }
  ~StalledReport() {
    if (report_.joinable()) Finish();
  }
  // Lets the report read on; its exit status is then Status().
  std::string Finish() {
    std::ofstream(go_) << "";
    report_.join();
    return testutil::Slurp(started_) + testutil::Slurp(rest_);
  }
  int Status() const { return status_; }

 private:
  static bool Exists(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
  }
  std::string started_, go_, rest_;
  std::thread report_;
  int status_ = -1;
};

}  // namespace zqrep
