// Every function the server answers, one row each. Adding a command is one
// row here and its handler in the file of its family; a row whose handler
// is rhNotServed answers with an error of its own until its family lands.

#include "rhdispatch.h"

#include "dmopen.h"
#include "dmrows.h"
#include "rhadmin.h"
#include "rhframe.h"
#include "rhhelp.h"
#include "rhinteg.h"
#include "rhjobs.h"
#include "rhlbr.h"
#include "rhopen.h"
#include "rhpasswd.h"
#include "rhpurge.h"
#include "rhremote.h"
#include "rhreport.h"
#include "rhrevert.h"
#include "rhspec.h"
#include "rhsubmit.h"
#include "rhsync.h"

#define RH_NOT_SERVED RhCommandRow<rhNotServed>
#define RH_CALLBACK_NOT_SERVED RhCallbackRow<rhNotServed>

// A name is tied here to a function, and the wrapper decides how it is entered: "user-" names go
// through RhCommandRow, "dm-" and "server-" names through RhCallbackRow. A callback's name must
// match, letter for letter, the string the server sends the client. For a plain diff, rhUserDiff
// runs first and SendCheckFile puts "server-DiffFile" in the confirm variable; the client's answer
// then reaches rhServerDiffFile, which refuses a revision that the command did not note as asked.
// With -s the string is "server-CmpFile". Changing a name on one side only breaks that round trip.
const RpcDispatch rhServerCommands[] = {
    // The frame.
    {"dm-AbortCommand", RhCallbackRow<rhDmAbortCommand>},

    // Passwords.
    {"user-passwd", RhCommandRow<rhUserPasswd>},
    {"user-password", RhCommandRow<rhUserPasswd>},
    {"dm-Passwd", RhCallbackRow<rhDmPasswd>},

    // Administration.
    {"user-admin", RhCommandRow<rhUserAdmin>},

    // Sync.
    {"user-sync", RhCommandRow<rhUserSync, RHS_SYNC>},
    {"user-get", RhCommandRow<rhUserSync, RHS_SYNC>},
    {"user-flush", RhCommandRow<rhUserSync, RHS_FLUSH>},
    {"user-refresh", RhCommandRow<rhUserSync, RHS_REFRESH>},
    {"dm-TookFile", RhCallbackRow<rhDmTookFile>},

    // Submit.
    {"user-submit", RhCommandRow<rhUserSubmit>},
    {"dm-SubmitChange", RhCallbackRow<rhDmSubmitChange>},
    {"dm-LbrOpen", RhCallbackRow<rhDmLbrOpen>},
    {"dm-CommitSubmit", RhCallbackRow<rhDmCommitSubmit>},

    // Opening files.
    {"user-add", RhCommandRow<rhUserOpen, DMA_ADD>},
    {"user-edit", RhCommandRow<rhUserOpen, DMA_EDIT>},
    {"user-delete", RhCommandRow<rhUserOpen, DMA_DELETE>},
    {"user-open", RhCommandRow<rhUserOpen, DMA_EDIT>},
    {"dm-OpenFile", RhCallbackRow<rhDmOpenFile>},

    // Forms.
    {"user-branch", RhCommandRow<rhUserBranch>},
    {"user-change", RhCommandRow<rhUserChange>},
    {"user-client", RhCommandRow<rhUserClient>},
    {"user-depot", RhCommandRow<rhUserDepot>},
    {"user-group", RhCommandRow<rhUserGroup>},
    {"user-job", RhCommandRow<rhUserJob>},
    {"user-jobspec", RhCommandRow<rhUserJobSpec>},
    {"user-label", RhCommandRow<rhUserLabel>},
    {"user-protect", RhCommandRow<rhUserProtect>},
    {"user-triggers", RhCommandRow<rhUserTriggers>},
    {"user-typemap", RhCommandRow<rhUserTypeMap>},
    {"user-user", RhCommandRow<rhUserUser>},
    {"dm-UpdateBranchSpec", RhCallbackRow<rhDmUpdateBranchSpec>},
    {"dm-UpdateBranchSpecF", RhCallbackRow<rhDmUpdateBranchSpec, RHU_FORCED>},
    {"dm-UpdateChangeSpec", RhCallbackRow<rhDmUpdateChangeSpec>},
    {"dm-UpdateChangeSpecF", RhCallbackRow<rhDmUpdateChangeSpec, RHU_FORCED>},
    {"dm-UpdateClientSpec", RhCallbackRow<rhDmUpdateClientSpec>},
    {"dm-UpdateClientSpecF", RhCallbackRow<rhDmUpdateClientSpec, RHU_FORCED>},
    {"dm-UpdateDepotSpec", RhCallbackRow<rhDmUpdateDepotSpec>},
    {"dm-UpdateGroupSpec", RhCallbackRow<rhDmUpdateGroupSpec>},
    {"dm-UpdateJobSpec", RhCallbackRow<rhDmUpdateJobSpec>},
    {"dm-UpdateJobSpecF", RhCallbackRow<rhDmUpdateJobSpec, RHU_FORCED>},
    {"dm-UpdateJobSpecSpec", RhCallbackRow<rhDmUpdateJobSpecSpec>},
    {"dm-UpdateLabelSpec", RhCallbackRow<rhDmUpdateLabelSpec>},
    {"dm-UpdateLabelSpecF", RhCallbackRow<rhDmUpdateLabelSpec, RHU_FORCED>},
    {"dm-UpdateProtectSpec", RhCallbackRow<rhDmUpdateProtectSpec>},
    {"dm-UpdateTriggerSpec", RhCallbackRow<rhDmUpdateTriggerSpec>},
    {"dm-UpdateTypeMapSpec", RhCallbackRow<rhDmUpdateTypeMapSpec>},
    {"dm-UpdateUserSpec", RhCallbackRow<rhDmUpdateUserSpec>},
    {"dm-UpdateUserSpecF", RhCallbackRow<rhDmUpdateUserSpec, RHU_FORCED>},

    // Jobs and fixes.
    {"user-fix", RhCommandRow<rhUserFix>},
    {"user-fixes", RhCommandRow<rhUserFixes>},
    {"user-index", RhCommandRow<rhUserIndex>},
    {"dm-Index", RhCallbackRow<rhDmIndex>},
    {"user-jobs", RhCommandRow<rhUserJobs>},
    {"user-search", RhCommandRow<rhUserSearch>},

    // Listings.
    {"user-changes", RhCommandRow<rhUserChanges>},
    {"user-counter", RhCommandRow<rhUserCounter>},
    {"user-counters", RhCommandRow<rhUserCounters>},
    {"user-depots", RhCommandRow<rhUserDepots>},
    {"user-branches", RhCommandRow<rhUserDomains, DMD_BRANCH>},
    {"user-clients", RhCommandRow<rhUserDomains, DMD_CLIENT>},
    {"user-labels", RhCommandRow<rhUserDomains, DMD_LABEL>},
    {"user-groups", RhCommandRow<rhUserGroups>},
    {"user-users", RhCommandRow<rhUserUsers>},

    // Reviews and the logger.
    {"user-logger", RhCommandRow<rhUserLogger>},
    {"user-review", RhCommandRow<rhUserReview>},
    {"user-reviews", RhCommandRow<rhUserReviews>},

    // File reports.
    {"user-dirs", RhCommandRow<rhUserDirs>},
    {"user-files", RhCommandRow<rhUserFiles, RHF_FILES>},
    {"user-print", RhCommandRow<rhUserFiles, RHF_PRINT>},
    {"user-fstat", RhCommandRow<rhUserFstat>},
    {"user-have", RhCommandRow<rhUserHave>},
    {"user-got", RhCommandRow<rhUserHave>},
    {"user-opened", RhCommandRow<rhUserOpened>},
    {"user-where", RhCommandRow<rhUserWhere>},

    // Change and history reports.
    {"user-describe", RhCommandRow<rhUserDescribe>},
    {"user-filelog", RhCommandRow<rhUserFilelog>},
    {"user-integrated", RhCommandRow<rhUserIntegrated>},
    {"user-integed", RhCommandRow<rhUserIntegrated>},
    {"user-resolved", RhCommandRow<rhUserResolved>},

    // Diffs.
    {"user-diff", RhCommandRow<rhUserDiff>},
    {"server-DiffFile", RhCallbackRow<rhServerDiffFile>},
    {"server-CmpFile", RhCallbackRow<rhServerCmpFile>},
    {"user-diff2", RhCommandRow<rhUserDiff2>},

    // Integrate.
    {"user-integrate", RhCommandRow<rhUserIntegrate>},
    {"user-integ", RhCommandRow<rhUserIntegrate>},
    {"dm-IntegFile", RhCallbackRow<rhDmIntegFile>},

    // Resolve.
    {"user-resolve", RhCommandRow<rhUserResolve, RHR_RESOLVE>},
    {"user-reresolve", RhCommandRow<rhUserResolve, RHR_RERESOLVE>},
    {"dm-ResolvedFile", RhCallbackRow<rhDmResolvedFile>},
    {"dm-ResolvedFailed", RhCallbackRow<rhDmResolvedFailed>},

    // Revert, reopen, lock and unlock.
    {"user-lock", RhCommandRow<rhUserLock>},
    {"user-revert", RhCommandRow<rhUserRevert>},
    {"server-ReleaseFile", RhCallbackRow<rhServerReleaseFile>},
    {"dm-ReleaseFile", RhCallbackRow<rhDmReleaseFile>},
    {"user-reopen", RhCommandRow<rhUserReopen>},
    {"user-unlock", RhCommandRow<rhUserUnlock>},

    // Label sync, obliterate and verify.
    {"user-labelsync", RhCommandRow<rhUserLabelSync>},
    {"user-obliterate", RhCommandRow<rhUserObliterate>},
    {"user-verify", RhCommandRow<rhUserVerify>},

    // Help, info and rename.
    {"user-help", RhCommandRow<rhUserHelp>},
    {"user-info", RhCommandRow<rhUserInfo>},
    {"user-rename", RhCommandRow<rhUserRename>},

    {nullptr, nullptr},
};

