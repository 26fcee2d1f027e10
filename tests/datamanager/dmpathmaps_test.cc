// The command context: client contexts, the path-mapping context of a
// command with its file arguments in every syntax, and the depot map.
#include "dmpathmaps.h"

#include <gtest/gtest.h>

#include "dbpipe.h"
#include "dmcmdroot.h"
#include "dmprotect.h"
#include "lbr.h"

// One entry per map line, written "left -> right". Vectors compare element by element, so the
// expected lists below fix the order of the lines as well as their text.
typedef std::vector<std::string> Lines_;

// An argument's text as the handler passes it (the pointer stays valid
// for the statement that uses it).
static const StrPtr *PtrOf(const char *s) {
  // One object serves every call, so a later call changes what an earlier pointer reads. Two
  // results cannot be used side by side; each must be consumed before the next call.
  static StrRef r;
  r.Set(s);
  return &r;
}

// Client contexts

TEST_F(DmCmdRoot, ClientContexts) {
  // The five rows give the cases something to trip over: a plain client, one locked to an owner,
  // one tied to host m1, a label whose name is asked for as a client, and a client named like a
  // peer address.
  Domain('c', "c1", "/home/u/ws");
  Domain('c', "locked", "/ws", DMC_OPT_LOCKED, "owner");
  Domain('c', "hosted", "/ws", 0, "", "m1");
  Domain('l', "rel1");
  Domain('c', "127.0.0.1", "/ws");
  struct Case {
    int mode;
    const char *client, *user, *peer, *host;
    const char *answer;  // "path", "none" (no client path) or the error
  } cases[] = {
      {DMC_EXISTING, "c1", "u", "10.0.0.1", nullptr, "path"},
      {DMC_ANY, "nosuch", "u", "10.0.0.1", nullptr, "none"},
      {DMC_EXISTING, "nosuch", "u", "10.0.0.1", nullptr,
       "Client 'nosuch' unknown - use 'client' command to create it.\n"},
      {DMC_ANY, "rel1", "u", "10.0.0.1", nullptr, "rel1 is a label, not a client.\n"},
      {DMC_ANY, "depot", "u", "10.0.0.1", nullptr, "depot is a depot, not a client.\n"},
      {DMC_EXISTING, "typemap", "u", "10.0.0.1", nullptr, "typemap is a typemap, not a client.\n"},
      {DMC_ANY, "c1", "123", "10.0.0.1", nullptr,
       "Invalid user (ZQUSER) or client (ZQCLIENT) name.\n"
       "Purely numeric name not allowed - '123'.\n"},
      {DMC_ANY, "c1", "-u", "10.0.0.1", nullptr,
       "Invalid user (ZQUSER) or client (ZQCLIENT) name.\n"
       "Initial dash character not allowed in '-u'.\n"},
      {DMC_ANY, "c*", "u", "10.0.0.1", nullptr,
       "Invalid user (ZQUSER) or client (ZQCLIENT) name.\n"
       "Wildcards (*, %x, ...) not allowed in 'c*'.\n"},
      {DMC_EXISTING, "locked", "other", "10.0.0.1", nullptr,
       "Locked client 'locked' can only be used by owner 'owner'.\n"},
      {DMC_ANY, "locked", "other", "10.0.0.1", nullptr, "path"},
      {DMC_EXISTING, "locked", "owner", "10.0.0.1", nullptr, "path"},
      {DMC_EXISTING, "hosted", "u", "10.0.0.1", "m2",
       "Client 'hosted' can only be used from host 'm1'.\n"},
      {DMC_EXISTING, "hosted", "u", "10.0.0.1", "m1", "path"},
      {DMC_EXISTING, "hosted", "u", "10.0.0.1", nullptr, "path"},
      {DMC_EXISTING, "c1", "u", "10.0.0.1", "anything", "path"},
      // The handler names the client after the peer when none was sent.
      {DMC_EXISTING, "127.0.0.1", "u", "127.0.0.1", nullptr, "path"},
  };
  for (const Case &c : cases) {
    Error e;
    // A null host means the client sent none, which is not the same as a wrong one: "hosted"
    // accepts null but refuses "m2". The constructor therefore gets a null pointer in that case,
    // and the empty text here only keeps the reference from being built on null.
    StrRef host(c.host ? c.host : "");
    DmClient ctx(h.get(), c.mode, StrRef(c.client), StrRef("/"), c.host ? &host : nullptr,
                 StrRef("UNIX"), StrRef(c.user), StrRef(c.peer), 0, &e);
    // The error is looked at first, so "none" stands for a context that was accepted without a
    // client path, as with DMC_ANY and "nosuch". A failed context yields its message instead, and
    // the check below adds that it must not claim a client either.
    std::string got = e.Test() ? Err(e) : ctx.ClientExists() ? "path" : "none";
    EXPECT_EQ(got, c.answer) << c.client << " " << c.user << " mode " << c.mode;
    if (e.Test()) {
      EXPECT_FALSE(ctx.ClientExists());
    }
  }
}

