/*
 * Checks file access against real files: contents, line ends, syncing, appending under a lock,
 * type detection, temporary names, permissions, links and digests. Most tests write through a
 * FileSys object and look at the disk by other means, or plant bytes on the disk and read them
 * through the object, so that a mistake in one direction is not hidden by the same mistake in the
 * other. FaultSim supplies failing writes and syncs on demand and counts the syncs made. Where a
 * test needs a signal, another user, another umask or rival writers, it forks a child and judges
 * it by what it answers or leaves on the disk.
 */
#include "filesys.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "faultsim.h"
#include "strdict.h"
#include "testutil.h"

namespace {

using testutil::Slurp;
using testutil::Spit;

// The two helpers make a new object for each call, so the bytes on the disk are all that passes
// from one call to the next.
class FileSysTest : public testutil::TempDirTest {
 protected:
  // Writes `data` as a file of `type`, in pieces of `piece` bytes.
  void WriteAs(FileSysType type, const std::string &path, const std::string &data,
               size_t piece = 1 << 20) {
    std::unique_ptr<FileSys> f(FileSys::Create(type));
    f->Set(path.c_str());
    Error e;
    f->Open(FOM_WRITE, &e);
    // The last piece is cut to what is left: 10 bytes in pieces of 3 go out as 3, 3, 3 and 1.
    // Empty data makes no Write at all, so the file is just opened and closed. An error ends the
    // loop, but Close still runs.
    for (size_t i = 0; i < data.size() && !e.Test(); i += piece)
      f->Write(data.data() + i, (int)std::min(piece, data.size() - i), &e);
    f->Close(&e);
    // A fatal assertion returns from this helper only: the calling test is marked as failed but
    // runs on.
    ASSERT_FALSE(e.Test());
  }

