// A small workbook to evaluate formulas in, addressed as Excel users write cells.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "workbook/calc/calculator.h"
#include "workbook/formula/formula_parse.h"
#include "workbook/formula/function_info.h"
#include "workbook/core/model.h"

namespace darvik::wb::testing {

struct Addr {
  int sheet;
  int32_t row, col;
};

class EvalBook {
 public:
  explicit EvalBook(int sheets = 2) : book_(Workbook::CreateDefault()) {
    for (int i = 1; i < sheets; ++i) {
      auto s = std::make_unique<Sheet>();
      s->name = "Sheet" + std::to_string(i + 1);
      book_->sheets.push_back(std::move(s));
    }
    calc_ = std::make_unique<Calculator>(*book_);
  }

  Workbook& book() { return *book_; }
  Calculator& calc() { return *calc_; }

  // "B2" or "Sheet2!B2".
  Addr At(std::string_view a1) const {
    int sheet = 0;
    size_t bang = a1.find('!');
    if (bang != std::string_view::npos) {
      sheet = book_->SheetIndex(a1.substr(0, bang));
      a1 = a1.substr(bang + 1);
    }
    auto rc = ParseCellName(a1);
    EXPECT_TRUE(rc && sheet >= 0) << a1;
    return {sheet, rc ? rc->first : 0, rc ? rc->second : 0};
  }

  void Num(std::string_view a1, double v) { Put(a1, CellValue::Number(v)); }
  void Str(std::string_view a1, std::string v) { Put(a1, CellValue::Text(std::move(v))); }
  void Put(std::string_view a1, const CellValue& v) {
    Addr a = At(a1);
    calc_->SetValue(a.sheet, a.row, a.col, v);
  }
  // A formula written as a user would enter it.
  void Fx(std::string_view a1, std::string_view text) {
    Addr a = At(a1);
    calc_->SetFormula(a.sheet, a.row, a.col, ParseFormula(text, *book_, a.sheet, a.row, a.col));
  }
  // A formula as a file holds it: with a cached result and nothing stale. The calculator then
  // starts afresh, as it does after a load.
  void Loaded(std::string_view a1, std::string_view text, const CellValue& cached) {
    Addr a = At(a1);
    Cell& c = book_->sheets[a.sheet]->GetOrCreate(a.row, a.col);
    c.formula = ParseFormula(text, *book_, a.sheet, a.row, a.col);
    c.value = cached;
    c.calc = 0;
    calc_->ForgetIndex();
  }
  // An array formula over a range ("B1:B3").
  void ArrayFx(std::string_view range_a1, std::string_view text) {
    size_t bang = range_a1.find('!');
    int sheet = bang == std::string_view::npos ? 0 : book_->SheetIndex(range_a1.substr(0, bang));
    auto range = *ParseRangeName(bang == std::string_view::npos ? range_a1 : range_a1.substr(bang + 1));
    ParseOptions o;
    o.use = FormulaUse::Array;
    Sheet& s = *book_->sheets[sheet];
    ArrayFormula af;
    af.range = range;
    af.formula = ParseFormula(text, *book_, sheet, range.row1, range.col1, o);
    s.arrays.push_back(af);
    for (int32_t r = range.row1; r <= range.row2; ++r)
      for (int32_t c = range.col1; c <= range.col2; ++c) {
        Cell& cell = s.GetOrCreate(r, c);
        cell.formula = af.formula;
        s.SetArrayIndex(r, cell, static_cast<int32_t>(s.arrays.size() - 1));
      }
    calc_->BlockReplaced(sheet, range);
  }

  CellValue V(std::string_view a1) {
    Addr a = At(a1);
    return calc_->Value(a.sheet, a.row, a.col);
  }
  // Evaluates formula text as if it sat in the host cell, without storing it.
  CellValue Eval(std::string_view text, std::string_view host = "Z100") {
    Addr a = At(host);
    auto f = ParseFormula(text, *book_, a.sheet, a.row, a.col);
    return calc_->Evaluate(*f, a.sheet, a.row, a.col).scalar();
  }
  const CellReport* Report(std::string_view a1) {
    Addr a = At(a1);
    return calc_->Report(a.sheet, a.row, a.col);
  }

 private:
  std::unique_ptr<Workbook> book_;
  std::unique_ptr<Calculator> calc_;
};

inline bool HaveFunction(std::string_view name) {
  const FunctionInfo* f = FunctionByName(name);
  return f && (FunctionImplementation(f->id) || f->special_form);
}

// Readable expectations: numbers, text, booleans and errors.
inline CellValue N(double v) { return CellValue::Number(v); }
inline CellValue T(std::string v) { return CellValue::Text(std::move(v)); }
inline CellValue B(bool v) { return CellValue::Bool(v); }
inline CellValue E(ErrorCode e) { return CellValue::Error(e); }

inline std::string Show(const CellValue& v) {
  switch (v.kind()) {
    case ValueKind::Empty: return "(empty)";
    case ValueKind::Number: return FormatShortest(v.number());
    case ValueKind::Text: return "\"" + v.text() + "\"";
    case ValueKind::Bool: return v.boolean() ? "TRUE" : "FALSE";
    case ValueKind::Error: return std::string(ErrorText(v.error()));
  }
  return "?";
}

}  // namespace darvik::wb::testing
