/*
 * Checks the Error class: stacking messages, filling in their parameters, reporting them, and
 * sending them as bytes. Set adds a message and the << operator supplies its parameters; Fmt,
 * Report and Marshall then turn the whole stack into text or bytes, newest message first when
 * formatted. UnMarshall rebuilds an Error from such bytes and must turn damaged input into an
 * error of its own. The tag, syslog switch and log file are shared by the whole process, so tests
 * restore them or set them in a child process.
 */
#include "error.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// In these codes the first number is the severity, the second matches the parameters the text
// takes, and the third is what GetGeneric returns.
const ErrorId kWarn = {ErrorOf(E_WARN, 1, 0x11, 3, 1), "warn %1"};
const ErrorId kFail = {ErrorOf(E_FAILED, 2, 0x21, 3, 2), "fail %1 %2"};
const ErrorId kInfo = {ErrorOf(E_INFO, 0, 0x01, 3, 3), "info"};
const ErrorId kFatal = {ErrorOf(E_FATAL, 0, 0x26, 3, 4), "fatal"};

std::string Fmt(const Error &e) {
  StrBuf b;
  // Old contents show that Fmt replaces the buffer, even when the error is empty.
  b.Set("stale");
  e.Fmt(&b);
  return b.Text();
}

std::string Marshalled(const Error &e) {
  StrBuf b;
  e.Marshall(&b);
  // The length is passed on because the marshalled form contains NULs, at which a plain C string
  // would end.
  return std::string(b.Text(), b.Length());
}

std::string Expand(const char *fmt, std::initializer_list<const char *> args) {
  Error e;
  e.Set(E_FAILED, fmt);
  for (const char *a : args) e << a;
  return Fmt(e);
}

TEST(Error, Empty) {
  Error e;
  EXPECT_FALSE(e.Test());
  EXPECT_EQ(Fmt(e), "");
  // An empty error is sent as its severity alone, with no generic code, count or text after it.
  EXPECT_EQ(Marshalled(e), std::string("0\0", 2));
  testing::internal::CaptureStderr();
  e.Report();
  e.Abort();  // does nothing
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Error, SeverityAndGeneric) {
  Error e;
  e.Set(kWarn) << "w";
  EXPECT_EQ(e.GetSeverity(), E_WARN);
  EXPECT_EQ(e.GetGeneric(), 0x11);
  e.Set(kFail) << "a"
               << "b";
  // A lower severity adds its message but leaves the severity and generic code of kFail in place.
  e.Set(kInfo);
  EXPECT_EQ(e.GetSeverity(), E_FAILED);
  EXPECT_EQ(e.GetGeneric(), 0x21);
  EXPECT_EQ(Fmt(e), "info\nfail a b\nwarn w\n");
  // kWarn is the oldest of three messages, so CheckId has to look through the whole stack.
  EXPECT_TRUE(e.CheckId(kWarn));
  EXPECT_FALSE(e.CheckId(kFatal));

  // An equal severity replaces the generic code; a lower one does not.
  Error g;
  g.Set(kWarn) << "1";
  const ErrorId other = {ErrorOf(E_WARN, 0, 0x05, 3, 9), "other"};
  g.Set(other);
  EXPECT_EQ(g.GetGeneric(), 0x05);
  g.Set(kInfo);
  EXPECT_EQ(g.GetGeneric(), 0x05);
}

TEST(Error, SetBySeverityAlone) {
  Error e;
  e.Set(E_WARN, "plain %1") << 7;
  // The severity sits in the bits from 28 up, and E_WARN is 2. All the other fields of the code
  // are zero when only a severity is given.
  EXPECT_EQ(e.GetCode(0), (int)(2u << 28));
  EXPECT_EQ(e.GetGeneric(), 0);
  EXPECT_EQ(Fmt(e), "plain 7\n");
}

