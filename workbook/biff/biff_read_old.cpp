// Excel 2.x, 3.0 and 4.0 worksheets (BIFF2, BIFF3, BIFF4): one sheet in a stream of its own,
// with the fonts, formats and cell formats in front of the cells. They become a one-sheet
// workbook of the model, the formats in the form a BIFF8 file holds them (style XFs 0-14, cell
// formats from 15 on, custom number formats from 164 on), so that everything after loading,
// saving as BIFF8 included, treats them as any other book. Records keep no raw copy: there is no
// file of this version to write back to.
#include <algorithm>
#include <map>
#include <string>

#include "workbook/biff/biff_read_common.h"
#include "workbook/biff/biff_read_internal.h"
#include "workbook/biff/biff_stream.h"
#include "workbook/core/builtin_formats.h"
#include "workbook/core/error.h"
#include "workbook/formula/formula_codec.h"

namespace darvik::wb {

namespace {

using biff::Cursor;
using biff::Record;
using biff::RecordReader;
using biff::RecordTooShort;

// Record ids of these versions (the BIFF2 form first where it differs).
namespace old {
constexpr uint16_t kDimensions2 = 0x0000, kBlank2 = 0x0001, kInteger2 = 0x0002, kNumber2 = 0x0003,
    kLabel2 = 0x0004, kBoolErr2 = 0x0005, kFormula2 = 0x0006, kString2 = 0x0007, kRow2 = 0x0008,
    kBof2 = 0x0009, kEof = 0x000A, kCalcCount = 0x000C, kCalcMode = 0x000D, kPrecision = 0x000E,
    kDelta = 0x0010, kIteration = 0x0011, kHeader = 0x0014, kFooter = 0x0015, kName2 = 0x0018,
    kVPageBreaks = 0x001A, kHPageBreaks = 0x001B, kFormat2 = 0x001E, kArray2 = 0x0021,
    kDateMode = 0x0022, kExternName2 = 0x0023, kColWidth = 0x0024, kDefaultRowHeight2 = 0x0025,
    kLeftMargin = 0x0026, kRightMargin = 0x0027, kTopMargin = 0x0028, kBottomMargin = 0x0029,
    kPrintHeaders = 0x002A, kPrintGridlines = 0x002B, kFilePass = 0x002F, kFont2 = 0x0031,
    kWindow2_2 = 0x003E, kCodePage = 0x0042, kXf2 = 0x0043, kIxfe = 0x0044, kFontColor = 0x0045,
    kDefColWidth = 0x0055, kColInfo = 0x007D, kPalette = 0x0092, kHCenter = 0x0083, kVCenter = 0x0084,
    kDimensions = 0x0200, kBlank = 0x0201, kNumber = 0x0203, kLabel = 0x0204, kBoolErr = 0x0205,
    kFormula3 = 0x0206, kString = 0x0207, kRow = 0x0208, kBof3 = 0x0209, kName = 0x0218,
    kArray = 0x0221, kExternName = 0x0223, kDefaultRowHeight = 0x0225, kFont = 0x0231,
    kWindow2 = 0x023E, kXf3 = 0x0243, kRk = 0x027E, kFormula4 = 0x0406, kBof4 = 0x0409,
    kFormat4 = 0x041E, kXf4 = 0x0443;
}  // namespace old

constexpr uint16_t kFirstCellXf = 15;   // model XFs 0-14 are the style XFs a BIFF8 file starts with
constexpr uint16_t kFirstCustomFormat = 164;
constexpr size_t kMaxModelXfs = 4000;   // BIFF8 holds no more cell formats than this

using biff::ErrorValue;
using biff::NormalizeCodePage;
using biff::NumberValue;

constexpr int kOldBuiltinNames = 13;  // no _FilterDatabase before BIFF5

// A BIFF3/BIFF4 XF as the file has it: a style XF, or a cell XF that may take attribute groups
// from its style.
struct FileXf {
  Xf xf;
  bool style = false;
  uint16_t parent = 0xFFF;
  uint8_t used = 0x3F;  // XF_USED_ATTRIB
};

class OldReader {
 public:
  OldReader(std::span<const uint8_t> stream, int version) : stream_(stream), version_(version) {}

