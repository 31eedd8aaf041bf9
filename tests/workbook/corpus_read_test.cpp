// The real .xls corpus of the shared test data (skipped when absent): every file loads or is
// refused with a reason, the refusals are exactly the files that deserve one, and the cell values
// of files cross-checked against LibreOffice stay what they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

#include "workbook/biff/biff_reader.h"
#include "workbook/core/error.h"
#include "workbook/formula/formula_codec.h"

namespace darvik::wb {
namespace {

namespace fs = std::filesystem;
const fs::path kCorpus = fs::path(DARVIK_SHARED_DIR) / "corpus";

std::vector<fs::path> CorpusFiles() {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const char* part : {"poi", "xlrd"})
    for (const auto& e : fs::directory_iterator(kCorpus / part, ec))
      // Only the workbooks: office programs may leave lock files (".~lock.NAME#") beside them.
      if (e.is_regular_file() && e.path().extension() == ".xls" && e.path().filename().string()[0] != '.')
        files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

// What the values of a workbook add up to, over the cells dump lists.
struct Fingerprint {
  size_t cells = 0, numbers = 0, texts = 0, formulas = 0;
  uint64_t hash = 1469598103934665603ull;  // FNV-1a over kinds and values in dump order
  void Mix(const void* p, size_t n) {
    for (size_t i = 0; i < n; ++i) hash = (hash ^ static_cast<const uint8_t*>(p)[i]) * 1099511628211ull;
  }
  bool operator==(const Fingerprint&) const = default;
};

Fingerprint Values(const Workbook& book) {
  Fingerprint f;
  for (const auto& sheet : book.sheets) {
    if (sheet->kind != SheetKind::Worksheet && sheet->kind != SheetKind::MacroSheet) continue;
    sheet->ForEachCell([&](int32_t row, const Cell& c) {
      if (c.value.empty() && !c.has_formula()) return;
      ++f.cells;
      f.formulas += c.has_formula();
      f.Mix(&row, sizeof row);
      f.Mix(&c.col, sizeof c.col);
      uint8_t kind = static_cast<uint8_t>(c.value.kind());
      f.Mix(&kind, 1);
      switch (c.value.kind()) {
        case ValueKind::Number: {
          ++f.numbers;
          double v = c.value.number();
          f.Mix(&v, sizeof v);
          break;
        }
        case ValueKind::Text:
          ++f.texts;
          f.Mix(c.value.text().data(), c.value.text().size());
          break;
        case ValueKind::Bool: f.Mix("b", c.value.boolean() ? 1 : 0); break;
        case ValueKind::Error: {
          uint8_t e = static_cast<uint8_t>(c.value.error());
          f.Mix(&e, 1);
          break;
        }
        case ValueKind::Empty: break;
      }
    });
  }
  return f;
}

TEST(CorpusRead, EveryFileLoadsOrIsRefusedWithAReason) {
  if (!fs::exists(kCorpus)) GTEST_SKIP() << "no shared corpus";
  // The files that cannot be read, and why: a password of their own (50833.xls, encrypted with
  // the default password, opens), and
  // damaged files (a truncated stream, fuzzed containers).
  const std::map<std::string, WorkbookErrorKind> expected_refusals = {
      {"35897-type4.xls", WorkbookErrorKind::Encrypted},
      {"51832.xls", WorkbookErrorKind::Encrypted},
      {"password.xls", WorkbookErrorKind::Encrypted},
      {"61300.xls", WorkbookErrorKind::Corrupt},
      {"clusterfuzz-testcase-minimized-POIHSSFFuzzer-4819588401201152.xls", WorkbookErrorKind::Corrupt},
      {"clusterfuzz-testcase-minimized-POIHSSFFuzzer-5175219985448960.xls", WorkbookErrorKind::Corrupt},
      {"clusterfuzz-testcase-minimized-POIHSSFFuzzer-5786329142919168.xls", WorkbookErrorKind::Corrupt},
      {"clusterfuzz-testcase-minimized-POIHSSFFuzzer-5889658057523200.xls", WorkbookErrorKind::Corrupt},
      {"clusterfuzz-testcase-minimized-POIHSSFFuzzer-6137883240824832.xls", WorkbookErrorKind::Corrupt},
      {"clusterfuzz-testcase-minimized-POIHSSFFuzzer-6322470200934400.xls", WorkbookErrorKind::Corrupt},
      {"clusterfuzz-testcase-minimized-POIHSSFFuzzer-6537773940867072.xls", WorkbookErrorKind::Corrupt},
  };
  std::map<std::string, WorkbookErrorKind> refused;
  size_t loaded = 0;
  for (const fs::path& file : CorpusFiles()) {
    const std::string name = file.filename().string();
    try {
      auto book = ReadWorkbookFile(file.string());
      ++loaded;
      // The model is consistent, and every formula renders.
      for (size_t s = 0; s < book->sheets.size(); ++s) {
        const Sheet& sheet = *book->sheets[s];
        sheet.ForEachCell([&](int32_t row, const Cell& c) {
          if (c.in_array()) {
            ASSERT_GE(sheet.ArrayIndex(row, c), 0) << name;
            ASSERT_LT(sheet.ArrayIndex(row, c), static_cast<int32_t>(sheet.arrays.size())) << name;
          }
          if (c.in_table()) {
            ASSERT_GE(sheet.TableIndex(row, c), 0) << name;
            ASSERT_LT(sheet.TableIndex(row, c), static_cast<int32_t>(sheet.tables.size())) << name;
          }
          if (c.formula) RenderFormula(*c.formula, *book, static_cast<int>(s), row, c.col);
        });
        if (book->biff_version < 5) continue;  // old worksheets keep no records to write back
        ASSERT_FALSE(sheet.records.empty()) << name << " sheet " << s;
        EXPECT_EQ(sheet.records.front().id, 0x0809) << name;
      }
      for (const DefinedName& n : book->names)
        if (n.formula) RenderFormula(*n.formula, *book, std::max(n.sheet_scope, 0), 0, 0);
    } catch (const WorkbookError& e) {
      refused[name] = e.kind();
      EXPECT_GT(e.message().size(), 20u) << name;
      EXPECT_EQ(e.path(), file.string());
    }
  }
  EXPECT_EQ(refused, expected_refusals);
  EXPECT_GT(loaded, 300u);
}

TEST(CorpusRead, ValuesCrossCheckedWithLibreOffice) {
  if (!fs::exists(kCorpus)) GTEST_SKIP() << "no shared corpus";
  // Files whose every listed cell, kind and value LibreOffice reads the same (tools/lo_dump.py),
  // BIFF5 ones among them; the fingerprints pin what we read then.
  struct Case {
    const char* file;
    Fingerprint values;
  };
  const Case cases[] = {
      {"poi/46904.xls", {92265, 24938, 67327, 0, 0x7a2c6a0fd027c8aaull}},
      {"poi/at.gv.land-oberoesterreich.www_cps_rde_xbcr_SID-4A1B954F-5C07F98E_ooe_stat_download_bp10.xls", {29920, 24579, 1075, 15583, 0xd155ea3e324b8515ull}},
      {"poi/45365-2.xls", {16598, 15909, 689, 0, 0x007a11c7eb901628ull}},
      {"poi/florida_data.ashx.xls", {14195, 10178, 4017, 5233, 0x5f6dc26221918eb4ull}},
      {"poi/12843-1.xls", {4541, 3272, 1269, 766, 0x3d66784ea00f4b96ull}},
      {"poi/54686_fraction_formats.xls", {4615, 4602, 13, 4245, 0xd5549eb82c0af3e6ull}},
      {"poi/19599-1.xls", {2211, 421, 1776, 408, 0x445543a8aabcd1ceull}},
      {"poi/WORKBOOK_in_capitals.xls", {1947, 1246, 701, 0, 0x9f3c61f38e27eff0ull}},
      {"poi/31749.xls", {1049, 4, 485, 597, 0x5dc35ddac2cce4ffull}},
      {"xlrd/profiles.xls", {928, 798, 130, 336, 0xfc940b15542ec7c2ull}},
      {"poi/ContinueRecordProblem.xls", {81, 0, 81, 0, 0x6dcd1672fd965658ull}},
      {"poi/SharedFormulaTest.xls", {64, 64, 0, 32, 0x307d26c9a5cee401ull}},
      {"poi/shared_formulas.xls", {81, 0, 81, 40, 0x3b05f5781f6c1641ull}},
      {"poi/59074.xls", {245, 18, 227, 0, 0x9e5ee2830d93f9dcull}},
      {"poi/testEXCEL_5.xls", {46, 41, 5, 37, 0x7e1693067282e6aaull}},
      {"poi/chinese-provinces.xls", {8, 0, 8, 0, 0xb96de5800fccf535ull}},
      {"poi/unicodeNameRecord.xls", {8, 0, 8, 0, 0xda60f61079a380c7ull}},
      {"xlrd/Formate.xls", {40, 23, 17, 0, 0xc514b4a2454860fcull}},
      {"poi/1900DateWindowing.xls", {2, 2, 0, 0, 0xbbb23620d6fc38b2ull}},
      {"poi/rk.xls", {1, 1, 0, 0, 0x89f6fc99a81161bfull}},
      {"xlrd/corrupted_error.xls", {1341, 786, 555, 0, 0x480a7dbe709ca171ull}},
  };
  for (const Case& c : cases) {
    auto book = ReadWorkbookFile((kCorpus / c.file).string());
    Fingerprint got = Values(*book);
    EXPECT_EQ(got.cells, c.values.cells) << c.file;
    EXPECT_EQ(got.numbers, c.values.numbers) << c.file;
    EXPECT_EQ(got.texts, c.values.texts) << c.file;
    EXPECT_EQ(got.formulas, c.values.formulas) << c.file;
    EXPECT_EQ(got.hash, c.values.hash) << c.file;
  }
}

}  // namespace
}  // namespace darvik::wb
