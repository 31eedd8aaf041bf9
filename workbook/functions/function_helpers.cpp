#include "workbook/functions/function_helpers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "workbook/calc/coerce.h"
#include "workbook/calc/operators.h"
#include "workbook/core/power.h"
#include "workbook/core/text.h"

namespace darvik::wb::fn {

CellValue ScalarArg(FunctionContext& ctx, const EvalValue& v) {
  switch (v.kind()) {
    case EvalValue::Kind::Missing: return CellValue();
    case EvalValue::Kind::Ref: {
      if (v.areas().size() == 1 && v.area().single_cell()) {
        const SheetArea& a = v.area();
        return ctx.CellAt(a.sheet, a.row1, a.col1);
      }
      EvalValue r = ctx.Intersect(v);
      if (r.is_scalar()) return r.scalar();
      if (r.is_ref() && r.areas().size() == 1 && r.area().single_cell())
        return ctx.CellAt(r.area().sheet, r.area().row1, r.area().col1);
      return CellValue::Error(ErrorCode::Value);
    }
    case EvalValue::Kind::Array: {
      const ArrayValue& a = v.array();
      if (a.values.empty()) return CellValue::Error(ErrorCode::Value);
      return a.values.front();
    }
    default: return v.scalar();
  }
}

Result<double> NumberArg(FunctionContext& ctx, const EvalValue& v) {
  if (v.kind() == EvalValue::Kind::Number) return Result<double>::Ok(v.scalar().number());
  return CoerceToNumber(ScalarArg(ctx, v), ctx.date1904());
}

Result<std::string> TextArg(FunctionContext& ctx, const EvalValue& v) {
  if (v.kind() == EvalValue::Kind::Text) return Result<std::string>::Ok(v.scalar().text());
  return CoerceToText(ScalarArg(ctx, v));
}

Result<bool> BoolArg(FunctionContext& ctx, const EvalValue& v) {
  return CoerceToBool(ScalarArg(ctx, v));
}

Result<double> OptNumberArg(FunctionContext& ctx, Args args, size_t i, double def) {
  if (i >= args.size()) return Result<double>::Ok(def);
  return NumberArg(ctx, args[i]);
}

Result<bool> OptBoolArg(FunctionContext& ctx, Args args, size_t i, bool def) {
  if (i >= args.size()) return Result<bool>::Ok(def);
  return BoolArg(ctx, args[i]);
}

int TruncToInt(double x) {
  if (!(x > std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  if (!(x < std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  return static_cast<int>(std::trunc(x));
}

Result<int64_t> IntArg(FunctionContext& ctx, const EvalValue& v) {
  auto n = NumberArg(ctx, v);
  if (!n.ok()) return Result<int64_t>::Fail(*n.error);
  if (!(std::fabs(n.value) < 9.0e15)) return Result<int64_t>::Fail(ErrorCode::Num);
  return Result<int64_t>::Ok(static_cast<int64_t>(std::trunc(n.value)));
}

Result<int64_t> OptIntArg(FunctionContext& ctx, Args args, size_t i, int64_t def) {
  if (i >= args.size()) return Result<int64_t>::Ok(def);
  return IntArg(ctx, args[i]);
}

namespace {
// Feeds one value found inside a reference or array to f; an error is stored in *err.
inline void RefValue(const CellValue& v, RefValues mode, FunctionRef<void(double)> f,
                     std::optional<ErrorCode>* err) {
  switch (v.kind()) {
    case ValueKind::Number: f(v.number()); break;
    case ValueKind::Bool:
      if (mode == RefValues::All) f(v.boolean() ? 1.0 : 0.0);
      break;
    case ValueKind::Text:
      if (mode == RefValues::All) f(0.0);
      break;
    case ValueKind::Error: *err = v.error(); break;
    case ValueKind::Empty: break;
  }
}
}  // namespace

std::optional<ErrorCode> ForEachNumberBlock(FunctionContext& ctx, Args args, RefValues mode,
                                            FunctionRef<void(std::span<const double>)> f) {
  // Excel takes its arguments from a stack, last first: of two arguments holding errors, the
  // later one's error is the result (SUM(H1, -H2) with #REF! in H1 and #VALUE! in H2 is #VALUE!).
  std::optional<ErrorCode> result;
  auto one = [&](double x) { f(std::span<const double>(&x, 1)); };
  for (const EvalValue& a : args) {
    std::optional<ErrorCode> err;
    switch (a.kind()) {
      case EvalValue::Kind::Ref:
        for (const SheetArea& area : a.areas()) {
          // The walk goes on past an error, as every cell's flags still count.
          ctx.ForEachValueBlock(area, [&](std::span<const CellValue* const> values) {
            if (err) return;
            double numbers[256];
            size_t n = 0;
            for (const CellValue* v : values) {
              if (v->is_number()) {
                numbers[n++] = v->number();
              } else if (v->is_error()) {
                err = v->error();
                break;
              } else if (mode == RefValues::All && (v->is_bool() || v->is_text())) {
                numbers[n++] = v->is_bool() && v->boolean() ? 1.0 : 0.0;
              }
              if (n == std::size(numbers)) {
                f(std::span<const double>(numbers, n));
                n = 0;
              }
            }
            if (n) f(std::span<const double>(numbers, n));
          });
          if (err) break;
        }
        break;
      case EvalValue::Kind::Array:
        for (const CellValue& v : a.array().values) {
          RefValue(v, mode, one, &err);
          if (err) break;
        }
        break;
      case EvalValue::Kind::Missing:
      case EvalValue::Kind::Empty: one(0.0); break;
      case EvalValue::Kind::Number: one(a.scalar().number()); break;
      default: {
        auto n = CoerceToNumber(a.scalar(), ctx.date1904());
        if (n.ok()) {
          one(n.value);
        } else {
          err = n.error;
        }
      }
    }
    if (err) result = err;
  }
  return result;
}

std::optional<ErrorCode> ForEachNumber(FunctionContext& ctx, Args args, RefValues mode,
                                       FunctionRef<void(double)> f) {
  return ForEachNumberBlock(ctx, args, mode, [&](std::span<const double> xs) {
    for (double x : xs) f(x);
  });
}

Result<std::vector<double>> CollectNumbers(FunctionContext& ctx, Args args, RefValues mode) {
  std::vector<double> out;
  if (auto e = ForEachNumber(ctx, args, mode, [&](double x) { out.push_back(x); }))
    return Result<std::vector<double>>::Fail(*e);
  return Result<std::vector<double>>::Ok(std::move(out));
}

Result<std::vector<double>> DataSetNumbers(FunctionContext& ctx, const EvalValue& v) {
  return CollectNumbers(ctx, Args(&v, 1), RefValues::Numbers);
}

void ForEachValue(FunctionContext& ctx, const EvalValue& v, FunctionRef<void(const CellValue&)> f) {
  switch (v.kind()) {
    case EvalValue::Kind::Ref:
      for (const SheetArea& area : v.areas())
        ctx.ForEachCell(area, [&](int32_t, int32_t, const CellValue& c) { f(c); });
      break;
    case EvalValue::Kind::Array:
      for (const CellValue& c : v.array().values) f(c);
      break;
    case EvalValue::Kind::Missing: f(CellValue()); break;
    default: f(v.scalar());
  }
}

std::optional<Grid> Grid::From(FunctionContext& ctx, const EvalValue& v) {
  Grid g;
  g.ctx_ = &ctx;
  if (v.is_ref()) {
    if (v.areas().size() != 1) return std::nullopt;
    g.is_ref_ = true;
    g.area_ = v.area();
    g.rows_ = g.area_.rows();
    g.cols_ = g.area_.cols();
    g.used_rows_ = std::clamp(ctx.UsedRows(g.area_.sheet) - g.area_.row1, 0, g.rows_);
    g.used_cols_ = std::clamp(ctx.UsedCols(g.area_.sheet) - g.area_.col1, 0, g.cols_);
  } else if (v.is_array()) {
    g.array_ = v.array_ptr();
    g.rows_ = g.used_rows_ = g.array_->rows;
    g.cols_ = g.used_cols_ = g.array_->cols;
  } else {
    g.scalar_ = v.is_missing() ? CellValue() : v.scalar();
  }
  return g;
}

CellValue Grid::at(int32_t r, int32_t c) const {
  if (is_ref_) return ctx_->CellAt(area_.sheet, area_.row1 + r, area_.col1 + c);
  if (array_) return array_->at(r, c);
  return scalar_;
}

double Round15(double x) {
  if (!std::isfinite(x) || x == 0) return x;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.14e", x);
  return std::strtod(buf, nullptr);
}

Decimal15 ToDecimal15(double x) {
  Decimal15 d;
  d.negative = x < 0;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.14e", std::fabs(x));
  // "d.dddddddddddddde+XX"
  d.digits[0] = buf[0];
  for (int i = 1; i < 15; ++i) d.digits[i] = buf[i + 1];
  d.exponent = std::atoi(buf + 17);
  if (x == 0) d.exponent = 0;
  return d;
}

namespace {
double PowerOfTen(int64_t n) {
  static const double kExact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  return n <= 22 ? kExact[n] : Power(10.0, static_cast<double>(n));
}

// The first `keep` digits of `d` (0 to 14) as a double, one unit in the last of them added when
// `up`.
double FromLeadingDigits(const Decimal15& d, int64_t keep, bool up) {
  std::string kept(d.digits, d.digits + keep);
  if (up) {
    int64_t i = keep - 1;
    while (i >= 0 && kept[i] == '9') kept[i--] = '0';
    if (i >= 0) {
      ++kept[i];
    } else {
      kept.insert(kept.begin(), '1');
    }
  }
  if (kept.empty()) return 0.0;
  const int64_t exp = d.exponent - keep + 1;  // exponent of the last kept digit
  char buf[48];
  std::snprintf(buf, sizeof buf, "e%lld", static_cast<long long>(exp));
  return std::strtod(((d.negative ? "-" : "") + kept + buf).c_str(), nullptr);
}

// Half away from zero on the 15-significant-digit decimal form, the number as Excel shows it:
// 2.675 (just below it in binary) rounds to 2.68, and so does a product that lands a unit in
// the last place below a half (190 * 1.15 = 218.49999999999997 shows as 218.5 and rounds to 219).
double RoundHalf(double x, int64_t digits) {
  const Decimal15 d = ToDecimal15(x);
  const int64_t keep = d.exponent + digits + 1;  // significant digits left of the cut
  if (keep >= 15) return x;                      // nothing to cut
  if (keep < 0) return 0.0;
  return FromLeadingDigits(d, keep, d.digits[keep] >= '5');
}

// Half away from zero, deciding the tie against the double nearest the decimal half (MROUND's
// quotient, which Excel does not take at 15 digits): the
// typed 2.675 (just below 2.675 in binary) is that double and rounds up, while a product that
// lands a unit in the last place below a half (190 * 1.15 = 218.49999999999997) rounds down.
double RoundHalfNearestDouble(double x, int64_t digits) {
  const bool negative = x < 0;
  const double a = std::fabs(x);
  double r;
  if (digits >= 0) {
    const double scale = PowerOfTen(digits);
    const double t = a * scale;
    if (!(t < 4503599627370496.0)) return x;  // 2^52: no fraction left at this scale
    const double down = std::floor(t);
    r = a < (down + 0.5) / scale ? down / scale : (down + 1) / scale;
  } else {
    const double scale = PowerOfTen(-digits);
    const double down = std::floor(a / scale);
    r = a < (down + 0.5) * scale ? down * scale : (down + 1) * scale;
  }
  return negative ? -r : r;
}

// Toward or away from zero on the 15-significant-digit decimal form, so that a product just
// below a boundary (0.3 * 3 = 0.8999999999999999) is cut where it displays (0.9).
double RoundDirected(double x, int64_t digits, bool away) {
  const Decimal15 d = ToDecimal15(x);
  const int64_t keep = d.exponent + digits + 1;  // significant digits left of the cut
  if (keep >= 15) return x;                      // nothing to cut
  char buf[48];
  if (keep <= 0) {
    // Every digit is cut; the result is 0 or one unit in the last kept place.
    if (!away) return 0.0;
    std::snprintf(buf, sizeof buf, "%s1e%lld", d.negative ? "-" : "",
                  static_cast<long long>(-digits));
    return std::strtod(buf, nullptr);
  }
  bool up = false;
  if (away)
    for (int64_t i = keep; i < 15 && !up; ++i) up = d.digits[i] != '0';
  return FromLeadingDigits(d, keep, up);
}
}  // namespace

namespace {
// Most values lie nowhere near a rounding boundary; there the 15-digit form rounds as the
// double itself does and the decimal conversion can be skipped. nullopt when the value is within
// reach of a boundary (the 15-digit form moves it by at most 5e-15 of itself).
std::optional<double> RoundQuickly(double x, int64_t digits, RoundMode mode) {
  if (digits < -15 || digits > 15) return std::nullopt;
  const double a = std::fabs(x);
  const double scale = PowerOfTen(digits >= 0 ? digits : -digits);
  const double t = digits >= 0 ? a * scale : a / scale;
  if (!(t < 1e13)) return std::nullopt;
  const double n = std::floor(t), f = t - n;
  const double margin = 1e-13 * (t + 1);
  double r;
  if (mode == RoundMode::HalfAway) {
    if (std::fabs(f - 0.5) <= margin) return std::nullopt;
    r = f > 0.5 ? n + 1 : n;
  } else {
    if (f <= margin || f >= 1 - margin) return std::nullopt;
    r = mode == RoundMode::AwayFromZero ? n + 1 : n;
  }
  const double v = digits >= 0 ? r / scale : r * scale;
  return x < 0 ? -v : v;
}
}  // namespace

double RoundDecimal(double x, int64_t digits, RoundMode mode) {
  if (x == 0 || !std::isfinite(x)) return x;
  digits = std::clamp<int64_t>(digits, -400, 400);
  if (mode != RoundMode::HalfAwayNearestDouble)
    if (auto quick = RoundQuickly(x, digits, mode)) return *quick;
  if (mode == RoundMode::HalfAway) return RoundHalf(x, digits);
  if (mode == RoundMode::HalfAwayNearestDouble) return RoundHalfNearestDouble(x, digits);
  return RoundDirected(x, digits, mode == RoundMode::AwayFromZero);
}

std::u16string ToU16(std::string_view s) { return Utf8ToUtf16(s); }
std::string FromU16(std::u16string_view s) { return Utf16ToUtf8(s); }

int CompareSameKind(const CellValue& a, const CellValue& b) {
  switch (a.kind()) {
    case ValueKind::Number: return a.number() < b.number() ? -1 : a.number() > b.number() ? 1 : 0;
    case ValueKind::Text: return CompareTextIgnoreCase(a.text(), b.text());
    case ValueKind::Bool: return static_cast<int>(a.boolean()) - static_cast<int>(b.boolean());
    default: return 0;
  }
}

char16_t FoldCase(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  if (c >= 0xFF41 && c <= 0xFF5A) return static_cast<char16_t>(c - 0x20);  // full-width a-z
  return c;
}

bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  return true;
}

namespace {
struct PatternToken {
  enum Kind : uint8_t { Literal, One, Any } kind;
  char16_t ch;
};

std::vector<PatternToken> Tokenize(std::u16string_view p) {
  std::vector<PatternToken> out;
  out.reserve(p.size());
  for (size_t i = 0; i < p.size(); ++i) {
    char16_t c = p[i];
    if (c == u'~' && i + 1 < p.size() &&
        (p[i + 1] == u'*' || p[i + 1] == u'?' || p[i + 1] == u'~')) {
      out.push_back({PatternToken::Literal, FoldCase(p[++i])});
    } else if (c == u'*') {
      if (out.empty() || out.back().kind != PatternToken::Any)
        out.push_back({PatternToken::Any, 0});
    } else if (c == u'?') {
      out.push_back({PatternToken::One, 0});
    } else {
      out.push_back({PatternToken::Literal, FoldCase(c)});
    }
  }
  return out;
}

inline bool TokenMatches(const PatternToken& t, char16_t c) {
  return t.kind == PatternToken::One || t.ch == FoldCase(c);
}

// Does the token list match text[from, to) completely? Greedy with one backtrack point per star.
bool MatchTokens(const std::vector<PatternToken>& toks, std::u16string_view text, size_t from,
                 size_t to) {
  size_t ti = 0, si = from;
  size_t star = SIZE_MAX, star_si = 0;
  while (si < to) {
    if (ti < toks.size() && toks[ti].kind == PatternToken::Any) {
      star = ti++;
      star_si = si;
    } else if (ti < toks.size() && TokenMatches(toks[ti], text[si])) {
      ++ti;
      ++si;
    } else if (star != SIZE_MAX) {
      ti = star + 1;
      si = ++star_si;
    } else {
      return false;
    }
  }
  while (ti < toks.size() && toks[ti].kind == PatternToken::Any) ++ti;
  return ti == toks.size();
}
}  // namespace

bool HasWildcards(std::u16string_view p) {
  return p.find_first_of(u"*?~") != std::u16string_view::npos;
}

bool WildcardMatch(std::u16string_view pattern, std::u16string_view text) {
  if (!HasWildcards(pattern)) return EqualsIgnoreCase(pattern, text);
  return MatchTokens(Tokenize(pattern), text, 0, text.size());
}

size_t WildcardSearch(std::u16string_view pattern, std::u16string_view text, size_t from) {
  if (from > text.size()) return std::u16string_view::npos;
  if (!HasWildcards(pattern)) {
    for (size_t p = from; p + pattern.size() <= text.size(); ++p)
      if (EqualsIgnoreCase(pattern, text.substr(p, pattern.size()))) return p;
    return std::u16string_view::npos;
  }
  // The pattern matches at p when the pattern followed by a star matches the rest of the text.
  auto toks = Tokenize(pattern);
  if (toks.empty() || toks.back().kind != PatternToken::Any) toks.push_back({PatternToken::Any, 0});
  const bool leading_star = toks.front().kind == PatternToken::Any;
  for (size_t p = from; p <= text.size(); ++p) {
    if (MatchTokens(toks, text, p, text.size())) return p;
    if (leading_star) break;  // a leading star would have matched from the first position
  }
  return std::u16string_view::npos;
}

}  // namespace darvik::wb::fn
