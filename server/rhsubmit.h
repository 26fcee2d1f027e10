// Submit: user-submit and the exchange that follows it. dm-SubmitChange
// takes the edited change form and runs the first half (lock the files in
// one transaction, run the pre-submit triggers, take the content from the
// client with dm-LbrOpen and the archive service); dm-CommitSubmit runs
// the second half (commit under the next change number in a second
// transaction, then send keyword files back).
#pragma once

class Rh;
class Error;

void rhUserSubmit(Rh *rh, Error *e);
void rhDmSubmitChange(Rh *rh, Error *e);
void rhDmLbrOpen(Rh *rh, Error *e);
void rhDmCommitSubmit(Rh *rh, Error *e);