  std::unique_ptr<Workbook> Read() {
    book_ = Workbook::CreateDefault();
    book_->biff_version = version_;
    book_->code_page = 1252;
    book_->fonts.clear();
    book_->formats.clear();
    book_->xfs.resize(kFirstCellXf + 1);  // the style XFs; 15 stays the default cell format
    // Of the default styles only Normal (on XF 0) stays: the others' XFs are gone.
    book_->styles.erase(std::remove_if(book_->styles.begin(), book_->styles.end(),
                                       [](const Style& s) { return s.xf != 0; }),
                        book_->styles.end());
    Sheet& sheet = *book_->sheets[0];
    sheet.biff_version = version_;
    sheet.default_row_height = 255;

    RecordReader rr(stream_);
    Record r;
    rr.Next(r);  // the BOF, checked by the caller
    bool eof = false;
    while (rr.Next(r)) {
      if (r.id == old::kEof) {
        eof = true;
        break;
      }
      if (r.id == old::kBof2 || r.id == old::kBof3 || r.id == old::kBof4 || r.id == biff::rec::kBof)
        ThrowCorrupt("ワークシートの中に別の BOF レコードがあります");
      if (r.id == old::kFilePass)
        throw WorkbookError(WorkbookErrorKind::Encrypted, "パスワードで保護されているため開けません。");
      try {
        Dispatch(r, sheet);
      } catch (const RecordTooShort&) {
        // A damaged record is skipped; the ones around it are whole.
      }
    }
    // Without its EOF the sheet was cut short, and what is missing may be the rows a total
    // depends on: refused rather than read in part.
    if (!eof) ThrowCorrupt("ワークシートが途中で終わっています");
    Finish(sheet);
    return std::move(book_);
  }

