// Translation between client syntax and local syntax for one client.
#include <gtest/gtest.h>

#include <string>

#include "dmclient.h"
#include "testutil.h"

using testutil::ErrText;

namespace {

// The result of one translation, or the error's text.
std::string L2C(DmClientPath &cp, const char *local) {
  // A new buffer and a new Error for each call keep one failure from leaking into the next row,
  // and show that any error text comes from this call.
  StrBuf out;
  Error e;
  cp.LocalToClient(StrRef(local), &out, &e);
  // Result and message share one string, so a table row can expect either. The expected messages
  // end in a newline and the expected paths do not, so the two can't be confused.
  return e.Test() ? ErrText(e) : std::string(out.Text());
}

std::string C2L(DmClientPath &cp, const char *client) {
  StrBuf out;
  Error e;
  cp.ClientToLocal(StrRef(client), &out, &e);
  return e.Test() ? ErrText(e) : std::string(out.Text());
}

// The root stands before the cwd here, while the DmClientPath constructor takes the cwd first.
// Both are plain strings, so a swap would compile and only show up as wrong results.
struct PathCase {
  const char *os, *root, *cwd;
  const char *in;   // local path (local to client) or client path
  const char *out;  // result or message (with its newline)
};

}  // namespace

// Leading climbs in a relative path are resolved against the cwd before the root is compared:
// "../b/a.c" in /home/u/ws/src becomes /home/u/ws/b/a.c, and the root is then replaced by //c1 to
// give //c1/b/a.c. Climbs further in are not folded, so the message for "src/../../x" still shows
// them. On NT the root matches without regard to case, yet the rest keeps its own: C:\WS\A gives
// //c1/A. On Mac each colon beyond the first steps up one folder, so "::f" in Disk:ws:src is
// //c1/f.
TEST(DmClientPath, LocalToClient) {
  const PathCase cases[] = {
      {"UNIX", "/home/u/ws", "/home/u/ws/src", "a.c", "//c1/src/a.c"},
      {"UNIX", "/home/u/ws", "/home/u/ws/src", "./a.c", "//c1/src/a.c"},
      {"UNIX", "/home/u/ws", "/home/u/ws/src", "../b/a.c", "//c1/b/a.c"},
      {"UNIX", "/home/u/ws", "/home/u/ws/src", "..", "//c1"},
      {"UNIX", "/home/u/ws", "/home/u/ws/src", "/home/u/ws/x/...", "//c1/x/..."},
      {"UNIX", "/home/u/ws", "/home/u/ws/src", "...", "//c1/src/..."},
      {"UNIX", "/home/u/ws", "/tmp", "/home/u/ws/a", "//c1/a"},
      {"UNIX", "/home/u/ws", "/tmp", "a",
       "Path '/tmp/a' is not under client's root '/home/u/ws'.\n"},
      {"UNIX", "/home/u/ws", "/home/u/ws/src", "/tmp/x",
       "Path '/tmp/x' is not under client's root '/home/u/ws'.\n"},
      {"UNIX", "/home/u/ws", "/home/u/ws/src", "../../x",
       "Path '/home/u/x' is not under client's root '/home/u/ws'.\n"},
      // A sibling whose name begins with the root's is not under it.
      {"UNIX", "/home/u/ws", "/home/u", "wsx/a",
       "Path '/home/u/wsx/a' is not under client's root '/home/u/ws'.\n"},
      // Components inside the path that climb, or empty ones, are refused
      // rather than carried into client syntax.
      {"UNIX", "/home/u/ws", "/home/u/ws/src", "src/../../x",
       "Path '/home/u/ws/src/src/../../x' is not under client's root '/home/u/ws'.\n"},
      {"UNIX", "/home/u/ws", "/home/u/ws", "a/./b",
       "Path '/home/u/ws/a/./b' is not under client's root '/home/u/ws'.\n"},
      {"UNIX", "/home/u/ws", "/home/u/ws", "a//b",
       "Path '/home/u/ws/a//b' is not under client's root '/home/u/ws'.\n"},
      {"UNIX", "/home/u/ws", "/home/u/ws", "/home/u/ws/../ws2/f",
       "Path '/home/u/ws/../ws2/f' is not under client's root '/home/u/ws'.\n"},
      {"UNIX", "/home/u/ws", "/home/u/ws/..", "ws/f",
       "Path '/home/u/ws/../ws/f' is not under client's root '/home/u/ws'.\n"},
      {"NT", "c:\\ws", "c:\\ws\\src", "a.c", "//c1/src/a.c"},
      {"NT", "c:\\ws", "c:\\ws\\src", "D:\\WS\\A",
       "Path 'D:\\WS\\A' is not under client's root 'c:\\ws'.\n"},
      {"NT", "c:\\ws", "c:\\ws\\src", "C:\\WS\\A", "//c1/A"},
      {"NT", "c:\\ws", "c:\\ws\\src", "x\\..\\..\\..\\y",
       "Path 'c:\\ws\\src\\x\\..\\..\\..\\y' is not under client's root 'c:\\ws'.\n"},
      {"Mac", "Disk:ws", "Disk:ws:src", "::f", "//c1/f"},
      {"vms", "DKA0:[W]", "DKA0:[W]", "[.a]f", "//c1/a/f"},
      // "-" is the parent directory of that syntax.
      {"vms", "DKA0:[W]", "DKA0:[W]", "DKA0:[W.-]f",
       "Path 'DKA0:[W.-]f' is not under client's root 'DKA0:[W]'.\n"},
      {"vms", "DKA0:[W]", "DKA0:[W]", "DKA0:[W.-.X]f",
       "Path 'DKA0:[W.-.X]f' is not under client's root 'DKA0:[W]'.\n"},
  };
  for (const PathCase &c : cases) {
    Error e;
    DmClientPath cp(StrRef(c.os), StrRef("c1"), StrRef(c.cwd), StrRef(c.root), &e);
    // The fatal check ends the whole test, since a translator that failed to construct would make
    // each later comparison meaningless. The comparison below it is not fatal, so one bad row does
    // not hide the others.
    ASSERT_FALSE(e.Test()) << ErrText(e);
    EXPECT_EQ(L2C(cp, c.in), c.out) << c.os << " " << c.cwd << " " << c.in;
  }
}

