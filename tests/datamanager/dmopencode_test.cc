// The result tables of opening and integrating files: each code's row is
// at its place, every code the decision tables answer has a line, and the
// lines' %-fields are filled as written.

#include <gtest/gtest.h>

#include <string>

#include "dminteg.h"
#include "dmopen.h"

namespace {

TEST(DmOpenCodes, EveryRowSitsAtItsCode) {
  for (int c = 0; c < kDmOpenCodes; c++) {
    EXPECT_EQ(DmOpenData::Row(c).code, c);
    EXPECT_EQ(DmIntegData::Row(c).code, c);
  }
  EXPECT_EQ(DmOpenData::Row(-1).line, nullptr);
  EXPECT_EQ(DmOpenData::Row(kDmOpenCodes).step, DOS_SAY);
  EXPECT_NE(DmIntegData::Row(kDmOpenCodes).line, nullptr);
}

TEST(DmOpenCodes, EveryDecidedCodeHasALine) {
  auto check = [](int code) {
    EXPECT_NE(DmOpenData::Row(code).line, nullptr) << code;
    EXPECT_NE(DmIntegData::Row(code).line, nullptr) << code;
  };
  for (int r = 0; r < 6; r++)
    for (int a = 0; a < 6; a++) check(kDmOpenedTable[r][a]);
  for (int r = 0; r < 2; r++)
    for (int a = 0; a < 6; a++) {
      check(kDmSyncedTable[r][a]);
      EXPECT_NE(DmIntegData::Row(kDmHeadStateTable[r][a]).line, nullptr);
    }
  // A warning beside a result names a file that exists or is deleted.
  for (int r = 0; r < 2; r++)
    for (int a = 0; a < 6; a++) {
      int w = kDmHeadStateTable[r][a];
      if (w >= DOR_ADD_EXISTING && w <= DOR_INTEG_DELETED)
        EXPECT_NE(DmOpenData::Row(w).warning, nullptr) << w;
      else
        EXPECT_EQ(DmOpenData::Row(w).warning, nullptr) << w;
    }
}

TEST(DmOpenCodes, WhatTheClientIsAskedMatchesTheLine) {
  // A result the client confirms or that is written at once says what it
  // opened; one that is only said writes nothing and touches no file.
  for (int c = 0; c < kDmOpenCodes; c++) {
    const DmOpenCodeRow &o = DmOpenData::Row(c);
    const DmOpenCodeRow &i = DmIntegData::Row(c);
    if (o.step != DOS_SAY) {
      EXPECT_NE(std::string(o.line).find("opened for %a"), std::string::npos) << c;
    } else {
      EXPECT_EQ(o.file, DOF_NONE) << c;
    }
    if (i.step == DOS_SAY) {
      EXPECT_EQ(i.file, DOF_NONE) << c;
    }
  }
}

TEST(DmOpenCodes, AFileTheClientRemovesOrReceivesIsConfirmedFirst) {
  // The rows of such a result are written only once the client has done
  // its part, so a client that fails it leaves nothing recorded.
  for (int c = 0; c < kDmOpenCodes; c++) {
    for (const DmOpenCodeRow *row : {&DmOpenData::Row(c), &DmIntegData::Row(c)}) {
      if (row->file == DOF_DELETE || row->file == DOF_SEND || row->file == DOF_SEND_WRITABLE) {
        EXPECT_EQ(row->step, DOS_CONFIRM) << c;
      }
    }
  }
}

TEST(DmOpenCodes, LineFieldsAreFilled) {
  StrRef file("//depot/a"), client("c2"), user("u2"), cfile("//c1/a"), source("//depot/b");
  DmOpenLineFields f;
  f.file = &file;
  f.rev = "#3";
  f.action = "edit";
  f.prevAction = "add";
  f.client = &client;
  f.user = &user;
  f.change = "change 4";
  f.type = "text";
  f.cfile = &cfile;
  f.source = &source;
  f.range = "#1,#2";
  f.code = 17;
  struct {
    const char *form, *want;
  } cases[] = {
      {"%f%r - %a (%p)", "//depot/a#3 - edit (add)"},     {"%c %u %x %y", "c2 u2 change 4 text"},
      {"%t from %s%R", "//c1/a from //depot/b#1,#2"},     {"flag %n", "flag 17"},
      {"100%% %q and a last %", "100%% %q and a last %"}, {"", ""},
  };
  for (const auto &c : cases) {
    StrBuf out;
    DmFormatOpenLine(c.form, f, &out);
    EXPECT_STREQ(out.Text(), c.want) << c.form;
  }
  // Unset file fields say nothing.
  StrBuf out;
  DmFormatOpenLine("[%f%c]", DmOpenLineFields(), &out);
  EXPECT_STREQ(out.Text(), "[]");
}

}  // namespace
