// What the Calculator's own files share: the bits it keeps in each cell and small helpers over
// formula trees. Internal to calc/.
#pragma once

#include <algorithm>
#include <cstdint>

#include "workbook/core/model.h"

namespace darvik::wb::calc_detail {

// Bits of Cell::calc.
constexpr CalcFlags kDirty = 1;          // the formula's value is stale
constexpr CalcFlags kInProgress = 2;     // being computed (further up the C++ stack)
constexpr CalcFlags kPending = 4;        // waiting on the work list for a precedent
constexpr CalcFlags kCircular = 8;       // met as part of a cycle in this computation
constexpr CalcFlags kTaintVolatile = 16; // the value came through a clock, random or environment function
constexpr CalcFlags kReported = 32;      // a CellReport is stored for the cell
constexpr CalcFlags kTaintExternal = 64; // the value came through a link to another workbook
constexpr CalcFlags kTaintUnsupported = 128;  // the value came through something unsupported
constexpr CalcFlags kTaintCircular = 256;     // the value is or came through a circular reference
constexpr CalcFlags kTaintClock = 512;        // the value came through the current date or time

inline uint64_t ReportKey(int sheet, int32_t row, int32_t col) {
  return (static_cast<uint64_t>(sheet) << 40) | (static_cast<uint64_t>(row) << 16) | static_cast<uint16_t>(col);
}

inline bool IsFormulaCell(const Cell& c) { return c.has_formula() || c.in_array() || c.in_table(); }

// The data table a cell belongs to, when its index names one that covers the cell.
inline const DataTable* TableOf(const Sheet& s, const Cell& c, int32_t row) {
  const int32_t ti = s.TableIndex(row, c);
  if (ti < 0 || ti >= static_cast<int32_t>(s.tables.size())) return nullptr;
  const DataTable& t = s.tables[ti];
  return t.range.contains(row, c.col) ? &t : nullptr;
}

// A formula we could not decode, or a TABLE token without a data table around it: the file's
// cached value is all we have.
inline bool KeepsCachedValue(const Formula& f, const Cell& cell) {
  return !f.unsupported.empty() || cell.in_table() || (!f.nodes.empty() && f.nodes[0].kind == NodeKind::Table);
}

inline const Node& Unparen(const Formula& f, uint32_t& i) {
  while (f.nodes[i].kind == NodeKind::Paren && f.nodes[i].argc == 1) i = Formula::FirstChild(i);
  return f.nodes[i];
}

// The cells a reference spans seen from its host cell, corners in order.
inline CellRange Span(const NodeRef& r, bool area, int32_t row, int32_t col) {
  int32_t r1 = ResolveRow(r.a, row), c1 = ResolveCol(r.a, col);
  int32_t r2 = area ? ResolveRow(r.b, row) : r1, c2 = area ? ResolveCol(r.b, col) : c1;
  return {std::min(r1, r2), std::min(c1, c2), std::max(r1, r2), std::max(c1, c2)};
}

}  // namespace darvik::wb::calc_detail
