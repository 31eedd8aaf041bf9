// The book writer's inside: record ids, the tables and plans it builds before writing, the
// record walk that places each part of the model among the records carried from the file, and
// BookWriter itself, whose sections live in book_writer*.cpp (core and emitting, planning,
// globals, sheets, the cell table). Internal to biff/.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "workbook/biff/biff_stream.h"
#include "workbook/biff/biff_write_book.h"
#include "workbook/biff/biff_write_stream.h"
#include "workbook/biff/biff_write_tokens.h"
#include "workbook/biff/records.h"
#include "workbook/core/model.h"
#include "workbook/formula/formula_codec.h"

namespace darvik::wb::biffw {

using namespace biff::rec;
using biff::Carried;
using biff::DecodeRk;
using biff::FindRecord;
using biff::Get16;
using biff::Get32;
using biff::Group;
using biff::kGroups;
using biff::RecordSpec;
using enum biff::Group;

struct Rec {
  uint16_t id;
  std::vector<uint8_t> data;
};

[[noreturn]] void Fail(const std::string& why);

std::vector<uint8_t> U16Data(uint32_t v);

// Sheet index fields of EXTERNSHEET: the model's -1 (the book as a whole) is -2 in the file,
// the model's deleted sheet is -1.
uint16_t ItabToFile(int itab);

// ---------------------------------------------------------------------------------------------
// The external-reference tables as written: those read, plus what encoding adds.

class LinkTables : public ExternSheetMap {
 public:
  explicit LinkTables(const Workbook& b) : books(b.external_books), sheets(b.extern_sheets) {}
  std::vector<ExternalBook> books;
  std::vector<ExternSheet> sheets;
  bool changed = false;

  uint16_t IndexFor(int16_t book, int16_t sheet1, int16_t sheet2) override {
    int b = book == kThisBook ? SelfBook() : book;
    if (b < 0 || b >= static_cast<int>(books.size())) Fail("数式の参照先のブックがありません");
    return Find(b, sheet1, sheet2);
  }
  uint16_t IndexForExternName(int32_t extern_sheet) override {
    if (extern_sheet < 0 || extern_sheet >= static_cast<int32_t>(sheets.size()))
      Fail("数式の外部名の参照先がありません");
    return static_cast<uint16_t>(extern_sheet);
  }
  // `name` is the name as stored: "_xlfn.IFERROR" for functions of later Excel versions, the
  // bare name ("EDATE") for Analysis ToolPak functions, which Excel knows under that name only.
  std::pair<uint16_t, uint16_t> AddinFunction(std::string_view name) override {
    const std::string full(name);
    int b = -1;
    for (size_t i = 0; i < books.size(); ++i)
      if (books[i].kind == ExternalBook::Kind::AddIn) b = static_cast<int>(i);
    if (b < 0) {
      ExternalBook addin;
      addin.kind = ExternalBook::Kind::AddIn;
      books.push_back(addin);
      b = static_cast<int>(books.size() - 1);
      changed = true;
    }
    auto& names = books[b].names;
    size_t k = 0;
    for (; k < names.size(); ++k)
      if (EqualNoCase(names[k].name, full)) break;
    if (k == names.size()) {
      ExternalName n;
      n.name = full;
      names.push_back(n);
      changed = true;
    }
    return {static_cast<uint16_t>(k + 1), Find(b, -1, -1)};
  }

 private:
  static bool EqualNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) ==
                    std::tolower(static_cast<unsigned char>(y));
           });
  }
  int SelfBook() {
    for (size_t i = 0; i < books.size(); ++i)
      if (books[i].kind == ExternalBook::Kind::Self) return static_cast<int>(i);
    ExternalBook self;
    self.kind = ExternalBook::Kind::Self;
    books.push_back(self);
    changed = true;
    return static_cast<int>(books.size() - 1);
  }
  uint16_t Find(int book, int s1, int s2) {
    for (size_t i = 0; i < sheets.size(); ++i)
      if (sheets[i].book == book && sheets[i].first_sheet == s1 && sheets[i].last_sheet == s2)
        return static_cast<uint16_t>(i);
    if (sheets.size() >= 0xFFFF) Fail("外部参照が多すぎます");
    sheets.push_back({book, s1, s2});
    changed = true;
    return static_cast<uint16_t>(sheets.size() - 1);
  }
};

// ---------------------------------------------------------------------------------------------
// Records made from the model.

Rec FontRecord(const Font& f);

Rec FormatRecord(uint16_t index, const std::string& code);

uint16_t FileFontIndex(uint16_t font);

Rec XfRecord(const Xf& x);

Rec StyleRecord(const Style& s);

Rec PaletteRecord(const Workbook& book);

