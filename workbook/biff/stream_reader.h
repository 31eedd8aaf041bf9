// The reader's inside: StreamReader, which turns a workbook stream into the model record by
// record, and the state it keeps per sheet. Its reading functions for the records of the globals
// and the cells are in biff_reader.cpp; those of record groups the writer writes back from the
// model (window, rows and columns, page setup) sit next to their writing side in *_records.cpp.
// Internal to biff/.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "workbook/biff/biff_stream.h"
#include "workbook/biff/records.h"
#include "workbook/core/model.h"

namespace darvik::wb::biffr {

using biff::Cursor;
using biff::Record;
using biff::RecordReader;
using biff::RecordTooShort;
using namespace biff::rec;

struct ExpCell {
  int32_t row, col;
  int32_t anchor_row, anchor_col;
};

// Per-sheet state while its substream is read.
struct SheetState {
  int index = 0;
  bool cells = true;  // worksheet or macro sheet: cell records are interpreted
  // The FORMULA whose text result the next STRING record carries.
  bool string_pending = false;
  int32_t string_row = 0, string_col = 0;
  bool have_last_formula = false;
  int32_t last_row = 0, last_col = 0;
  struct Shared {
    CellRange range;
    FormulaPtr formula;
  };
  std::vector<Shared> shared;
  std::multimap<std::pair<int32_t, int32_t>, size_t> shared_by_anchor;
  std::vector<ExpCell> exp_cells;
  std::vector<std::pair<int32_t, int32_t>> table_cells;
  bool window2_seen = false;
  // Cells each row holds by its ROW record, to size the row once.
  std::vector<uint16_t> row_cells;
  int extern_base = 0;  // BIFF5: this sheet's EXTERNSHEET list starts here in Workbook::extern_sheets
};

class StreamReader {
 public:
  StreamReader(std::span<const uint8_t> stream, int version_hint) : stream_(stream), hint_(version_hint) {}
  // The stream's FILEPASS has been dealt with: what follows it is in clear.
  void set_decrypted() { decrypted_ = true; }
  // The stream's bytes (writable: the same bytes the reader was given) are the caller's to give
  // up: the pages the reader has passed for good are given back to the system as it goes.
  void set_disposable(uint8_t* bytes) { disposable_ = bytes; }
  std::unique_ptr<Workbook> Read();

 private:
  // Globals.
  void ReadGlobals();
  void GlobalsRecord(const Record& r);
  void ReadWindow1(const Record& r);
  void ReadBoundSheet(const Record& r);
  void ReadSst(const Record& r);
  void ReadFont(const Record& r);
  void ReadFormat(const Record& r);
  void ReadXf(const Record& r);
  void ReadStyle(const Record& r);
  void ReadPalette(const Record& r);
  void ReadName(const Record& r);
  void ReadSupBook(const Record& r);
  void ReadExternName(const Record& r, int extern_base);
  void ReadExternSheet(const Record& r, int current_sheet);
  void ReadXct(const Record& r);
  void ReadCrn(const Record& r);
  bool CalcSetting(const Record& r);
  void DecodeNames();

  // Sheets.
  void ReadSheets();
  void ReadSheet(size_t offset, int index);
  // Records of the substream at offset.
  size_t CountSubstreamRecords(size_t offset) const;
  void SheetRecord(const Record& r, Sheet& sheet, SheetState& st);
  void ReadNumber(const Record& r, Sheet& sheet, SheetState& st);
  void ReadRk(const Record& r, Sheet& sheet, SheetState& st);
  void ReadMulRk(const Record& r, Sheet& sheet, SheetState& st);
  void ReadLabelSst(const Record& r, Sheet& sheet, SheetState& st);
  void ReadLabel(const Record& r, Sheet& sheet, SheetState& st);
  void ReadBlank(const Record& r, Sheet& sheet, SheetState& st);
  void ReadMulBlank(const Record& r, Sheet& sheet, SheetState& st);
  void ReadBoolErr(const Record& r, Sheet& sheet, SheetState& st);
  void ReadString(const Record& r, Sheet& sheet, SheetState& st);
  void ReadShrFmla(const Record& r, Sheet& sheet, SheetState& st);
  void ReadArray(const Record& r, Sheet& sheet, SheetState& st);
  void ReadTable(const Record& r, Sheet& sheet, SheetState& st);
  void ReadDimensions(const Record& r, Sheet& sheet, SheetState& st);
  void ReadRow(const Record& r, Sheet& sheet, SheetState& st);
  void ReadColInfo(const Record& r, Sheet& sheet, SheetState& st);
  void ReadDefaultRowHeight(const Record& r, Sheet& sheet, SheetState& st);
  void ReadWsBool(const Record& r, Sheet& sheet, SheetState& st);
  void ReadMergedCells(const Record& r, Sheet& sheet, SheetState& st);
  void ReadSetup(const Record& r, Sheet& sheet, SheetState& st);
  void ReadHeaderFooter(const Record& r, Sheet& sheet, SheetState& st);
  void ReadPageBreaks(const Record& r, Sheet& sheet, SheetState& st);
  void ReadWindow2(const Record& r, Sheet& sheet, SheetState& st);
  void ReadScl(const Record& r, Sheet& sheet, SheetState& st);
  void ReadPane(const Record& r, Sheet& sheet, SheetState& st);
  void ReadFormula(const Record& r, Sheet& sheet, SheetState& st);
  void FinishSheet(Sheet& sheet, SheetState& st);
  Cell& NewCell(Sheet& sheet, SheetState& st, int32_t row, int32_t col, uint16_t xf);

  std::string Text8(Cursor& c) {  // string with an 8-bit length
    return biff8() ? c.UnicodeString(false) : c.ByteString(false, code_page_);
  }
  std::string Text16(Cursor& c) {  // string with a 16-bit length
    return biff8() ? c.UnicodeString(true) : c.ByteString(true, code_page_);
  }
  bool biff8() const { return biff_ == 8; }
  int SelfBook();
  int ExternalBookByPath(const std::string& path, ExternalBook::Kind kind);

  // Gives back the pages of the stream before `pos` that no sheet still to be read starts in.
  void DiscardBefore(size_t pos);

  std::span<const uint8_t> stream_;
  int hint_;
  bool decrypted_ = false;
  uint8_t* disposable_ = nullptr;
  size_t discarded_ = 0;            // the bytes before it are given back
  size_t keep_from_ = SIZE_MAX;     // the first byte a sheet still to be read may start at
  // Room for cells that rows may still be given ahead of their cells, for the whole stream (every
  // cell takes at least two bytes of a record): a file of few cells that claims wide rows gets no
  // room it cannot fill, even when many sheets of its list share one substream.
  size_t reserve_budget_ = 0;
  int biff_ = 8;
  uint16_t code_page_ = 1252;
  std::unique_ptr<Workbook> book_;
  size_t globals_end_ = 0;
  std::vector<CellValue> sst_;  // as text values, shared by the cells that use them
  std::vector<uint32_t> sheet_offsets_;
  struct PendingName {
    size_t index;
    std::vector<uint8_t> rgce, extra;
  };
  std::vector<PendingName> pending_names_;
  bool calc_mode_seen_ = false, calc_count_seen_ = false, iteration_seen_ = false, delta_seen_ = false;
  int self_book_ = -1;
  int link_book_ = -1;      // the book that EXTERNNAME records attach to
  int link_sheet_ = -1;     // the sheet of that book that CRN records fill
  std::map<std::string, int> books_by_path_;  // BIFF5
};

}  // namespace darvik::wb::biffr
