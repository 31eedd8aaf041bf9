#include "workbook/xlsx/xlsx_carry.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <map>

#include "workbook/biff/biff_stream.h"
#include "workbook/biff/records.h"
#include "workbook/core/text.h"
#include "workbook/xlsx/external_links.h"
#include "workbook/xlsx/xml_sax.h"
#include "workbook/xlsx/xlsx_common.h"

namespace darvik::wb::xlsx {

namespace {

uint16_t U16(const RawRecord& r, size_t at) {
  return r.data.size() >= at + 2 ? static_cast<uint16_t>(r.data[at] | r.data[at + 1] << 8) : 0;
}

// The value of the substream's own first record of that id (not one of an embedded chart's).
std::optional<uint16_t> FirstValue(const std::vector<RawRecord>& records, uint16_t id) {
  int depth = 0;
  for (const RawRecord& r : records) {
    if (r.id == biff::rec::kBof) ++depth;
    if (r.id == id && depth <= 1) return U16(r, 0);
    if (r.id == biff::rec::kEof) --depth;
  }
  return std::nullopt;
}

std::string Hex4(uint16_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", v);
  return buf;
}

// The kind of a drawing object (OBJ record: the common part's object type, at the same place in
// BIFF5 and BIFF8), as the user calls it.
const char* ObjectKind(const RawRecord& obj) {
  switch (U16(obj, 4)) {
    case 0x05: return "グラフ";
    case 0x08: return "画像";
    case 0x19: return "セルのメモ（コメント）";
    case 0x07: case 0x0B: case 0x0C: case 0x0D: case 0x0E: case 0x0F:
    case 0x10: case 0x11: case 0x12: case 0x13: case 0x14: return "フォームのコントロール";
    default: return "図形";
  }
}

// Sheet features kept only as .xls records, by the record that marks them.
struct Feature {
  uint16_t id;
  const char* what;
};
constexpr Feature kSheetFeatures[] = {
    {0x01B0, "条件付き書式"}, {0x0879, "条件付き書式"}, {0x01B2, "入力規則"},
    {0x01B8, "ハイパーリンク"}, {0x009D, "オートフィルター"}, {0x00AF, "シナリオ"},
    {0x00B0, "ピボットテーブル"}, {0x01AD, "外部データの取り込み"}, {0x01AA, "ユーザー設定のビュー"},
};

std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? "、" : "") + items[i];
  return out;
}

}  // namespace

