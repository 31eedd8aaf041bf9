// The workbook model, independent of any file format: the BIFF reader and writer are one pair of
// adapters onto it. Rows, columns and sheets are 0-based here; the 1-based addresses of
// WorkbookControl are converted at that interface.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "workbook/core/formula.h"
#include "workbook/core/value.h"

namespace darvik::wb {

// ---------------------------------------------------------------------------------------------
// Styles

// Colour indexes as BIFF stores them: 0-7 fixed colours, 8-63 palette entries,
// 0x40 system window text, 0x41 system window background, 0x7FFF automatic.
constexpr uint16_t kColorAutomatic = 0x7FFF;
constexpr uint16_t kColorSystemText = 0x40;
constexpr uint16_t kColorSystemBackground = 0x41;
// Excel's default colour of a palette index 8-63, as 0x00RRGGBB (0 for other indexes).
uint32_t DefaultPaletteRgb(uint16_t index);

struct Font {
  uint16_t height = 220;  // in twips (1/20 point): 220 is 11 pt
  bool italic = false;
  bool strikeout = false;
  bool outline = false;
  bool shadow = false;
  uint16_t color = kColorAutomatic;
  uint16_t weight = 400;     // 400 normal, 700 bold
  uint16_t escapement = 0;   // 0 none, 1 superscript, 2 subscript
  uint8_t underline = 0;     // 0 none, 1 single, 2 double, 0x21 single accounting, 0x22 double accounting
  uint8_t family = 0;
  uint8_t charset = 0;       // 128 is Shift-JIS
  std::string name = "Arial";
  bool operator==(const Font&) const = default;
};

enum class HAlign : uint8_t { General = 0, Left, Center, Right, Fill, Justify, CenterAcross, Distributed };
enum class VAlign : uint8_t { Top = 0, Center, Bottom, Justify, Distributed };

// Border line styles as BIFF numbers them (0 none, 1 thin, 2 medium, 3 dashed, 4 dotted, 5 thick,
// 6 double, 7 hair, 8 medium dashed, 9 thin dash-dotted, 10 medium dash-dotted,
// 11 thin dash-dot-dotted, 12 medium dash-dot-dotted, 13 slanted medium dash-dotted).
struct BorderLine {
  uint8_t style = 0;
  uint16_t color = kColorSystemText;
  bool operator==(const BorderLine&) const = default;
};

// A cell format (XF record), BIFF8 fields. Index 0-15 are the built-in style XFs, 15 the default
// cell format, as Excel writes them.
struct Xf {
  uint16_t font = 0;    // index into Workbook::fonts (0-based, no gap: the reader removes BIFF's
                        // missing font index 4, the writer puts it back)
  uint16_t format = 0;  // number format index (Workbook::formats, or built-in)
  bool locked = true;
  bool formula_hidden = false;
  bool is_style = false;         // a style XF (parent of cell XFs)
  bool prefix_123 = false;       // Lotus 1-2-3 prefix character flag
  uint16_t parent = 0xFFF;       // cell XF: its style XF; style XF: 0xFFF
  HAlign halign = HAlign::General;
  bool wrap = false;
  VAlign valign = VAlign::Bottom;
  bool justify_last = false;
  uint8_t rotation = 0;          // 0-90 up, 91-180 down, 255 stacked
  uint8_t indent = 0;
  bool shrink = false;
  uint8_t reading_order = 0;
  // Attributes this XF sets itself rather than inherits (BIFF8 "used attribute" bits, for cell
  // XFs; for style XFs the bits mean the opposite): bit 0 number format, 1 font, 2 alignment,
  // 3 border, 4 background, 5 protection.
  uint8_t used_attributes = 0;
  BorderLine left, right, top, bottom;
  BorderLine diagonal;
  bool diag_down = false;  // top-left to bottom-right
  bool diag_up = false;    // bottom-left to top-right
  uint8_t fill_pattern = 0;         // 0 none, 1 solid, 2-18 patterns
  uint16_t fill_fg = kColorSystemText;        // pattern colour
  uint16_t fill_bg = kColorSystemBackground;  // pattern background colour
  bool operator==(const Xf&) const = default;
};

struct Style {
  uint16_t xf = 0;            // the style XF
  bool builtin = false;
  uint8_t builtin_id = 0;     // 0 Normal, 3 Comma, 4 Currency, 5 Percent, ... (builtin only)
  uint8_t outline_level = 0;  // RowLevel_n / ColLevel_n only
  std::string name;           // user-defined styles only
};

// ---------------------------------------------------------------------------------------------
// Names and external references

struct DefinedName {
  std::string name;        // for built-in names the English name ("Print_Area", "Print_Titles", ...)
  int builtin = -1;        // built-in name code 0x00-0x0D, or -1
  int sheet_scope = -1;    // -1: workbook scope; otherwise the sheet index it is local to
  bool hidden = false;
  bool is_function = false;  // function or command macro name
  bool is_command = false;
  bool is_complex = false;
  uint8_t function_group = 0;
  uint8_t shortcut_key = 0;
  FormulaPtr formula;      // decoded with the host cell at A1 of the using sheet: relative parts
                           // are offsets from the cell that uses the name
  std::string menu_text, description, help_text, status_text;  // rarely used NAME strings
};

struct ExternalName {
  std::string name;
  uint16_t flags = 0;   // EXTERNNAME option flags, as read
  int sheet_index = -1; // BIFF8: the sheet the name is local to in the external book, or -1
  FormulaPtr formula;   // for names of external workbooks, when stored; may be null
};

struct ExternalBook {
  enum class Kind : uint8_t { Self, AddIn, External, DdeOle };
  Kind kind = Kind::External;
  std::string path;                      // decoded file name or URL (External), DDE/OLE link text
  std::vector<std::string> sheet_names;  // External
  std::vector<ExternalName> names;
  // Cached cell values of the external sheets (CRN records), by sheet index: (row, col) -> value.
  std::vector<std::map<std::pair<int32_t, int32_t>, CellValue>> cached;
};

// One EXTERNSHEET entry (BIFF8 REF structure; BIFF5 entries are converted to the same form).
struct ExternSheet {
  int book = 0;         // index into Workbook::external_books
  int first_sheet = 0;  // sheet index in that book; kDeletedSheet when it is gone, -1 for the
                        // book as a whole (names of add-ins and external books)
  int last_sheet = 0;
};

// ---------------------------------------------------------------------------------------------
// What an Office Open XML package held beyond the model, kept so that saving it as .xlsx again
// writes it back (drawings, comments, VBA, custom XML, printer settings, themes ...).

// One element of a part that the model does not describe, serialized as read.
struct XmlFragment {
  int rank = 0;     // its place in the order the part's schema gives its children
  std::string xml;
};

struct PackageRelationship {
  std::string id, type, target;  // target as written (relative to the part, or a URL)
  bool external = false;
};

struct SheetPackage {
  std::string part;             // the sheet's part name ("xl/worksheets/sheet1.xml"); empty: none
  std::string root_attributes;  // the root element's namespace declarations and markup attributes
  std::string sheet_pr_attributes;  // sheetPr's attributes other than the ones modelled
  std::string sheet_pr_children;    // sheetPr's children other than pageSetUpPr
  std::string page_setup_rid;       // the printer settings pageSetup points at
  std::string header_footer_attributes;  // headerFooter's attributes (differentOddEven ...)
  std::string header_footer_children;    // its even-page and first-page texts
  std::vector<XmlFragment> kept;
};

struct BookPackage {
  bool present = false;          // the workbook was read from a package
  bool macro_enabled = false;    // its main part was the macro-enabled kind
  std::string workbook_part;     // "xl/workbook.xml"
  std::string root_attributes;
  std::string workbook_pr_attributes;  // workbookPr's attributes other than date1904
  std::vector<XmlFragment> kept;
  std::vector<PackageRelationship> workbook_rels;  // the ones not written from the model
  std::map<std::string, std::vector<uint8_t>> parts;  // parts kept byte for byte, by name
  std::map<std::string, std::string> default_types;   // extension (lower case) -> content type
  std::map<std::string, std::string> override_types;  // part name -> content type
  // What the reader found wrong but read in the one way the file allows (a sheet without its
  // part, a string index past the table), in Japanese, naming the sheet and the cell.
  std::vector<std::string> notes;
  // Style pieces the model holds only approximately (theme colours with their tint, colours
  // given as RGB, gradient fills), as styles.xml had them, with what the model read them as: a
  // writer puts one back while the model still holds what it was read as.
  struct KeptColor {
    uint16_t read_as = 0;
    std::string xml;  // the <color/> element
  };
  struct KeptFill {
    uint8_t pattern = 0;
    uint16_t fg = 0, bg = 0;
    std::string xml;  // the <fill> element
  };
  struct KeptBorder {
    BorderLine left, right, top, bottom, diagonal;
    bool up = false, down = false;
    std::string xml;  // the <border> element
  };
  std::map<uint16_t, KeptColor> font_colors;  // by font index
  std::map<uint16_t, KeptFill> fills;         // by XF index
  std::map<uint16_t, KeptBorder> borders;     // by XF index
  // Shared strings with runs of their own formatting or phonetic text (furigana), which the
  // model holds as plain text: by that text, the <si> element as read, written back for a cell
  // that still holds the text.
  std::map<std::string, std::string> rich_strings;
};

// ---------------------------------------------------------------------------------------------
// Sheets

struct CellRange {  // 0-based, inclusive
  int32_t row1 = 0, col1 = 0, row2 = 0, col2 = 0;
  bool contains(int32_t r, int32_t c) const { return r >= row1 && r <= row2 && c >= col1 && c <= col2; }
  bool operator==(const CellRange&) const = default;
};

// Evaluator bookkeeping stored with each cell (the evaluator owns the meaning of the bits).
using CalcFlags = uint16_t;  // fits beside col and xf: a Cell is no larger for it

struct Cell {
  uint16_t col = 0;
  uint16_t xf = 15;
  CalcFlags calc = 0;
  // The array formula (ARRAY record) or data table the cell is part of, in the two bytes left
  // beside col, xf and calc: kCellInTable for a table, the low 15 bits its index in Sheet::arrays
  // or Sheet::tables plus one (0: neither), or kCellGroupElsewhere when the index does not fit
  // there and the sheet holds it by the cell's position. Read and set through the sheet
  // (Sheet::ArrayIndex, TableIndex, SetArrayIndex, SetTableIndex, ClearGroup).
  uint16_t group = 0;
  CellValue value;      // a constant, or the formula's current result (the cached one after loading)
  FormulaPtr formula;   // null for a constant or blank cell; cells of a shared group share one;
                        // cells of an array formula hold the ArrayFormula's (host: its top-left)
  bool has_formula() const { return formula != nullptr; }
  bool in_array() const { return (group & kCellInTable) == 0 && group != 0; }
  bool in_table() const { return (group & kCellInTable) != 0; }