// A client the server cannot translate paths for fails the context like
// any other error: no client path is left for a handler to use.
TEST_F(DmCmdRoot, ClientContextWithUnknownSystemHasNoClientPath) {
  Domain('c', "c1", "/ws");
  // Both modes are tried because DMC_ANY tolerates a client that does not exist. That leniency
  // must not extend to a client that exists but whose paths cannot be translated.
  for (int mode : {DMC_ANY, DMC_EXISTING}) {
    Error e;
    DmClient ctx(h.get(), mode, StrRef("c1"), StrRef("/ws"), nullptr, StrRef("Amiga"), StrRef("u"),
                 StrRef("10.0.0.1"), 0, &e);
    EXPECT_EQ(Err(e), "Don't know how to translate paths for OS 'Amiga'!\n");
    EXPECT_FALSE(ctx.ClientExists()) << "mode " << mode;
    StrBuf out;
    // A fresh error is needed, since e already holds the constructor's failure and would hide what
    // the translation itself reports.
    Error t;
    ctx.ClientToLocal(StrRef("//c1/a"), &out, &t);
    EXPECT_EQ(Err(t), "//c1/a - can't translate to local path -- no client!\n");
  }
}

// Checks the values a handler reads back from a context, some of which are normalised on the way
// in, and then the same translation on a context that has no client row.
TEST_F(DmCmdRoot, ClientContextKeepsWhatTheHandlerReads) {
  Domain('c', "c1", "/home/u/ws", 0x20);
  StrRef host("m1");
  Error e;
  DmClient ctx(h.get(), DMC_EXISTING, StrRef("c1"), StrRef("/home/u/ws/src"), &host, StrRef("UNIX"),
               StrRef("a user"), StrRef("::ffff:10.1.2.3"), 250, &e);
  ASSERT_FALSE(e.Test()) << Err(e);
  // The blank in the user name comes back as an underscore, so handlers see "a_user" and not the
  // text that was sent.
  EXPECT_STREQ(ctx.UserName().Text(), "a_user");
  EXPECT_STREQ(ctx.ClientName().Text(), "c1");
  // The IPv4-mapped prefix "::ffff:" is dropped, leaving the plain dotted form of the address.
  EXPECT_STREQ(ctx.PeerAddress().Text(), "10.1.2.3");
  EXPECT_EQ(ctx.MaxResults(), 250);
  EXPECT_EQ(ctx.ClientRow().DOoptions & DMC_OPT_COMPRESS, DMC_OPT_COMPRESS);
  StrBuf out;
  ctx.ClientToLocal(StrRef("//c1/src/a.c"), &out, &e);
  EXPECT_STREQ(out.Text(), "/home/u/ws/src/a.c");

  // With DMC_ANY an unknown client is no error at construction. The failure comes only when a path
  // has to be translated, and then it is fatal, so a handler that needs local paths must expect it
  // there.
  DmClient none(h.get(), DMC_ANY, StrRef("c9"), StrRef("/"), nullptr, StrRef("UNIX"), StrRef("u"),
                StrRef("10.0.0.1"), 0, &e);
  ASSERT_FALSE(e.Test());
  none.ClientToLocal(StrRef("//c9/a"), &out, &e);
  EXPECT_EQ(Err(e), "//c9/a - can't translate to local path -- no client!\n");
  EXPECT_TRUE(e.IsFatal());
}

