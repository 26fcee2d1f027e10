// The read-only report commands: file state, changes and histories,
// differences, listings, reviews and the event log.
#pragma once

class Rh;
class Error;

// Listings (rhlists.cc). rhUserDomains' row variant is the domain type
// listed (DMD_BRANCH, DMD_CLIENT, DMD_LABEL).
void rhUserChanges(Rh *rh, Error *e);
void rhUserCounter(Rh *rh, Error *e);
void rhUserCounters(Rh *rh, Error *e);
void rhUserDepots(Rh *rh, Error *e);
void rhUserDomains(Rh *rh, Error *e);
void rhUserGroups(Rh *rh, Error *e);
void rhUserUsers(Rh *rh, Error *e);

// Reviews and the event log (rhreview.cc).
void rhUserLogger(Rh *rh, Error *e);
void rhUserReview(Rh *rh, Error *e);
void rhUserReviews(Rh *rh, Error *e);

// File reports (rhfiles.cc). user-files and user-print share a handler:
// the row's variant is the listing.
enum RhFilesListing { RHF_FILES, RHF_PRINT };
void rhUserDirs(Rh *rh, Error *e);
void rhUserFiles(Rh *rh, Error *e);
void rhUserPrint(Rh *rh, Error *e);
void rhUserFstat(Rh *rh, Error *e);
void rhUserHave(Rh *rh, Error *e);
void rhUserOpened(Rh *rh, Error *e);
void rhUserWhere(Rh *rh, Error *e);

// Change and history reports (rhchanges.cc).
void rhUserDescribe(Rh *rh, Error *e);
void rhUserFilelog(Rh *rh, Error *e);
void rhUserIntegrated(Rh *rh, Error *e);
void rhUserResolved(Rh *rh, Error *e);

// Differences (rhdiff.cc).
void rhUserDiff(Rh *rh, Error *e);
void rhUserDiff2(Rh *rh, Error *e);
void rhServerDiffFile(Rh *rh, Error *e);
void rhServerCmpFile(Rh *rh, Error *e);
