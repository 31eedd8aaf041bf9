#include "cli/dump_format.h"

#include "workbook/formula/formula_codec.h"

namespace darvik::cli {

std::string EscapeDumpText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c; break;
    }
  }
  return out;
}

void DumpWorkbook(const wb::Workbook& book, std::ostream& out) {
  std::string line;
  for (size_t s = 0; s < book.sheets.size(); ++s) {
    const wb::Sheet& sheet = *book.sheets[s];
    if (sheet.kind != wb::SheetKind::Worksheet && sheet.kind != wb::SheetKind::MacroSheet) continue;
    const std::string prefix = std::to_string(s + 1) + "!";
    sheet.ForEachCell([&](int32_t row, const wb::Cell& cell) {
      const wb::CellValue& v = cell.value;
      if (v.empty() && !cell.has_formula()) return;  // a blank cell that only carries a format
      line = prefix;
      line += wb::CellName(row, cell.col);
      switch (v.kind()) {
        case wb::ValueKind::Empty: line += "\tempty\t"; break;
        case wb::ValueKind::Number: line += "\tnumber\t" + wb::FormatShortest(v.number()); break;
        case wb::ValueKind::Text: line += "\ttext\t" + EscapeDumpText(v.text()); break;
        case wb::ValueKind::Bool: line += v.boolean() ? "\tbool\tTRUE" : "\tbool\tFALSE"; break;
        case wb::ValueKind::Error: line += "\terror\t"; line += wb::ErrorText(v.error()); break;
      }
      if (cell.has_formula()) {
        // Cells of an array formula show the formula of the whole range, whose tokens are relative
        // to the range's top-left cell.
        int32_t host_row = row, host_col = cell.col;
        if (const int32_t a = sheet.ArrayIndex(row, cell); a >= 0 && a < static_cast<int32_t>(sheet.arrays.size())) {
          host_row = sheet.arrays[a].range.row1;
          host_col = sheet.arrays[a].range.col1;
        }
        line += "\t=";
        line += EscapeDumpText(wb::RenderFormula(*cell.formula, book, static_cast<int>(s), host_row, host_col));
      }
      line += '\n';
      out << line;
    });
  }
}

}  // namespace darvik::cli
