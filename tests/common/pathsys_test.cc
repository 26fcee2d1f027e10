/*
 * Checks how paths are joined, stripped and shortened under the UNIX, VMS, NT and Mac rules, all
 * on one host, since the syntax is picked by the number or name given to PathSys::Create. A table
 * of cases pins exact results, and each row is run on a fresh PathSys. A second test crosses
 * malformed names with each other and checks only that lengths agree and that climbing to the
 * parent ends. The last two cover creation by name and the refusal of unknown systems.
 */
#include "pathsys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// Picks the PathSys call a row is run through, and with it the meaning of start, arg and want.
enum Op { kRootedCanon, kRootedLocal, kUnrooted, kParent };

struct Case {
  int os;  // 0 UNIX, 1 VMS, 2 NT, 3 Mac
  Op op;
  const char *start;  // the root, or for kUnrooted/kParent the path
  const char *arg;    // canon/local name, or the root for kUnrooted
  const char *want;   // the path; for kUnrooted the canonical text
  int answer;         // kUnrooted and kParent only
  const char *file;   // kParent: the component removed
};

// Rows are grouped by system, and several differ from a neighbour in one detail to pin an edge. On
// NT and Mac a root matches whatever its case, on UNIX it does not: "D:\WS\A" lies under "d:/ws",
// but "/W/a" is not under "/w". An NT root of "null" means no root, so "a/b" becomes just "a\b".
// VMS turns leading components into a bracketed directory and ends a name that has no type with a
// dot: "a/b/f" under "DKA0:[W]" gives "DKA0:[W.a.b]f.".
const Case kCases[] = {
    // UNIX
    {0, kRootedCanon, "/w", "a/b", "/w/a/b", 0, nullptr},
    {0, kRootedCanon, "/w/", "a", "/w/a", 0, nullptr},
    {0, kRootedCanon, "", "a", "/a", 0, nullptr},
    {0, kRootedLocal, "/w", "../x", "/x", 0, nullptr},
    {0, kRootedLocal, "/w", "./a/b", "/w/a/b", 0, nullptr},
    {0, kRootedLocal, "/w", "/abs", "/abs", 0, nullptr},
    {0, kRootedLocal, "/w/v", "../../y", "/y", 0, nullptr},
    {0, kRootedLocal, "/w", "..", "/", 0, nullptr},
    {0, kRootedLocal, "", "a", "/a", 0, nullptr},
    {0, kRootedLocal, "/w", "..x", "/w/..x", 0, nullptr},
    {0, kUnrooted, "/w/a/b", "/w", "/a/b", 1, nullptr},
    {0, kUnrooted, "/w/a/b", "/wx", "", 0, nullptr},
    {0, kUnrooted, "/wx/a", "/w", "", 0, nullptr},
    {0, kUnrooted, "/w", "/w", "", 1, nullptr},
    {0, kUnrooted, "/w/a", "/", "/w/a", 1, nullptr},
    {0, kUnrooted, "/W/a", "/w", "", 0, nullptr},
    {0, kParent, "/a", nullptr, "/", 1, "a"},
    {0, kParent, "a", nullptr, "", 1, "a"},
    {0, kParent, "/", nullptr, "/", 0, nullptr},
    {0, kParent, "", nullptr, "", 0, nullptr},
    {0, kParent, "/a/b/c", nullptr, "/a/b", 1, "c"},
    {0, kParent, "a/b/", nullptr, "a", 1, "b/"},
    // NT
    {2, kRootedCanon, "c:\\ws", "a/b", "c:\\ws\\a\\b", 0, nullptr},
    {2, kRootedCanon, "null", "a/b", "a\\b", 0, nullptr},
    {2, kRootedCanon, "c:\\", "a", "c:\\a", 0, nullptr},
    {2, kRootedLocal, "c:\\ws", "\\x", "c:\\x", 0, nullptr},
    {2, kRootedLocal, "c:\\ws", "\\\\srv\\share\\f", "\\\\srv\\share\\f", 0, nullptr},
    {2, kRootedLocal, "c:\\ws", "d:\\f", "d:\\f", 0, nullptr},
    {2, kRootedLocal, "c:\\ws", "a\\b", "c:\\ws\\a\\b", 0, nullptr},
    {2, kRootedLocal, "c:\\ws\\v", "..\\x", "c:\\ws\\x", 0, nullptr},
    {2, kRootedLocal, "c:\\ws", "..\\..\\x", "c:\\x", 0, nullptr},
    {2, kRootedLocal, "c:\\ws", ".\\x/y", "c:\\ws\\x/y", 0, nullptr},
    {2, kRootedLocal, "c:\\ws", "c:x", "c:\\ws\\x", 0, nullptr},
    {2, kRootedLocal, "c:\\ws", "d:x", "d:\\x", 0, nullptr},
    {2, kUnrooted, "D:\\WS\\A", "d:/ws", "/A", 1, nullptr},
    {2, kUnrooted, "c:\\ws\\a\\b", "c:\\ws", "/a/b", 1, nullptr},
    {2, kUnrooted, "c:\\wsx", "c:\\ws", "", 0, nullptr},
    {2, kUnrooted, "a\\b", "null", "/a/b", 1, nullptr},
    {2, kParent, "c:\\ws\\a", nullptr, "c:\\ws", 1, "a"},
    {2, kParent, "c:\\ws", nullptr, "c:\\", 1, "ws"},
    {2, kParent, "c:\\", nullptr, "c:\\", 0, nullptr},
    {2, kParent, "c:", nullptr, "c:", 0, nullptr},
    {2, kParent, "\\\\srv", nullptr, "\\\\", 1, "srv"},
    {2, kParent, "a/b", nullptr, "a", 1, "b"},
    // Macintosh
    {3, kRootedCanon, "Disk:a", "b/c", "Disk:a:b:c", 0, nullptr},
    {3, kRootedCanon, "Disk:", "b", "Disk:b", 0, nullptr},
    {3, kRootedLocal, "Disk:a:b", "::f", "Disk:a:f", 0, nullptr},
    {3, kRootedLocal, "Disk:a:b", ":f", "Disk:a:b:f", 0, nullptr},
    {3, kRootedLocal, "Disk:a:b", "f", "Disk:a:b:f", 0, nullptr},
    {3, kRootedLocal, "Disk:a:b", "Other:f", "Other:f", 0, nullptr},
    {3, kUnrooted, "Disk:a:b:c", "disk:a", "/b/c", 1, nullptr},
    {3, kUnrooted, "Disk:a", "Disk:a", "", 1, nullptr},
    {3, kUnrooted, "Disk:ab", "Disk:a", "", 0, nullptr},
    {3, kParent, "Disk:dir", nullptr, "Disk", 1, "dir"},
    {3, kParent, "Disk:dir:", nullptr, "Disk", 1, "dir:"},
    {3, kParent, "Disk", nullptr, "Disk", 0, "Disk"},
    // VMS
    {1, kRootedCanon, "DKA0:[W]", "a/b/f", "DKA0:[W.a.b]f.", 0, nullptr},
    {1, kRootedCanon, "DKA0:[W]", "f.c", "DKA0:[W]f.c", 0, nullptr},
    {1, kRootedCanon, "DKA0:", "a/f.c", "DKA0:[a]f.c", 0, nullptr},
    {1, kRootedCanon, "DKA0:[000000]", "a/f.c", "DKA0:[a]f.c", 0, nullptr},
    {1, kRootedLocal, "DKA0:[W.X]", "[-.y]f.c", "DKA0:[W.y]f.c", 0, nullptr},
    {1, kRootedLocal, "DKA0:[W.X]", "[.y]f", "DKA0:[W.X.y]f.", 0, nullptr},
    {1, kRootedLocal, "DKA0:[W.X]", "[a.b]f.c", "DKA0:[a.b]f.c", 0, nullptr},
    {1, kRootedLocal, "DKA0:[W]", "f.c", "DKA0:[W]f.c", 0, nullptr},
    {1, kRootedLocal, "DKA0:[W]", "DKB1:[Z]f.c", "DKB1:[Z]f.c", 0, nullptr},
    {1, kRootedLocal, "DKA0:[W]", "[-]f.c", "DKA0:[000000]f.c", 0, nullptr},
    {1, kUnrooted, "DKA0:[W.a.b]f.", "DKA0:[W]", "/a/b/f", 1, nullptr},
    {1, kUnrooted, "dka0:[w]f.c", "DKA0:[W]", "/f.c", 1, nullptr},
    {1, kUnrooted, "DKA0:[W]", "DKA0:[W]", "", 1, nullptr},
    {1, kUnrooted, "DKA0:[a]f.c", "DKA0:", "/a/f.c", 1, nullptr},
    {1, kUnrooted, "DKA0:[V]f.c", "DKA0:[W]", "", 0, nullptr},
    {1, kParent, "DKA0:[W.a]f.c", nullptr, "DKA0:[W.a]", 1, "f.c"},
    {1, kParent, "DKA0:[W.a]", nullptr, "DKA0:[W]", 1, ""},
    {1, kParent, "DKA0:[W]", nullptr, "DKA0:[000000]", 1, ""},
    {1, kParent, "DKA0:[000000]", nullptr, "DKA0:[000000]", 0, ""},
    {1, kParent, "f.c", nullptr, "f.c", 0, "f.c"},
};