 private:
  void Dispatch(const Record& r, Sheet& sheet) {
    Cursor c(r);
    switch (r.id) {
      // ---- settings
      case old::kCodePage: {
        uint16_t cp = c.U16();
        code_page_ = NormalizeCodePage(cp);
        book_->code_page = code_page_;
        return;
      }
      case old::kDateMode: book_->date1904 = c.U16() != 0; return;
      case old::kPrecision: book_->precision_as_displayed = c.U16() == 0; return;
      case old::kCalcMode: book_->calc_mode = c.U16(); return;
      case old::kCalcCount: book_->iteration_count = c.U16(); return;
      case old::kIteration: book_->iteration = c.U16() != 0; return;
      case old::kDelta: book_->iteration_delta = c.F64(); return;

      // ---- formats
      case old::kFont2:
      case old::kFont: ReadFont(r); return;
      case old::kFontColor:
        if (!book_->fonts.empty()) book_->fonts.back().color = c.U16();
        return;
      case old::kFormat2:
      case old::kFormat4: ReadFormat(r); return;
      case old::kXf3:
      case old::kXf4: ReadXf(r); return;
      case old::kPalette: book_->palette = biff::PaletteColours(c); return;
      case old::kIxfe: return;  // the attributes of the cell record say what the XF holds

      // ---- names
      case old::kName2:
      case old::kName: ReadName(r); return;
      case old::kExternName2:
      case old::kExternName: name_indexes_.push_back(-1); return;

      // ---- cells (every field read before the cell is made: a short record leaves none)
      case old::kBlank2: Put(sheet, Head2(c), CellValue()); return;
      case old::kInteger2: {
        Pos p = Head2(c);
        Put(sheet, p, CellValue::Number(c.U16()));
        return;
      }
      case old::kNumber2: {
        Pos p = Head2(c);
        Put(sheet, p, NumberValue(c.F64()));
        return;
      }
      case old::kLabel2: {
        Pos p = Head2(c);
        Put(sheet, p, CellValue::Text(c.ByteString(false, code_page_)));
        return;
      }
      case old::kBoolErr2: {
        Pos p = Head2(c);
        Put(sheet, p, BoolErr(c));
        return;
      }
      case old::kBlank: Put(sheet, Head3(c), CellValue()); return;
      case old::kNumber: {
        Pos p = Head3(c);
        Put(sheet, p, NumberValue(c.F64()));
        return;
      }
      case old::kRk: {
        Pos p = Head3(c);
        Put(sheet, p, NumberValue(biff::DecodeRk(c.U32())));
        return;
      }
      case old::kLabel: {
        Pos p = Head3(c);
        Put(sheet, p, CellValue::Text(c.ByteString(true, code_page_)));
        return;
      }
      case old::kBoolErr: {
        Pos p = Head3(c);
        Put(sheet, p, BoolErr(c));
        return;
      }
      case old::kFormula2:
      case old::kFormula3:
      case old::kFormula4: ReadFormula(r, sheet); return;
      case old::kString2:
      case old::kString: {
        if (!string_pending_) return;
        string_pending_ = false;
        std::string text = c.ByteString(r.id == old::kString, code_page_);
        if (Cell* cell = sheet.Find(string_row_, string_col_)) cell->value = CellValue::Text(std::move(text));
        return;
      }
      case old::kArray2:
      case old::kArray: ReadArray(r, sheet); return;

      // ---- rows and columns
      case old::kDimensions2:
      case old::kDimensions:
        sheet.dim_row1 = c.U16();
        sheet.dim_row2 = c.U16();
        sheet.dim_col1 = c.U16();
        sheet.dim_col2 = c.U16();
        return;
      case old::kRow2:
      case old::kRow: ReadRow(r, sheet); return;
      case old::kColWidth: {
        ColInfo ci;
        ci.first = c.U8();
        ci.last = c.U8();
        ci.width = c.U16();
        ci.custom_width = true;
        if (ci.last >= ci.first) sheet.col_infos.push_back(ci);
        return;
      }
      case old::kColInfo: {
        ColInfo ci;
        ci.first = c.U16();
        ci.last = c.U16();
        ci.width = c.U16();
        ci.xf = CellXf(c.U16());
        uint16_t opt = c.U16();
        if (ci.first >= kMaxCols || ci.last < ci.first) return;
        ci.last = std::min(ci.last, kMaxCols - 1);
        ci.hidden = opt & 0x0001;
        ci.outline_level = (opt >> 8) & 0x07;
        ci.collapsed = opt & 0x1000;
        ci.custom_width = true;
        sheet.col_infos.push_back(ci);
        return;
      }
      case old::kDefColWidth: sheet.default_col_width = c.U16(); return;
      case old::kDefaultRowHeight2:
        sheet.default_row_height = c.U16() & 0x7FFF;
        return;
      case old::kDefaultRowHeight:
        sheet.default_row_flags = c.U16();
        sheet.default_row_height = c.U16();
        return;

      // ---- page setup and window
      case old::kLeftMargin: sheet.page_setup.left_margin = c.F64(); return;
      case old::kRightMargin: sheet.page_setup.right_margin = c.F64(); return;
      case old::kTopMargin: sheet.page_setup.top_margin = c.F64(); return;
      case old::kBottomMargin: sheet.page_setup.bottom_margin = c.F64(); return;
      case old::kHeader:
        sheet.page_setup.header = r.data.empty() ? std::string() : c.ByteString(false, code_page_);
        return;
      case old::kFooter:
        sheet.page_setup.footer = r.data.empty() ? std::string() : c.ByteString(false, code_page_);
        return;
      case old::kHCenter: sheet.page_setup.h_center = c.U16() != 0; return;
      case old::kVCenter: sheet.page_setup.v_center = c.U16() != 0; return;
      case old::kPrintGridlines: sheet.page_setup.print_gridlines = c.U16() != 0; return;
      case old::kPrintHeaders: sheet.page_setup.print_headings = c.U16() != 0; return;
      case old::kHPageBreaks:
      case old::kVPageBreaks: {
        std::vector<int32_t>& breaks =
            r.id == old::kHPageBreaks ? sheet.page_setup.row_breaks : sheet.page_setup.col_breaks;
        uint16_t n = c.U16();
        breaks.clear();
        for (uint16_t i = 0; i < n; ++i) breaks.push_back(c.U16());
        return;
      }
      case old::kWindow2: {
        uint16_t opt = c.U16();
        ReadWindowFlags(sheet, opt & 0x01, opt & 0x02, opt & 0x04, opt & 0x08, opt & 0x10);
        sheet.window.first_row = c.U16();
        sheet.window.first_col = c.U16();
        return;
      }
      case old::kWindow2_2: {
        uint8_t f[5];
        c.Read(f, 5);
        ReadWindowFlags(sheet, f[0], f[1], f[2], f[3], f[4]);
        sheet.window.first_row = c.U16();
        sheet.window.first_col = c.U16();
        return;
      }
      default: return;
    }
  }

