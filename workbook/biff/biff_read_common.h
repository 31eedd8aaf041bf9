// Internal to the readers: the steps the BIFF8/BIFF5 reader and the BIFF2-BIFF4 reader share.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "workbook/biff/biff_stream.h"
#include "workbook/core/model.h"

namespace darvik::wb::biff {

// A stored number. A sheet cannot hold NaN or an infinity (Excel shows #NUM! where a result would
// be one); a file that stores one gets that error rather than a value that poisons every sum.
inline CellValue NumberValue(double v) {
  return std::isfinite(v) ? CellValue::Number(v) : CellValue::Error(ErrorCode::Num);
}
// A BIFF error code; an unknown one reads as #VALUE!.
CellValue ErrorValue(uint8_t code);

// CODEPAGE values as BIFF stores them to a Windows code page.
uint16_t NormalizeCodePage(uint16_t cp);

// A font index of the file to the model's list, which has no gap at index 4 (BIFF has no font 4;
// an index of 4 reads as the first font).
inline uint16_t ModelFontIndex(uint16_t font) {
  return font < 4 ? font : font == 4 ? 0 : static_cast<uint16_t>(font - 1);
}

// The text of built-in name `code`, nullptr past the first `known` of them (older versions know
// fewer) or for an unknown code.
const char* BuiltinNameText(int code, int known);

// The colours of a PALETTE record (at most 56) as 0xRRGGBB.
std::vector<uint32_t> PaletteColours(Cursor& c);

// The cached result of a FORMULA record (its eight result bytes) as the cell's value. True when
// the result is text, which the STRING record after it holds.
bool SetCachedResult(Cell& cell, const uint8_t (&result)[8]);

// A sheet's array formulas by their top-left cell, in the order the file gave them, so that each
// cell of a sheet with many finds its own without a walk over all of them.
using ArrayAnchors = std::map<std::pair<int32_t, int32_t>, std::vector<int32_t>>;
ArrayAnchors AnchorsOf(const Sheet& sheet);
// Points the cell at the first array formula anchored at (anchor_row, anchor_col) that covers it;
// false when the sheet has none.
bool AttachArrayFormula(Sheet& sheet, const ArrayAnchors& anchors, Cell& cell, int32_t row, int32_t col,
                        int32_t anchor_row, int32_t anchor_col);
// A cell whose formula tokens point at a formula the file does not hold: the formula is kept as
// one that cannot be calculated, with the reason.
void MarkMissingFormula(Cell& cell, const char* why);

// Column descriptions sorted and without overlaps (a later range never overrides an earlier one).
void CleanColInfos(std::vector<ColInfo>& col_infos);

}  // namespace darvik::wb::biff
