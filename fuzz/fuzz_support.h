// Helpers shared by the fuzz targets: taking typed fields off the front of the input, and the
// EXTERNSHEET mapping a writer that keeps the workbook's own table would use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "tests/workbook/extern_map_support.h"
#include "workbook/formula/formula_codec.h"
#include "workbook/core/model.h"

namespace darvik::fuzz {

// Fields off the front of the input; past the end every field reads as zero.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
  uint32_t u32() { return u16() | (static_cast<uint32_t>(u16()) << 16); }
  double f64() {
    uint64_t bits = u32() | (static_cast<uint64_t>(u32()) << 32);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
  }
  // Up to n bytes.
  std::span<const uint8_t> bytes(size_t n) {
    n = std::min(n, size_ - at_);
    std::span<const uint8_t> s(data_ + at_, n);
    at_ += n;
    return s;
  }
  std::span<const uint8_t> rest() { return bytes(size_ - at_); }
  // Text up to the next NUL (dropped) or the end.
  std::string_view text() {
    const char* p = reinterpret_cast<const char*>(data_ + at_);
    size_t n = 0;
    while (at_ + n < size_ && data_[at_ + n] != 0) ++n;
    std::string_view s(p, n);
    at_ += n + (at_ + n < size_ ? 1 : 0);
    return s;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// A property every input must keep was broken. The fuzzers stop as on a crash, so that the input
// is saved; the regression test that replays saved inputs throws instead, to name the file.
class InvariantBroken : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};
inline bool& FailThrows() {
  static bool throws = false;
  return throws;
}
[[noreturn]] inline void Fail(const std::string& what) {
  if (FailThrows()) throw InvariantBroken(what);
  std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
  std::abort();
}

// A cell in an array formula or a data table names one the sheet has.
inline void CheckGroupIndexes(const wb::Sheet& sheet, int32_t row, const wb::Cell& cell) {
  const int32_t array = sheet.ArrayIndex(row, cell), table = sheet.TableIndex(row, cell);
  if (cell.in_array() && (array < 0 || array >= static_cast<int32_t>(sheet.arrays.size())))
    Fail("array index past the sheet's arrays");
  if (cell.in_table() && (table < 0 || table >= static_cast<int32_t>(sheet.tables.size())))
    Fail("table index past the sheet's tables");
}

// The EXTERNSHEET table and add-in names as a writer builds them: the workbook's own, plus an
// entry for every reference or add-in function that has none yet (added to the workbook, so that
// the tokens decode against the same table).
class GrowingExternMap : public test::WorkbookExternMap {
 public:
  explicit GrowingExternMap(wb::Workbook& book) : WorkbookExternMap(book), book_(book) {}
  uint16_t IndexFor(int16_t b, int16_t s1, int16_t s2) override {
    int want = b == wb::kThisBook ? Self() : b;
    if (want < 0 || want >= static_cast<int>(book_.external_books.size())) return 0xFFFF;
    return Find(want, s1, s2);
  }
  std::pair<uint16_t, uint16_t> AddinFunction(std::string_view name) override {
    int b = -1;
    for (size_t i = 0; i < book_.external_books.size(); ++i)
      if (book_.external_books[i].kind == wb::ExternalBook::Kind::AddIn) b = static_cast<int>(i);
    if (b < 0) {
      book_.external_books.push_back({.kind = wb::ExternalBook::Kind::AddIn});
      b = static_cast<int>(book_.external_books.size() - 1);
    }
    auto& names = book_.external_books[b].names;
    size_t k = 0;
    while (k < names.size() && names[k].name != name) ++k;
    if (k == names.size()) names.push_back({.name = std::string(name)});
    return {static_cast<uint16_t>(k + 1), Find(b, -1, -1)};
  }

 private:
  int Self() {
    for (size_t i = 0; i < book_.external_books.size(); ++i)
      if (book_.external_books[i].kind == wb::ExternalBook::Kind::Self) return static_cast<int>(i);
    book_.external_books.push_back({.kind = wb::ExternalBook::Kind::Self});
    return static_cast<int>(book_.external_books.size() - 1);
  }
  uint16_t Find(int b, int s1, int s2) {
    auto& t = book_.extern_sheets;
    for (size_t i = 0; i < t.size(); ++i)
      if (t[i].book == b && t[i].first_sheet == s1 && t[i].last_sheet == s2) return static_cast<uint16_t>(i);
    t.push_back({b, s1, s2});
    return static_cast<uint16_t>(t.size() - 1);
  }
  wb::Workbook& book_;
};

}  // namespace darvik::fuzz
