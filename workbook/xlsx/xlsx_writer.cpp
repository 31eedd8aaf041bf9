#include "workbook/xlsx/xlsx_writer.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <unordered_map>

#include "workbook/biff/book_writer.h"
#include "workbook/core/error.h"
#include "workbook/core/text.h"
#include "workbook/formula/formula_codec.h"
#include "workbook/xlsx/external_links.h"
#include "workbook/xlsx/xlsx_carry.h"
#include "workbook/xlsx/xlsx_common.h"
#include "workbook/xlsx/xlsx_reader.h"
#include "workbook/xlsx/xml_sax.h"
#include "workbook/xlsx/zip_package.h"

namespace darvik::wb::xlsx {

namespace {

constexpr const char kDecl[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";


void Esc(std::string& out, std::string_view text, bool attribute = false) { AppendEscaped(out, ValidUtf8(text), attribute); }

std::string Num(double v) { return FormatShortest(v); }

void Attr(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  Esc(out, value, true);
  out += '"';
}
void Attr(std::string& out, std::string_view name, int64_t value) { Attr(out, name, std::to_string(value)); }

std::string ColorXml(std::string_view element, uint16_t index) {
  std::string out = "<" + std::string(element);
  if (index == kColorAutomatic) out += " auto=\"1\"";
  else if (index <= 65) Attr(out, "indexed", index);
  else out += " auto=\"1\"";
  return out + "/>";
}

// A font's properties, written alike in the styles' fonts and the shared strings' runs: its name
// (Arial when it has none), bold to shadow, and underline with vertical alignment.
std::string FontName(const Font& f) { return f.name.empty() ? std::string("Arial") : f.name; }
void FontStyleXml(std::string& out, const Font& f) {
  if (f.weight >= 600) out += "<b/>";
  if (f.italic) out += "<i/>";
  if (f.strikeout) out += "<strike/>";
  if (f.outline) out += "<outline/>";
  if (f.shadow) out += "<shadow/>";
}
void FontLineXml(std::string& out, const Font& f) {
  if (f.underline == 1) out += "<u/>";
  if (f.underline == 2) out += "<u val=\"double\"/>";
  if (f.underline == 0x21) out += "<u val=\"singleAccounting\"/>";
  if (f.underline == 0x22) out += "<u val=\"doubleAccounting\"/>";
  if (f.escapement == 1) out += "<vertAlign val=\"superscript\"/>";
  if (f.escapement == 2) out += "<vertAlign val=\"subscript\"/>";
}

// ---------------------------------------------------------------------------------------------
// Styles

struct StyleTables {
  std::string xml;
  std::vector<int> cell_xf;   // model XF index -> cellXfs index
  std::vector<int> style_xf;  // model XF index -> cellStyleXfs index
};

StyleTables BuildStyles(const Workbook& book) {
  StyleTables t;
  const size_t n = book.xfs.size();
  t.cell_xf.assign(n, 0);
  t.style_xf.assign(n, 0);
  std::vector<size_t> styles, cells;
  for (size_t i = 0; i < n; ++i) (book.xfs[i].is_style ? styles : cells).push_back(i);
  if (styles.empty()) styles.push_back(SIZE_MAX);  // a default Normal style
  // The model's default cell format (15) becomes the file's first, as a cell without a style uses
  // it.
  std::stable_partition(cells.begin(), cells.end(), [](size_t i) { return i == 15; });
  if (cells.empty()) cells.push_back(SIZE_MAX);
  for (size_t k = 0; k < styles.size(); ++k)
    if (styles[k] != SIZE_MAX) t.style_xf[styles[k]] = static_cast<int>(k);
  for (size_t k = 0; k < cells.size(); ++k)
    if (cells[k] != SIZE_MAX) t.cell_xf[cells[k]] = static_cast<int>(k);

  std::vector<std::string> fills = {"<fill><patternFill patternType=\"none\"/></fill>",
                                    "<fill><patternFill patternType=\"gray125\"/></fill>"};
  std::vector<std::string> borders = {"<border><left/><right/><top/><bottom/><diagonal/></border>"};
  auto index_of = [](std::vector<std::string>& list, std::string item) {
    auto it = std::find(list.begin(), list.end(), item);
    if (it != list.end()) return static_cast<int>(it - list.begin());
    list.push_back(std::move(item));
    return static_cast<int>(list.size() - 1);
  };
  const BookPackage& pkg = book.package;
  // A fill, border or colour the model approximates goes back as the package had it, while the
  // model still holds what it was read as.
  auto fill_of = [&](const Xf& x, size_t model) {
    if (auto k = model == SIZE_MAX ? pkg.fills.end() : pkg.fills.find(static_cast<uint16_t>(model));
        k != pkg.fills.end() && k->second.pattern == x.fill_pattern && k->second.fg == x.fill_fg &&
        k->second.bg == x.fill_bg)
      return index_of(fills, k->second.xml);
    if (x.fill_pattern == 0) return 0;
    std::string f = "<fill><patternFill patternType=\"";
    f += kFillPatterns[std::min<size_t>(x.fill_pattern, std::size(kFillPatterns) - 1)];
    f += "\">" + ColorXml("fgColor", x.fill_fg) + ColorXml("bgColor", x.fill_bg) + "</patternFill></fill>";
    return index_of(fills, f);
  };
  auto line = [&](const char* name, const BorderLine& l) {
    std::string s = "<" + std::string(name);
    if (l.style == 0) return s + "/>";
    s += " style=\"" + std::string(kBorderStyles[std::min<size_t>(l.style, std::size(kBorderStyles) - 1)]) + "\">";
    return s + ColorXml("color", l.color) + "</" + name + ">";
  };
  auto border_of = [&](const Xf& x, size_t model) {
    if (auto k = model == SIZE_MAX ? pkg.borders.end() : pkg.borders.find(static_cast<uint16_t>(model));
        k != pkg.borders.end() && k->second.left == x.left && k->second.right == x.right &&
        k->second.top == x.top && k->second.bottom == x.bottom && k->second.diagonal == x.diagonal &&
        k->second.up == x.diag_up && k->second.down == x.diag_down)
      return index_of(borders, k->second.xml);
    std::string b = "<border";
    if (x.diag_up) b += " diagonalUp=\"1\"";
    if (x.diag_down) b += " diagonalDown=\"1\"";
    b += ">" + line("left", x.left) + line("right", x.right) + line("top", x.top) + line("bottom", x.bottom) +
         line("diagonal", x.diag_up || x.diag_down ? x.diagonal : BorderLine{}) + "</border>";
    return index_of(borders, b);
  };
  auto xf_xml = [&](size_t model, bool style) {
    Xf x = model == SIZE_MAX ? Xf{} : book.xfs[model];
    std::string s = "<xf";
    Attr(s, "numFmtId", x.format);
    Attr(s, "fontId", x.font < book.fonts.size() ? x.font : 0);
    Attr(s, "fillId", fill_of(x, model));
    Attr(s, "borderId", border_of(x, model));
    if (!style) {
      int parent = x.parent < n && book.xfs[x.parent].is_style ? t.style_xf[x.parent] : 0;
      Attr(s, "xfId", parent);
    }
    if (x.prefix_123) s += " quotePrefix=\"1\"";
    static constexpr const char* kApply[] = {"applyNumberFormat", "applyFont", "applyAlignment",
                                             "applyBorder", "applyFill", "applyProtection"};
    uint8_t used = style ? static_cast<uint8_t>(~x.used_attributes & 0x3F) : x.used_attributes;
    for (int i = 0; i < 6; ++i)
      if (used & (1 << i)) Attr(s, kApply[i], 1);
    std::string align;
    if (x.halign != HAlign::General) align += " horizontal=\"" + std::string(kHAligns[static_cast<int>(x.halign)]) + "\"";
    if (x.valign != VAlign::Bottom && static_cast<size_t>(x.valign) < std::size(kVAligns))
      align += " vertical=\"" + std::string(kVAligns[static_cast<int>(x.valign)]) + "\"";
    if (x.rotation) align += " textRotation=\"" + std::to_string(x.rotation) + "\"";
    if (x.wrap) align += " wrapText=\"1\"";
    if (x.indent) align += " indent=\"" + std::to_string(x.indent) + "\"";
    if (x.justify_last) align += " justifyLastLine=\"1\"";
    if (x.shrink) align += " shrinkToFit=\"1\"";
    if (x.reading_order) align += " readingOrder=\"" + std::to_string(x.reading_order) + "\"";
    std::string prot;
    if (!x.locked) prot += " locked=\"0\"";
    if (x.formula_hidden) prot += " hidden=\"1\"";
    if (align.empty() && prot.empty()) return s + "/>";
    s += ">";
    if (!align.empty()) s += "<alignment" + align + "/>";
    if (!prot.empty()) s += "<protection" + prot + "/>";
    return s + "</xf>";
  };
  std::string style_xfs, cell_xfs;
  for (size_t m : styles) style_xfs += xf_xml(m, true);
  for (size_t m : cells) cell_xfs += xf_xml(m, false);

  std::string& out = t.xml;
  out = kDecl;
  out += "<styleSheet xmlns=\"" + std::string(kNsMain) + "\">";
  if (!book.formats.empty()) {
    out += "<numFmts count=\"" + std::to_string(book.formats.size()) + "\">";
    for (const auto& [id, code] : book.formats) {
      out += "<numFmt";
      Attr(out, "numFmtId", id);
      Attr(out, "formatCode", code);
      out += "/>";
    }
    out += "</numFmts>";
  }
  std::vector<Font> fonts = book.fonts;
  if (fonts.empty()) fonts.push_back(Font{});
  out += "<fonts count=\"" + std::to_string(fonts.size()) + "\">";
  for (size_t i = 0; i < fonts.size(); ++i) {
    const Font& f = fonts[i];
    out += "<font>";
    FontStyleXml(out, f);
    FontLineXml(out, f);
    out += "<sz val=\"" + Num(f.height / 20.0) + "\"/>";
    if (auto k = pkg.font_colors.find(static_cast<uint16_t>(i)); k != pkg.font_colors.end() && k->second.read_as == f.color)
      out += k->second.xml;
    else if (f.color != kColorAutomatic)
      out += ColorXml("color", f.color);
    out += "<name";
    Attr(out, "val", FontName(f));
    out += "/>";
    if (f.family) out += "<family val=\"" + std::to_string(f.family) + "\"/>";
    if (f.charset) out += "<charset val=\"" + std::to_string(f.charset) + "\"/>";
    out += "</font>";
  }
  out += "</fonts>";
  out += "<fills count=\"" + std::to_string(fills.size()) + "\">";
  for (const auto& f : fills) out += f;
  out += "</fills><borders count=\"" + std::to_string(borders.size()) + "\">";
  for (const auto& b : borders) out += b;
  out += "</borders>";
  out += "<cellStyleXfs count=\"" + std::to_string(styles.size()) + "\">" + style_xfs + "</cellStyleXfs>";
  out += "<cellXfs count=\"" + std::to_string(cells.size()) + "\">" + cell_xfs + "</cellXfs>";
  std::string named;
  size_t named_count = 0;
  bool have_normal = false;
  for (const Style& s : book.styles) {
    if (s.xf >= n || !book.xfs[s.xf].is_style) continue;
    std::string name = s.name;
    if (s.builtin && name.empty()) {
      static constexpr const char* kBuiltin[] = {"Normal", "RowLevel_", "ColLevel_", "Comma", "Currency",
                                                 "Percent", "Comma [0]", "Currency [0]", "Hyperlink",
                                                 "Followed Hyperlink"};
      name = s.builtin_id < std::size(kBuiltin) ? kBuiltin[s.builtin_id] : "Style" + std::to_string(s.builtin_id);
      if (s.builtin_id == 1 || s.builtin_id == 2) name += std::to_string(s.outline_level + 1);
    }
    if (name.empty()) continue;
    named += "<cellStyle";
    Attr(named, "name", name);
    Attr(named, "xfId", t.style_xf[s.xf]);
    if (s.builtin) {
      Attr(named, "builtinId", s.builtin_id);
      if (s.builtin_id == 1 || s.builtin_id == 2) Attr(named, "iLevel", s.outline_level);
      if (s.builtin_id == 0) have_normal = true;
    }
    named += "/>";
    ++named_count;
  }
  if (!have_normal) {
    named = "<cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>" + named;
    ++named_count;
  }
  out += "<cellStyles count=\"" + std::to_string(named_count) + "\">" + named + "</cellStyles>";
  if (!book.palette.empty()) {
    out += "<colors><indexedColors>";
    for (uint16_t i = 0; i < 64; ++i) {
      uint32_t rgb = i < 8 ? book.ColorRgb(i, 0) : static_cast<size_t>(i - 8) < book.palette.size() ? book.palette[i - 8] : DefaultPaletteRgb(i);
      char hex[16];
      std::snprintf(hex, sizeof hex, "FF%06X", rgb & 0xFFFFFF);
      out += "<rgbColor rgb=\"" + std::string(hex) + "\"/>";
    }
    out += "</indexedColors></colors>";
  }
  out += "</styleSheet>";
  return t;
}

// ---------------------------------------------------------------------------------------------

class SharedStrings {
 public:
  // `rich`: text -> its <si> element, for strings with formatted runs or phonetic text.
  explicit SharedStrings(const std::map<std::string, std::string>* rich = nullptr) : rich_(rich) {}
  size_t Index(const std::string& s) {
    auto [it, added] = index_.emplace(s, list_.size());
    if (added) list_.push_back(&it->first);
    ++count_;
    return it->second;
  }
  std::string Xml() const {
    std::string out = kDecl;
    out += "<sst xmlns=\"" + std::string(kNsMain) + "\" count=\"" + std::to_string(count_) +
           "\" uniqueCount=\"" + std::to_string(list_.size()) + "\">";
    for (const std::string* s : list_) {
      if (rich_)
        if (auto it = rich_->find(*s); it != rich_->end()) {
          out += it->second;
          continue;
        }
      out += "<si>";
      TextElement(out, *s);
      out += "</si>";
    }
    return out + "</sst>";
  }
  static void TextElement(std::string& out, const std::string& s) {
    bool keep = !s.empty() && (s.front() == ' ' || s.back() == ' ' || s.front() == '\n' || s.back() == '\n' ||
                               s.find('\t') != std::string::npos);
    out += keep ? "<t xml:space=\"preserve\">" : "<t>";
    Esc(out, s);
    out += "</t>";
  }
  bool empty() const { return list_.empty(); }

 private:
  std::unordered_map<std::string, size_t> index_;
  std::vector<const std::string*> list_;
  const std::map<std::string, std::string>* rich_ = nullptr;
  size_t count_ = 0;
};

// The shared strings of an .xls file that have formatted runs, as <si> elements with the runs'
// fonts (the cell's own font before the first run): text -> element. The BIFF font index skips 4.
std::map<std::string, std::string> XlsRichStrings(const Workbook& book) {
  std::map<std::string, std::string> out;
  if (book.package.present || book.records.empty()) return out;
  for (const biffw::SstEntry& e : biffw::ReadOriginalSst(book)) {
    if (e.runs.size() < 4) continue;
    std::vector<std::pair<size_t, int>> runs;  // (first character, model font or -1)
    runs.emplace_back(0, -1);
    for (size_t k = 0; k + 3 < e.runs.size(); k += 4) {
      size_t ich = e.runs[k] | e.runs[k + 1] << 8;
      int font = e.runs[k + 2] | e.runs[k + 3] << 8;
      font = font > 4 ? font - 1 : font == 4 ? -1 : font;
      if (font >= static_cast<int>(book.fonts.size())) font = -1;
      if (ich >= e.text.size() || ich < runs.back().first) continue;
      if (ich == runs.back().first) runs.back().second = font;
      else runs.emplace_back(ich, font);
    }
    std::string si = "<si>";
    for (size_t r = 0; r < runs.size(); ++r) {
      size_t end = r + 1 < runs.size() ? runs[r + 1].first : e.text.size();
      if (end <= runs[r].first) continue;
      si += "<r>";
      if (runs[r].second >= 0) {
        const Font& f = book.fonts[runs[r].second];
        // CT_RPrElt's order: rFont, charset, family, b, i, strike, outline, shadow, color, sz, u, vertAlign.
        si += "<rPr><rFont";
        Attr(si, "val", FontName(f));
        si += "/>";
        if (f.charset) si += "<charset val=\"" + std::to_string(f.charset) + "\"/>";
        if (f.family) si += "<family val=\"" + std::to_string(f.family) + "\"/>";
        FontStyleXml(si, f);
        if (f.color != kColorAutomatic) si += ColorXml("color", f.color);
        si += "<sz val=\"" + Num(f.height / 20.0) + "\"/>";
        FontLineXml(si, f);
        si += "</rPr>";
      }
      SharedStrings::TextElement(si, Utf16ToUtf8(std::u16string_view(e.text).substr(runs[r].first, end - runs[r].first)));
      si += "</r>";
    }
    out.emplace(Utf16ToUtf8(e.text), si + "</si>");
  }
  return out;
}

std::string RangeText(const CellRange& r) {
  std::string a = CellName(r.row1, r.col1);
  if (r.row1 == r.row2 && r.col1 == r.col2) return a;
  return a + ":" + CellName(r.row2, r.col2);
}

// Formulas a package cannot hold, saved as their values: the first cell and how many of each.
struct FormulaLosses {
  struct Kind {
    std::string first;
    size_t count = 0;
  };
  Kind undecoded, dde;
  void Note(Kind& k, const Workbook& book, int sheet, int32_t row, int32_t col) {
    if (k.count++ == 0) k.first = book.sheets[sheet]->name + "!" + CellName(row, col);
  }
};

// A DDE or OLE link: a package keeps those in parts of their own, which we do not write.
bool UsesDdeLink(const Formula& f, const Workbook& book) {
  for (const Node& n : f.nodes) {
    if (n.kind != NodeKind::ExternName) continue;
    const int32_t es = n.payload.ext.extern_sheet;
    if (es < 0 || static_cast<size_t>(es) >= book.extern_sheets.size()) continue;
    const int b = book.extern_sheets[es].book;
    if (b >= 0 && static_cast<size_t>(b) < book.external_books.size() &&
        book.external_books[b].kind == ExternalBook::Kind::DdeOle)
      return true;
  }
  return false;
}

// The text a formula is stored as; empty when there is none to write (the cell keeps its value,
// and `losses` counts it).
std::string FormulaText(const Formula& f, const Workbook& book, int sheet, int32_t row, int32_t col,
                        FormulaLosses* losses = nullptr) {
  if (!f.unsupported.empty() || f.nodes.empty()) {
    if (f.source_text.empty() && losses) losses->Note(losses->undecoded, book, sheet, row, col);
    return f.source_text;
  }
  if (UsesDdeLink(f, book)) {
    if (losses) losses->Note(losses->dde, book, sheet, row, col);
    return {};
  }
  return RenderFormulaFileText(f, book, sheet, row, col);
}

void CachedValue(std::string& out, std::string& type, const CellValue& v) {
  switch (v.kind()) {
    case ValueKind::Number:
      out += "<v>" + Num(v.number()) + "</v>";
      return;
    case ValueKind::Text:
      type = "str";
      out += "<v>";
      Esc(out, v.text());
      out += "</v>";
      return;
    case ValueKind::Bool:
      type = "b";
      out += v.boolean() ? "<v>1</v>" : "<v>0</v>";
      return;
    case ValueKind::Error:
      type = "e";
      out += "<v>" + std::string(ErrorText(v.error())) + "</v>";
      return;
    case ValueKind::Empty:
      return;
  }
}

std::string SheetXml(const Workbook& book, int index, const StyleTables& styles, SharedStrings& sst,
                     bool keep_rid, FormulaLosses& losses, const std::string& legacy_drawing_rid = "") {
  const Sheet& sheet = *book.sheets[index];
  auto cell_xf = [&](uint16_t xf) { return xf < styles.cell_xf.size() ? styles.cell_xf[xf] : 0; };
  std::vector<std::pair<int, std::string>> parts;  // (rank, xml)
  auto add = [&](std::string_view element, std::string xml) {
    if (!xml.empty()) parts.emplace_back(WorksheetRank(element), std::move(xml));
  };

  {
    std::string pr = sheet.package.sheet_pr_children;
    if (sheet.page_setup.fit_to_page) pr += "<pageSetUpPr fitToPage=\"1\"/>";
    if (!pr.empty() || !sheet.package.sheet_pr_attributes.empty())
      add("sheetPr", "<sheetPr" + sheet.package.sheet_pr_attributes + (pr.empty() ? "/>" : ">" + pr + "</sheetPr>"));
  }
  int32_t max_col = 0, rows = sheet.row_count();
  sheet.ForEachCell([&](int32_t, const Cell& c) { max_col = std::max<int32_t>(max_col, c.col); });
  add("dimension", "<dimension ref=\"" + (rows ? RangeText(CellRange{0, 0, rows - 1, max_col}) : std::string("A1")) + "\"/>");
  {
    const SheetWindow& w = sheet.window;
    std::string v = "<sheetViews><sheetView";
    if (!w.show_gridlines) v += " showGridLines=\"0\"";
    if (!w.show_headings) v += " showRowColHeaders=\"0\"";
    if (w.show_formulas) v += " showFormulas=\"1\"";
    if (!w.show_zeros) v += " showZeros=\"0\"";
    if (index == book.active_sheet) v += " tabSelected=\"1\"";
    if (w.zoom_percent != 100 && w.zoom_percent >= 10 && w.zoom_percent <= 400) Attr(v, "zoomScale", w.zoom_percent);
    if (w.first_row || w.first_col) Attr(v, "topLeftCell", CellName(w.first_row, w.first_col));
    v += " workbookViewId=\"0\">";
    if (w.frozen && (w.frozen_rows > 0 || w.frozen_cols > 0)) {
      v += "<pane";
      if (w.frozen_cols > 0) Attr(v, "xSplit", w.frozen_cols);
      if (w.frozen_rows > 0) Attr(v, "ySplit", w.frozen_rows);
      Attr(v, "topLeftCell", CellName(std::min(w.frozen_rows, kMaxRows - 1), std::min(w.frozen_cols, kMaxCols - 1)));
      v += std::string(" activePane=\"") +
           (w.frozen_rows > 0 && w.frozen_cols > 0 ? "bottomRight" : w.frozen_rows > 0 ? "bottomLeft" : "topRight") +
           "\" state=\"frozen\"/>";
    }
    add("sheetViews", v + "</sheetView></sheetViews>");
  }
  {
    std::string f = "<sheetFormatPr";
    Attr(f, "baseColWidth", sheet.default_col_width);
    if (sheet.standard_width) f += " defaultColWidth=\"" + Num(*sheet.standard_width / 256.0) + "\"";
    f += " defaultRowHeight=\"" + Num(sheet.default_row_height / 20.0) + "\"";
    if (sheet.default_row_flags & 1) f += " customHeight=\"1\"";
    if (sheet.default_row_flags & 2) f += " zeroHeight=\"1\"";
    if (sheet.default_row_flags & 4) f += " thickTop=\"1\"";
    if (sheet.default_row_flags & 8) f += " thickBottom=\"1\"";
    add("sheetFormatPr", f + "/>");
  }
  if (!sheet.col_infos.empty()) {
    std::string c = "<cols>";
    for (const ColInfo& ci : sheet.col_infos) {
      if (ci.first > ci.last || ci.first < 0 || ci.last >= kMaxCols) continue;
      c += "<col";
      Attr(c, "min", ci.first + 1);
      Attr(c, "max", ci.last + 1);
      c += " width=\"" + Num(ci.width / 256.0) + "\"";
      if (ci.xf != 15 && ci.xf != 0) Attr(c, "style", cell_xf(ci.xf));
      if (ci.hidden) c += " hidden=\"1\"";
      if (ci.best_fit) c += " bestFit=\"1\"";
      if (ci.custom_width || ci.width != 2340) c += " customWidth=\"1\"";
      if (ci.outline_level) Attr(c, "outlineLevel", ci.outline_level);
      if (ci.collapsed) c += " collapsed=\"1\"";
      c += "/>";
    }
    if (c.size() > 6) add("cols", c + "</cols>");
  }
  {
    std::string d = "<sheetData>";
    int32_t last = std::max<int32_t>(rows, static_cast<int32_t>(sheet.row_infos.size()));
    for (int32_t r = 0; r < last; ++r) {
      const Row* row = sheet.RowAt(r);
      const RowInfo* ri = sheet.RowInfoAt(r);
      bool has_cells = row && !row->cells.empty();
      bool special = ri && (ri->custom_height || ri->hidden || ri->has_xf || ri->outline_level || ri->collapsed ||
                            ri->height != sheet.default_row_height);
      if (!has_cells && !special) continue;
      d += "<row r=\"" + std::to_string(r + 1) + "\"";
      if (ri && special) {
        if (ri->has_xf) d += " s=\"" + std::to_string(cell_xf(ri->xf)) + "\" customFormat=\"1\"";
        if (ri->custom_height || ri->height != sheet.default_row_height)
          d += " ht=\"" + Num(ri->height / 20.0) + "\" customHeight=\"1\"";
        if (ri->hidden) d += " hidden=\"1\"";
        if (ri->outline_level) d += " outlineLevel=\"" + std::to_string(ri->outline_level) + "\"";
        if (ri->collapsed) d += " collapsed=\"1\"";
        if (ri->thick_top) d += " thickTop=\"1\"";
        if (ri->thick_bottom) d += " thickBot=\"1\"";
      }
      if (!has_cells) {
        d += "/>";
        continue;
      }
      d += ">";
      for (const Cell& c : row->cells) {
        std::string body, type;
        int xf = cell_xf(c.xf);
        const int32_t ai = sheet.ArrayIndex(r, c), ti = sheet.TableIndex(r, c);
        if (ai >= 0 && static_cast<size_t>(ai) < sheet.arrays.size()) {
          const ArrayFormula& a = sheet.arrays[ai];
          if (a.range.row1 == r && a.range.col1 == c.col && a.formula) {
            std::string text = FormulaText(*a.formula, book, index, r, c.col, &losses);
            if (!text.empty()) {
              body += "<f t=\"array\" ref=\"" + RangeText(a.range) + "\">";
              Esc(body, text);
              body += "</f>";
            }
          }
          CachedValue(body, type, c.value);
        } else if (ti >= 0 && static_cast<size_t>(ti) < sheet.tables.size()) {
          const DataTable& t = sheet.tables[ti];
          if (t.range.row1 == r && t.range.col1 == c.col) {
            body += "<f t=\"dataTable\" ref=\"" + RangeText(t.range) + "\"";
            if (t.flags & 8) body += " dt2D=\"1\"";
            if (t.flags & 4) body += " dtr=\"1\"";
            body += " r1=\"" + CellName(t.input_row1, t.input_col1) + "\"";
            if (t.flags & 8) body += " r2=\"" + CellName(t.input_row2, t.input_col2) + "\"";
            if (t.flags & 0x10) body += " del1=\"1\"";
            if ((t.flags & 8) && (t.flags & 0x20)) body += " del2=\"1\"";
            body += "/>";
          }
          CachedValue(body, type, c.value);
        } else if (c.formula) {
          std::string text = FormulaText(*c.formula, book, index, r, c.col, &losses);
          if (!text.empty()) {
            body += "<f>";
            Esc(body, text);
            body += "</f>";
          }
          CachedValue(body, type, c.value);
        } else if (c.value.is_text()) {
          type = "s";
          body = "<v>" + std::to_string(sst.Index(ValidUtf8(c.value.text()))) + "</v>";
        } else {
          CachedValue(body, type, c.value);
        }
        d += "<c r=\"" + CellName(r, c.col) + "\"";
        // A blank cell is there for its format: it always says which one.
        if (xf || body.empty()) d += " s=\"" + std::to_string(xf) + "\"";
        if (!type.empty()) d += " t=\"" + type + "\"";
        d += body.empty() ? "/>" : ">" + body + "</c>";
      }
      d += "</row>";
    }
    add("sheetData", d + "</sheetData>");
  }
  add("sheetProtection", SheetProtectionXml(sheet));
  if (!sheet.merged.empty()) {
    std::string m = "<mergeCells count=\"" + std::to_string(sheet.merged.size()) + "\">";
    for (const CellRange& r : sheet.merged) m += "<mergeCell ref=\"" + RangeText(r) + "\"/>";
    add("mergeCells", m + "</mergeCells>");
  }
  const PageSetup& p = sheet.page_setup;
  if (p.print_gridlines || p.print_headings || p.h_center || p.v_center) {
    std::string o = "<printOptions";
    if (p.h_center) o += " horizontalCentered=\"1\"";
    if (p.v_center) o += " verticalCentered=\"1\"";
    if (p.print_headings) o += " headings=\"1\"";
    if (p.print_gridlines) o += " gridLines=\"1\"";
    add("printOptions", o + "/>");
  }
  add("pageMargins", "<pageMargins left=\"" + Num(p.left_margin.value_or(0.75)) + "\" right=\"" +
                         Num(p.right_margin.value_or(0.75)) + "\" top=\"" + Num(p.top_margin.value_or(1)) +
                         "\" bottom=\"" + Num(p.bottom_margin.value_or(1)) + "\" header=\"" + Num(p.header_margin) +
                         "\" footer=\"" + Num(p.footer_margin) + "\"/>");
  if (p.present) {
    std::string s = "<pageSetup";
    Attr(s, "paperSize", p.paper_size);
    if (p.scale != 100) Attr(s, "scale", p.scale);
    if (p.use_start_page) Attr(s, "firstPageNumber", p.start_page);
    if (p.fit_width != 1) Attr(s, "fitToWidth", p.fit_width);
    if (p.fit_height != 1) Attr(s, "fitToHeight", p.fit_height);
    if (p.left_to_right) s += " pageOrder=\"overThenDown\"";
    if (!p.orientation_unset) s += p.landscape ? " orientation=\"landscape\"" : " orientation=\"portrait\"";
    if (p.no_colour) s += " blackAndWhite=\"1\"";
    if (p.draft) s += " draft=\"1\"";
    if (p.use_start_page) s += " useFirstPageNumber=\"1\"";
    if (p.h_resolution != 600) Attr(s, "horizontalDpi", p.h_resolution);
    if (p.v_resolution != 600) Attr(s, "verticalDpi", p.v_resolution);
    if (p.copies != 1) Attr(s, "copies", p.copies);
    if (keep_rid && !sheet.package.page_setup_rid.empty()) Attr(s, "r:id", sheet.package.page_setup_rid);
    add("pageSetup", s + "/>");
  }
  const std::string hf_attrs = keep_rid ? sheet.package.header_footer_attributes : std::string();
  const std::string hf_more = keep_rid ? sheet.package.header_footer_children : std::string();
  if (!p.header.empty() || !p.footer.empty() || !hf_attrs.empty() || !hf_more.empty()) {
    std::string h = "<headerFooter" + hf_attrs + ">";
    if (!p.header.empty()) h += "<oddHeader>", Esc(h, p.header), h += "</oddHeader>";
    if (!p.footer.empty()) h += "<oddFooter>", Esc(h, p.footer), h += "</oddFooter>";
    add("headerFooter", h + hf_more + "</headerFooter>");
  }
  auto breaks = [&](const char* element, const std::vector<int32_t>& list, int32_t max) {
    if (list.empty()) return;
    std::string b = "<" + std::string(element) + " count=\"" + std::to_string(list.size()) + "\" manualBreakCount=\"" +
                    std::to_string(list.size()) + "\">";
    for (int32_t id : list) b += "<brk id=\"" + std::to_string(id) + "\" max=\"" + std::to_string(max) + "\" man=\"1\"/>";
    add(element, b + "</" + element + ">");
  };
  breaks("rowBreaks", p.row_breaks, 16383);
  breaks("colBreaks", p.col_breaks, 1048575);
  if (!legacy_drawing_rid.empty()) add("legacyDrawing", "<legacyDrawing r:id=\"" + legacy_drawing_rid + "\"/>");
  if (keep_rid)
    for (const XmlFragment& k : sheet.package.kept) parts.emplace_back(k.rank, k.xml);
  std::stable_sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out = kDecl;
  out += "<worksheet xmlns=\"" + std::string(kNsMain) + "\" xmlns:r=\"" + std::string(kNsRel) + "\"" +
         (keep_rid ? sheet.package.root_attributes : std::string()) + ">";
  for (auto& [rank, xml] : parts) out += xml;
  return out + "</worksheet>";
}

std::string RelsXml(const std::vector<PackageRelationship>& rels) {
  std::string out = kDecl;
  out += "<Relationships xmlns=\"" + std::string(kNsPkgRel) + "\">";
  for (const auto& r : rels) {
    out += "<Relationship";
    Attr(out, "Id", r.id);
    Attr(out, "Type", r.type);
    Attr(out, "Target", r.target);
    if (r.external) out += " TargetMode=\"External\"";
    out += "/>";
  }
  return out + "</Relationships>";
}

// A relationship target for `part` as seen from `from` (both part names).
std::string RelativeTarget(const std::string& from, const std::string& part) {
  std::string dir = from.substr(0, from.rfind('/') == std::string::npos ? 0 : from.rfind('/') + 1);
  if (!dir.empty() && part.compare(0, dir.size(), dir) == 0) return part.substr(dir.size());
  return "/" + part;
}

}  // namespace

std::vector<uint8_t> WriteXlsxBytes(const Workbook& book, bool macro_enabled, std::vector<std::string>* not_carried) {
  if (book.sheets.empty())
    throw WorkbookError(WorkbookErrorKind::WriteFailed, "保存できません（ブックにシートがありません）。");
  const BookPackage& pkg = book.package;
  const bool kept = pkg.present;
  const std::string main = kept && !pkg.workbook_part.empty() ? pkg.workbook_part : "xl/workbook.xml";
  std::set<std::string> used;  // lower-case part names written
  std::map<std::string, std::string> overrides;
  ZipWriter zip;
  auto put = [&](const std::string& name, std::string_view data, const std::string& type) {
    used.insert(Lower(name));
    if (!type.empty()) overrides[name] = type;
    zip.Add(name, data);
  };

  // The kept parts that still belong: a macro project only in a macro-enabled package.
  std::vector<PackageRelationship> rels;
  std::set<std::string> dropped;
  for (const auto& r : pkg.workbook_rels) {
    std::string kind(RelKind(r.type));
    if (!macro_enabled && kind == "vbaProject") {
      if (!r.external) {
        std::string part = ResolvePartTarget(main, r.target);
        dropped.insert(Lower(part));
        dropped.insert(Lower(RelsPartOf(part)));
      }
      continue;
    }
    rels.push_back(r);
  }
  int next_id = 1;
  auto new_id = [&] {
    for (;;) {
      std::string id = "rIdX" + std::to_string(next_id++);
      bool clash = false;
      for (const auto& r : rels) clash = clash || r.id == id;
      if (!clash) return id;
    }
  };

  FormulaLosses losses;
  StyleTables styles = BuildStyles(book);
  const std::map<std::string, std::string> xls_rich = XlsRichStrings(book);
  SharedStrings sst(kept ? &pkg.rich_strings : &xls_rich);
  std::string sheets_xml = "<sheets>";
  std::set<std::string> taken;
  for (const auto& [name, data] : pkg.parts) taken.insert(Lower(name));
  // A part name no kept part has and nothing written has taken.
  auto is_free = [&](const std::string& part) { return !taken.count(Lower(part)) && !used.count(Lower(part)); };
  // `name`, else the first free of name_2, name_3, ... (the number before the extension).
  auto free_part = [&](const std::string& name) {
    const size_t dot = name.rfind('.');
    std::string part = name;
    for (int k = 2; !is_free(part); ++k) part = name.substr(0, dot) + "_" + std::to_string(k) + name.substr(dot);
    return part;
  };
  int counter = 0, comment_sheets = 0;
  bool has_vml = false;
  for (size_t i = 0; i < book.sheets.size(); ++i) {
    const Sheet& s = *book.sheets[i];
    std::string part = s.package.part;
    bool from_package = kept && !part.empty();
    bool raw = from_package && s.kind != SheetKind::Worksheet && pkg.parts.count(part);
    std::string type = std::string(kTypeWorksheet), rel_type = std::string(kRelWorksheet);
    if (raw) {
      auto it = pkg.override_types.find(part);
      type = it != pkg.override_types.end() ? it->second : std::string();
      std::string kind = s.kind == SheetKind::Chart ? "chartsheet" : s.kind == SheetKind::Dialog ? "dialogsheet" : "macrosheet";
      rel_type = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/" + kind;
      if (s.kind == SheetKind::MacroSheet) rel_type = "http://schemas.microsoft.com/office/2006/relationships/xlMacrosheet";
      if (!type.empty()) overrides[part] = type;
    } else {
      if (!from_package || s.kind != SheetKind::Worksheet) {
        do part = "xl/worksheets/sheet" + std::to_string(++counter) + ".xml";
        while (!is_free(part));
        from_package = false;
      }
      // The comments of an .xls sheet: their part and the drawing that shows them, through the
      // sheet's own relationships.
      std::string vml_rid;
      if (!from_package)
        if (std::vector<XlsComment> notes = XlsComments(s); !notes.empty()) {
          ++comment_sheets;
          std::string comments = free_part("xl/comments" + std::to_string(comment_sheets) + ".xml");
          put(comments, CommentsXml(notes), "application/vnd.openxmlformats-officedocument.spreadsheetml.comments+xml");
          std::string vml = free_part("xl/drawings/vmlDrawing" + std::to_string(comment_sheets) + ".vml");
          put(vml, CommentsVml(notes, comment_sheets), "");
          has_vml = true;
          vml_rid = "rIdV1";
          put(RelsPartOf(part),
              RelsXml({PackageRelationship{"rIdC1", "http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments",
                                           RelativeTarget(part, comments), false},
                       PackageRelationship{vml_rid, "http://schemas.openxmlformats.org/officeDocument/2006/relationships/vmlDrawing",
                                           RelativeTarget(part, vml), false}}),
              "");
        }
      put(part, SheetXml(book, static_cast<int>(i), styles, sst, from_package, losses, vml_rid), type);
    }
    std::string id = new_id();
    rels.push_back(PackageRelationship{id, rel_type, RelativeTarget(main, part), false});
    sheets_xml += "<sheet";
    Attr(sheets_xml, "name", s.name);
    Attr(sheets_xml, "sheetId", static_cast<int64_t>(i + 1));
    if (s.visibility == Visibility::Hidden) sheets_xml += " state=\"hidden\"";
    if (s.visibility == Visibility::VeryHidden) sheets_xml += " state=\"veryHidden\"";
    Attr(sheets_xml, "r:id", id);
    sheets_xml += "/>";
  }
  sheets_xml += "</sheets>";

  std::string dir = main.substr(0, main.rfind('/') == std::string::npos ? 0 : main.rfind('/') + 1);
  std::string styles_part = free_part(dir + "styles.xml");
  put(styles_part, styles.xml, std::string(kTypeStyles));
  rels.push_back(PackageRelationship{new_id(), std::string(kRelStyles), RelativeTarget(main, styles_part), false});
  if (!sst.empty()) {
    std::string sst_part = free_part(dir + "sharedStrings.xml");
    put(sst_part, sst.Xml(), std::string(kTypeSharedStrings));
    rels.push_back(PackageRelationship{new_id(), std::string(kRelSharedStrings), RelativeTarget(main, sst_part), false});
  }

  // The workbook part.
  std::vector<std::pair<int, std::string>> parts;
  auto add = [&](std::string_view element, std::string xml) { parts.emplace_back(WorkbookRank(element), std::move(xml)); };

  // External books. A package that had them keeps its own parts (kept above, with their
  // relationships); otherwise each gets a part here, numbered as formulas number them ("[1]").
  const bool kept_links = kept && std::any_of(pkg.kept.begin(), pkg.kept.end(), [](const XmlFragment& k) {
                            return k.rank == WorkbookRank("externalReferences");
                          });
  if (!kept_links) {
    std::string refs;
    int n = 0;
    for (const ExternalBook& eb : book.external_books) {
      if (!HasExternalLinkPart(eb)) continue;
      std::string part;
      do part = dir + "externalLinks/externalLink" + std::to_string(++n) + ".xml";
      while (!is_free(part) || taken.count(Lower(RelsPartOf(part))));
      put(part, ExternalLinkXml(eb, "rId1"), std::string(kTypeExternalLink));
      put(RelsPartOf(part),
          RelsXml({PackageRelationship{"rId1", std::string(kRelExternalLinkPath), ExternalBookTarget(eb.path), true}}),
          "");
      std::string id = new_id();
      rels.push_back(PackageRelationship{id, std::string(kRelExternalLink), RelativeTarget(main, part), false});
      refs += "<externalReference r:id=\"" + id + "\"/>";
    }
    if (!refs.empty()) add("externalReferences", "<externalReferences>" + refs + "</externalReferences>");
  }
  std::string pr = "<workbookPr" + (kept ? pkg.workbook_pr_attributes : std::string());
  if (book.date1904) pr += " date1904=\"1\"";
  add("workbookPr", pr + "/>");
  add("bookViews", "<bookViews><workbookView activeTab=\"" +
                       std::to_string(std::clamp<int>(book.active_sheet, 0, static_cast<int>(book.sheets.size()) - 1)) +
                       "\"/></bookViews>");
  add("workbookProtection", WorkbookProtectionXml(book));
  add("sheets", sheets_xml);
  std::string names;
  std::vector<std::string> dropped_names;
  for (const DefinedName& d : book.names) {
    if (!d.formula) continue;
    std::string text = FormulaText(*d.formula, book, d.sheet_scope >= 0 ? d.sheet_scope : 0, 0, 0);
    if (text.empty()) {
      // A name the file gave no definition (a macro's, whose code is in the project, or one
      // left empty) has nothing to lose.
      const Formula& f = *d.formula;
      if (!f.nodes.empty() || !f.source_text.empty() || !f.biff8_tokens.empty()) dropped_names.push_back(d.name);
      continue;
    }
    std::string name = d.builtin >= 0 && static_cast<size_t>(d.builtin) < std::size(kBuiltinNames)
                           ? "_xlnm." + std::string(kBuiltinNames[d.builtin])
                           : d.name;
    if (name.empty()) continue;
    names += "<definedName";
    Attr(names, "name", name);
    if (d.sheet_scope >= 0 && static_cast<size_t>(d.sheet_scope) < book.sheets.size()) Attr(names, "localSheetId", d.sheet_scope);
    if (d.hidden) names += " hidden=\"1\"";
    if (d.is_function) names += d.is_command ? " vbProcedure=\"1\"" : " function=\"1\"";
    if (!d.description.empty()) Attr(names, "comment", d.description);
    names += ">";
    Esc(names, text);
    names += "</definedName>";
  }
  if (!names.empty()) add("definedNames", "<definedNames>" + names + "</definedNames>");
  {
    std::string c = "<calcPr calcId=\"191029\"";
    if (book.calc_mode == 0) c += " calcMode=\"manual\"";
    if (book.calc_mode == 0xFFFF) c += " calcMode=\"autoNoTable\"";
    if (book.iteration) {
      c += " iterate=\"1\"";
      Attr(c, "iterateCount", book.iteration_count);
      c += " iterateDelta=\"" + Num(book.iteration_delta) + "\"";
    }
    if (book.precision_as_displayed) c += " fullPrecision=\"0\"";
    add("calcPr", c + "/>");
  }
  if (kept)
    for (const XmlFragment& k : pkg.kept) parts.emplace_back(k.rank, k.xml);
  std::stable_sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string wb = kDecl;
  wb += "<workbook xmlns=\"" + std::string(kNsMain) + "\" xmlns:r=\"" + std::string(kNsRel) + "\"" +
        (kept ? pkg.root_attributes : std::string()) + ">";
  for (auto& [rank, xml] : parts) wb += xml;
  wb += "</workbook>";
  put(main, wb, std::string(macro_enabled ? kTypeWorkbookMacro : kTypeWorkbook));
  put(RelsPartOf(main), RelsXml(rels), "");

  // Everything kept goes back byte for byte.
  for (const auto& [name, data] : pkg.parts) {
    std::string low = Lower(name);
    if (used.count(low) || dropped.count(low) || low == "[content_types].xml") continue;
    used.insert(low);
    auto it = pkg.override_types.find(name);
    if (it != pkg.override_types.end()) overrides[name] = it->second;
    zip.Add(name, std::vector<uint8_t>(data));
  }
  if (!used.count("_rels/.rels")) {
    std::vector<PackageRelationship> root = {
        {"rId1", std::string(kRelOfficeDocument), main, false}};
    zip.Add("_rels/.rels", RelsXml(root));
  }

  std::map<std::string, std::string> defaults = kept ? pkg.default_types : std::map<std::string, std::string>{};
  defaults["rels"] = std::string(kTypeRels);
  if (has_vml) defaults["vml"] = "application/vnd.openxmlformats-officedocument.vmlDrawing";
  defaults["xml"] = "application/xml";
  std::string ct = kDecl;
  ct += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">";
  for (const auto& [ext, type] : defaults) {
    ct += "<Default";
    Attr(ct, "Extension", ext);
    Attr(ct, "ContentType", type);
    ct += "/>";
  }
  for (const auto& [part, type] : overrides) {
    ct += "<Override";
    Attr(ct, "PartName", "/" + part);
    Attr(ct, "ContentType", type);
    ct += "/>";
  }
  ct += "</Types>";
  zip.Add("[Content_Types].xml", ct);
  std::vector<uint8_t> bytes = zip.Finish();
  if (not_carried) {
    *not_carried = NotCarriedToPackage(book, macro_enabled);
    const std::string ext = macro_enabled ? ".xlsm" : ".xlsx";
    auto cells = [](const FormulaLosses::Kind& k) {
      return k.first + (k.count > 1 ? " ほか " + std::to_string(k.count - 1) + " セル" : std::string());
    };
    if (losses.dde.count)
      not_carried->push_back("DDE リンクを使う数式（" + cells(losses.dde) + "）は " + ext +
                             " では数式でなく今の値で保存されます。");
    if (!dropped_names.empty()) {
      std::string list;
      for (size_t i = 0; i < dropped_names.size() && i < 5; ++i) list += "「" + dropped_names[i] + "」";
      if (dropped_names.size() > 5) list += "ほか " + std::to_string(dropped_names.size() - 5) + " 個";
      not_carried->push_back("名前" + list + "は、参照を書き表せないため " + ext + " に保存されません。");
    }
    if (losses.undecoded.count)
      not_carried->push_back("読み取れなかった数式（" + cells(losses.undecoded) + "）は " + ext +
                             " では数式でなく今の値で保存されます。");
  }
  return bytes;
}

}  // namespace darvik::wb::xlsx
