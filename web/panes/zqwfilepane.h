// zqwFilePane: the body of the directory page and of its reports: the
// "Showing" heading with the linked path, a row per file of the directory
// with its state icons and revisions, a row per subdirectory, and for
// reports the matching files below the directory under their
// subdirectories. The view runs its commands in a fixed order; the phase
// says whose output arrives, and each command's end moves it on.
#pragma once

#include <string>
#include <vector>

#include "zqwpane.h"

class zqwFilePane : public zqwPane {
 public:
  enum Phase {
    PH_FILES = 0,    // the directory's own files
    PH_DIRS = 1,     // its subdirectories (or the depots)
    PH_WHERE = 2,    // which depots the client view maps
    PH_REPORT = 3,   // the report command
    PH_LISTING = 4,  // the files the report found
    PH_STOPPED = 5,  // an error ended the listing
    PH_FINISHED = 6,
  };

  zqwFilePane(zqwView &v, zqwRequest &r, AllCommands ac);
  ~zqwFilePane() override;

  void HandleError(Error *err) override;
  void OutputError(const char *text) override;
  void Begin() override;
  void Render(StrDict *record) override;
  void End() override;
  void RenderInfo(const char *text) override;
  void RenderError(const char *text, bool escape) override;

  // Names a report collected, for the fstat that shows them.
  const std::vector<std::string> &ReportFiles() const { return reportFiles; }
  // Depot names ("name/") the depots command gave.
  const std::vector<std::string> &Depots() const { return depots; }
  int GetPhase() const { return phase; }

 private:
  void RenderFileCurrentDir(StrDict *record, bool deleted);
  void RenderListingRow(StrDict *record, bool deleted);
  void RenderIcons(StrDict *record, bool currentDir, bool deletedAtHead);
  void RenderEmptyWarning();
  void OutputDirAsUrl(const std::string &name);
  // Writes the directory rows from the next one up to index last.
  void DirRows(int last);
  void SortDirs();
  // The link action of file rows and its dynamic arguments.
  AllCommands LinkAction(StrBufDict *args);
  bool NoCase();
  bool Deleted(StrDict *record);

  std::vector<std::string> reportFiles;
  std::vector<std::string> depots;
  int phase;
  int dirIndex;
  AllCommands action;
  int browsing;
  int headingWritten;
  int found;
  int prefixLength;
  std::vector<std::string> *dirList;
  std::vector<std::string> subdirs;
  std::vector<std::string> depotsNotInView;
  int mixedPrefixes;
  std::vector<std::string> subdirPaths;
};