TEST(Error, Expansion) {
  // Parameters are used in the order they were given, whatever the placeholder says: "%2 before
  // %1" with a, b yields "a before b". A placeholder with no parameter left stays as written, "%%"
  // uses none up, and a lone percent sign at the end is kept.
  struct {
    const char *fmt;
    std::initializer_list<const char *> args;
    const char *want;
  } cases[] = {
      {"%1 and %%", {"x"}, "x and %\n"},
      {"%1 then %2", {"a"}, "a then %2\n"},
      {"%2 before %1", {"a", "b"}, "a before b\n"},
      {"%x%y", {"1", "2"}, "12\n"},
      {"no args", {}, "no args\n"},
      {"50%", {"unused"}, "50%\n"},
      {"%", {}, "%\n"},
      {"%1%", {"a"}, "a%\n"},
      {"%1", {""}, "\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(Expand(c.fmt, c.args), c.want) << c.fmt;
}

TEST(Error, EightMessagesAtMost) {
  Error e;
  for (int i = 1; i <= 8; i++) e.Set(kWarn) << i;
  // The ninth message finds the stack full, so its text is lost, but it still raises the severity
  // and generic code. Its parameter must not end up on the eighth message.
  e.Set(kFatal);
  e << "dropped";
  EXPECT_EQ(e.GetErrorCount(), 8);
  EXPECT_EQ(e.GetSeverity(), E_FATAL);
  EXPECT_EQ(e.GetGeneric(), 0x26);
  EXPECT_EQ(Fmt(e), "warn 8\nwarn 7\nwarn 6\nwarn 5\nwarn 4\nwarn 3\nwarn 2\nwarn 1\n");
}

TEST(Error, ClearAndReuse) {
  Error e;
  e.Set(kFail) << "a"
               << "b";
  e.Clear();
  EXPECT_FALSE(e.Test());
  EXPECT_EQ(e.GetErrorCount(), 0);
  EXPECT_EQ(e.GetGeneric(), 0);
  EXPECT_EQ(Fmt(e), "");
  e.Set(kInfo);
  EXPECT_EQ(Fmt(e), "info\n");
}

TEST(Error, ReportLayout) {
  Error e;
  e.Set(kWarn) << "A";
  e.Set(kFail) << "B"
               << "C";
  testing::internal::CaptureStderr();
  e.Report();
  // The heading takes the highest severity, here that of kFail, and the messages follow newest
  // first, one to a line.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error error:\n\tfail B C\n\twarn A\n");

  // Indexed by severity, from E_INFO at 1 to E_FATAL at 4; the last two share a word, and entry 0
  // is not used.
  const char *names[] = {"", "info", "warning", "error", "error"};
  for (int s = E_INFO; s <= E_FATAL; s++) {
    Error one;
    one.Set((ErrorSeverity)s, "m");
    testing::internal::CaptureStderr();
    one.Report();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("Error ") + names[s] + ":\n\tm\n");
  }

  Error::SetTag("zqd");
  testing::internal::CaptureStderr();
  e.Report();
  // The tag is static, so the default is put back for the tests that follow.
  Error::SetTag("Error");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "zqd error:\n\tfail B C\n\twarn A\n");
}

TEST(Error, SyslogWritesNothingToTheLog) {
  Error e;
  e.Set(kInfo);
  Error::SetSyslog();
  testing::internal::CaptureStderr();
  e.Report();
  Error::UnsetSyslog();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Error, Sys) {
  Error e;
  // Sys takes the reason from errno, so nothing may come between this line and the call.
  errno = ENOENT;
  e.Sys("open", "/no/such");
  EXPECT_EQ(Fmt(e), "open: /no/such: No such file or directory\n");
  EXPECT_EQ(e.GetSeverity(), E_FAILED);
  EXPECT_EQ(e.GetGeneric(), 0x21);
  // Severity 3 with three parameters: the operation, its argument and the system's reason.
  EXPECT_EQ(e.GetCode(0), ErrorOf(3, 3, 0x21, 0, 0));
}