// These names carry no "user-", "dm-" or "server-" prefix, while each row of rhServerCommands has
// one, so the two tables cannot clash over a name. A new row here should stay bare for the same
// reason. The wrapper is chosen row by row: "crypto" enters as a callback, like the "dm-" rows,
// and the others use RhSpecialRow. The closing null pair marks the end, since the array carries no
// count of its own; a row added after it would lie beyond the end mark.
const RpcDispatch rhSpecialFunctions[] = {
    {"errorHandler", RhSpecialRow<rhErrorHandler>},
    {"funcHandler", RhSpecialRow<rhFuncHandler>},
    {"crypto", RhCallbackRow<rhCrypto>},
    // Built-ins the server answers itself: a peer ends only its own
    // connection and never writes on the server's standard output.
    {"exit", RhSpecialRow<rhExit>},
    {"echo", RhSpecialRow<rhEcho>},
    {"release2", RhSpecialRow<rhRelease2>},
    {nullptr, nullptr},
};

// These rows stand in an array of their own, so the set can be registered or left out as a unit,
// apart from the user commands. Each one is a callback row, so a handler added here is entered the
// way rhServerDiffFile is and not the way rhUserDiff is. The "lbr-" prefix keeps the names
// distinct from those of the other tables. A const array at namespace scope is private to its
// source file unless an extern declaration comes before it, so code elsewhere can link to these
// tables only while the header included at the top declares them.
const RpcDispatch rhArchiveService[] = {
    {"lbr-OpenFile", RhCallbackRow<rhLbrOpenFile>},
    {"lbr-OpenMerge", RhCallbackRow<rhLbrOpenMerge>},
    {"lbr-WriteFile", RhCallbackRow<rhLbrWriteFile>},
    {"lbr-ForsakeFile", RhCallbackRow<rhLbrForsakeFile>},
    {"lbr-SubmitFile", RhCallbackRow<rhLbrSubmitFile>},
    {"lbr-MergeFile3", RhCallbackRow<rhLbrMergeFile3>},
    {nullptr, nullptr},
};

// Both rows use RhCommandRow although their names do not begin with "user-": the wrapper follows
// how the handler is to be entered, not the prefix, so copying a row from the archive table above
// would pick the wrong one. Where one handler serves several names, the wrapper takes a second
// argument, as "user-sync" and "user-flush" do with RHS_SYNC and RHS_FLUSH; these two handlers
// need none. New rows go before the null pair, which has to stay last.
const RpcDispatch rhRemoteService[] = {
    {"rmt-DbPipe", RhCommandRow<rhRmtDbPipe>},
    {"rmt-FileFetch", RhCommandRow<rhRmtFileFetch>},
    {nullptr, nullptr},
};
