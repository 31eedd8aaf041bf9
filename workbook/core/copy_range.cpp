#include "workbook/core/copy_range.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>


namespace darvik::wb {

namespace {

constexpr size_t kMaxXfs = 4050;         // what a BIFF8 file can hold
constexpr uint16_t kFirstUserFormat = 164;

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool Overlaps(const CellRange& a, const CellRange& b) {
  return a.row1 <= b.row2 && b.row1 <= a.row2 && a.col1 <= b.col2 && b.col1 <= a.col2;
}
bool Inside(const CellRange& inner, const CellRange& outer) {
  return inner.row1 >= outer.row1 && inner.row2 <= outer.row2 && inner.col1 >= outer.col1 &&
         inner.col2 <= outer.col2;
}

// Formats and formulas of the source workbook expressed in the destination's tables.
class Translator {
 public:
  Translator(const Workbook& src, Workbook& dst) : src_(src), dst_(dst), same_book_(&src == &dst) {}

  uint16_t MapXf(uint16_t xf) {
    if (same_book_) return xf;
    if (xf < xf_cache_.size() && xf_cache_[xf] >= 0) return static_cast<uint16_t>(xf_cache_[xf]);
    Xf x = src_.XfAt(xf);
    x.font = MapFont(x.font);
    x.format = MapFormat(x.format);
    if (!x.is_style) x.parent = MapStyle(x.parent);
    uint16_t out = FindOrAddXf(x);
    if (xf >= xf_cache_.size()) xf_cache_.resize(static_cast<size_t>(xf) + 1, -1);
    xf_cache_[xf] = out;
    return out;
  }

  // A formula for the destination. `moved`: it lands at another cell than in the source, so the
  // token bytes kept from the file no longer describe it.
  FormulaPtr Translate(const FormulaPtr& f, bool moved) {
    if (!f) return f;
    if (same_book_ && !moved) return f;
    auto it = formula_map_.find(f.get());
    if (it != formula_map_.end()) return it->second;
    // The token bytes kept from the file come along: a writer uses them only where they decode
    // to this very formula in its new place.
    auto out = MakeFormula(*f);
    formula_map_[f.get()] = out;  // before the nodes, for names that refer to themselves
    if (!same_book_)
      for (Node& n : out->nodes) TranslateNode(n);
    return out;
  }

 private:
  uint16_t MapFont(uint16_t font) {
    const Font& f = src_.FontAt(font);
    for (size_t i = 0; i < dst_.fonts.size(); ++i)
      if (dst_.fonts[i] == f) return static_cast<uint16_t>(i);
    dst_.fonts.push_back(f);
    return static_cast<uint16_t>(dst_.fonts.size() - 1);
  }

  uint16_t MapFormat(uint16_t index) {
    auto own = src_.formats.find(index);
    if (own == src_.formats.end()) return index;  // built-in: the same number everywhere
    for (const auto& [i, code] : dst_.formats)
      if (code == own->second) return i;
    uint16_t next = kFirstUserFormat;
    for (const auto& [i, code] : dst_.formats) next = std::max<uint16_t>(next, static_cast<uint16_t>(i + 1));
    dst_.formats[next] = own->second;
    return next;
  }

  // A cell format's parent style: the destination's equal style, or Normal.
  uint16_t MapStyle(uint16_t parent) {
    if (parent >= src_.xfs.size()) return 0;
    Xf s = src_.xfs[parent];
    s.font = MapFont(s.font);
    s.format = MapFormat(s.format);
    for (size_t i = 0; i < dst_.xfs.size(); ++i)
      if (dst_.xfs[i].is_style && dst_.xfs[i] == s) return static_cast<uint16_t>(i);
    return 0;
  }