// Reads the stored row three times: before, after a context that only reads, and after one that
// uses the client. Only the last may change the access time.
TEST_F(DmCmdRoot, ClientAccessTimeIsRefreshedOnlyWhenUsed) {
  Domain('c', "c1");
  Error e;
  DmrDomain d;
  h->GetDomain(DMD_CLIENT, StrRef("c1"), &d, DMX_QUIET, &e);
  int before = d.DOaccess;
  // Moving the clock makes a refresh visible; with an unchanged time, a rewritten row would look
  // the same as an untouched one.
  h->SetNow(before + 300);
  Ctx("c1");
  h->GetDomain(DMD_CLIENT, StrRef("c1"), &d, DMX_QUIET, &e);
  EXPECT_EQ(d.DOaccess, before);  // mode 0 reads only
  DmClient used(h.get(), DMC_EXISTING, StrRef("c1"), StrRef("/ws"), nullptr, StrRef("UNIX"),
                StrRef("u"), StrRef("10.0.0.1"), 0, &e);
  h->GetDomain(DMD_CLIENT, StrRef("c1"), &d, DMX_QUIET, &e);
  EXPECT_EQ(d.DOaccess, before + 300);
}

// The path-mapping context

namespace {

struct ArgCase {
  const char *cwd;
  const char *arg;  // null: no argument
  Lines_ lhs, rhs;  // pathLHS and pathRHS
  int isClient;
  const char *error;  // when set, the other columns are not checked
};

}  // namespace

