// Arithmetic, rounding and trigonometry. Rounding follows the decimal the user sees:
// ROUND(2.675, 2) is 2.68 although the double lies just below 2.675 (see RoundDecimal).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "workbook/calc/operators.h"
#include "workbook/core/power.h"
#include "workbook/functions/function_helpers.h"
#include "workbook/functions/functions_library.h"

namespace darvik::wb::fn {

namespace {

// Largest integer not above x, seen at 15 digits (INT(8.999999999999998) is 9, as displayed).
double Floor15(double x) {
  return x >= 0 ? RoundDecimal(x, 0, RoundMode::TowardZero)
                : -RoundDecimal(-x, 0, RoundMode::AwayFromZero);
}
double Ceil15(double x) { return -Floor15(-x); }

EvalValue RoundWith(FunctionContext& ctx, Args args, RoundMode mode) {
  FN_TRY(x, NumberArg(ctx, args[0]));
  FN_TRY(digits, NumberArg(ctx, args[1]));
  if (!(std::fabs(digits) < 1e9)) return Err(ErrorCode::Num);
  return NumberResult(RoundDecimal(x, static_cast<int64_t>(std::trunc(digits)), mode));
}

EvalValue Round(FunctionContext& ctx, Args args) {
  return RoundWith(ctx, args, RoundMode::HalfAway);
}
EvalValue RoundUp(FunctionContext& ctx, Args args) {
  return RoundWith(ctx, args, RoundMode::AwayFromZero);
}
EvalValue RoundDown(FunctionContext& ctx, Args args) {
  return RoundWith(ctx, args, RoundMode::TowardZero);
}

EvalValue Trunc(FunctionContext& ctx, Args args) {
  FN_TRY(x, NumberArg(ctx, args[0]));
  FN_TRY(digits, OptNumberArg(ctx, args, 1, 0));
  if (!(std::fabs(digits) < 1e9)) return Err(ErrorCode::Num);
  return NumberResult(
      RoundDecimal(x, static_cast<int64_t>(std::trunc(digits)), RoundMode::TowardZero));
}

EvalValue Int(FunctionContext& ctx, Args args) {
  FN_TRY(x, NumberArg(ctx, args[0]));
  return NumberResult(Floor15(x));
}

// CEILING and FLOOR: a multiple of the significance; a positive number with a negative
// significance is #NUM!, a negative number with a positive one rounds toward +infinity (CEILING)
// or -infinity (FLOOR).
EvalValue Ceiling(FunctionContext& ctx, Args args) {
  FN_TRY(x, NumberArg(ctx, args[0]));
  FN_TRY(s, NumberArg(ctx, args[1]));
  if (x == 0 || s == 0) return NumberResult(0);
  if (x > 0 && s < 0) return Err(ErrorCode::Num);
  return NumberResult(Ceil15(x / s) * s);
}

EvalValue Floor(FunctionContext& ctx, Args args) {
  FN_TRY(x, NumberArg(ctx, args[0]));
  FN_TRY(s, NumberArg(ctx, args[1]));
  if (x == 0) return NumberResult(0);
  if (s == 0) return Err(ErrorCode::Div0);
  if (x > 0 && s < 0) return Err(ErrorCode::Num);
  return NumberResult(Floor15(x / s) * s);
}

// CEILING.PRECISE, FLOOR.PRECISE, ISO.CEILING: toward +infinity (-infinity) whatever the signs;
// CEILING.MATH and FLOOR.MATH round a negative number away from zero when `mode` is non-zero.
template <bool kUp, bool kMath>
EvalValue CeilingFloorNew(FunctionContext& ctx, Args args) {
  FN_TRY(x, NumberArg(ctx, args[0]));
  FN_TRY(s_raw, OptNumberArg(ctx, args, 1, 1));
  FN_TRY(mode, OptNumberArg(ctx, args, 2, 0));
  double s = std::fabs(s_raw);
  if (x == 0 || s == 0) return NumberResult(0);
  bool up = kUp;
  if (kMath && x < 0 && mode != 0) up = !up;  // away from zero
  double q = x / s;
  return NumberResult((up ? Ceil15(q) : Floor15(q)) * s);
}

EvalValue SqrtPi(FunctionContext& ctx, Args args) {
  FN_TRY(x, NumberArg(ctx, args[0]));
  if (x < 0) return Err(ErrorCode::Num);
  return NumberResult(std::sqrt(x * std::numbers::pi));
}

EvalValue Multinomial(FunctionContext& ctx, Args args) {
  FN_TRY(xs, CollectNumbers(ctx, args, RefValues::Numbers));
  double total = 0, r = 1;
  for (double x : xs) {
    double n = std::trunc(x);
    if (n < 0) return Err(ErrorCode::Num);
    if (total + n > 2000) return Err(ErrorCode::Num);  // far past the largest double
    for (double i = 1; i <= n; ++i) r = r * (total + i) / i;
    total += n;
  }
  return NumberResult(std::round(r));
}

EvalValue MRound(FunctionContext& ctx, Args args) {
  FN_TRY(x, NumberArg(ctx, args[0]));
  FN_TRY(m, NumberArg(ctx, args[1]));
  if (x == 0 || m == 0) return NumberResult(0);
  if ((x < 0) != (m < 0)) return Err(ErrorCode::Num);
  return NumberResult(RoundDecimal(x / m, 0, RoundMode::HalfAwayNearestDouble) * m);
}

EvalValue Even(FunctionContext& ctx, Args args) {
  FN_TRY(x, NumberArg(ctx, args[0]));
  double c = Ceil15(std::fabs(x));
  if (std::fmod(c, 2) != 0) c += 1;
  return NumberResult(x < 0 ? -c : c);
}

EvalValue Odd(FunctionContext& ctx, Args args) {
  FN_TRY(x, NumberArg(ctx, args[0]));
  double c = Ceil15(std::fabs(x));
  if (std::fmod(c, 2) == 0) c += 1;
  return NumberResult(x < 0 ? -c : c);
}

EvalValue Mod(FunctionContext& ctx, Args args) {
  FN_TRY(n, NumberArg(ctx, args[0]));
  FN_TRY(d, NumberArg(ctx, args[1]));
  if (d == 0) return Err(ErrorCode::Div0);
  double r = n - d * std::floor(n / d);
  // Rounding of n / d can leave a remainder of exactly the divisor or one of the wrong sign.
  if (r != 0 && (r < 0) != (d < 0)) r += d;
  if (std::fabs(r) >= std::fabs(d)) r = 0;
  return NumberResult(r);
}

EvalValue Quotient(FunctionContext& ctx, Args args) {
  FN_TRY(n, NumberArg(ctx, args[0]));
  FN_TRY(d, NumberArg(ctx, args[1]));
  if (d == 0) return Err(ErrorCode::Div0);
  return NumberResult(std::trunc(n / d));
}

EvalValue Abs(FunctionContext& ctx, Args args) {
  FN_TRY(x, NumberArg(ctx, args[0]));
  return NumberResult(std::fabs(x));
}

EvalValue Sign(FunctionContext& ctx, Args args) {
  FN_TRY(x, NumberArg(ctx, args[0]));
  return NumberResult(x > 0 ? 1 : x < 0 ? -1 : 0);
}

EvalValue Sqrt(FunctionContext& ctx, Args args) {
  FN_TRY(x, NumberArg(ctx, args[0]));
  if (x < 0) return Err(ErrorCode::Num);
  return NumberResult(std::sqrt(x));
}

// The ^ operator's rules: 0^0 and a negative base with a fractional power are #NUM!, 0 to a
// negative power #DIV/0!.
EvalValue Power(FunctionContext& ctx, Args args) {
  FN_TRY(x, NumberArg(ctx, args[0]));
  FN_TRY(y, NumberArg(ctx, args[1]));
  if (x == 0 && y == 0) return Err(ErrorCode::Num);
  if (x == 0 && y < 0) return Err(ErrorCode::Div0);
  return NumberResult(ExcelPow(x, y));  // the same computation as the ^ operator
}

EvalValue Exp(FunctionContext& ctx, Args args) {
  FN_TRY(x, NumberArg(ctx, args[0]));
  return NumberResult(std::exp(x));
}

EvalValue Ln(FunctionContext& ctx, Args args) {
  FN_TRY(x, NumberArg(ctx, args[0]));
  if (x <= 0) return Err(ErrorCode::Num);
  return NumberResult(std::log(x));
}

EvalValue Log10(FunctionContext& ctx, Args args) {
  FN_TRY(x, NumberArg(ctx, args[0]));
  if (x <= 0) return Err(ErrorCode::Num);
  return NumberResult(std::log10(x));
}

EvalValue Log(FunctionContext& ctx, Args args) {
  FN_TRY(x, NumberArg(ctx, args[0]));
  FN_TRY(base, OptNumberArg(ctx, args, 1, 10));
  if (x <= 0 || base <= 0) return Err(ErrorCode::Num);
  if (base == 1) return Err(ErrorCode::Div0);
  if (base == 10) return NumberResult(std::log10(x));
  return NumberResult(std::log(x) / std::log(base));
}

EvalValue Pi(FunctionContext&, Args) { return NumberResult(std::numbers::pi); }

// Trigonometric functions refuse arguments of 2^27 and beyond, as Excel does.
constexpr double kTrigLimit = 134217728.0;
template <double (*F)(double)>
EvalValue Trig(FunctionContext& ctx, Args args) {
  FN_TRY(x, NumberArg(ctx, args[0]));
  if (!(std::fabs(x) < kTrigLimit)) return Err(ErrorCode::Num);
  return NumberResult(F(x));
}
// Excel reduces the argument by quarter turns with a 64-bit pi rather than the exact one, which
// shows near multiples of pi/2: SIN(PI()) is 1.22514845490862E-16, COS(PI()/2) 6.12574227454310E-17
// (the published results, and what Excel cached for every angle of a 720-degree table). The shift
// per quarter turn, applied to the exact result:
constexpr double kTurnShift = 2.508278806334166e-20;  // (pi64 - pi) / 2
double QuarterTurns(double x) { return std::nearbyint(x / (std::numbers::pi / 2)); }
double SinD(double x) { return SinExact(x) - QuarterTurns(x) * kTurnShift * CosExact(x); }
double CosD(double x) { return CosExact(x) + QuarterTurns(x) * kTurnShift * SinExact(x); }
double TanD(double x) { return TanExact(x); }

template <double (*F)(double), bool kUnitDomain>
EvalValue Unary(FunctionContext& ctx, Args args) {
  FN_TRY(x, NumberArg(ctx, args[0]));
  if (kUnitDomain && (x < -1 || x > 1)) return Err(ErrorCode::Num);
  return NumberResult(F(x));
}
double AsinD(double x) { return std::asin(x); }
double AcosD(double x) { return std::acos(x); }
double AtanD(double x) { return std::atan(x); }
double SinhD(double x) { return std::sinh(x); }
double CoshD(double x) { return std::cosh(x); }
// As Excel computes it, which differs from std::tanh in the last digit now and then.
double TanhD(double x) {
  if (std::fabs(x) > 22) return x > 0 ? 1.0 : -1.0;
  double e = std::exp(x), f = std::exp(-x);
  return (e - f) / (e + f);
}
double AsinhD(double x) { return std::asinh(x); }
double DegreesD(double x) { return x * (180.0 / std::numbers::pi); }  // as RADIANS, one constant
// Excel multiplies by the constant pi/180: x*pi/180 differs in the last bit for most angles.
double RadiansD(double x) { return x * (std::numbers::pi / 180.0); }

EvalValue Acosh(FunctionContext& ctx, Args args) {
  FN_TRY(x, NumberArg(ctx, args[0]));
  if (x < 1) return Err(ErrorCode::Num);
  return NumberResult(std::acosh(x));
}

EvalValue Atanh(FunctionContext& ctx, Args args) {
  FN_TRY(x, NumberArg(ctx, args[0]));
  if (!(x > -1 && x < 1)) return Err(ErrorCode::Num);
  return NumberResult(std::atanh(x));
}

// ATAN2(x, y): the angle of the point (x, y).
EvalValue Atan2(FunctionContext& ctx, Args args) {
  FN_TRY(x, NumberArg(ctx, args[0]));
  FN_TRY(y, NumberArg(ctx, args[1]));
  if (x == 0 && y == 0) return Err(ErrorCode::Div0);
  // Excel takes the arctangent of y/x and moves it by pi to the point's half-plane, which differs
  // from atan2 in the last bit now and then (its cached angles show it).
  constexpr double kPi = std::numbers::pi;
  if (x == 0) return NumberResult(y > 0 ? kPi / 2 : -kPi / 2);
  double a = std::atan(y / x);
  if (x < 0) a += y >= 0 ? kPi : -kPi;
  return NumberResult(a);
}

EvalValue Fact(FunctionContext& ctx, Args args) {
  FN_TRY(x, NumberArg(ctx, args[0]));
  if (x < 0) return Err(ErrorCode::Num);
  double n = std::floor(x);
  if (n > 170) return Err(ErrorCode::Num);
  double r = 1;
  for (int i = 2; i <= static_cast<int>(n); ++i) r *= i;
  return NumberResult(r);
}

double Combinations(double n, double k) {
  k = std::min(k, n - k);
  // Past a thousand factors the product overflows or loses its integer digits anyway.
  if (k > 1000) return std::round(std::exp(std::lgamma(n + 1) - std::lgamma(k + 1) - std::lgamma(n - k + 1)));
  double r = 1;
  for (int i = 1; i <= static_cast<int>(k); ++i) r = r * (n - k + i) / i;
  return std::round(r);
}

EvalValue Combin(FunctionContext& ctx, Args args) {
  FN_TRY(nr, NumberArg(ctx, args[0]));
  FN_TRY(kr, NumberArg(ctx, args[1]));
  double n = std::trunc(nr), k = std::trunc(kr);
  if (n < 0 || k < 0 || k > n) return Err(ErrorCode::Num);
  return NumberResult(Combinations(n, k));
}

EvalValue Permut(FunctionContext& ctx, Args args) {
  FN_TRY(nr, NumberArg(ctx, args[0]));
  FN_TRY(kr, NumberArg(ctx, args[1]));
  double n = std::trunc(nr), k = std::trunc(kr);
  if (n <= 0 || k < 0 || k > n) return Err(ErrorCode::Num);
  if (k > 1000) return NumberResult(std::round(std::exp(std::lgamma(n + 1) - std::lgamma(n - k + 1))));
  double r = 1;
  for (double i = n - k + 1; i <= n; ++i) r *= i;
  return NumberResult(r);
}

EvalValue Rand(FunctionContext& ctx, Args) { return NumberResult(ctx.Random()); }

EvalValue RandBetween(FunctionContext& ctx, Args args) {
  FN_TRY(lo_r, NumberArg(ctx, args[0]));
  FN_TRY(hi_r, NumberArg(ctx, args[1]));
  double lo = std::ceil(lo_r), hi = std::floor(hi_r);
  if (lo > hi) return Err(ErrorCode::Num);
  return NumberResult(lo + std::floor(ctx.Random() * (hi - lo + 1)));
}

EvalValue Sum(FunctionContext& ctx, Args args) {
  // Many formulas taking the total of one large area (each row's share of a column's total)
  // share the first one's result while the area's values stay as they are.
  const bool one_area = args.size() == 1 && args[0].is_ref() && args[0].areas().size() == 1;
  if (one_area)
    if (std::optional<EvalValue>* kept = ctx.KeptResult(args[0].area(), KeptResultKind::Sum); kept && *kept)
      return **kept;
  double sum = 0;
  EvalValue result;
  if (auto e = ForEachNumberBlock(ctx, args, RefValues::Numbers, [&](std::span<const double> xs) {
        for (double x : xs) sum = AddCancelling(sum, x);
      }))
    result = Err(*e);
  else
    result = NumberResult(sum);
  if (one_area)
    if (std::optional<EvalValue>* kept = ctx.KeptResult(args[0].area(), KeptResultKind::Sum)) *kept = result;
  return result;
}

EvalValue SumSq(FunctionContext& ctx, Args args) {
  double sum = 0;
  if (auto e = ForEachNumber(ctx, args, RefValues::Numbers, [&](double x) { sum += x * x; }))
    return Err(*e);
  return NumberResult(sum);
}

EvalValue Product(FunctionContext& ctx, Args args) {
  double p = 1;
  bool any = false;
  if (auto e = ForEachNumber(ctx, args, RefValues::Numbers, [&](double x) {
        p *= x;
        any = true;
      }))
    return Err(*e);
  return NumberResult(any ? p : 0);
}

// An array-class argument as an array: references are read whole, a scalar is 1 x 1.
std::shared_ptr<const ArrayValue> AsArray(FunctionContext& ctx, const EvalValue& v) {
  EvalValue a = v;
  if (v.is_ref()) a = ctx.ToArray(v);
  if (a.is_array()) return a.array_ptr();
  auto one = std::make_shared<ArrayValue>();
  one->rows = one->cols = 1;
  one->values.push_back(a.is_missing() ? CellValue() : a.scalar());
  return one;
}

// SUMPRODUCT: arrays of one shape, multiplied element by element; anything but a number counts 0.
EvalValue SumProduct(FunctionContext& ctx, Args args) {
  std::vector<std::shared_ptr<const ArrayValue>> arrays;
  for (const EvalValue& a : args) {
    auto arr = AsArray(ctx, a);
    if (arr->values.size() == 1 && arr->values[0].is_error()) return Err(arr->values[0].error());
    if (!arrays.empty() && (arr->rows != arrays[0]->rows || arr->cols != arrays[0]->cols))
      return Err(ErrorCode::Value);
    arrays.push_back(std::move(arr));
  }
  double sum = 0;
  const size_t n = arrays[0]->values.size();
  for (size_t i = 0; i < n; ++i) {
    double p = 1;
    for (const auto& arr : arrays) {
      const CellValue& v = arr->values[i];
      if (v.is_error()) return Err(v.error());
      p *= v.is_number() ? v.number() : 0;
    }
    sum += p;
  }
  return NumberResult(sum);
}

// SUMX2MY2, SUMX2PY2, SUMXMY2: pairs where both are numbers (#DIV/0! when there is none); the
// two arguments need as many values, not the same shape.
template <double (*F)(double, double)>
EvalValue SumPairs(FunctionContext& ctx, Args args) {
  auto a = AsArray(ctx, args[0]);
  auto b = AsArray(ctx, args[1]);
  if (a->values.size() != b->values.size()) return Err(ErrorCode::NA);
  double sum = 0;
  size_t pairs = 0;
  for (size_t i = 0; i < a->values.size(); ++i) {
    const CellValue &x = a->values[i], &y = b->values[i];
    if (x.is_error()) return Err(x.error());
    if (y.is_error()) return Err(y.error());
    if (x.is_number() && y.is_number()) {
      sum += F(x.number(), y.number());
      ++pairs;
    }
  }
  if (pairs == 0) return Err(ErrorCode::Div0);
  return NumberResult(sum);
}
double X2mY2(double x, double y) { return x * x - y * y; }
double X2pY2(double x, double y) { return x * x + y * y; }
double XmY2(double x, double y) { return (x - y) * (x - y); }

double Gcd2(double a, double b) {
  while (b != 0) {
    double t = std::fmod(a, b);
    a = b;
    b = t;
  }
  return a;
}

EvalValue Gcd(FunctionContext& ctx, Args args) {
  FN_TRY(xs, CollectNumbers(ctx, args, RefValues::Numbers));
  double g = 0;
  for (double x : xs) {
    if (x < 0) return Err(ErrorCode::Num);
    g = Gcd2(g, std::floor(x));
  }
  return NumberResult(g);
}

EvalValue Lcm(FunctionContext& ctx, Args args) {
  FN_TRY(xs, CollectNumbers(ctx, args, RefValues::Numbers));
  double l = 1;
  for (double x : xs) {
    if (x < 0) return Err(ErrorCode::Num);
    double n = std::floor(x);
    if (n == 0) return NumberResult(0);
    l = l / Gcd2(l, n) * n;
  }
  return NumberResult(l);
}

// ROMAN in the classic form (form 0) and Excel's simplified forms 1-4.
EvalValue Roman(FunctionContext& ctx, Args args) {
  FN_TRY(x, NumberArg(ctx, args[0]));
  FN_TRY(form_v, OptNumberArg(ctx, args, 1, 0));
  if (args.size() > 1 && args[1].kind() == EvalValue::Kind::Bool)
    form_v = args[1].scalar().boolean() ? 0 : 4;
  int n = TruncToInt(x);
  int form = TruncToInt(form_v);
  if (n < 0 || n > 3999 || form < 0 || form > 4) return Err(ErrorCode::Value);
  // Each form allows more subtractive pairs (form 4: 499 is "ID"); largest first, greedy.
  struct Sym {
    int value;
    const char* text;
    int min_form;  // the first form that writes this subtractive pair
  };
  static const Sym kSyms[] = {
      {1000, "M", 0}, {999, "IM", 4}, {995, "VM", 3}, {990, "XM", 2}, {950, "LM", 1},
      {900, "CM", 0}, {500, "D", 0},  {499, "ID", 4}, {495, "VD", 3}, {490, "XD", 2},
      {450, "LD", 1}, {400, "CD", 0}, {100, "C", 0},  {99, "IC", 2},  {95, "VC", 1},
      {90, "XC", 0},  {50, "L", 0},   {49, "IL", 2},  {45, "VL", 1},  {40, "XL", 0},
      {10, "X", 0},   {9, "IX", 0},   {5, "V", 0},    {4, "IV", 0},   {1, "I", 0}};
  std::string out;
  for (const Sym& s : kSyms) {
    if (s.min_form > form) continue;
    while (n >= s.value) {
      out += s.text;
      n -= s.value;
    }
  }
  return EvalValue::Text(out);
}

// ---- Matrices -----------------------------------------------------------------------------

// An array argument of numbers only (#VALUE! for anything else), row-major.
struct Matrix {
  int32_t rows = 0, cols = 0;
  std::vector<double> v;
  double& at(int32_t r, int32_t c) { return v[static_cast<size_t>(r) * cols + c]; }
};
Result<Matrix> MatrixArg(FunctionContext& ctx, const EvalValue& arg) {
  auto a = AsArray(ctx, arg);
  Matrix m;
  m.rows = a->rows;
  m.cols = a->cols;
  for (const CellValue& x : a->values) {
    if (x.is_error()) return Result<Matrix>::Fail(x.error());
    if (!x.is_number()) return Result<Matrix>::Fail(ErrorCode::Value);
    m.v.push_back(x.number());
  }
  if (m.v.empty()) return Result<Matrix>::Fail(ErrorCode::Value);
  return Result<Matrix>::Ok(std::move(m));
}

EvalValue MatrixResult(const Matrix& m) {
  ArrayValue out;
  out.rows = m.rows;
  out.cols = m.cols;
  for (double x : m.v) {
    if (!std::isfinite(x)) return Err(ErrorCode::Num);
    out.values.push_back(CellValue::Number(x));
  }
  return EvalValue::Array(std::move(out));
}

EvalValue MMult(FunctionContext& ctx, Args args) {
  FN_TRY(a, MatrixArg(ctx, args[0]));
  FN_TRY(b, MatrixArg(ctx, args[1]));
  if (a.cols != b.rows) return Err(ErrorCode::Value);
  Matrix c;
  c.rows = a.rows;
  c.cols = b.cols;
  c.v.assign(static_cast<size_t>(c.rows) * c.cols, 0);
  for (int32_t i = 0; i < a.rows; ++i)
    for (int32_t j = 0; j < b.cols; ++j) {
      double s = 0;
      for (int32_t k = 0; k < a.cols; ++k) s += a.at(i, k) * b.at(k, j);
      c.at(i, j) = s;
    }
  return MatrixResult(c);
}

// LU decomposition with partial pivoting, in place; the determinant's sign in *sign. False when
// the matrix is singular.
bool Decompose(Matrix& m, std::vector<int32_t>& perm, double* sign) {
  const int32_t n = m.rows;
  perm.resize(n);
  for (int32_t i = 0; i < n; ++i) perm[i] = i;
  *sign = 1;
  for (int32_t k = 0; k < n; ++k) {
    int32_t p = k;
    for (int32_t i = k + 1; i < n; ++i)
      if (std::fabs(m.at(i, k)) > std::fabs(m.at(p, k))) p = i;
    if (m.at(p, k) == 0) return false;
    if (p != k) {
      for (int32_t j = 0; j < n; ++j) std::swap(m.at(p, j), m.at(k, j));
      std::swap(perm[p], perm[k]);
      *sign = -*sign;
    }
    for (int32_t i = k + 1; i < n; ++i) {
      double f = m.at(i, k) / m.at(k, k);
      m.at(i, k) = f;
      for (int32_t j = k + 1; j < n; ++j) m.at(i, j) -= f * m.at(k, j);
    }
  }
  return true;
}

EvalValue MDeterm(FunctionContext& ctx, Args args) {
  FN_TRY(m, MatrixArg(ctx, args[0]));
  if (m.rows != m.cols) return Err(ErrorCode::Value);
  std::vector<int32_t> perm;
  double det;
  if (!Decompose(m, perm, &det)) return NumberResult(0);
  for (int32_t i = 0; i < m.rows; ++i) det *= m.at(i, i);
  return NumberResult(det);
}

EvalValue MInverse(FunctionContext& ctx, Args args) {
  FN_TRY(m, MatrixArg(ctx, args[0]));
  if (m.rows != m.cols) return Err(ErrorCode::Value);
  const int32_t n = m.rows;
  std::vector<int32_t> perm;
  double sign;
  if (!Decompose(m, perm, &sign)) return Err(ErrorCode::Num);
  Matrix inv;
  inv.rows = inv.cols = n;
  inv.v.assign(static_cast<size_t>(n) * n, 0);
  for (int32_t col = 0; col < n; ++col) {
    // Solve L U x = e(perm) for the column.
    std::vector<double> x(n);
    for (int32_t i = 0; i < n; ++i) {
      double s = perm[i] == col ? 1 : 0;
      for (int32_t k = 0; k < i; ++k) s -= m.at(i, k) * x[k];
      x[i] = s;
    }
    for (int32_t i = n - 1; i >= 0; --i) {
      double s = x[i];
      for (int32_t k = i + 1; k < n; ++k) s -= m.at(i, k) * x[k];
      x[i] = s / m.at(i, i);
    }
    for (int32_t i = 0; i < n; ++i) inv.at(i, col) = x[i];
  }
  return MatrixResult(inv);
}

constexpr LibraryEntry kEntries[] = {
    {4, "SUM", Sum},
    {15, "SIN", Trig<SinD>},
    {16, "COS", Trig<CosD>},
    {17, "TAN", Trig<TanD>},
    {18, "ATAN", Unary<AtanD, false>},
    {19, "PI", Pi},
    {20, "SQRT", Sqrt},
    {21, "EXP", Exp},
    {22, "LN", Ln},
    {23, "LOG10", Log10},
    {24, "ABS", Abs},
    {25, "INT", Int},
    {26, "SIGN", Sign},
    {27, "ROUND", Round},
    {39, "MOD", Mod},
    {63, "RAND", Rand},
    {97, "ATAN2", Atan2},
    {98, "ASIN", Unary<AsinD, true>},
    {99, "ACOS", Unary<AcosD, true>},
    {109, "LOG", Log},
    {183, "PRODUCT", Product},
    {184, "FACT", Fact},
    {197, "TRUNC", Trunc},
    {212, "ROUNDUP", RoundUp},
    {213, "ROUNDDOWN", RoundDown},
    {228, "SUMPRODUCT", SumProduct},
    {229, "SINH", Unary<SinhD, false>},
    {230, "COSH", Unary<CoshD, false>},
    {231, "TANH", Unary<TanhD, false>},
    {232, "ASINH", Unary<AsinhD, false>},
    {233, "ACOSH", Acosh},
    {234, "ATANH", Atanh},
    {276, "COMBIN", Combin},
    {279, "EVEN", Even},
    {285, "FLOOR", Floor},
    {288, "CEILING", Ceiling},
    {298, "ODD", Odd},
    {299, "PERMUT", Permut},
    {303, "SUMXMY2", SumPairs<XmY2>},
    {304, "SUMX2MY2", SumPairs<X2mY2>},
    {305, "SUMX2PY2", SumPairs<X2pY2>},
    {321, "SUMSQ", SumSq},
    {337, "POWER", Power},
    {342, "RADIANS", Unary<RadiansD, false>},
    {343, "DEGREES", Unary<DegreesD, false>},
    {354, "ROMAN", Roman},
    {163, "MDETERM", MDeterm},
    {164, "MINVERSE", MInverse},
    {165, "MMULT", MMult},
    {kByNameOnly, "MROUND", MRound},
    {kByNameOnly, "CEILING.PRECISE", CeilingFloorNew<true, false>},
    {kByNameOnly, "ISO.CEILING", CeilingFloorNew<true, false>},
    {kByNameOnly, "FLOOR.PRECISE", CeilingFloorNew<false, false>},
    {kByNameOnly, "CEILING.MATH", CeilingFloorNew<true, true>},
    {kByNameOnly, "FLOOR.MATH", CeilingFloorNew<false, true>},
    {kByNameOnly, "SQRTPI", SqrtPi},
    {kByNameOnly, "MULTINOMIAL", Multinomial},
    {kByNameOnly, "QUOTIENT", Quotient},
    {kByNameOnly, "RANDBETWEEN", RandBetween},
    {kByNameOnly, "GCD", Gcd},
    {kByNameOnly, "LCM", Lcm},
};

}  // namespace

std::span<const LibraryEntry> MathFunctions() { return kEntries; }

}  // namespace darvik::wb::fn
