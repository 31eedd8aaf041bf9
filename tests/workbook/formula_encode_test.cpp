// Encoding to BIFF8 tokens: byte-exact round trips of token arrays as Excel writes them, the
// jumps of IF and CHOOSE, memory tokens, and Excel's token classes.
#include <gtest/gtest.h>

#include <map>

#include "tests/workbook/extern_map_support.h"
#include "tests/workbook/formula_test_util.h"
#include "workbook/formula/function_info.h"

namespace darvik::wb {
namespace {

using testing::A;
using testing::Bytes;
using testing::Ctx;
using testing::Describe;
using testing::R;
using testing::V;

std::string Hex(const std::vector<uint8_t>& v) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : v) {
    s += d[b >> 4];
    s += d[b & 15];
  }
  return s;
}

// Extern sheets of the test workbook; a writer would add entries as it goes.
class TestMap : public test::WorkbookExternMap {
 public:
  explicit TestMap(const Workbook& book) : WorkbookExternMap(book), book_(book) {}
  uint16_t IndexFor(int16_t b, int16_t s1, int16_t s2) override {
    int want = b == kThisBook ? 0 : b;
    for (size_t i = 0; i < book_.extern_sheets.size(); ++i) {
      const ExternSheet& es = book_.extern_sheets[i];
      if (es.book == want && es.first_sheet == s1 && es.last_sheet == s2) return static_cast<uint16_t>(i);
    }
    ADD_FAILURE() << "no extern sheet for " << b << " " << s1 << " " << s2;
    return 0xFFFF;
  }
  // The entry the file used, where there are several for the same sheets.
  uint16_t IndexForRef(const NodeRef& r) override {
    if (r.extern_sheet >= 0 && static_cast<size_t>(r.extern_sheet) < book_.extern_sheets.size())
      return static_cast<uint16_t>(r.extern_sheet);
    return IndexFor(r.book, r.sheet1, r.sheet2);
  }
  std::pair<uint16_t, uint16_t> AddinFunction(std::string_view name) override {
    const auto& names = book_.external_books[1].names;
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i].name == name) return {static_cast<uint16_t>(i + 1), testing::kXAddin};
    ADD_FAILURE() << "no add-in name " << name;
    return {0, 0};
  }

 private:
  const Workbook& book_;
};

class FormulaEncode : public ::testing::Test {
 protected:
  std::unique_ptr<Workbook> book = testing::TestBook();
  TestMap map{*book};

  EncodedFormula Encode(const Formula& f, FormulaUse use = FormulaUse::Cell, int32_t row = 0, int32_t col = 0) {
    return EncodeFormulaBiff8(f, use, row, col, map);
  }
  // decode -> encode gives the same bytes back.
  void ExpectRoundTrip(const Bytes& rgce, const Bytes& extra, FormulaUse use, int32_t row, int32_t col) {
    FormulaPtr f = DecodeFormula(rgce.v, extra.v, Ctx(book.get(), use, row, col));
    ASSERT_EQ(f->unsupported, "") << Hex(rgce.v);
    EncodedFormula e = Encode(*f, use, row, col);
    EXPECT_EQ(e.unsupported, "");
    EXPECT_EQ(Hex(e.rgce), Hex(rgce.v)) << RenderFormula(*f, *book, 0, row, col);
    EXPECT_EQ(Hex(e.extra), Hex(extra.v)) << RenderFormula(*f, *book, 0, row, col);
  }
};

Bytes IfWithSpaces() {
  // = IF(TRUE, 1, 2) exactly as the format documentation lays it out: spaces before the function
  // name and before the second and third arguments.
  return Bytes().u8(ptg::kBool).u8(1).Attr(ptg::kAttrIf, 11).Space(ptg::kSpaceBefore, 1).Int(1)
      .Attr(ptg::kAttrGoto, 18).Space(ptg::kSpaceBefore, 1).Int(2).Space(ptg::kSpaceBefore, 1)
      .Attr(ptg::kAttrGoto, 3).FuncVar(V(ptg::kFuncVar), 3, 1);
}

