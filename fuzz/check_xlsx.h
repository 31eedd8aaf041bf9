// The package reader under any bytes: they load or are refused with a WorkbookError; a book that
// loads saves as a package that loads again with the same sheets. An input that is no ZIP
// archive is taken as the XML of a package's parts (sheet, shared strings, styles, defined
// names; separated by NUL bytes) and wrapped in a valid archive, so that the fuzzer reaches the
// XML readers directly instead of stopping at a checksum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "workbook/core/error.h"
#include "workbook/formula/formula_codec.h"
#include "workbook/workbook_file.h"
#include "workbook/xlsx/xlsx_reader.h"
#include "workbook/xlsx/xlsx_writer.h"
#include "workbook/xlsx/zip_package.h"

namespace darvik::fuzz {

inline std::vector<uint8_t> WrapAsPackage(std::string_view text) {
  std::string parts[4];
  for (int i = 0; i < 4; ++i) {
    size_t nul = text.find('\0');
    parts[i] = std::string(text.substr(0, nul));
    if (nul == std::string_view::npos) break;
    text.remove_prefix(nul + 1);
  }
  const std::string ns = R"( xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
  wb::xlsx::ZipWriter zip;
  zip.Add("[Content_Types].xml", std::string_view(R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)"));
  zip.Add("_rels/.rels", std::string_view(R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)"));
  zip.Add("xl/workbook.xml", "<workbook" + ns + R"(><sheets><sheet name="S1" sheetId="1" r:id="rId1"/><sheet name="S 2" sheetId="2" r:id="rId2"/></sheets>)" + parts[3] + "</workbook>");
  zip.Add("xl/_rels/workbook.xml.rels", std::string_view(
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
      R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet2.xml"/>)"
      R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)"
      R"(<Relationship Id="rId4" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>)"));
  zip.Add("xl/worksheets/sheet1.xml", "<worksheet" + ns + ">" + parts[0] + "</worksheet>");
  zip.Add("xl/worksheets/sheet2.xml", "<worksheet" + ns + "><sheetData/></worksheet>");
  zip.Add("xl/sharedStrings.xml", "<sst" + ns + ">" + parts[1] + "</sst>");
  zip.Add("xl/styles.xml", "<styleSheet" + ns + ">" + parts[2] + "</styleSheet>");
  return zip.Finish();
}

inline void CheckXlsx(const uint8_t* data, size_t size) {
  using namespace darvik::wb;
  std::span<const uint8_t> input(data, size);
  std::vector<uint8_t> wrapped;
  if (!xlsx::LooksLikePackage(input)) {
    wrapped = WrapAsPackage(std::string_view(reinterpret_cast<const char*>(data), size));
    input = wrapped;
  }
  std::unique_ptr<Workbook> book;
  try {
    book = xlsx::ReadXlsxBytes(input);
  } catch (const WorkbookError& e) {
    if (e.message().empty()) Fail("a refusal without a reason");
    return;
  }
  for (size_t s = 0; s < book->sheets.size(); ++s) {
    const Sheet& sheet = *book->sheets[s];
    sheet.ForEachCell([&](int32_t row, const Cell& cell) {
      if (cell.formula) (void)RenderFormulaFileText(*cell.formula, *book, static_cast<int>(s), row, cell.col);
      CheckGroupIndexes(sheet, row, cell);
    });
  }
  std::vector<uint8_t> saved = xlsx::WriteXlsxBytes(*book, false);
  std::unique_ptr<Workbook> back;
  try {
    back = xlsx::ReadXlsxBytes(saved);
  } catch (const WorkbookError& e) {
    Fail(("a saved package does not load: " + e.message()).c_str());
  }
  if (back->sheets.size() != book->sheets.size()) Fail("a saved package lost sheets");
}

}  // namespace darvik::fuzz