  uint16_t FindOrAddXf(const Xf& x) {
    for (size_t i = 0; i < dst_.xfs.size(); ++i)
      if (dst_.xfs[i] == x) return static_cast<uint16_t>(i);
    if (dst_.xfs.size() >= kMaxXfs) return 15;  // the file format's limit: the default format
    dst_.xfs.push_back(x);
    return static_cast<uint16_t>(dst_.xfs.size() - 1);
  }

  int MapSheet(int s) const {
    if (s < 0 || s >= static_cast<int>(src_.sheets.size())) return -1;
    return dst_.SheetIndex(src_.sheets[s]->name);
  }

  bool IsSelfBook(int book) const {
    return book >= 0 && book < static_cast<int>(src_.external_books.size()) &&
           src_.external_books[book].kind == ExternalBook::Kind::Self;
  }

  // The destination's entry for a source external book (a copy is added when it has none).
  int MapBook(int book) {
    if (book < 0 || book >= static_cast<int>(src_.external_books.size())) return -1;
    auto it = book_map_.find(book);
    if (it != book_map_.end()) return it->second;
    const ExternalBook& sb = src_.external_books[book];
    int out = -1;
    for (size_t i = 0; i < dst_.external_books.size() && out < 0; ++i) {
      const ExternalBook& db = dst_.external_books[i];
      if (db.kind == sb.kind && (sb.kind == ExternalBook::Kind::Self || sb.kind == ExternalBook::Kind::AddIn ||
                                 EqualsNoCase(db.path, sb.path)))
        out = static_cast<int>(i);
    }
    if (out < 0) {
      dst_.external_books.push_back(sb);
      out = static_cast<int>(dst_.external_books.size() - 1);
    } else if (sb.kind == ExternalBook::Kind::External) {
      // Cached values the destination's link lacks come along, sheet by sheet name.
      for (size_t s = 0; s < sb.cached.size(); ++s) {
        int ds = MapBookSheet(book, out, static_cast<int>(s));
        if (ds < 0) continue;
        ExternalBook& db = dst_.external_books[out];
        if (static_cast<int>(db.cached.size()) <= ds) db.cached.resize(ds + 1);
        for (const auto& [pos, v] : sb.cached[s]) db.cached[ds].emplace(pos, v);
      }
    }
    book_map_[book] = out;
    return out;
  }

  // A sheet of a source external book as a sheet of the destination's link to it (by name).
  int MapBookSheet(int src_book, int dst_book, int sheet) {
    const ExternalBook& sb = src_.external_books[src_book];
    ExternalBook& db = dst_.external_books[dst_book];
    if (sheet < 0 || sheet >= static_cast<int>(sb.sheet_names.size())) return sheet;
    for (size_t i = 0; i < db.sheet_names.size(); ++i)
      if (EqualsNoCase(db.sheet_names[i], sb.sheet_names[sheet])) return static_cast<int>(i);
    db.sheet_names.push_back(sb.sheet_names[sheet]);
    return static_cast<int>(db.sheet_names.size() - 1);
  }

  // The destination's EXTERNSHEET entry for a source entry (added when missing), or -1.
  int MapExternSheet(int es) {
    if (es < 0 || es >= static_cast<int>(src_.extern_sheets.size())) return -1;
    ExternSheet e = src_.extern_sheets[es];
    int book = MapBook(e.book);
    if (book < 0) return -1;
    if (IsSelfBook(e.book)) {
      auto map = [&](int s) { return s >= 0 ? (MapSheet(s) >= 0 ? MapSheet(s) : kDeletedSheet) : s; };
      e.first_sheet = map(e.first_sheet);
      e.last_sheet = map(e.last_sheet);
    } else {
      e.first_sheet = MapBookSheet(e.book, book, e.first_sheet);
      e.last_sheet = MapBookSheet(e.book, book, e.last_sheet);
    }
    e.book = book;
    for (size_t i = 0; i < dst_.extern_sheets.size(); ++i) {
      const ExternSheet& d = dst_.extern_sheets[i];
      if (d.book == e.book && d.first_sheet == e.first_sheet && d.last_sheet == e.last_sheet)
        return static_cast<int>(i);
    }
    dst_.extern_sheets.push_back(e);
    return static_cast<int>(dst_.extern_sheets.size() - 1);
  }

