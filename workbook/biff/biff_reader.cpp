// The BIFF8 and BIFF5/BIFF7 workbook stream into the model. The record structure (lengths, BOF/EOF
// nesting) must be sound or the load fails as Corrupt; a single record whose content is damaged
// is kept as read and otherwise skipped, so that one bad record never costs the whole workbook.
#include <algorithm>
#include <map>
#include <string>

#include "workbook/biff/biff_decrypt.h"
#include "workbook/biff/biff_read_common.h"
#include "workbook/biff/biff_read_internal.h"
#include "workbook/biff/biff_stream.h"
#include "workbook/biff/stream_reader.h"
#include "workbook/core/error.h"
#include "workbook/formula/formula_codec.h"
#include "workbook/core/text.h"
#include "workbook/io/discard_pages.h"

namespace darvik::wb::biffr {

namespace {

// BOF types.
constexpr uint16_t kBofGlobals = 0x0005;
constexpr uint16_t kBofVb = 0x0006;
constexpr uint16_t kBofChart = 0x0020;
constexpr uint16_t kBofMacro = 0x0040;

void Keep(std::vector<RawRecord>& out, const Record& r) {
  RawRecord& raw = out.emplace_back();
  raw.id = r.id;
  raw.data.assign(r.data.begin(), r.data.end());
  if (!r.continues.empty()) {
    raw.continues.reserve(r.continues.size());
    for (const auto& c : r.continues) raw.continues.emplace_back(c.begin(), c.end());
  }
}

// A cell record the writer has no use for once the one before it is a cell record too: keeping
// one record in place of the run keeps every record the writer's layout sees, while a sheet of
// a million numbers no longer carries a million copies of them. (The writer makes the cell table
// afresh from the model at its place among the kept records; of the records themselves it reads
// only which rows had a ROW record and which string of the table each LABELSST named:
// Sheet::row_records, label_sst.)
bool RedundantCellRecord(uint16_t id, const std::vector<RawRecord>& kept) {
  return biff::IsCellTableRecord(id) && !kept.empty() && biff::IsCellTableRecord(kept.back().id);
}

using biff::ErrorValue;
using biff::NormalizeCodePage;
using biff::NumberValue;

constexpr int kBuiltinNames = 14;

}  // namespace

// ---------------------------------------------------------------------------------------------

std::unique_ptr<Workbook> StreamReader::Read() {
  book_ = std::make_unique<Workbook>();
  ReadGlobals();
  DecodeNames();
  ReadSheets();
  if (book_->active_sheet < 0 || book_->active_sheet >= static_cast<int>(book_->sheets.size()))
    book_->active_sheet = 0;
  return std::move(book_);
}

void StreamReader::ReadGlobals() {
  RecordReader rr(stream_);
  Record r;
  if (!rr.Next(r) || r.id != kBof || r.data.size() < 4)
    ThrowCorrupt("ブックの先頭に BOF レコードがありません");
  uint16_t type = biff::Get16(r.data, 2);
  biff_ = BiffVersion(biff::Get16(r.data, 0), hint_);
  if (type != kBofGlobals) ThrowCorrupt("ブックのグローバル情報がありません");
  book_->biff_version = biff_;
  book_->code_page = biff8() ? 1200 : 1252;
  code_page_ = 1252;
  book_->records.reserve(CountSubstreamRecords(0));
  Keep(book_->records, r);
  bool eof = false;
  while (rr.Next(r)) {
    if (r.id == kFilePass) {
      if (!decrypted_) biff::ThrowNeedsPassword();
      continue;  // the records after it are in clear now; the workbook is saved unencrypted
    }
    Keep(book_->records, r);
    if (r.id == kEof) {
      eof = true;
      break;
    }
    try {
      GlobalsRecord(r);
    } catch (const RecordTooShort&) {
    }
  }
  if (!eof) ThrowCorrupt("ブックのグローバル情報が途中で終わっています");
  globals_end_ = rr.position();
}

void StreamReader::GlobalsRecord(const Record& r) {
  Cursor c(r);
  switch (r.id) {
    case kCodePage:
      book_->code_page = c.U16();
      code_page_ = NormalizeCodePage(book_->code_page);
      break;
    case kDateMode: book_->date1904 = c.U16() != 0; break;
    case kPrecision: book_->precision_as_displayed = c.U16() == 0; break;
    case kWindow1: ReadWindow1(r); break;
    case kBoundSheet: ReadBoundSheet(r); break;
    case kSst: ReadSst(r); break;
    case kFont: ReadFont(r); break;
    case kFormat: ReadFormat(r); break;
    case kXf: ReadXf(r); break;
    case kStyle: ReadStyle(r); break;
    case kPalette: ReadPalette(r); break;
    case kName: ReadName(r); break;
    case kSupBook:
      if (biff8()) ReadSupBook(r);
      break;
    case kExternName: ReadExternName(r, 0); break;
    case kExternSheet: ReadExternSheet(r, -1); break;
    case kXct: ReadXct(r); break;
    case kCrn: ReadCrn(r); break;
    default: CalcSetting(r); break;
  }
}

bool StreamReader::CalcSetting(const Record& r) {
  Cursor c(r);
  switch (r.id) {
    case kCalcMode:
      if (!calc_mode_seen_) book_->calc_mode = c.U16();
      calc_mode_seen_ = true;
      return true;
    case kCalcCount:
      if (!calc_count_seen_) book_->iteration_count = c.U16();
      calc_count_seen_ = true;
      return true;
    case kIteration:
      if (!iteration_seen_) book_->iteration = c.U16() != 0;
      iteration_seen_ = true;
      return true;
    case kDelta:
      if (!delta_seen_) book_->iteration_delta = c.F64();
      delta_seen_ = true;
      return true;
    case kPrecision: book_->precision_as_displayed = c.U16() == 0; return true;
    case kDateMode: book_->date1904 = c.U16() != 0; return true;
  }
  return false;
}

void StreamReader::ReadBoundSheet(const Record& r) {
  Cursor c(r);
  uint32_t offset = c.U32();
  uint8_t state = c.U8();
  uint8_t type = c.U8();
  std::string name = Text8(c);
  auto sheet = std::make_unique<Sheet>();
  sheet->name = std::move(name);
  sheet->visibility = (state & 0x03) == 0 ? Visibility::Visible
                      : (state & 0x03) == 2 ? Visibility::VeryHidden
                                            : Visibility::Hidden;
  switch (type) {
    case 0x01: sheet->kind = SheetKind::MacroSheet; break;
    case 0x02: sheet->kind = SheetKind::Chart; break;
    case 0x06: sheet->kind = SheetKind::VisualBasic; break;
    default: sheet->kind = SheetKind::Worksheet; break;
  }
  sheet->biff_version = biff_;
  book_->sheets.push_back(std::move(sheet));
  sheet_offsets_.push_back(offset);
}

void StreamReader::ReadSst(const Record& r) {
  Cursor c(r);
  c.U32();
  uint32_t count = c.U32();
  // Each string takes at least three bytes: never reserve more than the record can hold.
  sst_.reserve(std::min<size_t>(count, c.Remaining() / 3));
  try {
    for (uint32_t i = 0; i < count; ++i) sst_.push_back(CellValue::Text(c.UnicodeString(true)));
  } catch (const RecordTooShort&) {
    // A table cut short keeps the strings read so far.
  }
}

void StreamReader::ReadFont(const Record& r) {
  Cursor c(r);
  Font f;
  f.height = c.U16();
  uint16_t opt = c.U16();
  f.italic = opt & 0x02;
  f.strikeout = opt & 0x08;
  f.outline = opt & 0x10;
  f.shadow = opt & 0x20;
  f.color = c.U16();
  f.weight = c.U16();
  f.escapement = c.U16();
  f.underline = c.U8();
  f.family = c.U8();
  f.charset = c.U8();
  c.U8();
  f.name = Text8(c);
  book_->fonts.push_back(std::move(f));
}

void StreamReader::ReadFormat(const Record& r) {
  Cursor c(r);
  uint16_t index = c.U16();
  book_->formats[index] = biff8() ? c.UnicodeString(true) : c.ByteString(false, code_page_);
}

void StreamReader::ReadXf(const Record& r) {
  Cursor c(r);
  Xf x;
  uint16_t font = c.U16();
  x.font = biff::ModelFontIndex(font);
  x.format = c.U16();
  uint16_t type = c.U16();
  x.locked = type & 0x01;
  x.formula_hidden = type & 0x02;
  x.is_style = type & 0x04;
  x.prefix_123 = type & 0x08;
  x.parent = type >> 4;
  uint8_t align = c.U8();
  x.halign = static_cast<HAlign>(align & 0x07);
  x.wrap = align & 0x08;
  x.valign = static_cast<VAlign>(std::min(4, (align >> 4) & 0x07));
  if (biff8()) {
    x.justify_last = align & 0x80;
    x.rotation = c.U8();
    uint8_t indent = c.U8();
    x.indent = indent & 0x0F;
    x.shrink = indent & 0x10;
    x.reading_order = (indent >> 6) & 0x03;
    x.used_attributes = c.U8() >> 2;
    uint32_t b1 = c.U32();
    uint32_t b2 = c.U32();
    uint16_t fill = c.U16();
    x.left.style = b1 & 0x0F;
    x.right.style = (b1 >> 4) & 0x0F;
    x.top.style = (b1 >> 8) & 0x0F;
    x.bottom.style = (b1 >> 12) & 0x0F;
    x.left.color = (b1 >> 16) & 0x7F;
    x.right.color = (b1 >> 23) & 0x7F;
    x.diag_down = b1 & 0x40000000u;
    x.diag_up = b1 & 0x80000000u;
    x.top.color = b2 & 0x7F;
    x.bottom.color = (b2 >> 7) & 0x7F;
    x.diagonal.color = (b2 >> 14) & 0x7F;
    x.diagonal.style = (b2 >> 21) & 0x0F;
    x.fill_pattern = (b2 >> 26) & 0x3F;
    x.fill_fg = fill & 0x7F;
    x.fill_bg = (fill >> 7) & 0x7F;
  } else {
    uint8_t orient = c.U8();
    static constexpr uint8_t kRotation[4] = {0, 255, 90, 180};
    x.rotation = kRotation[orient & 0x03];
    x.used_attributes = orient >> 2;
    uint32_t area = c.U32();
    uint32_t border = c.U32();
    x.fill_fg = area & 0x7F;
    x.fill_bg = (area >> 7) & 0x7F;
    x.fill_pattern = (area >> 16) & 0x3F;
    x.bottom.style = (area >> 22) & 0x07;
    x.bottom.color = (area >> 25) & 0x7F;
    x.top.style = border & 0x07;
    x.left.style = (border >> 3) & 0x07;
    x.right.style = (border >> 6) & 0x07;
    x.top.color = (border >> 9) & 0x7F;
    x.left.color = (border >> 16) & 0x7F;
    x.right.color = (border >> 23) & 0x7F;
  }
  book_->xfs.push_back(x);
}

void StreamReader::ReadStyle(const Record& r) {
  Cursor c(r);
  Style s;
  uint16_t x = c.U16();
  s.xf = x & 0x0FFF;
  s.builtin = x & 0x8000;
  if (s.builtin) {
    s.builtin_id = c.U8();
    s.outline_level = c.U8();
  } else {
    s.name = biff8() ? c.UnicodeString(true) : c.ByteString(false, code_page_);
  }
  book_->styles.push_back(std::move(s));
}

void StreamReader::ReadPalette(const Record& r) {
  Cursor c(r);
  book_->palette = biff::PaletteColours(c);
}

void StreamReader::ReadName(const Record& r) {
  Cursor c(r);
  DefinedName n;
  uint16_t opt = c.U16();
  n.shortcut_key = c.U8();
  uint8_t name_length = c.U8();
  uint16_t cce = c.U16();
  c.U16();  // BIFF5: EXTERNSHEET index of a local name; BIFF8: unused
  uint16_t itab = c.U16();
  uint8_t lengths[4];
  c.Read(lengths, 4);
  std::string text;  // an empty name has no option byte either
  if (name_length) text = biff8() ? c.UnicodeStringNoLength(name_length) : c.ByteChars(name_length, code_page_);
  PendingName pending;
  pending.rgce.resize(cce);
  c.Read(pending.rgce.data(), cce);
  // What follows the tokens is the array constant data (if any) and then the optional texts.
  // The decoder takes from the front what its tokens need.
  pending.extra.resize(c.Remaining());
  c.Read(pending.extra.data(), pending.extra.size());
  n.hidden = opt & 0x0001;
  n.is_function = opt & 0x0002;
  n.is_command = opt & 0x0004;
  n.is_complex = opt & 0x0010;
  n.function_group = static_cast<uint8_t>((opt >> 6) & 0x3F);
  if ((opt & 0x0020) && !text.empty()) {
    n.builtin = static_cast<unsigned char>(text[0]);
    const char* builtin = biff::BuiltinNameText(n.builtin, kBuiltinNames);
    n.name = builtin ? builtin : text;
  } else {
    n.name = std::move(text);
  }
  n.sheet_scope = itab == 0 ? -1 : itab - 1;
  if (lengths[0] | lengths[1] | lengths[2] | lengths[3]) {
    // The texts are read when they fill the rest exactly (no array constants in between).
    try {
      Cursor t(pending.extra);
      std::string* fields[4] = {&n.menu_text, &n.description, &n.help_text, &n.status_text};
      std::string values[4];
      for (int i = 0; i < 4; ++i)
        if (lengths[i])
          values[i] = biff8() ? t.UnicodeStringNoLength(lengths[i]) : t.ByteChars(lengths[i], code_page_);
      if (t.AtEnd())
        for (int i = 0; i < 4; ++i) *fields[i] = std::move(values[i]);
    } catch (const RecordTooShort&) {
    }
  }
  pending.index = book_->names.size();
  book_->names.push_back(std::move(n));
  pending_names_.push_back(std::move(pending));
}

void StreamReader::DecodeNames() {
  for (PendingName& p : pending_names_) {
    DefinedName& n = book_->names[p.index];
    // A name local to a sheet the book does not have cannot be used as such; it stays, as a
    // workbook-wide name, so that the indexes formulas use for names keep their meaning.
    if (n.sheet_scope >= static_cast<int>(book_->sheets.size())) n.sheet_scope = -1;
    FormulaDecodeContext ctx;
    ctx.biff_version = biff_;
    ctx.book = book_.get();
    ctx.use = FormulaUse::Name;
    ctx.host_sheet = n.sheet_scope >= 0 ? n.sheet_scope : 0;
    n.formula = DecodeFormula(p.rgce, p.extra, ctx);
  }
  pending_names_.clear();
}

int StreamReader::SelfBook() {
  if (self_book_ < 0) {
    ExternalBook b;
    b.kind = ExternalBook::Kind::Self;
    self_book_ = static_cast<int>(book_->external_books.size());
    book_->external_books.push_back(std::move(b));
  }
  return self_book_;
}

int StreamReader::ExternalBookByPath(const std::string& path, ExternalBook::Kind kind) {
  std::string key = std::to_string(static_cast<int>(kind)) + '\n' + path;
  auto it = books_by_path_.find(key);
  if (it != books_by_path_.end()) return it->second;
  ExternalBook b;
  b.kind = kind;
  b.path = path;
  int index = static_cast<int>(book_->external_books.size());
  book_->external_books.push_back(std::move(b));
  books_by_path_.emplace(key, index);
  return index;
}

void StreamReader::ReadSupBook(const Record& r) {
  Cursor c(r);
  uint16_t count = c.U16();
  ExternalBook b;
  if (r.data.size() == 4 && r.data[2] == 0x01 && r.data[3] == 0x04) {
    b.kind = ExternalBook::Kind::Self;
    self_book_ = static_cast<int>(book_->external_books.size());
  } else if (r.data.size() == 4 && r.data[2] == 0x01 && r.data[3] == 0x3A) {
    b.kind = ExternalBook::Kind::AddIn;
  } else {
    std::u16string url = Utf8ToUtf16(c.UnicodeString(true));
    if (count == 0 && (url.empty() || url[0] != 0x01) && url.find(u'\x03') != std::u16string::npos) {
      b.kind = ExternalBook::Kind::DdeOle;
      std::replace(url.begin(), url.end(), u'\x03', u'|');
      b.path = Utf16ToUtf8(url);
    } else {
      b.kind = ExternalBook::Kind::External;
      b.path = Utf16ToUtf8(DecodeEncodedUrl(url));
      try {
        for (uint16_t i = 0; i < count; ++i) b.sheet_names.push_back(c.UnicodeString(true));
      } catch (const RecordTooShort&) {
      }
    }
  }
  link_book_ = static_cast<int>(book_->external_books.size());
  link_sheet_ = -1;
  book_->external_books.push_back(std::move(b));
}

void StreamReader::ReadExternName(const Record& r, int extern_base) {
  if (link_book_ < 0) return;
  ExternalBook& b = book_->external_books[link_book_];
  Cursor c(r);
  ExternalName n;
  n.flags = c.U16();
  uint16_t sheet = c.U16();
  c.U16();
  bool dde_ole = b.kind == ExternalBook::Kind::DdeOle;
  if (!dde_ole && sheet != 0) {
    if (biff8()) {
      n.sheet_index = sheet - 1;
    } else {
      // BIFF5 names the EXTERNSHEET entry that holds the sheet name.
      size_t entry = static_cast<size_t>(extern_base) + sheet - 1;
      if (entry < book_->extern_sheets.size() && book_->extern_sheets[entry].book == link_book_)
        n.sheet_index = book_->extern_sheets[entry].first_sheet;
    }
  }
  n.name = Text8(c);
  b.names.push_back(std::move(n));
}

void StreamReader::ReadExternSheet(const Record& r, int current_sheet) {
  Cursor c(r);
  if (biff8()) {
    uint16_t count = c.U16();
    count = static_cast<uint16_t>(std::min<size_t>(count, c.Remaining() / 6));
    auto sheet_index = [](uint16_t v) -> int {
      if (v == 0xFFFE) return -1;  // the book as a whole
      if (v == 0xFFFF) return kDeletedSheet;
      return v;
    };
    for (uint16_t i = 0; i < count; ++i) {
      ExternSheet e;
      e.book = c.U16();
      e.first_sheet = sheet_index(c.U16());
      e.last_sheet = sheet_index(c.U16());
      book_->extern_sheets.push_back(e);
    }
    return;
  }
  // BIFF5: one record per entry, the target encoded in a byte string.
  uint8_t length = c.U8();
  std::vector<uint8_t> bytes(c.Remaining());
  c.Read(bytes.data(), bytes.size());
  // A reference to an own sheet ("\x03" + name) counts one character less than it holds.
  size_t n = std::min<size_t>(bytes.size(), !bytes.empty() && bytes[0] == 0x03 ? length + 1u : length);
  bytes.resize(n);
  ExternSheet e;
  e.first_sheet = e.last_sheet = -1;
  auto decode = [&](size_t from) {
    return DecodeCodePage(std::span<const uint8_t>(bytes).subspan(std::min(from, bytes.size())), code_page_);
  };
  uint8_t kind = bytes.empty() ? 0 : bytes[0];
  if (bytes.size() == 1 && kind == 0x3A) {  // add-in functions
    e.book = ExternalBookByPath("", ExternalBook::Kind::AddIn);
    link_book_ = e.book;
  } else if (kind == 0x03) {
    e.book = SelfBook();
    int s = book_->SheetIndex(decode(1));
    e.first_sheet = e.last_sheet = s >= 0 ? s : kDeletedSheet;
  } else if (kind == 0x00 || kind == 0x02) {
    e.book = SelfBook();
    e.first_sheet = e.last_sheet = current_sheet;
  } else if (kind == 0x04) {
    e.book = SelfBook();
  } else {
    std::string text = decode(0);
    std::u16string u = Utf8ToUtf16(text);
    if (kind != 0x01 && u.find(u'\x03') != std::u16string::npos) {
      std::replace(u.begin(), u.end(), u'\x03', u'|');
      e.book = ExternalBookByPath(Utf16ToUtf8(u), ExternalBook::Kind::DdeOle);
      link_book_ = e.book;
    } else {
      std::u16string path = DecodeEncodedUrl(u);
      // "[book.xls]Sheet" names a sheet; a file name alone is the book as a whole.
      size_t open = path.find(u'[');
      size_t close = open == std::u16string::npos ? open : path.find(u']', open);
      if (close != std::u16string::npos) {
        std::u16string file = path.substr(0, open) + path.substr(open + 1, close - open - 1);
        std::string sheet = Utf16ToUtf8(path.substr(close + 1));
        e.book = ExternalBookByPath(Utf16ToUtf8(file), ExternalBook::Kind::External);
        ExternalBook& b = book_->external_books[e.book];
        auto it = std::find(b.sheet_names.begin(), b.sheet_names.end(), sheet);
        int s = static_cast<int>(it - b.sheet_names.begin());
        if (it == b.sheet_names.end()) b.sheet_names.push_back(sheet);
        e.first_sheet = e.last_sheet = s;
        link_sheet_ = s;
      } else {
        e.book = ExternalBookByPath(Utf16ToUtf8(path), ExternalBook::Kind::External);
        link_book_ = e.book;
        link_sheet_ = -1;
      }
      if (close != std::u16string::npos) link_book_ = e.book;
    }
  }
  book_->extern_sheets.push_back(e);
}

void StreamReader::ReadXct(const Record& r) {
  Cursor c(r);
  c.U16();
  if (biff8() && c.Remaining() >= 2) link_sheet_ = c.U16();
}

void StreamReader::ReadCrn(const Record& r) {
  if (link_book_ < 0 || link_sheet_ < 0 || link_sheet_ > 4095) return;
  ExternalBook& b = book_->external_books[link_book_];
  Cursor c(r);
  uint8_t last = c.U8();
  uint8_t first = c.U8();
  uint16_t row = c.U16();
  if (b.cached.size() <= static_cast<size_t>(link_sheet_)) b.cached.resize(link_sheet_ + 1);
  auto& cells = b.cached[link_sheet_];
  for (int col = first; col <= last; ++col) {
    uint8_t type = c.U8();
    CellValue v;
    switch (type) {
      case 0x01: v = NumberValue(c.F64()); break;
      case 0x02: v = CellValue::Text(biff8() ? c.UnicodeString(true) : c.ByteString(false, code_page_)); break;
      case 0x04:
        v = CellValue::Bool(c.U8() != 0);
        c.Skip(7);
        break;
      case 0x10:
        v = ErrorValue(c.U8());
        c.Skip(7);
        break;
      default: c.Skip(8); break;
    }
    cells[{row, col}] = v;
  }
}

// ---------------------------------------------------------------------------------------------
// Sheets

void StreamReader::ReadSheets() {
  // Where each sheet's substream begins: BOUNDSHEET says so; when an offset does not point at a
  // BOF record, the substreams are taken in file order instead.
  RecordReader peek(stream_);
  auto is_bof = [&](size_t at) {
    uint16_t id, len;
    return at >= globals_end_ && peek.Peek(at, id, len) && id == kBof && at + 4 + len <= stream_.size();
  };
  std::vector<size_t> starts(sheet_offsets_.size(), SIZE_MAX);
  bool all_valid = true;
  for (size_t i = 0; i < sheet_offsets_.size(); ++i) {
    if (is_bof(sheet_offsets_[i])) starts[i] = sheet_offsets_[i];
    else all_valid = false;
  }
  if (!all_valid || sheet_offsets_.empty()) {
    std::vector<size_t> found;
    size_t pos = globals_end_;
    int depth = 0;
    uint16_t id, len;
    while (peek.Peek(pos, id, len) && pos + 4 + len <= stream_.size()) {
      if (id == kBof) {
        if (depth == 0) found.push_back(pos);
        ++depth;
      } else if (id == kEof && depth > 0) {
        --depth;
      }
      pos += 4 + len;
    }
    if (sheet_offsets_.empty()) {
      // No sheet list at all (some writers of BIFF5 files leave it out): every substream is a
      // sheet, named as a spreadsheet program would name it.
      for (size_t i = 0; i < found.size(); ++i) {
        auto sheet = std::make_unique<Sheet>();
        sheet->name = "Sheet" + std::to_string(i + 1);
        sheet->biff_version = biff_;
        book_->sheets.push_back(std::move(sheet));
        starts.push_back(found[i]);
      }
    }
    size_t next = 0;
    for (size_t i = 0; i < starts.size(); ++i) {
      if (starts[i] != SIZE_MAX) continue;
      while (next < found.size() && std::find(starts.begin(), starts.end(), found[next]) != starts.end()) ++next;
      if (next < found.size()) starts[i] = found[next++];
    }
  }
  reserve_budget_ = stream_.size() / 2;
  for (size_t i = 0; i < starts.size(); ++i) {
    if (starts[i] == SIZE_MAX) continue;
    // Sheets may come in any order and even share a substream: bytes are given back only below
    // every sheet still to be read.
    keep_from_ = SIZE_MAX;
    for (size_t j = i + 1; j < starts.size(); ++j) keep_from_ = std::min(keep_from_, starts[j]);
    ReadSheet(starts[i], static_cast<int>(i));
  }
}

void StreamReader::DiscardBefore(size_t pos) {
  // In steps of a megabyte: a call costs a system call.
  constexpr size_t kStep = 1u << 20;
  const size_t end = std::min({pos, keep_from_, stream_.size()});
  if (!disposable_ || end < discarded_ + kStep) return;
  DiscardPages(disposable_ + discarded_, end - discarded_);
  discarded_ = end;
}

void StreamReader::ReadSheet(size_t offset, int index) {
  Sheet& sheet = *book_->sheets[index];
  RecordReader rr(stream_, offset);
  Record r;
  rr.Next(r);  // the BOF, checked by the caller
  if (r.data.size() >= 4) {
    uint16_t type = biff::Get16(r.data, 2);
    if (type == kBofChart) sheet.kind = SheetKind::Chart;
    else if (type == kBofMacro) sheet.kind = SheetKind::MacroSheet;
    else if (type == kBofVb) sheet.kind = SheetKind::VisualBasic;
  }
  SheetState st;
  st.index = index;
  st.cells = sheet.kind == SheetKind::Worksheet || sheet.kind == SheetKind::MacroSheet;
  st.extern_base = static_cast<int>(book_->extern_sheets.size());
  Keep(sheet.records, r);
  int depth = 1;
  bool custom_view = false;
  // Every record before the next one is read and copied where it is kept: the stream is not
  // read there again.
  while (depth > 0) {
    DiscardBefore(rr.position());
    if (!rr.Next(r)) break;
    if (depth == 1 && r.id == kRow && r.data.size() >= 2) sheet.row_records.push_back(biff::Get16(r.data, 0));
    if (depth == 1 && r.id == kLabelSst && r.data.size() >= 10)
      sheet.label_sst.push_back({biff::Get16(r.data, 0), biff::Get16(r.data, 2), biff::Get32(r.data, 6)});
    if (!st.cells || depth != 1 || custom_view || !RedundantCellRecord(r.id, sheet.records))
      Keep(sheet.records, r);
    if (r.id == kBof) {
      ++depth;  // an embedded chart: its records stay with the sheet, uninterpreted
      continue;
    }
    if (r.id == kEof) {
      --depth;
      continue;
    }
    if (depth != 1) continue;
    // A custom view (USERSVIEWBEGIN .. USERSVIEWEND) holds page setup, selection and breaks of
    // its own; they are not the sheet's and stay uninterpreted with the sheet's records.
    if (r.id == 0x01AA) custom_view = true;
    if (custom_view) {
      if (r.id == 0x01AB) custom_view = false;
      continue;
    }
    try {
      SheetRecord(r, sheet, st);
    } catch (const RecordTooShort&) {
    }
  }
  // A stream that ends after a complete record but without the final EOF is read as far as it
  // goes: every record in it was whole.
  FinishSheet(sheet, st);
}

size_t StreamReader::CountSubstreamRecords(size_t offset) const {
  // A walk over the record headers, so that the kept records are stored without regrowing.
  RecordReader peek(stream_);
  size_t pos = offset, n = 0;
  int depth = 0;
  uint16_t id, len;
  while (peek.Peek(pos, id, len) && pos + 4 + len <= stream_.size()) {
    ++n;
    pos += 4 + len;
    if (id == kBof) ++depth;
    else if (id == kEof && --depth <= 0) break;
  }
  return n;
}

Cell& StreamReader::NewCell(Sheet& sheet, SheetState& st, int32_t row, int32_t col, uint16_t xf) {
  st.string_pending = false;
  // A row its ROW record announced gets room for its cells with its first one.
  size_t room = 0;
  if (static_cast<size_t>(row) < st.row_cells.size() && st.row_cells[row] > 1) {
    const Row* r = sheet.RowAt(row);
    const size_t want = st.row_cells[row];
    if ((!r || (r->cells.empty() && r->cells.capacity() < want)) && want <= reserve_budget_) {
      reserve_budget_ -= want;
      room = want;
    }
  }
  Cell& c = room ? sheet.GetOrCreate(row, col, room) : sheet.GetOrCreate(row, col);
  c = Cell{};
  c.col = static_cast<uint16_t>(col);
  c.xf = xf;
  return c;
}

void StreamReader::SheetRecord(const Record& r, Sheet& sheet, SheetState& st) {
  Cursor c(r);
  switch (r.id) {
    // ---- cells
    case kNumber: ReadNumber(r, sheet, st); return;
    case kRk: ReadRk(r, sheet, st); return;
    case kMulRk: ReadMulRk(r, sheet, st); return;
    case kLabelSst: ReadLabelSst(r, sheet, st); return;
    case kLabel:
    case kRString: ReadLabel(r, sheet, st); return;
    case kBlank: ReadBlank(r, sheet, st); return;
    case kMulBlank: ReadMulBlank(r, sheet, st); return;
    case kBoolErr: ReadBoolErr(r, sheet, st); return;
    case kFormula:
    case kFormulaBiff4:  // some writers put the BIFF4 id on records of the current layout
      if (st.cells) ReadFormula(r, sheet, st);
      return;
    case kString: ReadString(r, sheet, st); return;
    case kShrFmla: ReadShrFmla(r, sheet, st); return;
    case kArray: ReadArray(r, sheet, st); return;
    case kTable: ReadTable(r, sheet, st); return;

    // ---- rows, columns, sizes
    case kDimensions: ReadDimensions(r, sheet, st); return;
    case kRow: ReadRow(r, sheet, st); return;
    case kColInfo: ReadColInfo(r, sheet, st); return;
    case kDefColWidth: sheet.default_col_width = c.U16(); return;
    case kStandardWidth: sheet.standard_width = c.U16(); return;
    case kDefaultRowHeight: ReadDefaultRowHeight(r, sheet, st); return;
    case kWsBool: ReadWsBool(r, sheet, st); return;
    case kMergedCells: ReadMergedCells(r, sheet, st); return;

    // ---- page setup
    case kSetup: ReadSetup(r, sheet, st); return;
    case kLeftMargin: sheet.page_setup.left_margin = c.F64(); return;
    case kRightMargin: sheet.page_setup.right_margin = c.F64(); return;
    case kTopMargin: sheet.page_setup.top_margin = c.F64(); return;
    case kBottomMargin: sheet.page_setup.bottom_margin = c.F64(); return;
    case kHeader:
    case kFooter: ReadHeaderFooter(r, sheet, st); return;
    case kHCenter: sheet.page_setup.h_center = c.U16() != 0; return;
    case kVCenter: sheet.page_setup.v_center = c.U16() != 0; return;
    case kPrintGridlines: sheet.page_setup.print_gridlines = c.U16() != 0; return;
    case kPrintHeaders: sheet.page_setup.print_headings = c.U16() != 0; return;
    case kHPageBreaks:
    case kVPageBreaks: ReadPageBreaks(r, sheet, st); return;

    // ---- window
    case kWindow2: ReadWindow2(r, sheet, st); return;
    case kScl: ReadScl(r, sheet, st); return;
    case kPane: ReadPane(r, sheet, st); return;

    // ---- BIFF5 link table of the sheet
    case kExternSheet:
      if (!biff8()) ReadExternSheet(r, st.index);
      return;
    case kExternName:
      if (!biff8()) ReadExternName(r, st.extern_base);
      return;
    case kXct:
      if (!biff8()) ReadXct(r);
      return;
    case kCrn:
      if (!biff8()) ReadCrn(r);
      return;
    default: CalcSetting(r); return;
  }
}


void StreamReader::ReadNumber(const Record& r, Sheet& sheet, SheetState& st) {
  Cursor c(r);
  if (!st.cells) return;
  uint16_t row = c.U16(), col = c.U16(), xf = c.U16();
  double v = c.F64();
  if (col >= kMaxCols) return;
  NewCell(sheet, st, row, col, xf).value = NumberValue(v);
}

void StreamReader::ReadRk(const Record& r, Sheet& sheet, SheetState& st) {
  Cursor c(r);
  if (!st.cells) return;
  uint16_t row = c.U16(), col = c.U16(), xf = c.U16();
  uint32_t rk = c.U32();
  if (col >= kMaxCols) return;
  NewCell(sheet, st, row, col, xf).value = NumberValue(biff::DecodeRk(rk));
}

void StreamReader::ReadMulRk(const Record& r, Sheet& sheet, SheetState& st) {
  Cursor c(r);
  if (!st.cells || r.data.size() < 6) return;
  uint16_t row = c.U16(), col = c.U16();
  size_t n = (r.data.size() - 6) / 6;
  const bool first_in_row = !sheet.RowAt(row) || sheet.RowAt(row)->cells.empty();
  for (size_t i = 0; i < n && col + i < kMaxCols; ++i) {
    uint16_t xf = c.U16();
    uint32_t rk = c.U32();
    NewCell(sheet, st, row, static_cast<int32_t>(col + i), xf).value = NumberValue(biff::DecodeRk(rk));
    // A row without a ROW record that starts with a run: room for the run at once.
    if (i == 0 && first_in_row) sheet.ReserveRow(row, n);
  }
}

void StreamReader::ReadLabelSst(const Record& r, Sheet& sheet, SheetState& st) {
  Cursor c(r);
  if (!st.cells) return;
  uint16_t row = c.U16(), col = c.U16(), xf = c.U16();
  uint32_t index = c.U32();
  if (col >= kMaxCols) return;
  Cell& cell = NewCell(sheet, st, row, col, xf);
  cell.value = index < sst_.size() ? sst_[index] : CellValue::Text(std::string());
}

void StreamReader::ReadLabel(const Record& r, Sheet& sheet, SheetState& st) {
  Cursor c(r);
  if (!st.cells) return;
  uint16_t row = c.U16(), col = c.U16(), xf = c.U16();
  std::string text = Text16(c);
  if (col >= kMaxCols) return;
  NewCell(sheet, st, row, col, xf).value = CellValue::Text(std::move(text));
}

void StreamReader::ReadBlank(const Record& r, Sheet& sheet, SheetState& st) {
  Cursor c(r);
  if (!st.cells) return;
  uint16_t row = c.U16(), col = c.U16(), xf = c.U16();
  if (col >= kMaxCols) return;
  NewCell(sheet, st, row, col, xf);
}

void StreamReader::ReadMulBlank(const Record& r, Sheet& sheet, SheetState& st) {
  Cursor c(r);
  if (!st.cells || r.data.size() < 6) return;
  uint16_t row = c.U16(), col = c.U16();
  size_t n = (r.data.size() - 6) / 2;
  const bool first_in_row = !sheet.RowAt(row) || sheet.RowAt(row)->cells.empty();
  for (size_t i = 0; i < n && col + i < kMaxCols; ++i) {
    uint16_t xf = c.U16();
    NewCell(sheet, st, row, static_cast<int32_t>(col + i), xf);
    if (i == 0 && first_in_row) sheet.ReserveRow(row, n);
  }
}

void StreamReader::ReadBoolErr(const Record& r, Sheet& sheet, SheetState& st) {
  Cursor c(r);
  if (!st.cells) return;
  uint16_t row = c.U16(), col = c.U16(), xf = c.U16();
  uint8_t v = c.U8(), is_error = c.U8();
  if (col >= kMaxCols) return;
  NewCell(sheet, st, row, col, xf).value = is_error ? ErrorValue(v) : CellValue::Bool(v != 0);
}

void StreamReader::ReadString(const Record& r, Sheet& sheet, SheetState& st) {
  Cursor c(r);
  if (!st.string_pending) return;
  st.string_pending = false;
  std::string text = Text16(c);
  if (Cell* cell = sheet.Find(st.string_row, st.string_col)) cell->value = CellValue::Text(std::move(text));
}

void StreamReader::ReadShrFmla(const Record& r, Sheet&, SheetState& st) {
  Cursor c(r);
  if (!st.cells) return;
  CellRange range;
  range.row1 = c.U16();
  range.row2 = c.U16();
  range.col1 = c.U8();
  range.col2 = c.U8();
  c.Skip(2);
  uint16_t cce = c.U16();
  std::vector<uint8_t> rgce(cce);
  c.Read(rgce.data(), cce);
  std::vector<uint8_t> extra(c.Remaining());
  c.Read(extra.data(), extra.size());
  FormulaDecodeContext ctx;
  ctx.biff_version = biff_;
  ctx.book = book_.get();
  ctx.use = FormulaUse::Shared;
  ctx.host_sheet = st.index;
  ctx.extern_sheet_base = biff8() ? 0 : st.extern_base;
  size_t i = st.shared.size();
  st.shared.push_back({range, DecodeFormula(rgce, extra, ctx)});
  st.shared_by_anchor.emplace(std::make_pair(range.row1, range.col1), i);
  if (st.have_last_formula && range.contains(st.last_row, st.last_col) &&
      (st.last_row != range.row1 || st.last_col != range.col1))
    st.shared_by_anchor.emplace(std::make_pair(st.last_row, st.last_col), i);
}

void StreamReader::ReadArray(const Record& r, Sheet& sheet, SheetState& st) {
  Cursor c(r);
  if (!st.cells) return;
  ArrayFormula a;
  a.range.row1 = c.U16();
  a.range.row2 = c.U16();
  a.range.col1 = c.U8();
  a.range.col2 = c.U8();
  uint16_t opt = c.U16();
  c.Skip(4);
  uint16_t cce = c.U16();
  std::vector<uint8_t> rgce(cce);
  c.Read(rgce.data(), cce);
  std::vector<uint8_t> extra(c.Remaining());
  c.Read(extra.data(), extra.size());
  if (a.range.row1 > a.range.row2 || a.range.col1 > a.range.col2) return;
  a.always_calc = opt & 0x01;
  FormulaDecodeContext ctx;
  ctx.biff_version = biff_;
  ctx.book = book_.get();
  ctx.use = FormulaUse::Array;
  ctx.host_sheet = st.index;
  ctx.host_row = a.range.row1;
  ctx.host_col = a.range.col1;
  ctx.extern_sheet_base = biff8() ? 0 : st.extern_base;
  a.formula = DecodeFormula(rgce, extra, ctx);
  sheet.arrays.push_back(std::move(a));
}

void StreamReader::ReadTable(const Record& r, Sheet& sheet, SheetState& st) {
  Cursor c(r);
  if (!st.cells) return;
  DataTable t;
  t.range.row1 = c.U16();
  t.range.row2 = c.U16();
  t.range.col1 = c.U8();
  t.range.col2 = c.U8();
  t.flags = c.U16();
  const bool two = t.flags & 0x08;
  if (r.continues.empty() && r.data.size() == (two ? 20u : 18u)) {
    // LibreOffice writes its rows as 32-bit numbers here (a column follows each; one input has
    // four zero bytes after it): read as documented, the input would be the cell in column A.
    t.input_row1 = static_cast<int32_t>(std::min<uint32_t>(c.U32(), kMaxRows));
    t.input_col1 = c.U16();
    if (two) {
      t.input_row2 = static_cast<int32_t>(std::min<uint32_t>(c.U32(), kMaxRows));
      t.input_col2 = c.U16();
    }
  } else {
    t.input_row1 = c.U16();
    t.input_col1 = c.U16();
    t.input_row2 = c.U16();
    t.input_col2 = c.U16();
  }
  sheet.tables.push_back(t);
}

void StreamReader::ReadFormula(const Record& r, Sheet& sheet, SheetState& st) {
  Cursor c(r);
  uint16_t row = c.U16(), col = c.U16(), xf = c.U16();
  uint8_t result[8];
  c.Read(result, 8);
  c.U16();  // options
  c.Skip(4);
  uint16_t cce = c.U16();
  std::span<const uint8_t> rgce = c.Contiguous(cce);
  std::vector<uint8_t> rgce_copy;
  if (rgce.size() != cce) {
    rgce_copy.resize(cce);
    c.Read(rgce_copy.data(), cce);
    rgce = rgce_copy;
  }
  // Array constants of the tokens follow them.
  std::vector<uint8_t> extra_copy;
  const size_t rest = c.Remaining();
  std::span<const uint8_t> extra = c.Contiguous(rest);
  if (extra.size() != rest) {
    extra_copy.resize(rest);
    c.Read(extra_copy.data(), rest);
    extra = extra_copy;
  }
  if (col >= kMaxCols) return;
  Cell& cell = NewCell(sheet, st, row, col, xf);
  bool text_result = biff::SetCachedResult(cell, result);
  st.have_last_formula = true;
  st.last_row = row;
  st.last_col = col;
  if (cce == 5 && rgce[0] == 0x01) {
    // Part of a shared or array formula: the tokens live in the SHRFMLA or ARRAY record.
    st.exp_cells.push_back({row, col, biff::Get16(rgce, 1), biff::Get16(rgce, 3)});
  } else {
    if (cce >= 1 && rgce[0] == 0x02) st.table_cells.emplace_back(row, col);
    FormulaDecodeContext ctx;
    ctx.biff_version = biff_;
    ctx.book = book_.get();
    ctx.use = FormulaUse::Cell;
    ctx.host_sheet = st.index;
    ctx.host_row = row;
    ctx.host_col = col;
    ctx.extern_sheet_base = biff8() ? 0 : st.extern_base;
    cell.formula = DecodeFormula(rgce, extra, ctx);
  }
  if (text_result) {
    st.string_pending = true;
    st.string_row = row;
    st.string_col = col;
  }
}

void StreamReader::FinishSheet(Sheet& sheet, SheetState& st) {
  const biff::ArrayAnchors anchors = biff::AnchorsOf(sheet);
  for (const ExpCell& e : st.exp_cells) {
    Cell* cell = sheet.Find(e.row, e.col);
    if (!cell || cell->formula) continue;  // overwritten by a later record
    auto key = std::make_pair(e.anchor_row, e.anchor_col);
    // A shared formula of that anchor covering the cell.
    auto range = st.shared_by_anchor.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
      const auto& g = st.shared[it->second];
      if (g.range.contains(e.row, e.col)) {
        cell->formula = g.formula;
        break;
      }
    }
    if (cell->formula) continue;
    // An array formula anchored there.
    if (biff::AttachArrayFormula(sheet, anchors, *cell, e.row, e.col, e.anchor_row, e.anchor_col)) continue;
    // A shared group whose record named another anchor but covers the cell (writers differ on
    // which cell the tExp tokens point at).
    for (const auto& g : st.shared)
      if (g.range.contains(e.row, e.col) && g.range.contains(e.anchor_row, e.anchor_col)) {
        cell->formula = g.formula;
        break;
      }
    if (cell->formula) continue;
    biff::MarkMissingFormula(*cell, "このセルが指す共有数式または配列数式がファイルにありません");
  }
  for (const auto& [row, col] : st.table_cells) {
    Cell* cell = sheet.Find(row, col);
    if (!cell) continue;
    for (size_t i = 0; i < sheet.tables.size(); ++i)
      if (sheet.tables[i].range.contains(row, col)) {
        sheet.SetTableIndex(row, *cell, static_cast<int32_t>(i));
        break;
      }
  }
  biff::CleanColInfos(sheet.col_infos);
}

}  // namespace darvik::wb::biffr