  static constexpr uint16_t kCellInTable = 0x8000;
  static constexpr uint16_t kCellGroupElsewhere = 0x7FFF;
};
// A sheet holds millions: 32 bytes where pointers are 8.
static_assert(sizeof(void*) != 8 || sizeof(Cell) == 32);

struct Row {
  std::vector<Cell> cells;  // sorted by column
};

struct RowInfo {
  uint16_t height = 255;    // twips
  bool custom_height = false;  // height set by the user, not fitted to the font
  bool hidden = false;
  bool has_xf = false;      // the row has a default format
  uint16_t xf = 15;
  uint8_t outline_level = 0;
  bool collapsed = false;
  bool thick_top = false, thick_bottom = false, phonetic = false;
};

struct ColInfo {
  int32_t first = 0, last = 0;  // column range, inclusive
  uint16_t width = 2340;        // in 1/256 of the width of the zero character
  uint16_t xf = 15;
  bool hidden = false;
  bool custom_width = false;
  bool best_fit = false;
  uint8_t outline_level = 0;
  bool collapsed = false;
};

struct ArrayFormula {
  CellRange range;
  FormulaPtr formula;  // host cell: the top-left cell of the range
  bool always_calc = false;
};

// A data table (what-if analysis), as its TABLE record describes it: `range` holds the results,
// the headers lie in the row above and the column left of it. flags: 0x01 always recalculated,
// 0x02 calculated on open, 0x04 one input along the row (otherwise down the column), 0x08 two
// inputs (input 1 the row input, input 2 the column input), 0x10 / 0x20 input 1 / 2 deleted.
struct DataTable {
  CellRange range;
  uint16_t flags = 0;
  int32_t input_row1 = 0, input_col1 = 0, input_row2 = 0, input_col2 = 0;
};

struct PageSetup {
  bool present = false;     // the sheet had a SETUP record
  uint16_t paper_size = 9;  // 9 is A4, 1 Letter (Windows DMPAPER numbers)
  uint16_t scale = 100;     // percent
  uint16_t start_page = 1;
  uint16_t fit_width = 1;
  uint16_t fit_height = 1;
  bool fit_to_page = false;  // WSBOOL: scale to fit_width x fit_height pages
  bool landscape = false;
  bool left_to_right = false;  // page order: over, then down
  bool no_colour = false, draft = false, print_notes = false, use_start_page = false;
  bool orientation_unset = false;  // fNoOrient / fNoPls: printer settings absent
  uint16_t options = 0;     // SETUP option bits as read
  uint16_t h_resolution = 600, v_resolution = 600;
  double header_margin = 0.5, footer_margin = 0.5;  // inches
  uint16_t copies = 1;
  std::optional<double> left_margin, right_margin, top_margin, bottom_margin;  // inches
  std::string header, footer;  // Excel's header/footer code text (&L &C &R &P ...)
  bool h_center = false, v_center = false;
  bool print_gridlines = false, print_headings = false;
  std::vector<int32_t> row_breaks, col_breaks;  // manual page breaks: first row/column of a page
};

struct SheetWindow {  // WINDOW2 and friends, the parts a viewer needs
  bool show_gridlines = true;
  bool show_headings = true;
  bool show_formulas = false;
  bool show_zeros = true;
  bool frozen = false;
  bool selected = false;
  int32_t first_row = 0, first_col = 0;  // top-left visible cell
  int32_t frozen_rows = 0, frozen_cols = 0;
  uint16_t zoom_percent = 100;
  uint16_t gridline_color = kColorAutomatic;
};

// A record kept as read: id and payload, CONTINUE records that followed it included in order.
struct RawRecord {
  uint16_t id = 0;
  std::vector<uint8_t> data;
  std::vector<std::vector<uint8_t>> continues;
};

enum class SheetKind : uint8_t { Worksheet, Chart, MacroSheet, VisualBasic, Dialog };
enum class Visibility : uint8_t { Visible = 0, Hidden = 1, VeryHidden = 2 };

class Sheet {
 public:
  std::string name;
  SheetKind kind = SheetKind::Worksheet;
  Visibility visibility = Visibility::Visible;

