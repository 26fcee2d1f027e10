// libFuzzer target: journal text read record by record as a replay reads
// it (opcode, version, table, then the columns under that version's
// schema), without touching any table file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../db/memjournal.h"
#include "dbjournal.h"
#include "dbrecord.h"
#include "dbtables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  MemJournal j(std::string((const char *)data, size), MemJournal::kUneven);
  DbTableDesc *tables = dbTables();
  Error e;
  StrBuf name, word;
  for (int records = 0; !e.Test(); records++) {
    int op;
    if (!j.GetOpcode(&op, &e)) break;
    int version = 0;
    if ((op == DBJ_PUT || op == DBJ_DEL || op == DBJ_VERIFY) && !j.GetNumber(&version, &e)) break;
    if (!j.GetWord(&name, &e)) break;
    int n = dbTableIndex(name);
    if (n < 0) break;
    if (op == DBJ_OVER) {
      j.GetWord(&word, &e);
      continue;
    }
    const DbRecord *schema = tables[n].FindVersion(version);
    if (!schema) break;
    void *rec = schema->NewRecord();
    if (schema->GetJournal(&j, rec, &e) && !e.Test()) {
      // What was read packs into a row and unpacks to the same row.
      int cols = schema->Count();
      StrBuf row, again;
      schema->Pack(row, rec, 0, cols);
      void *back = schema->NewRecord();
      if (schema->Unpack(back, row.Text(), row.Length(), 0, cols) != row.Length()) abort();
      schema->Pack(again, back, 0, cols);
      if (!(row == again)) abort();
      schema->FreeRecord(back);
    }
    schema->FreeRecord(rec);
  }
  return 0;
}