Bytes ChooseWithSpaces() {
  // = CHOOSE(2, 1,2, 3): spaces before the name and the second and fourth arguments.
  return Bytes().Int(2).u8(ptg::kAttr).u8(ptg::kAttrChoose).u16(3).u16(8).u16(19).u16(26).u16(41)
      .Space(ptg::kSpaceBefore, 1).Int(1).Attr(ptg::kAttrGoto, 25).Int(2).Attr(ptg::kAttrGoto, 18)
      .Space(ptg::kSpaceBefore, 1).Int(3).Space(ptg::kSpaceBefore, 1).Attr(ptg::kAttrGoto, 3)
      .FuncVar(V(ptg::kFuncVar), 4, 100);
}

TEST_F(FormulaEncode, ExcelTokenArraysRoundTripByteForByte) {
  struct Case {
    Bytes rgce;
    Bytes extra;
    FormulaUse use = FormulaUse::Cell;
    int32_t row = 0, col = 0;
  };
  Bytes arr_values = Bytes().u8(1).u16(1)
                         .u8(ptg::kValueNumber).f64(1.5)
                         .u8(ptg::kValueString).u16(2).u8(0).raw({'a', '"'})
                         .u8(ptg::kValueBool).u8(1).raw({0, 0, 0, 0, 0, 0, 0})
                         .u8(ptg::kValueString).u16(1).u8(1).u16(0x90E8);
  const Case cases[] = {
      {Bytes().Int(1).Int(2).Op(ptg::kAdd)},
      {Bytes().Int(1).Int(2).Op(ptg::kAdd).Op(ptg::kParen).Num(2.5).Op(ptg::kMul).Op(ptg::kUminus).Op(ptg::kPercent)},
      {Bytes().Str("a\"b").Str("部分").Op(ptg::kConcat).u8(ptg::kBool).u8(0).Op(ptg::kNe)},
      {Bytes().u8(ptg::kErr).u8(0x07).Num(-0.0).Num(1e20).Op(ptg::kPower).Op(ptg::kGe)},
      {Bytes().u8(ptg::kMissArg).Ref(V(ptg::kRef), 3, 2).FuncVar(V(ptg::kFuncVar), 2, 4), {}, FormulaUse::Cell, 6, 0},
      {Bytes().Area(R(ptg::kArea), 0, 0, 65535, 1).Attr(ptg::kAttrSum, 0), {}, FormulaUse::Cell, 6, 3},
      {Bytes().Ref(V(ptg::kRef), 2, 1, false, true).Func(V(ptg::kFunc), 24), {}, FormulaUse::Cell, 9, 9},
      // Shared formulas: offsets where relative, plain tRef where absolute.
      {Bytes().Ref(V(ptg::kRefN), 0xFFFF, 2).Ref(V(ptg::kRef), 7, 1, false, false).Op(ptg::kMul), {},
       FormulaUse::Shared},
      {Bytes().Area(R(ptg::kAreaN), 0, 0xFF, 3, 0).FuncVar(V(ptg::kFuncVar), 1, 5), {}, FormulaUse::Shared},
      // Sheets, deleted references, names.
      {Bytes().Ref3d(V(ptg::kRef3d), testing::kXMySheet, 4, 4, true, false)
           .u8(R(ptg::kArea3d)).u16(testing::kXRange).u16(0).u16(1).u16(0).u16(1).FuncVar(V(ptg::kFuncVar), 2, 4),
       {}, FormulaUse::Cell, 10, 10},
      {Bytes().u8(V(ptg::kRefErr3d)).u16(testing::kXDeleted).u16(0).u16(0).u8(V(ptg::kAreaErr)).u16(0).u16(0)
           .u16(0).u16(0).Op(ptg::kAdd)},
      {Bytes().Name(V(ptg::kName), 1).NameX(V(ptg::kNameX), testing::kXExternal, 1).Op(ptg::kSub)},
      // Add-in functions: the add-in name, then tFuncVar 255.
      {Bytes().NameX(R(ptg::kNameX), testing::kXAddin, testing::kAddinIferror + 1).Int(1).Int(0).Op(ptg::kDiv)
           .Int(0).FuncVar(V(ptg::kFuncVar), 3, kUserDefinedFunction)},
      {Bytes().NameX(R(ptg::kNameX), testing::kXAddin, testing::kAddinEdate + 1).Int(1).Int(2)
           .FuncVar(V(ptg::kFuncVar), 3, kUserDefinedFunction)},
      // Functions of later versions through the workbook's hidden name "_xlfn.IFNA", as Excel
      // writes them.
      {Bytes().Name(R(ptg::kName), testing::kNameXlfn + 1).Ref(V(ptg::kRef), 0, 0).Ref(R(ptg::kRef), 0, 1)
           .FuncVar(V(ptg::kFuncVar), 3, kUserDefinedFunction)},
      // Deleted references keep the bytes they carried; a second entry for a deleted sheet stays.
      {Bytes().u8(V(ptg::kRefErr)).u16(0x14).u16(0xC004).u8(R(ptg::kAreaErr3d)).u16(testing::kXDeleted2).u16(1)
           .u16(2).u16(0x8003).u16(0x4004).Op(ptg::kAdd)},
      {Bytes().NameX(R(ptg::kNameX), testing::kXAddin, testing::kAddinUdf + 1).Int(1)
           .FuncVar(V(ptg::kFuncVar), 2, kUserDefinedFunction)},
      // IF and CHOOSE with their jumps, with and without spaces.
      {Bytes().u8(ptg::kBool).u8(1).Attr(ptg::kAttrIf, 7).Int(1).Attr(ptg::kAttrGoto, 10).Int(2)
           .Attr(ptg::kAttrGoto, 3).FuncVar(V(ptg::kFuncVar), 3, 1)},
      {Bytes().u8(ptg::kBool).u8(0).Attr(ptg::kAttrIf, 7).Int(1).Attr(ptg::kAttrGoto, 3).FuncVar(V(ptg::kFuncVar), 2, 1)},
      {IfWithSpaces()},
      {ChooseWithSpaces()},
      // Volatile functions lead with tAttrVolatile, merged with leading spaces.
      {Bytes().Attr(ptg::kAttrVolatile, 0).Func(V(ptg::kFunc), 74)},
      {Bytes().u8(ptg::kAttr).u8(ptg::kAttrSpaceVolatile).u8(0).u8(1).Func(V(ptg::kFunc), 74)},
      // Whitespace of every kind.
      {Bytes().Space(ptg::kSpaceBefore, 1).Int(1).Space(ptg::kCrBefore, 1).Space(ptg::kSpaceBefore, 3).Int(2)
           .Space(ptg::kSpaceBefore, 2).Op(ptg::kAdd).Space(ptg::kSpaceBeforeOpen, 1).Space(ptg::kSpaceBeforeClose, 2)
           .Op(ptg::kParen).Space(ptg::kSpaceBefore, 1).Space(ptg::kSpaceBeforeClose, 1).Attr(ptg::kAttrSum, 0)},
      // Array constants and the memory token of a constant intersection, sharing the extra data.
      {Bytes().u8(V(ptg::kArray)).raw({0, 0, 0, 0, 0, 0, 0})
           .u8(V(ptg::kMemArea)).u16(0).u16(0).u16(19)
           .Area(R(ptg::kArea), 0, 0, 1, 0).Area(R(ptg::kArea), 1, 0, 2, 0).Op(ptg::kIsect).Op(ptg::kAdd)
           .u8(V(ptg::kArray)).raw({0, 0, 0, 0, 0, 0, 0}).Op(ptg::kAdd),
       Bytes().u8(0).u16(0).u8(ptg::kValueNumber).f64(1)
           .u16(1).u16(1).u16(1).u16(0).u16(0)
           .u8(0).u16(0).u8(ptg::kValueNumber).f64(2)},
      {Bytes().u8(A(ptg::kArray)).raw({0, 0, 0, 0, 0, 0, 0}).FuncVar(V(ptg::kFuncVar), 1, 227), arr_values},
      // Unions: constant ones cache their ranges, with a name they are evaluated each time, an empty
      // intersection is an error.
      {Bytes().u8(R(ptg::kMemArea)).u16(0).u16(0).u16(15).Ref(R(ptg::kRef), 0, 0).Area(R(ptg::kArea), 1, 1, 2, 2)
           .Op(ptg::kList).Op(ptg::kParen).FuncVar(V(ptg::kFuncVar), 1, 0),
       Bytes().u16(2).u16(0).u16(0).u16(0).u16(0).u16(1).u16(2).u16(1).u16(2)},
      {Bytes().u8(R(ptg::kMemFunc)).u16(11).Name(R(ptg::kName), 1).Ref(R(ptg::kRef), 0, 1).Op(ptg::kList)
           .Op(ptg::kParen).Attr(ptg::kAttrSum, 0)},
      {Bytes().u8(V(ptg::kMemErr)).u16(0).u16(0).u16(19).Area(R(ptg::kArea), 0, 0, 1, 1).Area(R(ptg::kArea), 2, 2, 3, 3)
           .Op(ptg::kIsect).Func(V(ptg::kFunc), 24)},
      // A print area: names keep no cached ranges.
      {Bytes().u8(R(ptg::kMemFunc)).u16(23).u8(R(ptg::kArea3d)).u16(testing::kXSheet1).u16(0).u16(1).u16(0).u16(1)
           .u8(R(ptg::kArea3d)).u16(testing::kXSheet1).u16(0).u16(1).u16(3).u16(4).Op(ptg::kList),
       {}, FormulaUse::Name},
      {Bytes().u8(ptg::kTbl).u16(4).u16(1)},
  };
  for (const Case& c : cases) ExpectRoundTrip(c.rgce, c.extra, c.use, c.row, c.col);
}

