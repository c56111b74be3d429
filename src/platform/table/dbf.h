// The DBF file layout: the table header, field descriptors and the bytes of one field in a
// record, for dBASE III (0x03/0x83), FoxPro 2 (0xF5 and kin) and Visual FoxPro (0x30-0x32) tables.
//
// Nothing here touches a file except readHeaderFile/checkHeader; the table layer does the I/O.
// Text stays in the table's code page: bytes in, bytes out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/expr/value.h"

namespace vy::table {

enum class TableFormat { DBase3, FoxPro2, VisualFoxPro };

// A column as callers describe it (create, field list, structure compare).
struct FieldDef {
  std::string name;  // upper-cased, at most 10 characters
  char type = 'C';   // C N F D L M I B Y T G V W Q
  int width = 0;     // ignored for types of fixed width
  int decimals = 0;
  bool nullable = false;
  bool binary = false;  // NOCPTRANS / binary contents
  friend bool operator==(const FieldDef&, const FieldDef&) = default;
};

// A column as it lies in the record.
struct Field {
  FieldDef def;
  uint32_t offset = 0;  // from the start of the record (byte 0 is the deletion mark)
  uint8_t flags = 0;    // descriptor flag byte (VFP)
  int nullBit = -1;     // bit in _NullFlags telling the value is null
  int varBit = -1;      // bit in _NullFlags telling a V/Q/W value is shorter than its width
  bool system = false;  // _NullFlags itself: hidden from callers
};

struct Header {
  uint8_t version = 0x30;
  int year = 0, month = 0, day = 0;  // last update
  uint32_t recordCount = 0;
  uint16_t headerLength = 0;
  uint16_t recordLength = 0;
  uint8_t flags = 0;     // 0x01 structural index, 0x02 memo (VFP)
  uint8_t codePage = 0;  // code page mark; 0x03 = Windows-1252
};

inline constexpr uint8_t kHasIndexFlag = 0x01;
inline constexpr uint8_t kEofByte = 0x1A;
inline constexpr int kBackLinkSize = 263;

// The parsed header and field layout of a table file.
struct Layout {
  Header header;
  std::vector<Field> fields;  // in record order, including _NullFlags
  int nullFlagsField = -1;    // index into fields, -1 when none

  TableFormat format() const;
  bool hasMemoFile() const;   // the version byte or flags say a memo file belongs to the table
  bool memoIsDbt() const;     // dBASE memo (.DBT) rather than FoxPro (.FPT)
};

// Parses the header bytes (at least headerLength of them). Throws XbaseError 15 naming `item`
// when the header or a field descriptor does not parse.
Layout parseLayout(std::string_view bytes, const std::string& item);

// Builds the layout of a new table, checking names, types and widths (error 9 / 1806 on a bad
// field list), and its header bytes.
Layout newLayout(const std::vector<FieldDef>& defs, TableFormat format, uint8_t codePage);
std::string headerBytes(const Layout& layout);

// The 8 bytes at offset 1..8 of the header: last update date and record count.
std::string countBytes(uint32_t count);

// A record of blank values (deletion mark ' ').
std::string blankRecord(const Layout& layout);

// Field values within a record buffer. Memo fields give/take the block number here; the table
// layer reads and writes the memo text.
bool isNull(const Layout& layout, std::string_view rec, const Field& f);
void setNull(const Layout& layout, std::string& rec, const Field& f, bool null);
Value decodeField(const Layout& layout, std::string_view rec, const Field& f);  // not for M/G/W
// Throws 39 when a number does not fit its field, 9 when the value has the wrong type.
void encodeField(const Layout& layout, std::string& rec, const Field& f, const Value& v);
bool isMemo(char type);  // M, G and W keep their value in the memo file
uint32_t memoBlock(std::string_view rec, const Field& f);
void setMemoBlock(std::string& rec, const Field& f, uint32_t block);

// The check made of a table file's header without opening it as a table.
struct HeaderCheck {
  enum Status { Ok = 0, CannotOpen = 1, TooSmall = 2, ZeroRecordLength = 3, CountMismatch = 4,
                Corrupt = 5 };
  Status status = Ok;
  Header header;
  uint64_t fileSize = 0;
  int64_t countDifference = 0;  // records the file holds minus the header's count (CountMismatch)
};
HeaderCheck checkHeader(const std::string& path);
// The file holds no more than the start of a new table's header, as a creation that a full
// disk or a kill cut off leaves it: shorter than any header, or than its own header with no
// record counted. No row can be in it.
bool headerCutShort(const std::string& path);

}  // namespace vy::table