std::vector<std::string> NotCarriedToPackage(const Workbook& book, bool macro_enabled) {
  std::vector<std::string> out;
  const std::string ext = macro_enabled ? ".xlsm" : ".xlsx";
  const std::string tail = "は " + ext + " に保存されません。";

  // Macros: a package's project goes into an .xlsm only; an .xls project cannot be moved.
  bool xls_vba = false;
  for (const auto& [name, data] : book.other_streams) xls_vba = xls_vba || name.starts_with("_VBA_PROJECT_CUR");
  for (const auto& s : book.sheets) xls_vba = xls_vba || (!book.package.present && s->kind == SheetKind::VisualBasic);
  bool package_vba = false;
  for (const auto& r : book.package.workbook_rels) package_vba = package_vba || RelKind(r.type) == "vbaProject";
  if (xls_vba)
    out.push_back("マクロ（VBA）" + tail + "マクロを残すには .xls 形式で保存してください。");
  else if (package_vba && !macro_enabled)
    out.push_back("マクロ（VBA）" + tail + "マクロを残すには .xlsm 形式で保存してください。");

  if (!book.package.present) {
    std::string charts, dialogs;  // sheets kept only as their names
    for (const auto& s : book.sheets) {
      if (s->kind == SheetKind::Chart) charts += "「" + s->name + "」";
      if (s->kind == SheetKind::Dialog) dialogs += "「" + s->name + "」";
    }
    if (!charts.empty()) out.push_back("グラフシート" + charts + "の中身" + tail + "空のワークシートになります。");
    if (!dialogs.empty()) out.push_back("ダイアログシート" + dialogs + "の中身" + tail + "空のワークシートになります。");
    for (const auto& s : book.sheets) {
      const std::string sheet = "シート「" + s->name + "」";
      if (s->kind == SheetKind::Chart || s->kind == SheetKind::Dialog) continue;
      if (s->kind == SheetKind::VisualBasic) continue;  // said with the macros
      if (s->kind == SheetKind::MacroSheet)
        out.push_back("マクロシート「" + s->name + "」は " + ext + " では通常のワークシートとして保存されます。");
      std::map<std::string, int> objects;
      std::vector<std::string> features;
      auto feature = [&](const char* what) {
        if (std::find(features.begin(), features.end(), what) == features.end()) features.push_back(what);
      };
      int depth = 0;  // an embedded chart's substream is part of its object, not counted again
      for (const RawRecord& r : s->records) {
        if (r.id == biff::rec::kBof) ++depth;
        if (r.id == biff::rec::kEof) --depth;
        if (depth > 1) continue;
        if (r.id == biff::rec::kObj) ++objects[ObjectKind(r)];
        for (const Feature& f : kSheetFeatures)
          if (r.id == f.id) feature(f.what);
      }
      // The comments the package carries (XlsComments) are not lost.
      if (auto c = objects.find("セルのメモ（コメント）"); c != objects.end()) {
        c->second -= static_cast<int>(XlsComments(*s).size());
        if (c->second <= 0) objects.erase(c);
      }
      std::vector<std::string> items;
      for (const auto& [kind, n] : objects) items.push_back(kind + " " + std::to_string(n) + " 個");
      for (const std::string& f : features) items.push_back(f);
      if (!items.empty()) out.push_back(sheet + "の" + Join(items) + tail);
    }
    std::vector<std::string> items;
    auto has = [&](uint16_t id) {
      return std::any_of(book.records.begin(), book.records.end(), [&](const RawRecord& r) { return r.id == id; });
    };
    if (has(0x005B)) items.push_back("書き込みパスワードと読み取り専用の推奨");  // FILESHARING
    if (has(0x01A9)) items.push_back("ユーザー設定のビュー");                  // USERBVIEW
    for (const auto& [name, data] : book.other_streams)
      if (name.starts_with("Revision Log") || name.starts_with("Revision Stream")) {
        items.push_back("変更履歴（共有ブック）");
        break;
      }
    if (!items.empty()) out.push_back("ブックの" + Join(items) + tail);
  }
  return out;
}

std::vector<XlsComment> XlsComments(const Sheet& sheet) {
  std::vector<XlsComment> out;
  if (sheet.biff_version < 8 || sheet.kind != SheetKind::Worksheet) return out;
  std::map<uint16_t, std::string> texts;  // comment object id -> its text
  int depth = 0;
  int pending = -1;  // the comment object whose text box comes next
  for (const RawRecord& r : sheet.records) {
    if (r.id == biff::rec::kBof) ++depth;
    if (r.id == biff::rec::kEof) --depth;
    if (depth > 1) continue;
    if (r.id == biff::rec::kObj) pending = U16(r, 4) == 0x19 ? U16(r, 6) : -1;
    if (r.id == biff::rec::kTxo && pending >= 0) {
      try {
        std::vector<std::span<const uint8_t>> parts(r.continues.begin(), r.continues.end());
        biff::Cursor c(r.data, parts);
        const uint16_t cch = U16(r, 10);
        c.Skip(r.data.size());
        texts[static_cast<uint16_t>(pending)] = cch ? c.UnicodeStringNoLength(cch) : std::string();
      } catch (const biff::RecordTooShort&) {
      }
      pending = -1;
    }
    if (r.id == biff::rec::kNote && r.data.size() >= 8) {
      XlsComment n;
      n.row = U16(r, 0);
      n.col = U16(r, 2);
      n.shown = (U16(r, 4) & 0x02) != 0;
      auto t = texts.find(U16(r, 6));
      if (t == texts.end() || n.row >= kMaxRows || n.col >= kMaxCols) continue;
      n.text = t->second;
      try {
        biff::Cursor c(std::span<const uint8_t>(r.data).subspan(8));
        n.author = c.UnicodeString(true);
      } catch (const biff::RecordTooShort&) {
      }
      out.push_back(std::move(n));
    }
  }
  return out;
}