  // Cells. Only worksheets (and macro sheets) hold cells; a chart sheet's content stays in records.
  const Cell* Find(int32_t row, int32_t col) const;
  Cell* Find(int32_t row, int32_t col);
  Cell& GetOrCreate(int32_t row, int32_t col);  // a new cell is Empty with xf 15
  // The same, a row made or still empty given room for `row_room` cells first.
  Cell& GetOrCreate(int32_t row, int32_t col, size_t row_room);
  void Erase(int32_t row, int32_t col);
  // Room for `cells` cells in a row that holds a cell already, as a file announces them before
  // giving them one by one.
  void ReserveRow(int32_t row, size_t cells);

  // The array formula or data table cell c of row `row` (a cell of this sheet) is part of: its
  // index into arrays or tables, or -1.
  int32_t ArrayIndex(int32_t row, const Cell& c) const { return c.in_array() ? GroupIndex(row, c) : -1; }
  int32_t TableIndex(int32_t row, const Cell& c) const { return c.in_table() ? GroupIndex(row, c) : -1; }
  // Makes cell c of row `row` part of arrays[index] or tables[index] (and of nothing else), or of
  // neither with -1 or ClearGroup.
  void SetArrayIndex(int32_t row, Cell& c, int32_t index) { SetGroup(row, c, index, false); }
  void SetTableIndex(int32_t row, Cell& c, int32_t index) { SetGroup(row, c, index, true); }
  void ClearGroup(int32_t row, Cell& c) { SetGroup(row, c, -1, false); }
  int32_t row_count() const { return static_cast<int32_t>(rows_.size()); }  // last used row + 1
  const Row* RowAt(int32_t row) const { return row < row_count() ? &rows_[row] : nullptr; }
  Row* RowAt(int32_t row) { return row < row_count() ? &rows_[row] : nullptr; }
  // Every cell, rows in order, columns in order within a row: f(row, cell).
  template <class F>
  void ForEachCell(F&& f) const {
    for (int32_t r = 0; r < row_count(); ++r)
      for (const Cell& c : rows_[r].cells) f(r, c);
  }
  // The cells inside a range, costing the cells present rather than the area.
  template <class F>
  void ForEachCellIn(const CellRange& range, F&& f) const;
  size_t cell_count() const;