namespace darvik::wb {

std::u16string DecodeEncodedUrl(std::u16string_view s) {
  if (s.empty() || s[0] != 0x01) return std::u16string(s);
  std::u16string out;
  size_t i = 1;
  while (i < s.size()) {
    char16_t ch = s[i++];
    switch (ch) {
      case 0x01:  // drive letter, or "@" and a server name
        if (i < s.size()) {
          if (s[i] == u'@') {
            out += u"\\\\";
          } else {
            out += s[i];
            out += u":\\";
          }
          ++i;
        }
        break;
      case 0x02: out += u'\\'; break;  // root of the document's drive
      case 0x03: out += u'\\'; break;  // directory separator
      case 0x04: out += u"..\\"; break;
      case 0x05:  // an unencoded URL with its length
        if (i < s.size()) {
          size_t n = s[i++];
          out += s.substr(i, std::min(n, s.size() - i));
          i += std::min(n, s.size() - i);
        }
        break;
      case 0x06:
      case 0x07:
      case 0x08: break;  // Excel's own folders: nothing we can name
      default: out += ch; break;
    }
  }
  return out;
}

int BiffVersion(uint16_t bof_version, int version_hint) {
  if (bof_version == 0x0600) return 8;
  if (bof_version == 0x0500 || bof_version == 0x0000) return 5;
  return version_hint == 5 ? 5 : 8;
}

std::unique_ptr<Workbook> ReadWorkbookStream(std::span<const uint8_t> stream, int version_hint,
                                             const ReadSettings& settings, std::vector<uint8_t>* owned) {
  // The FILEPASS layouts differ by version, which the globals' BOF tells as the reader takes it.
  const bool biff8 = BiffVersion(biff::Get16(stream, 4), version_hint) == 8;
  std::optional<biff::DecryptedStream> clear = biff::DecryptStream(stream, biff8, settings.default_password);
  if (clear && owned) {
    std::vector<uint8_t>().swap(*owned);  // the clear copy is read from here on
    stream = {};
  }
  biffr::StreamReader reader(clear ? std::span<const uint8_t>(clear->stream) : stream, version_hint);
  if (clear) reader.set_decrypted();
  if (clear) reader.set_disposable(clear->stream.data());
  else if (owned) reader.set_disposable(owned->data());
  std::unique_ptr<Workbook> book = reader.Read();
  if (clear) book->encryption = clear->method;
  return book;
}

}  // namespace darvik::wb