TEST(Error, Assign) {
  Error a, b;
  a.Set(kWarn) << "x";
  a.Set(kFail) << "y"
               << "z";
  b.Set(kInfo);
  // b already holds a message, which the assignment must replace, not add to.
  b = a;
  EXPECT_EQ(Fmt(b), Fmt(a));
  EXPECT_EQ(Marshalled(b), Marshalled(a));
  Error empty;
  b = empty;
  EXPECT_FALSE(b.Test());
  b.Set(kInfo);
  EXPECT_EQ(Fmt(b), "info\n");
}

TEST(Error, MarshallBytes) {
  Error e;
  e.Set(kWarn) << "x";
  // Numbers are sent as decimal text, each ended by a NUL: severity 2, generic 17 (0x11), count 1,
  // the code, the message's offset 0 and the text length 10. The text is "warn %1" and "x" with
  // their NULs, 8 + 2 bytes. The literals are split after each NUL because "\0" followed by "17"
  // would be read as one octal escape.
  std::string want = std::string(
                         "2\0"
                         "17\0"
                         "1\0",
                         7) +
                     std::to_string(kWarn.code) +
                     std::string(
                         "\0"
                         "0\0"
                         "10\0"
                         "warn %1\0x\0",
                         16);
  EXPECT_EQ(Marshalled(e), want);
}

TEST(Error, MarshallRoundTrip) {
  Error e;
  e.Set(kWarn) << "one";
  // A NUL inside a parameter checks that its length survives the trip, since StrRef gives all 6
  // bytes.
  e.Set(kFail) << "two" << StrRef("th\0ree", 6);
  e.Set(kFatal);
  std::string m = Marshalled(e);
  Error back;
  // UnMarshall has to discard this message, or the count below would not be 3.
  back.Set(kInfo);
  StrRef in(m.data(), (int)m.size());
  back.UnMarshall(in);
  EXPECT_EQ(back.GetSeverity(), e.GetSeverity());
  EXPECT_EQ(back.GetGeneric(), e.GetGeneric());
  EXPECT_EQ(back.GetErrorCount(), 3);
  for (int i = 0; i < 3; i++) EXPECT_EQ(back.GetCode(i), e.GetCode(i));
  EXPECT_EQ(Marshalled(back), m);
  EXPECT_EQ(Fmt(back), Fmt(e));

  Error none;
  std::string z = Marshalled(none);
  back.UnMarshall(StrRef(z.data(), (int)z.size()));
  EXPECT_FALSE(back.Test());
}

TEST(Error, UnMarshallRefusesMalformed) {
  Error good;
  good.Set(kWarn) << "x";
  std::string g = Marshalled(good);
  std::string code = std::to_string(kWarn.code);
  // Ends a field with the NUL that the marshalled form puts after each number.
  auto Z = [](const char *s) { return std::string(s) + std::string("\0", 1); };
  // The fields run severity, generic code, count, a code and offset for each message, then text
  // length and text. The truncated case still declares 10 bytes of text but has only 7, and the
  // final "3" lacks even the NUL that ends its first field.
  const std::string cases[] = {
      Z("3") + Z("1") + Z("9"),                                                 // count past 8
      Z("3") + Z("1") + Z("-1"),                                                // negative count
      Z("3") + Z("1") + Z("1") + Z(code.c_str()) + Z("50") + Z("4") + "ab\0c",  // offset past text
      Z("3") + Z("1") + Z("1") + Z(code.c_str()) + Z("-2") + Z("4") + "ab\0c",  // negative offset
      Z("3") + Z("1") + Z("1") + Z(code.c_str()) + Z("0") + Z("400") + "ab",    // length past end
      Z("3") + Z("1") + Z("1") + Z(code.c_str()) + Z("0") + Z("-4") + "ab",     // negative length
      Z("3") + Z("1") + Z("2") + Z(code.c_str()) + Z("3") + Z(code.c_str()) + Z("0") + Z("4") +
          std::string("ab\0c", 4),        // offsets out of order
      Z("9") + Z("1") + Z("0") + Z("0"),  // no such severity
      g.substr(0, g.size() - 3),          // truncated
      "3",
  };
  for (const auto &c : cases) {
    Error e;
    // The earlier message must be gone afterwards, leaving the malformed report as the only text.
    e.Set(kInfo);
    e.UnMarshall(StrRef(c.data(), (int)c.size()));
    EXPECT_TRUE(e.Test());
    EXPECT_EQ(Fmt(e), "Partner sent a malformed error message.\n") << c;
    EXPECT_EQ(e.GetSeverity(), E_FAILED);
  }
}