  // A name of a source external book (add-in function names among them) in the destination's link.
  int MapExternName(int src_es, int name_index) {
    const ExternSheet& e = src_.extern_sheets[src_es];
    if (e.book < 0 || e.book >= static_cast<int>(src_.external_books.size())) return -1;
    const ExternalBook& sb = src_.external_books[e.book];
    if (name_index < 0 || name_index >= static_cast<int>(sb.names.size())) return -1;
    ExternalBook& db = dst_.external_books[MapBook(e.book)];
    const ExternalName& n = sb.names[name_index];
    for (size_t i = 0; i < db.names.size(); ++i)
      if (EqualsNoCase(db.names[i].name, n.name) && db.names[i].sheet_index == n.sheet_index)
        return static_cast<int>(i);
    db.names.push_back(n);
    return static_cast<int>(db.names.size() - 1);
  }

  // The destination's name of the same name and scope; added, formula translated, when missing.
  int MapName(uint32_t index) {
    auto it = name_map_.find(index);
    if (it != name_map_.end()) return it->second;
    if (index >= src_.names.size()) return -1;
    const DefinedName& sn = src_.names[index];
    int scope = -1;
    if (sn.sheet_scope >= 0) {
      scope = MapSheet(sn.sheet_scope);
      if (scope < 0) {
        name_map_[index] = -1;
        return -1;
      }
    }
    for (size_t i = 0; i < dst_.names.size(); ++i) {
      const DefinedName& dn = dst_.names[i];
      if (dn.sheet_scope == scope && dn.builtin == sn.builtin && EqualsNoCase(dn.name, sn.name)) {
        name_map_[index] = static_cast<int>(i);
        return static_cast<int>(i);
      }
    }
    DefinedName added = sn;
    added.sheet_scope = scope;
    added.formula = nullptr;
    dst_.names.push_back(std::move(added));
    int out = static_cast<int>(dst_.names.size() - 1);
    name_map_[index] = out;
    FormulaPtr f = Translate(sn.formula, true);
    dst_.names[out].formula = std::move(f);
    return out;
  }

  static void MakeError(Node& n, ErrorCode e) {
    n.kind = NodeKind::Error;
    n.payload.error = e;
  }

  void TranslateNode(Node& n) {
    switch (n.kind) {
      case NodeKind::Ref3d:
      case NodeKind::Area3d:
      case NodeKind::RefErr3d:
      case NodeKind::AreaErr3d: {
        NodeRef& r = n.payload.ref;
        r.extern_sheet = -1;
        if (r.book == kThisBook || IsSelfBook(r.book)) {
          r.book = kThisBook;
          int s1 = r.sheet1 >= 0 ? MapSheet(r.sheet1) : r.sheet1;
          int s2 = r.sheet2 >= 0 ? MapSheet(r.sheet2) : r.sheet2;
          if ((r.sheet1 >= 0 && s1 < 0) || (r.sheet2 >= 0 && s2 < 0)) {
            // The destination has no sheet of that name: the reference becomes #REF!.
            if (n.kind == NodeKind::Ref3d) n.kind = NodeKind::RefErr3d;
            if (n.kind == NodeKind::Area3d) n.kind = NodeKind::AreaErr3d;
            r.sheet1 = r.sheet2 = kDeletedSheet;
          } else {
            r.sheet1 = static_cast<int16_t>(std::min(s1, s2));
            r.sheet2 = static_cast<int16_t>(std::max(s1, s2));
          }
        } else {
          int b = MapBook(r.book);
          if (b >= 0) {
            int s1 = MapBookSheet(r.book, b, r.sheet1), s2 = MapBookSheet(r.book, b, r.sheet2);
            r.sheet1 = static_cast<int16_t>(s1);
            r.sheet2 = static_cast<int16_t>(s2);
          }
          if (b < 0) {
            if (n.kind == NodeKind::Ref3d) n.kind = NodeKind::RefErr3d;
            if (n.kind == NodeKind::Area3d) n.kind = NodeKind::AreaErr3d;
            r.book = kThisBook;
            r.sheet1 = r.sheet2 = kDeletedSheet;
          } else {
            r.book = static_cast<int16_t>(b);
          }
        }
        break;
      }
      case NodeKind::Name: {
        int i = MapName(n.payload.index);
        if (i < 0) MakeError(n, ErrorCode::Name);
        else n.payload.index = static_cast<uint32_t>(i);
        break;
      }
      case NodeKind::ExternName: {
        int src_es = n.payload.ext.extern_sheet;
        int es = MapExternSheet(src_es);
        int name = es < 0 ? -1 : MapExternName(src_es, n.payload.ext.name_index);
        if (name < 0) {
          MakeError(n, ErrorCode::Name);
        } else {
          n.payload.ext.extern_sheet = es;
          n.payload.ext.name_index = name;
        }
        break;
      }
      default: break;
    }
  }

