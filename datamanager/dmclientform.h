// The client, label and branch forms: the form data binding one domain's
// db.domain row and its view rows to the form's fields (DomainSpecData),
// and the form object of the client, label and branch commands
// (DmDomainForm): the form of an existing or a new domain (with the
// default view over the depots, or a template's view), storing an edited
// form, and deleting a domain with what hangs on it (a client's opened
// files and have rows, a label's label rows).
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
  static const ErrorId
      SampleBranch;  // "You cannot use the default branch view; it is just a sample."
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

class DmDomainForm {
 public:
  static const char *const kDefinition;  // the client form's
  static const char *const kComment;
  static const char *const kOldSpecDef;
  static const char *const kLabelDefinition;
  static const char *const kLabelComment;
  static const char *const kLabelOldSpecDef;
  static const char *const kBranchDefinition;
  static const char *const kBranchComment;
  static const char *const kBranchOldSpecDef;

  // The definition, comment and older definition of a type letter.
  static const char *DefinitionOf(int type);
  static const char *CommentOf(int type);
  static const char *OldSpecDefOf(int type);

  // type: DMD_CLIENT, DMD_LABEL or DMD_BRANCH. depots: the connection's
  // depot map (not owned).
  DmDomainForm(DmHandle *h, int type, const DmDepotMap *depots, const StrPtr &user);

  // The form text (the caller deletes it), or null on error. root and
  // host (may be null) preset a new client; a template (may be null)
  // gives its view to the new or existing domain.
  StrBuf *Get(const StrPtr &name, const StrPtr *root, const StrPtr *host, const StrPtr *templ,
              int force, Error *e);
  void Update(const StrPtr &text, int force, StrBuf *msg, Error *e);
  void Delete(const StrPtr &name, int force, StrBuf *msg, Error *e);

 private:
  // The check map and the default view of a domain of this name.
  void DefaultView(const StrPtr &name);
  void CheckLocked(const DmrDomain &d, Error *e);

  DmHandle *handle;
  int type;
  const DmDepotMap *depots;
  StrBuf user;
  Spec spec;
  MapList checkMap;
  MapList defaultView;
};
