// Excel 2.x, 3.0 and 4.0 worksheets (BIFF2, BIFF3, BIFF4), built here record by record with the
// layouts of each version, and the one such file of the shared corpus against LibreOffice.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "reader_builders.h"
#include "tests/workbook/libreoffice_support.h"
#include "workbook/biff/biff_reader.h"
#include "workbook/biff/biff_writer.h"
#include "workbook/calc/calculator.h"
#include "workbook/core/error.h"
#include "workbook/formula/formula_codec.h"
#include "workbook/workbook_control.h"

namespace darvik::wb {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::Out;
using testing::Stream;

// The stream of one old worksheet: its BOF, the body, EOF.
Bytes OldSheet(int v, const Stream& body, bool eof = true) {
  Stream s;
  if (v == 2) s.rec(0x0009, Out().u16(2).u16(0x0010));
  else s.rec(v == 3 ? 0x0209 : 0x0409, Out().u16(0).u16(0x0010).u16(0));
  s.bytes.insert(s.bytes.end(), body.bytes.begin(), body.bytes.end());
  if (eof) s.eof();
  return s.bytes;
}

// Row, column and format of a cell record: BIFF2's three attribute bytes (format index in the
// low six bits of the second, font in its top two, alignment in the third) or an XF index.
Out Head(int v, uint16_t row, uint16_t col, uint16_t xf = 0, uint8_t attr1 = 0, uint8_t attr2 = 0) {
  Out o;
  o.u16(row).u16(col);
  if (v == 2) o.u8(0x40).u8(attr1).u8(attr2);
  else o.u16(xf);
  return o;
}

uint16_t Id(int v, uint16_t biff2, uint16_t later) { return v == 2 ? biff2 : later; }

Out Text(int v, const std::string& s, bool long_length) {
  Out o;
  if (long_length && v > 2) o.u16(static_cast<uint32_t>(s.size()));
  else o.u8(static_cast<uint32_t>(s.size()));
  return o.ascii(s);
}

void AddFormula(Stream& s, int v, uint16_t row, uint16_t col, const Bytes& result, const Bytes& rgce,
                const Bytes& extra = {}) {
  Out o = Head(v, row, col, 0);
  o.bytes(result);
  if (v == 2) o.u8(0).u8(static_cast<uint32_t>(rgce.size()));
  else o.u16(0).u16(static_cast<uint32_t>(rgce.size()));
  o.bytes(rgce).bytes(extra);
  s.rec(v == 2 ? 0x0006 : v == 3 ? 0x0206 : 0x0406, o);
}

Bytes NumberResult(double d) { return Out().f64(d).b; }
const Bytes kTextResult = {0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

// Tokens in the sizes of each version.
struct Tok {
  int v;
  Out o;
  Tok& ref(uint16_t row, uint8_t col, bool row_rel = true, bool col_rel = true, uint8_t id = 0x44) {
    o.u8(id).u16(row | (row_rel ? 0x8000 : 0) | (col_rel ? 0x4000 : 0)).u8(col);
    return *this;
  }
  Tok& area(uint16_t r1, uint16_t r2, uint8_t c1, uint8_t c2) {
    o.u8(0x25).u16(r1 | 0xC000).u16(r2 | 0xC000).u8(c1).u8(c2);
    return *this;
  }
  Tok& num(uint16_t n) {
    o.u8(0x1E).u16(n);
    return *this;
  }
  Tok& op(uint8_t id) {
    o.u8(id);
    return *this;
  }
  Tok& str(const std::string& s) {
    o.u8(0x17).u8(static_cast<uint32_t>(s.size())).ascii(s);
    return *this;
  }
  Tok& small(uint16_t x) {  // one byte in BIFF2, two later
    if (v == 2) o.u8(x);
    else o.u16(x);
    return *this;
  }
  Tok& attr(uint8_t type, uint16_t data) {
    o.u8(0x19).u8(type);
    return small(data);
  }
  Tok& func(uint16_t id) {
    o.u8(0x41);
    if (v <= 3) o.u8(id);
    else o.u16(id);
    return *this;
  }
  Tok& funcvar(uint8_t argc, uint16_t id) {
    o.u8(0x42).u8(argc);
    if (v <= 3) o.u8(id);
    else o.u16(id);
    return *this;
  }
  Tok& name(uint16_t one_based) {
    o.u8(0x43).u16(one_based).bytes(Bytes(v == 2 ? 5 : 8, 0));
    return *this;
  }
  Tok& array() {
    o.u8(0x60).bytes(Bytes(v == 2 ? 6 : 7, 0));
    return *this;
  }
  operator Bytes() const { return o.b; }
};

// NAME records: one external name first (which tName numbers too), then "rate" = 0.5.
void AddNames(Stream& s, int v) {
  s.rec(v == 2 ? 0x0023 : 0x0223, Out().u16(0).u8(3).ascii("ext"));
  Bytes rgce = Out().u8(0x1F).f64(0.5).b;
  Out n;
  if (v == 2) n.u8(0).u8(0).u8(0).u8(4).u8(static_cast<uint32_t>(rgce.size())).ascii("rate").bytes(rgce).u8(9);
  else n.u16(0).u8(0).u8(4).u16(static_cast<uint32_t>(rgce.size())).ascii("rate").bytes(rgce);
  s.rec(v == 2 ? 0x0018 : 0x0218, n);
}

std::unique_ptr<Workbook> Load(const Bytes& b) { return ReadWorkbookBytes(b, "old.xls"); }

WorkbookError Refusal(const Bytes& b) {
  try {
    Load(b);
  } catch (const WorkbookError& e) {
    return e;
  }
  ADD_FAILURE() << "loaded";
  return WorkbookError(WorkbookErrorKind::InvalidArgument, "");
}

TEST(ReaderOldBiff, CellsOfEachVersion) {
  for (int v : {2, 3, 4}) {
    SCOPED_TRACE("BIFF" + std::to_string(v));
    Stream s;
    s.rec(Id(v, 0x0000, 0x0200), Out().u16(0).u16(2).u16(0).u16(6).u16(0));
    s.rec(Id(v, 0x0003, 0x0203), Head(v, 0, 0).f64(1.5));
    if (v == 2) s.rec(0x0002, Head(v, 0, 1).u16(42));
    else s.rec(0x027E, Head(v, 0, 1).u32(42u << 2 | 2));  // RK: integer
    s.rec(Id(v, 0x0004, 0x0204), Head(v, 0, 2).bytes(Text(v, "abc", true).b));
    s.rec(Id(v, 0x0005, 0x0205), Head(v, 0, 3).u8(1).u8(0));
    s.rec(Id(v, 0x0005, 0x0205), Head(v, 0, 4).u8(0x07).u8(1));
    s.rec(Id(v, 0x0001, 0x0201), Head(v, 0, 5));
    AddFormula(s, v, 1, 0, kTextResult, Tok{v}.str("xy").str("z").op(0x08));
    s.rec(Id(v, 0x0007, 0x0207), Text(v, "xyz", true));
    AddFormula(s, v, 1, 1, {1, 0, 1, 0, 0, 0, 0xFF, 0xFF}, Tok{v}.op(0x1D).op(1));
    AddFormula(s, v, 1, 2, {2, 0, 0x2A, 0, 0, 0, 0xFF, 0xFF}, Tok{v}.op(0x1C).op(0x2A));
    auto book = Load(OldSheet(v, s));
    EXPECT_EQ(book->biff_version, v);
    ASSERT_EQ(book->sheets.size(), 1u);
    const Sheet& sh = *book->sheets[0];
    EXPECT_EQ(sh.name, "Sheet1");
    EXPECT_EQ(sh.Find(0, 0)->value, CellValue::Number(1.5));
    EXPECT_EQ(sh.Find(0, 1)->value, CellValue::Number(42));
    EXPECT_EQ(sh.Find(0, 2)->value, CellValue::Text("abc"));
    EXPECT_EQ(sh.Find(0, 3)->value, CellValue::Bool(true));
    EXPECT_EQ(sh.Find(0, 4)->value, CellValue::Error(ErrorCode::Div0));
    ASSERT_NE(sh.Find(0, 5), nullptr);
    EXPECT_TRUE(sh.Find(0, 5)->value.empty());
    EXPECT_EQ(sh.Find(1, 0)->value, CellValue::Text("xyz"));
    ASSERT_TRUE(sh.Find(1, 0)->formula);
    EXPECT_EQ(RenderFormula(*sh.Find(1, 0)->formula, *book, 0, 1, 0), "\"xy\"&\"z\"");
    EXPECT_EQ(sh.Find(1, 1)->value, CellValue::Bool(true));
    EXPECT_EQ(sh.Find(1, 2)->value, CellValue::Error(ErrorCode::NA));
    EXPECT_EQ(sh.dim_row2, 2);
    EXPECT_EQ(sh.dim_col2, 6);
  }
}

// Each formula with the tokens of each version, rendered and recalculated (the cached results
// are wrong on purpose): A1=2, A2=3, A3=4, the name rate=0.5.
TEST(ReaderOldBiff, FormulaTokensOfEachVersion) {
  struct Case {
    const char* text;
    double value;
    std::function<Bytes(int)> tokens;
    Bytes extra = {};
  };
  const Case cases[] = {
      {"A1+A2*2", 8, [](int v) { return Tok{v}.ref(0, 0).ref(1, 0).num(2).op(0x05).op(0x03); }},
      {"$A$3-A$1", 2, [](int v) { return Tok{v}.ref(2, 0, false, false).ref(0, 0, false, true).op(0x04); }},
      {"SUM(A1:A3)", 9, [](int v) { return Tok{v}.area(0, 2, 0, 0).attr(0x10, 0); }},
      {"ROUND(A1/A2,2)", 0.67, [](int v) { return Tok{v}.ref(0, 0).ref(1, 0).op(0x06).num(2).func(27); }},
      {"IF(A1>1,\"big\",\"small\")", 0, [](int v) {
         return Tok{v}.ref(0, 0).num(1).op(0x0D).attr(0x02, 7).str("big").attr(0x08, 9).str("small")
             .attr(0x08, 3).funcvar(3, 1);
       }},
      {"CHOOSE(2,A1,A2,A3)", 3, [](int v) {
         Tok t{v};
         t.num(2).attr(0x04, 3).small(0).small(0).small(0).small(0);
         for (uint16_t r = 0; r < 3; ++r) t.ref(r, 0).attr(0x08, 0);
         return t.funcvar(4, 100);
       }},
      {"rate*A3", 2, [](int v) { return Tok{v}.name(2).ref(2, 0).op(0x05); }},
      {"FIXED(A3,1)", 0, [](int v) {  // a fixed count to BIFF3, variable from BIFF4 on
         Tok t{v};
         t.ref(2, 0).num(1);
         return v <= 3 ? t.func(14) : t.funcvar(2, 14);
       }},
      {"SUM({1,2,3})", 6, [](int v) { return Tok{v}.array().funcvar(1, 4); },
       Out().u8(3).u16(1).u8(1).f64(1).u8(1).f64(2).u8(1).f64(3).b},
  };
  for (int v : {2, 3, 4}) {
    SCOPED_TRACE("BIFF" + std::to_string(v));
    Stream s;
    AddNames(s, v);
    for (uint16_t r = 0; r < 3; ++r) s.rec(Id(v, 0x0003, 0x0203), Head(v, r, 0).f64(r + 2));
    uint16_t row = 0;
    for (const Case& c : cases) AddFormula(s, v, row++, 2, NumberResult(-1), c.tokens(v), c.extra);
    auto book = Load(OldSheet(v, s));
    ASSERT_EQ(book->names.size(), 1u);
    EXPECT_EQ(book->names[0].name, "rate");
    Calculator calc(*book);
    calc.RecalculateAll();
    row = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      const Cell* cell = book->sheets[0]->Find(row, 2);
      ASSERT_TRUE(cell && cell->formula);
      EXPECT_EQ(cell->formula->unsupported, "");
      EXPECT_EQ(RenderFormula(*cell->formula, *book, 0, row, 2), c.text);
      CellValue got = calc.Value(0, row, 2);
      if (std::string(c.text).rfind("IF(", 0) == 0) EXPECT_EQ(got, CellValue::Text("big"));
      else if (std::string(c.text).rfind("FIXED(", 0) == 0) EXPECT_EQ(got, CellValue::Text("4.0"));
      else EXPECT_EQ(got, CellValue::Number(c.value));
      ++row;
    }
  }
}

TEST(ReaderOldBiff, TokensOutsideTheirVersionOrRangeKeepTheCachedValue) {
  struct Case {
    const char* what;
    Bytes tokens;
  };
  const Case cases[] = {
      {"tRef3d exists from BIFF5 on", Out().u8(0x3A).bytes(Bytes(17, 0)).b},
      {"unknown function number", Out().u8(0x41).u16(0x0FFF).b},
      {"name index past the names", Out().u8(0x43).u16(9).bytes(Bytes(8, 0)).b},
      {"tName of an external name", Out().u8(0x43).u16(1).bytes(Bytes(8, 0)).b},
      {"tSheet", Out().u8(0x1A).bytes(Bytes(10, 0)).b},
      {"a reference cut short", Out().u8(0x44).u16(0xC000).b},
  };
  Stream s;
  AddNames(s, 4);
  uint16_t row = 0;
  for (const Case& c : cases) {
    AddFormula(s, 4, row, 0, NumberResult(row * 10.0), c.tokens);
    ++row;
  }
  auto book = Load(OldSheet(4, s));
  row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Cell* cell = book->sheets[0]->Find(row, 0);
    ASSERT_TRUE(cell && cell->formula);
    EXPECT_NE(cell->formula->unsupported, "");
    EXPECT_EQ(cell->value, CellValue::Number(row * 10.0));
    ++row;
  }
}

