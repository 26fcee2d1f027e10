// Every function the server answers, one row each. Adding a command is one
// row here and its handler in the file of its family; a row whose handler
// is rhNotServed answers with an error of its own until its family lands.

#include "rhdispatch.h"

#include "rhadmin.h"
#include "rhframe.h"
#include "rhhelp.h"
#include "rhpasswd.h"

#define RH_NOT_SERVED RhCommandRow<rhNotServed>
#define RH_CALLBACK_NOT_SERVED RhCallbackRow<rhNotServed>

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
    {"user-sync", RH_NOT_SERVED},
    {"user-get", RH_NOT_SERVED},
    {"user-flush", RH_NOT_SERVED},
    {"user-refresh", RH_NOT_SERVED},
    {"dm-TookFile", RH_CALLBACK_NOT_SERVED},

    // Submit.
    {"user-submit", RH_NOT_SERVED},
    {"dm-SubmitChange", RH_CALLBACK_NOT_SERVED},
    {"dm-LbrOpen", RH_CALLBACK_NOT_SERVED},
    {"dm-CommitSubmit", RH_CALLBACK_NOT_SERVED},

    // Opening files.
    {"user-add", RH_NOT_SERVED},
    {"user-edit", RH_NOT_SERVED},
    {"user-delete", RH_NOT_SERVED},
    {"user-open", RH_NOT_SERVED},
    {"dm-OpenFile", RH_CALLBACK_NOT_SERVED},

    // Forms.
    {"user-branch", RH_NOT_SERVED},
    {"user-change", RH_NOT_SERVED},
    {"user-client", RH_NOT_SERVED},
    {"user-depot", RH_NOT_SERVED},
    {"user-group", RH_NOT_SERVED},
    {"user-job", RH_NOT_SERVED},
    {"user-jobspec", RH_NOT_SERVED},
    {"user-label", RH_NOT_SERVED},
    {"user-protect", RH_NOT_SERVED},
    {"user-triggers", RH_NOT_SERVED},
    {"user-typemap", RH_NOT_SERVED},
    {"user-user", RH_NOT_SERVED},
    {"dm-UpdateBranchSpec", RH_CALLBACK_NOT_SERVED},
    {"dm-UpdateBranchSpecF", RH_CALLBACK_NOT_SERVED},
    {"dm-UpdateChangeSpec", RH_CALLBACK_NOT_SERVED},
    {"dm-UpdateChangeSpecF", RH_CALLBACK_NOT_SERVED},
    {"dm-UpdateClientSpec", RH_CALLBACK_NOT_SERVED},
    {"dm-UpdateClientSpecF", RH_CALLBACK_NOT_SERVED},
    {"dm-UpdateDepotSpec", RH_CALLBACK_NOT_SERVED},
    {"dm-UpdateGroupSpec", RH_CALLBACK_NOT_SERVED},
    {"dm-UpdateJobSpec", RH_CALLBACK_NOT_SERVED},
    {"dm-UpdateJobSpecF", RH_CALLBACK_NOT_SERVED},
    {"dm-UpdateJobSpecSpec", RH_CALLBACK_NOT_SERVED},
    {"dm-UpdateLabelSpec", RH_CALLBACK_NOT_SERVED},
    {"dm-UpdateLabelSpecF", RH_CALLBACK_NOT_SERVED},
    {"dm-UpdateProtectSpec", RH_CALLBACK_NOT_SERVED},
    {"dm-UpdateTriggerSpec", RH_CALLBACK_NOT_SERVED},
    {"dm-UpdateTypeMapSpec", RH_CALLBACK_NOT_SERVED},
    {"dm-UpdateUserSpec", RH_CALLBACK_NOT_SERVED},
    {"dm-UpdateUserSpecF", RH_CALLBACK_NOT_SERVED},

    // Jobs and fixes.
    {"user-fix", RH_NOT_SERVED},
    {"user-fixes", RH_NOT_SERVED},
    {"user-index", RH_NOT_SERVED},
    {"dm-Index", RH_CALLBACK_NOT_SERVED},
    {"user-jobs", RH_NOT_SERVED},
    {"user-search", RH_NOT_SERVED},

    // Listings.
    {"user-changes", RH_NOT_SERVED},
    {"user-counter", RH_NOT_SERVED},
    {"user-counters", RH_NOT_SERVED},
    {"user-depots", RH_NOT_SERVED},
    {"user-branches", RH_NOT_SERVED},
    {"user-clients", RH_NOT_SERVED},
    {"user-labels", RH_NOT_SERVED},
    {"user-groups", RH_NOT_SERVED},
    {"user-users", RH_NOT_SERVED},

    // Reviews and the logger.
    {"user-logger", RH_NOT_SERVED},
    {"user-review", RH_NOT_SERVED},
    {"user-reviews", RH_NOT_SERVED},

    // File reports.
    {"user-dirs", RH_NOT_SERVED},
    {"user-files", RH_NOT_SERVED},
    {"user-print", RH_NOT_SERVED},
    {"user-fstat", RH_NOT_SERVED},
    {"user-have", RH_NOT_SERVED},
    {"user-got", RH_NOT_SERVED},
    {"user-opened", RH_NOT_SERVED},
    {"user-where", RH_NOT_SERVED},

    // Change and history reports.
    {"user-describe", RH_NOT_SERVED},
    {"user-filelog", RH_NOT_SERVED},
    {"user-integrated", RH_NOT_SERVED},
    {"user-integed", RH_NOT_SERVED},
    {"user-resolved", RH_NOT_SERVED},

    // Diffs.
    {"user-diff", RH_NOT_SERVED},
    {"server-DiffFile", RH_CALLBACK_NOT_SERVED},
    {"server-CmpFile", RH_CALLBACK_NOT_SERVED},
    {"user-diff2", RH_NOT_SERVED},

    // Integrate.
    {"user-integrate", RH_NOT_SERVED},
    {"user-integ", RH_NOT_SERVED},
    {"dm-IntegFile", RH_CALLBACK_NOT_SERVED},

    // Resolve.
    {"user-resolve", RH_NOT_SERVED},
    {"user-reresolve", RH_NOT_SERVED},
    {"dm-ResolvedFile", RH_CALLBACK_NOT_SERVED},
    {"dm-ResolvedFailed", RH_CALLBACK_NOT_SERVED},

    // Revert, reopen, lock and unlock.
    {"user-lock", RH_NOT_SERVED},
    {"user-revert", RH_NOT_SERVED},
    {"server-ReleaseFile", RH_CALLBACK_NOT_SERVED},
    {"dm-ReleaseFile", RH_CALLBACK_NOT_SERVED},
    {"user-reopen", RH_NOT_SERVED},
    {"user-unlock", RH_NOT_SERVED},

    // Label sync, obliterate and verify.
    {"user-labelsync", RH_NOT_SERVED},
    {"user-obliterate", RH_NOT_SERVED},
    {"user-verify", RH_NOT_SERVED},

    // Help, info and rename.
    {"user-help", RhCommandRow<rhUserHelp>},
    {"user-info", RhCommandRow<rhUserInfo>},
    {"user-rename", RhCommandRow<rhUserRename>},

    {nullptr, nullptr},
};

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

const RpcDispatch rhArchiveService[] = {
    {"lbr-OpenFile", RH_CALLBACK_NOT_SERVED},
    {"lbr-OpenMerge", RH_CALLBACK_NOT_SERVED},
    {"lbr-WriteFile", RH_CALLBACK_NOT_SERVED},
    {"lbr-ForsakeFile", RH_CALLBACK_NOT_SERVED},
    {"lbr-SubmitFile", RH_CALLBACK_NOT_SERVED},
    {"lbr-MergeFile3", RH_CALLBACK_NOT_SERVED},
    {nullptr, nullptr},
};

const RpcDispatch rhRemoteService[] = {
    {"rmt-DbPipe", RH_NOT_SERVED},
    {"rmt-FileFetch", RH_NOT_SERVED},
    {nullptr, nullptr},
};
