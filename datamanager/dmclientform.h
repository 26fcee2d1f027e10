// The client form: the form data binding one client's db.domain row and
// its view rows to the form's fields (DomainSpecData), and the form object
// of the client command (DmClientForm): the form of an existing or a new
// client (with the default view over the depots), storing an edited form,
// and deleting a client with its opened files and have rows.
#pragma once

#include "dbrecordarray.h"
#include "dbrows.h"
#include "error.h"
#include "maplist.h"
#include "spec.h"
#include "strbuf.h"

class DmHandle;
class DmDepotMap;

struct ErrDmClientForm {
  static const ErrorId Locked;        // "Locked %1 '%2' owned by '%3'; use -f to force update."
  static const ErrorId LockedDelete;  // "%1 '%2' is locked and can't be deleted."
  static const ErrorId HasOpened;     // "Client '%1' has files opened; use -f to force delete."
};

class DomainSpecData : public SpecData {
 public:
  DomainSpecData(int datesEditable, int type);
  using SpecData::Get;
  using SpecData::Set;
  int Get(SpecElem *field, int n, const char **words, const char **comment) override;
  void Set(SpecElem *field, int n, const char **words, Error *e) override;

  int datesEditable;
  int type;
  DmrDomain domain;
  DbRecordArray view;  // db.view rows

 private:
  StrBuf work;
};

class DmClientForm {
 public:
  static const char *const kDefinition;
  static const char *const kComment;
  static const char *const kOldSpecDef;

  // depots: the connection's depot map (not owned).
  DmClientForm(DmHandle *h, const DmDepotMap *depots, const StrPtr &user);

  // The form text (the caller deletes it), or null on error. root and
  // host (may be null) preset a new client.
  StrBuf *Get(const StrPtr &name, const StrPtr *root, const StrPtr *host, int force, Error *e);
  void Update(const StrPtr &text, int force, StrBuf *msg, Error *e);
  void Delete(const StrPtr &name, int force, StrBuf *msg, Error *e);

 private:
  // The check map (each depot to //name/...) and the default view.
  void DefaultView(const StrPtr &name);
  void CheckLocked(const DmrDomain &d, Error *e);

  DmHandle *handle;
  const DmDepotMap *depots;
  StrBuf user;
  Spec spec;
  MapList checkMap;
  MapList defaultView;
};