// A BIFF4 sheet in Shift-JIS with its fonts, formats (numbered in file order), XFs (a cell XF
// taking its font from its style), column widths and a row height; and its BIFF2 counterparts.
Bytes FormattedBiff4() {
  const std::string mokuzo = "\x96\xD8\x91\xA2";  // 木造
  Stream s;
  s.rec(0x0042, Out().u16(932));
  s.rec(0x0022, Out().u16(1));
  s.rec(0x0231, Out().u16(200).u16(0).u16(0x7FFF).u8(5).ascii("Arial"));
  s.rec(0x0231, Out().u16(240).u16(0x0001).u16(10).u8(4).ascii(mokuzo));
  s.rec(0x041E, Out().u16(0).u8(7).ascii("General"));
  s.rec(0x041E, Out().u16(0).u8(4).ascii("0.00"));
  s.rec(0x041E, Out().u16(0).u8(9).ascii("0.0\"" + mokuzo + "\""));
  // XF 0: style with font 1; XF 1: cell, "0.00", right aligned, thin top border, font from the
  // style; XF 2: cell, the custom format, its own font 0.
  s.rec(0x0443, Out().u8(1).u8(0).u16(0xFFF4 | 0x01).u8(0).u8(0).u16(0).u32(0));
  s.rec(0x0443, Out().u8(0).u8(1).u16(0x0000 | 0x01).u8(0x03).u8(0xFC & ~0x08).u16(0).u32(1u | 8u << 3));
  s.rec(0x0443, Out().u8(0).u8(2).u16(0x0000 | 0x01).u8(0).u8(0xFC).u16(0).u32(0));
  s.rec(0x0055, Out().u16(10));
  s.rec(0x007D, Out().u16(1).u16(2).u16(5000).u16(1).u16(0).u16(0));
  s.rec(0x0208, Out().u16(0).u16(0).u16(3).u16(400).u16(0).u16(0).u32(0x0140));
  s.rec(0x0204, Head(4, 0, 0, 0).bytes(Text(4, mokuzo, true).b));
  s.rec(0x0203, Head(4, 0, 1, 1).f64(1.25));
  s.rec(0x0203, Head(4, 0, 2, 2).f64(3));
  AddFormula(s, 4, 1, 1, NumberResult(4.25), Tok{4}.ref(0, 1).ref(0, 2).op(0x03));
  return OldSheet(4, s);
}

