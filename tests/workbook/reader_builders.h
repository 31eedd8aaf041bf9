// Small builders for reader tests: BIFF records, workbook streams and compound files made in
// code, so that each test shows the bytes it is about.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace darvik::wb::testing {

using Bytes = std::vector<uint8_t>;

// Field writer for a record payload.
class Out {
 public:
  Out& u8(uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  Out& u16(uint32_t v) { return u8(v).u8(v >> 8); }
  Out& u32(uint32_t v) { return u16(v).u16(v >> 16); }
  Out& f64(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return u32(static_cast<uint32_t>(bits)).u32(static_cast<uint32_t>(bits >> 32));
  }
  Out& bytes(const Bytes& x) {
    b.insert(b.end(), x.begin(), x.end());
    return *this;
  }
  Out& ascii(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  // BIFF8 string, 8-bit characters (all below U+0100), with a 16- or 8-bit length.
  Out& str16(const std::string& latin1) { return u16(static_cast<uint32_t>(latin1.size())).u8(0).ascii(latin1); }
  Out& str8(const std::string& latin1) { return u8(static_cast<uint32_t>(latin1.size())).u8(0).ascii(latin1); }
  // BIFF8 string of UTF-16 characters with a 16-bit length.
  Out& wide16(const std::u16string& s) {
    u16(static_cast<uint32_t>(s.size())).u8(1);
    for (char16_t c : s) u16(c);
    return *this;
  }
  Bytes b;
};

// A stream of records. Offsets of BOUNDSHEET records are patched by `PatchSheetOffset`.
class Stream {
 public:
  Stream& rec(uint16_t id, const Bytes& data) {
    Out o;
    o.u16(id).u16(static_cast<uint32_t>(data.size())).bytes(data);
    bytes.insert(bytes.end(), o.b.begin(), o.b.end());
    return *this;
  }
  Stream& rec(uint16_t id, const Out& data) { return rec(id, data.b); }
  Stream& bof(uint16_t type, uint16_t version = 0x0600) {
    Out o;
    o.u16(version).u16(type).u16(0x0DBB).u16(0x07CC);
    if (version == 0x0600) o.u32(0).u32(0x0006);
    return rec(0x0809, o);
  }
  Stream& eof() { return rec(0x000A, Bytes{}); }
  // BOUNDSHEET whose offset is filled in later; returns the position of the offset field.
  size_t boundsheet(const std::string& name, uint8_t type = 0, uint8_t state = 0, bool biff8 = true) {
    size_t at = bytes.size() + 4;
    Out o;
    o.u32(0).u8(state).u8(type);
    if (biff8) o.str8(name);
    else o.u8(static_cast<uint32_t>(name.size())).ascii(name);
    rec(0x0085, o);
    return at;
  }
  void PatchSheetOffset(size_t field, size_t offset) {
    for (int i = 0; i < 4; ++i) bytes[field + i] = static_cast<uint8_t>(offset >> (8 * i));
  }
  size_t size() const { return bytes.size(); }
  Bytes bytes;
};

// A compound file holding these streams (names joined by '/' make storages), written the plain
// way: header, FAT (with DIFAT sectors when more than 109 FAT sectors are needed), mini stream
// for streams under 4096 bytes, directory as a chain of right siblings.
struct CfbLayout {
  Bytes file;
  std::map<std::string, uint32_t> start_sector;  // regular streams
  std::map<std::string, size_t> dir_entry;       // directory entry index per path
  uint32_t dir_start = 0;
  size_t sector_size = 512;
  size_t SectorOffset(uint32_t s) const { return (s + 1) * sector_size; }
  uint32_t FatEntry(uint32_t s) const;
  void SetFatEntry(uint32_t s, uint32_t v);
  size_t DirEntryOffset(size_t index) const;  // byte offset of a directory entry (first dir sector chain)
  std::vector<uint32_t> fat_sectors;
  std::vector<uint32_t> dir_sectors;
};

CfbLayout BuildCfb(const std::vector<std::pair<std::string, Bytes>>& streams, int sector_shift = 9);

inline Bytes MakeCfb(const std::vector<std::pair<std::string, Bytes>>& streams, int sector_shift = 9) {
  return BuildCfb(streams, sector_shift).file;
}

// A minimal BIFF8 workbook: globals with fonts, 16 XFs, the given extra globals records, one
// BOUNDSHEET per sheet body; each body is the sheet's records between its BOF and EOF.
struct SheetSpec {
  std::string name;
  Stream body;
  uint8_t type = 0;
  uint16_t bof_type = 0x0010;
};
Bytes MakeBiff8Stream(const Stream& globals_extra, std::vector<SheetSpec> sheets, uint16_t version = 0x0600);
inline Bytes MakeBiff8File(const Stream& globals_extra, std::vector<SheetSpec> sheets) {
  return MakeCfb({{"Workbook", MakeBiff8Stream(globals_extra, std::move(sheets))}});
}

// Cell record payloads.
inline Out CellHead(uint16_t row, uint16_t col, uint16_t xf = 15) {
  Out o;
  o.u16(row).u16(col).u16(xf);
  return o;
}
// A FORMULA record: `result` the 8 bytes of the cached value, no flags.
inline Out FormulaRec(uint16_t row, uint16_t col, const Bytes& result, const Bytes& rgce) {
  Out o = CellHead(row, col);
  o.bytes(result).u16(0).u32(0).u16(static_cast<uint32_t>(rgce.size())).bytes(rgce);
  return o;
}

}  // namespace darvik::wb::testing
