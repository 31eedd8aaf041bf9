// Expression evaluation: the nodes of a formula tree, calls and the lazily evaluated functions.
#include <algorithm>
#include <cmath>

#include "workbook/calc/coerce.h"
#include "workbook/calc/frame.h"
#include "workbook/calc/function_call.h"
#include "workbook/calc/operators.h"
#include "workbook/formula/formula_parse.h"

namespace darvik::wb {

using namespace calc_detail;

namespace {

// Volatile functions whose result changes from one recalculation to the next by itself. OFFSET
// and INDIRECT are volatile too, but give the same result for the same cells, so what uses them
// can still be compared with what the file stored.
// NOW and TODAY mark their cells through FunctionContext::Now, CELL through NoteEnvironment for
// the info types that depend on where the file is: both are comparable when the time is fixed.
bool VariesBetweenRecalculations(const FunctionInfo& f) {
  static constexpr std::string_view kNames[] = {"RAND", "RANDBETWEEN", "INFO", "RANDARRAY"};
  for (std::string_view n : kNames)
    if (f.name == n) return true;
  return false;
}

std::string_view BaseFunctionName(std::string_view name) {
  if (name.size() > 6 && (name.substr(0, 6) == "_xlfn." || name.substr(0, 6) == "_XLFN.")) return name.substr(6);
  return name;
}

}  // namespace

EvalValue Calculator::Frame::Eval(const Formula& f, uint32_t i) {
  if (i >= f.nodes.size()) return EvalValue::Error(ErrorCode::Value);
  struct Depth {
    explicit Depth(int& d) : d_(d) { ++d_; }
    ~Depth() { --d_; }
    int& d_;
  } depth(depth_);
  if (depth_ > kMaxNodeDepth) {
    NoteUnsupported("入れ子が深すぎる数式");
    return EvalValue::Error(ErrorCode::Value);
  }
  const Node& n = f.nodes[i];
  switch (n.kind) {
    case NodeKind::Number: return EvalValue(CellValue::Number(n.payload.number));
    case NodeKind::Text:
      return n.payload.index < f.strings.size() ? EvalValue(CellValue::Text(f.strings[n.payload.index]))
                                                : EvalValue::Error(ErrorCode::Value);
    case NodeKind::Bool: return EvalValue(CellValue::Bool(n.payload.boolean));
    case NodeKind::Error: return EvalValue(CellValue::Error(n.payload.error));
    case NodeKind::Missing: return EvalValue::Missing();
    case NodeKind::Array: {
      if (n.payload.index >= f.arrays.size()) return EvalValue::Error(ErrorCode::Value);
      const ArrayConst& a = f.arrays[n.payload.index];
      if (a.rows <= 0 || a.cols <= 0 || a.values.size() != static_cast<size_t>(a.rows) * a.cols)
        return EvalValue::Error(ErrorCode::Value);
      return EvalValue::Array(ArrayValue{a.rows, a.cols, a.values});
    }
    case NodeKind::Ref:
    case NodeKind::Area: return EvalReference(n, false);
    case NodeKind::Ref3d:
    case NodeKind::Area3d: return EvalReference(n, true);
    case NodeKind::RefErr:
    case NodeKind::AreaErr:
    case NodeKind::RefErr3d:
    case NodeKind::AreaErr3d:
      if ((n.kind == NodeKind::RefErr3d || n.kind == NodeKind::AreaErr3d) && n.payload.ref.book >= 0)
        report.uses_external = true;
      return EvalValue::Error(ErrorCode::Ref);
    case NodeKind::Name: return EvalName(n.payload.index);
    case NodeKind::ExternName: {
      report.uses_external = true;
      return EvalValue::Error(ErrorCode::Ref);
    }
    case NodeKind::Paren:
      return n.argc ? Eval(f, Formula::FirstChild(i)) : EvalValue::Error(ErrorCode::Value);
    case NodeKind::UPlus:
    case NodeKind::UMinus:
    case NodeKind::Percent: return EvalUnary(f, i);
    case NodeKind::Add:
    case NodeKind::Sub:
    case NodeKind::Mul:
    case NodeKind::Div:
    case NodeKind::Pow:
    case NodeKind::Concat:
    case NodeKind::Lt:
    case NodeKind::Le:
    case NodeKind::Eq:
    case NodeKind::Ge:
    case NodeKind::Gt:
    case NodeKind::Ne: return EvalBinary(f, i, i == 0);
    case NodeKind::Isect:
    case NodeKind::Union:
    case NodeKind::Range: return EvalRefOperator(f, i);
    case NodeKind::Func: {
      const FunctionInfo* fi = FunctionById(n.payload.func);
      return EvalCall(f, i, fi, Formula::FirstChild(i), n.argc);
    }
    case NodeKind::NamedCall: return EvalNamedCall(f, i);
    case NodeKind::Table:
      NoteUnsupported("データテーブル");
      return EvalValue::Error(ErrorCode::Value);
  }
  return EvalValue::Error(ErrorCode::Value);
}

EvalValue Calculator::Frame::EvalReference(const Node& n, bool three_d) {
  const NodeRef& r = n.payload.ref;
  bool area = n.kind == NodeKind::Area || n.kind == NodeKind::Area3d;
  auto [r1, c1, r2, c2] = Span(r, area, row_, col_);
  const Workbook& wb = calc_.book_;
  if (!three_d) return EvalValue::Reference(SheetArea{static_cast<int16_t>(sheet_), r1, c1, r2, c2});
  if (r.book != kThisBook) {
    if (r.book < 0 || r.book >= static_cast<int>(wb.external_books.size())) return EvalValue::Error(ErrorCode::Ref);
    if (wb.external_books[r.book].kind != ExternalBook::Kind::Self)
      return EvalExternal(r, area, n.tclass == TokenClass::Value && !array_formula_);
  }
  int s1 = r.sheet1, s2 = r.sheet2;
  int count = static_cast<int>(wb.sheets.size());
  if (s1 < 0 || s2 < 0 || s1 >= count || s2 >= count) return EvalValue::Error(ErrorCode::Ref);
  if (s1 > s2) std::swap(s1, s2);
  if (s1 == s2) return EvalValue::Reference(SheetArea{static_cast<int16_t>(s1), r1, c1, r2, c2});
  std::vector<SheetArea> areas;
  for (int s = s1; s <= s2; ++s) areas.push_back(SheetArea{static_cast<int16_t>(s), r1, c1, r2, c2});
  return EvalValue::Reference(std::move(areas));
}

// A reference into another workbook: the values the file cached for it (CRN records).
// A value-class area is intersected with the host cell there, since the values carry no place.
EvalValue Calculator::Frame::EvalExternal(const NodeRef& r, bool area, bool intersect) {
  report.uses_external = true;
  const ExternalBook& eb = calc_.book_.external_books[r.book];
  if (r.sheet1 != r.sheet2 || r.sheet1 < 0 || r.sheet1 >= static_cast<int>(eb.cached.size()) ||
      eb.cached[r.sheet1].empty())
    return EvalValue::Error(ErrorCode::Ref);
  const auto& cache = eb.cached[r.sheet1];
  auto [r1, c1, r2, c2] = Span(r, area, row_, col_);
  auto at = [&](int32_t row, int32_t col) {
    auto it = cache.find({row, col});
    return it == cache.end() ? CellValue() : it->second;
  };
  if (r1 == r2 && c1 == c2) return EvalValue(at(r1, c1));
  if (intersect) {
    if (c1 == c2 && row_ >= r1 && row_ <= r2) return EvalValue(at(row_, c1));
    if (r1 == r2 && col_ >= c1 && col_ <= c2) return EvalValue(at(r1, col_));
    return EvalValue::Error(ErrorCode::Value);
  }
  // Only what the file cached is known of the other workbook: a whole-column reference ends
  // with its last cached row rather than at row 65536.
  int32_t last_cached = cache.empty() ? r1 : std::prev(cache.end())->first.first;
  r2 = std::max(r1, std::min(r2, last_cached));
  int64_t cells = static_cast<int64_t>(r2 - r1 + 1) * (c2 - c1 + 1);
  if (cells > kMaxArrayCells) return EvalValue::Error(ErrorCode::Ref);
  ArrayValue a;
  a.rows = r2 - r1 + 1;
  a.cols = c2 - c1 + 1;
  a.values.assign(static_cast<size_t>(cells), CellValue());
  for (auto it = cache.lower_bound({r1, 0}); it != cache.end() && it->first.first <= r2; ++it) {
    auto [row, col] = it->first;
    if (col >= c1 && col <= c2) a.values[static_cast<size_t>(row - r1) * a.cols + (col - c1)] = it->second;
  }
  return EvalValue::Array(std::move(a));
}

EvalValue Calculator::Frame::EvalName(uint32_t index) {
  const Workbook& wb = calc_.book_;
  if (index >= wb.names.size()) return EvalValue::Error(ErrorCode::Name);
  const DefinedName& d = wb.names[index];
  if (!d.formula || d.is_function) return EvalValue::Error(ErrorCode::Name);
  if (!d.formula->unsupported.empty()) {
    NoteUnsupported("名前 " + d.name);
    return EvalValue::Error(ErrorCode::Name);
  }
  if (d.formula->nodes.empty()) return EvalValue::Error(ErrorCode::Name);
  // A name that refers to itself, directly or through others, ends as #NAME?.
  if (std::find(names_.begin(), names_.end(), index) != names_.end() || names_.size() > 64)
    return EvalValue::Error(ErrorCode::Name);
  names_.push_back(index);
  struct Pop {
    std::vector<uint32_t>& v;
    ~Pop() { v.pop_back(); }
  } pop{names_};
  FormulaPtr keep = d.formula;
  return Eval(*keep, 0);
}

EvalValue Calculator::Frame::EvalUnary(const Formula& f, uint32_t i) {
  const Node& n = f.nodes[i];
  if (n.argc != 1) return EvalValue::Error(ErrorCode::Value);
  EvalValue v = Operand(f, Formula::FirstChild(i));
  auto op = [&](const CellValue& x) { return UnaryOp(n.kind, x, calc_.book_.date1904); };
  if (v.is_array()) {
    if (!SpendArrayWork(static_cast<int64_t>(v.array().values.size()))) return EvalValue::Error(ErrorCode::Value);
    return EvalValue::Array(MapArray(v.array(), op));
  }
  return EvalValue(op(v.scalar()));
}

EvalValue Calculator::Frame::EvalBinary(const Formula& f, uint32_t i, bool top) {
  const Node& n = f.nodes[i];
  if (n.argc != 2) return EvalValue::Error(ErrorCode::Value);
  uint32_t a = Formula::FirstChild(i);
  uint32_t b = f.NextSibling(a);
  EvalValue x = Operand(f, a);
  EvalValue y = Operand(f, b);
  bool date1904 = calc_.book_.date1904;
  auto op = [&](const CellValue& p, const CellValue& q) { return BinaryOp(n.kind, p, q, date1904, top); };
  if (x.is_array() || y.is_array()) {
    auto arr = [](const EvalValue& v) {
      return v.is_array() ? v.array_ptr() : std::make_shared<const ArrayValue>(ArrayValue{1, 1, {v.scalar()}});
    };
    auto ax = arr(x), ay = arr(y);
    if (!SpendArrayWork(static_cast<int64_t>(std::max(ax->rows, ay->rows)) * std::max(ax->cols, ay->cols)))
      return EvalValue::Error(ErrorCode::Value);
    auto out = ZipBinary(n.kind, *ax, *ay, date1904, top);
    if (!out) {
      NoteUnsupported("大きすぎる配列");
      return EvalValue::Error(ErrorCode::Value);
    }
    return EvalValue::Array(std::move(*out));
  }
  return EvalValue(op(x.scalar(), y.scalar()));
}

EvalValue Calculator::Frame::EvalRefOperator(const Formula& f, uint32_t i) {
  const Node& n = f.nodes[i];
  if (n.argc != 2) return EvalValue::Error(ErrorCode::Value);
  uint32_t a = Formula::FirstChild(i);
  uint32_t b = f.NextSibling(a);
  EvalValue x = Eval(f, a);
  if (x.is_error()) return x;
  EvalValue y = Eval(f, b);
  if (y.is_error()) return y;
  if (!x.is_ref() || !y.is_ref()) return EvalValue::Error(ErrorCode::Value);
  if (n.kind == NodeKind::Union) {
    std::vector<SheetArea> areas(x.areas().begin(), x.areas().end());
    areas.insert(areas.end(), y.areas().begin(), y.areas().end());
    return EvalValue::Reference(std::move(areas));
  }
  if (n.kind == NodeKind::Range) {
    // The smallest area holding both operands, which must lie on one sheet.
    SheetArea box = x.areas().front();
    for (const auto* v : {&x, &y})
      for (const SheetArea& s : v->areas()) {
        if (s.sheet != box.sheet) return EvalValue::Error(ErrorCode::Value);
        box.row1 = std::min(box.row1, s.row1);
        box.col1 = std::min(box.col1, s.col1);
        box.row2 = std::max(box.row2, s.row2);
        box.col2 = std::max(box.col2, s.col2);
      }
    return EvalValue::Reference(box);
  }
  std::vector<SheetArea> out;
  for (const SheetArea& p : x.areas())
    for (const SheetArea& q : y.areas()) {
      if (p.sheet != q.sheet) continue;
      SheetArea s{p.sheet, std::max(p.row1, q.row1), std::max(p.col1, q.col1), std::min(p.row2, q.row2),
                  std::min(p.col2, q.col2)};
      if (s.row1 <= s.row2 && s.col1 <= s.col2) out.push_back(s);
    }
  if (out.empty()) return EvalValue::Error(ErrorCode::Null);
  return EvalValue::Reference(std::move(out));
}

// A call of a function the workbook names: an add-in or macro. Names of functions we know (the
// Analysis ToolPak's, stored as add-in names by older Excel versions) are called as those.
EvalValue Calculator::Frame::EvalNamedCall(const Formula& f, uint32_t i) {
  const Node& n = f.nodes[i];
  if (n.argc == 0) return EvalValue::Error(ErrorCode::Name);
  uint32_t name_node = Formula::FirstChild(i);
  const Node& nn = f.nodes[name_node];
  const Workbook& wb = calc_.book_;
  std::string name;
  if (nn.kind == NodeKind::Name && nn.payload.index < wb.names.size()) {
    name = wb.names[nn.payload.index].name;
  } else if (nn.kind == NodeKind::ExternName) {
    int es = nn.payload.ext.extern_sheet;
    if (es >= 0 && es < static_cast<int>(wb.extern_sheets.size())) {
      int bk = wb.extern_sheets[es].book;
      if (bk >= 0 && bk < static_cast<int>(wb.external_books.size())) {
        const ExternalBook& eb = wb.external_books[bk];
        if (nn.payload.ext.name_index >= 0 && nn.payload.ext.name_index < static_cast<int>(eb.names.size()))
          name = eb.names[nn.payload.ext.name_index].name;
        if (eb.kind == ExternalBook::Kind::External) report.uses_external = true;
      }
    }
  }
  if (const FunctionInfo* fi = name.empty() ? nullptr : FunctionByName(BaseFunctionName(name));
      fi && fi->id != kUserDefinedFunction)
    return EvalCall(f, i, fi, f.NextSibling(name_node), n.argc - 1);
  NoteUnsupported(name.empty() ? std::string("不明な関数") : std::string(BaseFunctionName(name)));
  return EvalValue::Error(ErrorCode::Name);
}

EvalValue Calculator::Frame::EvalCall(const Formula& f, uint32_t i, const FunctionInfo* fi, uint32_t first,
                                      int argc) {
  const Node& n = f.nodes[i];
  if (!fi) {
    NoteUnsupported("関数番号 " + std::to_string(n.payload.func));
    return EvalValue::Error(ErrorCode::Name);
  }
  if (!ArgumentCountFits(*fi, argc)) return EvalValue::Error(ErrorCode::Value);
  if (fi->is_volatile && VariesBetweenRecalculations(*fi)) report.uses_volatile = true;
  bool arr = array_formula_ || n.tclass == TokenClass::Array;
  if (fi->special_form) {
    switch (fi->id) {
      case fn::kIf: return EvalIf(f, *fi, first, argc, arr);
      case fn::kChoose: return EvalChoose(f, *fi, first, argc, arr);
      case fn::kIfError: return EvalIfError(f, *fi, first, argc, arr, false);
      case fn::kIfNa: return EvalIfError(f, *fi, first, argc, arr, true);
      default: break;
    }
  }
  FunctionImpl impl = FunctionImplementation(fi->id);
  if (!impl) {
    NoteUnsupported(fi->name);
    return EvalValue::Error(ErrorCode::Name);
  }
  struct ArgList {
    Calculator& calc;
    std::vector<EvalValue>& args;
    explicit ArgList(Calculator& c)
        : calc(c), args(c.arg_depth_ < c.arg_lists_.size() ? c.arg_lists_[c.arg_depth_] : c.arg_lists_.emplace_back()) {
      ++calc.arg_depth_;
    }
    ~ArgList() {
      args.clear();
      --calc.arg_depth_;
    }
  } list(calc_);
  std::vector<EvalValue>& args = list.args;
  args.reserve(argc);
  uint32_t c = first;
  for (int k = 0; k < argc; ++k, c = f.NextSibling(c)) args.push_back(Prepare(f, c, ParamClass(*fi, k), arr));
  return CallLifted(*this, *fi, args,
                    [&](std::span<const EvalValue> a) { return Invoke(*fi, impl, a, arr); });
}

EvalValue Calculator::Frame::Invoke(const FunctionInfo& fi, FunctionImpl impl, std::span<const EvalValue> args,
                                    bool arr) {
  struct Restore {
    bool& flag;
    bool old;
    ~Restore() { flag = old; }
  } restore{array_ctx_, array_ctx_};
  array_ctx_ = arr;
  EvalValue r;
  try {
    r = impl(*this, args);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    // A fault in one function must not take the workbook down; the cell says #VALUE! and the
    // report names the function.
    NoteUnsupported(std::string(fi.name) + "（内部エラー）");
    return EvalValue::Error(ErrorCode::Value);
  }
  if (r.kind() == EvalValue::Kind::Number && !std::isfinite(r.scalar().number()))
    return EvalValue::Error(ErrorCode::Num);
  return r;
}

// IF evaluates only the branch it takes, unless the condition is an array.
EvalValue Calculator::Frame::EvalIf(const Formula& f, const FunctionInfo& fi, uint32_t first, int argc, bool arr) {
  if (argc < 1) return EvalValue::Error(ErrorCode::Value);
  uint32_t then_node = argc > 1 ? f.NextSibling(first) : 0;
  uint32_t else_node = argc > 2 ? f.NextSibling(then_node) : 0;
  EvalValue cond = Prepare(f, first, ParamClass(fi, 0), arr);
  if (cond.is_missing()) cond = EvalValue(CellValue());
  if (cond.is_array()) {
    EvalValue t = argc > 1 ? BranchArray(f, then_node, ParamClass(fi, 1)) : EvalValue(CellValue::Bool(true));
    EvalValue e = argc > 2 ? BranchArray(f, else_node, ParamClass(fi, 2)) : EvalValue(CellValue::Bool(false));
    auto as_array = [](const EvalValue& v) {
      return v.is_array() ? v.array_ptr() : std::make_shared<const ArrayValue>(ArrayValue{1, 1, {v.scalar()}});
    };
    auto out = ZipArrays3(cond.array(), *as_array(t), *as_array(e),
                          [](const CellValue& c, const CellValue& x, const CellValue& y) {
                            if (c.is_error()) return c;
                            auto b = CoerceToBool(c);
                            if (!b.ok()) return CellValue::Error(*b.error);
                            return b.value ? x : y;
                          });
    if (!out) return EvalValue::Error(ErrorCode::Value);
    return EvalValue::Array(std::move(*out));
  }
  const CellValue& c = cond.scalar();
  if (c.is_error()) return cond;
  auto b = CoerceToBool(c);
  if (!b.ok()) return EvalValue::Error(*b.error);
  if (b.value) {
    if (argc < 2) return EvalValue(CellValue::Bool(true));
    EvalValue v = Prepare(f, then_node, ParamClass(fi, 1), arr);
    return v.is_missing() ? EvalValue(CellValue::Number(0)) : v;
  }
  if (argc < 3) return EvalValue(CellValue::Bool(false));
  EvalValue v = Prepare(f, else_node, ParamClass(fi, 2), arr);
  return v.is_missing() ? EvalValue(CellValue::Number(0)) : v;
}

EvalValue Calculator::Frame::EvalChoose(const Formula& f, const FunctionInfo& fi, uint32_t first, int argc,
                                        bool arr) {
  if (argc < 2) return EvalValue::Error(ErrorCode::Value);
  EvalValue idx = Prepare(f, first, ParamClass(fi, 0), arr);
  if (idx.is_missing()) idx = EvalValue(CellValue());
  auto pick = [&](const CellValue& v) -> int {  // 1-based choice, or 0 with *err set
    auto num = CoerceToNumber(v, calc_.book_.date1904);
    if (!num.ok()) return -static_cast<int>(*num.error) - 1;
    double k = std::trunc(num.value);
    if (k < 1 || k > argc - 1) return -static_cast<int>(ErrorCode::Value) - 1;
    return static_cast<int>(k);
  };
  if (idx.is_array()) {
    std::vector<EvalValue> choices;
    uint32_t c = f.NextSibling(first);
    for (int k = 1; k < argc; ++k, c = f.NextSibling(c)) choices.push_back(BranchArray(f, c, ParamClass(fi, k)));
    const ArrayValue& ix = idx.array();
    int32_t rows = ix.rows, cols = ix.cols;
    for (const auto& ch : choices)
      if (ch.is_array()) {
        rows = std::max(rows, ch.array().rows);
        cols = std::max(cols, ch.array().cols);
      }
    ArrayValue out;
    out.rows = rows;
    out.cols = cols;
    auto elem = [](const ArrayValue& a, int32_t r, int32_t c2) -> const CellValue* {
      int32_t ar = a.rows == 1 ? 0 : r, ac = a.cols == 1 ? 0 : c2;
      return ar < a.rows && ac < a.cols ? &a.at(ar, ac) : nullptr;
    };
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t c2 = 0; c2 < cols; ++c2) {
        const CellValue* iv = elem(ix, r, c2);
        if (!iv) {
          out.values.push_back(CellValue::Error(ErrorCode::NA));
          continue;
        }
        if (iv->is_error()) {
          out.values.push_back(*iv);
          continue;
        }
        int k = pick(*iv);
        if (k <= 0) {
          out.values.push_back(CellValue::Error(static_cast<ErrorCode>(-k - 1)));
          continue;
        }
        const EvalValue& ch = choices[k - 1];
        if (!ch.is_array()) {
          out.values.push_back(ch.scalar());
          continue;
        }
        const CellValue* cv = elem(ch.array(), r, c2);
        out.values.push_back(cv ? *cv : CellValue::Error(ErrorCode::NA));
      }
    return EvalValue::Array(std::move(out));
  }
  if (idx.scalar().is_error()) return idx;
  int k = pick(idx.scalar());
  if (k <= 0) return EvalValue::Error(static_cast<ErrorCode>(-k - 1));
  uint32_t c = f.NextSibling(first);
  for (int j = 1; j < k; ++j) c = f.NextSibling(c);
  EvalValue v = Prepare(f, c, ParamClass(fi, k), arr);
  return v.is_missing() ? EvalValue(CellValue::Number(0)) : v;
}