  const Workbook& src_;
  Workbook& dst_;
  bool same_book_;
  std::vector<int32_t> xf_cache_;  // source XF index -> destination index, -1 until mapped
  std::unordered_map<const Formula*, FormulaPtr> formula_map_;
  std::unordered_map<uint32_t, int> name_map_;
  std::unordered_map<int, int> book_map_;
};

}  // namespace

void RemoveArrayFormula(Sheet& sheet, int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(sheet.arrays.size())) return;
  CellRange range = sheet.arrays[index].range;
  sheet.arrays.erase(sheet.arrays.begin() + index);
  for (int32_t r = 0; r < sheet.row_count(); ++r) {
    Row* row = sheet.RowAt(r);
    for (Cell& c : row->cells) {
      if (!c.in_array()) continue;
      const int32_t a = sheet.ArrayIndex(r, c);
      if (a == index && range.contains(r, c.col)) {
        sheet.ClearGroup(r, c);
        c.formula = nullptr;
        c.calc = 0;
      } else if (a > index) {
        sheet.SetArrayIndex(r, c, a - 1);
      }
    }
  }
}

CopyOutcome CopyRange(const Workbook& src, int src_sheet, const CellRange& block, Workbook& dst, int dst_sheet,
                      int32_t dst_row, int32_t dst_col) {
  CopyOutcome outcome;
  const Sheet& from = *src.sheets.at(src_sheet);
  Sheet& to = *dst.sheets.at(dst_sheet);
  const int32_t dr = dst_row - block.row1, dc = dst_col - block.col1;
  const CellRange target{dst_row, dst_col, block.row2 + dr, block.col2 + dc};
  const bool moved = !(&src == &dst && src_sheet == dst_sheet && dr == 0 && dc == 0);
  Translator tr(src, dst);

  // Everything is taken from the source before the destination changes: it may be the same sheet.
  std::vector<std::pair<int32_t, ArrayFormula>> arrays;  // source index, formula wholly inside
  for (size_t i = 0; i < from.arrays.size(); ++i)
    if (from.arrays[i].formula && Inside(from.arrays[i].range, block))
      arrays.push_back({static_cast<int32_t>(i), from.arrays[i]});
  std::vector<CellRange> merged;
  for (const CellRange& m : from.merged)
    if (Inside(m, block)) merged.push_back(m);
  auto array_inside = [&](int32_t index) {
    return std::any_of(arrays.begin(), arrays.end(), [&](const auto& a) { return a.first == index; });
  };

  // The destination's new cells in row order (row_start[k] is where block row k begins), and for
  // each the source array it is part of, or -1.
  const int32_t rows = block.row2 - block.row1 + 1;
  std::vector<Cell> fresh;
  std::vector<int32_t> fresh_array;
  std::vector<size_t> row_start(static_cast<size_t>(rows) + 1, 0);
  from.ForEachCellIn(block, [&](int32_t r, const Cell& c) {
    ++row_start[r - block.row1 + 1];
    Cell& d = fresh.emplace_back();
    int32_t& array = fresh_array.emplace_back(-1);
    d.col = static_cast<uint16_t>(c.col + dc);
    d.xf = tr.MapXf(c.xf);
    d.value = c.value;
    if (c.in_array()) {
      if (const int32_t a = from.ArrayIndex(r, c); a >= 0 && array_inside(a)) array = a;
      // an array formula cut by the block: its value only
    } else if (c.formula && !c.in_table() &&
               !(!c.formula->nodes.empty() && c.formula->nodes[0].kind == NodeKind::Table) &&
               // a formula we could not decode is kept only where its stored tokens still apply
               (c.formula->unsupported.empty() || !moved)) {
      d.formula = tr.Translate(c.formula, moved);
    }
  });
  for (int32_t k = 0; k < rows; ++k) row_start[k + 1] += row_start[k];

  // Destination array formulas and merged areas the block covers give way.
  for (int32_t i = static_cast<int32_t>(to.arrays.size()) - 1; i >= 0; --i)
    if (Overlaps(to.arrays[i].range, target)) {
      RemoveArrayFormula(to, i);
      outcome.arrays_renumbered = true;
    }
  std::erase_if(to.merged, [&](const CellRange& m) { return Inside(m, target); });

  std::unordered_map<int32_t, int32_t> array_map;
  for (auto& [index, af] : arrays) {
    ArrayFormula copy = af;
    copy.range = CellRange{af.range.row1 + dr, af.range.col1 + dc, af.range.row2 + dr, af.range.col2 + dc};
    copy.formula = tr.Translate(af.formula, moved);
    to.arrays.push_back(std::move(copy));
    array_map[index] = static_cast<int32_t>(to.arrays.size() - 1);
  }

  // Each destination row: the block's columns replaced by the new cells in one step.
  for (size_t i = 0; i < fresh.size(); ++i)
    if (fresh_array[i] >= 0) {
      fresh_array[i] = array_map.at(fresh_array[i]);
      fresh[i].formula = to.arrays[fresh_array[i]].formula;
    }
  for (int32_t k = 0; k < rows; ++k) {
    auto first = fresh.begin() + static_cast<ptrdiff_t>(row_start[k]);
    auto last = fresh.begin() + static_cast<ptrdiff_t>(row_start[k + 1]);
    const int32_t r = block.row1 + k + dr;
    Row* row = to.RowAt(r);
    if (!row) {
      if (first == last) continue;
      to.GetOrCreate(r, first->col);  // the row, with a cell the splice replaces
      row = to.RowAt(r);
    }
    auto& cells = row->cells;
    auto lo = std::lower_bound(cells.begin(), cells.end(), target.col1,
                               [](const Cell& c, int32_t col) { return c.col < col; });
    auto hi = std::upper_bound(lo, cells.end(), target.col2,
                               [](int32_t col, const Cell& c) { return col < c.col; });
    for (auto it = lo; it != hi; ++it) to.ClearGroup(r, *it);
    auto at = cells.erase(lo, hi);
    at = cells.insert(at, std::make_move_iterator(first), std::make_move_iterator(last));
    for (size_t i = row_start[k]; i < row_start[k + 1]; ++i, ++at)
      if (fresh_array[i] >= 0) to.SetArrayIndex(r, *at, fresh_array[i]);
  }
  // Rows left empty at the end of the sheet are dropped, as erasing cells does.
  if (to.row_count() > 0) to.Erase(to.row_count() - 1, kMaxCols);

  for (const CellRange& m : merged) to.merged.push_back({m.row1 + dr, m.col1 + dc, m.row2 + dr, m.col2 + dc});
  return outcome;
}

}  // namespace darvik::wb