  static void ReadWindowFlags(Sheet& sheet, bool formulas, bool grid, bool headings, bool frozen, bool zeros) {
    sheet.window.show_formulas = formulas;
    sheet.window.show_gridlines = grid;
    sheet.window.show_headings = headings;
    sheet.window.frozen = frozen;
    sheet.window.show_zeros = zeros;
  }

  // ---- formats

  void ReadFont(const Record& r) {
    Cursor c(r);
    Font f;
    f.height = c.U16();
    uint16_t opt = c.U16();
    f.weight = (opt & 0x01) ? 700 : 400;
    f.italic = opt & 0x02;
    f.underline = (opt & 0x04) ? 1 : 0;
    f.strikeout = opt & 0x08;
    f.outline = opt & 0x10;
    f.shadow = opt & 0x20;
    if (r.id == old::kFont) f.color = c.U16();
    f.name = c.ByteString(false, code_page_);
    if (code_page_ == 932) f.charset = 128;
    book_->fonts.push_back(std::move(f));
  }

  // The file's formats are numbered in order; each becomes the built-in index of the same code,
  // or a custom index.
  void ReadFormat(const Record& r) {
    Cursor c(r);
    if (r.id == old::kFormat4) c.Skip(2);
    std::string code = c.ByteString(false, code_page_);
    uint16_t index = 0;
    bool builtin = false;
    for (uint16_t k = 0; k < 50 && !builtin; ++k)
      if (BuiltinFormatCode(k) == code) index = k, builtin = true;
    if (!builtin) {
      if (next_format_ == 0xFFFF) {
        formats_.push_back(0);
        return;
      }
      index = next_format_++;
      book_->formats[index] = code;
    }
    formats_.push_back(index);
  }

  uint16_t FormatIndex(uint16_t file_index) const {
    return file_index < formats_.size() ? formats_[file_index] : 0;
  }

  static void ReadBorders(Xf& x, uint32_t b) {
    x.top.style = b & 0x07;
    x.top.color = (b >> 3) & 0x1F;
    x.left.style = (b >> 8) & 0x07;
    x.left.color = (b >> 11) & 0x1F;
    x.bottom.style = (b >> 16) & 0x07;
    x.bottom.color = (b >> 19) & 0x1F;
    x.right.style = (b >> 24) & 0x07;
    x.right.color = (b >> 27) & 0x1F;
  }

  static void ReadArea(Xf& x, uint16_t a) {
    x.fill_pattern = a & 0x3F;
    x.fill_fg = (a >> 6) & 0x1F;
    x.fill_bg = (a >> 11) & 0x1F;
  }