TEST_F(FormulaEncode, ReencodingOtherWritersFormsKeepsTheTree) {
  // SUM(x) as tFuncVar, IF without jumps, tInt-valued tNum, a useless tAttrSpace of length 0,
  // the unused bytes of tMemArea and tAttrSum filled with garbage: Excel's form comes out, and it
  // decodes to the same formula.
  const Bytes inputs[] = {
      Bytes().Ref(R(ptg::kRef), 0, 0).FuncVar(V(ptg::kFuncVar), 1, 4),
      Bytes().u8(ptg::kBool).u8(1).Int(1).Int(2).FuncVar(V(ptg::kFuncVar), 3, 1),
      Bytes().Num(3).Space(ptg::kSpaceBefore, 0).Num(65536).Op(ptg::kAdd),
      Bytes().u8(V(ptg::kMemFunc)).u16(19).Area(R(ptg::kArea), 0, 0, 1, 1).Area(R(ptg::kArea), 1, 1, 2, 2)
          .Op(ptg::kIsect).Attr(ptg::kAttrSum, 0x8829),
  };
  for (const Bytes& in : inputs) {
    FormulaPtr f = DecodeFormula(in.v, {}, Ctx(book.get()));
    ASSERT_EQ(f->unsupported, "");
    EncodedFormula e = Encode(*f);
    ASSERT_EQ(e.unsupported, "");
    EXPECT_NE(Hex(e.rgce), Hex(in.v));
    FormulaPtr back = DecodeFormula(e.rgce, e.extra, Ctx(book.get()));
    EXPECT_EQ(Describe(*back), Describe(*f)) << Hex(e.rgce);
  }
}