  // Reads a file of `type` in pieces of `piece` bytes.
  std::string ReadAs(FileSysType type, const std::string &path, int piece = 4096) {
    std::unique_ptr<FileSys> f(FileSys::Create(type));
    f->Set(path.c_str());
    Error e;
    f->Open(FOM_READ, &e);
    std::string out;
    std::string buf((size_t)piece, '\0');
    // Read's count decides how much of the buffer is kept, as a read may give less than was asked;
    // zero or a negative count ends the loop.
    int n;
    while ((n = f->Read(&buf[0], piece, &e)) > 0) out.append(buf.data(), (size_t)n);
    f->Close(&e);
    // EXPECT rather than ASSERT, since a fatal assertion returns without a value and this function
    // has to return a string.
    EXPECT_FALSE(e.Test());
    return out;
  }
};

// One byte short of 4096, so that a single further character, such as the CR of a line end, lands
// on the last byte of a 4096-byte buffer.
const std::string kBig(4095, 'x');

// CRLF puts a CR before each LF and CR replaces the LF, while plain text, LF and LFCRLF store the
// bytes as given. The binary type ignores the line-end flag altogether.
TEST_F(FileSysTest, LineEndsOnWrite) {
  struct {
    FileSysType type;
    std::string in, out;
  } cases[] = {
      {FST_TEXT, "a\nb\r\nc", "a\nb\r\nc"},
      {FST_TEXT | FST_L_LF, "a\nb", "a\nb"},
      {FST_TEXT | FST_L_CR, "a\nb\n", "a\rb\r"},
      {FST_TEXT | FST_L_CRLF, "a\nb\n\n", "a\r\nb\r\n\r\n"},
      {FST_TEXT | FST_L_LFCRLF, "a\nb\r\n", "a\nb\r\n"},
      {FST_UNICODE | FST_L_CRLF, "u\n", "u\r\n"},
      {FST_BINARY | FST_L_CRLF, "a\n", "a\n"},
      // The CR fills the buffer; its LF starts the next one.
      {FST_TEXT | FST_L_CRLF, kBig + "\nz", kBig + "\r\nz"},
      {FST_TEXT | FST_L_CRLF, kBig + "x\n", kBig + "x\r\n"},
  };
  for (auto &c : cases) {
    // The result must not depend on how the caller cuts its data. The longest input is 4097 bytes,
    // so 5000 sends each one in a single Write, while 1 and 3 spread it over many.
    for (size_t piece : {(size_t)1, (size_t)3, (size_t)5000}) {
      WriteAs(c.type, P("w"), c.in, piece);
      EXPECT_EQ(Slurp(P("w")), c.out) << std::hex << c.type << " piece " << piece;
    }
  }
}

// Overwriting in place: each write leaves exactly what it wrote, longer
// or shorter than before, through the buffered text type as well.
TEST_F(FileSysTest, OverwriteLeavesExactlyTheNewContent) {
  for (FileSysType type : {FST_BINARY, FST_TEXT}) {
    std::unique_ptr<FileSys> f(FileSys::Create(type));
    f->Set((dir + "/over").c_str());
    // Set before the first Open, when the file is not there yet, so this mode has to create a file
    // as well as overwrite one. It is set once and must hold for all the later opens of the
    // object.
    f->SetOverwrite();
    // The sizes run 8190, 6, 4095 and 0, so the file shrinks, grows and ends empty. A tail left
    // from a longer round would show up as extra bytes; the last round must leave nothing of the
    // 4095 before it.
    for (const std::string &content : {kBig + kBig, std::string("short\n"), kBig, std::string()}) {
      Error e;
      f->Open(FOM_WRITE, &e);
      f->Write(content.data(), (int)content.size(), &e);
      f->Close(&e);
      ASSERT_FALSE(e.Test());
      EXPECT_EQ(content, Slurp(dir + "/over")) << type << " " << content.size();
    }
  }
}

// Syncing names together: each distinct file and directory exactly once,
// a missing name or any failing fsync fails the whole call and names the
// file.
TEST_F(FileSysTest, SyncTogetherEachNameOnce) {
  std::vector<std::string> files;
  for (int i = 0; i < 40; i++) {
    std::string sub = dir + "/d" + std::to_string(i % 3);
    // Three directories serve 40 files, so from the fourth round on this fails because the
    // directory exists, which is fine.
    mkdir(sub.c_str(), 0777);
    files.push_back(sub + "/s" + std::to_string(i));
    Spit(files.back(), "x");
  }
  // The list grows to 82 names: 40 files, 40 mentions of the three subdirectories, the top
  // directory and one file a second time. Only 40 + 3 + 1 = 44 of them differ.
  std::vector<std::string> given = files;
  for (int i = 0; i < 40; i++) given.push_back(dir + "/d" + std::to_string(i % 3));
  given.push_back(dir);
  given.push_back(files[7]);
  const long distinct = 40 + 3 + 1;
  // SyncTogether takes a bare pointer and a count, so the vector made here has to be kept in a
  // variable until the call has returned.
  auto names = [](const std::vector<std::string> &v) {
    std::vector<StrBuf> out(v.size());
    for (size_t i = 0; i < v.size(); i++) out[i].Set(v[i].c_str());
    return out;
  };
  auto message = [](Error &e) {
    StrBuf msg;
    e.Fmt(&msg);
    return std::string(msg.Text());
  };

  std::vector<StrBuf> all = names(given);
  Error e;
  // The counter is compared by difference, so syncs made earlier in the process do not disturb the
  // check.
  long before = FaultSim::Syncs();
  FileSys::SyncTogether(all.data(), (int)all.size(), &e);
  EXPECT_FALSE(e.Test()) << message(e);
  EXPECT_EQ(FaultSim::Syncs() - before, distinct);

  // Whichever sync fails, the call fails with "fsync" and that file's name.
  for (long nth : {1L, 2L, 20L, distinct}) {
    // The first, the second, a middle and the very last sync fail in turn. The 44th can fire only
    // if that many syncs are really made, and its error must not be lost for coming at the end.
    FaultSyncScope fault(nth);
    Error fe;
    FileSys::SyncTogether(all.data(), (int)all.size(), &fe);
    EXPECT_TRUE(fault.Fired()) << nth;
    ASSERT_TRUE(fe.Test()) << nth;
    std::string m = message(fe);
    EXPECT_NE(m.find("fsync: "), std::string::npos) << m;
    bool named = false;
    // The test does not fix which name the nth sync falls on, so any given name will do. The colon
    // keeps a name from matching as the start of a longer one, as s1 would within s10.
    for (auto &g : given) named = named || m.find(g + ":") != std::string::npos;
    EXPECT_TRUE(named) << m;
  }
  {
    // With one name there is no doubt which sync fails, so here the exact name can be asked for.
    std::vector<StrBuf> one = names({files[5]});
    FaultSyncScope fault(1);
    Error fe;
    FileSys::SyncTogether(one.data(), 1, &fe);
    EXPECT_NE(message(fe).find("fsync: " + files[5]), std::string::npos) << message(fe);
  }

  std::vector<std::string> missing = given;
  // The missing name goes in at index 10, among good ones, and has to be reported as a failed open
  // rather than a failed sync.
  missing.insert(missing.begin() + 10, dir + "/missing");
  std::vector<StrBuf> m = names(missing);
  Error me;
  FileSys::SyncTogether(m.data(), (int)m.size(), &me);
  ASSERT_TRUE(me.Test());
  EXPECT_NE(message(me).find("open: " + dir + "/missing"), std::string::npos) << message(me);

  // An error already set: nothing is synced.
  before = FaultSim::Syncs();
  // The error from the call above is still in me; clearing it first would make this check
  // meaningless.
  FileSys::SyncTogether(all.data(), (int)all.size(), &me);
  EXPECT_EQ(FaultSim::Syncs(), before);
}

// A syncer syncs each name as it is added, runs posted work beside, and
// its Wait ends once all ran: a name once until then, again after; the
// first failing name (in the order added) is the error, and the next
// round starts clean. More than its helpers at once wait for one.
TEST_F(FileSysTest, SyncerSyncsAsAddedAndWaitsForAll) {
  std::vector<std::string> files;
  for (int i = 0; i < FileSyncer::kThreads + 20; i++) {
    files.push_back(dir + "/y" + std::to_string(i));
    Spit(files.back(), "y");
  }
  FileSyncer syncer;
  long before = FaultSim::Syncs();
  // Posted work may run on several threads at once, hence the atomic. The closures hold a
  // reference to it, so it has to live until Wait has returned.
  std::atomic<int> ran{0};
  for (auto &f : files) {
    // The second Add may come before or after the first one's sync has finished. In both cases it
    // must not cause another, which the count after Wait shows.
    syncer.Add(StrRef(f.c_str()));
    syncer.Add(StrRef(f.c_str()));
    syncer.Post([&ran] { ran++; });
  }
  Error e;
  syncer.Wait(&e);
  EXPECT_FALSE(e.Test());
  EXPECT_EQ((long)files.size(), FaultSim::Syncs() - before);
  EXPECT_EQ((int)files.size(), ran.load());

  {
    // The round holds two failures: the second sync and the missing file. Both files were already
    // synced in the round before, so the fault fires only if Wait has forgotten those names. The
    // two syncs may run in either order, which is why the fault can hit either file.
    FaultSyncScope fault(2);
    syncer.Add(StrRef(files[3].c_str()));
    syncer.Add(StrRef(files[4].c_str()));
    syncer.Add(StrRef((dir + "/missing").c_str()));
    syncer.Add(StrRef(files[3].c_str()));
    Error fe;
    syncer.Wait(&fe);
    EXPECT_TRUE(fault.Fired());
    StrBuf msg;
    fe.Fmt(&msg);
    // Whichever of the two the fault hit comes before the missing file.
    std::string m = msg.Text();
    EXPECT_TRUE(m.find("fsync: " + files[3]) != std::string::npos ||
                m.find("fsync: " + files[4]) != std::string::npos)
        << m;
    EXPECT_EQ(std::string::npos, m.find("missing")) << m;
  }
  before = FaultSim::Syncs();
  // The fault scope has ended, so an error here could only have been carried over from the failed
  // round.
  syncer.Add(StrRef(files[3].c_str()));
  Error again;
  syncer.Wait(&again);
  EXPECT_FALSE(again.Test());
  EXPECT_EQ(1, FaultSim::Syncs() - before);
}

// Under CRLF and LFCRLF a CR is dropped only when an LF follows, so a CR at the end of a buffer
// cannot be judged until the next byte is known. In "\r\r\n\r\n" the first CR is followed by
// another CR and stays, and the two pairs fold, giving "\r\n\n". Under CR each CR becomes an LF by
// itself, so "\r\n" gives two line ends.
TEST_F(FileSysTest, LineEndsOnRead) {
  struct {
    FileSysType type;
    std::string disk, want;
  } cases[] = {
      {FST_TEXT, "a\r\nb\rc", "a\r\nb\rc"},
      {FST_TEXT | FST_L_CR, "a\rb\r\n", "a\nb\n\n"},
      {FST_TEXT | FST_L_CRLF, "a\r\nb\rc\r", "a\nb\rc\r"},
      {FST_TEXT | FST_L_LFCRLF, "a\r\nb\nc\rd", "a\nb\nc\rd"},
      {FST_TEXT | FST_L_CRLF, "\r\r\n\r\n", "\r\n\n"},
      // The CR is the last byte of one 4096-byte read, its LF the first of
      // the next.
      {FST_TEXT | FST_L_CRLF, kBig + "\r\nz", kBig + "\nz"},
      {FST_TEXT | FST_L_LFCRLF, kBig + "\r\n", kBig + "\n"},
      {FST_TEXT | FST_L_CRLF, kBig + "\rz", kBig + "\rz"},
  };
  for (auto &c : cases) {
    Spit(P("r"), c.disk);
    // In the long cases 4095 ends the caller's buffer just before the line end and 4096 just after
    // the folded one. The small sizes cut the text almost everywhere, and 9000 asks for more than
    // any of the files holds.
    for (int piece : {1, 2, 7, 4095, 4096, 9000})
      EXPECT_EQ(ReadAs(c.type, P("r"), piece), c.want)
          << std::hex << c.type << " piece " << std::dec << piece;
  }
}

TEST_F(FileSysTest, ReadLine) {
  Spit(P("l"), "one\r\ntwo\n\nlast");
  std::unique_ptr<FileSys> f(FileSys::Create(FST_TEXT | FST_L_CRLF));
  f->Set(P("l").c_str());
  Error e;
  f->Open(FOM_READ, &e);
  StrBuf line;
  // The brackets make an empty line visible: the second of the two LFs after "two" gives []. The
  // text "last" counts as a line although no line end follows it.
  std::string got;
  while (f->ReadLine(&line, &e)) got += std::string("[") + line.Text() + "]";
  EXPECT_EQ(got, "[one][two][][last]");
  EXPECT_FALSE(e.Test());
  f->Close(&e);

  // A line over 4096 bytes is handed out in parts, each with a true result: 5000 characters come
  // as 4096 and 904. The second part uses up the newline, so the third call finds the end of the
  // file and not an empty line.
  Spit(P("long"), std::string(5000, 'q') + "\n");
  f->Set(P("long").c_str());
  f->Open(FOM_READ, &e);
  ASSERT_TRUE(f->ReadLine(&line, &e));
  EXPECT_EQ(line.Length(), 4096);
  ASSERT_TRUE(f->ReadLine(&line, &e));
  EXPECT_EQ(line.Length(), 5000 - 4096);
  EXPECT_FALSE(f->ReadLine(&line, &e));
  f->Close(&e);
}

// Short writes are retried; failed ones are reported, for every type that
// writes through a descriptor.
TEST_F(FileSysTest, ShortAndFailedWrites) {
  std::string data(20000, 'd');
  for (FileSysType t : {FST_BINARY, FST_TEXT, FST_ATEXT}) {
    {
      FaultScope f(1, FK_SHORT);
      // The appending type adds to what is there, so without this the data left by the earlier
      // rounds would stand in front of its own.
      unlink(P("s").c_str());
      WriteAs(t, P("s"), data);
      // Guards against a test that proves nothing: the short write must really have happened,
      // while WriteAs saw no error.
      EXPECT_TRUE(f.Fired()) << t;
    }
    EXPECT_EQ(Slurp(P("s")), data) << t;

    for (FaultKind k : {FK_FAIL, FK_FULL}) {
      FaultScope fault(1, k);
      std::unique_ptr<FileSys> f(FileSys::Create(t));
      f->Set(P("s").c_str());
      Error e;
      f->Open(FOM_WRITE, &e);
      f->Write(data.data(), (int)data.size(), &e);
      f->Close(&e);
      // Tested after Close and not after Write, since a type that buffers may meet the fault only
      // when it flushes.
      ASSERT_TRUE(e.Test()) << t;
      StrBuf msg;
      e.Fmt(&msg);
      EXPECT_NE(strstr(msg.Text(), "write: "), nullptr) << msg.Text();
    }
  }
}

// A record that meets a full disk part-way is taken back: the next record
// follows the last whole one.
TEST_F(FileSysTest, FailedAppendLeavesNoTornRecord) {
  std::unique_ptr<FileSys> f(FileSys::Create(FST_ATEXT));
  f->Set(P("j").c_str());
  Error e;
  f->Open(FOM_WRITE, &e);
  f->Write("one\n", 4, &e);
  {
    // FK_FULL stores the first part of a write before it fails. If that part stayed, the file
    // would hold a piece of "two two two" with "three" run on behind it in the same line.
    FaultScope fault(1, FK_FULL);
    f->Write("two two two\n", 12, &e);
    EXPECT_TRUE(e.Test());
  }
  // The object stays open across the failure; clearing the error is all the caller has to do
  // before it writes the next record.
  e.Clear();
  f->Write("three\n", 6, &e);
  f->Close(&e);
  EXPECT_FALSE(e.Test());
  EXPECT_EQ(Slurp(P("j")), "one\nthree\n");
}

TEST_F(FileSysTest, AppendWritesWholeRecordsUnderLock) {
  const int kProcs = 4, kRecords = 200;
  for (int p = 0; p < kProcs; p++) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::unique_ptr<FileSys> f(FileSys::Create(FST_ATEXT));
      f->Set(P("journal").c_str());
      Error e;
      f->Open(FOM_WRITE, &e);
      // Each process has its own letter and length, 3000 a's, 3001 b's, up to 3003 d's, so that a
      // record mixed with another's shows by its letters or its size.
      std::string rec(3000 + p, (char)('a' + p));
      rec += "\n";
      for (int i = 0; i < kRecords && !e.Test(); i++) f->Write(rec.data(), (int)rec.size(), &e);
      f->Close(&e);
      _exit(e.Test() ? 1 : 0);
    }
  }
  // The children may end in any order, but all of them must have ended before the journal is read,
  // or records could still be on their way.
  for (int p = 0; p < kProcs; p++) {
    int status;
    wait(&status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string all = Slurp(P("journal"));
  size_t pos = 0;
  int lines = 0;
  while (pos < all.size()) {
    size_t nl = all.find('\n', pos);
    ASSERT_NE(nl, std::string::npos);
    std::string line = all.substr(pos, nl - pos);
    ASSERT_FALSE(line.empty());
    // A whole record is one letter throughout, and the letter fixes its length: a line of c's must
    // have 3000 + 2 = 3002 bytes.
    EXPECT_EQ(line, std::string(line.size(), line[0]));
    EXPECT_EQ(line.size(), 3000u + (size_t)(line[0] - 'a'));
    pos = nl + 1;
    lines++;
  }
  // 4 processes with 200 records each make 800 lines; fewer would mean that one writer had
  // overwritten another.
  EXPECT_EQ(lines, kProcs * kRecords);
}

TEST_F(FileSysTest, StatusBits) {
  Spit(P("f"), "x");
  Spit(P("empty"), "");
  chmod(P("f").c_str(), 0755);
  chmod(P("empty").c_str(), 0444);
  mkdir(P("d").c_str(), 0755);
  symlink("f", P("link").c_str());
  symlink("nowhere", P("dangling").c_str());
  std::unique_ptr<FileSys> f(FileSys::Create(FST_BINARY));
  // The bits follow the mode, so the 0444 file is not writeable even when the super user runs the
  // test, to whom access() would grant it. A link shows its target's bits beside its own. A
  // dangling one has FSF_SYMLINK without FSF_EXISTS, so testing FSF_EXISTS alone takes it for a
  // missing name.
  struct {
    const char *name;
    int bits;
  } cases[] = {
      {"f", FSF_EXISTS | FSF_WRITEABLE | FSF_EXECUTABLE},
      {"empty", FSF_EXISTS | FSF_EMPTY},
      {"d", FSF_EXISTS | FSF_WRITEABLE | FSF_EXECUTABLE | FSF_DIRECTORY | FSF_SPECIAL},
      {"link", FSF_SYMLINK | FSF_EXISTS | FSF_WRITEABLE | FSF_EXECUTABLE},
      {"dangling", FSF_SYMLINK},
      {"missing", 0},
  };
  for (auto &c : cases) {
    f->Set(P(c.name).c_str());
    EXPECT_EQ(f->Stat(), c.bits) << c.name;
  }
}

TEST_F(FileSysTest, CheckType) {
  // A tab, a CR and bytes above 0x7f do not make a file binary.
  Spit(P("text"), "hello\tworld\r\n\xe9t\xe9\n");
  // The length is given because the data holds a zero byte, at which a plain literal would end.
  Spit(P("gif"), std::string("GIF89a\x01\x00\x02", 9));
  Spit(P("xgif"), std::string("GIF89a\x01\x00\x02", 9));
  chmod(P("xgif").c_str(), 0755);
  Spit(P("script"), "#!/bin/sh\n");
  chmod(P("script").c_str(), 0755);
  Spit(P("ctrl"), std::string("\x01\x02\x03\x04", 4));
  Spit(P("pdf"), "%PDF-1.4 text");
  Spit(P("gz"), std::string("\x1f\x8b\x08\x00\x00\x00", 6));
  Spit(P("jpeg"), std::string("\xff\xd8\xff\xe0\x00\x10", 6));
  // The first four bytes of the gz case and no more: too few to be recognised as compressed, so it
  // is plain binary.
  Spit(P("short"), std::string("\x1f\x8b\x08\x00", 4));
  Spit(P("empty"), "");
  mkdir(P("dir").c_str(), 0755);
  symlink("nowhere", P("dangling").c_str());
  // A plain open for reading would wait for a writer and hang the test, so CheckType has to
  // classify the fifo without one.
  mkfifo(P("fifo").c_str(), 0644);
  // The executable bit displaces the compressed flag: gif and xgif have the same bytes, but xgif
  // gets FST_M_EXEC instead of FST_C_COMPRESSED.
  struct {
    const char *name;
    FileSysType want;
  } cases[] = {
      {"text", FST_TEXT},
      {"gif", FST_BINARY | FST_C_COMPRESSED},
      {"xgif", FST_BINARY | FST_M_EXEC},
      {"script", FST_TEXT | FST_M_EXEC},
      {"ctrl", FST_BINARY},
      {"pdf", FST_BINARY},
      {"gz", FST_BINARY | FST_C_COMPRESSED},
      {"jpeg", FST_BINARY | FST_C_COMPRESSED},
      {"short", FST_BINARY},
      {"empty", FST_EMPTY},
      {"dir", FST_DIRECTORY},
      {"dangling", FST_SYMLINK},
      {"fifo", FST_SPECIAL},
      {"missing", FST_MISSING},
  };
  std::unique_ptr<FileSys> f(FileSys::Create(FST_BINARY));
  for (auto &c : cases) {
    f->Set(P(c.name).c_str());
    EXPECT_EQ(f->CheckType(), c.want) << c.name;
  }
}

// IsTextual looks past the line-end and executable flags, while GetType has to give them back as
// they were passed to Create. The appending type FST_ATEXT does not count as textual.
TEST_F(FileSysTest, IsTextualUsesBaseType) {
  struct {
    FileSysType type;
    int textual;
  } cases[] = {{FST_TEXT, 1},
               {FST_UNICODE, 1},
               {FST_TEXT | FST_L_CRLF, 1},
               {FST_TEXT | FST_M_EXEC, 1},
               {FST_APPLEFILE, 0},
               {FST_APPLEDOUBLE, 0},
               {FST_BINARY, 0},
               {FST_GZIP, 0},
               {FST_ATEXT, 0}};
  for (auto &c : cases) {
    std::unique_ptr<FileSys> f(FileSys::Create(c.type));
    EXPECT_EQ(f->IsTextual(), c.textual) << std::hex << c.type;
    EXPECT_EQ(f->GetType(), c.type);
  }
}

TEST_F(FileSysTest, TempNamesAreExclusiveAndPrivate) {
  char a[64], b[64];
  FileSys::TempName(a);
  FileSys::TempName(b);
  int pa, ca, pb, cb;
  ASSERT_EQ(sscanf(a, "tmp.%d.%d", &pa, &ca), 2);
  ASSERT_EQ(sscanf(b, "tmp.%d.%d", &pb, &cb), 2);
  EXPECT_EQ(pa, (int)getpid());
  EXPECT_EQ(pb, pa);
  // The counter goes up by exactly one for each name, which lets the test work out the next name
  // further down.
  EXPECT_EQ(cb, ca + 1);
  // The process id is asked once, and again in a child of fork: a child's
  // temporaries must not take its parent's names.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  if (child == 0) {
    char c[64];
    FileSys::TempName(c);
    int pc = 0, cc;
    sscanf(c, "tmp.%d.%d", &pc, &cc);
    char ok = pc == (int)getpid() ? 'y' : 'n';
    _exit(write(fds[1], &ok, 1) == 1 ? 0 : 1);
  }
  // With the parent's copy of the write end closed, a child that dies without answering gives end
  // of file in the read below instead of a hang.
  close(fds[1]);
  char ok = 0;
  EXPECT_EQ(read(fds[0], &ok, 1), 1);
  close(fds[0]);
  int status;
  waitpid(child, &status, 0);
  EXPECT_EQ(ok, 'y');

  setenv("TEMP", dir.c_str(), 1);
  // Plant a link under the next name: the file must not be written through
  // it, and a new name is taken instead.
  char next[64];
  FileSys::TempName(next);
  int pid, counter;
  sscanf(next, "tmp.%d.%d", &pid, &counter);
  // If TempName has just answered tmp.500.9, the next temporary will be tmp.500.10, so the link is
  // put there.
  std::string planted = dir + "/tmp." + std::to_string(pid) + "." + std::to_string(counter + 1);
  Spit(P("victim"), "keep");
  ASSERT_EQ(symlink(P("victim").c_str(), planted.c_str()), 0);

  std::string name;
  {
    std::unique_ptr<FileSys> t(FileSys::CreateGlobalTemp(FST_TEXT));
    EXPECT_EQ(t->Name()->Text(), planted);
    Error e;
    t->Open(FOM_WRITE, &e);
    // A name is chosen when the object is made, but the file is created by Open, which may have to
    // move on to another name. Callers must therefore ask for the name after Open, not before.
    name = t->Name()->Text();
    EXPECT_NE(name, planted);
    EXPECT_EQ(name.compare(0, dir.size(), dir), 0);
    t->Write("secret", 6, &e);
    t->Close(&e);
    ASSERT_FALSE(e.Test());
    struct stat st;
    ASSERT_EQ(lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Writing it again reuses the file it made.
    t->Open(FOM_WRITE, &e);
    t->Write("again", 5, &e);
    t->Close(&e);
    ASSERT_FALSE(e.Test());
    EXPECT_EQ(t->Name()->Text(), name);
    // "again" is one byte shorter than "secret", so a file that was reused without being emptied
    // would read "againt".
    EXPECT_EQ(Slurp(name), "again");
  }
  EXPECT_EQ(access(name.c_str(), F_OK), -1);  // removed with its object
  EXPECT_EQ(Slurp(P("victim")), "keep");

  // A reused temporary whose file was removed (a cleaner) and whose name
  // another made meanwhile, readable by all: never written into.
  {
    std::unique_ptr<FileSys> t(FileSys::CreateGlobalTemp(FST_BINARY));
    // Overwriting in place is the case where an Open might take whatever stands at the name, so
    // the replaced file is tried with this mode.
    t->SetOverwrite();
    Error e;
    t->Open(FOM_WRITE, &e);
    t->Write("first", 5, &e);
    t->Close(&e);
    ASSERT_FALSE(e.Test());
    std::string made = t->Name()->Text();
    ASSERT_EQ(unlink(made.c_str()), 0);
    Spit(made, "theirs");
    ASSERT_EQ(chmod(made.c_str(), 0666), 0);
    t->Open(FOM_WRITE, &e);
    t->Write("secret", 6, &e);
    t->Close(&e);
    ASSERT_FALSE(e.Test());
    EXPECT_EQ(Slurp(made), "theirs");
    EXPECT_NE(t->Name()->Text(), made);
    EXPECT_EQ(Slurp(t->Name()->Text()), "secret");
    unlink(made.c_str());
  }
  unsetenv("TEMP");

  // Without TEMP or TMP the usual TMPDIR is honoured.
  {
    const char *tmp = getenv("TMP");
    // The value is copied because getenv's pointer need not stay valid once the environment is
    // changed.
    std::string keep = tmp ? tmp : "";
    unsetenv("TMP");
    setenv("TMPDIR", dir.c_str(), 1);
    std::unique_ptr<FileSys> t(FileSys::CreateGlobalTemp(FST_TEXT));
    // Only the start is compared, since pid and counter vary: 5 is the length of "/tmp.", as 9 is
    // that of "/sub/tmp." below.
    EXPECT_EQ(std::string(t->Name()->Text()).compare(0, dir.size() + 5, dir + "/tmp."), 0);
    unsetenv("TMPDIR");
    if (tmp) setenv("TMP", keep.c_str(), 1);
  }

  std::unique_ptr<FileSys> l(FileSys::Create(FST_BINARY));
  // The temporary is named in its target's own directory, where a rename onto the target stays
  // within one file system. Only a name is made here: sub does not exist until the mkdir below.
  l->MakeLocalTemp(P("sub/target").c_str());
  EXPECT_EQ(std::string(l->Name()->Text()).compare(0, dir.size() + 9, dir + "/sub/tmp."), 0);
  // A local temporary is created privately but, being meant to replace a
  // file, gets the ordinary permissions when closed.
  mkdir(P("sub").c_str(), 0755);
  Error e;
  l->Open(FOM_WRITE, &e);
  l->Close(&e);
  ASSERT_FALSE(e.Test());
  struct stat st;
  ASSERT_EQ(stat(l->Name()->Text(), &st), 0);
  // The umask can be read only by setting it, so it is set to 0 and put back at once. With 022 the
  // expected mode is 0666 & ~022 = 0644.
  mode_t um = umask(0);
  umask(um);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~um);
  // A target without a directory part gives a temporary name without one, relative to the current
  // directory.
  l->MakeLocalTemp("bare");
  EXPECT_EQ(strncmp(l->Name()->Text(), "tmp.", 4), 0);
}