  void ReadXf(const Record& r) {
    Cursor c(r);
    FileXf fx;
    Xf& x = fx.xf;
    x.font = biff::ModelFontIndex(c.U8());
    x.format = c.U8();  // the file's index: FORMAT records may follow
    uint8_t type;
    uint16_t align;
    if (r.id == old::kXf3) {
      type = c.U8();
      fx.used = c.U8() >> 2;
      align = c.U16();
      x.halign = static_cast<HAlign>(std::min(4, align & 0x07));
      x.wrap = align & 0x08;
      fx.parent = align >> 4;
    } else {
      uint16_t tp = c.U16();
      type = static_cast<uint8_t>(tp & 0x07);
      fx.parent = tp >> 4;
      uint8_t a = c.U8();
      x.halign = static_cast<HAlign>(std::min(6, a & 0x07));
      x.wrap = a & 0x08;
      x.valign = static_cast<VAlign>((a >> 4) & 0x03);
      static constexpr uint8_t kRotation[4] = {0, 255, 90, 180};
      x.rotation = kRotation[(a >> 6) & 0x03];
      fx.used = c.U8() >> 2;
    }
    x.locked = type & 0x01;
    x.formula_hidden = type & 0x02;
    fx.style = type & 0x04;
    ReadArea(x, c.U16());
    ReadBorders(x, c.U32());
    if (file_xfs_.size() < kMaxModelXfs - kFirstCellXf) file_xfs_.push_back(fx);
  }

  // The model XF of a BIFF3/BIFF4 XF index.
  uint16_t CellXf(uint16_t file_index) {
    if (file_index >= kMaxModelXfs - kFirstCellXf) return kFirstCellXf;
    max_file_xf_ = std::max<int>(max_file_xf_, file_index);
    return static_cast<uint16_t>(kFirstCellXf + file_index);
  }

  // The model XF for the cell attributes of a BIFF2 cell record.
  uint16_t Biff2Xf(const uint8_t attr[3]) {
    // A later version's file with BIFF2 cell records: its XF records number the cell formats.
    if (version_ != 2) return kFirstCellXf;
    uint32_t key = (attr[0] & 0xC0u) | (uint32_t{attr[1]} << 8) | (uint32_t{attr[2]} << 16);
    auto it = biff2_xfs_.find(key);
    if (it != biff2_xfs_.end()) return it->second;
    if (book_->xfs.size() >= kMaxModelXfs) return kFirstCellXf;
    Xf x = book_->xfs[kFirstCellXf];
    x.locked = attr[0] & 0x40;
    x.formula_hidden = attr[0] & 0x80;
    x.format = FormatIndex(attr[1] & 0x3F);
    x.font = biff::ModelFontIndex(attr[1] >> 6);
    x.halign = static_cast<HAlign>(std::min(4, attr[2] & 0x07));
    x.left.style = (attr[2] & 0x08) ? 1 : 0;
    x.right.style = (attr[2] & 0x10) ? 1 : 0;
    x.top.style = (attr[2] & 0x20) ? 1 : 0;
    x.bottom.style = (attr[2] & 0x40) ? 1 : 0;
    for (BorderLine* b : {&x.left, &x.right, &x.top, &x.bottom}) b->color = 0;  // black
    if (attr[2] & 0x80) {  // shaded: a light grey pattern
      x.fill_pattern = 17;
      x.fill_fg = 0;
      x.fill_bg = 1;
    }
    x.used_attributes = 0x3F;
    uint16_t index = static_cast<uint16_t>(book_->xfs.size());
    book_->xfs.push_back(x);
    biff2_xfs_.emplace(key, index);
    return index;
  }

  // ---- names