TEST(PathSysTest, TableOfCases) {
  for (const Case &c : kCases) {
    std::unique_ptr<PathSys> p(PathSys::Create(c.os));
    // Names the row in a failure message. A kParent row has no arg, and a null pointer must not be
    // appended to a std::string.
    std::string where = std::string("os ") + std::to_string(c.os) + " op " + std::to_string(c.op) +
                        " '" + c.start + "' '" + (c.arg ? c.arg : "") + "'";
    StrBuf start(c.start);
    switch (c.op) {
      case kRootedCanon:
        p->SetRootedCanon(&start, c.arg);
        EXPECT_STREQ(p->Text(), c.want) << where;
        break;
      case kRootedLocal:
        // An absolute local name replaces the root, while a relative one is resolved against it
        // and climbs no higher than the top: "/w" with "../x" gives "/x", and so does "/w/v" with
        // "../../x". On NT a name with a leading backslash keeps the root's drive, so "c:\ws" with
        // "\x" gives "c:\x".
        p->SetRootedLocal(&start, c.arg);
        EXPECT_STREQ(p->Text(), c.want) << where;
        break;
      case kUnrooted: {
        p->Set(start);
        StrBuf root(c.arg), canon;
        // The root must end at a component boundary: "/wx/a" is not under "/w", so the answer is 0
        // and canon stays empty. A path equal to its root also leaves canon empty but answers 1,
        // so only the answer tells the two apart.
        EXPECT_EQ(p->AppendUnrootedCanon(&root, &canon), c.answer) << where;
        EXPECT_STREQ(canon.Text(), c.want) << where;
        break;
      }
      case kParent: {
        p->Set(start);
        StrBuf file;
        // ToParent shortens the path in place and hands back what it cut off, with any trailing
        // separator: "a/b/" becomes "a" and "b/". At the top it answers 0 and leaves the path
        // alone. On VMS the file goes first, then one directory at a time: "DKA0:[W.a]f.c",
        // "DKA0:[W.a]", "DKA0:[W]", "DKA0:[000000]".
        EXPECT_EQ(p->ToParent(&file), c.answer) << where;
        EXPECT_STREQ(p->Text(), c.want) << where;
        // A null file skips this check. Some rows that answer 0 still expect text here, such as
        // "Disk" on Mac, so a filled file does not mean that a component was removed.
        if (c.file) {
          EXPECT_STREQ(file.Text(), c.file) << where;
        }
        break;
      }
    }
  }
}