// Follows the jumps of IF and CHOOSE the way Excel evaluates them, for constant conditions: the
// constants evaluated and whether the walk ends exactly at the end of the tokens.
struct Walk {
  std::vector<int> pushed;
  bool clean = false;
};
Walk WalkJumps(const std::vector<uint8_t>& t) {
  Walk w;
  std::vector<int> stack;
  size_t p = 0;
  auto u16 = [&](size_t at) { return t[at] | (t[at + 1] << 8); };
  while (p < t.size()) {
    uint8_t id = t[p];
    if (id == ptg::kBool) {
      stack.push_back(t[p + 1]);
      p += 2;
    } else if (id == ptg::kInt) {
      stack.push_back(u16(p + 1));
      w.pushed.push_back(u16(p + 1));
      p += 3;
    } else if (id == ptg::kAttr) {
      uint8_t type = t[p + 1];
      if (type == ptg::kAttrIf) {
        int cond = stack.back();
        stack.pop_back();
        p += 4;
        if (!cond) p += u16(p - 2);
      } else if (type == ptg::kAttrGoto) {
        p += 4 + u16(p + 2) + 1;
      } else if (type == ptg::kAttrChoose) {
        int nc = u16(p + 2);
        size_t table = p + 4;
        int k = stack.back();
        stack.pop_back();
        p = table + u16(table + 2 * ((k >= 1 && k <= nc) ? k - 1 : nc));
      } else {
        p += 4;
      }
    } else if (ptg::BaseOf(id) == ptg::kFuncVar) {
      // Reached only when a jump lands on it: IF without a false branch, CHOOSE out of range.
      stack.push_back(u16(p + 2) == 1 ? -1 : -2);
      w.pushed.push_back(stack.back());
      p += 4;
    } else {
      return w;  // not expected in these formulas
    }
  }
  w.clean = p == t.size() && stack.size() == 1;
  return w;
}