TEST(Error, UnMarshallNoiseNeverReadsOutOfRange) {
  // Random bytes and corrupted copies of a good error: whatever comes out
  // must format within bounds (checked under the sanitizers).
  Error good;
  good.Set(kWarn) << "x";
  good.Set(kFail) << "y"
                  << "z";
  std::string g = Marshalled(good);
  // A fixed seed makes every run try the same inputs, so a failure can be repeated.
  unsigned x = 1;
  for (int round = 0; round < 3000; round++) {
    std::string s = g;
    x = x * 1103515245 + 12345;
    int edits = 1 + (x >> 16) % 4;
    for (int k = 0; k < edits; k++) {
      x = x * 1103515245 + 12345;
      size_t at = (x >> 8) % s.size();
      x = x * 1103515245 + 12345;
      // Odd rounds put in any byte. Even rounds use just digits, a minus sign or NUL, so that many
      // inputs still parse as numbers and get as far as the range checks.
      s[at] = round % 2 ? (char)(x >> 16) : (char)("0123456789-\0"[(x >> 16) % 12]);
    }
    // The remainder is below the current size, so the cut always shortens the input and may leave
    // it empty.
    if (round % 7 == 0) s.resize((x >> 4) % s.size());
    // Copy to an exact-size heap block so overreads are caught.
    char *buf = (char *)malloc(s.size() ? s.size() : 1);
    memcpy(buf, s.data(), s.size());
    Error e;
    e.UnMarshall(StrRef(buf, (int)s.size()));
    StrBuf out;
    e.Fmt(&out);
    StrBuf again;
    e.Marshall(&again);
    // Freed only after Fmt and Marshall, so the test holds whether or not e keeps pointers into
    // the input.
    free(buf);
  }
}

TEST(ErrorDeathTest, AbortReportsAndExits) {
  EXPECT_EXIT(
      {
        Error e;
        e.Set(kFail) << "p"
                     << "q";
        e.Abort();
      },
      testing::ExitedWithCode(255), "Error error:\n\tfail p q\n");
}

TEST(ErrorDeathTest, SetLog) {
  char path[] = "/tmp/errlogXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EXIT(
      {
        Error::SetLog(path);
        Error e;
        e.Set(kWarn) << "logged";
        e.Report();
        exit(0);
      },
      testing::ExitedWithCode(0), "");
  FILE *f = fopen(path, "r");
  ASSERT_TRUE(f);
  char buf[256] = {0};
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  unlink(path);
  EXPECT_EQ(std::string(buf, n), "Error warning:\n\twarn logged\n");

  // A log that can't be opened is reported on stderr, and the process exits as Abort does.
  EXPECT_EXIT(Error::SetLog("/no/such/dir/log"), testing::ExitedWithCode(255),
              "Error error:\n\topen: /no/such/dir/log: No such file or directory\n");
}

}  // namespace

namespace {

// The error log is made private whatever the umask. SetLog is process-wide,
// so it runs in a child.
TEST(Error, LogIsCreatedPrivate) {
  char dir[] = "/tmp/errlogXXXXXX";
  // In a fresh directory the log can't exist yet, so SetLog has to create it and choose its mode.
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/log";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // With no bits masked out, the mode 0600 can only come from SetLog itself.
    umask(0);
    Error::SetLog(path.c_str());
    // Leaves without running exit handlers or flushing stdio buffers copied from the parent.
    _exit(0);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  struct stat sb;
  ASSERT_EQ(stat(path.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  unlink(path.c_str());
  rmdir(dir);
}

}  // namespace
