// A workbook read from a file uses its stream up as it goes (the pages passed for good are given
// back): whatever order the sheet list gives the substreams in, shared, nested or pointing nowhere,
// and through the clear copy of an encrypted stream, the book is the one read from bytes the
// reader may not touch.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "encrypt_support.h"
#include "reader_builders.h"
#include "workbook/core/model.h"
#include "workbook/workbook_file.h"

namespace darvik::wb {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::CellHead;
using testing::Out;
using testing::Stream;

constexpr uint16_t kBof = 0x0809, kEof = 0x000A, kBoundSheet = 0x0085;

// A substream body of `cells` numbers (each record 18 bytes: 70,000 of them are 1.2 MB), the
// values telling the sheet and the cell apart. `nested`: a worksheet substream of a few cells
// inside, past the first megabyte, that a sheet list may point at.
Stream Body(int sheet, int cells, bool nested = false) {
  Stream s;
  for (int i = 0; i < cells; ++i) {
    s.rec(0x0203, CellHead(static_cast<uint16_t>(i % 60000), static_cast<uint16_t>(i / 60000)).f64(sheet * 1e6 + i));
    if (nested && i == cells - 1000) {
      s.bof(0x0010);
      for (uint16_t r = 0; r < 3; ++r) s.rec(0x0203, CellHead(r, 9).f64(-1.0 - r));
      s.eof();
    }
  }
  return s;
}

struct Layout {
  Bytes stream;
  std::vector<size_t> offset_fields;  // of the BOUNDSHEET records
  std::vector<size_t> substreams;     // where each depth-0 substream after the globals starts
  size_t nested = 0;                  // the nested substream's BOF, if any
};

Layout Build() {
  Layout l;
  l.stream = testing::MakeBiff8Stream(
      Stream(), {{"A", Body(0, 70000, true)}, {"B", Body(1, 70000)}, {"C", Body(2, 70000)}});
  size_t pos = 0;
  int depth = 0;
  bool globals = true;
  while (pos + 4 <= l.stream.size()) {
    const uint16_t id = testing::encrypt_detail::Get16(l.stream, pos), len = testing::encrypt_detail::Get16(l.stream, pos + 2);
    if (globals && id == kBoundSheet) l.offset_fields.push_back(pos + 4);
    if (id == kBof) {
      if (!globals && depth == 0) l.substreams.push_back(pos);
      if (!globals && depth == 1) l.nested = pos;
      ++depth;
    } else if (id == kEof) {
      --depth;
      if (depth == 0) globals = false;
    }
    pos += 4 + len;
  }
  return l;
}

void Patch(Bytes& b, size_t field, size_t offset) {
  for (int i = 0; i < 4; ++i) b[field + i] = static_cast<uint8_t>(offset >> (8 * i));
}

using Seen = std::vector<std::tuple<std::string, int32_t, int32_t, double>>;

Seen CellsOf(const Workbook& book) {
  Seen out;
  for (const auto& s : book.sheets)
    s->ForEachCell([&](int32_t row, const Cell& c) {
      out.emplace_back(s->name, row, c.col, c.value.is_number() ? c.value.number() : -99.0);
    });
  return out;
}

TEST(ReaderStreamUse, SheetsInAnyOrderReadFromAFileAsFromBytes) {
  const Layout base = Build();
  ASSERT_EQ(base.offset_fields.size(), 3u);
  ASSERT_EQ(base.substreams.size(), 3u);
  ASSERT_GT(base.nested, base.substreams[0] + (size_t{1} << 20));
  const size_t s0 = base.substreams[0], s1 = base.substreams[1], s2 = base.substreams[2];
  const size_t nowhere = 1;  // inside the globals' BOF: the reader takes the substreams in order
  struct Case {
    const char* what;
    std::vector<size_t> offsets;
  } cases[] = {
      {"in order", {s0, s1, s2}},
      {"backwards", {s2, s1, s0}},
      {"two sheets share one substream", {s1, s0, s0}},
      {"the last substream first", {s2, s0, s1}},
      {"a sheet inside another, read after it", {s0, base.nested, s2}},
      {"a sheet inside another, read before it", {base.nested, s2, s0}},
      {"a position pointing nowhere", {s0, nowhere, s2}},
  };
  // A folder of this run's own: other test runs may be under way on the machine.
  const fs::path dir =
      fs::temp_directory_path() /
      ("darvik-stream-use-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
       std::to_string(reinterpret_cast<uintptr_t>(&base)));
  fs::create_directories(dir);
  struct Removed {
    fs::path dir;
    ~Removed() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } removed{dir};
  for (const Case& c : cases) {
    for (bool encrypted : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (encrypted ? ", encrypted" : ""));
      Bytes stream = base.stream;
      for (size_t i = 0; i < 3; ++i) Patch(stream, base.offset_fields[i], c.offsets[i]);
      if (encrypted) stream = testing::EncryptStream(stream, testing::Encryption::Rc4, "VelvetSweatshop");
      const Bytes file = testing::MakeCfb({{"Workbook", stream}});
      const fs::path path = dir / "book.xls";
      {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
      }
      const Seen from_bytes = CellsOf(*LoadWorkbookBytes(file, "book.xls"));
      ASSERT_GT(from_bytes.size(), 140000u);
      const Seen from_file = CellsOf(*LoadWorkbookFile(path.string()));
      ASSERT_EQ(from_file.size(), from_bytes.size());
      EXPECT_TRUE(from_file == from_bytes);
    }
  }
}

}  // namespace
}  // namespace darvik::wb
