// zqwMenuPane: the menu bar at the top of every page: drop-down selectors
// (run a command, show a report, go to a page) posted as action codes, a
// row of icon buttons, the button back to the directory or file page, the
// Help button and the version cell. It also holds the labels of the action
// codes, which page titles and headings use too.
#pragma once

#include "zqwpane.h"

enum MenuType {
  MT_FULL = 0,    // directory and file pages
  MT_MINI = 1,    // every other page
  MT_NOHELP = 2,  // help pages: the mini menu without the Help button
};

class zqwMenuPane : public zqwPane {
 public:
  zqwMenuPane(zqwView &v, zqwRequest &r, MenuType type, const char *topic);
  ~zqwMenuPane() override;

  void Render(StrDict *) override;
  virtual void GetAction(StrBuf &title, StrBuf &url);

  // The label of a code: the first of the menus (directory run, file run,
  // directory show, file show, pages) that offers it; "Unknown command"
  // for the rest. A browse-only viewer's 83 is "Path files".
  static const char *GetMenuItem(AllCommands ac, bool browseOnly);
  // The codes of single-file pages.
  static bool FromFileBrowser(AllCommands ac);

 private:
  struct Item {
    int code;
    const char *label;
  };
  enum Selector { SEL_RUN, SEL_SHOW, SEL_GOTO };

  void doFull();
  void doMini(bool noHelp);
  void doRun();
  void doShow();
  void doGoto();
  void doIconBar();
  void doVersion();
  void doReturn();
  void doHelp();
  // Writes one selector with the offered items; selected tells which one
  // is marked.
  void doSelector(Selector kind, const Item *items, int n, bool (zqwMenuPane::*offer)(int),
                  bool (zqwMenuPane::*selected)(int));
  bool OfferRun(int code);
  bool OfferShow(int code);
  bool OfferGoto(int code);
  bool SelectedCurrent(int code);
  bool SelectedShow(int code);
  const char *ShowLabel(int code, const char *label);
  // One button of the icon bar.
  void Button(const char *base, const char *icon, const char *alt, int code, const char *flag);

  static const Item kDirRun[];
  static const Item kFileRun[];
  static const Item kDirShow[];
  static const Item kFileShow[];
  static const Item kPages[];

  MenuType type;
  StrBuf topic;
};
