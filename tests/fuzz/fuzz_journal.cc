// libFuzzer target: journal text read record by record as a replay reads
// it (opcode, version, table, then the columns under that version's
// schema), without touching any table file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dbjournal.h"
#include "dbrecord.h"
#include "dbtables.h"

namespace {

// A journal over the fuzzer's bytes, handed out in small uneven pieces so
// that words cross the reader's block boundaries.
class MemJournal : public DbJournalFile {
 public:
  MemJournal(const uint8_t *d, size_t n) : data(d), size(n) {}

 protected:
  int Fill(char *buf, int len, Error *) override {
    size_t n = size - pos;
    size_t piece = 1 + (pos * 7) % 13;
    if (n > piece) n = piece;
    if (n > (size_t)len) n = (size_t)len;
    memcpy(buf, data + pos, n);
    pos += n;
    return (int)n;
  }

 private:
  const uint8_t *data;
  size_t size;
  size_t pos = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  MemJournal j(data, size);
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