uint8_t SheetTypeByte(SheetKind k);

std::vector<uint8_t> BofData(uint16_t type);

uint16_t BofType(const Sheet& s);

// BIFF8 encoded file name of an external book, from the decoded path the model holds.
std::u16string EncodeBookPath(const std::string& path);

void PutCachedValue(Bytes& b, const CellValue& v);

// SUPBOOK, EXTERNNAME, XCT/CRN and EXTERNSHEET from the tables.
std::vector<Rec> LinkRecords(const LinkTables& t, size_t sheet_count);

// ---------------------------------------------------------------------------------------------
// Formulas: token bytes for each formula, chosen before anything is written, because encoding
// may add entries to the external-reference tables that the globals hold.

struct FormulaBytes {
  std::vector<uint8_t> rgce, extra;
  bool always_calc = false;
  // Neither decodable nor kept in a form we can put back (tokens of Excel 97's natural-language
  // references): the cell keeps its last value, as a constant.
  bool value_only = false;
};

bool CallsWhatWeCannotCompute(const Formula& f);

class FormulaPlanner {
 public:
  FormulaPlanner(const Workbook& book, LinkTables& tables, const WriteOptions& opt)
      : book_(book), tables_(tables), opt_(opt) {}

  FormulaBytes Plan(const Formula& f, FormulaUse use, int sheet, int32_t row, int32_t col,
                    const std::string& where) {
    FormulaBytes out;
    out.always_calc = CallsWhatWeCannotCompute(f);
    if (Reuse(f, use, sheet, row, col, out)) return out;
    if (f.nodes.empty()) {
      // A formula we could not decode: its kept bytes are all there is.
      if (auto split = SplitBiff8Tokens(f.biff8_tokens)) {
        out.rgce = split->has_offset_refs && use != FormulaUse::Shared && use != FormulaUse::Name &&
                           use != FormulaUse::Conditional
                       ? OffsetRefsToCell(split->rgce, row, col)
                       : split->rgce;
        out.extra = split->extra;
        return out;
      }
      out.value_only = true;
      ++value_only_;
      return out;
    }
    EncodedFormula enc = EncodeFormulaBiff8(f, use, row, col, tables_);
    if (enc.rgce.empty()) Fail("数式を書き出せません: " + where);
    out.rgce = std::move(enc.rgce);
    out.extra = std::move(enc.extra);
    return out;
  }

 private:
  bool Reuse(const Formula& f, FormulaUse use, int sheet, int32_t row, int32_t col,
             FormulaBytes& out) {
    if (opt_.reencode_formulas || f.biff8_tokens.empty() || f.nodes.empty()) return false;
    auto split = SplitBiff8Tokens(f.biff8_tokens);
    if (!split) return false;
    std::vector<uint8_t> rgce = split->rgce;
    if (split->has_offset_refs && use == FormulaUse::Cell) rgce = OffsetRefsToCell(rgce, row, col);
    // The kept bytes are used only when they mean exactly this formula here: same references
    // from this cell, same names and external sheets in the tables written.
    FormulaDecodeContext ctx;
    ctx.biff_version = 8;
    ctx.book = &book_;
    ctx.use = use;
    ctx.host_sheet = sheet;
    ctx.host_row = use == FormulaUse::Name ? 0 : row;
    ctx.host_col = use == FormulaUse::Name ? 0 : col;
    FormulaPtr again = DecodeFormula(rgce, split->extra, ctx);
    if (!again || !again->unsupported.empty() || !SameFormula(*again, f)) return false;
    out.rgce = std::move(rgce);
    out.extra = std::move(split->extra);
    return true;
  }

  const Workbook& book_;
  LinkTables& tables_;
  const WriteOptions& opt_;

 public:
  int value_only_ = 0;
};

inline uint32_t CellKey(int32_t row, int32_t col) { return (static_cast<uint32_t>(row) << 8) | (col & 0xFF); }

struct SheetPlan {
  std::unordered_map<uint32_t, FormulaBytes> formulas;
  std::vector<FormulaBytes> arrays;
  std::unordered_map<uint32_t, uint32_t> sst;  // text cells: index into the SST
};

inline bool IsCellSheet(const Sheet& s) {
  return s.kind == SheetKind::Worksheet || s.kind == SheetKind::MacroSheet ||
         s.kind == SheetKind::Dialog;
}

// ---------------------------------------------------------------------------------------------
// The shared strings of the file that was read, so that text cells keep their rich-text runs
// and phonetic settings when their text is unchanged.

std::vector<SstEntry> ReadOriginalSst(const Workbook& book);

// ---------------------------------------------------------------------------------------------
// Record walk: the stream is the kept records in their order, with each part the model
// describes regenerated at its place, and parts that were absent inserted where they belong.