TEST(ReaderOldBiff, FormatsFontsAndSizes) {
  auto book = Load(FormattedBiff4());
  EXPECT_EQ(book->code_page, 932);
  EXPECT_TRUE(book->date1904);
  ASSERT_EQ(book->fonts.size(), 4u);  // the file's two, made up to the four Excel expects
  EXPECT_EQ(book->fonts[1].name, "木造");
  EXPECT_EQ(book->fonts[1].weight, 700);
  EXPECT_EQ(book->fonts[1].height, 240);
  const Sheet& sh = *book->sheets[0];
  EXPECT_EQ(sh.Find(0, 0)->value, CellValue::Text("木造"));
  const Xf& a = book->XfAt(sh.Find(0, 1)->xf);
  EXPECT_EQ(book->FormatCode(a.format), "0.00");
  EXPECT_EQ(a.halign, HAlign::Right);
  EXPECT_EQ(a.top.style, 1);
  EXPECT_EQ(a.top.color, 8);
  EXPECT_EQ(a.font, 1);  // from the style: its own font bit is clear
  EXPECT_FALSE(a.is_style);
  const Xf& b = book->XfAt(sh.Find(0, 2)->xf);
  EXPECT_EQ(book->FormatCode(b.format), "0.0\"木造\"");
  EXPECT_EQ(b.font, 0);
  EXPECT_EQ(sh.default_col_width, 10);
  ASSERT_EQ(sh.col_infos.size(), 1u);
  EXPECT_EQ(sh.col_infos[0].first, 1);
  EXPECT_EQ(sh.col_infos[0].last, 2);
  EXPECT_EQ(sh.col_infos[0].width, 5000);
  ASSERT_GE(sh.row_infos.size(), 1u);
  EXPECT_EQ(sh.row_infos[0].height, 400);
  EXPECT_TRUE(sh.row_infos[0].custom_height);

  // BIFF2: formats and fonts through the cell attributes, widths through COLWIDTH.
  Stream s;
  s.rec(0x0031, Out().u16(200).u16(0).u8(5).ascii("Arial"));
  s.rec(0x0031, Out().u16(200).u16(0x0002).u8(5).ascii("Arial"));
  s.rec(0x0045, Out().u16(2));
  s.rec(0x001E, Out().u8(7).ascii("General"));
  s.rec(0x001E, Out().u8(5).ascii("0.000"));
  s.rec(0x0024, Out().u8(0).u8(3).u16(3000));
  s.rec(0x0003, Head(2, 0, 0, 0, 1 | 1 << 6, 0x02 | 0x40).f64(2));
  auto book2 = Load(OldSheet(2, s));
  const Sheet& sh2 = *book2->sheets[0];
  const Xf& x = book2->XfAt(sh2.Find(0, 0)->xf);
  EXPECT_EQ(book2->FormatCode(x.format), "0.000");
  EXPECT_EQ(x.font, 1);
  EXPECT_TRUE(book2->fonts[1].italic);
  EXPECT_EQ(book2->fonts[1].color, 2);
  EXPECT_EQ(x.halign, HAlign::Center);
  EXPECT_EQ(x.bottom.style, 1);
  ASSERT_EQ(sh2.col_infos.size(), 1u);
  EXPECT_EQ(sh2.col_infos[0].last, 3);
  EXPECT_EQ(sh2.col_infos[0].width, 3000);
}

