// XLOOKUP and XMATCH. Unlike VLOOKUP and MATCH they compare values of every kind in one order
// (numbers < text < logical values, blanks after all), so a binary search over mixed data goes
// where Excel's goes; the match mode and the search direction are their own arguments.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "workbook/calc/coerce.h"
#include "workbook/core/formula.h"
#include "workbook/core/model.h"
#include "workbook/functions/function_helpers.h"
#include "workbook/functions/functions_library.h"

namespace darvik::wb::fn {

namespace {

int Rank(const CellValue& v) {
  switch (v.kind()) {
    case ValueKind::Number: return 0;
    case ValueKind::Text: return 1;
    case ValueKind::Bool: return 2;
    case ValueKind::Error: return 3;
    default: return 4;  // blank
  }
}

// Total order of the binary search: <0, 0, >0.
int CompareAny(const CellValue& a, const CellValue& b) {
  const int ra = Rank(a), rb = Rank(b);
  if (ra != rb) return ra < rb ? -1 : 1;
  return CompareSameKind(a, b);
}

enum class MatchMode { Exact, NextSmaller, NextLarger, Wildcard };
enum class SearchMode { Forward, Backward, BinaryAscending, BinaryDescending };

struct Modes {
  MatchMode match = MatchMode::Exact;
  SearchMode search = SearchMode::Forward;
};

// The match and search mode arguments; any other number is #VALUE!.
Result<Modes> ReadModes(FunctionContext& ctx, Args args, size_t match_i, size_t search_i) {
  Modes m;
  auto match = OptIntArg(ctx, args, match_i, 0);
  if (!match.ok()) return Result<Modes>::Fail(*match.error);
  auto search = OptIntArg(ctx, args, search_i, 1);
  if (!search.ok()) return Result<Modes>::Fail(*search.error);
  switch (match.value) {
    case 0: m.match = MatchMode::Exact; break;
    case -1: m.match = MatchMode::NextSmaller; break;
    case 1: m.match = MatchMode::NextLarger; break;
    case 2: m.match = MatchMode::Wildcard; break;
    default: return Result<Modes>::Fail(ErrorCode::Value);
  }
  switch (search.value) {
    case 1: m.search = SearchMode::Forward; break;
    case -1: m.search = SearchMode::Backward; break;
    case 2: m.search = SearchMode::BinaryAscending; break;
    case -2: m.search = SearchMode::BinaryDescending; break;
    default: return Result<Modes>::Fail(ErrorCode::Value);
  }
  // A binary search cannot follow a wildcard pattern.
  if (m.match == MatchMode::Wildcard &&
      (m.search == SearchMode::BinaryAscending || m.search == SearchMode::BinaryDescending))
    return Result<Modes>::Fail(ErrorCode::Value);
  return Result<Modes>::Ok(m);
}

// `pattern`: the text key as a wildcard pattern, or null for an exact match.
bool Equal(const CellValue& v, const CellValue& key, const std::u16string* pattern) {
  if (pattern && v.is_text()) return WildcardMatch(*pattern, ToU16(v.text()));
  if (v.kind() != key.kind()) return false;
  return CompareAny(v, key) == 0;
}

// Entry by entry in the search direction: the first equal entry, else for next smaller (larger)
// the first of the largest (smallest) entries of the key's kind below (above) it.
int32_t FindLinear(const Grid& g, bool horizontal, int32_t n, const CellValue& key, Modes m) {
  // The pattern is converted once, not for every entry it is matched against.
  std::u16string pattern;
  const bool wildcard = m.match == MatchMode::Wildcard && key.is_text();
  if (wildcard) pattern = ToU16(key.text());
  const bool backward = m.search == SearchMode::Backward;
  int32_t best = -1;
  CellValue best_v;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t i = backward ? n - 1 - k : k;
    CellValue v = horizontal ? g.at(0, i) : g.at(i, 0);
    if (Equal(v, key, wildcard ? &pattern : nullptr)) return i;
    if (m.match != MatchMode::NextSmaller && m.match != MatchMode::NextLarger) continue;
    if (v.kind() != key.kind()) continue;
    const int c = CompareAny(v, key);
    if (m.match == MatchMode::NextSmaller ? c > 0 : c < 0) continue;
    if (best < 0 ||
        (m.match == MatchMode::NextSmaller ? CompareAny(v, best_v) > 0 : CompareAny(v, best_v) < 0)) {
      best = i;
      best_v = v;
    }
  }
  return best;
}

// Halving over data sorted ascending (descending) in the order of CompareAny: the first entry
// not below (not above) the key, which is the match when equal; next larger (smaller) is that
// entry and next smaller (larger) the one before it.
int32_t FindBinary(const Grid& g, bool horizontal, int32_t n, const CellValue& key, Modes m) {
  const bool descending = m.search == SearchMode::BinaryDescending;
  int32_t lo = 0, hi = n;
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    CellValue v = horizontal ? g.at(0, mid) : g.at(mid, 0);
    const int c = CompareAny(v, key);
    if (descending ? c > 0 : c < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo < n) {
    CellValue v = horizontal ? g.at(0, lo) : g.at(lo, 0);
    if (Equal(v, key, nullptr)) return lo;
  }
  const bool after = m.match == (descending ? MatchMode::NextSmaller : MatchMode::NextLarger);
  const bool before = m.match == (descending ? MatchMode::NextLarger : MatchMode::NextSmaller);
  int32_t i = after ? lo : before ? lo - 1 : -1;
  if (i < 0 || i >= n) return -1;
  // The neighbour in the search's order, whatever its kind (a text entry is "larger" than any
  // number); a blank past the data is no answer.
  CellValue v = horizontal ? g.at(0, i) : g.at(i, 0);
  return v.empty() ? -1 : i;
}

struct Found {
  int32_t pos = -1;  // -1: not found
  bool horizontal = false;
};

// The lookup value and the lookup array's position of it. A lookup array of several rows and
// columns is #VALUE!.
Result<Found> Find(FunctionContext& ctx, const EvalValue& key_arg, const Grid& g, Modes m) {
  CellValue key = ScalarArg(ctx, key_arg);
  if (key.is_error()) return Result<Found>::Fail(key.error());
  if (g.rows() != 1 && g.cols() != 1) return Result<Found>::Fail(ErrorCode::Value);
  Found f;
  f.horizontal = g.rows() == 1 && g.cols() != 1;
  const int32_t n = f.horizontal ? g.cols() : g.rows();
  const int32_t used = std::min(n, f.horizontal ? g.used_cols() : g.used_rows());
  if (key.empty()) {
    // A blank lookup value finds a blank entry (unlike MATCH, which looks for 0): the first, or
    // from the end the last; past the cells in use every entry is blank.
    const bool backward = m.search == SearchMode::Backward || m.search == SearchMode::BinaryDescending;
    if (backward && used < n) {
      f.pos = n - 1;
      return Result<Found>::Ok(f);
    }
    for (int32_t k = 0; k < used; ++k) {
      const int32_t i = backward ? used - 1 - k : k;
      if ((f.horizontal ? g.at(0, i) : g.at(i, 0)).empty()) {
        f.pos = i;
        return Result<Found>::Ok(f);
      }
    }
    f.pos = used < n ? used : -1;
    return Result<Found>::Ok(f);
  }
  const bool binary = m.search == SearchMode::BinaryAscending ||
                      m.search == SearchMode::BinaryDescending;
  // A linear search need not read past the cells in use (they are blank); a binary search
  // halves the whole range as given, as Excel does.
  f.pos = binary ? FindBinary(g, f.horizontal, n, key, m)
                 : FindLinear(g, f.horizontal, used, key, m);
  return Result<Found>::Ok(f);
}

// XLOOKUP(lookup_value, lookup_array, return_array, [if_not_found], [match_mode], [search_mode])
EvalValue XLookup(FunctionContext& ctx, Args args) {
  auto modes = ReadModes(ctx, args, 4, 5);
  if (!modes.ok()) return Err(*modes.error);
  auto g = Grid::From(ctx, args[1]);
  if (!g) return Err(ErrorCode::Value);
  const bool horizontal = g->rows() == 1 && g->cols() != 1;
  const int32_t n = horizontal ? g->cols() : g->rows();
  const EvalValue& ret = args[2];
  if (ret.is_error()) return ret;
  // The return array runs along the lookup array: as many rows (columns) as it has entries.
  int32_t ret_rows = 1, ret_cols = 1;
  if (ret.is_ref()) {
    if (ret.areas().size() != 1) return Err(ErrorCode::Value);
    ret_rows = ret.area().rows();
    ret_cols = ret.area().cols();
  } else if (ret.is_array()) {
    ret_rows = ret.array().rows;
    ret_cols = ret.array().cols;
  }
  if ((horizontal ? ret_cols : ret_rows) != n) return Err(ErrorCode::Value);
  FN_TRY(found, Find(ctx, args[0], *g, modes.value));
  if (found.pos < 0) {
    if (Present(args, 3)) return args[3];
    return Err(ErrorCode::NA);
  }
  if (ret.is_ref()) {
    // The matching row (column) of the return range, as a reference: XLOOKUP may stand where a
    // reference is wanted, and a row of several cells spills.
    SheetArea out = ret.area();
    if (horizontal) {
      out.col1 = out.col2 = out.col1 + found.pos;
    } else {
      out.row1 = out.row2 = out.row1 + found.pos;
    }
    return EvalValue::Reference(out);
  }
  if (!ret.is_array()) return ret;
  const ArrayValue& a = ret.array();
  if (horizontal ? a.rows == 1 : a.cols == 1)
    return horizontal ? a.at(0, found.pos) : a.at(found.pos, 0);
  ArrayValue out;
  out.rows = horizontal ? a.rows : 1;
  out.cols = horizontal ? 1 : a.cols;
  const int32_t len = horizontal ? a.rows : a.cols;
  for (int32_t k = 0; k < len; ++k)
    out.values.push_back(horizontal ? a.at(k, found.pos) : a.at(found.pos, k));
  return EvalValue::Array(std::move(out));
}

// XMATCH(lookup_value, lookup_array, [match_mode], [search_mode]): the position, from 1.
EvalValue XMatch(FunctionContext& ctx, Args args) {
  auto modes = ReadModes(ctx, args, 2, 3);
  if (!modes.ok()) return Err(*modes.error);
  auto g = Grid::From(ctx, args[1]);
  if (!g) return Err(ErrorCode::Value);
  FN_TRY(found, Find(ctx, args[0], *g, modes.value));
  if (found.pos < 0) return Err(ErrorCode::NA);
  return NumberResult(found.pos + 1);
}

constexpr LibraryEntry kEntries[] = {
    {kByNameOnly, "XLOOKUP", XLookup},
    {kByNameOnly, "XMATCH", XMatch},
};

}  // namespace

std::span<const LibraryEntry> XLookupFunctions() { return kEntries; }

}  // namespace darvik::wb::fn
