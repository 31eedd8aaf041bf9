// The formula codec against real files (the shared corpus and samples, when present): every
// formula decodes, renders, and re-encodes to tokens that decode to the same formula. How often the
// bytes come out exactly as the file had them, and how often our token classes agree with the
// file's, is printed for the record.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>

#include "tests/workbook/extern_map_support.h"
#include "tests/workbook/formula_test_util.h"
#include "workbook/biff/biff_reader.h"
#include "workbook/biff/biff_write_tokens.h"
#include "workbook/core/error.h"
#include "workbook/formula/formula_tokens.h"

namespace darvik::wb {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> CorpusFiles() {
  std::vector<fs::path> files;
  for (const char* sub : {"corpus", "samples"}) {
    fs::path dir = fs::path(DARVIK_SHARED_DIR) / sub;
    if (!fs::is_directory(dir)) continue;
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (e.is_regular_file() && e.path().extension() == ".xls") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The workbook's own EXTERNSHEET table, as a writer keeping it unchanged would use it.
class BookMap : public test::WorkbookExternMap {
 public:
  explicit BookMap(const Workbook& book) : WorkbookExternMap(book), book_(book) {}
  uint16_t IndexFor(int16_t b, int16_t s1, int16_t s2) override {
    for (size_t i = 0; i < book_.extern_sheets.size(); ++i) {
      const ExternSheet& es = book_.extern_sheets[i];
      if (es.book < 0 || static_cast<size_t>(es.book) >= book_.external_books.size()) continue;
      bool self = book_.external_books[es.book].kind == ExternalBook::Kind::Self;
      bool same_book = b == kThisBook ? self : es.book == b;
      bool gone = es.first_sheet < 0 || es.last_sheet < 0;
      bool same_sheets = gone ? s1 == kDeletedSheet : (es.first_sheet == s1 && es.last_sheet == s2);
      if (same_book && same_sheets) return static_cast<uint16_t>(i);
    }
    return 0xFFFF;
  }
  uint16_t IndexForRef(const NodeRef& r) override {
    uint16_t first = IndexFor(r.book, r.sheet1, r.sheet2);
    if (r.extern_sheet >= 0 && first != 0xFFFF) {
      // The file's own entry, when it means the same as the first matching one.
      const ExternSheet& a = book_.extern_sheets[first];
      if (static_cast<size_t>(r.extern_sheet) < book_.extern_sheets.size()) {
        const ExternSheet& b = book_.extern_sheets[r.extern_sheet];
        bool gone_a = a.first_sheet < 0 || a.last_sheet < 0, gone_b = b.first_sheet < 0 || b.last_sheet < 0;
        if (a.book == b.book && (gone_a ? gone_b : (a.first_sheet == b.first_sheet && a.last_sheet == b.last_sheet)))
          return static_cast<uint16_t>(r.extern_sheet);
      }
    }
    return first;
  }
  std::pair<uint16_t, uint16_t> AddinFunction(std::string_view name) override {
    for (size_t i = 0; i < book_.extern_sheets.size(); ++i) {
      const ExternSheet& es = book_.extern_sheets[i];
      if (es.book < 0 || static_cast<size_t>(es.book) >= book_.external_books.size()) continue;
      const ExternalBook& eb = book_.external_books[es.book];
      if (eb.kind != ExternalBook::Kind::AddIn) continue;
      for (size_t k = 0; k < eb.names.size(); ++k)
        if (eb.names[k].name == name) return {static_cast<uint16_t>(k + 1), static_cast<uint16_t>(i)};
    }
    return {0, 0xFFFF};
  }

 private:
  const Workbook& book_;
};

struct Stats {
  size_t formulas = 0, unsupported = 0, exact = 0, class_nodes = 0, class_agree = 0;
  std::map<std::string, size_t> reasons, byte_diffs, class_diffs;
  std::map<std::string, std::string> examples;
  std::vector<std::string> failures;
};

std::string Hex(const std::vector<uint8_t>& v) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : v) {
    s += d[b >> 4];
    s += d[b & 15];
  }
  return s.size() > 160 ? s.substr(0, 160) + "..." : s;
}

std::string TokenName(uint8_t id) {
  static const char* base[] = {"?", "Exp", "Tbl", "Add", "Sub", "Mul", "Div", "Power", "Concat", "LT", "LE",
                               "EQ", "GE", "GT", "NE", "Isect", "List", "Range", "Uplus", "Uminus", "Percent",
                               "Paren", "MissArg", "Str", "Nlr", "Attr", "Sheet", "EndSheet", "Err", "Bool", "Int",
                               "Num"};
  static const char* cls[] = {"Array", "Func", "FuncVar", "Name", "Ref", "Area", "MemArea", "MemErr", "MemNoMem",
                              "MemFunc", "RefErr", "AreaErr", "RefN", "AreaN", "MemAreaN", "MemNoMemN", "?30",
                              "?31", "?32", "?33", "?34", "?35", "?36", "?37", "FuncCE", "NameX", "Ref3d",
                              "Area3d", "RefErr3d", "AreaErr3d", "?3E", "?3F"};
  if (id < 0x20) return base[id];
  if (id >= 0x80) return "?";
  return std::string(cls[id & 0x1F]) + "RVA"[((id >> 5) & 3) - 1];
}

// The token at which two token arrays first differ, named by what the file had there.
std::string FirstDifference(const std::vector<uint8_t>& file, const std::vector<uint8_t>& ours) {
  size_t i = 0;
  while (i < file.size() && i < ours.size() && file[i] == ours[i]) ++i;
  // Back up to the start of the token holding byte i: walk the file's tokens.
  size_t p = 0, start = 0;
  while (p < file.size() && p <= i) {
    start = p;
    uint8_t t = file[p];
    size_t n = 1;
    uint8_t b = ptg::BaseOf(t);
    if (t >= 0x20 && t < 0x80) {
      static const std::map<uint8_t, size_t> sizes = {
          {ptg::kArray, 8}, {ptg::kFunc, 3}, {ptg::kFuncVar, 4}, {ptg::kName, 5}, {ptg::kRef, 5},
          {ptg::kArea, 9}, {ptg::kMemArea, 7}, {ptg::kMemErr, 7}, {ptg::kMemNoMem, 7}, {ptg::kMemFunc, 3},
          {ptg::kRefErr, 5}, {ptg::kAreaErr, 9}, {ptg::kRefN, 5}, {ptg::kAreaN, 9}, {ptg::kNameX, 7},
          {ptg::kRef3d, 7}, {ptg::kArea3d, 11}, {ptg::kRefErr3d, 7}, {ptg::kAreaErr3d, 11}};
      auto it = sizes.find(b);
      n = it == sizes.end() ? file.size() : it->second;
    } else if (t == ptg::kStr && p + 2 < file.size()) {
      n = 3 + file[p + 1] * ((file[p + 2] & 1) ? 2 : 1);
    } else if (t == ptg::kAttr && p + 3 < file.size()) {
      n = file[p + 1] == ptg::kAttrChoose ? 4 + 2 * (file[p + 2] + 1) : 4;
    } else if (t == ptg::kInt) {
      n = 3;
    } else if (t == ptg::kNum) {
      n = 9;
    } else if (t == ptg::kErr || t == ptg::kBool) {
      n = 2;
    } else if (t == ptg::kExp || t == ptg::kTbl) {
      n = 5;
    }
    p += n;
  }
  if (i >= file.size()) return "ours longer";
  std::string name = TokenName(file[start]);
  if (file[start] == ptg::kAttr && start + 1 < file.size()) name += "/" + std::to_string(file[start + 1]);
  if (start < ours.size()) name += " -> " + TokenName(ours[start]);
  return name;
}

void Check(const Workbook& book, const Formula& f, FormulaUse use, int sheet, int32_t row, int32_t col,
           const std::string& where, Stats& st) {
  ++st.formulas;
  if (!f.unsupported.empty()) {
    ++st.unsupported;
    std::string reason = f.unsupported.substr(0, f.unsupported.find(" ("));
    ++st.reasons[reason];
    return;
  }
  std::string text = RenderFormula(f, book, sheet, row, col);
  if (text.empty() && st.failures.size() < 20) st.failures.push_back(where + ": renders empty");
  if (book.biff_version < 8) return;
  BookMap map(book);
  EncodedFormula e = EncodeFormulaBiff8(f, use, row, col, map);
  if (!e.unsupported.empty()) {
    if (st.failures.size() < 20) st.failures.push_back(where + ": encode: " + e.unsupported + " =" + text);
    return;
  }
  FormulaDecodeContext ctx = testing::Ctx(&book, use, use == FormulaUse::Cell || use == FormulaUse::Array ? row : 0,
                                          use == FormulaUse::Cell || use == FormulaUse::Array ? col : 0, 8, sheet);
  FormulaPtr back = DecodeFormula(e.rgce, e.extra, ctx);
  if (testing::Describe(*back) != testing::Describe(f) && st.failures.size() < 20)
    st.failures.push_back(where + ": round trip changed =" + text + " -> =" +
                          RenderFormula(*back, book, sheet, row, col));
  std::vector<uint8_t> ours = e.rgce;
  ours.insert(ours.end(), e.extra.begin(), e.extra.end());
  if (ours == f.biff8_tokens) {
    ++st.exact;
  } else {
    std::string k = FirstDifference(f.biff8_tokens, ours);
    if (++st.byte_diffs[k] == 1) st.examples[k] = where + " =" + text + "\n      file " + Hex(f.biff8_tokens) + "\n      ours " + Hex(ours);
  }
  // Our classes for the same tree, against the file's.
  Formula classed = f;
  AssignTokenClasses(classed, use);
  for (size_t i = 0; i < f.nodes.size(); ++i) {
    ++st.class_nodes;
    if (classed.nodes[i].tclass == f.nodes[i].tclass) {
      ++st.class_agree;
    } else {
      std::string k = std::to_string(static_cast<int>(f.nodes[i].kind)) + ":" +
                      std::to_string(static_cast<int>(f.nodes[i].tclass)) + "->" +
                      std::to_string(static_cast<int>(classed.nodes[i].tclass));
      if (++st.class_diffs[k] <= 3) st.class_diffs[k + " e.g. " + where + " =" + text] = 0;
    }
  }
}

TEST(FormulaCorpus, EveryFormulaDecodesRendersAndRoundTrips) {
  std::vector<fs::path> files = CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "no shared corpus at " << DARVIK_SHARED_DIR;
  Stats st;
  size_t books = 0;
  for (const fs::path& path : files) {
    std::unique_ptr<Workbook> book;
    try {
      book = ReadWorkbookFile(path.string());
    } catch (const WorkbookError&) {
      continue;  // refused files are the reader's concern
    }
    ++books;
    std::string file = path.filename().string();
    std::set<const Formula*> seen;
    for (size_t s = 0; s < book->sheets.size(); ++s) {
      const Sheet& sheet = *book->sheets[s];
      sheet.ForEachCell([&](int32_t row, const Cell& cell) {
        if (!cell.formula || cell.in_array() || !seen.insert(cell.formula.get()).second) return;
        // A shared formula is decoded once, with offsets; a cell's own formula with its address.
        FormulaUse use = FormulaUse::Cell;
        auto split = biffw::SplitBiff8Tokens(cell.formula->biff8_tokens);
        if (split && split->has_offset_refs) use = FormulaUse::Shared;
        Check(*book, *cell.formula, use, static_cast<int>(s), row, cell.col,
              file + " " + std::to_string(s + 1) + "!" + CellName(row, cell.col), st);
      });
      for (const ArrayFormula& a : sheet.arrays)
        if (a.formula)
          Check(*book, *a.formula, FormulaUse::Array, static_cast<int>(s), a.range.row1, a.range.col1,
                file + " array " + CellName(a.range.row1, a.range.col1), st);
    }
    for (const DefinedName& n : book->names)
      if (n.formula && !n.formula->nodes.empty())
        Check(*book, *n.formula, FormulaUse::Name, n.sheet_scope < 0 ? 0 : n.sheet_scope, 0, 0,
              file + " name " + n.name, st);
  }
  for (const std::string& f : st.failures) ADD_FAILURE() << f;

  size_t biff8 = st.formulas - st.unsupported;
  std::cout << "books " << books << ", formulas " << st.formulas << ", unsupported " << st.unsupported
            << ", byte-exact " << st.exact << ", token classes agree " << st.class_agree << "/" << st.class_nodes
            << " nodes\n";
  (void)biff8;
  std::vector<std::pair<size_t, std::string>> diffs;
  for (auto& [k, v] : st.byte_diffs) diffs.push_back({v, k});
  std::sort(diffs.rbegin(), diffs.rend());
  for (size_t i = 0; i < diffs.size() && i < 15; ++i)
    std::cout << "  bytes differ first at " << diffs[i].second << ": " << diffs[i].first << "\n    e.g. "
              << st.examples[diffs[i].second] << "\n";
  for (auto& [k, v] : st.reasons) std::cout << "  unsupported: " << k << ": " << v << "\n";
  for (auto& [k, v] : st.class_diffs)
    if (v || k.find(" e.g. ") != std::string::npos) std::cout << "  class " << k << (v ? ": " + std::to_string(v) : "") << "\n";
}

}  // namespace
}  // namespace darvik::wb