  std::vector<RowInfo> row_infos;  // indexed by row; shorter than the sheet when rows are default
  const RowInfo* RowInfoAt(int32_t row) const {
    return row >= 0 && row < static_cast<int32_t>(row_infos.size()) ? &row_infos[row] : nullptr;
  }
  std::vector<ColInfo> col_infos;  // sorted by first, not overlapping
  uint16_t default_col_width = 8;  // DEFCOLWIDTH, in characters
  std::optional<uint16_t> standard_width;  // STANDARDWIDTH, 1/256 character
  uint16_t default_row_height = 255;       // DEFAULTROWHEIGHT, twips
  uint16_t default_row_flags = 0;

  std::vector<CellRange> merged;
  // The sheet's autofilter range (a package's <autoFilter>): its hidden rows are filtered out.
  std::optional<CellRange> auto_filter;
  std::vector<ArrayFormula> arrays;
  std::vector<DataTable> tables;
  PageSetup page_setup;
  SheetWindow window;
  // DIMENSIONS as read (first row, last row + 1, first col, last col + 1); informational.
  int32_t dim_row1 = 0, dim_row2 = 0, dim_col1 = 0, dim_col2 = 0;

  // Every record of the sheet's substream in file order (BOF to EOF included), interpreted or not,
  // so that a writer can put back what the model does not describe. Empty for sheets we created.
  std::vector<RawRecord> records;
  // Rows that had a ROW record in that substream (records keeps one record of each run of cell
  // records only): the writer gives these rows a ROW record again.
  std::vector<int32_t> row_records;
  // The LABELSST records of that substream: row, column and index into the file's string table,
  // so that the writer keeps the strings in their order.
  struct LabelSst {
    uint16_t row, col;
    uint32_t sst;
  };
  std::vector<LabelSst> label_sst;
  int biff_version = 8;  // version of the substream the records came from
  SheetPackage package;  // read from an .xlsx/.xlsm package

