// The job commands around the job form: fix, fixes, jobs, search, and
// index with its callback dm-Index.
#pragma once

class Rh;
class Error;

void rhUserFix(Rh *rh, Error *e);
void rhUserFixes(Rh *rh, Error *e);
void rhUserJobs(Rh *rh, Error *e);
void rhUserSearch(Rh *rh, Error *e);
void rhUserIndex(Rh *rh, Error *e);
void rhDmIndex(Rh *rh, Error *e);
