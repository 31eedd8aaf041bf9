// Load -> save -> load over every workbook of the shared corpus and samples that we can read: the
// second load must find what the first one held.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "workbook/biff/biff_reader.h"
#include "workbook/biff/biff_write_book.h"
#include "workbook/biff/biff_writer.h"
#include "workbook/cfb/cfb.h"
#include "workbook/core/error.h"
#include "workbook/formula/formula_codec.h"
#include "workbook/core/model.h"

namespace darvik::wb {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> CorpusFiles() {
  std::vector<fs::path> out;
  fs::path shared = DARVIK_SHARED_DIR;
  for (const char* dir : {"corpus/poi", "corpus/xlrd", "samples/program", "samples/houses-moku",
                          "samples/expected", "samples/houses-mpule"}) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(shared / dir, ec))
      if (e.path().extension() == ".xls") out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Differences between two loads of the same workbook, one line each (empty: none).
class Comparer {
 public:
  Comparer(const Workbook& a, const Workbook& b) : a_(a), b_(b) {}

  std::vector<std::string> Run() {
    Check(a_.sheets.size() == b_.sheets.size(), "sheet count");
    if (!out_.empty()) return out_;
    for (size_t i = 0; i < a_.sheets.size(); ++i) Sheets(static_cast<int>(i));
    Check(a_.names.size() == b_.names.size(), "name count");
    for (size_t i = 0; i < a_.names.size() && i < b_.names.size(); ++i) Names(i);
    Check(a_.date1904 == b_.date1904, "date system");
    Check(a_.active_sheet == b_.active_sheet, "active sheet");
    return out_;
  }

 private:
  void Check(bool ok, const std::string& what) {
    if (!ok && out_.size() < 20) out_.push_back(what);
  }

  bool SameXf(uint16_t x, uint16_t y) {
    const Xf& p = a_.XfAt(x);
    const Xf& q = b_.XfAt(y);
    Xf pp = p, qq = q;
    pp.font = qq.font = 0;
    pp.format = qq.format = 0;
    pp.parent = qq.parent = 0;
    return pp == qq && a_.FontAt(p.font) == b_.FontAt(q.font) &&
           a_.FormatCode(p.format) == b_.FormatCode(q.format) &&
           (p.is_style || a_.XfAt(p.parent) == b_.XfAt(q.parent) ||
            (p.parent >= a_.xfs.size() && q.parent >= b_.xfs.size()));
  }

  void Sheets(int si) {
    const Sheet& s = *a_.sheets[si];
    const Sheet& t = *b_.sheets[si];
    std::string at = "sheet " + std::to_string(si + 1) + " ";
    Check(s.name == t.name, at + "name");
    Check(s.kind == t.kind, at + "kind");
    Check(s.visibility == t.visibility, at + "visibility");
    Check(s.cell_count() == t.cell_count(), at + "cell count " + std::to_string(s.cell_count()) +
                                                " vs " + std::to_string(t.cell_count()));
    s.ForEachCell([&](int32_t r, const Cell& c) {
      const Cell* d = t.Find(r, c.col);
      std::string where = at + CellName(r, c.col) + " ";
      if (!d) {
        Check(false, where + "missing");
        return;
      }
      Check(c.value == d->value, where + "value");
      Check(SameXf(c.xf, d->xf), where + "format");
      Check(c.has_formula() == d->has_formula(), where + "formula presence");
      if (c.formula && d->formula) {
        std::string x = RenderFormula(*c.formula, a_, si, r, c.col);
        std::string y = RenderFormula(*d->formula, b_, si, r, c.col);
        Check(x == y, where + "formula " + x + " vs " + y);
      }
      Check(c.in_array() == d->in_array(), where + "array membership");
      Check(c.in_table() == d->in_table(), where + "table membership");
    });
    Check(s.merged == t.merged, at + "merged ranges");
    Check(s.col_infos.size() == t.col_infos.size(), at + "column count");
    for (size_t i = 0; i < s.col_infos.size() && i < t.col_infos.size(); ++i) {
      const ColInfo& p = s.col_infos[i];
      const ColInfo& q = t.col_infos[i];
      Check(p.first == q.first && p.last == q.last && p.width == q.width && p.hidden == q.hidden &&
                p.outline_level == q.outline_level && SameXf(p.xf, q.xf),
            at + "column " + std::to_string(p.first));
    }
    Check(s.default_col_width == t.default_col_width, at + "default column width");
    Check(s.default_row_height == t.default_row_height, at + "default row height");
    size_t rows = std::max(s.row_infos.size(), t.row_infos.size());
    for (size_t r = 0; r < rows; ++r) {
      RowInfo def;
      def.height = s.default_row_height;
      const RowInfo* p = s.RowInfoAt(static_cast<int32_t>(r));
      const RowInfo* q = t.RowInfoAt(static_cast<int32_t>(r));
      // A row written because it holds cells reads back with the default height.
      if (!p) p = &def;
      if (!q) q = &def;
      Check(p->height == q->height && p->hidden == q->hidden && p->custom_height == q->custom_height &&
                p->outline_level == q->outline_level && p->has_xf == q->has_xf &&
                (!p->has_xf || SameXf(p->xf, q->xf)),
            at + "row " + std::to_string(r + 1));
    }
    const PageSetup& p = s.page_setup;
    const PageSetup& q = t.page_setup;
    Check(p.paper_size == q.paper_size && p.scale == q.scale && p.fit_width == q.fit_width &&
              p.fit_height == q.fit_height && p.fit_to_page == q.fit_to_page &&
              p.landscape == q.landscape && p.left_margin == q.left_margin &&
              p.right_margin == q.right_margin && p.top_margin == q.top_margin &&
              p.bottom_margin == q.bottom_margin && p.header == q.header && p.footer == q.footer &&
              p.h_center == q.h_center && p.v_center == q.v_center &&
              p.print_gridlines == q.print_gridlines && p.print_headings == q.print_headings &&
              p.row_breaks == q.row_breaks && p.col_breaks == q.col_breaks &&
              p.header_margin == q.header_margin && p.footer_margin == q.footer_margin,
          at + "page setup");
    Check(s.window.show_gridlines == t.window.show_gridlines &&
              s.window.frozen == t.window.frozen && s.window.frozen_rows == t.window.frozen_rows &&
              s.window.frozen_cols == t.window.frozen_cols &&
              s.window.zoom_percent == t.window.zoom_percent,
          at + "window");
  }