// A pid no process has now: a child that has ended and been reaped.
pid_t GonePid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  int st;
  // A child that has ended but has not been waited for still counts as a process, so its id is not
  // free before this returns.
  waitpid(pid, &st, 0);
  return pid;
}

TEST_F(FileSysTest, StaleTemporariesOfGoneProcessesAreRemovedAndNothingElse) {
  // The form these cases pin down is an optional %, the exact prefix .zqtmp., a process id, a dot
  // and a counter. Both numbers must be there, digits only, with nothing after them, and the id
  // may not be 0.
  struct Case {
    const char *name;
    int temp;  // IsTempFileName
  } names[] = {
      {".zqtmp.1.0", 1},
      {".zqtmp.123.45", 1},
      {"%.zqtmp.7.3", 1},
      {".zqtmp.", 0},
      {".zqtmp.1", 0},
      {".zqtmp.1.", 0},
      {".zqtmp..1", 0},
      {".zqtmp.1.2.txt", 0},
      {".zqtmp.a.1", 0},
      {".zqtmp.0.1", 0},
      {"x.zqtmp.1.2", 0},
      {".zqtmp.1.2 ", 0},
      {".zqtmp.txt", 0},
      {"%.zqtmp.x", 0},
      {".ZQtmp.1.2", 0},
      {"", 0},
      // Names a user or another program may give a file of its own.
      {"tmp.1.0", 0},
      {"tmp.2024.12", 0},
      {"%tmp.7.3", 0},
      {"zqtmp.1.2", 0},
  };
  for (auto &c : names) EXPECT_EQ(FileSys::IsTempFileName(c.name), c.temp) << c.name;

  std::string gone = std::to_string(GonePid());
  // The parent's id stands for a live process other than this one.
  std::string alive = std::to_string(getppid());
  std::string self = std::to_string(getpid());
  struct Entry {
    std::string name;
    char kind;  // 'f' file, 'l' link, 'd' directory
    bool stays;
  } entries[] = {
      {".zqtmp." + gone + ".0", 'f', false},   // what a killed writer left
      {".zqtmp." + gone + ".7", 'l', false},   // a link it was making
      {"%.zqtmp." + gone + ".1", 'f', false},  // an Apple header
      {".zqtmp." + alive + ".0", 'f', true},   // a live process may still write it
      {".zqtmp." + self + ".0", 'f', true},    // this process's own
      {".zqtmp." + gone + ".2", 'd', true},    // never a directory
      {".zqtmp." + gone + ".3.txt", 'f', true},
      {".zqtmp.notes", 'f', true},
      {"f.txt", 'f', true},
      // The user's own, named as other programs name their temporaries.
      {"tmp." + gone + ".0", 'f', true},
      {"%tmp." + gone + ".1", 'f', true},
  };
  mkdir(P("ws").c_str(), 0755);
  for (auto &x : entries) {
    std::string p = P("ws/" + x.name);
    if (x.kind == 'f') Spit(p, "x");
    // A link can be made before its target exists; f.txt follows later in this loop.
    int made = x.kind == 'l'   ? symlink("f.txt", p.c_str())
               : x.kind == 'd' ? mkdir(p.c_str(), 0755)
                               : 0;
    ASSERT_EQ(made, 0) << x.name;
  }
  FileSys::RemoveStaleTemps(StrRef(P("ws").c_str()));
  for (auto &x : entries) {
    struct stat st;
    // lstat asks about the link itself. That f.txt must stay shows in turn that removing the link
    // did not reach through to the file it names.
    EXPECT_EQ(lstat(P("ws/" + x.name).c_str(), &st) == 0, x.stays) << x.name;
  }
  // A directory that is not there is no failure.
  FileSys::RemoveStaleTemps(StrRef(P("none").c_str()));
}