TEST(ReaderOldBiff, SavedAsBiff8WithCellsFormulasFormatsAndWidths) {
  auto book = Load(FormattedBiff4());
  auto saved = ReadWorkbookBytes(WriteWorkbookBytes(*book), "saved.xls");
  EXPECT_EQ(saved->biff_version, 8);
  EXPECT_TRUE(saved->date1904);
  const Sheet& sh = *saved->sheets[0];
  EXPECT_EQ(sh.Find(0, 0)->value, CellValue::Text("木造"));
  EXPECT_EQ(sh.Find(1, 1)->value, CellValue::Number(4.25));
  ASSERT_TRUE(sh.Find(1, 1)->formula);
  EXPECT_EQ(RenderFormula(*sh.Find(1, 1)->formula, *saved, 0, 1, 1), "B1+C1");
  EXPECT_EQ(saved->FormatCode(saved->XfAt(sh.Find(0, 1)->xf).format), "0.00");
  EXPECT_EQ(saved->FormatCode(saved->XfAt(sh.Find(0, 2)->xf).format), "0.0\"木造\"");
  ASSERT_EQ(sh.col_infos.size(), 1u);
  EXPECT_EQ(sh.col_infos[0].width, 5000);
  EXPECT_EQ(sh.row_infos.at(0).height, 400);
}