// Names of no syntax at all still give a terminated path, and going to
// the parent always ends (callers loop on it up to the root).
TEST(PathSysTest, MalformedNamesAreSafe) {
  const char *odd[] = {"",        "/",     "//",     "\\\\",      "\\",       "c:",
                       "c:\\",    ":",     "::::",   "a::b:",     "[",        "]",
                       "][",      "[.",    "[-",     "[-.-]",     "[.]",      "[..]",
                       "[000000", "x]y[z", "d:[a.b", "..",        "../../..", "./.",
                       "a/../..", ".\\..", "[]f",    "DKA0:[a.]", "%",        "a\\b/c:d[e]f.g"};
  // These are the four numbers the table uses. Any other would end the process, as the death test
  // below shows with 7.
  for (int os = 0; os < 4; os++) {
    for (const char *a : odd) {
      for (const char *b : odd) {
        std::string where = std::to_string(os) + " '" + a + "' '" + b + "'";
        StrBuf root(a);
        std::unique_ptr<PathSys> p(PathSys::Create(os));
        p->SetRootedCanon(&root, b);
        // strlen stops at the first zero byte, so equality proves both that the text is terminated
        // at its length and that no zero byte slipped into the middle.
        ASSERT_EQ((int)strlen(p->Text()), p->Length()) << where;
        p->SetRootedLocal(&root, b);
        ASSERT_EQ((int)strlen(p->Text()), p->Length()) << where;
        StrBuf canon;
        // The answer is ignored, since for such names either one will do. Only the state of canon
        // counts.
        p->AppendUnrootedCanon(&root, &canon);
        ASSERT_EQ((int)strlen(canon.Text()), canon.Length()) << where;
        StrBuf file;
        // The longest odd name has 13 characters, so 64 steps are far more than two joined names
        // need, and reaching the limit means the path has stopped shrinking.
        int steps = 0;
        while (p->ToParent(&file)) ASSERT_LT(++steps, 64) << where;
      }
    }
  }
}

TEST(PathSysTest, CreateByName) {
  Error e;
  const char *names[] = {"UNIX", "vms", "NT", "Mac"};
  for (const char *n : names) {
    std::unique_ptr<PathSys> p(PathSys::Create(StrRef(n), &e));
    EXPECT_NE(p, nullptr) << n;
    EXPECT_FALSE(e.Test());
  }
  // The spelling matters: "UNIX" is accepted above but "unix" is not. This failure comes back as a
  // null pointer and a fatal Error, so the caller can still report it.
  EXPECT_EQ(PathSys::Create(StrRef("unix"), &e), nullptr);
  ASSERT_TRUE(e.IsFatal());
  StrBuf msg;
  e.Fmt(&msg);
  EXPECT_STREQ(msg.Text(), "Don't know how to translate paths for OS 'unix'!\n");
  // The host's own name, so this line holds only where the library is built for UNIX.
  EXPECT_STREQ(PathSys::GetOS(), "UNIX");
}

TEST(PathSysDeathTest, UnknownNumberAborts) {
  // Creation by number takes no Error, so an unknown number prints the message and exits with 255.
  // EXPECT_EXIT runs the call in a child process and matches its standard error. The text says
  // 'current' and not the number that was passed.
  EXPECT_EXIT(PathSys::Create(7), ::testing::ExitedWithCode(255),
              "Don't know how to translate paths for OS 'current'!");
}

}  // namespace