 private:
  int32_t GroupIndex(int32_t row, const Cell& c) const {
    const uint16_t low = c.group & static_cast<uint16_t>(~Cell::kCellInTable);
    return low != Cell::kCellGroupElsewhere ? low - 1 : FarGroupIndex(row, c.col);
  }
  int32_t FarGroupIndex(int32_t row, int32_t col) const;
  void SetGroup(int32_t row, Cell& c, int32_t index, bool table);
  void DropFarGroup(int32_t row, const Cell& c);

  std::vector<Row> rows_;
  // Group indexes too large for a cell's two bytes, by row << 16 | column.
  std::unordered_map<uint64_t, int32_t> far_groups_;
};

template <class F>
void Sheet::ForEachCellIn(const CellRange& range, F&& f) const {
  int32_t last = std::min(range.row2, row_count() - 1);
  for (int32_t r = std::max(range.row1, 0); r <= last; ++r) {
    const std::vector<Cell>& cells = rows_[r].cells;
    // A range far right in a wide row starts at its first column, not at the row's first cell:
    // in a row without gaps that cell sits where its column says, else a search finds it.
    auto it = cells.begin();
    if (range.col1 > 0 && !cells.empty() && cells.front().col < range.col1) {
      const size_t guess = static_cast<size_t>(range.col1 - cells.front().col);
      if (guess < cells.size() && cells[guess].col == range.col1)
        it = cells.begin() + static_cast<std::ptrdiff_t>(guess);
      else
        it = std::lower_bound(cells.begin(), cells.end(), range.col1,
                              [](const Cell& c, int32_t k) { return c.col < k; });
    }
    for (; it != cells.end() && it->col <= range.col2; ++it) f(r, *it);
  }
}

// A table (list object) of a sheet, as structured references in formulas name it: "Table1[Col]".
struct TableDefinition {
  std::string name;
  int sheet = 0;
  CellRange range;        // header and totals rows included
  int header_rows = 1;
  int totals_rows = 0;
  std::vector<std::string> columns;  // names, left to right
  std::optional<CellRange> auto_filter;  // the table's filter range: its hidden rows are filtered out
};

// ---------------------------------------------------------------------------------------------
// The workbook

class Workbook {
 public:
  // An empty workbook as a spreadsheet program makes it: one worksheet "Sheet1", the standard
  // fonts, cell formats and styles, so that it can be shown and saved as it is.
  static std::unique_ptr<Workbook> CreateDefault();