  void Names(size_t i) {
    const DefinedName& p = a_.names[i];
    const DefinedName& q = b_.names[i];
    std::string at = "name " + p.name + " ";
    Check(p.name == q.name && p.builtin == q.builtin && p.sheet_scope == q.sheet_scope &&
              p.hidden == q.hidden,
          at + "definition");
    if (p.formula && q.formula)
      Check(RenderFormula(*p.formula, a_, std::max(p.sheet_scope, 0), 0, 0) ==
                RenderFormula(*q.formula, b_, std::max(q.sheet_scope, 0), 0, 0),
            at + "formula");
  }

  const Workbook& a_;
  const Workbook& b_;
  std::vector<std::string> out_;
};

std::vector<uint8_t> Save(const Workbook& book, bool reencode) {
  std::vector<cfb::StreamData> streams;
  biffw::WriteOptions opt;
  opt.reencode_formulas = reencode;
  streams.push_back({"Workbook", biffw::BuildWorkbookStream(book, opt)});
  return cfb::WriteCompoundFile(streams, cfb::kExcelWorkbookClsid);
}

// Files whose second load differs for a reason that is the writer's documented behaviour.
const std::map<std::string, std::string> kExpected = {
    {"46368.xls", "a cell text of 32,768 characters: Excel's limit of 32,767 cuts one"},
    {"BOOK_in_capitals.xls", "a sheet name of 55 characters: Excel's limit of 31 cuts it"},
    {"64130.xls", "a BIFF5 chart sheet without a name: an empty worksheet named Sheet1 in its place"},
    {"clusterfuzz-testcase-minimized-POIHSSFFuzzer-4657005060816896.xls",
     "cells name cell formats beyond the XF table: written with the default format 15"},
    {"clusterfuzz-testcase-minimized-POIHSSFFuzzer-5436547081830400.xls",
     "columns name a cell format beyond the XF table: written with the default format 15"},
};

bool EncoderAvailable() {
  Formula one;
  Node n;
  n.kind = NodeKind::Number;
  n.payload.number = 1;
  one.nodes.push_back(n);
  struct NoTables : ExternSheetMap {
    uint16_t IndexFor(int16_t, int16_t, int16_t) override { return 0; }
    uint16_t IndexForExternName(int32_t) override { return 0; }
    std::pair<uint16_t, uint16_t> AddinFunction(std::string_view) override { return {0, 0}; }
  } none;
  return !EncodeFormulaBiff8(one, FormulaUse::Cell, 0, 0, none).rgce.empty();
}

void RoundTrip(bool reencode) {
  auto files = CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "no corpus in " << DARVIK_SHARED_DIR;
  const bool encoder = EncoderAvailable();
  int read = 0, passed = 0, expected = 0, pending = 0;
  std::ostringstream failures;
  for (const fs::path& f : files) {
    std::unique_ptr<Workbook> a;
    try {
      a = ReadWorkbookFile(f.string());
    } catch (const WorkbookError&) {
      continue;  // refused with a reason: nothing to save
    }
    ++read;
    std::vector<std::string> diffs;
    try {
      auto bytes = Save(*a, reencode);
      auto b = ReadWorkbookBytes(bytes, f.filename().string());
      diffs = Comparer(*a, *b).Run();
    } catch (const std::exception& e) {
      diffs.push_back(std::string("save or reload failed: ") + e.what());
    }
    if (!encoder && a->biff_version != 8 && !diffs.empty() &&
        diffs[0].find("数式を書き出せません") != std::string::npos) {
      ++pending;  // BIFF5 formulas need the encoder
    } else if (diffs.empty()) {
      ++passed;
    } else if (kExpected.count(f.filename().string())) {
      ++expected;
    } else {
      failures << f.filename().string() << ":";
      for (const auto& d : diffs) failures << " [" << d << "]";
      failures << "\n";
    }
  }
  std::printf("round trip%s: %d readable, %d identical, %d documented exceptions%s\n",
              reencode ? " (formulas encoded afresh)" : "", read, passed, expected,
              pending ? (", " + std::to_string(pending) + " waiting for the formula encoder").c_str() : "");
  EXPECT_EQ(failures.str(), "");
}

TEST(RoundTripCorpus, SecondLoadFindsWhatTheFirstHeld) { RoundTrip(false); }

TEST(RoundTripCorpus, SameWithEveryFormulaEncodedAfresh) {
  if (!EncoderAvailable()) GTEST_SKIP() << "formula encoder not available";
  RoundTrip(true);
}

}  // namespace
}  // namespace darvik::wb