std::string CommentsXml(const std::vector<XlsComment>& comments) {
  std::vector<std::string> authors;
  std::string list;
  for (const XlsComment& n : comments) {
    auto a = std::find(authors.begin(), authors.end(), n.author);
    if (a == authors.end()) a = authors.insert(authors.end(), n.author);
    list += "<comment ref=\"" + CellName(n.row, n.col) + "\" authorId=\"" + std::to_string(a - authors.begin()) +
            "\"><text><t xml:space=\"preserve\">";
    AppendEscaped(list, ValidUtf8(n.text), false);
    list += "</t></text></comment>";
  }
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<comments xmlns=\"" +
                    std::string(kNsMain) + "\"><authors>";
  for (const std::string& a : authors) {
    out += "<author>";
    AppendEscaped(out, ValidUtf8(a), false);
    out += "</author>";
  }
  return out + "</authors><commentList>" + list + "</commentList></comments>";
}

std::string CommentsVml(const std::vector<XlsComment>& comments, int vml_id) {
  std::string out =
      "<xml xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
      "xmlns:x=\"urn:schemas-microsoft-com:office:excel\"><o:shapelayout v:ext=\"edit\"><o:idmap v:ext=\"edit\" data=\"" +
      std::to_string(vml_id) +
      "\"/></o:shapelayout><v:shapetype id=\"_x0000_t202\" coordsize=\"21600,21600\" o:spt=\"202\" "
      "path=\"m,l,21600r21600,l21600,xe\"><v:stroke joinstyle=\"miter\"/><v:path gradientshapeok=\"t\" "
      "o:connecttype=\"rect\"/></v:shapetype>";
  int k = 0;
  for (const XlsComment& n : comments) {
    // Beside the cell, as a new note is placed.
    const int32_t top = n.row > 0 ? n.row - 1 : 0;
    // Counted apart from the expression: the order its operands are evaluated in is the compiler's.
    const int index = k++;
    out += "<v:shape id=\"_x0000_s" + std::to_string(vml_id * 1024 + 1 + index) +
           "\" type=\"#_x0000_t202\" style=\"position:absolute;margin-left:59.25pt;margin-top:1.5pt;width:108pt;"
           "height:59.25pt;z-index:" + std::to_string(index) + (n.shown ? ";visibility:visible" : ";visibility:hidden") +
           "\" fillcolor=\"#ffffe1\" o:insetmode=\"auto\"><v:fill color2=\"#ffffe1\"/><v:shadow on=\"t\" "
           "color=\"black\" obscured=\"t\"/><v:path o:connecttype=\"none\"/><v:textbox "
           "style=\"mso-direction-alt:auto\"><div style=\"text-align:left\"></div></v:textbox><x:ClientData "
           "ObjectType=\"Note\"><x:MoveWithCells/><x:SizeWithCells/><x:Anchor>" +
           std::to_string(n.col + 1) + ", 15, " + std::to_string(top) + ", 10, " + std::to_string(n.col + 3) + ", 15, " +
           std::to_string(top + 4) + ", 4</x:Anchor><x:AutoFill>False</x:AutoFill>" +
           (n.shown ? "<x:Visible/>" : "") + "<x:Row>" + std::to_string(n.row) + "</x:Row><x:Column>" +
           std::to_string(n.col) + "</x:Column></x:ClientData></v:shape>";
  }
  return out + "</xml>";
}

std::string SheetProtectionXml(const Sheet& sheet) {
  if (sheet.records.empty() || FirstValue(sheet.records, biff::rec::kProtect).value_or(0) == 0) return {};
  std::string out = "<sheetProtection";
  if (uint16_t password = FirstValue(sheet.records, biff::rec::kPassword).value_or(0))
    out += " password=\"" + Hex4(password) + "\"";
  out += " sheet=\"1\"";
  if (FirstValue(sheet.records, biff::rec::kObjProtect).value_or(0)) out += " objects=\"1\"";
  if (FirstValue(sheet.records, biff::rec::kScenProtect).value_or(0)) out += " scenarios=\"1\"";
  return out + "/>";
}

std::string WorkbookProtectionXml(const Workbook& book) {
  if (book.records.empty()) return {};
  bool structure = FirstValue(book.records, biff::rec::kProtect).value_or(0) != 0;
  bool windows = FirstValue(book.records, biff::rec::kWindowProtect).value_or(0) != 0;
  if (!structure && !windows) return {};
  std::string out = "<workbookProtection";
  if (uint16_t password = FirstValue(book.records, biff::rec::kPassword).value_or(0))
    out += " workbookPassword=\"" + Hex4(password) + "\"";
  if (structure) out += " lockStructure=\"1\"";
  if (windows) out += " lockWindows=\"1\"";
  return out + "/>";
}

}  // namespace darvik::wb::xlsx