// As the tally uses a model house: opened through the facade, a value changed, the formula after
// it recalculated, saved as a new BIFF8 file; the old file stays as it was.
TEST(ReaderOldBiff, ThroughTheWorkbookControl) {
  fs::path dir = fs::temp_directory_path() / ("darvik-old-control-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const Bytes original = FormattedBiff4();
  std::ofstream(dir / "house.xls", std::ios::binary)
      .write(reinterpret_cast<const char*>(original.data()), static_cast<std::streamsize>(original.size()));
  EngineWorkbookControl c;
  c.LoadBook((dir / "house.xls").string(), 4);
  EXPECT_EQ(c.CellNumber(1, 2, 2), CellValue::Number(4.25));
  c.CellNumber(1, 1, 2, 10.0);
  EXPECT_EQ(c.CellNumber(1, 2, 2), CellValue::Number(13));
  c.SaveBook((dir / "out.xls").string(), 4);
  auto saved = ReadWorkbookFile((dir / "out.xls").string());
  EXPECT_EQ(saved->biff_version, 8);
  EXPECT_EQ(saved->sheets[0]->Find(1, 1)->value, CellValue::Number(13));
  {
    std::ifstream in(dir / "house.xls", std::ios::binary);  // closed before the folder goes
    EXPECT_EQ(Bytes((std::istreambuf_iterator<char>(in)), {}), original);
  }
  fs::remove_all(dir);
}

TEST(ReaderOldBiff, DamagedStreams) {
  Stream cells;
  cells.rec(0x0203, Head(4, 0, 0).f64(1));
  cells.rec(0x0203, Head(4, 1, 0).u16(0));           // too short: skipped
  cells.rec(0x0203, Head(4, 2, 300).f64(2));          // past the last column: skipped
  cells.rec(0x0204, Head(4, 3, 0).u16(200).ascii("x"));  // a length past the record: skipped
  cells.rec(0x0203, Head(4, 4, 0).f64(5));
  auto book = Load(OldSheet(4, cells));
  const Sheet& sh = *book->sheets[0];
  EXPECT_EQ(sh.Find(0, 0)->value, CellValue::Number(1));
  EXPECT_EQ(sh.Find(1, 0), nullptr);
  EXPECT_EQ(sh.Find(3, 0), nullptr);
  EXPECT_EQ(sh.Find(4, 0)->value, CellValue::Number(5));
  EXPECT_EQ(sh.cell_count(), 2u);

  // Cut inside a record, or before EOF: the rest of the sheet is unknown.
  Bytes cut = OldSheet(4, cells);
  cut.resize(cut.size() - 8);
  EXPECT_EQ(Refusal(cut).kind(), WorkbookErrorKind::Corrupt);
  WorkbookError no_eof = Refusal(OldSheet(4, cells, false));
  EXPECT_EQ(no_eof.kind(), WorkbookErrorKind::Corrupt);
  EXPECT_EQ(no_eof.message(), "ファイルが壊れています（ワークシートが途中で終わっています）。");
  Stream locked;
  locked.rec(0x002F, Out().u16(0x1234).u16(0x5678));
  EXPECT_EQ(Refusal(OldSheet(3, locked)).kind(), WorkbookErrorKind::Encrypted);
}

TEST(ReaderOldBiff, InACompoundFile) {
  Stream s;
  s.rec(0x0203, Head(4, 0, 0).f64(7));
  auto book = Load(testing::MakeCfb({{"Book", OldSheet(4, s)}, {"\x05SummaryInformation", Bytes(64, 0)}}));
  EXPECT_EQ(book->biff_version, 4);
  EXPECT_EQ(book->sheets[0]->Find(0, 0)->value, CellValue::Number(7));
  EXPECT_EQ(book->other_streams.count("\x05SummaryInformation"), 1u);
}

// The corpus's BIFF4 sheet, cell by cell against what LibreOffice reads from it.
TEST(ReaderOldBiff, CorpusSheetReadsAsLibreOfficeReadsIt) {
  fs::path file = fs::path(DARVIK_SHARED_DIR) / "corpus/poi/testEXCEL_4.xls";
  if (!fs::exists(file)) GTEST_SKIP() << "no shared corpus";
  if (!test::HaveLibreOffice()) GTEST_SKIP() << "soffice not installed";
  auto book = ReadWorkbookFile(file.string());
  ASSERT_EQ(book->biff_version, 4);
  const Sheet& sh = *book->sheets[0];
  // Excel's cached results are what we compute.
  std::vector<std::pair<std::pair<int32_t, int32_t>, CellValue>> cached;
  sh.ForEachCell([&](int32_t r, const Cell& c) {
    if (!c.formula) return;
    EXPECT_EQ(c.formula->unsupported, "") << CellName(r, c.col);
    cached.push_back({{r, c.col}, c.value});
  });
  EXPECT_EQ(cached.size(), 157u);
  {
    auto copy = ReadWorkbookFile(file.string());
    Calculator calc(*copy);
    calc.RecalculateAll();
    for (const auto& [at, value] : cached) {
      CellValue now = calc.Value(0, at.first, at.second);
      ASSERT_TRUE(now.is_number() && value.is_number()) << CellName(at.first, at.second);
      EXPECT_NEAR(now.number(), value.number(), 1e-9 * std::max(1.0, std::fabs(value.number())))
          << CellName(at.first, at.second);
    }
  }

  fs::path work = fs::temp_directory_path() / ("darvik-old-biff-" + std::to_string(::getpid()));
  fs::remove_all(work);
  fs::create_directories(work);
  fs::copy_file(file, work / "in.xls");
  test::LibreOfficeResult converted = test::ConvertWithLibreOffice(
      work, {work / "in.xls"}, "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false");
  fs::remove_all(work);
  ASSERT_TRUE(converted.problem.empty()) << converted.problem;
  ASSERT_EQ(converted.files.count("in.csv"), 1u);
  const std::string csv = converted.files["in.csv"];
  // CSV fields, quotes and all.
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  bool quoted = false, started = false;
  for (size_t i = 0; i < csv.size(); ++i) {
    char ch = csv[i];
    if (quoted) {
      if (ch == '"' && i + 1 < csv.size() && csv[i + 1] == '"') field += '"', ++i;
      else if (ch == '"') quoted = false;
      else field += ch;
    } else if (ch == '"' && !started) {
      quoted = started = true;
    } else if (ch == ',') {
      rows.back().push_back(field), field.clear(), started = false;
    } else if (ch == '\n') {
      rows.back().push_back(field), field.clear(), started = false;
      rows.emplace_back();
    } else if (ch != '\r') {
      field += ch, started = true;
    }
  }
  ASSERT_GT(rows.size(), 50u);
  size_t compared = 0;
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t c = 0; c < rows[r].size(); ++c) {
      const std::string& want = rows[r][c];
      const Cell* cell = sh.Find(static_cast<int32_t>(r), static_cast<int32_t>(c));
      std::string where = CellName(static_cast<int32_t>(r), static_cast<int32_t>(c));
      if (!cell || cell->value.empty()) {
        EXPECT_EQ(want, "") << where;
        continue;
      }
      ++compared;
      if (cell->value.is_number()) {
        double lo = std::strtod(want.c_str(), nullptr);
        EXPECT_NEAR(cell->value.number(), lo, 1e-13 * std::max(1.0, std::fabs(lo))) << where << " " << want;
      } else {
        EXPECT_EQ(cell->value, CellValue::Text(want)) << where;
      }
    }
  EXPECT_GT(compared, 900u);
}

}  // namespace
}  // namespace darvik::wb