  void ReadName(const Record& r) {
    Cursor c(r);
    DefinedName n;
    uint16_t opt;
    uint8_t name_length;
    uint16_t cce;
    if (r.id == old::kName2) {
      opt = c.U8();
      c.U8();  // macro kind
      n.shortcut_key = c.U8();
      name_length = c.U8();
      cce = c.U8();
    } else {
      opt = c.U16();
      n.shortcut_key = c.U8();
      name_length = c.U8();
      cce = c.U16();
    }
    std::string text = c.ByteChars(name_length, code_page_);
    std::vector<uint8_t> rgce(cce);
    c.Read(rgce.data(), cce);
    // BIFF2 repeats the size after the tokens; what follows the tokens otherwise is their
    // array constants.
    if (r.id == old::kName2 && c.Remaining() >= 1) c.Skip(1);
    std::vector<uint8_t> extra(c.Remaining());
    c.Read(extra.data(), extra.size());
    n.hidden = opt & 0x0001;
    n.is_function = opt & 0x0002;
    n.is_command = opt & 0x0004;
    n.is_complex = opt & 0x0010;
    if (r.id != old::kName2 && (opt & 0x0020) && !text.empty()) {
      n.builtin = static_cast<unsigned char>(text[0]);
      const char* builtin = biff::BuiltinNameText(n.builtin, kOldBuiltinNames);
      n.name = builtin ? builtin : text;
    } else {
      n.name = std::move(text);
    }
    // The print area and titles of later files belong to a sheet; here there is only one.
    if (n.builtin >= 0) n.sheet_scope = 0;
    name_indexes_.push_back(static_cast<int32_t>(book_->names.size()));
    book_->names.push_back(std::move(n));
    pending_names_.push_back({std::move(rgce), std::move(extra)});
  }

  // ---- cells

  Cell& NewCell(Sheet& sheet, uint16_t row, uint16_t col, uint16_t xf) {
    string_pending_ = false;
    Cell& cell = sheet.GetOrCreate(row, col);
    cell = Cell{};
    cell.col = col;
    cell.xf = xf;
    return cell;
  }

  struct Pos {
    uint16_t row, col, xf;
  };

  // Row, column and the 3-byte attributes of a BIFF2 cell record.
  Pos Head2(Cursor& c) {
    uint16_t row = c.U16(), col = c.U16();
    uint8_t attr[3];
    c.Read(attr, 3);
    return {row, col, Biff2Xf(attr)};
  }

  // Row, column and XF index of a BIFF3/BIFF4 cell record.
  Pos Head3(Cursor& c) {
    uint16_t row = c.U16(), col = c.U16(), xf = c.U16();
    return {row, col, CellXf(xf)};
  }

  static CellValue BoolErr(Cursor& c) {
    uint8_t v = c.U8(), is_error = c.U8();
    return is_error ? ErrorValue(v) : CellValue::Bool(v != 0);
  }

  void Put(Sheet& sheet, const Pos& p, CellValue value) {
    if (p.col >= kMaxCols) return;  // outside the sheet
    NewCell(sheet, p.row, p.col, p.xf).value = std::move(value);
  }

  FormulaDecodeContext Context(FormulaUse use, int32_t row, int32_t col) const {
    FormulaDecodeContext ctx;
    ctx.biff_version = version_;
    ctx.book = book_.get();
    ctx.use = use;
    ctx.host_row = row;
    ctx.host_col = col;
    ctx.name_indexes = name_indexes_;
    return ctx;
  }

  void ReadFormula(const Record& r, Sheet& sheet) {
    Cursor c(r);
    uint16_t row = c.U16(), col = c.U16();
    uint16_t xf;
    if (r.id == old::kFormula2) {
      uint8_t attr[3];
      c.Read(attr, 3);
      xf = Biff2Xf(attr);
    } else {
      xf = CellXf(c.U16());
    }
    uint8_t result[8];
    c.Read(result, 8);
    uint16_t cce;
    if (r.id == old::kFormula2) {
      c.U8();  // options
      cce = c.U8();
    } else {
      c.U16();
      cce = c.U16();
    }
    std::vector<uint8_t> rgce(cce);
    c.Read(rgce.data(), cce);
    std::vector<uint8_t> extra(c.Remaining());
    c.Read(extra.data(), extra.size());
    if (col >= kMaxCols) return;
    Cell& cell = NewCell(sheet, row, col, xf);
    bool text_result = biff::SetCachedResult(cell, result);
    if (!rgce.empty() && rgce[0] == 0x01 && rgce.size() == (r.id == old::kFormula2 ? 4u : 5u)) {
      // Part of an array formula: the tokens are in the ARRAY record.
      uint16_t anchor_col = r.id == old::kFormula2 ? rgce[3] : biff::Get16(rgce, 3);
      exp_cells_.push_back({row, col, biff::Get16(rgce, 1), anchor_col});
    } else {
      cell.formula = DecodeFormula(rgce, extra, Context(FormulaUse::Cell, row, col));
    }
    if (text_result) {
      string_pending_ = true;
      string_row_ = row;
      string_col_ = col;
    }
  }