// Two refusals are told apart. A path whose first component is not exactly the client's name is
// "not under client", so //c12/a fails although it begins with //c1. A path that has the right
// client but a climbing, "." or empty component is "not under client's root", and the message
// quotes the client path as given. A root of "/" must not double the slash (//c1/etc/f is /etc/f),
// and an NT root of "null" puts nothing in front of the result.
TEST(DmClientPath, ClientToLocal) {
  const PathCase cases[] = {
      {"UNIX", "/home/u/ws", "/", "//c1/src/a.c", "/home/u/ws/src/a.c"},
      {"UNIX", "/home/u/ws", "/", "//c1", "/home/u/ws"},
      {"UNIX", "/home/u/ws", "/", "//c1/...", "/home/u/ws/..."},
      {"UNIX", "/", "/", "//c1/etc/f", "/etc/f"},
      {"UNIX", "/home/u/ws", "/", "//c12/a", "Path '//c12/a' is not under client '//c1'.\n"},
      {"UNIX", "/home/u/ws", "/", "//c", "Path '//c' is not under client '//c1'.\n"},
      {"UNIX", "/home/u/ws", "/", "//depot/a", "Path '//depot/a' is not under client '//c1'.\n"},
      {"UNIX", "/home/u/ws", "/", "//c1/../x",
       "Path '//c1/../x' is not under client's root '/home/u/ws'.\n"},
      {"UNIX", "/home/u/ws", "/", "//c1/a/../../x",
       "Path '//c1/a/../../x' is not under client's root '/home/u/ws'.\n"},
      {"UNIX", "/home/u/ws", "/", "//c1/a/./b",
       "Path '//c1/a/./b' is not under client's root '/home/u/ws'.\n"},
      {"UNIX", "/home/u/ws", "/", "//c1//etc/passwd",
       "Path '//c1//etc/passwd' is not under client's root '/home/u/ws'.\n"},
      {"UNIX", "/home/u/ws", "/", "//c1/a/",
       "Path '//c1/a/' is not under client's root '/home/u/ws'.\n"},
      {"NT", "c:\\ws", "c:\\", "//c1/a/b", "c:\\ws\\a\\b"},
      {"NT", "null", "c:\\", "//c1/a/b", "a\\b"},
      // What the local syntax reads as a separator climbs out too.
      {"NT", "c:\\ws", "c:\\", "//c1/a\\..\\..\\x",
       "Path '//c1/a\\..\\..\\x' is not under client's root 'c:\\ws'.\n"},
      {"Mac", "Disk:ws", "Disk:", "//c1/a/b", "Disk:ws:a:b"},
      {"vms", "DKA0:[W]", "DKA0:[W]", "//c1/a/b/f", "DKA0:[W.a.b]f."},
      {"vms", "DKA0:[W]", "DKA0:[W]", "//c1/-/f",
       "Path '//c1/-/f' is not under client's root 'DKA0:[W]'.\n"},
      {"vms", "DKA0:[W]", "DKA0:[W]", "//c1/-.x/f",
       "Path '//c1/-.x/f' is not under client's root 'DKA0:[W]'.\n"},
      {"vms", "DKA0:[W]", "DKA0:[W]", "//c1/a.-.-/f",
       "Path '//c1/a.-.-/f' is not under client's root 'DKA0:[W]'.\n"},
      // Elsewhere "-" is a name like any other.
      {"UNIX", "/home/u/ws", "/", "//c1/-/f", "/home/u/ws/-/f"},
  };
  for (const PathCase &c : cases) {
    Error e;
    DmClientPath cp(StrRef(c.os), StrRef("c1"), StrRef(c.cwd), StrRef(c.root), &e);
    ASSERT_FALSE(e.Test()) << ErrText(e);
    EXPECT_EQ(C2L(cp, c.in), c.out) << c.os << " " << c.in;
  }
}