// A record left out when its substream is laid out (kGroups, kRecords: Carried::Drop).
constexpr int kDropped = -2;

// The group a record of the file belongs to in the globals or in a sheet; kNoGroup when it is
// carried as it is, kDropped when it is left out.
inline int GroupOf(uint16_t id, bool globals, bool biff8) {
  const RecordSpec* r = FindRecord(id);
  if (!r) return kNoGroup;
  Group g = globals ? r->globals : r->sheet;
  if (g != kNoGroup) return g;
  Carried c = globals ? r->in_globals : r->in_sheet;
  return c == Carried::Drop || (c == Carried::Biff8Only && !biff8) ? kDropped : kNoGroup;
}

// Where a carried record belongs among the groups, for placing absent groups around it; -1
// when it stays where it is relative to the records around it.
inline int CarriedRank(uint16_t id, bool globals) {
  const RecordSpec* r = FindRecord(id);
  return !r ? -1 : globals ? r->globals_rank : r->sheet_rank;
}

// Records whose BIFF5 layout is the BIFF8 one, so a converted file may keep them.
inline bool SameLayoutInBiff5(uint16_t id) {
  const RecordSpec* r = FindRecord(id);
  return r && r->biff5_layout;
}

struct Item {
  int group = kNoGroup;
  size_t first = 0, last = 0;          // list groups: parts [first, last] (last == kAll: to the end)
  const RawRecord* raw = nullptr;      // a carried record
  bool nested = false;                 // inside a substream of the sheet (an embedded chart)
  bool verbatim = false;               // part of a block kept as it was (a custom view)
};
inline constexpr size_t kAll = static_cast<size_t>(-1);

// Lays out items for one substream. `group_of` maps a record id to its group (kNoGroup: carry
// it, kDropped: drop it); `wanted` says whether an absent group must be added. List groups
// (kGroups) get one generated record per kept one.
template <class GroupOfId, class Wanted>
std::vector<Item> LayOut(const std::vector<RawRecord>& records, bool globals, GroupOfId group_of,
                         Wanted wanted, int first_group, int last_group) {
  std::vector<Item> items;
  std::vector<size_t> occurrences(kGroupCount, 0), seen(kGroupCount, 0);
  std::vector<bool> emitted(kGroupCount, false);
  for (int pass = 0; pass < 2; ++pass) {
    int depth = 0;
    bool custom_view = false;
    int windows = 0;  // WINDOW1 (globals) or WINDOW2 (sheets) seen
    bool extra_window = false;
    for (const RawRecord& r : records) {
      // The book may be shown in several windows: the first window's settings are the model's,
      // those of the others stay as they were (in a sheet: WINDOW2 with its SCL, PANE, SELECTION).
      if (depth == 1 && r.id == (globals ? kWindow1 : kWindow2)) extra_window = ++windows > 1;
      else if (extra_window && (globals || (r.id != kScl && r.id != kPane && r.id != kSelection)))
        extra_window = false;
      if (extra_window) {
        if (pass == 1) items.push_back({kNoGroup, 0, 0, &r, false, true});
        continue;
      }
      // A custom view (USERSVIEWBEGIN .. USERSVIEWEND) holds its own selection, page breaks and
      // page setup: kept whole, apart from the sheet's own records of the same kinds.
      if (depth == 1 && r.id == kUserSViewBegin) custom_view = true;
      if (custom_view) {
        if (r.id == kUserSViewEnd) custom_view = false;
        if (pass == 1) items.push_back({kNoGroup, 0, 0, &r, false, true});
        continue;
      }
      bool nested = false;
      if (r.id == kBof) {
        ++depth;
        nested = depth > 1;
      } else if (depth > 1) {
        nested = true;
        if (r.id == kEof) --depth;
      } else if (r.id == kEof) {
        --depth;
      }
      if (nested) {
        if (pass == 1) items.push_back({kNoGroup, 0, 0, &r, true});
        continue;
      }
      int g = group_of(r.id);
      if (pass == 0) {
        if (g >= 0) ++occurrences[g];
        continue;
      }
      if (g == kDropped) continue;
      if (g == kNoGroup) {
        items.push_back({kNoGroup, 0, 0, &r, false});
      } else if (kGroups[g].list) {
        size_t k = seen[g]++;
        items.push_back({g, k, seen[g] == occurrences[g] ? kAll : k, nullptr, false});
        emitted[g] = true;
      } else if (!emitted[g]) {
        items.push_back({g, 0, kAll, nullptr, false});
        emitted[g] = true;
      }
    }
  }
  auto rank_of = [&](const Item& it) {
    if (it.group >= 0) return kGroups[it.group].rank;
    return it.raw && !it.nested && !it.verbatim ? CarriedRank(it.raw->id, globals) : -1;
  };
  for (int g = first_group; g <= last_group; ++g) {
    if (emitted[g] || !wanted(g)) continue;
    size_t at = 0;
    for (size_t i = 0; i < items.size(); ++i) {
      int rk = rank_of(items[i]);
      if (rk >= 0 && rk < kGroups[g].rank) at = i + 1;
    }
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), Item{g, 0, kAll, nullptr, false});
    emitted[g] = true;
  }
  return items;
}

