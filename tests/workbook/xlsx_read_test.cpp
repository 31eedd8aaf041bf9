// The .xlsx/.xlsm reader: what a package's parts become in the model, and every kind of bad
// input refused with a reason that says what is wrong.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/workbook/xlsx_test_util.h"
#include "workbook/calc/calculator.h"
#include "workbook/cfb/cfb.h"
#include "workbook/core/error.h"
#include "workbook/formula/formula_codec.h"
#include "workbook/workbook_control.h"
#include "workbook/workbook_file.h"
#include "workbook/xlsx/xlsx_reader.h"

namespace darvik::wb {
namespace {

using test::MakeXlsx;
namespace fs = std::filesystem;

std::unique_ptr<Workbook> Load(const std::vector<uint8_t>& bytes) { return LoadWorkbookBytes(bytes, "book.xlsx"); }

std::string Text(const Workbook& b, int s, int32_t r, int32_t c) {
  const Cell* cell = b.sheets[s]->Find(r, c);
  return cell && cell->formula ? RenderFormula(*cell->formula, b, s, r, c) : "";
}

TEST(XlsxRead, CellsOfEveryKindWithTheirCachedResults) {
  auto book = Load(MakeXlsx(
      {R"(<sheetData><row r="1">)"
       R"(<c r="A1"><v>1.5</v></c><c r="B1" t="s"><v>0</v></c><c r="C1" t="s"><v>1</v></c>)"
       R"(<c r="D1" t="inlineStr"><is><t>in</t><r><t xml:space="preserve"> line</t></r></is></c>)"
       R"(<c r="E1" t="b"><v>1</v></c><c r="F1" t="e"><v>#DIV/0!</v></c>)"
       R"(<c r="G1"><f>A1*2</f><v>3</v></c><c r="H1" t="str"><f>"a"&amp;"b"</f><v>ab</v></c>)"
       R"(<c r="I1" s="0"/><c r="J1"/></row>)"
       R"(<row r="3"><c r="A3"><f t="shared" ref="A3:A5" si="0">A1+1</f><v>2.5</v></c></row>)"
       R"(<row r="4"><c r="A4"><f t="shared" si="0"/><v>0</v></c></row>)"
       R"(<row r="5"><c r="A5"><f t="shared" si="0"/><v>0</v></c>)"
       R"(<c r="B5"><f t="array" ref="B5:B6">A1:A2*2</f><v>3</v></c></row>)"
       R"(<row r="6"><c r="B6"><v>0</v></c></row></sheetData>)"},
      R"(<si><t>plain &amp; _x000D_ text</t></si><si><r><t>ri</t></r><r><t>ch</t></r><rPh><t>ルビ</t></rPh></si>)"));
  const Sheet& s = *book->sheets[0];
  EXPECT_EQ(s.Find(0, 0)->value, CellValue::Number(1.5));
  EXPECT_EQ(s.Find(0, 1)->value, CellValue::Text("plain & \r text"));
  EXPECT_EQ(s.Find(0, 2)->value, CellValue::Text("rich"));
  EXPECT_EQ(s.Find(0, 3)->value, CellValue::Text("in line"));
  EXPECT_EQ(s.Find(0, 4)->value, CellValue::Bool(true));
  EXPECT_EQ(s.Find(0, 5)->value, CellValue::Error(ErrorCode::Div0));
  EXPECT_EQ(s.Find(0, 6)->value, CellValue::Number(3));
  EXPECT_EQ(Text(*book, 0, 0, 6), "A1*2");
  EXPECT_EQ(s.Find(0, 7)->value, CellValue::Text("ab"));
  ASSERT_NE(s.Find(0, 8), nullptr);  // a formatted blank cell stays
  EXPECT_TRUE(s.Find(0, 8)->value.empty());
  EXPECT_EQ(s.Find(0, 9), nullptr);  // one without content or format does not
  // One shared formula, relative to each cell of its group.
  EXPECT_EQ(Text(*book, 0, 3, 0), "A2+1");
  EXPECT_EQ(Text(*book, 0, 4, 0), "A3+1");
  EXPECT_EQ(s.Find(3, 0)->formula, s.Find(2, 0)->formula);
  ASSERT_EQ(s.arrays.size(), 1u);
  EXPECT_EQ(s.arrays[0].range, (CellRange{4, 1, 5, 1}));
  EXPECT_EQ(s.ArrayIndex(5, *s.Find(5, 1)), 0);
  Calculator calc(*book);
  calc.RecalculateAll();
  EXPECT_EQ(calc.Value(0, 4, 0), CellValue::Number(3.5));
  EXPECT_EQ(calc.Value(0, 5, 1), CellValue::Number(0));  // A2 is empty: 0*2
}

TEST(XlsxRead, FormulaTextOfTheFileFormat) {
  auto book = Load(MakeXlsx(
      {R"(<sheetData><row r="1"><c r="A1"><v>2</v></c><c r="B1"><v>3</v></c></row></sheetData>)"
       R"(<tableParts count="1"><tablePart r:id="rT"/></tableParts>)",
       R"(<sheetData><row r="1">)"
       R"(<c r="A1"><f>_xlfn.IFERROR(1/0,7)</f></c><c r="B1"><f>SUM(Sheet1!A:A)</f></c>)"
       R"(<c r="C1"><f>SUM($A$1:$A$1048576)</f></c><c r="D1"><f>SUM('Sheet1'!1:1)</f></c>)"
       R"(<c r="E1"><f>SUM({1,2;3,4})</f></c><c r="F1"><f>Sheet1!XFD1</f></c>)"
       R"(<c r="G1"><f>SUM(Tbl[Val])</f></c><c r="H1"><f>Tbl[[#Headers],[Val]]</f></c>)"
       R"(<c r="I1"><f>#REF!+1</f></c>)"
       R"(</row></sheetData>)"},
      "", "",
      {{"xl/worksheets/_rels/sheet1.xml.rels",
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rT" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/table" Target="../tables/table1.xml"/></Relationships>)"},
       {"xl/tables/table1.xml",
        R"(<table xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" id="1" name="Tbl" displayName="Tbl" ref="B1:B3"><tableColumns count="1"><tableColumn id="1" name="Val"/></tableColumns></table>)"}}));
  EXPECT_EQ(Text(*book, 1, 0, 0), "IFERROR(1/0,7)");
  EXPECT_EQ(Text(*book, 1, 0, 1), "SUM(Sheet1!A:A)");
  EXPECT_EQ(Text(*book, 1, 0, 2), "SUM($A:$A)");
  EXPECT_EQ(Text(*book, 1, 0, 3), "SUM(Sheet1!1:1)");
  EXPECT_EQ(Text(*book, 1, 0, 4), "SUM({1,2;3,4})");
  // Past our sheet: unsupported, the text kept for writing it back.
  const Cell* f1 = book->sheets[1]->Find(0, 5);
  ASSERT_TRUE(f1->formula);
  EXPECT_FALSE(f1->formula->unsupported.empty());
  EXPECT_EQ(f1->formula->source_text, "Sheet1!XFD1");
  EXPECT_EQ(Text(*book, 1, 0, 6), "SUM(Sheet1!$B$2:$B$3)");
  EXPECT_EQ(Text(*book, 1, 0, 7), "Sheet1!$B$1");
  Calculator calc(*book);
  calc.RecalculateAll();
  EXPECT_EQ(calc.Value(1, 0, 0), CellValue::Number(7));
  EXPECT_EQ(calc.Value(1, 0, 1), CellValue::Number(2));
  EXPECT_EQ(calc.Value(1, 0, 4), CellValue::Number(10));
  EXPECT_EQ(calc.Value(1, 0, 8), CellValue::Error(ErrorCode::Ref));
}

// A table's extension list repeats its element names ("x14:table" with alternative text): the
// table keeps its own name, so a defined name over one of its columns computes.
TEST(XlsxRead, TableColumnInADefinedName) {
  auto book = Load(MakeXlsx(
      {R"(<sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>Amount</t></is></c></row>)"
       R"(<row r="2"><c r="A2"><v>30</v></c></row><row r="3"><c r="A3"><v>12</v></c></row>)"
       R"(<row r="5"><c r="C5"><f>Total*2</f></c></row></sheetData>)"
       R"(<tableParts count="1"><tablePart r:id="rT"/></tableParts>)"},
      "", R"(<definedNames><definedName name="Total">SUM(tblIncome[Amount])</definedName></definedNames>)",
      {{"xl/worksheets/_rels/sheet1.xml.rels",
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rT" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/table" Target="../tables/table1.xml"/></Relationships>)"},
       {"xl/tables/table1.xml",
        R"(<table xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" id="1" name="tblIncome" displayName="tblIncome" ref="A1:A3">)"
        R"(<tableColumns count="1"><tableColumn id="1" name="Amount"/></tableColumns>)"
        R"(<extLst><ext uri="{504A1905-F514-4f6f-8877-14C23A59335A}" xmlns:x14="http://schemas.microsoft.com/office/spreadsheetml/2009/9/main">)"
        R"(<x14:table altText="Monthly income"/></ext></extLst></table>)"}}));
  ASSERT_EQ(book->table_definitions.size(), 1u);
  EXPECT_EQ(book->table_definitions[0].name, "tblIncome");
  Calculator calc(*book);
  calc.RecalculateAll();
  EXPECT_EQ(calc.Value(0, 4, 2), CellValue::Number(84));
}

// SUBTOTAL 1-11 leave out the rows a filter hid and keep rows hidden by hand; a package stores
// both as hidden rows, so what tells them apart is a filter with a criterion around the row (the
// sheet's own or a table's). 101-111 leave out both.
TEST(XlsxRead, SubtotalLeavesOutRowsHiddenByAFilter) {
  // A2:A8 hold 1, 2, 4 ... 64; rows 3 and 5 hidden inside the filter range, row 8 outside it.
  std::string rows;
  for (int r = 2; r <= 8; ++r)
    rows += "<row r=\"" + std::to_string(r) + "\"" + (r == 3 || r == 5 || r == 8 ? " hidden=\"1\"" : "") +
            "><c r=\"A" + std::to_string(r) + "\"><v>" + std::to_string(1 << (r - 2)) + "</v></c></row>";
  const std::string data = "<sheetData>" + rows +
                           R"(<row r="10"><c r="A10"><f>SUBTOTAL(9,A2:A8)</f></c><c r="B10"><f>SUBTOTAL(109,A2:A8)</f></c></row></sheetData>)";
  const std::string criterion = R"(<filterColumn colId="0"><filters><filter val="1"/></filters></filterColumn>)";
  auto table_rels = [](int n) {
    return R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rT" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/table" Target="../tables/table)" +
           std::to_string(n) + R"(.xml"/></Relationships>)";
  };
  auto table = [](int n, const std::string& filter) {
    return R"(<table xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" id=")" + std::to_string(n) +
           R"(" name="T)" + std::to_string(n) + R"(" displayName="T)" + std::to_string(n) +
           R"(" ref="A1:A6"><autoFilter ref="A1:A6">)" + filter +
           R"(</autoFilter><tableColumns count="1"><tableColumn id="1" name="v"/></tableColumns></table>)";
  };
  const std::string parts_ref = R"(<tableParts count="1"><tablePart r:id="rT"/></tableParts>)";
  auto book = Load(MakeXlsx(
      {data + R"(<autoFilter ref="A1:A6">)" + criterion + "</autoFilter>",  // the sheet's filter
       data + R"(<autoFilter ref="A1:A6"/>)",                                // no criterion
       data + parts_ref, data + parts_ref},
      "", "",
      {{"xl/worksheets/_rels/sheet3.xml.rels", table_rels(1)},
       {"xl/tables/table1.xml", table(1, criterion)},
       {"xl/worksheets/_rels/sheet4.xml.rels", table_rels(2)},
       {"xl/tables/table2.xml", table(2, "")}}));
  Calculator calc(*book);
  calc.RecalculateAll();
  const double expected_9[] = {127 - 2 - 8, 127, 127 - 2 - 8, 127};
  for (int s = 0; s < 4; ++s) {
    SCOPED_TRACE(s);
    EXPECT_EQ(calc.Value(s, 9, 0), CellValue::Number(expected_9[s]));
    EXPECT_EQ(calc.Value(s, 9, 1), CellValue::Number(127 - 2 - 8 - 64));
  }
}

TEST(XlsxRead, BookAndSheetSettings) {
  auto book = Load(MakeXlsx(
      {R"(<sheetPr codeName="Blatt1"><tabColor rgb="FFFF0000"/><pageSetUpPr fitToPage="1"/></sheetPr>)"
       R"(<sheetViews><sheetView showGridLines="0" tabSelected="1" zoomScale="85" workbookViewId="0"><pane ySplit="2" topLeftCell="A3" state="frozen"/></sheetView></sheetViews>)"
       R"(<sheetFormatPr defaultRowHeight="13.5"/><cols><col min="2" max="3" width="20.5" customWidth="1" hidden="1"/></cols>)"
       R"(<sheetData><row r="2" ht="30" customHeight="1"><c r="A2"><v>1</v></c></row></sheetData>)"
       R"(<mergeCells count="1"><mergeCell ref="A1:C1"/></mergeCells>)"
       R"(<hyperlinks><hyperlink ref="A2" r:id="rId9"/></hyperlinks>)"
       R"(<pageMargins left="0.5" right="0.5" top="1" bottom="1" header="0.3" footer="0.3"/>)"
       R"(<pageSetup paperSize="9" orientation="landscape" fitToHeight="0"/>)"
       R"(<headerFooter><oddHeader>&amp;C&amp;P</oddHeader></headerFooter><rowBreaks count="1"><brk id="10" max="16383" man="1"/></rowBreaks>)",
       R"(<sheetData/>)"},
      "",
      R"(<definedNames><definedName name="_xlnm.Print_Area" localSheetId="0">Sheet1!$A$1:$C$10</definedName>)"
      R"(<definedName name="Rate">0.1</definedName><definedName name="Twice">Rate*2</definedName></definedNames>)"
      R"(<calcPr calcMode="manual" iterate="1"/>)"));
  const Sheet& s = *book->sheets[0];
  EXPECT_TRUE(s.page_setup.fit_to_page);
  EXPECT_TRUE(s.page_setup.landscape);
  EXPECT_EQ(s.page_setup.fit_height, 0);
  EXPECT_EQ(s.page_setup.left_margin, 0.5);
  EXPECT_EQ(s.page_setup.header, "&C&P");
  EXPECT_EQ(s.page_setup.row_breaks, std::vector<int32_t>{10});
  EXPECT_FALSE(s.window.show_gridlines);
  EXPECT_TRUE(s.window.frozen);
  EXPECT_EQ(s.window.frozen_rows, 2);
  EXPECT_EQ(s.window.zoom_percent, 85);
  EXPECT_EQ(s.default_row_height, 270);
  ASSERT_EQ(s.col_infos.size(), 1u);
  EXPECT_EQ(s.col_infos[0].first, 1);
  EXPECT_EQ(s.col_infos[0].last, 2);
  EXPECT_EQ(s.col_infos[0].width, 5248);
  EXPECT_TRUE(s.col_infos[0].hidden);
  ASSERT_NE(s.RowInfoAt(1), nullptr);
  EXPECT_EQ(s.RowInfoAt(1)->height, 600);
  EXPECT_EQ(s.merged, std::vector<CellRange>{(CellRange{0, 0, 0, 2})});
  // What the model does not describe is kept for writing, in its place.
  ASSERT_EQ(s.package.kept.size(), 1u);
  EXPECT_NE(s.package.kept[0].xml.find("<hyperlink ref=\"A2\" r:id=\"rId9\">"), std::string::npos);
  EXPECT_NE(s.package.sheet_pr_attributes.find("codeName=\"Blatt1\""), std::string::npos);
  EXPECT_NE(s.package.sheet_pr_children.find("tabColor"), std::string::npos);
  ASSERT_EQ(book->names.size(), 3u);
  EXPECT_EQ(book->names[0].builtin, 6);
  EXPECT_EQ(book->names[0].sheet_scope, 0);
  EXPECT_EQ(RenderFormula(*book->names[0].formula, *book, 0, 0, 0), "Sheet1!$A$1:$C$10");
  EXPECT_EQ(book->calc_mode, 0);
  EXPECT_TRUE(book->iteration);
  Calculator calc(*book);
  EXPECT_EQ(RenderFormula(*book->names[2].formula, *book, 0, 0, 0), "Rate*2");
}

TEST(XlsxRead, BadPackagesAreRefusedWithTheirReason) {
  const std::string dtd_sheet =
      R"(<?xml version="1.0"?><!DOCTYPE lol [<!ENTITY a "aaaaaaaaaa">]><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData/></worksheet>)";
  wb::xlsx::ZipWriter docx;
  docx.Add("[Content_Types].xml", std::string_view(test::kXlsxContentTypes));
  docx.Add("word/document.xml", std::string_view("<document/>"));
  std::vector<uint8_t> broken_zip = MakeXlsx({"<sheetData/>"});
  broken_zip.resize(broken_zip.size() / 2);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    WorkbookErrorKind kind;
    const char* says;
  } cases[] = {
      {"DTD", MakeXlsx({"<sheetData/>"}, "", "", {{"xl/worksheets/sheet1.xml", dtd_sheet}}), WorkbookErrorKind::Corrupt, "DTD"},
      {"missing sheet", MakeXlsx({"<sheetData/>"}, "", "", {{"xl/worksheets/sheet1.xml", ""}}), WorkbookErrorKind::Corrupt,
       "xl/worksheets/sheet1.xml がありません"},
      {"no workbook", MakeXlsx({"<sheetData/>"}, "", "", {{"xl/workbook.xml", ""}, {"_rels/.rels", ""}}),
       WorkbookErrorKind::Corrupt, "xl/workbook.xml"},
      {"outside", MakeXlsx({R"(<sheetData><row r="1"><c r="IW1"><v>1</v></c></row></sheetData>)"}),
       WorkbookErrorKind::Corrupt, "セル IW1"},
      {"row outside", MakeXlsx({R"(<sheetData><row r="70000"><c r="A70000"><v>1</v></c></row></sheetData>)"}),
       WorkbookErrorKind::Corrupt, "A70000"},
      {"bad xml", MakeXlsx({"<sheetData><row>"}), WorkbookErrorKind::Corrupt, "XML が正しくありません"},
      {"beta format",
       MakeXlsx({"<sheetData/>"}, "", "",
                {{"xl/workbook.xml",
                  R"(<?xml version="1.0"?><workbook xmlns="http://schemas.microsoft.com/office/excel/2006/2" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>)"}}),
       WorkbookErrorKind::NotWorkbook, "試験版"},
      {"word", docx.Finish(), WorkbookErrorKind::NotWorkbook, "Word"},
      {"damaged zip", broken_zip, WorkbookErrorKind::Corrupt, "ZIP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      Load(c.bytes);
      ADD_FAILURE() << "loaded";
    } catch (const WorkbookError& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.message();
      EXPECT_NE(e.message().find(c.says), std::string::npos) << e.message();
      EXPECT_EQ(e.path(), "book.xlsx");
    }
  }
}

TEST(XlsxRead, OddButUnambiguousFilesLoadWithANote) {
  // A string index past the table shows as an empty cell; an empty index is no value at all.
  std::string cells = R"(<sheetData><row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>7</v></c>)"
                      R"(<c r="C1" s="0" t="s"><v/></c><c r="D1" t="s"><v>x</v></c></row></sheetData>)";
  auto book = Load(MakeXlsx({cells}, "<si><t>a</t></si>"));
  const Sheet& s = *book->sheets[0];
  EXPECT_EQ(s.Find(0, 0)->value, CellValue::Text("a"));
  EXPECT_TRUE(s.Find(0, 1)->value.empty());
  EXPECT_TRUE(s.Find(0, 2)->value.empty());
  EXPECT_TRUE(s.Find(0, 3)->value.empty());
  ASSERT_EQ(book->package.notes.size(), 2u);
  EXPECT_NE(book->package.notes[0].find("シート「Sheet1」のセル B1 が共有文字列表にない文字列（7 番）"), std::string::npos)
      << book->package.notes[0];
  EXPECT_NE(book->package.notes[1].find("セル D1"), std::string::npos) << book->package.notes[1];

  // A hostile file's thousand bad cells give a bounded list.
  std::string many = "<sheetData>";
  for (int r = 1; r <= 1000; ++r) many += "<row r=\"" + std::to_string(r) + "\"><c t=\"s\"><v>9</v></c></row>";
  many += "</sheetData>";
  book = Load(MakeXlsx({many}, "<si><t>a</t></si>"));
  ASSERT_EQ(book->package.notes.size(), 21u);
  EXPECT_NE(book->package.notes.back().find("980 件"), std::string::npos) << book->package.notes.back();

  // A sheet the workbook lists without a part is an empty sheet in its place: the sheet after it
  // keeps its number, which names and formulas use.
  const std::string listed =
      R"(<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)"
      R"(<sheet name="Module" sheetId="9" r:id=""/><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets>)"
      R"(<definedNames><definedName name="Here" localSheetId="1">Sheet1!$A$1</definedName></definedNames></workbook>)";
  book = Load(MakeXlsx({R"(<sheetData><row r="1"><c r="A1"><f>Module!A1+1</f><v>1</v></c></row></sheetData>)"}, "", "",
                       {{"xl/workbook.xml", listed}}));
  ASSERT_EQ(book->sheets.size(), 2u);
  EXPECT_EQ(book->sheets[0]->name, "Module");
  EXPECT_EQ(book->sheets[0]->Find(0, 0), nullptr);
  EXPECT_EQ(Text(*book, 1, 0, 0), "Module!A1+1");
  EXPECT_EQ(book->names[0].sheet_scope, 1);
  ASSERT_EQ(book->package.notes.size(), 1u);
  EXPECT_NE(book->package.notes[0].find("シート「Module」の中身がパッケージにないため、空のシート"), std::string::npos);
  // Saved, it is an ordinary empty sheet.
  auto again = Load(SaveWorkbookBytes(*book, "book.xlsx"));
  ASSERT_EQ(again->sheets.size(), 2u);
  EXPECT_EQ(again->sheets[0]->name, "Module");
  EXPECT_TRUE(again->package.notes.empty());

  // The tally hears of them through the control, for the file it loaded last.
  fs::path dir = fs::temp_directory_path() / ("darvik-xlsx-notes-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto write = [&](const char* name, const std::vector<uint8_t>& bytes) {
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return (dir / name).string();
  };
  EngineWorkbookControl control;
  control.LoadBook(write("odd.xlsx", MakeXlsx({cells}, "<si><t>a</t></si>")), 4);
  ASSERT_EQ(control.LoadNotes().size(), 2u);
  EXPECT_NE(control.LoadNotes()[0].find("セル B1"), std::string::npos);
  control.LoadBook(write("plain.xlsx", MakeXlsx({"<sheetData/>"})), 4);
  EXPECT_TRUE(control.LoadNotes().empty());
  fs::remove_all(dir);
}

TEST(XlsxRead, OneLongSharedStringInManyCellsIsHeldOnce) {
  // A hostile sheet can point thousands of cells at one long string: a copy per cell would take
  // gigabytes, one shared string takes its own size.
  std::string cells = "<sheetData>";
  for (int r = 1; r <= 3000; ++r) cells += "<row r=\"" + std::to_string(r) + "\"><c t=\"s\"><v>0</v></c><c t=\"s\"><v>0</v></c></row>";
  cells += "</sheetData>";
  auto book = Load(MakeXlsx({cells}, "<si><t>" + std::string(1 << 20, 'x') + "</t></si>"));
  const Sheet& s = *book->sheets[0];
  const std::string& first = s.Find(0, 0)->value.text();
  ASSERT_EQ(first.size(), size_t{1} << 20);
  EXPECT_EQ(&s.Find(2999, 1)->value.text(), &first);
}

TEST(XlsxRead, EntryLargerThanItDeclaresIsStopped) {
  // The central directory says 10 bytes; the entry inflates to far more.
  std::string big(200000, 'a');
  wb::xlsx::ZipWriter zip;
  zip.Add("[Content_Types].xml", std::string_view(big));
  std::vector<uint8_t> bytes = zip.Finish();
  // Patch the uncompressed size in both headers (local at 22, central at its own offset + 24).
  auto patch = [&](size_t at) { bytes[at] = 10, bytes[at + 1] = 0, bytes[at + 2] = 0, bytes[at + 3] = 0; };
  patch(22);
  for (size_t i = 0; i + 4 < bytes.size(); ++i)
    if (bytes[i] == 'P' && bytes[i + 1] == 'K' && bytes[i + 2] == 1 && bytes[i + 3] == 2) patch(i + 24);
  try {
    Load(bytes);
    ADD_FAILURE() << "loaded";
  } catch (const WorkbookError& e) {
    EXPECT_EQ(e.kind(), WorkbookErrorKind::Corrupt) << e.message();
  }
}

TEST(XlsxRead, TheContentDecidesNotTheName) {
  fs::path dir = fs::temp_directory_path() / ("darvik-xlsx-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::vector<uint8_t> bytes = MakeXlsx({R"(<sheetData><row r="6"><c r="E6"><v>42</v></c></row></sheetData>)"});
  for (const char* name : {"house.xls", "house.xlsx", "house"}) {
    SCOPED_TRACE(name);
    fs::path p = dir / name;
    {
      std::ofstream out(p, std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    auto book = LoadWorkbookFile(p.string());
    EXPECT_EQ(book->sheets[0]->Find(5, 4)->value, CellValue::Number(42));
  }
  fs::remove_all(dir);
}

TEST(XlsxRead, PasswordProtectedPackageIsNamedSo) {
  std::vector<cfb::StreamData> streams = {{"EncryptionInfo", std::vector<uint8_t>(64, 1)},
                                          {"EncryptedPackage", std::vector<uint8_t>(600, 2)}};
  std::vector<uint8_t> bytes = cfb::WriteCompoundFile(streams, {});
  try {
    Load(bytes);
    ADD_FAILURE() << "loaded";
  } catch (const WorkbookError& e) {
    EXPECT_EQ(e.kind(), WorkbookErrorKind::Encrypted);
    EXPECT_NE(e.message().find("パスワード"), std::string::npos) << e.message();
  }
}

}  // namespace
}  // namespace darvik::wb