// A client path read back into local syntax and translated again is the
// same client path.
TEST(DmClientPath, RoundTrips) {
  for (const char *os : {"UNIX", "NT", "Mac"}) {
    // The comparison goes through std::string because os is a char pointer, and == on two of those
    // would compare addresses.
    std::string root = std::string(os) == "NT"    ? "c:\\ws"
                       : std::string(os) == "Mac" ? "Disk:ws"
                                                  : "/ws";
    Error e;
    DmClientPath cp(StrRef(os), StrRef("c1"), StrRef(root.c_str()), StrRef(root.c_str()), &e);
    for (const char *p : {"//c1", "//c1/a", "//c1/a/b/c.txt", "//c1/x/..."}) {
      std::string local = C2L(cp, p);
      // A failed first step is caught here too: local then holds the error's text, which cannot
      // translate back to p. Both the cwd and the root are the same directory, and "//c1" alone
      // checks that the root itself comes back without a trailing slash.
      EXPECT_EQ(L2C(cp, local.c_str()), p) << os << " " << local;
    }
  }
}

// System names match by case, so "unix" is not "UNIX". The object still exists after the failed
// construction, and both directions must go on reporting the failure instead of returning a path.
TEST(DmClientPath, UnknownSystemFailsEveryTranslation) {
  Error e;
  DmClientPath cp(StrRef("unix"), StrRef("c1"), StrRef("/"), StrRef("/ws"), &e);
  EXPECT_EQ(ErrText(e), "Don't know how to translate paths for OS 'unix'!\n");
  // The helpers use an Error of their own, so this message comes from the translation and not from
  // the e filled by the constructor.
  EXPECT_EQ(C2L(cp, "//c1/a"), "Don't know how to translate paths for OS 'unix'!\n");
  EXPECT_EQ(L2C(cp, "a"), "Don't know how to translate paths for OS 'unix'!\n");
}

// Only the first two characters count: "//" alone is enough, a later "//" is not, and strings
// shorter than two characters must give false.
TEST(DmClientPath, IsDoubleSlash) {
  EXPECT_TRUE(DmClientPath::IsDoubleSlash(StrRef("//depot/a")));
  EXPECT_TRUE(DmClientPath::IsDoubleSlash(StrRef("//")));
  EXPECT_FALSE(DmClientPath::IsDoubleSlash(StrRef("/a")));
  EXPECT_FALSE(DmClientPath::IsDoubleSlash(StrRef("a//b")));
  EXPECT_FALSE(DmClientPath::IsDoubleSlash(StrRef("")));
}