// Runs each argument through a new path-mapping context and compares both restriction maps. A
// depot-syntax argument narrows the left map and leaves the whole client on the right; a client or
// local one does the reverse. For example //depot/a/... gives that path against //c1/..., while
// a.c typed in src gives all depots against //c1/src/a.c. Revision suffixes such as #3 and @12 do
// not appear in the maps.
TEST_F(DmCmdRoot, ArgumentsInEverySyntax) {
  Domain('c', "c1", "/home/u/ws");
  Depot("rel", 0, "rel/...");
  Error e;
  DmDepotMap depots(h.get(), &e);
  ASSERT_FALSE(e.Test()) << Err(e);
  // The three contexts differ in what a local path can mean: a directory below the client root,
  // one outside it where only absolute paths under the root work, and a client that does not
  // exist, where local paths are refused but //c9/x is still accepted.
  auto inside = Ctx("c1", "/home/u/ws/src");
  auto outside = Ctx("c1", "/tmp");
  auto noClient = Ctx("c9", "/tmp");
  // What the left map holds when the argument does not restrict the depot side: one line for each
  // depot, so a new depot in the setup needs a line here too.
  const Lines_ allDepots = {"//depot/... -> //depot/...", "//rel/... -> //rel/..."};
  const Lines_ allC1 = {" -> //c1/..."};
  struct Case {
    DmClient *ctx;
    const char *arg;  // null: no argument
    Lines_ lhs, rhs;  // pathLHS and pathRHS
    // 1 when the argument was given in client or local syntax, 0 for depot syntax, for //... and
    // for no argument at all.
    int isClient;
    const char *error;  // when set, the other columns are not checked
  } cases[] = {
      {inside.get(), nullptr, allDepots, allC1, 0, nullptr},
      {inside.get(), "//...", allDepots, allC1, 0, nullptr},
      {inside.get(), "//depot/a/...", {"//depot/a/... -> //depot/a/..."}, allC1, 0, nullptr},
      {inside.get(), "//rel/a#3", {"//rel/a -> //rel/a"}, allC1, 0, nullptr},
      {inside.get(), "//c1/src/...", allDepots, {" -> //c1/src/..."}, 1, nullptr},
      {inside.get(), "a.c", allDepots, {" -> //c1/src/a.c"}, 1, nullptr},
      // The join writes a star it met as a positional.
      {inside.get(), "../x/*@12", allDepots, {" -> //c1/x/%1"}, 1, nullptr},
      {inside.get(), "/home/u/ws/...", allDepots, {" -> //c1/..."}, 1, nullptr},
      {outside.get(), "/home/u/ws/b", allDepots, {" -> //c1/b"}, 1, nullptr},
      {noClient.get(), "//depot/x", {"//depot/x -> //depot/x"}, {" -> //c9/..."}, 0, nullptr},
      {noClient.get(), "//c9/x", allDepots, {" -> //c9/x"}, 1, nullptr},
      {inside.get(), "//nosuch/x", {}, {}, 0, "//nosuch/x - must refer to client 'c1'.\n"},
      {inside.get(), "//c12/a", {}, {}, 0, "//c12/a - must refer to client 'c1'.\n"},
      {inside.get(), "", {}, {}, 0, "An empty string is not allowed as a file name.\n"},
      {inside.get(),
       "../../x",
       {},
       {},
       0,
       "Path '/home/u/x' is not under client's root '/home/u/ws'.\n"},
      {inside.get(),
       "src/../../x",
       {},
       {},
       0,
       "Path '/home/u/ws/src/src/../../x' is not under client's root '/home/u/ws'.\n"},
      {outside.get(),
       "a.c",
       {},
       {},
       0,
       "Path '/tmp/a.c' is not under client's root '/home/u/ws'.\n"},
      {noClient.get(), "a.c", {}, {}, 0, "a.c - must create client 'c9' to access local files.\n"},
      // Patterns the maps cannot hold are refused before any join.
      {inside.get(),
       "//depot/*/*/*/*/*/*/*/*/*/*/*",
       {},
       {},
       0,
       "Too many *'s in '//depot/*/*/*/*/*/*/*/*/*/*/*'.\n"},
      {inside.get(),
       "//depot/.../a/.../b/.../c/...",
       {},
       {},
       0,
       "Only one ... permitted in '//depot/.../a/.../b/.../c/...'.\n"},
      {inside.get(), "//depot/%1/%1", {}, {}, 0, "Duplicate wildcards in '//depot/%1/%1'.\n"},
      {inside.get(),
       "*/*/*/*/*/*/*/*/*/*/*",
       {},
       {},
       0,
       "Too many *'s in '//c1/src/*/*/*/*/*/*/*/*/*/*/*'.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.arg ? c.arg : "(none)");
    Error pe;
    DmPathMaps pm(h.get(), &depots, c.ctx, RT_READ, &pe);
    ASSERT_FALSE(pe.Test()) << Err(pe);
    StrRef arg(c.arg ? c.arg : "");
    // Null and the empty string are different inputs: null means no restriction, while "" is
    // refused as a file name.
    pm.SetArgument(c.arg ? &arg : nullptr, DRA_ANY, &pe);
    if (c.error) {
      EXPECT_EQ(Err(pe), c.error);
      // A refused argument restricts to nothing.
      EXPECT_EQ(pm.PathLHS()->Count(), 0);
      EXPECT_EQ(pm.PathRHS()->Count(), 0);
      continue;
    }
    ASSERT_FALSE(pe.Test()) << Err(pe);
    EXPECT_EQ(Lines(pm.PathLHS()), c.lhs);
    EXPECT_EQ(Lines(pm.PathRHS()), c.rhs);
    EXPECT_EQ(pm.ArgIsClient(), c.isClient);
  }
}

// Depot and client paths translate both ways through a view with unmaps,
// a later line that re-maps part of an earlier one, and an overlay; the
// protections' list map cuts what the user may not see.
TEST_F(DmCmdRoot, ViewsTranslateBothWaysWithinTheProtections) {
  Domain('c', "c1", "/home/u/ws");
  // Later lines win over earlier ones. The "-" line takes secret out of the first line, the rel
  // line moves that directory to relx, and the "+" line lays extra over //c1/src without removing
  // what the first line already maps there.
  View("c1", {"//depot/... //c1/...", "-//depot/secret/... //c1/secret/...",
              "//depot/rel/... //c1/relx/...", "+//depot/extra/... //c1/src/..."});
  Protect({"write user * * //...", "read user * * -//depot/hidden/..."});
  Error e;
  DmDepotMap depots(h.get(), &e);
  auto ctx = Ctx("c1", "/home/u/ws/src");
  DmPathMaps pm(h.get(), &depots, ctx.get(), RT_READ, &e);
  ASSERT_FALSE(e.Test()) << Err(e);

  pm.SetArgument(nullptr, DRA_ANY, &e);
  ASSERT_FALSE(e.Test()) << Err(e);
  // With no argument set, the limit map is the whole view cut by the protections, so the two
  // tables below test the view itself.
  MapList *limit = pm.LimitMap();
  // Depot to client, where "-" means no translation. //depot/relx/x has none because the later rel
  // line has taken over its target //c1/relx. Both //depot/extra/y and //depot/src/y reach
  // //c1/src/y, since an overlay shares its target.
  const char *const down[][2] = {
      {"//depot/a/b", "//c1/a/b"},      {"//depot/secret/x", "-"},
      {"//depot/rel/x", "//c1/relx/x"}, {"//depot/extra/y", "//c1/src/y"},
      {"//depot/src/y", "//c1/src/y"},  {"//depot/hidden/x", "-"},
      {"//depot/relx/x", "-"},          {"//other/x", "-"},
  };
  for (auto &d : down) EXPECT_EQ(Tr(limit, 0, d[0]), d[1]) << d[0];
  // Client to depot. //c1/rel/x leads nowhere, because //depot/rel now lives under relx and the
  // first line no longer covers it.
  const char *const up[][2] = {
      {"//c1/a/b", "//depot/a/b"},
      {"//c1/secret/x", "-"},
      {"//c1/relx/x", "//depot/rel/x"},
      {"//c1/rel/x", "-"},
      // The overlay is tried first.
      {"//c1/src/y", "//depot/extra/y"},
      {"//c1/hidden/x", "-"},
  };
  for (auto &u : up) EXPECT_EQ(Tr(limit, 1, u[0]), u[1]) << u[0];

  // A local argument goes through the client root and then the view.
  pm.SetArgument(PtrOf("a.c"), DRA_ANY, &e);
  ASSERT_FALSE(e.Test()) << Err(e);
  // Traced: a.c in /home/u/ws/src is /home/u/ws/src/a.c, which is //c1/src/a.c below the root,
  // which the overlay sends to //depot/extra/a.c. Its neighbour b.c has no translation, as the
  // argument limits the map to one file.
  EXPECT_STREQ(pm.ClientRootPath().Text(), "//c1/src/a.c");
  EXPECT_EQ(Tr(pm.LimitMap(), 1, "//c1/src/a.c"), "//depot/extra/a.c");
  EXPECT_EQ(Tr(pm.LimitMap(), 1, "//c1/src/b.c"), "-");

  // Hidden by the protections: the limits say why nothing matches.
  pm.SetArgument(PtrOf("//depot/hidden/..."), DRA_ANY, &e);
  EXPECT_TRUE(pm.LimitLHS()->IsEmpty());
  EXPECT_STREQ(pm.LimitLHS()->Reason(), "protected namespace - access denied");
  EXPECT_STREQ(pm.LimitMap()->Reason(), "protected namespace - access denied");
  pm.SetArgument(PtrOf("//depot/secret/..."), DRA_ANY, &e);
  // Here the protections allow the path, so the depot-side limit carries no reason. Only the join
  // with the view comes out empty, and the message blames the view instead of access rights.
  EXPECT_STREQ(pm.LimitMap()->Reason(), "file(s) not in client view");
  EXPECT_EQ(pm.LimitLHS()->Reason(), nullptr);
}

// The effective limit is the smaller of the group's and the client's, where 0 on either side means
// no limit. With a group limit of 5000, asking 9000 still gives 5000 and asking 100 gives 100;
// user v has no group limit, so 100 stands and 0 stays unlimited.
TEST_F(DmCmdRoot, MaximumResultsClientMayOnlyLower) {
  Protect({"write user * * //..."});
  Group("u", "g", 0, 5000);
  Group("v", "unl", 0, 0);
  Error e;
  DmDepotMap depots(h.get(), &e);
  struct Case {
    const char *user;
    int asked, expect;
  } cases[] = {
      {"u", 0, 5000},    {"u", 100, 100}, {"u", 5000, 5000},
      {"u", 9000, 5000}, {"v", 0, 0},     {"v", 100, 100},
  };
  for (const Case &c : cases) {
    auto ctx = Ctx("c1", "/ws", c.user, c.asked);
    DmPathMaps pm(h.get(), &depots, ctx.get(), RT_READ, &e);
    ASSERT_FALSE(e.Test()) << Err(e);
    EXPECT_EQ(pm.MaxResults(), c.expect) << c.user << " asked " << c.asked;
  }
}

// The user holds read only. A context built for RT_WRITE must fail in its constructor, before any
// argument is set, and DmCheckRight must give the same answer without path maps. Each check has
// its own error so that an earlier refusal cannot pass for a later one.
TEST_F(DmCmdRoot, NoPermissionStopsTheContext) {
  Protect({"read user * * //depot/..."});
  Error e;
  DmDepotMap depots(h.get(), &e);
  auto ctx = Ctx("c1");
  DmPathMaps pm(h.get(), &depots, ctx.get(), RT_WRITE, &e);
  EXPECT_EQ(Err(e), "You don't have permission for this operation.\n");
  Error s;
  DmCheckRight(h.get(), ctx.get(), RT_SUPER, &s);
  EXPECT_EQ(Err(s), "You don't have permission for this operation.\n");
  Error r;
  DmCheckRight(h.get(), ctx.get(), RT_READ, &r);
  EXPECT_FALSE(r.Test());
}

// The message is "argument - reason." when there is an argument. Without one the reason opens the
// sentence and gets a capital letter, and extra text follows in brackets. A null reason leaves its
// place empty. An empty result is a warning, not a failure.
TEST_F(DmCmdRoot, EmptyResultMessages) {
  struct Case {
    const char *arg, *reason, *extra, *text;
  } cases[] = {
      {"//depot/x/...", "no such file(s)", nullptr, "//depot/x/... - no such file(s).\n"},
      {nullptr, "no such file(s)", nullptr, "No such file(s).\n"},
      {nullptr, "file(s) not on client", "extra", "File(s) not on client (extra).\n"},
      {"a", nullptr, nullptr, "a - .\n"},
  };
  for (const Case &c : cases) {
    Error e;
    StrRef arg(c.arg ? c.arg : "");
    DmReportEmpty(&e, nullptr, 0, c.reason, c.arg ? &arg : nullptr, c.extra);
    EXPECT_EQ(Err(e), c.text);
    EXPECT_TRUE(e.IsWarning());
  }
  // The reason of the stage that emptied the result wins over the default.
  DbRecordArray *none = new DbRecordArray(DmSchema(DBT_REV));
  DbPipeThru inner(new DbPipeArray(none));
  // The reason is set on the pipe, and the call below passes a different default. The default
  // would apply only if the pipe had no reason of its own.
  inner.SetReason("file(s) not in label");
  Error e;
  StrRef arg("//depot/f");
  DmReportEmpty(&e, &inner, 0, "no such file(s)", &arg, nullptr);
  EXPECT_EQ(Err(e), "//depot/f - file(s) not in label.\n");
}

// The two flags choose the side on which the arguments are paired: 1, 0 gives depot paths and 0, 1
// gives client paths. The argument main/... is local and //depot/rel/... is depot syntax, so each
// result needs one of them translated through the view. The caller owns the returned map.
TEST_F(DmCmdRoot, RelateMapPairsTwoArguments) {
  Domain('c', "c1", "/ws");
  View("c1", {"//depot/main/... //c1/main/...", "//depot/rel/... //c1/rel/..."});
  Error e;
  DmDepotMap depots(h.get(), &e);
  auto ctx = Ctx("c1", "/ws");
  DmPathMaps a(h.get(), &depots, ctx.get(), RT_READ, &e);
  DmPathMaps b(h.get(), &depots, ctx.get(), RT_READ, &e);
  a.SetArgument(PtrOf("main/..."), DRA_ANY, &e);
  b.SetArgument(PtrOf("//depot/rel/..."), DRA_ANY, &e);
  ASSERT_FALSE(e.Test()) << Err(e);
  std::unique_ptr<MapList> depot(RelateMap(&a, &b, 1, 0, &e));
  ASSERT_FALSE(e.Test()) << Err(e);
  EXPECT_EQ(Lines(depot.get()), Lines_{"//depot/main/... -> //depot/rel/..."});
  std::unique_ptr<MapList> client(RelateMap(&a, &b, 0, 1, &e));
  EXPECT_EQ(Lines(client.get()), Lines_{"//c1/main/... -> //c1/rel/..."});

  DmPathMaps none(h.get(), &depots, ctx.get(), RT_READ, &e);
  none.SetArgument(nullptr, DRA_ANY, &e);
  // Without a file argument there is no path to pair with, so the result is null and an error is
  // set, not an empty map that a caller might take for "no matches".
  EXPECT_EQ(RelateMap(&a, &none, 0, 0, &e), nullptr);
  EXPECT_EQ(Err(e), "RelateMap has empty maps!\n");

  Error w;
  b.SetArgument(PtrOf("//depot/rel/*"), DRA_ANY, &w);
  // Both sides must carry the same wildcards, as "..." cannot be carried over to "*". With both
  // flags 0 the message shows the arguments in the syntax they were given in: client for the
  // first, depot for the second.
  EXPECT_EQ(RelateMap(&a, &b, 0, 0, &w), nullptr);
  EXPECT_EQ(Err(w), "Incompatible wildcards '//c1/main/...' <-> '//depot/rel/*'.\n");
}

// The depot map

TEST_F(DmCmdRoot, DepotMapLinesArchivesAndRemotes) {
  // The remote depot's map names a path on the other server. The depot map therefore sends
  // //rmt/... to //depot/..., and the archive map has no line for it because its files are not
  // stored here.
  Depot("rmt", 1, "//depot/...", "other:1666");
  Depot("other", 0, "arch/other/...");
  Error e;
  DmDepotMap depots(h.get(), &e);
  ASSERT_FALSE(e.Test()) << Err(e);
  EXPECT_EQ(Lines(depots.DepotMap()),
            (Lines_{"//depot/... -> //depot/...", "//other/... -> //other/...",
                    "//rmt/... -> //depot/..."}));
  EXPECT_EQ(Lines(depots.ArchiveMap()),
            (Lines_{"//other/... -> arch/other/...", "//depot/... -> depot/..."}));
  EXPECT_TRUE(depots.IsRemote(StrRef("//rmt/a")));
  EXPECT_FALSE(depots.IsRemote(StrRef("//depot/a")));
  // A path in no depot at all counts as not remote, so a false answer does not prove that the
  // depot exists.
  EXPECT_FALSE(depots.IsRemote(StrRef("//nowhere/a")));

  // The archive is found from the archive file, not the depot file.
  DmrRev r;
  r.REdfile.Set("//depot/a");
  // The two names lie in different depots on purpose: using the depot file by mistake would lead
  // to depot/... instead of arch/other/....
  r.REafile.Set("//other/b");
  r.REarev.Set("1.1");
  r.REatype = 0x10;  // low 4 bits: RCS
  std::unique_ptr<Lbr> lbr(depots.MapToArchive(&r, &e));
  ASSERT_TRUE(lbr) << Err(e);

  Error nf;
  // The archive file is still a valid one, so this shows that the depot file must be in the depot
  // map as well, even though the archive is not looked up by it.
  r.REdfile.Set("//nowhere/a");
  EXPECT_EQ(depots.MapToArchive(&r, &nf), nullptr);
  EXPECT_EQ(Err(nf), "Can't find //nowhere/a in depot map!\n");
  EXPECT_TRUE(nf.IsFatal());
  Error na;
  // Now the depot file is good and the archive file lies in the remote depot, which has no archive
  // line.
  r.REdfile.Set("//depot/a");
  r.REafile.Set("//rmt/b");
  EXPECT_EQ(depots.MapToArchive(&r, &na), nullptr);
  EXPECT_EQ(Err(na), "Can't map //rmt/b to archive!\n");
}

// A new client "a/b" would fall under //a/... of client "a": names of new
// domains and depots may not hold "/"; rows stored before are kept.
TEST_F(DmCmdRoot, NewDomainNamesWithSlashesAreRefused) {
  Error e;
  DmrDomain d;
  d.DOname.Set("a/b");
  d.DOtype = DMD_CLIENT;
  EXPECT_EQ(h->PutDomain(d, 0, &e), 0);
  EXPECT_EQ(Err(e), "Slashes (/) not allowed in 'a/b'.\n");
  Error de;
  DmrDepot dp;
  dp.DPname.Set("x/y");
  dp.DPmap.Set("x/...");
  EXPECT_EQ(h->PutDepot(dp, &de), 0);
  EXPECT_EQ(Err(de), "Slashes (/) not allowed in 'x/y'.\n");
  // The return value alone would not show a half-done write, so the dump of the tables is searched
  // for the refused name too.
  EXPECT_EQ(Tables().find("a/b"), std::string::npos);

  // A row stored before the rule is read and rewritten as it is.
  {
    // Writing straight to the table bypasses the name check in PutDomain, which is how an old row
    // can be imitated. The block ends the life of the locks before PutDomain is called again
    // below.
    DmLocks locks(h.get());
    Error le;
    DbTable *t = locks.GetDb(DBT_DOMAIN, 2, &le);
    t->Put(&d, &le);
    ASSERT_FALSE(le.Test()) << Err(le);
  }
  Error ok;
  d.DOdesc.Set("changed");
  // The same name that was refused above is now accepted, because a row with it exists: the check
  // applies to new names, so owners of old rows can still edit them.
  EXPECT_EQ(h->PutDomain(d, 0, &ok), 1);
  EXPECT_FALSE(ok.Test()) << Err(ok);
  auto ctx = Ctx("a/b");
  EXPECT_TRUE(ctx->ClientExists());
}

// Random file arguments in every syntax, through a view with an unmap and
// an overlay: each is refused with a message, or its limits stay inside
// the depots on the depot side and inside this client on the client side.
TEST_F(DmCmdRoot, RandomArgumentsStayInsideDepotsAndClient) {
  Domain('c', "c1", "/home/u/ws");
  View("c1", {"//depot/main/... //c1/...", "-//depot/main/junk/... //c1/junk/...",
              "+//depot/x/*/... //c1/y/%1/..."});
  Protect({"write user * * //...", "read user * * -//depot/main/secret/..."});
  Error e;
  DmDepotMap depots(h.get(), &e);
  auto ctx = Ctx("c1", "/home/u/ws/s");
  DmPathMaps pm(h.get(), &depots, ctx.get(), RT_READ, &e);
  ASSERT_FALSE(e.Test()) << Err(e);
  const char *const pieces[] = {"/",     ".",    "..", "...", "*", "%1", "%2",   "a",  "c1",
                                "depot", "main", "#",  "@",   ",", "1",  "head", "//", "junk"};
  // A fixed seed makes each run produce the same arguments, so a failure can be repeated. The
  // shift drops the low bits of the generator, which repeat after short periods.
  unsigned seed = 7;
  auto next = [&]() { return (seed = seed * 1103515245 + 12345) >> 16; };
  auto under = [](const MapHalf *h, const char *prefix) {
    return std::string(h->Text().Text()).compare(0, strlen(prefix), prefix) == 0;
  };
  // One context takes all the arguments in turn, so anything left over from an earlier argument
  // would also show in the limits of a later one.
  for (int n = 0; n < 20000; n++) {
    std::string a;
    // Zero to nine pieces, so the empty string comes up as well; it is refused and skipped like
    // other bad input.
    int len = (int)(next() % 10);
    for (int i = 0; i < len; i++) a += pieces[next() % (sizeof pieces / sizeof *pieces)];
    Error pe;
    StrRef arg(a.c_str());
    pm.SetArgument(&arg, DRA_ANY, &pe);
    if (pe.Test()) continue;
    MapList *l = pm.LimitLHS();
    // Half 0 is the depot side and half 1 the client side. The prefixes end in a slash so that a
    // neighbour such as //c12/ does not pass for //c1/.
    for (int i = 0; i < l->Count(); i++) EXPECT_TRUE(under(l->GetHalf(i, 0), "//depot/")) << a;
    MapList *m = pm.LimitMap();
    for (int i = 0; i < m->Count(); i++) {
      EXPECT_TRUE(under(m->GetHalf(i, 0), "//depot/")) << a;
      EXPECT_TRUE(under(m->GetHalf(i, 1), "//c1/")) << a;
    }
  }
}