TEST_F(FormulaEncode, IfAndChooseJumpsLeadToTheRightBranch) {
  // IF(c1, IF(c2, 10, 20), CHOOSE(k, 30, IF(c3, 40), 50)) for every combination.
  for (int c1 = 0; c1 < 2; ++c1)
    for (int c2 = 0; c2 < 2; ++c2)
      for (int c3 = 0; c3 < 2; ++c3)
        for (int k = 0; k <= 4; ++k) {
          Bytes b;
          b.u8(ptg::kBool).u8(c1);
          b.u8(ptg::kBool).u8(c2).Int(10).Int(20).FuncVar(R(ptg::kFuncVar), 3, 1);
          b.Int(k).Int(30).u8(ptg::kBool).u8(c3).Int(40).FuncVar(R(ptg::kFuncVar), 2, 1).Int(50)
              .FuncVar(R(ptg::kFuncVar), 4, 100);
          b.FuncVar(V(ptg::kFuncVar), 3, 1);
          FormulaPtr f = DecodeFormula(b.v, {}, Ctx(book.get()));
          ASSERT_EQ(f->unsupported, "");
          EncodedFormula e = Encode(*f);
          Walk w = WalkJumps(e.rgce);
          SCOPED_TRACE(RenderFormula(*f, *book, 0, 0, 0) + " " + Hex(e.rgce));
          EXPECT_TRUE(w.clean);
          std::vector<int> expected;
          if (c1) {
            expected = {c2 ? 10 : 20};
          } else {
            expected = {k};
            if (k == 1) expected.push_back(30);
            if (k == 2) expected.push_back(c3 ? 40 : -1);
            if (k == 3) expected.push_back(50);
            if (k == 0 || k == 4) expected.push_back(-2);
          }
          EXPECT_EQ(w.pushed, expected);
          // And the jumps Excel reads decode back to the same tree.
          EXPECT_EQ(Describe(*DecodeFormula(e.rgce, {}, Ctx(book.get()))), Describe(*f));
        }
}

TEST_F(FormulaEncode, CellFormulasStoreAbsoluteCoordinates) {
  // One formula (a relative reference one row up, one column right) written into different cells.
  FormulaPtr f = DecodeFormula(Bytes().Ref(V(ptg::kRefN), 0xFFFF, 1).v, {}, Ctx(book.get(), FormulaUse::Shared));
  EXPECT_EQ(Hex(Encode(*f, FormulaUse::Cell, 5, 2).rgce), Hex(Bytes().Ref(V(ptg::kRef), 4, 3).v));
  EXPECT_EQ(Hex(Encode(*f, FormulaUse::Array, 0, 255).rgce), Hex(Bytes().Ref(V(ptg::kRef), 65535, 0).v));
  EXPECT_EQ(Hex(Encode(*f, FormulaUse::Conditional, 5, 2).rgce), Hex(Bytes().Ref(V(ptg::kRefN), 0xFFFF, 1).v));
  // Decoding what a cell stores gives back the offsets.
  EncodedFormula e = Encode(*f, FormulaUse::Cell, 5, 2);
  EXPECT_EQ(Describe(*DecodeFormula(e.rgce, {}, Ctx(book.get(), FormulaUse::Cell, 5, 2))), Describe(*f));
}

