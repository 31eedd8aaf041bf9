// Planning before anything is written: token bytes for every formula (encoding may add entries
// to the external-reference tables the globals hold) and the shared-string table.
#include <algorithm>

#include "workbook/biff/book_writer.h"
#include "workbook/core/error.h"
#include "workbook/core/text.h"
#include "workbook/formula/function_info.h"

namespace darvik::wb::biffw {

bool CallsWhatWeCannotCompute(const Formula& f) {
  if (f.is_volatile || !f.unsupported.empty()) return true;
  for (const Node& n : f.nodes) {
    if (n.kind == NodeKind::NamedCall) return true;
    if (n.kind == NodeKind::Func) {
      const FunctionInfo* info = FunctionById(n.payload.func);
      if (!info || (!info->special_form && !FunctionImplementation(n.payload.func))) return true;
    }
  }
  return false;
}

std::vector<SstEntry> ReadOriginalSst(const Workbook& book) {
  std::vector<SstEntry> out;
  if (book.biff_version != 8) return out;
  const RawRecord* sst = nullptr;
  for (const RawRecord& r : book.records)
    if (r.id == kSst) sst = &r;
  if (!sst) return out;
  std::vector<const std::vector<uint8_t>*> parts{&sst->data};
  for (const auto& c : sst->continues) parts.push_back(&c);
  size_t part = 0, at = 8;
  auto avail = [&]() {
    while (part < parts.size() && at >= parts[part]->size()) {
      ++part;
      at = 0;
    }
    return part < parts.size();
  };
  auto byte = [&]() -> int {
    if (!avail()) return -1;
    return (*parts[part])[at++];
  };
  auto bytes = [&](size_t n, std::vector<uint8_t>& v) {
    for (size_t i = 0; i < n; ++i) {
      int b = byte();
      if (b < 0) return false;
      v.push_back(static_cast<uint8_t>(b));
    }
    return true;
  };
  uint32_t unique = Get32(sst->data, 4);
  for (uint32_t i = 0; i < unique; ++i) {
    std::vector<uint8_t> h;
    if (!bytes(3, h)) break;
    size_t cch = h[0] | (h[1] << 8);
    uint8_t flags = h[2];
    size_t runs = 0, ext = 0;
    std::vector<uint8_t> tmp;
    if (flags & 0x08) {
      if (!bytes(2, tmp)) break;
      runs = tmp[0] | (tmp[1] << 8);
    }
    tmp.clear();
    if (flags & 0x04) {
      if (!bytes(4, tmp)) break;
      ext = Get32(tmp, 0);
    }
    SstEntry e;
    bool high = flags & 0x01;
    bool ok = true;
    for (size_t k = 0; k < cch && ok; ++k) {
      if (part < parts.size() && at >= parts[part]->size()) {
        // Characters continue in the next record, which starts with a fresh flags byte.
        ++part;
        at = 0;
        int f = byte();
        if (f < 0) { ok = false; break; }
        high = f & 0x01;
      }
      int lo = byte();
      int hi = high ? byte() : 0;
      if (lo < 0 || hi < 0) { ok = false; break; }
      e.text += static_cast<char16_t>(lo | (hi << 8));
    }
    if (!ok || !bytes(runs * 4, e.runs) || ext > (1u << 20) || !bytes(ext, e.ext)) break;
    out.push_back(std::move(e));
  }
  return out;
}

void BookWriter::PlanFormulas() {
  plans_.resize(book_.sheets.size());
  for (size_t si = 0; si < book_.sheets.size(); ++si) {
    const Sheet& sh = *book_.sheets[si];
    if (!IsCellSheet(sh)) continue;
    SheetPlan& plan = plans_[si];
    int sheet = static_cast<int>(si);
    for (size_t a = 0; a < sh.arrays.size(); ++a) {
      const ArrayFormula& af = sh.arrays[a];
      if (af.formula)
        plan.arrays.push_back(planner_.Plan(*af.formula, FormulaUse::Array, sheet, af.range.row1,
                                            af.range.col1,
                                            Where(sheet, af.range.row1, af.range.col1)));
      else
        plan.arrays.emplace_back();
    }
    sh.ForEachCell([&](int32_t row, const Cell& c) {
      if (!c.formula || ArrayOf(sh, row, c) >= 0 || TableOf(sh, row, c) >= 0) return;
      plan.formulas.emplace(CellKey(row, c.col),
                            planner_.Plan(*c.formula, FormulaUse::Cell, sheet, row, c.col,
                                          Where(sheet, row, c.col)));
    });
  }
  names_verbatim_ = false;
  if (biff8()) {
    size_t kept = 0;
    for (const RawRecord& r : book_.records)
      if (r.id == kName) ++kept;
    names_verbatim_ = kept == book_.names.size() && kept > 0;
  }
  if (!names_verbatim_) {
    for (const DefinedName& n : book_.names) {
      if (n.formula)
        name_formulas_.push_back(planner_.Plan(*n.formula, FormulaUse::Name,
                                               n.sheet_scope >= 0 ? n.sheet_scope : 0, 0, 0,
                                               n.name));
      else
        name_formulas_.emplace_back();
    }
  }
}

bool BookWriter::ValueOnly(const Sheet& sh, const SheetPlan& plan, int32_t r, const Cell& c) {
  if (!c.formula || ArrayOf(sh, r, c) >= 0 || TableOf(sh, r, c) >= 0) return false;
  auto it = plan.formulas.find(CellKey(r, c.col));
  return it != plan.formulas.end() && it->second.value_only;
}

int32_t BookWriter::ArrayOf(const Sheet& sh, int32_t r, const Cell& c) {
  const int32_t a = sh.ArrayIndex(r, c);
  return a >= 0 && a < static_cast<int32_t>(sh.arrays.size()) && sh.arrays[a].formula ? a : -1;
}

int32_t BookWriter::TableOf(const Sheet& sh, int32_t r, const Cell& c) {
  const int32_t t = sh.TableIndex(r, c);
  return t >= 0 && t < static_cast<int32_t>(sh.tables.size()) ? t : -1;
}

void BookWriter::BuildSst() {
  std::vector<SstEntry> original = ReadOriginalSst(book_);
  std::map<std::tuple<std::u16string, std::vector<uint8_t>, std::vector<uint8_t>>, uint32_t> index;
  for (size_t si = 0; si < book_.sheets.size(); ++si) {
    const Sheet& sh = *book_.sheets[si];
    if (!IsCellSheet(sh)) continue;
    std::unordered_map<uint32_t, uint32_t> kept;  // LABELSST of the file: cell -> string
    if (!original.empty())
      for (const RawRecord& r : sh.records)
        if (r.id == kLabelSst && r.data.size() >= 10)
          kept[CellKey(Get16(r.data, 0), Get16(r.data, 2))] = Get32(r.data, 6);
    if (!original.empty())
      for (const Sheet::LabelSst& l : sh.label_sst) kept[CellKey(l.row, l.col)] = l.sst;
    SheetPlan& plan = plans_[si];
    sh.ForEachCell([&](int32_t row, const Cell& c) {
      if ((c.formula && !ValueOnly(sh, plan, row, c)) || !c.value.is_text()) return;
      SstEntry e;
      e.text = Utf8ToUtf16(c.value.text());
      if (e.text.size() > kMaxCellTextChars) {
        e.text = ToUtf16Limited(c.value.text(), kMaxCellTextChars);
        ++cut_texts_;
      }
      auto k = kept.find(CellKey(row, c.col));
      if (k != kept.end() && k->second < original.size() && original[k->second].text == e.text) {
        e.runs = original[k->second].runs;
        e.ext = original[k->second].ext;
      }
      auto key = std::make_tuple(e.text, e.runs, e.ext);
      auto it = index.find(key);
      uint32_t isst;
      if (it == index.end()) {
        isst = static_cast<uint32_t>(sst_.size());
        index.emplace(std::move(key), isst);
        sst_.push_back(std::move(e));
      } else {
        isst = it->second;
      }
      plan.sst[CellKey(row, c.col)] = isst;
      ++sst_refs_;
    });
  }
}

}  // namespace darvik::wb::biffw
