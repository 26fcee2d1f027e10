// Mapping tables: ordered lines pairing a left pattern with a right
// pattern, the line written last tried first. Client, branch and label
// views, protections, review lists and the depot and archive maps are all
// tables of this kind.
#pragma once

#include "error.h"
#include "mapapi.h"
#include "maphalf.h"
#include "strbuf.h"

enum MapType {
  MapInclude = 0,  // map
  MapExclude = 1,  // "-" unmap
  MapOverlay = 2,  // "+" overlay
};

struct MapItem {
  MapHalf left;
  MapHalf right;
  int type = MapInclude;
  MapItem *next = nullptr;

  const MapHalf &Half(int side) const { return side ? right : left; }
  // The line matches nothing: a side has too many wildcards.
  int IsBad() const { return left.IsBad() || right.IsBad(); }
};

class MapStrings;

class MapList : public MapApi {
 public:
  MapList() {}
  ~MapList() override { Clear(); }
  MapList(const MapList &) = delete;
  MapList &operator=(const MapList &) = delete;

  void Clear();
  // Parses both halves and pushes the line on the head. Does not validate:
  // a half with too many wildcards simply never matches.
  void Insert(const StrPtr &left, const StrPtr &right, int type = MapInclude);
  void Reverse();
  // Copies the other table's lines in its order, (left, right) when forward
  // and (right, left) when reverse is set, then reverses this table.
  void InsertMap(const MapList &other, int forward, int reverse);

  int Translate(int dir, const StrPtr &path, StrBuf *out, int line = -1) const override;
  int Check(int dir, const StrPtr &path) const override;
  static int Match(const StrPtr &pattern, const StrPtr &path);

  // An empty right side stands for a one-sided line.
  static void ValidateLine(const StrPtr &left, const StrPtr &right, Error *e);
  void Validate(int side, Error *e) const;

  // No line other than unmaps.
  int IsEmpty() const;
  // A line, and the head line has no wildcard on either side.
  int IsSingle() const;
  int Count() const { return count; }
  // Line index counts from the head; null past the end.
  const MapHalf *GetHalf(int index, int side) const;
  int GetType(int index) const;
  const MapItem *Head() const { return head; }

  void SetReason(const char *r) { reason = r; }
  const char *Reason() const override { return reason; }
  void Dump(const char *title) const override;

  // New tables (the caller deletes them). Join restricts the first table
  // to where its side meets the second's; Join2 maps the first table's
  // other side to the second's other side through that meeting.
  static MapList *Join(const MapList *m1, int side1, const MapList *m2, int side2);
  static MapList *Join2(const MapList *m1, int side1, const MapList *m2, int side2);
  // Rewrites the table so that no line overlaps a newer one on either side.
  void Disambiguate();
  // Fixed prefixes of one side, sorted and merged; the caller deletes it.
  MapStrings *Strings(int side) const;

  int JoinCount(int dir, const StrPtr &pattern) const override;
  MapPrefixes *Prefixes(int dir) const override;

 private:
  friend class MapJoiner;
  friend class MapJoiner2;
  friend class MapDisambiguate;

  // Takes over the other table's lines.
  void Take(MapList *other);

  int count = 0;
  MapItem *head = nullptr;
  const char *reason = nullptr;
};

class MapStrings : public MapPrefixes {
 public:
  int Count() const override { return (int)entries.size(); }
  void Get(int i, StrRef *prefix, int *flag) const override {
    prefix->Set(entries[(size_t)i].prefix);
    *flag = entries[(size_t)i].flag;
  }
  void Dump() const override;

  void Add(const MapHalf &h, int flag);

 private:
  struct Entry {
    StrBuf prefix;
    int flag;
  };
  std::vector<Entry> entries;
};