// The prefix goes only if it opens the address, in either letter case, and a dotted address
// follows. "::ffff:" with nothing after it, "::ffff:abcd::1" and a prefix further in all come out
// unchanged.
TEST(DmPeer, IPv4MappedAddressesLoseTheirPrefix) {
  const char *const cases[][2] = {
      {"::ffff:10.0.0.7", "10.0.0.7"},
      {"::FFFF:10.0.0.7", "10.0.0.7"},
      {"10.0.0.7", "10.0.0.7"},
      {"::1", "::1"},
      {"::ffff:", "::ffff:"},
      {"::ffff:abcd::1", "::ffff:abcd::1"},
      {"fe80::ffff:1.2.3.4", "fe80::ffff:1.2.3.4"},
  };
  for (auto &c : cases) {
    StrBuf out;
    DmPeerIPv4(StrRef(c[0]), &out);
    // EXPECT_STREQ compares the characters; EXPECT_EQ on two char pointers would compare
    // addresses.
    EXPECT_STREQ(out.Text(), c[1]) << c[0];
  }
}

TEST(DmDomainName, NewNamesWithSlashesAreRefused) {
  Error e;
  DmCheckNewDomainName(StrRef("a"), &e);
  // This must stay ahead of the second call, which sets the same Error.
  EXPECT_FALSE(e.Test());
  DmCheckNewDomainName(StrRef("a/b"), &e);
  EXPECT_EQ(ErrText(e), "Slashes (/) not allowed in 'a/b'.\n");
}

// Random local and client paths: whatever is translated stays below the
// root, in either direction.
TEST(DmClientPath, RandomPathsNeverLeaveTheRoot) {
  // The array holds five characters with its terminator, so the index is taken modulo 4 to leave
  // the terminator out. Half of the choices are "." or "/", which makes climbs and empty
  // components frequent.
  const char alphabet[] = "ab./";
  // A fixed seed gives the same paths on each run, so a failure can be repeated.
  unsigned seed = 99;
  // Unsigned overflow wraps by definition. The shift drops the low bits, which repeat in short
  // cycles in a generator of this kind: the lowest two would come round again after four calls and
  // spoil the modulo 4 choice.
  auto next = [&]() { return (seed = seed * 1103515245 + 12345) >> 16; };
  Error e;
  DmClientPath cp(StrRef("UNIX"), StrRef("c1"), StrRef("/r/w/s"), StrRef("/r/w"), &e);
  for (int n = 0; n < 5000; n++) {
    std::string p;
    int len = (int)(next() % 12);
    for (int i = 0; i < len; i++) p += alphabet[next() % 4];
    StrBuf out;
    Error le;
    cp.LocalToClient(StrRef(p.c_str()), &out, &le);
    // A refusal is a valid outcome for a random path, so only successful translations are checked.
    if (!le.Test()) {
      std::string c = out.Text();
      ASSERT_EQ(c.compare(0, 4, "//c1"), 0) << p;
      // The added slash lets one search also find a bad last component: "//c1/.." leaves "/..",
      // which becomes "/../". Cutting the first four characters keeps the leading "//" of client
      // syntax out of the search for empty components.
      std::string rest = c.substr(4) + "/";
      EXPECT_EQ(rest.find("/../"), std::string::npos) << p << " -> " << c;
      EXPECT_EQ(rest.find("/./"), std::string::npos) << p << " -> " << c;
      EXPECT_EQ(rest.find("//"), std::string::npos) << p << " -> " << c;
    }
    std::string client = "//c1/" + p;
    Error ce;
    cp.ClientToLocal(StrRef(client.c_str()), &out, &ce);
    if (!ce.Test()) {
      // With the slash added, the root itself passes as "/r/w/", while a sibling such as /r/wx
      // fails the five-character comparison.
      std::string l = std::string(out.Text()) + "/";
      ASSERT_EQ(l.compare(0, 5, "/r/w/"), 0) << client << " -> " << out.Text();
      EXPECT_EQ(l.find("/../"), std::string::npos) << client << " -> " << out.Text();
    }
  }
}
