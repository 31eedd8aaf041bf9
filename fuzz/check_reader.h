// The reader under any bytes: they either load or are refused with a WorkbookError; anything
// else (a crash, a sanitizer report, another exception, a hang) is a bug. Inputs that are not
// compound files are read as bare workbook streams, so the fuzzer reaches the record parser
// directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/fuzz_support.h"
#include "workbook/biff/biff_reader.h"
#include "workbook/core/error.h"
#include "workbook/formula/formula_codec.h"

namespace darvik::fuzz {

inline void CheckReader(const uint8_t* data, size_t size) {
  using namespace darvik::wb;
  try {
    auto book = ReadWorkbookBytes(std::span<const uint8_t>(data, size), "fuzz.xls");
    // Walk what was read the way dump does, so that the model it built is consistent.
    for (size_t s = 0; s < book->sheets.size(); ++s) {
      const Sheet& sheet = *book->sheets[s];
      sheet.ForEachCell([&](int32_t row, const Cell& cell) {
        if (cell.formula) (void)RenderFormula(*cell.formula, *book, static_cast<int>(s), row, cell.col);
        CheckGroupIndexes(sheet, row, cell);
      });
    }
    for (const DefinedName& n : book->names)
      if (n.formula) (void)RenderFormula(*n.formula, *book, n.sheet_scope >= 0 ? n.sheet_scope : 0, 0, 0);
  } catch (const WorkbookError&) {
  }
}

}  // namespace darvik::fuzz