// ---------------------------------------------------------------------------------------------
// The writer: one pass over the model, section by section.

class BookWriter {
 public:
  BookWriter(const Workbook& book, const WriteOptions& opt, WriteReport* report)
      : book_(book), report_(report), tables_(book), planner_(book, tables_, opt) {}

  std::vector<uint8_t> Build();

 private:
  bool biff8() const { return book_.biff_version == 8; }

  std::string Where(int sheet, int32_t row, int32_t col) const;

  // --- planning
  void PlanFormulas();
  static bool ValueOnly(const Sheet& sh, const SheetPlan& plan, int32_t r, const Cell& c);
  // The array formula or data table cell c of row r is written as part of: its index, or -1.
  static int32_t ArrayOf(const Sheet& sh, int32_t r, const Cell& c);
  static int32_t TableOf(const Sheet& sh, int32_t r, const Cell& c);
  void BuildSst();

  // --- emitting
  void Emit(const Rec& r) { s_.Record(r.id, r.data); }
  void EmitList(const std::vector<Rec>& recs, const Item& it);
  void Carry(const RawRecord& r);
  const RawRecord* FirstKept(const std::vector<RawRecord>& recs, uint16_t id) const;

  // --- globals
  void WriteGlobals();

  // Sheet names as Excel allows them: at most 31 characters (other programs write longer ones),
  // and still different from each other once cut.
  std::vector<std::u16string> SheetNames() const;
  std::vector<RawRecord> DefaultGlobals() const;
  void WriteWindow1(const RawRecord* kept);
  void WriteNames();

  // --- sheets
  void WriteSheet(int si);
  void CarryOr(const std::vector<RawRecord>& records, uint16_t id, const std::vector<uint8_t>& def);
  static std::vector<uint8_t> DefaultSelection();
  static std::vector<uint8_t> PaneData(const Sheet& sh);
  void WriteBreaks(uint16_t id, const std::vector<int32_t>& breaks, uint32_t from, uint32_t to);
  void WriteHeaderFooter(uint16_t id, const std::string& text);
  void WriteMargin(uint16_t id, const std::optional<double>& v);
  void WriteSetup(const PageSetup& ps);
  void WriteWindow2(const Sheet& sh, int si, const RawRecord* kept);
  void WriteScl(const Sheet& sh, const RawRecord* kept);
  std::vector<Rec> ColInfoRecords(const Sheet& sh) const;
  std::vector<Rec> MergedRecords(const Sheet& sh) const;
  uint16_t ValidXf(uint16_t xf) const { return xf < xf_count_ ? xf : 15; }

  // --- the cell table
  // A row that differs in nothing from the sheet's default rows needs no ROW record of its own.
  static bool DefaultRowInfo(const RowInfo& r, uint16_t default_height);
  std::vector<int32_t> UsedRows(const Sheet& sh) const;
  size_t RowBlockCount(const Sheet& sh) const;
  void WriteCells(int si);
  void WriteRow(const Sheet& sh, int32_t r);
  static std::optional<uint32_t> ToRk(double v);
  void WriteRowCells(const Sheet& sh, const SheetPlan& plan, int32_t r);
  void WriteFormulaCell(const Sheet& sh, const SheetPlan& plan, int32_t r, const Cell& c);
  const Workbook& book_;
  WriteReport* report_;
  LinkTables tables_;
  FormulaPlanner planner_;
  RecordStream s_;
  std::vector<SheetPlan> plans_;
  std::vector<FormulaBytes> name_formulas_;
  bool names_verbatim_ = false;
  std::vector<SstEntry> sst_;
  uint32_t sst_refs_ = 0;
  std::map<size_t, size_t> boundsheet_pos_;
  size_t xf_count_ = 0;
  size_t index_pos_ = 0, defcolwidth_pos_ = 0;
  std::vector<size_t> index_blocks_;
  std::unordered_set<const RawRecord*> verbatim_;  // kept in place inside a block of their own
  std::map<uint16_t, int> dropped_;
  int cut_texts_ = 0;
  int sheets_emptied_ = 0;
};
}  // namespace darvik::wb::biffw