TEST_F(FormulaEncode, WhatBiff8CannotHoldIsRefused) {
  Formula unsupported;
  unsupported.unsupported = "理由";
  EXPECT_EQ(Encode(unsupported).unsupported, "理由");
  EXPECT_NE(Encode(Formula{}).unsupported, "");

  Formula text;
  text.strings = {std::string(256, 'x')};
  text.nodes.resize(1);
  text.nodes[0].kind = NodeKind::Text;
  text.nodes[0].payload.index = 0;
  EncodedFormula e = Encode(text);
  EXPECT_NE(e.unsupported.find("255"), std::string::npos);
  EXPECT_TRUE(e.rgce.empty());
  text.strings[0] = std::string(255, 'x');
  EXPECT_EQ(Encode(text).unsupported, "");

  Formula bad_shape = text;
  bad_shape.nodes[0].size = 2;
  EXPECT_NE(Encode(bad_shape).unsupported, "");
}

TEST_F(FormulaEncode, TokenClassesAsExcelAssignsThem) {
  struct Case {
    Bytes rgce;
    FormulaUse use;
    Bytes extra = {};
  };
  const Bytes one = Bytes().u8(0).u16(0).u8(ptg::kValueNumber).f64(1);  // {1}
  // The examples of the token class rules, with the classes Excel stores.
  const Case cases[] = {
      // =SUM(A1,B1+1) and {=SUM(A1,B1+1)}
      {Bytes().Ref(R(ptg::kRef), 0, 0).Ref(V(ptg::kRef), 0, 1).Int(1).Op(ptg::kAdd).FuncVar(V(ptg::kFuncVar), 2, 4),
       FormulaUse::Cell},
      {Bytes().Ref(R(ptg::kRef), 0, 0).Ref(A(ptg::kRef), 0, 1).Int(1).Op(ptg::kAdd).FuncVar(V(ptg::kFuncVar), 2, 4),
       FormulaUse::Array},
      // =MDETERM(ABS(A1)): forced array class inside MDETERM.
      {Bytes().Ref(A(ptg::kRef), 0, 0).Func(A(ptg::kFunc), 24).Func(V(ptg::kFunc), 163), FormulaUse::Cell},
      // =ABS(A1) as a name.
      {Bytes().Ref3d(A(ptg::kRef3d), testing::kXSheet1, 0, 0).Func(A(ptg::kFunc), 24), FormulaUse::Name},
      // =SUM(PI()), {=SUM(PI())}, =MDETERM(SUM(PI()))
      {Bytes().Func(V(ptg::kFunc), 19).Attr(ptg::kAttrSum, 0), FormulaUse::Cell},
      {Bytes().Func(A(ptg::kFunc), 19).FuncVar(V(ptg::kFuncVar), 1, 4), FormulaUse::Array},
      {Bytes().Func(A(ptg::kFunc), 19).FuncVar(A(ptg::kFuncVar), 1, 4).Func(V(ptg::kFunc), 163), FormulaUse::Cell},
      // =ABS({1}), =SUM({1}), ={1} as a name
      {Bytes().u8(V(ptg::kArray)).raw({0, 0, 0, 0, 0, 0, 0}).Func(V(ptg::kFunc), 24), FormulaUse::Cell, one},
      {Bytes().u8(A(ptg::kArray)).raw({0, 0, 0, 0, 0, 0, 0}).Attr(ptg::kAttrSum, 0), FormulaUse::Cell, one},
      {Bytes().u8(A(ptg::kArray)).raw({0, 0, 0, 0, 0, 0, 0}), FormulaUse::Name, one},
      // =ABS(A1 A1): the memory token takes the class, the operands stay references.
      {Bytes().u8(V(ptg::kMemArea)).u16(0).u16(0).u16(11).Ref(R(ptg::kRef), 0, 0).Ref(R(ptg::kRef), 0, 0)
           .Op(ptg::kIsect).Func(V(ptg::kFunc), 24),
       FormulaUse::Cell, Bytes().u16(1).u16(0).u16(0).u16(0).u16(0)},
      // =IF(A1>0,B1,C1), =INDEX(A1:B2,1,1)+1, =SUMPRODUCT(A1:A3*B1:B3), =VLOOKUP(A1,B1:C5,2,FALSE)
      {Bytes().Ref(V(ptg::kRef), 0, 0).Int(0).Op(ptg::kGt).Ref(R(ptg::kRef), 0, 1).Ref(R(ptg::kRef), 0, 2)
           .FuncVar(V(ptg::kFuncVar), 3, 1),
       FormulaUse::Cell},
      {Bytes().Area(R(ptg::kArea), 0, 0, 1, 1).Int(1).Int(1).FuncVar(V(ptg::kFuncVar), 3, 29).Int(1).Op(ptg::kAdd),
       FormulaUse::Cell},
      {Bytes().Area(A(ptg::kArea), 0, 0, 2, 0).Area(A(ptg::kArea), 0, 1, 2, 1).Op(ptg::kMul)
           .FuncVar(V(ptg::kFuncVar), 1, 228),
       FormulaUse::Cell},
      {Bytes().Ref(V(ptg::kRef), 0, 0).Area(R(ptg::kArea), 0, 1, 4, 2).Int(2).u8(ptg::kBool).u8(0)
           .FuncVar(V(ptg::kFuncVar), 4, 102),
       FormulaUse::Cell},
      // A name with a value operator: the reference becomes an array.
      {Bytes().Ref3d(A(ptg::kRef3d), testing::kXSheet1, 0, 0).Int(1).Op(ptg::kAdd), FormulaUse::Name},
      // IFERROR through its add-in name: a value, then the result if it fails (a reference).
      {Bytes().NameX(R(ptg::kNameX), testing::kXAddin, 1).Ref(V(ptg::kRef), 0, 0).Ref(R(ptg::kRef), 0, 1)
           .FuncVar(V(ptg::kFuncVar), 3, kUserDefinedFunction),
       FormulaUse::Cell},
      // Analysis ToolPak functions are add-ins: their arguments expect references.
      {Bytes().NameX(R(ptg::kNameX), testing::kXAddin, testing::kAddinEdate + 1).Ref(R(ptg::kRef), 0, 0).Int(1)
           .FuncVar(V(ptg::kFuncVar), 3, kUserDefinedFunction),
       FormulaUse::Cell},
      // =SUMPRODUCT(ABS(A1:A3)): the range is an array.
      {Bytes().Area(A(ptg::kArea), 0, 0, 2, 0).Func(A(ptg::kFunc), 24).FuncVar(V(ptg::kFuncVar), 1, 228),
       FormulaUse::Cell},
      // =SUMPRODUCT(OFFSET(A1,MAX(ABS(B1)-C1),0)) as Excel stores it: inside MAX (a reference
      // parameter) C1 is forced to an array, the value parameter of ABS is not.
      {Bytes().Ref(R(ptg::kRef), 0, 0).Ref(V(ptg::kRef), 0, 1).Func(A(ptg::kFunc), 24).Ref(A(ptg::kRef), 0, 2)
           .Op(ptg::kSub).FuncVar(A(ptg::kFuncVar), 1, 7).Int(0).FuncVar(A(ptg::kFuncVar), 3, 78)
           .FuncVar(V(ptg::kFuncVar), 1, 228),
       FormulaUse::Cell},
  };
  for (const Case& c : cases) {
    FormulaPtr decoded = DecodeFormula(c.rgce.v, c.extra.v, Ctx(book.get(), c.use));
    ASSERT_EQ(decoded->unsupported, "") << Hex(c.rgce.v);
    Formula f = *decoded;
    for (Node& n : f.nodes) n.tclass = TokenClass::Array;
    AssignTokenClasses(f, c.use);
    EXPECT_EQ(Describe(f), Describe(*decoded)) << RenderFormula(*decoded, *book, 0, 0, 0);
  }
}

}  // namespace
}  // namespace darvik::wb
