// The record layer of a BIFF stream: records with their CONTINUE records, and a cursor that reads
// fields and strings across CONTINUE boundaries. Every length is checked against the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "workbook/biff/records.h"

namespace darvik::wb::biff {

using rec::kContinue;

// One logical record: the record and the CONTINUE records that follow it.
struct Record {
  uint16_t id = 0;
  size_t offset = 0;  // stream position of the record header
  std::span<const uint8_t> data;
  std::vector<std::span<const uint8_t>> continues;
  size_t end = 0;  // stream position after the last CONTINUE
};

// Walks the records of a stream. A record that runs past the end of the stream throws
// WorkbookError (Corrupt).
class RecordReader {
 public:
  explicit RecordReader(std::span<const uint8_t> stream, size_t offset = 0)
      : stream_(stream), pos_(offset) {}
  // The next record with its CONTINUE records; false at the end of the stream (fewer than four
  // bytes left).
  bool Next(Record& out);
  // The id and length at `offset` without consuming anything; false when no header fits.
  bool Peek(size_t offset, uint16_t& id, uint16_t& length) const;
  size_t position() const { return pos_; }
  void Seek(size_t offset) { pos_ = offset; }
  size_t size() const { return stream_.size(); }

 private:
  std::span<const uint8_t> stream_;
  size_t pos_ = 0;
};

// Thrown by Cursor when a field reaches past the end of its record; the reader treats the record
// as damaged and goes on with the next one.
struct RecordTooShort {};

// Reads a record's fields in order, crossing into its CONTINUE records where a field does not fit.
class Cursor {
 public:
  explicit Cursor(const Record& r) : Cursor(r.data, r.continues) {}
  Cursor(std::span<const uint8_t> data, std::span<const std::span<const uint8_t>> continues = {})
      : seg_(data), rest_(continues) {}

  uint8_t U8() {
    if (pos_ < seg_.size()) return seg_[pos_++];
    uint8_t b;
    ReadSlow(&b, 1);
    return b;
  }
  uint16_t U16() {
    if (pos_ + 2 <= seg_.size()) {
      uint16_t v = static_cast<uint16_t>(seg_[pos_] | (seg_[pos_ + 1] << 8));
      pos_ += 2;
      return v;
    }
    uint8_t b[2];
    ReadSlow(b, 2);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
  }
  int16_t I16() { return static_cast<int16_t>(U16()); }
  // Inline when the field lies in the current part: every cell record reads them.
  uint32_t U32() {
    if (pos_ + 4 <= seg_.size()) {
      const uint8_t* p = seg_.data() + pos_;
      pos_ += 4;
      return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
             (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    }
    return U32Slow();
  }
  double F64() {
    if (pos_ + 8 <= seg_.size()) {
      const uint8_t* p = seg_.data() + pos_;
      pos_ += 8;
      uint64_t bits = 0;
      for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
      double v;
      std::memcpy(&v, &bits, sizeof v);
      return v;
    }
    return F64Slow();
  }
  void Read(uint8_t* out, size_t n);
  void Skip(size_t n);
  // Bytes left in this record and its CONTINUE records.
  size_t Remaining() const;
  bool AtEnd() const { return Remaining() == 0; }
  // Bytes left in the current record part only.
  size_t RemainingInSegment() const { return seg_.size() - pos_; }
  // The next n bytes when they lie in the current part (no copy); empty span otherwise.
  std::span<const uint8_t> Contiguous(size_t n);

  // BIFF8 Unicode string: length (8 or 16 bit), option flags, optional rich-text and phonetic
  // parts (skipped). Characters split over a CONTINUE record carry a fresh option byte there.
  std::string UnicodeString(bool length16);
  // The characters of a BIFF8 string whose length is known: option flags first.
  std::string UnicodeStringNoLength(uint32_t length);
  // Characters only (flags already read); `wide` as the option flags say.
  std::string UnicodeChars(uint32_t length, bool wide);
  // A BIFF2-BIFF5 byte string (8 or 16 bit length), decoded by the code page.
  std::string ByteString(bool length16, uint16_t code_page);
  std::string ByteChars(uint32_t length, uint16_t code_page);

 private:
  void ReadSlow(uint8_t* out, size_t n);
  uint32_t U32Slow();
  double F64Slow();
  bool NextSegment();

  std::span<const uint8_t> seg_;
  size_t pos_ = 0;
  std::span<const std::span<const uint8_t>> rest_;
  size_t next_ = 0;  // index into rest_ of the part after seg_
};

// Appends the record's data and its CONTINUE parts into one buffer.
std::vector<uint8_t> Concatenate(const Record& r);

// Little-endian fields; 0 for a field that would run past the end (a short kept record).
inline uint16_t Get16(std::span<const uint8_t> d, size_t at) {
  return at + 1 < d.size() ? static_cast<uint16_t>(d[at] | (d[at + 1] << 8)) : 0;
}
inline uint32_t Get32(std::span<const uint8_t> d, size_t at) {
  return at + 3 < d.size() ? static_cast<uint32_t>(d[at]) | (static_cast<uint32_t>(d[at + 1]) << 8) |
                                 (static_cast<uint32_t>(d[at + 2]) << 16) |
                                 (static_cast<uint32_t>(d[at + 3]) << 24)
                           : 0;
}
double GetF64(std::span<const uint8_t> d, size_t at);
// An RK value (all four encodings: float or integer, with or without the factor 100).
double DecodeRk(uint32_t rk);

}  // namespace darvik::wb::biff
