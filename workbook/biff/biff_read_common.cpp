#include "workbook/biff/biff_read_common.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <iterator>

namespace darvik::wb::biff {

CellValue ErrorValue(uint8_t code) {
  auto e = ErrorFromBiff(code);
  return CellValue::Error(e ? *e : ErrorCode::Value);
}

uint16_t NormalizeCodePage(uint16_t cp) {
  if (cp == 0x8000) return 10000;  // Apple Roman
  if (cp == 0x8001) return 1252;   // ANSI, as Excel for Windows wrote it in BIFF2-BIFF4
  if (cp == 1200 || cp == 0) return 1252;  // no 8-bit meaning; BIFF5 text is ANSI then
  return cp;
}

const char* BuiltinNameText(int code, int known) {
  static const char* const kNames[] = {"Consolidate_Area", "Auto_Open",      "Auto_Close",
                                       "Extract",          "Database",       "Criteria",
                                       "Print_Area",       "Print_Titles",   "Recorder",
                                       "Data_Form",        "Auto_Activate",  "Auto_Deactivate",
                                       "Sheet_Title",      "_FilterDatabase"};
  constexpr int kCount = static_cast<int>(std::size(kNames));
  return code >= 0 && code < std::min(known, kCount) ? kNames[code] : nullptr;
}

std::vector<uint32_t> PaletteColours(Cursor& c) {
  uint16_t n = std::min<uint16_t>(c.U16(), 56);
  std::vector<uint32_t> colours;
  for (uint16_t i = 0; i < n; ++i) {
    uint8_t rgb[4];
    c.Read(rgb, 4);
    colours.push_back((uint32_t{rgb[0]} << 16) | (uint32_t{rgb[1]} << 8) | rgb[2]);
  }
  return colours;
}

bool SetCachedResult(Cell& cell, const uint8_t (&result)[8]) {
  if (result[6] != 0xFF || result[7] != 0xFF) {
    cell.value = NumberValue(GetF64(result, 0));
    return false;
  }
  switch (result[0]) {
    case 0x00:
      cell.value = CellValue::Text(std::string());  // the STRING record that follows says what
      return true;
    case 0x01: cell.value = CellValue::Bool(result[2] != 0); break;
    case 0x02: cell.value = ErrorValue(result[2]); break;
    case 0x03: cell.value = CellValue::Text(std::string()); break;
    default: break;  // no cached result
  }
  return false;
}

ArrayAnchors AnchorsOf(const Sheet& sheet) {
  ArrayAnchors anchors;
  for (size_t i = 0; i < sheet.arrays.size(); ++i)
    anchors[{sheet.arrays[i].range.row1, sheet.arrays[i].range.col1}].push_back(static_cast<int32_t>(i));
  return anchors;
}

bool AttachArrayFormula(Sheet& sheet, const ArrayAnchors& anchors, Cell& cell, int32_t row, int32_t col,
                        int32_t anchor_row, int32_t anchor_col) {
  auto it = anchors.find({anchor_row, anchor_col});
  if (it == anchors.end()) return false;
  for (int32_t i : it->second) {
    const ArrayFormula& a = sheet.arrays[i];
    if (a.range.contains(row, col)) {
      sheet.SetArrayIndex(row, cell, i);
      cell.formula = a.formula;
      return true;
    }
  }
  return false;
}

void MarkMissingFormula(Cell& cell, const char* why) {
  auto missing = MakeFormula();
  missing->unsupported = why;
  cell.formula = missing;
}

void CleanColInfos(std::vector<ColInfo>& col_infos) {
  if (col_infos.empty()) return;
  std::stable_sort(col_infos.begin(), col_infos.end(),
                   [](const ColInfo& a, const ColInfo& b) { return a.first < b.first; });
  std::vector<ColInfo> clean;
  for (ColInfo ci : col_infos) {
    if (!clean.empty() && ci.first <= clean.back().last) {
      ci.first = clean.back().last + 1;
      if (ci.first > ci.last) continue;
    }
    clean.push_back(ci);
  }
  col_infos = std::move(clean);
}

}  // namespace darvik::wb::biff