  int biff_version = 8;       // 8 for BIFF8, 5 for BIFF5/BIFF7 files
  // How the file was encrypted when it was read with the default password ("XOR", "RC4",
  // "RC4 CryptoAPI"; "ECMA-376 standard", "ECMA-376 agile" for a package); empty for a file that
  // was not. The workbook is saved unencrypted.
  std::string encryption;
  uint16_t code_page = 1200;  // CODEPAGE as read: 1200 UTF-16 (BIFF8), 932 Shift-JIS, 1252 ...
  bool date1904 = false;
  bool precision_as_displayed = false;
  bool iteration = false;       // iterative calculation (ITERATION)
  uint16_t iteration_count = 100;
  double iteration_delta = 0.001;
  uint16_t calc_mode = 1;       // CALCMODE: 0 manual, 1 automatic, -1 automatic except tables

  std::vector<Font> fonts;
  std::map<uint16_t, std::string> formats;  // FORMAT records: index -> code
  std::vector<Xf> xfs;
  std::vector<Style> styles;
  // Palette entries 8-63 as 0x00RRGGBB; empty means the default palette.
  std::vector<uint32_t> palette;

  std::vector<std::unique_ptr<Sheet>> sheets;
  std::vector<DefinedName> names;
  std::vector<ExternalBook> external_books;
  std::vector<ExternSheet> extern_sheets;
  int active_sheet = 0;  // WINDOW1

  // Every record of the globals substream in file order (BOF to EOF), as for Sheet::records.
  std::vector<RawRecord> records;
  // Streams of the compound file other than the workbook stream (VBA project, summary
  // information, ...), by path, kept for writing: "\x05SummaryInformation", "_VBA_PROJECT_CUR/VBA/dir".
  std::map<std::string, std::vector<uint8_t>> other_streams;
  std::string source_path;  // the file it was loaded from, if any
  BookPackage package;      // read from an .xlsx/.xlsm package
  std::vector<TableDefinition> table_definitions;

  // Colour index to 0x00RRGGBB, with `fallback` for automatic and system colours.
  uint32_t ColorRgb(uint16_t index, uint32_t fallback) const;
  // The number format code of an index: the workbook's own, else the built-in one, else "General".
  std::string FormatCode(uint16_t index) const;
  int SheetIndex(std::string_view sheet_name) const;  // case-insensitive; -1 when absent
  const Xf& XfAt(uint16_t index) const;  // a default XF for an index out of range
  const Font& FontAt(uint16_t index) const;
};

// A1 helpers (0-based in, "A", "AA1", "$A$1" ...).
std::string ColumnName(int32_t col);
std::string CellName(int32_t row, int32_t col);
// Parses "A1" or "$B$2" (no sheet); nullopt when not a cell address within the sheet limits.
std::optional<std::pair<int32_t, int32_t>> ParseCellName(std::string_view text);
// Parses "A2:G106" or a single cell.
std::optional<CellRange> ParseRangeName(std::string_view text);

}  // namespace darvik::wb