EvalValue Calculator::Frame::EvalIfError(const Formula& f, const FunctionInfo& fi, uint32_t first, int argc,
                                         bool arr, bool na_only) {
  if (argc < 2) return EvalValue::Error(ErrorCode::Value);
  auto caught = [&](const CellValue& v) {
    return v.is_error() && (!na_only || v.error() == ErrorCode::NA);
  };
  auto fallback = [&]() {
    EvalValue v = Prepare(f, f.NextSibling(first), ParamClass(fi, 1), arr);
    if (v.is_missing()) return EvalValue(CellValue::Number(0));
    if (v.is_ref()) return arr ? ToArray(v) : Intersect(v);
    return v;
  };
  EvalValue v = Prepare(f, first, ParamClass(fi, 0), arr);
  if (v.is_ref()) v = arr ? ToArray(v) : Intersect(v);
  if (v.is_missing()) v = EvalValue(CellValue());
  if (v.is_array()) {
    const ArrayValue& a = v.array();
    if (std::none_of(a.values.begin(), a.values.end(), caught)) return v;
    EvalValue fb = fallback();
    auto fb_array = fb.is_array() ? fb.array_ptr()
                                  : std::make_shared<const ArrayValue>(ArrayValue{1, 1, {fb.scalar()}});
    auto out = ZipArrays(a, *fb_array, [&](const CellValue& x, const CellValue& y) { return caught(x) ? y : x; });
    if (!out) return EvalValue::Error(ErrorCode::Value);
    return EvalValue::Array(std::move(*out));
  }
  if (caught(v.scalar())) return fallback();
  return v;
}

}  // namespace darvik::wb
