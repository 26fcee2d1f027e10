// Job expressions: the search language of "jobs -e", of users' JobView and of the search command,
// parsed into a tree.

#include "dmjobexpr.h"

#include <cstring>

#include "charclass.h"

const ErrorId ErrJobExpr::ParseError = {ErrorOf(E_FAILED, 1, EV_USAGE, 6, 41),
                                        "Expression parse error at '%1'."};

JobExpr::~JobExpr() {
  delete left;
  delete right;
}

const char *JobExpr::KindName(int kind) {
  static const char *const names[] = {"&", "|", "^", "=", ">", ">=", "<", "<=", "?"};
  return kind >= 0 && kind <= JEX_WORD ? names[kind] : "";
}

void JobExpr::Print(StrBuf *out) const {
  if (kind == JEX_WORD) {
    *out << "?" << text;
    return;
  }
  *out << "(";
  if (kind == JEX_NOT) {
    *out << "^ ";
    if (left) left->Print(out);
  } else {
    if (left) left->Print(out);
    *out << " " << KindName(kind) << " ";
    if (right) right->Print(out);
  }
  *out << ")";
}

namespace {

enum Token {
  T_END,
  T_WORD,
  T_EQ,
  T_GT,
  T_GE,
  T_LT,
  T_LE,
  T_OR,
  T_AND,
  T_NOT,
  T_OPEN,
  T_CLOSE,
  T_ERROR,
};

// Characters that end a word; white space is skipped between tokens.
int EndsWord(char c) {
  return c && strchr("=^&|()<> \t\n", c) != nullptr;
}

class Parser {
 public:
  Parser(const StrPtr &t) : p(t.Text()), end(t.Text() + t.Length()) { Next(); }

  JobExpr *Run(Error *e) {
    int depth;
    JobExpr *root = List(T_END, &depth, e);
    if (!root) Fail(e);
    return root;
  }

 private:
  void Next() {
    if (tok == T_ERROR) return;
    while (p < end && IsCSpace(*p)) p++;
    start = p;
    if (p >= end) {
      tok = T_END;
      return;
    }
    char c = *p;
    switch (c) {
      case '=':
        p++, tok = T_EQ;
        return;
      case '|':
        p++, tok = T_OR;
        return;
      case '&':
        p++, tok = T_AND;
        return;
      case '^':
        p++, tok = T_NOT;
        return;
      case '(':
        p++, tok = T_OPEN;
        return;
      case ')':
        p++, tok = T_CLOSE;
        return;
      case '>':
      case '<':
        p++;
        if (p < end && *p == '=') {
          p++;
          tok = c == '>' ? T_GE : T_LE;
        } else {
          tok = c == '>' ? T_GT : T_LT;
        }
        return;
    }
    // A control character (or a NUL) is no word: the lexer stays in error.
    if ((unsigned char)c < 0x20 || c == 0x7f) {
      tok = T_ERROR;
      return;
    }
    while (p < end && !EndsWord(*p) && !IsCSpace(*p) && *p && (unsigned char)*p >= 0x20) p++;
    word.Set(start, (int)(p - start));
    tok = T_WORD;
  }

  void Fail(Error *e) {
    if (e->Test()) return;
    e->Set(ErrJobExpr::ParseError) << StrRef(start, (int)(end - start));
  }

  // Evaluating and deleting a tree recurse once per level, and so does
  // parsing once per parenthesis or not: deeper input is refused before
  // it can exhaust the stack.
  static const int kMaxDepth = 1000;

  // A node over l and r (r may be null), d the depth of the result.
  JobExpr *Join(int kind, JobExpr *l, int dl, JobExpr *r, int dr, int *d, Error *e) {
    *d = (dl > dr ? dl : dr) + 1;
    if (*d > kMaxDepth) {
      Fail(e);
      delete l;
      delete r;
      return nullptr;
    }
    return new JobExpr(kind, l, r);
  }

  // Or-terms up to the closing token, joined with and.
  JobExpr *List(Token closer, int *d, Error *e) {
    JobExpr *l = Or(d, e);
    if (!l) return nullptr;
    while (tok != closer) {
      if (tok == T_END || tok == T_CLOSE || tok == T_ERROR) {
        // Text after the list, or a parenthesis left open.
        Fail(e);
        delete l;
        return nullptr;
      }
      int dr;
      JobExpr *r = Or(&dr, e);
      if (!r) {
        delete l;
        return nullptr;
      }
      l = Join(JEX_AND, l, *d, r, dr, d, e);
      if (!l) return nullptr;
    }
    return l;
  }

  JobExpr *Or(int *d, Error *e) {
    JobExpr *l = And(d, e);
    while (l && tok == T_OR) {
      Next();
      int dr;
      JobExpr *r = And(&dr, e);
      if (!r) {
        delete l;
        return nullptr;
      }
      l = Join(JEX_OR, l, *d, r, dr, d, e);
    }
    return l;
  }

  JobExpr *And(int *d, Error *e) {
    JobExpr *l = Unary(d, e);
    while (l && tok == T_AND) {
      Next();
      int dr;
      JobExpr *r = Unary(&dr, e);
      if (!r) {
        delete l;
        return nullptr;
      }
      l = Join(JEX_AND, l, *d, r, dr, d, e);
    }
    return l;
  }

  JobExpr *Unary(int *d, Error *e) {
    if ((tok == T_OPEN || tok == T_NOT) && nesting >= kMaxDepth) {
      Fail(e);
      return nullptr;
    }
    if (tok == T_OPEN) {
      Next();
      nesting++;
      JobExpr *l = List(T_CLOSE, d, e);
      nesting--;
      if (!l) return nullptr;
      Next();  // the ")"
      return l;
    }
    if (tok == T_NOT) {
      Next();
      nesting++;
      int dl;
      JobExpr *l = Unary(&dl, e);
      nesting--;
      return l ? Join(JEX_NOT, l, dl, nullptr, 0, d, e) : nullptr;
    }
    return Primary(d, e);
  }

  JobExpr *Primary(int *d, Error *e) {
    *d = 1;
    if (tok != T_WORD) {
      Fail(e);
      return nullptr;
    }
    JobExpr *field = new JobExpr(JEX_WORD, nullptr, nullptr, word);
    Next();
    int kind = tok == T_EQ   ? JEX_EQ
               : tok == T_GT ? JEX_GT
               : tok == T_GE ? JEX_GE
               : tok == T_LT ? JEX_LT
               : tok == T_LE ? JEX_LE
                             : -1;
    if (kind < 0) return field;
    Next();
    if (tok != T_WORD) {
      Fail(e);
      delete field;
      return nullptr;
    }
    JobExpr *value = new JobExpr(JEX_WORD, nullptr, nullptr, word);
    Next();
    *d = 2;
    return new JobExpr(kind, field, value);
  }

  const char *p;
  const char *end;
  const char *start = nullptr;
  Token tok = T_END;
  StrBuf word;
  int nesting = 0;
};

}  // namespace

JobExpr *JobExpr::Parse(const StrPtr &text, Error *e) {
  if (e->Test()) return nullptr;
  Parser parser(text);
  return parser.Run(e);
}
