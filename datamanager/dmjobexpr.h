// Job expressions: the search language of "jobs -e", of users' JobView
// and of the search command, parsed into a tree.
//
//   list:    or-terms one after another, joined with and
//   or:      and-terms joined with "|"
//   and:     unary terms joined with "&"
//   unary:   "(" list ")"  |  "^" unary  |  primary
//   primary: word [ ("=" | ">" | ">=" | "<" | "<=") word ]
//
// So "&" binds tighter than "|", and juxtaposition loosest of all:
// "a | b c" is (a or b) and c.
#pragma once

#include "error.h"
#include "strbuf.h"

enum JobExprKind {
  JEX_AND = 0,
  JEX_OR = 1,
  JEX_NOT = 2,  // left operand only
  JEX_EQ = 3,   // comparisons: left the field's word, right the value's
  JEX_GT = 4,
  JEX_GE = 5,
  JEX_LT = 6,
  JEX_LE = 7,
  JEX_WORD = 8,  // a leaf holding its text
};

class JobExpr {
 public:
  JobExpr(int kind, JobExpr *left, JobExpr *right, const StrPtr &text = StrRef())
      : kind(kind), left(left), right(right), text(text) {}
  // Destroys the left subtree, then the right one.
  ~JobExpr();
  JobExpr(const JobExpr &) = delete;
  JobExpr &operator=(const JobExpr &) = delete;

  // The root of the parsed text (the caller deletes it), or null with
  // "Expression parse error at '%1'." naming the rest of the text from the
  // token where parsing stopped. Trees deeper than a thousand levels, and
  // parentheses or nots nested as deep, are refused the same way.
  static JobExpr *Parse(const StrPtr &text, Error *e);

  // The tree as text, for traces and tests: words as "?text", the others
  // as "(left OP right)" with the operator names & | ^ = > >= < <=.
  void Print(StrBuf *out) const;
  static const char *KindName(int kind);

  int kind;
  JobExpr *left;
  JobExpr *right;
  StrBuf text;
};

struct ErrJobExpr {
  static const ErrorId ParseError;  // "Expression parse error at '%1'."
};
