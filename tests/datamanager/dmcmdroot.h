// A server root with the rows a command context needs: clients with
// views, labels, depots, protections and groups, written through the
// handle; and mapping tables shown as text.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dbfmt.h"
#include "dmclient.h"
#include "dmdepotmap.h"
#include "dmopen.h"
#include "dmpathmaps.h"
#include "dmroot.h"
#include "maplist.h"

class DmCmdRoot : public DmRoot {
 protected:
  // A domain row of that type.
  void Domain(int type, const char *name, const char *root = "/ws", int options = 0,
              const char *owner = "", const char *host = "") {
    DmrDomain d;
    d.DOname.Set(name);
    d.DOtype = (unsigned char)type;
    d.DOmount.Set(root);
    d.DOoptions = options;
    d.DOowner.Set(owner);
    d.DOhost.Set(host);
    Error e;
    h->PutDomain(d, 1, &e);
    ASSERT_FALSE(e.Test()) << Err(e);
  }

  // View lines "depot-side client-side", "-" or "+" before the first.
  void View(const char *domain, const std::vector<std::string> &lines) {
    DbRecordArray rows(DmSchema(DBT_VIEW));
    for (std::string l : lines) {
      DmrView v;
      StrRef s(l.c_str());
      v.VImapflag = ParseMapFlag(s);
      std::string rest(s.Text(), (size_t)s.Length());
      size_t sp = rest.find(' ');
      v.VIdfile.Set(rest.substr(0, sp).c_str());
      v.VIvfile.Set(sp == std::string::npos ? "" : rest.substr(sp + 1).c_str());
      rows.Append(&v);
    }
    Error e;
    h->PutView(StrRef(domain), rows, &e);
    ASSERT_FALSE(e.Test()) << Err(e);
  }

  void Depot(const char *name, int type, const char *map, const char *addr = "") {
    DmrDepot d;
    d.DPname.Set(name);
    d.DPtype = type;
    d.DPmap.Set(map);
    d.DPaddr.Set(addr);
    Error e;
    h->PutDepot(d, &e);
    ASSERT_FALSE(e.Test()) << Err(e);
  }

  // Protect lines in the form's words: "perm user|group name host path".
  void Protect(const std::vector<std::string> &lines) {
    DbRecordArray rows(DmSchema(DBT_PROTECT));
    for (const std::string &l : lines) {
      char perm[32], ind[32], name[64], host[64], path[256];
      ASSERT_EQ(sscanf(l.c_str(), "%31s %31s %63s %63s %255s", perm, ind, name, host, path), 5);
      DmrProtect p;
      Error e;
      p.PRperm = (unsigned char)ParsePermission(StrRef(perm), &e);
      p.PRgroup = std::string(ind) == "group";
      p.PRuser.Set(name);
      p.PRhost.Set(host);
      StrRef rest(path);
      p.PRmapflag = ParseMapFlag(rest);
      p.PRdfile.Set(rest);
      rows.Append(&p);
    }
    Error e;
    h->PutProtections(rows, &e);
    ASSERT_FALSE(e.Test()) << Err(e);
  }

  // "member group sub maxr".
  void Group(const char *user, const char *group, int sub, int maxr) {
    DbRecordArray put(DmSchema(DBT_GROUP));
    DmrGroup g;
    g.GRuser.Set(user);
    g.GRgroup.Set(group);
    g.GRissub = sub;
    g.GRmaxr = maxr;
    put.Append(&g);
    Error e;
    h->UpdateGroup(nullptr, &put, &e);
    ASSERT_FALSE(e.Test()) << Err(e);
  }

  // A client context for user u of client c from cwd, in mode 0.
  std::unique_ptr<DmClient> Ctx(const char *c, const char *cwd = "/ws", const char *u = "u",
                                int max = 0, Error *err = nullptr) {
    Error local;
    Error *e = err ? err : &local;
    std::unique_ptr<DmClient> ctx(new DmClient(h.get(), DMC_ANY, StrRef(c), StrRef(cwd), nullptr,
                                               StrRef("UNIX"), StrRef(u), StrRef("127.0.0.1"), max,
                                               e));
    if (!err) {
      EXPECT_FALSE(e->Test()) << Err(*e);
    }
    return ctx;
  }

 public:
  // The lines of a table, tried-first first: "left -> right", with "-" or
  // "+" before an unmap or overlay.
  static std::vector<std::string> Lines(const MapList *m) {
    std::vector<std::string> out;
    for (int i = 0; m && i < m->Count(); i++) {
      std::string s = m->GetType(i) == MapExclude ? "-" : m->GetType(i) == MapOverlay ? "+" : "";
      s += m->GetHalf(i, 0)->Text().Text();
      const char *r = m->GetHalf(i, 1)->Text().Text();
      if (*r) s += std::string(" -> ") + r;
      out.push_back(s);
    }
    return out;
  }

  // The translation of a path through a table, or "-" when none.
  static std::string Tr(const MapList *m, int dir, const char *path) {
    StrBuf out;
    if (m->Translate(dir, StrRef(path), &out) < 0) return "-";
    return out.Text();
  }

 protected:
  // The client file of a depot file under //depot/.
  static std::string Cfile(const char *client, const char *dfile) {
    return std::string("//") + client + "/" + (dfile + 8);
  }
  // client has rev of a depot file under //depot/.
  void Have(const char *client, const char *dfile, int rev) {
    DmrHave hv;
    hv.HAcfile.Set(Cfile(client, dfile).c_str());
    hv.HAdfile.Set(dfile);
    hv.HArev = rev;
    Error e;
    h->UpdateHave(DMO_PUT, hv, &e);
    ASSERT_FALSE(e.Test()) << Err(e);
  }
  // Revision rev of a depot file, made by change rev, its archive the
  // file itself at 1.rev.
  void Rev(const char *dfile, int rev, int action = DMA_EDIT, int type = 0) {
    DmrRev r;
    r.REdfile.Set(dfile);
    r.RErev = rev;
    r.REaction = (unsigned char)action;
    r.REtype = type;
    r.REchange = rev;
    r.REafile.Set(dfile);
    r.REarev.Set(FmtRcsRev(rev));
    Error e;
    h->PutRev(r, &e);
    ASSERT_FALSE(e.Test()) << Err(e);
  }
  // Stores an opened file, locked or not.
  void PutWork(DmrWorking &w, int locked = 0) {
    Error e;
    if (locked)
      h->PutWorkingLocked(w, &e);
    else
      h->PutWorking(w, &e);
    ASSERT_FALSE(e.Test()) << Err(e);
  }
};
