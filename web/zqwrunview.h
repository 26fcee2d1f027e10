// zqwRunView: the base of the pages that answer a posted command form. It
// reads the posted fields it declares, turns the file-selection fields
// into the command's file arguments, and keeps a title that repeats the
// command as it runs. The eight file-operation processors (add, edit,
// delete, revert, lock, unlock, reopen with a file type, sync) are its
// simplest members: each adds its own options and runs one command.
//
// Posted values never become options of the command they feed: a file,
// path, changelist or file type that begins with "-", a plain field posted
// twice, or a value outside a field's choices makes the whole form
// invalid, and nothing runs.
#pragma once

#include <vector>

#include "spec.h"
#include "zqwview.h"

class zqwRunView : public zqwView {
 public:
  explicit zqwRunView(zqwRequest &r);
  ~zqwRunView() override;

  void RenderMenu() override;
  void RenderError(const char *message) override;

  // Parses the posted body into the posted values. 0 without a body, or
  // when a field is posted twice or holds a value that would act as an
  // option.
  int ProcessForm();
  void ArgAndTitle(const StrPtr &arg);
  void ArgAndTitle(const char *arg);
  // 1 when the file arguments were added; 0 after an error line.
  int AddFileArgs();
  StrBuf GetFileArg();
  // Every file under dir as an argument (subdirectories with recurse);
  // the count.
  int GetDirList(const StrPtr &dir, bool recurse);
  // Whether a local directory to scan lies inside the client's root: the
  // scan lists names that the page then shows.
  bool InClientRoot(const StrPtr &dir);

  // Whether a field was posted.
  bool Posted(const char *name) { return values.GetVar(name) != nullptr; }
  // A posted value; empty when it was not posted.
  StrBuf Value(const char *name);

  static const char kInvalid[];

 protected:
  // The revision suffix chosen by Option.
  StrBuf Suffix();
  // The action button pressed, by the formActions list; empty for none.
  // Only the names in allowed count.
  StrBuf FindAction(std::initializer_list<const char *> allowed, int *noBody);

  Spec form;
  StrBufDict values;
  // The command line shown above the results, as markup.
  zqwStrBuf title;
  StrBuf scratch;
};

// One file operation: its page title, title word, command word and which
// options it takes.
struct zqwFileOp {
  const char *pageTitle;
  const char *word;
  const char *command;
  unsigned options;
};

enum {
  FO_CHANGE = 1,      // OptionChg: -c changelistVal
  FO_TYPE = 2,        // OptionFt: -t filetypeVal
  FO_UNCHANGED = 4,   // OptionUnch: -a
  FO_ALWAYSTYPE = 8,  // -t filetypeVal always
};

class zqwFileOpProcessorView : public zqwRunView {
 public:
  zqwFileOpProcessorView(zqwRequest &r, const zqwFileOp &op) : zqwRunView(r), op(op) {}
  void RenderTitle(bool brief) override;
  void RenderContent() override;

 protected:
  // The options before the file arguments; false after an error line.
  virtual bool AddOptions();
  const zqwFileOp &op;
};

class zqwSyncProcessorView : public zqwFileOpProcessorView {
 public:
  explicit zqwSyncProcessorView(zqwRequest &r);
  void RenderTitle(bool brief) override;

 protected:
  bool AddOptions() override;

 private:
  bool preview;
};

// The file-operation rows of the action table: 85 add, 87 edit, 88
// delete, 90 revert, 91 lock, 92 unlock, 96 reopen with a type.
const zqwFileOp *zqwFileOpFor(int code);

// The page maker of codes 85, 86, 87, 88, 90, 91, 92 and 96.
void zqwFileOpPage(zqwRequest &r, AllCommands code, const char *arg);