  void ReadArray(const Record& r, Sheet& sheet) {
    Cursor c(r);
    ArrayFormula a;
    a.range.row1 = c.U16();
    a.range.row2 = c.U16();
    a.range.col1 = c.U8();
    a.range.col2 = c.U8();
    uint16_t cce;
    if (r.id == old::kArray2) {
      a.always_calc = c.U8() & 0x01;
      cce = c.U8();
    } else {
      a.always_calc = c.U16() & 0x01;
      cce = c.U16();
    }
    std::vector<uint8_t> rgce(cce);
    c.Read(rgce.data(), cce);
    std::vector<uint8_t> extra(c.Remaining());
    c.Read(extra.data(), extra.size());
    if (a.range.row1 > a.range.row2 || a.range.col1 > a.range.col2) return;
    a.formula = DecodeFormula(rgce, extra, Context(FormulaUse::Array, a.range.row1, a.range.col1));
    sheet.arrays.push_back(std::move(a));
  }

  void ReadRow(const Record& r, Sheet& sheet) {
    Cursor c(r);
    uint16_t row = c.U16();
    c.Skip(4);  // the columns the cells span
    uint16_t height = c.U16();
    if (row >= kMaxRows) return;
    if (sheet.row_infos.size() <= row) {
      RowInfo gap;
      gap.height = sheet.default_row_height;
      sheet.row_infos.resize(row + 1u, gap);
    }
    RowInfo& ri = sheet.row_infos[row];
    ri.height = height & 0x7FFF;
    if (r.id == old::kRow2) {
      ri.custom_height = !(height & 0x8000);
      c.Skip(2);
      uint8_t defaults = c.U8();
      c.Skip(2);
      if (defaults && c.Remaining() >= 5) {
        uint8_t attr[3];
        c.Read(attr, 3);
        ri.has_xf = true;
        ri.xf = Biff2Xf(attr);
      }
      return;
    }
    c.Skip(4);
    uint32_t opt = c.U32();
    ri.outline_level = opt & 0x07;
    ri.collapsed = opt & 0x10;
    ri.hidden = opt & 0x20;
    ri.custom_height = opt & 0x40;
    ri.has_xf = opt & 0x80;
    if (ri.has_xf) ri.xf = CellXf(static_cast<uint16_t>((opt >> 16) & 0x0FFF));
    ri.thick_top = opt & 0x10000000u;
    ri.thick_bottom = opt & 0x20000000u;
  }

  // ---- after the last record

  void Finish(Sheet& sheet) {
    FinishXfs(sheet);
    for (size_t i = 0; i < pending_names_.size(); ++i) {
      FormulaDecodeContext ctx = Context(FormulaUse::Name, 0, 0);
      book_->names[i].formula = DecodeFormula(pending_names_[i].rgce, pending_names_[i].extra, ctx);
    }
    const biff::ArrayAnchors anchors = biff::AnchorsOf(sheet);
    for (const ExpCell& e : exp_cells_) {
      Cell* cell = sheet.Find(e.row, e.col);
      if (!cell || cell->formula) continue;
      if (!biff::AttachArrayFormula(sheet, anchors, *cell, e.row, e.col, e.anchor_row, e.anchor_col))
        biff::MarkMissingFormula(*cell, "このセルが指す配列数式がファイルにありません");
    }
    biff::CleanColInfos(sheet.col_infos);
    // The style XFs a BIFF8 file starts with name fonts 0-2, and Excel expects four.
    if (book_->fonts.empty()) book_->fonts.push_back(Font{});
    while (book_->fonts.size() < 4) book_->fonts.push_back(book_->fonts[0]);
  }