TEST_F(FileSysTest, InterruptRemovesTemporaries) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("TEMP", dir.c_str(), 1);
    FileSys *t = FileSys::CreateGlobalTemp(FST_BINARY);
    FileSys *keep = FileSys::Create(FST_BINARY);
    keep->Set(P("keep").c_str());
    Error e;
    t->Open(FOM_WRITE, &e);
    t->Write("x", 1, &e);
    // Both files are still open when the signal comes. The ordinary one is neither written nor
    // closed, yet it must survive, since the clean-up may touch temporaries only.
    keep->Open(FOM_WRITE, &e);
    (void)!write(fds[1], t->Name()->Text(), (size_t)t->Name()->Length());
    close(fds[1]);
    // The name went through the pipe first, as the parent has no other way to learn it. An
    // unblocked signal that a single-threaded process sends itself is delivered before kill
    // returns, so the clean-up gets its turn before _exit.
    kill(getpid(), SIGINT);
    _exit(0);
  }
  close(fds[1]);
  // The child sends no terminating zero, so the array starts zeroed and the read leaves its last
  // byte alone.
  char name[256] = {0};
  ASSERT_GT(read(fds[0], name, sizeof name - 1), 0);
  close(fds[0]);
  int status;
  waitpid(pid, &status, 0);
  EXPECT_EQ(access(name, F_OK), -1);
  EXPECT_EQ(access(P("keep").c_str(), F_OK), 0);
}

