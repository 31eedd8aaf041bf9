// What every sheet function shares: reading arguments with Excel's coercions, walking the numbers
// of aggregate arguments, reading references and arrays cell by cell, text as UTF-16, and the
// decimal view of a double that Excel's rounding works on.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "workbook/calc/coerce.h"
#include "workbook/calc/eval_value.h"
#include "workbook/calc/function_context.h"
#include "workbook/calc/operators.h"
#include "workbook/formula/function_info.h"

namespace darvik::wb::fn {

using Args = std::span<const EvalValue>;

inline EvalValue Err(ErrorCode e) { return EvalValue::Error(e); }
// A number result; NaN and infinities (overflow, a domain error) become #NUM!.
inline EvalValue NumberResult(double v) {
  if (!std::isfinite(v)) return Err(ErrorCode::Num);
  return EvalValue::Number(v == 0 ? 0.0 : v);  // no negative zero in a cell
}

// Early return of an error value from a function body: FN_TRY(x, NumberArg(ctx, args[0]));
#define FN_TRY(var, expr)                                          \
  auto var##_result_ = (expr);                                     \
  if (!var##_result_.ok()) return EvalValue::Error(*var##_result_.error); \
  auto var = std::move(var##_result_.value)

inline bool Present(Args args, size_t i) { return i < args.size() && !args[i].is_missing(); }

// An argument as one scalar: a reference is intersected with the host cell, an array gives its
// top-left element, an omitted argument is Empty.
CellValue ScalarArg(FunctionContext& ctx, const EvalValue& v);
Result<double> NumberArg(FunctionContext& ctx, const EvalValue& v);
Result<std::string> TextArg(FunctionContext& ctx, const EvalValue& v);
Result<bool> BoolArg(FunctionContext& ctx, const EvalValue& v);
// Optional arguments: the default when the argument is absent; an omitted one (",,") counts as
// empty, which is 0, "" or FALSE as Excel has it.
Result<double> OptNumberArg(FunctionContext& ctx, Args args, size_t i, double def);
Result<bool> OptBoolArg(FunctionContext& ctx, Args args, size_t i, bool def);
// `x` truncated toward zero, held to the range of int: a huge argument then lies outside every
// valid choice of a type or code argument (casting such a double would be undefined).
int TruncToInt(double x);
// A number argument truncated toward zero to an integer, as Excel reads counts and positions;
// #NUM! when it lies far outside any sensible range.
Result<int64_t> IntArg(FunctionContext& ctx, const EvalValue& v);
Result<int64_t> OptIntArg(FunctionContext& ctx, Args args, size_t i, int64_t def);

// How aggregate functions see the values of references and arrays.
enum class RefValues {
  Numbers,  // SUM, AVERAGE, MAX ...: numbers only; text, booleans and empty cells are skipped
  All,      // AVERAGEA, MAXA ...: text counts 0, TRUE 1, FALSE 0; empty cells are skipped
};
// Calls f for every number of the arguments. Direct arguments are coerced (TRUE is 1, "3" is 3,
// other text is #VALUE!, an omitted argument is 0); the values of references and arrays are read
// as `mode` says. An error is returned: the first one within an argument, of the last argument
// that holds one.
std::optional<ErrorCode> ForEachNumber(FunctionContext& ctx, Args args, RefValues mode,
                                       FunctionRef<void(double)> f);
// The same numbers in the same order, handed over in blocks (SUM over large ranges).
std::optional<ErrorCode> ForEachNumberBlock(FunctionContext& ctx, Args args, RefValues mode,
                                            FunctionRef<void(std::span<const double>)> f);
Result<std::vector<double>> CollectNumbers(FunctionContext& ctx, Args args, RefValues mode);
// Every number of one reference or array argument as with RefValues::Numbers, for parameters
// that take a data set (LARGE, PERCENTILE ...); a scalar is coerced.
Result<std::vector<double>> DataSetNumbers(FunctionContext& ctx, const EvalValue& v);

// Calls f for every value of a reference (non-empty cells only) or array (every element), or for
// the scalar itself.
void ForEachValue(FunctionContext& ctx, const EvalValue& v, FunctionRef<void(const CellValue&)> f);

// A rectangular reference or array read cell by cell.
class Grid {
 public:
  // nullopt for a multi-area reference; a scalar is a 1 x 1 grid.
  static std::optional<Grid> From(FunctionContext& ctx, const EvalValue& v);
  int32_t rows() const { return rows_; }
  int32_t cols() const { return cols_; }
  // Rows that can hold anything: a reference stops at the sheet's used extent, so a whole-column
  // lookup costs the rows in use.
  int32_t used_rows() const { return used_rows_; }
  int32_t used_cols() const { return used_cols_; }
  CellValue at(int32_t r, int32_t c) const;
  bool is_ref() const { return is_ref_; }
  const SheetArea& area() const { return area_; }
  FunctionContext& context() const { return *ctx_; }

 private:
  FunctionContext* ctx_ = nullptr;
  bool is_ref_ = false;
  SheetArea area_;
  std::shared_ptr<const ArrayValue> array_;
  CellValue scalar_;
  int32_t rows_ = 1, cols_ = 1, used_rows_ = 1, used_cols_ = 1;
};

// Excel's addition for aggregates: the + operator's rule for a sum that cancels out to within
// the 15th significant digit (0.1 + 0.2 - 0.3 is 0), applied at every step.
inline double AddCancelling(double a, double b) { return ExcelAdd(a, b, true); }

// The value as Excel sees it: rounded to 15 significant decimal digits.
double Round15(double x);
// x rounded to 15 significant digits: digits[0..15) (no leading zero unless x is 0) and the
// decimal exponent of the first digit, x = ±d0.d1d2...d14 × 10^exponent.
struct Decimal15 {
  bool negative = false;
  char digits[15] = {};
  int exponent = 0;
  bool zero() const { return digits[0] == '0'; }
};
Decimal15 ToDecimal15(double x);

// x rounded to `digits` decimals (negative: to tens, hundreds ...) as ROUND (HalfAway),
// ROUNDDOWN (TowardZero) and ROUNDUP (AwayFromZero) do, on the value's 15-digit decimal form (the
// number as Excel shows it). HalfAwayNearestDouble settles a tie against the double nearest the
// decimal half instead (MROUND's quotient).
enum class RoundMode { HalfAway, TowardZero, AwayFromZero, HalfAwayNearestDouble };
double RoundDecimal(double x, int64_t digits, RoundMode mode);

// Text as UTF-16 code units, the unit Excel counts characters in.
std::u16string ToU16(std::string_view s);
std::string FromU16(std::u16string_view s);
// Compares two values of the same kind as lookups order them: <0, 0, >0 (numbers by value, texts
// case-insensitively, FALSE before TRUE; errors and blanks are all equal).
int CompareSameKind(const CellValue& a, const CellValue& b);
// Case folding used by comparisons, SEARCH and wildcard matching: ASCII and full-width Latin
// letters fold to upper case.
char16_t FoldCase(char16_t c);
bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b);
// Excel's wildcard match of a whole text: '*' any run, '?' one character, '~' takes the next
// character literally; case-insensitive.
bool WildcardMatch(std::u16string_view pattern, std::u16string_view text);
bool HasWildcards(std::u16string_view pattern);
// Position of the first match of a wildcard pattern in text at or after `from` (SEARCH); npos when
// none.
size_t WildcardSearch(std::u16string_view pattern, std::u16string_view text, size_t from);

// Longest text a cell holds; longer results are #VALUE!.
constexpr size_t kMaxTextLength = 32767;
inline EvalValue TextResult(std::u16string_view s) {
  if (s.size() > kMaxTextLength) return Err(ErrorCode::Value);
  return EvalValue::Text(FromU16(s));
}

// The error a value holds, for propagation.
inline std::optional<ErrorCode> ErrorOf(const CellValue& v) {
  if (v.is_error()) return v.error();
  return std::nullopt;
}

}  // namespace darvik::wb::fn
