// The cell table of a sheet: ROW blocks, cells, formulas with their ARRAY, TABLE and STRING
// records, and the INDEX and DBCELL offsets.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "workbook/biff/book_writer.h"
#include "workbook/core/error.h"
#include "workbook/core/text.h"
#include "workbook/formula/function_info.h"

namespace darvik::wb::biffw {

std::vector<int32_t> BookWriter::UsedRows(const Sheet& sh) const {
  std::vector<int32_t> rows;
  int32_t n = std::max<int32_t>(sh.row_count(), static_cast<int32_t>(sh.row_infos.size()));
  n = std::min(n, kMaxRows);
  for (int32_t r = 0; r < n; ++r) {
    const Row* row = sh.RowAt(r);
    const RowInfo* info = sh.RowInfoAt(r);
    if ((row && !row->cells.empty()) || (info && !DefaultRowInfo(*info, sh.default_row_height)))
      rows.push_back(r);
  }
  return rows;
}

size_t BookWriter::RowBlockCount(const Sheet& sh) const {
  std::vector<int32_t> rows = UsedRows(sh);
  size_t blocks = 0;
  int32_t last = -1;
  for (int32_t r : rows) {
    if (r / 32 != last) ++blocks;
    last = r / 32;
  }
  return blocks;
}

void BookWriter::WriteCells(int si) {
  const Sheet& sh = *book_.sheets[si];
  const bool cells = IsCellSheet(sh);
  // DIMENSIONS: the used area of the cells.
  int32_t r1 = 0, r2 = 0, c1 = 0, c2 = 0;
  bool any = false;
  if (cells)
    sh.ForEachCell([&](int32_t row, const Cell& c) {
      if (!any) {
        r1 = row;
        c1 = c.col;
        any = true;
      }
      r2 = std::max(r2, row + 1);
      c1 = std::min<int32_t>(c1, c.col);
      c2 = std::max<int32_t>(c2, c.col + 1);
    });
  Bytes d;
  d.u32(static_cast<uint32_t>(r1));
  d.u32(static_cast<uint32_t>(r2));
  d.u16(static_cast<uint32_t>(c1));
  d.u16(static_cast<uint32_t>(c2));
  d.u16(0);
  s_.Record(kDimensions, d);
  if (!cells) return;

  std::vector<int32_t> rows = UsedRows(sh);
  if (index_pos_ && !rows.empty()) {
    s_.Patch32(index_pos_ + 4 + 4, static_cast<uint32_t>(rows.front()));
    s_.Patch32(index_pos_ + 4 + 8, static_cast<uint32_t>(rows.back() + 1));
  }
  const SheetPlan& plan = plans_[si];
  // Rows of a file that had no ROW record of their own get none: readers then size them
  // from their content, as they did in that file. Every other used row has its ROW record.
  std::vector<bool> had_row;
  if (!sh.records.empty()) {
    had_row.assign(kMaxRows, false);
    int depth = 0;
    for (const RawRecord& r : sh.records) {
      if (r.id == kBof) ++depth;
      if (r.id == kEof) --depth;
      if (depth == 1 && r.id == kRow && r.data.size() >= 2) had_row[Get16(r.data, 0)] = true;
    }
    for (int32_t row : sh.row_records)
      if (row >= 0 && row < kMaxRows) had_row[row] = true;
  }
  auto row_record = [&](int32_t r) {
    const RowInfo* info = sh.RowInfoAt(r);
    return had_row.empty() || had_row[r] || (info && !DefaultRowInfo(*info, sh.default_row_height));
  };
  size_t i = 0;
  while (i < rows.size()) {
    size_t j = i;
    while (j < rows.size() && rows[j] / 32 == rows[i] / 32) ++j;
    size_t first_row_pos = s_.pos();
    std::vector<bool> with_record;
    for (size_t k = i; k < j; ++k) {
      with_record.push_back(row_record(rows[k]));
      if (with_record.back()) WriteRow(sh, rows[k]);
    }
    std::vector<size_t> starts;  // cells of the rows with a ROW record
    for (size_t k = i; k < j; ++k) {
      if (with_record[k - i]) starts.push_back(s_.pos());
      WriteRowCells(sh, plan, rows[k]);
    }
    size_t dbcell = s_.pos();
    Bytes b;
    b.u32(static_cast<uint32_t>(dbcell - first_row_pos));
    for (size_t k = 0; k < starts.size(); ++k) {
      size_t off = k == 0 ? starts[0] - (first_row_pos + 20) : starts[k] - starts[k - 1];
      b.u16(off > 0xFFFF ? 0 : static_cast<uint32_t>(off));
    }
    s_.Record(kDbCell, b);
    index_blocks_.push_back(dbcell);
    i = j;
  }
}

std::optional<uint32_t> BookWriter::ToRk(double v) {
  auto same = [](double a, double b) { return std::memcmp(&a, &b, 8) == 0; };
  if (!std::isfinite(v)) return std::nullopt;
  if (v == std::floor(v) && v >= -536870912.0 && v < 536870912.0 && !(v == 0 && std::signbit(v))) {
    uint32_t rk = (static_cast<uint32_t>(static_cast<int32_t>(v)) << 2) | 2;
    if (same(DecodeRk(rk), v)) return rk;
  }
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  if ((bits & 0x3FFFFFFFFull) == 0) return static_cast<uint32_t>(bits >> 32);
  double w = v * 100;
  if (std::isfinite(w) && w == std::floor(w) && w >= -536870912.0 && w < 536870912.0) {
    uint32_t rk = (static_cast<uint32_t>(static_cast<int32_t>(w)) << 2) | 3;
    if (same(DecodeRk(rk), v)) return rk;
  }
  std::memcpy(&bits, &w, 8);
  if (std::isfinite(w) && (bits & 0x3FFFFFFFFull) == 0) {
    uint32_t rk = static_cast<uint32_t>(bits >> 32) | 1;
    if (same(DecodeRk(rk), v)) return rk;
  }
  return std::nullopt;
}

void BookWriter::WriteRowCells(const Sheet& sh, const SheetPlan& plan, int32_t r) {
  const Row* row = sh.RowAt(r);
  if (!row) return;
  const auto& cells = row->cells;
  size_t i = 0;
  while (i < cells.size()) {
    const Cell& c = cells[i];
    if (c.formula && !ValueOnly(sh, plan, r, c)) {
      WriteFormulaCell(sh, plan, r, c);
      ++i;
      continue;
    }
    if (c.value.empty()) {
      size_t j = i + 1;
      while (j < cells.size() && !cells[j].formula && cells[j].value.empty() &&
             cells[j].col == cells[j - 1].col + 1)
        ++j;
      Bytes b;
      b.u16(static_cast<uint32_t>(r));
      b.u16(c.col);
      if (j - i == 1) {
        b.u16(ValidXf(c.xf));
        s_.Record(kBlank, b);
      } else {
        for (size_t k = i; k < j; ++k) b.u16(ValidXf(cells[k].xf));
        b.u16(cells[j - 1].col);
        s_.Record(kMulBlank, b);
      }
      i = j;
      continue;
    }
    if (c.value.is_number()) {
      auto rk = ToRk(c.value.number());
      if (rk) {
        size_t j = i + 1;
        std::vector<uint32_t> rks{*rk};
        while (j < cells.size() && !cells[j].formula && cells[j].value.is_number() &&
               cells[j].col == cells[j - 1].col + 1) {
          auto next = ToRk(cells[j].value.number());
          if (!next) break;
          rks.push_back(*next);
          ++j;
        }
        Bytes b;
        b.u16(static_cast<uint32_t>(r));
        b.u16(c.col);
        if (rks.size() == 1) {
          b.u16(ValidXf(c.xf));
          b.u32(rks[0]);
          s_.Record(kRk, b);
        } else {
          for (size_t k = 0; k < rks.size(); ++k) {
            b.u16(ValidXf(cells[i + k].xf));
            b.u32(rks[k]);
          }
          b.u16(cells[j - 1].col);
          s_.Record(kMulRk, b);
        }
        i = j;
        continue;
      }
      Bytes b;
      b.u16(static_cast<uint32_t>(r));
      b.u16(c.col);
      b.u16(ValidXf(c.xf));
      b.f64(c.value.number());
      s_.Record(kNumber, b);
      ++i;
      continue;
    }
    Bytes b;
    b.u16(static_cast<uint32_t>(r));
    b.u16(c.col);
    b.u16(ValidXf(c.xf));
    if (c.value.is_text()) {
      b.u32(plan.sst.at(CellKey(r, c.col)));
      s_.Record(kLabelSst, b);
    } else {
      bool err = c.value.is_error();
      b.u8(err ? static_cast<uint8_t>(c.value.error()) : (c.value.boolean() ? 1 : 0));
      b.u8(err ? 1 : 0);
      s_.Record(kBoolErr, b);
    }
    ++i;
  }
}

void BookWriter::WriteFormulaCell(const Sheet& sh, const SheetPlan& plan, int32_t r, const Cell& c) {
  FormulaBytes local;
  const FormulaBytes* fb = nullptr;
  const ArrayFormula* array_head = nullptr;
  const DataTable* table_head = nullptr;
  const FormulaBytes* array_bytes = nullptr;
  if (const int32_t a = ArrayOf(sh, r, c); a >= 0) {
    const ArrayFormula& af = sh.arrays[a];
    local.rgce = {0x01, static_cast<uint8_t>(af.range.row1), static_cast<uint8_t>(af.range.row1 >> 8),
                  static_cast<uint8_t>(af.range.col1), static_cast<uint8_t>(af.range.col1 >> 8)};
    array_bytes = &plan.arrays[a];
    local.always_calc = array_bytes->always_calc;
    if (r == af.range.row1 && c.col == af.range.col1) array_head = &af;
    fb = &local;
  } else if (const int32_t ti = TableOf(sh, r, c); ti >= 0) {
    const DataTable& t = sh.tables[ti];
    local.rgce = {0x02, static_cast<uint8_t>(t.range.row1), static_cast<uint8_t>(t.range.row1 >> 8),
                  static_cast<uint8_t>(t.range.col1), static_cast<uint8_t>(t.range.col1 >> 8)};
    if (r == t.range.row1 && c.col == t.range.col1) table_head = &t;
    fb = &local;
  } else {
    fb = &plan.formulas.at(CellKey(r, c.col));
  }
  Bytes b;
  b.u16(static_cast<uint32_t>(r));
  b.u16(c.col);
  b.u16(ValidXf(c.xf));
  const CellValue& v = c.value;
  std::u16string text;
  bool string_result = false;
  switch (v.kind()) {
    case ValueKind::Number: b.f64(v.number()); break;
    case ValueKind::Text:
      if (!v.text().empty()) {
        text = ToUtf16Limited(v.text(), kMaxCellTextChars);
        string_result = true;
        b.u8(0x00);
        b.zeros(5);
        b.u16(0xFFFF);
        break;
      }
      [[fallthrough]];
    case ValueKind::Empty: b.u8(0x03); b.zeros(5); b.u16(0xFFFF); break;
    case ValueKind::Bool:
      b.u8(0x01); b.u8(0); b.u8(v.boolean() ? 1 : 0); b.zeros(3); b.u16(0xFFFF);
      break;
    case ValueKind::Error:
      b.u8(0x02); b.u8(0); b.u8(static_cast<uint8_t>(v.error())); b.zeros(3); b.u16(0xFFFF);
      break;
  }
  b.u16(fb->always_calc ? 0x0001 : 0);
  b.u32(0);
  b.u16(static_cast<uint32_t>(fb->rgce.size()));
  b.raw(fb->rgce);
  b.raw(fb->extra);
  s_.Record(kFormula, b);
  if (array_head) {
    Bytes a;
    a.u16(static_cast<uint32_t>(array_head->range.row1));
    a.u16(static_cast<uint32_t>(array_head->range.row2));
    a.u8(static_cast<uint32_t>(array_head->range.col1));
    a.u8(static_cast<uint32_t>(array_head->range.col2));
    a.u16((array_head->always_calc || array_bytes->always_calc) ? 0x0001 : 0);
    a.u32(0);
    a.u16(static_cast<uint32_t>(array_bytes->rgce.size()));
    a.raw(array_bytes->rgce);
    a.raw(array_bytes->extra);
    s_.Record(kArray, a);
  }
  if (table_head) {
    Bytes t;
    t.u16(static_cast<uint32_t>(table_head->range.row1));
    t.u16(static_cast<uint32_t>(table_head->range.row2));
    t.u8(static_cast<uint32_t>(table_head->range.col1));
    t.u8(static_cast<uint32_t>(table_head->range.col2));
    t.u16(table_head->flags);
    t.u16(static_cast<uint32_t>(table_head->input_row1));
    t.u16(static_cast<uint32_t>(table_head->input_col1));
    t.u16(static_cast<uint32_t>(table_head->input_row2));
    t.u16(static_cast<uint32_t>(table_head->input_col2));
    s_.Record(kTable, t);
  }
  if (string_result) s_.RecordWithTrailingString(kString, Bytes{}, text);
}

}  // namespace darvik::wb::biffw