  // The BIFF3/BIFF4 XFs as flat cell formats from index 15 on: each takes the attribute groups
  // it does not set itself from its style, as Excel shows it. An index no XF record answers
  // falls back to the default format.
  void FinishXfs(Sheet& sheet) {
    if (version_ == 2) return;
    size_t n = file_xfs_.size();
    book_->xfs.resize(kFirstCellXf + std::max<size_t>(n, 1));
    for (size_t i = 0; i < n; ++i) {
      const FileXf& fx = file_xfs_[i];
      Xf x = fx.xf;
      if (!fx.style && fx.parent < n && file_xfs_[fx.parent].style) {
        const Xf& p = file_xfs_[fx.parent].xf;
        if (!(fx.used & 0x01)) x.format = p.format;
        if (!(fx.used & 0x02)) x.font = p.font;
        if (!(fx.used & 0x04)) {
          x.halign = p.halign;
          x.valign = p.valign;
          x.wrap = p.wrap;
          x.rotation = p.rotation;
        }
        if (!(fx.used & 0x08)) x.left = p.left, x.right = p.right, x.top = p.top, x.bottom = p.bottom;
        if (!(fx.used & 0x10)) x.fill_pattern = p.fill_pattern, x.fill_fg = p.fill_fg, x.fill_bg = p.fill_bg;
        if (!(fx.used & 0x20)) x.locked = p.locked, x.formula_hidden = p.formula_hidden;
      }
      x.format = FormatIndex(x.format);
      x.is_style = false;
      x.parent = 0;
      x.used_attributes = 0x3F;
      book_->xfs[kFirstCellXf + i] = x;
    }
    if (max_file_xf_ < static_cast<int>(n)) return;
    const uint16_t limit = static_cast<uint16_t>(kFirstCellXf + n);
    auto clamp = [&](uint16_t& xf) {
      if (xf >= limit) xf = kFirstCellXf;
    };
    for (int32_t r = 0; r < sheet.row_count(); ++r)
      for (Cell& cell : sheet.RowAt(r)->cells) clamp(cell.xf);
    for (RowInfo& ri : sheet.row_infos) clamp(ri.xf);
    for (ColInfo& ci : sheet.col_infos) clamp(ci.xf);
  }

  struct ExpCell {
    int32_t row, col, anchor_row, anchor_col;
  };
  struct PendingName {
    std::vector<uint8_t> rgce, extra;
  };

  std::span<const uint8_t> stream_;
  int version_;
  uint16_t code_page_ = 1252;
  std::unique_ptr<Workbook> book_;
  std::vector<uint16_t> formats_;  // file format index -> model format index
  uint16_t next_format_ = kFirstCustomFormat;
  std::vector<FileXf> file_xfs_;
  int max_file_xf_ = -1;
  std::map<uint32_t, uint16_t> biff2_xfs_;
  std::vector<int32_t> name_indexes_;
  std::vector<PendingName> pending_names_;
  std::vector<ExpCell> exp_cells_;
  bool string_pending_ = false;
  int32_t string_row_ = 0, string_col_ = 0;
};

}  // namespace

OldBof OldBofOf(std::span<const uint8_t> stream) {
  if (stream.size() < 8) return {};
  uint16_t id = biff::Get16(stream, 0), len = biff::Get16(stream, 2), type = biff::Get16(stream, 6);
  if (len < 4 || len > 32) return {};
  if (id == old::kBof2) return {2, type};
  if (id == old::kBof3) return {3, type};
  if (id == old::kBof4) return {4, type};
  return {};
}

int OldWorksheetVersion(std::span<const uint8_t> stream) {
  const OldBof bof = OldBofOf(stream);
  return bof.type == 0x0010 ? bof.version : 0;
}

std::unique_ptr<Workbook> ReadOldWorksheetStream(std::span<const uint8_t> stream) {
  int version = OldWorksheetVersion(stream);
  if (!version) ThrowCorrupt("ワークシートの先頭に BOF レコードがありません");
  return OldReader(stream, version).Read();
}

}  // namespace darvik::wb