TEST_F(FileSysTest, StandardStreams) {
  // "-" is standard output and is left open.
  std::unique_ptr<FileSys> f(FileSys::Create(FST_BINARY));
  f->Set("-");
  Error e;
  f->Open(FOM_WRITE, &e);
  f->Close(&e);
  EXPECT_FALSE(e.Test());
  // F_GETFD fails on a closed descriptor, so this tells whether standard output is still open
  // without writing to it.
  EXPECT_NE(fcntl(1, F_GETFD), -1);

  // A real file that happens to get descriptor 0 is closed.
  int saved = dup(0);
  // open takes the lowest free number, so the next file opened gets 0. Spit uses it for a moment,
  // and then f gets it. Close can therefore not tell a standard stream by its number.
  close(0);
  Spit(P("in"), "x");
  f->Set(P("in").c_str());
  f->Open(FOM_READ, &e);
  ASSERT_FALSE(e.Test());
  EXPECT_EQ(fcntl(0, F_GETFD) != -1, true);
  f->Close(&e);
  EXPECT_EQ(fcntl(0, F_GETFD), -1);
  dup2(saved, 0);
  close(saved);
}

TEST_F(FileSysTest, PermissionsAndTimes) {
  std::unique_ptr<FileSys> f(FileSys::Create(FST_BINARY | FST_M_EXEC));
  f->Set(P("x").c_str());
  f->Perms(FPM_RO);
  StrBuf t("1000000000");
  // Given before Open, yet it has to be applied after the last write, which would otherwise move
  // the time to now.
  f->ModTime(&t);
  Error e;
  f->Open(FOM_WRITE, &e);
  f->Write("x", 1, &e);
  f->Close(&e);
  ASSERT_FALSE(e.Test());
  struct stat st;
  stat(P("x").c_str(), &st);
  mode_t um = umask(0);
  umask(um);
  // Read-only with the executable flag means 0555, which a umask of 022 leaves as it is. Changing
  // to rw afterwards keeps the execute bits: 0777 & ~022 = 0755.
  EXPECT_EQ(st.st_mode & 0777, 0555u & ~um);
  EXPECT_EQ(f->StatModTime(), 1000000000);
  f->Chmod("rw", &e);
  stat(P("x").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0777u & ~um);

  std::unique_ptr<FileSys> p(FileSys::Create(FST_ATEXT));
  p->Set(P("journal").c_str());
  p->SetPrivate();
  p->Open(FOM_WRITE, &e);
  p->Write("r\n", 2, &e);
  p->Close(&e);
  ASSERT_FALSE(e.Test());
  stat(P("journal").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A private file written over an existing, readable one is closed to
// group and others from the open on, not only once it is closed.
TEST_F(FileSysTest, PrivateFileOverExistingIsClosedBeforeWriting) {
  // The field before is the mode of the file already there, and during is its mode once Open has
  // returned. The owner's bits stay and the others go: 0664 becomes 0600, and 0755 becomes 0700.
  struct {
    FileSysType type;
    mode_t before, during;
  } cases[] = {
      {FST_BINARY, 0644, 0600}, {FST_TEXT | FST_L_CRLF, 0664, 0600},   {FST_ATEXT, 0666, 0600},
      {FST_GZIP, 0640, 0600},   {FST_BINARY | FST_M_EXEC, 0755, 0700}, {FST_BINARY, 0600, 0600},
  };
  for (auto &c : cases) {
    Spit(P("secret"), "old", c.before);
    std::unique_ptr<FileSys> f(FileSys::Create(c.type));
    f->Set(P("secret").c_str());
    f->SetPrivate();
    Error e;
    f->Open(FOM_WRITE, &e);
    ASSERT_FALSE(e.Test());
    struct stat st;
    ASSERT_EQ(stat(P("secret").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.during) << std::hex << c.type;
    f->Write("password", 8, &e);
    f->Close(&e);
    ASSERT_FALSE(e.Test());
    ASSERT_EQ(stat(P("secret").c_str(), &st), 0);
    // After Close just the group and other bits are checked, so the owner's bits may be set anew
    // by then.
    EXPECT_EQ(st.st_mode & 077, 0u) << std::hex << c.type;
  }
}

TEST_F(FileSysTest, DirectoriesAndRename) {
  StrBuf deep((dir + "/a/b/c/file").c_str());
  Error e;
  // MkDir takes the path of a file and makes the directories above it, here a, a/b and a/b/c; the
  // last part is not created.
  FileSys::MkDir(deep, &e, 0700);
  ASSERT_FALSE(e.Test());
  struct stat st;
  ASSERT_EQ(stat(P("a/b/c").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u & ~0u);
  EXPECT_EQ(access(P("a/b/c/file").c_str(), F_OK), -1);

  Spit(P("a/b/c/f1"), "one");
  Spit(P("a/b/c/f2"), "two");
  std::unique_ptr<FileSys> d(FileSys::Create(FST_BINARY));
  d->Set(P("a/b/c").c_str());
  std::unique_ptr<StrArray> names(d->ScanDir(&e));
  ASSERT_NE(names, nullptr);
  // A directory is read in no fixed order, so the names are sorted before they are checked by
  // index. The count of 2 also shows that "." and ".." are left out.
  names->Sort(0);
  ASSERT_EQ(names->Count(), 2);
  EXPECT_STREQ(names->Get(0)->Text(), "f1");
  d->Set(P("nodir").c_str());
  EXPECT_EQ(d->ScanDir(&e), nullptr);
  EXPECT_TRUE(e.Test());
  e.Clear();

  std::unique_ptr<FileSys> f1(FileSys::Create(FST_BINARY)), f2(FileSys::Create(FST_BINARY));
  f1->Set(P("a/b/c/f1").c_str());
  f2->Set(P("a/b/c/f2").c_str());
  // Compare answers 1 for different contents and 0 for equal ones, the reverse of a test for
  // equality.
  EXPECT_EQ(f1->Compare(f2.get(), &e), 1);
  f1->Copy(f2.get(), FPM_RW, &e);
  EXPECT_EQ(f1->Compare(f2.get(), &e), 0);
  EXPECT_FALSE(e.Test());
  f1->Rename(f2.get(), &e);
  EXPECT_FALSE(e.Test());
  EXPECT_EQ(Slurp(P("a/b/c/f2")), "one");
  f2->Open(FOM_READ, &e);
  StrBuf whole;
  f2->ReadWhole(&whole, &e);
  f2->Close(&e);
  EXPECT_STREQ(whole.Text(), "one");
  f2->Truncate(&e);
  EXPECT_EQ(Slurp(P("a/b/c/f2")), "");
  f2->Unlink(&e);
  EXPECT_FALSE(e.Test());
  f2->Unlink(&e);
  EXPECT_TRUE(e.Test());
  e.Clear();

  // f1 was renamed away and f2 unlinked, so each directory is empty when its turn comes: c, b, a
  // and then the fixture's own.
  FileSys::RmDir(deep, &e);
  EXPECT_EQ(access(P("a").c_str(), F_OK), -1);
  EXPECT_EQ(access(dir.c_str(), F_OK), -1);  // empty too: removal goes upward
  // Put back because the fixture made this directory and still holds its name.
  mkdir(dir.c_str(), 0700);
}

TEST_F(FileSysTest, Symlinks) {
  std::unique_ptr<FileSys> l(FileSys::Create(FST_SYMLINK));
  l->Set(P("ln").c_str());
  Error e;
  l->Open(FOM_WRITE, &e);
  // A link's content is its target followed by a newline: the newline is taken off when the link
  // is made and added again when it is read.
  l->Write("target/file\n", 12, &e);
  l->Close(&e);
  ASSERT_FALSE(e.Test());
  // readlink adds no terminating zero, so the zeroed array supplies it.
  char buf[64] = {0};
  ASSERT_GT(readlink(P("ln").c_str(), buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "target/file");
  // The target does not exist, but for an object of the symlink type the link itself is the file,
  // so it exists. An FST_BINARY object on a dangling link answers FSF_SYMLINK instead.
  EXPECT_EQ(l->Stat(), FSF_EXISTS);
  l->Open(FOM_READ, &e);
  StrBuf v;
  l->ReadWhole(&v, &e);
  l->Close(&e);
  EXPECT_STREQ(v.Text(), "target/file\n");
  EXPECT_EQ(l->CheckType(), FST_SYMLINK);
}

TEST_F(FileSysTest, DigestMatchesMd5sum) {
  std::string lines, noise;
  for (int i = 0; i < 3000; i++) lines += "line " + std::to_string(i) + "\n";
  // A fixed seed gives the same noise on each run; unsigned arithmetic wraps, so the sequence is
  // well defined. The size, 3 * 1048576 + 5 = 3145733 bytes, is odd, so the data does not end on a
  // block boundary.
  unsigned x = 5;
  while (noise.size() < (3u << 20) + 5) noise += (char)((x = x * 1103515245 + 12345) >> 16);
  std::string empty;
  for (std::string *data : {&empty, &lines, &noise}) {
    Spit(P("d"), *data);
    std::unique_ptr<FileSys> f(FileSys::Create(FST_BINARY));
    f->Set(P("d").c_str());
    StrBuf digest;
    Error e;
    f->Digest(&digest, &e);
    ASSERT_FALSE(e.Test());
    // md5sum prints 32 lower-case hex digits and then the file name. Digest answers in capitals,
    // so the expected digits are raised to match.
    std::string want = testutil::Shell("md5sum '" + P("d") + "'").substr(0, 32);
    for (char &c : want) c = (char)toupper((unsigned char)c);
    EXPECT_EQ(digest.Text(), want) << data->size();
  }
  std::unique_ptr<FileSys> f(FileSys::Create(FST_BINARY));
  f->Set(P("missing").c_str());
  StrBuf digest;
  Error e;
  f->Digest(&digest, &e);
  EXPECT_TRUE(e.Test());
}

// A file we may not chmod (another owner's, in a directory we may write) is
// replaced by our own copy of its raw bytes, line ends untouched.
TEST_F(FileSysTest, ChmodRepairCopiesRawBytes) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another owner";
  // The child needs to write in the directory to put its copy in the file's place.
  chmod(dir.c_str(), 0777);
  const std::string content = "one\r\ntwo\nthree\r";
  Spit(P("theirs"), content);
  chmod(P("theirs").c_str(), 0644);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group goes first: once the user id is given up, the process may no longer change its
    // group.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    // A translating type on purpose: copied through it, "one\r\n" could lose its CR on reading, or
    // the bare LF after "two" could gain one on writing.
    std::unique_ptr<FileSys> f(FileSys::Create(FST_TEXT | FST_L_CRLF));
    f->Set(P("theirs").c_str());
    Error e;
    f->Chmod(FPM_RO, &e);
    _exit(e.Test() ? 1 : 0);
  }
  int status;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Slurp(P("theirs")), content);
  struct stat st;
  ASSERT_EQ(stat(P("theirs").c_str(), &st), 0);
  // The new owner proves that the file was replaced and not altered in place, as an ordinary user
  // can neither chmod another's file nor take it over.
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_mode & 0222, 0u);
}

}  // namespace

