// Every message whose wire code clients and scripts compare: the text and
// the code each record really carries.
#include <gtest/gtest.h>

#include <cstdio>

#include "datetime.h"
#include "enviro.h"
#include "error.h"
#include "handler.h"
#include "nettransport.h"
#include "options.h"
#include "rcsimport.h"
#include "rhlbr.h"
#include "rhmaint.h"
#include "rhmsg.h"
#include "rpcbuffer.h"
#include "spec.h"

// Records private to the command files that use them.
extern const ErrorId kNoDefaultFiles, kNoFiles, kNotTransferred, kCheckFailed, kValidation,
    kAborted, kFailed, kNotLocked, kPending, kOutOfDate, kMissingInteg, kJustLocked, kUnlocked,
    kUnresolved, kUsageC, kCantOpen, kJobsS, kOldJobClient;

namespace {

// One row of the table. The row holds literals for what is expected and a pointer to the live
// record, so a changed record is compared with an independent copy, not with itself.
struct CodeCase {
  // The format string exactly as the record stores it, with %1, %2 and so on still unexpanded.
  // Spacing counts: the two blanks in "Unknown command.  Try" must match too.
  const char *text;
  // The whole packed value, compared as one number; the test never splits it into parts.
  unsigned code;
  // Points at the record instead of copying it, so its fields are read when the test runs. A copy
  // made while this table was being initialized could come before another source file had
  // initialized its own records. It is dereferenced without a check, so a row must not leave it
  // null.
  const ErrorId *id;
};

// Codes are not unique keys here: kNotLocked, kPending and kOutOfDate all carry 0x30050700. For
// such rows only the text shows that the pointer names the intended record. MsgServer::Usage and
// kUsageC agree in both text and code yet need a row each, because they are separate objects and
// either could change alone. The order of rows does not matter, since each is checked
// independently.
const CodeCase kCases[] = {
    // Server frame, passwords and users.
    {"Handshake failed.", 0x30260700, &MsgServer::Handshake},
    {"Unknown command.  Try 'zq help' for info.", 0x30010700, &MsgServer::UnknownCommand},
    {"Client side operation(s) failed.  Command aborted.", 0x30220700, &MsgServer::AbortCommand},
    {"Operation: %1", 0x31210700, &MsgServer::Operation},
    {"Date %1:", 0x31210700, &MsgServer::Date},
    {"You need a 98.2 or newer client to access as a password-protected user.", 0x30250700,
     &MsgServer::OldClient},
    {"Ostrand password (ZQPASSWD) invalid or unset.", 0x30240700, &MsgServer::BadPassword},
    {"Only 99.1 or later clients support 'zq passwd'.", 0x30250700, &MsgServer::PasswdOldClient},
    {"User %1 doesn't exist.", 0x31020700, &MsgServer::NoSuchUser},
    {"Password invalid.", 0x30040700, &MsgServer::PasswordInvalid},
    {"Passwords don't match.", 0x30040700, &MsgServer::NoMatch},
    {"Usage: %1", 0x31010700, &MsgServer::Usage},
    // Archive callbacks.
    {"Librarian checkout %1 failed.", 0x41210700, &ErrRhLbr::Checkout},
    {"Librarian checkin %1 failed.", 0x41210700, &ErrRhLbr::Checkin},
    {"Librarian digest %1 failed.", 0x41210700, &ErrRhLbr::Digest},
    {"Librarian filesize %1 failed.", 0x41210700, &ErrRhLbr::FileSize},
    {"Librarian diff %1 failed.", 0x41210700, &ErrRhLbr::Diff},
    {"Librarian merge failed.", 0x40210700, &ErrRhLbr::Merge},
    // Maintenance modes.
    {"Must specify dump file.", 0x30010700, &ErrServer::NoDumpFile},
    {"Unknown journaling flag.  Try 'c', 'd', 'j' or 'r'.", 0x30010700, &ErrServer::BadJournalFlag},
    {"Unknown -x operation.  Try 'f', 'v', or 'x'.", 0x30010700, &ErrServer::BadMaintOp},
    {"%1: metadata dump failed", 0x31210700, &ErrRcsImport::DumpFailed},
    // Submit.
    {"No files to submit from the default changelist.", 0x30110700, &kNoDefaultFiles},
    {"No files to submit.", 0x30110700, &kNoFiles},
    {"Some file(s) could not be transferred from client.", 0x30220700, &kNotTransferred},
    {"Submit check '%1' failed: %2", 0x32050700, &kCheckFailed},
    {"Submit validation failed -- fix problems then use 'zq submit -c %1'.", 0x31050700,
     &kValidation},
    {"Submit aborted -- fix problems then use 'zq submit -c %1'.", 0x31050700, &kAborted},
    {"Submit failed -- fix problems above then use 'zq submit -c %1'.", 0x31050700, &kFailed},
    {"File(s) couldn't be locked.", 0x30050700, &kNotLocked},
    {"Merges still pending -- use 'resolve' to merge files.", 0x30050700, &kPending},
    {"Out of date files must be resolved or reverted.", 0x30050700, &kOutOfDate},
    {"%1 missing integration record!", 0x41210700, &kMissingInteg},
    {"%1 was just locked by %2 on %3!", 0x43210700, &kJustLocked},
    {"%1 became unlocked!", 0x41210700, &kUnlocked},
    {"%1 got unresolved!", 0x41210700, &kUnresolved},
    {"Usage: %1", 0x31010700, &kUsageC},
    // Other commands.
    // Failed, not fatal: a type the client sends that does not parse is no
    // internal fault.
    {"%1 - can't %2 file.", 0x32210700, &kCantOpen},
    {"'jobs -s %1' no longer supported; use 'jobs -e status=%2'.", 0x32010700, &kJobsS},
    {"Must upgrade to 98.2 zqwin to access jobs.", 0x30250700, &kOldJobClient},
    // Common library: options, environment, dates, forms, handles, errors.
    {"Too many options on command!", 0x40210100, &ErrOptions::TooMany},
    {"Invalid option: -%1.", 0x31010100, &ErrOptions::Invalid},
    {"Option: -%1 needs argument.", 0x31010100, &ErrOptions::NeedsArg},
    {"Unexpected arguments.", 0x30010100, &ErrOptions::ExtraArg},
    {"Missing/wrong number of arguments.", 0x30010100, &ErrOptions::WrongArg},
    {"Usage: %1", 0x31010100, &ErrOptions::Usage},
    {"Can't set registry on UNIX.", 0x20000100, &ErrEnviro::NoUnixReg},
    {"Warning: environment variable hides registry definition of %1.", 0x21000100,
     &ErrEnviro::HidesVar},
    {"Can't save in config if ZQCONFIG not set.", 0x22000100, &ErrEnviro::NoZQConfig},
    {"Invalid date '%1'.", 0x31010100, &ErrDate::Invalid},
    {"Too many entries for field '%1'.", 0x31010400, &ErrSpec::Field2Many},
    {"Value for field '%1' must be one of %2.", 0x32010400, &ErrSpec::FieldBadVal},
    {"Wrong number of words for field '%1'.", 0x31010400, &ErrSpec::FieldWords},
    {"Missing required field '%1'.", 0x31010400, &ErrSpec::FieldMissing},
    {"Can't find numbered field in spec.", 0x30010400, &ErrSpec::FieldBadIndex},
    {"Unknown field name '%1'.", 0x31010400, &ErrSpec::FieldUnknown},
    {"Unknown type '%1' for field '%2'.", 0x32010400, &ErrSpec::FieldTypeBad},
    {"Unknown option '%1' for field '%2'.", 0x32010400, &ErrSpec::FieldOptBad},
    {"Syntax error at '%1'.", 0x31010400, &ErrSpec::Syntax},
    {"Error detected at line %1.", 0x31010400, &ErrSpec::LineNo},
    {"%1: too many handles!", 0x41210000, &ErrHandler::TooMany},
    {"%1: deleted handled!", 0x41210000, &ErrHandler::Deleted},
    {"%1: no such handle!", 0x41210000, &ErrHandler::NoSuch},
    {"%1: %2: %3", 0x33210000, &ErrSys::Sys},
    // RPC and network.
    {"Connection with partner closed unexpectedly.", 0x30260301, &ErrRpc::Closed},
    {"Can't invoke remote operation '%1'.", 0x31260302, &ErrRpc::Invoke},
    {"Listen %1 failed.", 0x31260303, &ErrRpc::Listen},
    {"Required positional parameter missing!", 0x40260305, &ErrRpc::NoPoss},
    {"RpcTransport: partner is not a Ostrand client/server.", 0x40260306, &ErrRpc::NotZQ},
    {"Operation '%1' failed.", 0x31260307, &ErrRpc::Operat},
    {"RpcTransport: partial message read", 0x30260308, &ErrRpc::Read},
    {"Can't connect an existing connection!", 0x40260309, &ErrRpc::Reconn},
    {"Rpc buffer too big to send!", 0x40260312, &ErrRpc::TooBig},
    {"Internal function '%1' unregistered!", 0x41260313, &ErrRpc::UnReg},
    {"Connection attempt on unopened rpc!", 0x40260314, &ErrRpc::Unconn},
    {"TCP connection accept failed.", 0x4026030b, &ErrNet::TcpAccept},
    {"TCP connect to %1 failed.", 0x4126030c, &ErrNet::TcpConnect},
    {"%1: host unknown.", 0x4126030d, &ErrNet::TcpHost},
    {"TCP listen on %1 failed.", 0x4126030e, &ErrNet::TcpListen},
    {"TCP receive failed.", 0x4026030f, &ErrNet::TcpRecv},
    {"TCP send failed.", 0x40260310, &ErrNet::TcpSend},
    {"%1: service unknown.", 0x41260311, &ErrNet::TcpService},
};

// Walks the table and checks each record twice, first its text and then its code. The checks are
// EXPECTs, so a mismatch does not stop the loop and one run lists every row that differs.
TEST(ErrorCodes, EveryMessageCarriesItsPublishedCode) {
  for (const CodeCase &c : kCases) {
    // Compares characters; EXPECT_EQ on two char pointers would compare addresses, which may
    // differ for equal strings.
    EXPECT_STREQ(c.id->fmt, c.text);
    // "0x" plus eight hex digits and the terminating null take 11 bytes, so 16 is enough for a
    // 32-bit code.
    char want[16], got[16];
    // Both codes are turned into hex text so that a failure prints them as the table writes them:
    // 0x30260700 would otherwise show up as 807798528. The zero padding keeps both strings the
    // same width.
    snprintf(want, sizeof want, "0x%08x", c.code);
    // The cast gives %x the unsigned argument it requires, whatever integer type the record's
    // field has.
    snprintf(got, sizeof got, "0x%08x", (unsigned)c.id->code);
    // The message text is added to the failure because a shared code such as 0x31010400 would not
    // say which row is wrong.
    EXPECT_STREQ(got, want) << c.text;
  }
}

// Records that share one code stay apart wherever the code tests for one.
TEST(ErrorCodes, RecordsOfOneCodeAreToldApart) {
  // The three records tried on this error share 0x30050700, so a CheckId that looked at the code
  // alone would answer true for all of them and fail the two EXPECT_FALSE lines.
  Error e;
  e.Set(kPending);
  EXPECT_TRUE(e.CheckId(kPending));
  EXPECT_FALSE(e.CheckId(kNotLocked));
  EXPECT_FALSE(e.CheckId(kOutOfDate));

  // Also after the error has crossed the wire.
  StrBuf wire;
  // The buffer is the only link between the two errors: what CheckId needs to tell the records
  // apart has to be in what Marshall writes, beyond the shared code.
  e.Marshall(&wire);
  Error back;
  // Starts from a fresh Error, so nothing set on the first one can make the checks below pass.
  back.UnMarshall(wire);
  EXPECT_TRUE(back.CheckId(kPending));
  EXPECT_FALSE(back.CheckId(kNotLocked));

  // The same question for a record that takes an argument. FieldUnknown and FieldMissing both
  // carry 0x31010400, and each has a single %1.
  Error f;
  f.Set(ErrSpec::FieldUnknown) << "Bogus";
  EXPECT_FALSE(f.CheckId(ErrSpec::FieldMissing));
  // The match must hold although an argument was supplied: comparing the finished text, "Unknown
  // field name 'Bogus'.", with the record's unexpanded format would not find them equal.
  EXPECT_TRUE(f.CheckId(ErrSpec::FieldUnknown));
}

}  // namespace
