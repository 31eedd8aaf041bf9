// The .xlsx writer: a workbook saved as a package and read again holds what it held, whether it
// came from a package or from an .xls file; parts the model does not describe go back as they
// were; LibreOffice reads the saved files with the same values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <unistd.h>

#include "tests/workbook/libreoffice_support.h"
#include "tests/workbook/xlsx_test_util.h"
#include "workbook/core/error.h"
#include "workbook/formula/formula_codec.h"
#include "workbook/workbook_file.h"
#include "workbook/xlsx/xlsx_writer.h"
#include "workbook/xlsx/zip_package.h"

namespace darvik::wb {
namespace {

namespace fs = std::filesystem;

std::string FormulaOf(const Workbook& b, int s, int32_t r, const Cell& c) {
  if (!c.formula) return "";
  if (!c.formula->unsupported.empty()) return "?" + c.formula->source_text;
  return RenderFormula(*c.formula, b, s, r, c.col);
}

// What a user sees of a cell format, independent of how the file numbers its tables (a fill's
// colour only with a pattern that shows it).
std::string FormatOf(const Workbook& b, uint16_t xf) {
  const Xf& x = b.XfAt(xf);
  const Font& f = b.FontAt(x.font);
  std::ostringstream o;
  o << b.FormatCode(x.format) << '|' << f.name << ',' << f.height << ',' << f.weight << ',' << f.italic << ','
    << int(f.underline) << ',' << f.color << '|' << int(x.halign) << int(x.valign) << x.wrap << int(x.rotation)
    << int(x.indent) << '|' << int(x.left.style) << int(x.right.style) << int(x.top.style) << int(x.bottom.style)
    << '|' << int(x.fill_pattern) << ',' << (x.fill_pattern ? x.fill_fg : 0) << '|' << x.locked << x.formula_hidden;
  return o.str();
}

// The differences between two books, as lines ("" when none); `limit` lines at most.
std::string Differences(const Workbook& a, const Workbook& b, size_t limit = 8) {
  std::vector<std::string> out;
  auto note = [&](std::string s) {
    if (out.size() < limit) out.push_back(std::move(s));
  };
  if (a.sheets.size() != b.sheets.size()) return "sheet count";
  for (size_t s = 0; s < a.sheets.size(); ++s) {
    const Sheet &x = *a.sheets[s], &y = *b.sheets[s];
    std::string where = "sheet " + x.name + ": ";
    if (x.name != y.name || x.visibility != y.visibility || x.kind != y.kind) note(where + "name/kind/visibility");
    if (x.merged != y.merged) note(where + "merged cells");
    if (x.col_infos.size() != y.col_infos.size()) {
      note(where + "column count");
    } else {
      for (size_t i = 0; i < x.col_infos.size(); ++i)
        if (x.col_infos[i].first != y.col_infos[i].first || x.col_infos[i].last != y.col_infos[i].last ||
            x.col_infos[i].width != y.col_infos[i].width || x.col_infos[i].hidden != y.col_infos[i].hidden)
          note(where + "column " + std::to_string(x.col_infos[i].first));
    }
    for (int32_t r = 0; r < std::max(x.row_count(), y.row_count()); ++r) {
      const RowInfo *p = x.RowInfoAt(r), *q = y.RowInfoAt(r);
      uint16_t hp = p ? p->height : x.default_row_height, hq = q ? q->height : y.default_row_height;
      if (hp != hq || (p && p->hidden) != (q && q->hidden)) note(where + "row " + std::to_string(r + 1));
    }
    x.ForEachCell([&](int32_t r, const Cell& c) {
      const Cell* d = y.Find(r, c.col);
      std::string cell = where + CellName(r, c.col) + " ";
      if (!d) return note(cell + "missing");
      if (!(c.value == d->value)) note(cell + "value");
      if (FormulaOf(a, static_cast<int>(s), r, c) != FormulaOf(b, static_cast<int>(s), r, *d))
        note(cell + "formula " + FormulaOf(a, static_cast<int>(s), r, c) + " / " + FormulaOf(b, static_cast<int>(s), r, *d));
      if (FormatOf(a, c.xf) != FormatOf(b, d->xf)) note(cell + "format " + FormatOf(a, c.xf) + " / " + FormatOf(b, d->xf));
    });
    if (x.cell_count() != y.cell_count()) note(where + "cell count");
  }
  if (a.names.size() != b.names.size()) {
    note("name count");
  } else {
    for (size_t i = 0; i < a.names.size(); ++i) {
      const DefinedName &m = a.names[i], &n = b.names[i];
      auto text = [](const Workbook& w, const DefinedName& d) {
        if (!d.formula) return std::string();
        if (!d.formula->unsupported.empty()) return "?" + d.formula->source_text;
        return RenderFormula(*d.formula, w, d.sheet_scope >= 0 ? d.sheet_scope : 0, 0, 0);
      };
      if (m.name != n.name || m.sheet_scope != n.sheet_scope || m.builtin != n.builtin || text(a, m) != text(b, n))
        note("name " + m.name);
    }
  }
  std::string joined;
  for (const auto& l : out) joined += l + "\n";
  return joined;
}

std::unique_ptr<Workbook> Again(const Workbook& book) {
  return LoadWorkbookBytes(xlsx::WriteXlsxBytes(book, false), "saved.xlsx");
}

TEST(XlsxRoundTrip, PackageKeepsCellsFormulasNamesAndWhatItDoesNotModel) {
  const std::string sheet =
      R"(<sheetPr codeName="Blatt1"><tabColor rgb="FFFF0000"/></sheetPr>)"
      R"(<cols><col min="1" max="1" width="30" customWidth="1"/></cols>)"
      R"(<sheetData><row r="1" ht="25" customHeight="1"><c r="A1" t="s"><v>0</v></c><c r="B1"><v>2</v></c>)"
      R"(<c r="C1"><f>_xlfn.IFERROR(B1/0,"x")</f><v>0</v></c><c r="D1" t="str"><f>A1&amp;" "</f><v></v></c></row>)"
      R"(<row r="2"><c r="A2"><f t="array" ref="A2:B2">B1*{1,2}</f><v>2</v></c><c r="B2"><v>4</v></c></row></sheetData>)"
      R"(<mergeCells count="1"><mergeCell ref="C3:D4"/></mergeCells>)"
      R"(<hyperlinks><hyperlink ref="A1" r:id="rId1"/></hyperlinks>)"
      R"(<headerFooter differentOddEven="1"><oddHeader>&amp;CO</oddHeader><evenHeader>&amp;CE</evenHeader></headerFooter>)"
      R"(<drawing r:id="rId2"/>)";
  std::map<std::string, std::string> extra = {
      {"xl/worksheets/_rels/sheet1.xml.rels",
       R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink" Target="https://example.org/" TargetMode="External"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/drawing" Target="../drawings/drawing1.xml"/></Relationships>)"},
      {"xl/drawings/drawing1.xml", "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\"/>"},
      {"customXml/item1.xml", "<data>kept</data>"}};
  auto book = LoadWorkbookBytes(
      test::MakeXlsx({sheet, "<sheetData/>"}, R"(<si><t xml:space="preserve">label </t></si>)",
                     R"(<definedNames><definedName name="_xlnm.Print_Area" localSheetId="0">Sheet1!$A$1:$D$4</definedName><definedName name="Rate">Sheet2!$A$1*2</definedName></definedNames>)",
                     extra),
      "in.xlsx");
  std::vector<uint8_t> saved = xlsx::WriteXlsxBytes(*book, false);
  auto back = LoadWorkbookBytes(saved, "saved.xlsx");
  EXPECT_EQ(Differences(*book, *back), "");
  EXPECT_EQ(back->sheets[0]->Find(0, 0)->value, CellValue::Text("label "));
  const Cell* c1 = back->sheets[0]->Find(0, 2);
  ASSERT_TRUE(c1 && c1->formula);
  EXPECT_EQ(RenderFormulaFileText(*c1->formula, *back, 0, 0, 2), "_xlfn.IFERROR(B1/0,\"x\")");
  // Parts and elements the model does not describe are there again, byte for byte.
  xlsx::ZipReader zip(saved);
  EXPECT_EQ(zip.Read("customXml/item1.xml"), std::vector<uint8_t>(extra["customXml/item1.xml"].begin(), extra["customXml/item1.xml"].end()));
  EXPECT_TRUE(zip.Has("xl/drawings/drawing1.xml"));
  std::vector<uint8_t> sheet_xml = zip.Read("xl/worksheets/sheet1.xml");
  std::string text(sheet_xml.begin(), sheet_xml.end());
  EXPECT_NE(text.find("<drawing r:id=\"rId2\">"), std::string::npos) << text;
  EXPECT_LT(text.find("<hyperlinks>"), text.find("<drawing"));
  EXPECT_LT(text.find("</sheetData>"), text.find("<mergeCells"));
  EXPECT_NE(text.find("codeName=\"Blatt1\""), std::string::npos);
  EXPECT_NE(text.find("<tabColor"), std::string::npos);
  EXPECT_NE(text.find("<headerFooter differentOddEven=\"1\"><oddHeader>&amp;CO</oddHeader><evenHeader>&amp;CE</evenHeader>"),
            std::string::npos)
      << text;
  // A second save of the reloaded book is the same file.
  EXPECT_EQ(xlsx::WriteXlsxBytes(*back, false), saved);
}

// An archive from a writer of its own code page names a part in bytes that are not UTF-8 (or
// with a control character): the part goes back under the same bytes, without the UTF-8 flag,
// and the saved package loads again (flagged as UTF-8 it was refused as a damaged archive). A
// name is UTF-8 by the rule the XML text follows: overlong forms and encoded surrogates are not.
TEST(XlsxRoundTrip, AKeptPartNamedInAnotherCodePageLoadsAgain) {
  const struct {
    std::string name;
    bool utf8;
  } cases[] = {
      {"docProps/\x83\x81\x83\x82.bin", false},  // "メモ" in Shift_JIS
      {"xl/calcChain.xm\x1e", false},            // a control character, which the flag does not allow
      {"docProps/\xE0\x80\xAF.bin", false},      // "/" in an overlong form
      {"docProps/\xED\xA0\x80.bin", false},      // an encoded surrogate
      {"docProps/\xE3\x83\xA1\xE3\x83\xA2.bin", true},
  };
  for (const auto& [name, utf8] : cases) {
    SCOPED_TRACE(name);
    auto book = LoadWorkbookBytes(test::MakeXlsx({"<sheetData/>"}, "", "", {{name, "kept"}}), "in.xlsx");
    std::vector<uint8_t> saved = xlsx::WriteXlsxBytes(*book, false);
    auto back = LoadWorkbookBytes(saved, "saved.xlsx");
    EXPECT_EQ(back->sheets.size(), 1u);
    EXPECT_EQ(xlsx::ZipReader(saved).Read(name), std::vector<uint8_t>({'k', 'e', 'p', 't'}));
    // The local header's flags (bit 11: the name is UTF-8) stand 30 bytes before its name.
    const std::string bytes(saved.begin(), saved.end());
    const size_t at = bytes.find(name);
    ASSERT_TRUE(at != std::string::npos && at >= 30);
    EXPECT_EQ((static_cast<uint8_t>(bytes[at - 30 + 7]) & 0x08) != 0, utf8);
  }
}

TEST(XlsxRoundTrip, MacroProjectOnlyInAMacroEnabledPackage) {
  auto book = LoadWorkbookBytes(test::MakeMacroXlsm(), "in.xlsm");
  std::vector<uint8_t> macro = xlsx::WriteXlsxBytes(*book, true);  // the reader reads it in place
  xlsx::ZipReader xlsm(macro);
  EXPECT_TRUE(xlsm.Has("xl/vbaProject.bin"));
  std::vector<uint8_t> ct = xlsm.Read("[Content_Types].xml");
  EXPECT_NE(std::string(ct.begin(), ct.end()).find("macroEnabled.main+xml"), std::string::npos);
  std::vector<uint8_t> plain = xlsx::WriteXlsxBytes(*book, false);
  xlsx::ZipReader xlsx_zip(plain);
  EXPECT_FALSE(xlsx_zip.Has("xl/vbaProject.bin"));
  std::vector<uint8_t> wb_rels = xlsx_zip.Read("xl/_rels/workbook.xml.rels");
  EXPECT_EQ(std::string(wb_rels.begin(), wb_rels.end()).find("vbaProject"), std::string::npos);
}

TEST(XlsxRoundTrip, TheRepositorysXlsBooksSavedAsPackages) {
  for (const char* name : {"program/mokuH12.xls", "program/NDarvik.xls", "houses/moku/moku01_平屋建住宅.xls"}) {
    SCOPED_TRACE(name);
    fs::path p = fs::path(DARVIK_DATA_DIR) / name;
    if (!fs::exists(p)) continue;
    auto book = LoadWorkbookFile(p.string());
    EXPECT_EQ(Differences(*book, *Again(*book)), "");
  }
}

std::string PartText(const std::vector<uint8_t>& package, const std::string& part) {
  xlsx::ZipReader zip(package);
  if (!zip.Has(part)) return "";
  std::vector<uint8_t> b = zip.Read(part);
  return std::string(b.begin(), b.end());
}

// .xls books whose formulas read other workbooks (SUPBOOK, EXTERNSHEET, CRN): each book becomes
// an externalLink part, so the formulas read back the same, with the values last read from it.
TEST(XlsxRoundTrip, XlsExternalBooksBecomeExternalLinks) {
  const fs::path poi = fs::path(DARVIK_SHARED_DIR) / "corpus" / "poi";
  if (!fs::is_directory(poi)) GTEST_SKIP() << "no corpus at " << poi;
  for (const char* name : {"27364.xls", "13796.xls", "14330-1.xls", "19599-1.xls", "31661.xls", "46670_local.xls",
                           "46670_http.xls", "multibookFormulaA.xls", "ContinueRecordProblem.xls"}) {
    SCOPED_TRACE(name);
    auto book = LoadWorkbookFile((poi / name).string());
    std::vector<uint8_t> saved = xlsx::WriteXlsxBytes(*book, false);
    auto back = LoadWorkbookBytes(saved, "saved.xlsx");
    EXPECT_EQ(Differences(*book, *back), "");
    size_t externals = 0;
    for (const ExternalBook& eb : book->external_books) externals += eb.kind == ExternalBook::Kind::External;
    EXPECT_EQ(back->external_books.size(), externals);
    std::string types = PartText(saved, "[Content_Types].xml");
    for (size_t i = 1; i <= externals; ++i) {
      std::string part = "xl/externalLinks/externalLink" + std::to_string(i) + ".xml";
      EXPECT_NE(types.find("/" + part + "\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.externalLink+xml"),
                std::string::npos);
      std::string rels = PartText(saved, "xl/externalLinks/_rels/externalLink" + std::to_string(i) + ".xml.rels");
      EXPECT_NE(rels.find("/externalLinkPath\""), std::string::npos);
      EXPECT_NE(rels.find("TargetMode=\"External\""), std::string::npos);
    }
  }
  // The cached values of the other book, and its path as the .xls file gave it.
  auto book = LoadWorkbookFile((poi / "27364.xls").string());
  std::vector<uint8_t> saved = xlsx::WriteXlsxBytes(*book, false);
  EXPECT_NE(PartText(saved, "xl/worksheets/sheet1.xml").find("<f>[1]Sheet1!$A$1</f><v>100</v>"), std::string::npos);
  EXPECT_NE(PartText(saved, "xl/externalLinks/externalLink1.xml").find(R"(<cell r="A2"><v>200</v></cell>)"),
            std::string::npos);
  auto back = LoadWorkbookBytes(saved, "saved.xlsx");
  ASSERT_EQ(back->external_books.size(), 1u);
  EXPECT_EQ(back->external_books[0].path, "link_sub.xls");
  EXPECT_EQ(back->external_books[0].cached.at(0).at({2, 0}), CellValue::Number(300));
}

// Names of another workbook: the part lists them, and formulas number the book ("[1]!COSTS").
TEST(XlsxRoundTrip, ExternalNamesAreWrittenWithTheirBook) {
  const fs::path file = fs::path(DARVIK_SHARED_DIR) / "corpus" / "poi" / "XRefCalc.xls";
  if (!fs::exists(file)) GTEST_SKIP() << "no " << file;
  auto book = LoadWorkbookFile(file.string());
  std::vector<uint8_t> saved = xlsx::WriteXlsxBytes(*book, false);
  std::string sheet = PartText(saved, "xl/worksheets/sheet1.xml");
  EXPECT_NE(sheet.find("VLOOKUP(PART,[1]!COSTS,2,FALSE)"), std::string::npos);
  EXPECT_NE(sheet.find("Cost*[1]MarkupSheet!Markup_Cost"), std::string::npos);
  std::string link = PartText(saved, "xl/externalLinks/externalLink1.xml");
  EXPECT_NE(link.find(R"(<definedName name="COSTS"/>)"), std::string::npos);
  EXPECT_NE(link.find(R"(<definedName name="Markup_Cost" sheetId="0"/>)"), std::string::npos);
  // We do not evaluate names of other books: the cells keep what the file cached, with the text.
  auto back = LoadWorkbookBytes(saved, "saved.xlsx");
  const Cell* c2 = back->sheets[0]->Find(1, 2);
  ASSERT_TRUE(c2 && c2->formula);
  EXPECT_EQ(c2->value, CellValue::Number(12.3));
  EXPECT_EQ(RenderFormula(*c2->formula, *back, 0, 1, 2), "VLOOKUP(PART,[1]!COSTS,2,FALSE)");
}

// Theme colours with their tint, RGB colours and gradient fills, which the model holds as the
// nearest palette colour, go back as the package had them while the model still holds that
// colour; a colour changed since is written as the model holds it. Differential formats keep
// their own fills and borders.
TEST(XlsxRoundTrip, ThemeColoursAndGradientFillsOfAPackageStayAsTheyWere) {
  const std::string styles =
      R"(<?xml version="1.0"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:y="urn:y">)"
      R"(<fonts count="2"><font><sz val="11"/><color theme="1"/><name val="Calibri"/></font>)"
      R"(<font><b/><sz val="11"/><color theme="3" tint="0.39997558519241921"/><name val="Calibri"/></font></fonts>)"
      R"(<fills count="4"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill>)"
      R"(<fill><gradientFill degree="90"><stop position="0"><color theme="0"/></stop><stop position="1"><color theme="4"/></stop></gradientFill></fill>)"
      R"(<fill><patternFill patternType="solid"><fgColor rgb="FF12AB34"/><bgColor indexed="64"/></patternFill></fill>)"
      R"(<fill><patternFill patternType="solid"><fgColor theme="7" y:extra="1"/></patternFill></fill></fills>)"
      R"(<borders count="2"><border><left/><right/><top/><bottom/><diagonal/></border>)"
      R"(<border><left style="thin"><color theme="5" tint="-0.25"/></left><right/><top/><bottom/><diagonal/></border></borders>)"
      R"(<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>)"
      R"(<cellXfs count="4"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>)"
      R"(<xf numFmtId="0" fontId="1" fillId="2" borderId="1" xfId="0" applyFont="1" applyFill="1" applyBorder="1"/>)"
      R"(<xf numFmtId="0" fontId="0" fillId="3" borderId="0" xfId="0" applyFill="1"/>)"
      R"(<xf numFmtId="0" fontId="0" fillId="3" borderId="0" xfId="0" applyFill="1"/>)"
      R"(<xf numFmtId="0" fontId="0" fillId="4" borderId="0" xfId="0" applyFill="1"/></cellXfs>)"
      R"(<dxfs count="1"><dxf><fill><patternFill><bgColor rgb="FFFFC7CE"/></patternFill></fill>)"
      R"(<border><left style="thick"/></border></dxf></dxfs></styleSheet>)";
  const std::string rels =
      R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
      R"(<Relationship Id="rIdS" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>)";
  auto book = LoadWorkbookBytes(
      test::MakeXlsx({R"(<sheetData><row r="1"><c r="A1" s="1"><v>1</v></c><c r="B1" s="2"><v>2</v></c>)"
                      R"(<c r="C1" s="3"><v>3</v></c><c r="D1" s="4"><v>4</v></c></row></sheetData>)"},
                     "", "", {{"xl/_rels/workbook.xml.rels", rels}, {"xl/styles.xml", styles}}),
      "styled.xlsx");
  // The last fill of the sheet is solid, whatever the differential format after it says.
  const Xf& c1 = book->XfAt(book->sheets[0]->Find(0, 2)->xf);
  EXPECT_EQ(c1.fill_pattern, 1);
  EXPECT_EQ(book->XfAt(book->sheets[0]->Find(0, 0)->xf).left.style, 1);

  std::string out = PartText(xlsx::WriteXlsxBytes(*book, false), "xl/styles.xml");
  for (const char* kept : {R"(<color theme="3" tint="0.39997558519241921")",
                           R"(<gradientFill degree="90"><stop position="0"><color theme="0")",
                           R"(<fgColor rgb="FF12AB34")", R"(<left style="thin"><color theme="5" tint="-0.25")"})
    EXPECT_NE(out.find(kept), std::string::npos) << kept << "\n" << out;
  // An element with a prefix our part does not declare is written as the model holds it.
  EXPECT_EQ(out.find("y:extra"), std::string::npos) << out;

  // Changed in the model: the palette colour the model now holds.
  book->fonts[1].color = 10;
  book->xfs[book->sheets[0]->Find(0, 2)->xf].fill_fg = 12;
  out = PartText(xlsx::WriteXlsxBytes(*book, false), "xl/styles.xml");
  EXPECT_EQ(out.find(R"(<color theme="3" tint="0.39997558519241921")"), std::string::npos);
  EXPECT_NE(out.find(R"(<b/><sz val="11"/><color indexed="10"/>)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"(<fgColor indexed="12"/>)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"(<fgColor rgb="FF12AB34")"), std::string::npos) << out;  // B1's, unchanged
}

// Text with runs of its own fonts, or with phonetic text: an .xls file's runs become the
// package's, a package's strings go back as they were; a text changed since is plain.
TEST(XlsxRoundTrip, FormattedRunsOfTextAreKept) {
  const fs::path house = fs::path(DARVIK_SHARED_DIR) / "samples" / "houses-Fpule" / "house001.xls";
  if (fs::exists(house)) {
    auto book = LoadWorkbookFile(house.string());
    std::string sst = PartText(xlsx::WriteXlsxBytes(*book, false), "xl/sharedStrings.xml");
    EXPECT_NE(sst.find(R"(<r><rPr><rFont val="DejaVu Sans"/><family val="2"/><sz val="10"/></rPr><t>001</t></r>)"),
              std::string::npos)
        << sst.substr(0, 600);
  }
  const std::string strings =
      R"(<si><r><rPr><b/><sz val="11"/><rFont val="Calibri"/></rPr><t>太字</t></r><r><t xml:space="preserve"> と普通</t></r></si>)"
      R"(<si><t>評価</t><rPh sb="0" eb="2"><t>ヒョウカ</t></rPh></si><si><t>plain</t></si>)";
  auto book = LoadWorkbookBytes(
      test::MakeXlsx({R"(<sheetData><row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c>)"
                      R"(<c r="C1" t="s"><v>2</v></c><c r="D1" t="s"><v>1</v></c></row></sheetData>)"},
                     strings),
      "runs.xlsx");
  EXPECT_EQ(book->sheets[0]->Find(0, 0)->value, CellValue::Text("太字 と普通"));
  book->sheets[0]->Find(0, 3)->value = CellValue::Text("評価替え");  // changed: plain text
  std::string sst = PartText(xlsx::WriteXlsxBytes(*book, false), "xl/sharedStrings.xml");
  EXPECT_NE(sst.find(R"(<rFont val="Calibri")"), std::string::npos) << sst;
  EXPECT_NE(sst.find(R"(<t>太字</t></r><r><t xml:space="preserve"> と普通</t></r></si>)"), std::string::npos) << sst;
  EXPECT_NE(sst.find(R"(<rPh sb="0" eb="2"><t>ヒョウカ</t></rPh></si>)"), std::string::npos) << sst;
  EXPECT_NE(sst.find("<si><t>評価替え</t></si>"), std::string::npos) << sst;
  EXPECT_NE(sst.find("<si><t>plain</t></si>"), std::string::npos) << sst;
}

TEST(XlsxRoundTrip, CorpusPackagesSurviveASave) {
  const fs::path corpus = fs::path(DARVIK_SHARED_DIR) / "corpus" / "poi-xlsx";
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(corpus)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  size_t read = 0;
  for (const fs::path& f : files) {
    std::unique_ptr<Workbook> book;
    try {
      book = LoadWorkbookFile(f.string());
    } catch (const WorkbookError&) {
      continue;  // refused with a reason: the reader's tests cover that
    }
    ++read;
    SCOPED_TRACE(f.filename().string());
    std::unique_ptr<Workbook> back;
    try {
      back = Again(*book);
    } catch (const WorkbookError& e) {
      ADD_FAILURE() << e.message();
      continue;
    }
    EXPECT_EQ(Differences(*book, *back), "");
  }
  EXPECT_GT(read, 200u);
}

}  // namespace
}  // namespace darvik::wb

namespace darvik::wb {
namespace {

TEST(XlsxLibreOffice, SavedPackagesReadTheSameAsTheirOriginals) {
  if (!test::HaveLibreOffice()) GTEST_SKIP() << "soffice not installed";
  const fs::path shared = DARVIK_SHARED_DIR;
  // Houses and a table made by LibreOffice, Excel files with charts, comments and a chart sheet,
  // and .xls files saved as packages: a house, books whose formulas read other books, a protected
  // sheet.
  const char* names[] = {"samples/houses-moku-xlsx/house001.xlsx", "samples/program-xlsx/mokuH12.xlsx",
                         "corpus/poi-xlsx/WithChart.xlsx",          "corpus/poi-xlsx/SimpleWithComments.xlsx",
                         "corpus/poi-xlsx/WithChartSheet.xlsx",     "corpus/poi-xlsx/FormulaSheetRange.xlsx",
                         "samples/houses-moku/house002.xls",        "corpus/poi/27364.xls",
                         "corpus/poi/31661.xls",                    "corpus/poi/multibookFormulaA.xls",
                         "corpus/poi/15556.xls"};
  const fs::path work = fs::temp_directory_path() / ("darvik-xlsx-lo-" + std::to_string(::getpid()));
  fs::remove_all(work);
  fs::create_directories(work);
  std::vector<fs::path> originals, saved;
  for (const char* n : names) {
    fs::path p = shared / n;
    if (!fs::exists(p)) continue;
    std::string stem = p.stem().string();
    originals.push_back(work / ("orig_" + stem + p.extension().string()));
    fs::copy_file(p, originals.back());
    saved.push_back(work / ("ours_" + stem + ".xlsx"));
    SaveWorkbookFile(*LoadWorkbookFile(p.string()), saved.back().string());
  }
  if (originals.empty()) GTEST_SKIP() << "no shared samples";
  for (bool formulas : {false, true}) {
    test::LibreOfficeResult a = test::ConvertWithLibreOffice(work, originals, test::LibreOfficeCsvFilter(formulas));
    ASSERT_TRUE(a.problem.empty()) << "the originals: " << a.problem;
    test::LibreOfficeResult b = test::ConvertWithLibreOffice(work, saved, test::LibreOfficeCsvFilter(formulas));
    ASSERT_TRUE(b.problem.empty()) << "the packages we saved: " << b.problem;
    EXPECT_EQ(a.files.size(), b.files.size());
    for (const auto& [name, text] : a.files) {
      std::string other = "ours_" + name.substr(5);
      ASSERT_TRUE(b.files.count(other)) << "LibreOffice finds no sheet " << other << " in the package we saved";
      EXPECT_EQ(text, b.files[other]) << "LibreOffice reads " << other << " differently from " << name
                                      << (formulas ? " (formulas)" : " (values)");
    }
  }
  fs::remove_all(work);
}

}  // namespace
}  // namespace darvik::wb