namespace {

// The umask is read once per process, so the check runs in a fresh copy of
// this program started under a hostile umask. Without the variable the
// child part does nothing.
TEST(FileSysUmask, PrivateFilesIgnoreTheUmaskChild) {
  const char *dir = getenv("ZQ_UMASK_CHILD_DIR");
  if (!dir) return;
  Error e;
  std::string names[] = {std::string(dir) + "/table", std::string(dir) + "/ro"};
  for (int i = 0; i < 2; i++) {
    std::unique_ptr<FileSys> f(FileSys::Create(FST_BINARY));
    f->Set(names[i].c_str());
    f->SetPrivate();
    // The first file is read-write and the second read-only, which for private files should end as
    // 0600 and 0400.
    f->Perms(i ? FPM_RO : FPM_RW);
    f->Open(FOM_WRITE, &e);
    f->Write("x", 1, &e);
    f->Close(&e);
  }
  // One Error serves both files, so a failure in either gives status 2. Leaving here hands the
  // parent that status directly, without gtest's own ending.
  _exit(e.Test() ? 2 : 0);
}

TEST(FileSysUmask, PrivateFilesIgnoreTheUmask) {
  testutil::TempDir tmp;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // This mask takes away even the owner's write bit: 0600 & ~0277 = 0400. A table file whose
    // mode went through the umask would thus differ from the 0600 expected below.
    umask(0277);
    setenv("ZQ_UMASK_CHILD_DIR", tmp.Path().c_str(), 1);
    // /proc/self/exe is the running program itself, and the filter has to name the child test
    // exactly. execl returns only when it fails, so status 3 means that the copy never started, as
    // against 2 for a file error within it.
    execl("/proc/self/exe", "filesys",
          "--gtest_filter=FileSysUmask.PrivateFilesIgnoreTheUmaskChild", (char *)nullptr);
    _exit(3);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  ASSERT_EQ(WEXITSTATUS(st), 0);
  struct stat sb;
  ASSERT_EQ(stat(tmp.P("table").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(tmp.P("ro").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0400u);
}

}  // namespace
