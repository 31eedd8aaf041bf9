#include "workbook/xlsx/xlsx_reader.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <set>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>

#include "workbook/core/datetime.h"
#include "workbook/core/error.h"
#include "workbook/formula/formula_parse.h"
#include "workbook/xlsx/external_links.h"
#include "workbook/xlsx/xlsx_common.h"
#include "workbook/xlsx/xml_sax.h"
#include "workbook/xlsx/zip_package.h"

namespace darvik::wb::xlsx {

namespace {

using Attrs = std::vector<XmlAttr>;

std::string_view Attr(const Attrs& a, std::string_view local) {
  const std::string_view* v = FindAttr(a, local);
  return v ? *v : std::string_view();
}
bool Has(const Attrs& a, std::string_view local) { return FindAttr(a, local) != nullptr; }

std::optional<int64_t> ToInt(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) {
    // "3.0" where an integer belongs: some writers do that.
    double d = 0;
    auto r2 = std::from_chars(s.data(), s.data() + s.size(), d);
    if (r2.ec != std::errc() || r2.ptr != s.data() + s.size() || !std::isfinite(d) || std::fabs(d) > 9e15)
      return std::nullopt;
    return static_cast<int64_t>(d);
  }
  return v;
}
int64_t IntAttr(const Attrs& a, std::string_view local, int64_t fallback) {
  const std::string_view* v = FindAttr(a, local);
  if (!v) return fallback;
  return ToInt(*v).value_or(fallback);
}
std::optional<double> ToDouble(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v)) {
    if (s == "INF" || s == "-INF" || s == "NaN") return std::nullopt;
    return std::nullopt;
  }
  return v;
}
double DoubleAttr(const Attrs& a, std::string_view local, double fallback) {
  const std::string_view* v = FindAttr(a, local);
  if (!v) return fallback;
  return ToDouble(*v).value_or(fallback);
}
bool Truth(std::string_view v) { return v == "1" || v == "true" || v == "on"; }
bool BoolAttr(const Attrs& a, std::string_view local, bool fallback) {
  const std::string_view* v = FindAttr(a, local);
  if (!v) return fallback;
  return Truth(*v);
}
template <size_t N>
int IndexOf(const std::string_view (&table)[N], std::string_view v, int fallback) {
  for (size_t i = 0; i < N; ++i)
    if (table[i] == v) return static_cast<int>(i);
  return fallback;
}

std::string Dir(const std::string& part) {
  size_t slash = part.rfind('/');
  return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// "A1" (columns up to XFD, rows up to 1,048,576) as 0-based row and column.
bool ParseA1(std::string_view s, int64_t& row, int64_t& col) {
  size_t i = 0;
  if (i < s.size() && s[i] == '$') ++i;
  col = 0;
  size_t start = i;
  while (i < s.size() && i - start < 4) {
    char c = s[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c < 'A' || c > 'Z') break;
    col = col * 26 + (c - 'A' + 1);
    ++i;
  }
  if (i == start) return false;
  if (i < s.size() && s[i] == '$') ++i;
  row = 0;
  start = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 8) row = row * 10 + (s[i++] - '0');
  if (i == start || i != s.size() || row < 1) return false;
  --row;
  --col;
  return true;
}

std::string CellText(int64_t row, int64_t col) {
  std::string name;
  int64_t c = col + 1;
  while (c > 0) {
    name.insert(name.begin(), static_cast<char>('A' + (c - 1) % 26));
    c = (c - 1) / 26;
  }
  return name + std::to_string(row + 1);
}

// A range "A1:B2" (or one cell) within our sheet; nullopt when it does not fit or is malformed.
std::optional<CellRange> ParseRange(std::string_view s) {
  size_t colon = s.find(':');
  int64_t r1, c1, r2, c2;
  if (!ParseA1(s.substr(0, colon), r1, c1)) return std::nullopt;
  if (colon == std::string_view::npos) {
    r2 = r1;
    c2 = c1;
  } else if (!ParseA1(s.substr(colon + 1), r2, c2)) {
    return std::nullopt;
  }
  if (r1 > r2) std::swap(r1, r2);
  if (c1 > c2) std::swap(c1, c2);
  if (r1 >= kMaxRows || c1 >= kMaxCols) return std::nullopt;
  // A range reaching past our sheet is cut at its edge: nothing can lie beyond it.
  r2 = std::min<int64_t>(r2, kMaxRows - 1);
  c2 = std::min<int64_t>(c2, kMaxCols - 1);
  return CellRange{static_cast<int32_t>(r1), static_cast<int32_t>(c1), static_cast<int32_t>(r2),
                   static_cast<int32_t>(c2)};
}

// ---------------------------------------------------------------------------------------------
// Parsing one part with a handler

void ParsePart(ZipReader& zip, const std::string& part, XmlHandler& handler) {
  XmlStream xml(handler, part);
  zip.StreamInto(part, [&](size_t n) { return xml.Room(n); }, [&](size_t n) { xml.Parsed(n); });
  xml.Finish();
}

// A handler that records element paths and leaves the rest to callbacks.
struct Rel {
  std::string id, type, target;
  bool external = false;
};

class RelsHandler : public XmlHandler {
 public:
  std::vector<Rel> rels;
  void Start(std::string_view local, std::string_view, const Attrs& a) override {
    if (local != "Relationship") return;
    Rel r;
    r.id = Attr(a, "Id");
    r.type = Attr(a, "Type");
    r.target = Attr(a, "Target");
    r.external = Attr(a, "TargetMode") == "External";
    rels.push_back(std::move(r));
  }
  void End(std::string_view, std::string_view) override {}
  void Text(std::string_view) override {}
};

// The part that the first internal relationship of a kind points to (among the relationships
// of `from`) and that `usable` accepts.
template <typename Usable>
std::optional<std::string> TargetOfKind(const std::vector<Rel>& rels, const std::string& from,
                                        std::string_view kind, Usable usable) {
  for (const Rel& r : rels)
    if (RelKind(r.type) == kind && !r.external)
      if (std::string part = ResolvePartTarget(from, r.target); usable(part)) return part;
  return std::nullopt;
}
constexpr auto kAnyPart = [](const std::string&) { return true; };

// Parses a part held in memory.
void ParseBytes(const std::vector<uint8_t>& bytes, const std::string& part, XmlHandler& handler) {
  XmlStream xml(handler, part);
  xml.Feed(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  xml.Finish();
}

class ContentTypesHandler : public XmlHandler {
 public:
  std::map<std::string, std::string> defaults, overrides;
  void Start(std::string_view local, std::string_view, const Attrs& a) override {
    if (local == "Default") defaults[Lower(Attr(a, "Extension"))] = std::string(Attr(a, "ContentType"));
    if (local == "Override") {
      std::string part(Attr(a, "PartName"));
      if (!part.empty() && part[0] == '/') part.erase(0, 1);
      overrides[part] = std::string(Attr(a, "ContentType"));
    }
  }
  void End(std::string_view, std::string_view) override {}
  void Text(std::string_view) override {}
};

// ---------------------------------------------------------------------------------------------
// Colours

struct Theme {
  std::vector<uint32_t> colors;  // in the order of the file's colour indexes (lt1, dk1, lt2, dk2, ...)
};

class ThemeHandler : public XmlHandler {
 public:
  Theme theme;
  void Start(std::string_view local, std::string_view, const Attrs& a) override {
    if (local == "clrScheme") in_scheme_ = true;
    if (!in_scheme_) return;
    static constexpr std::string_view kSlots[] = {"dk1", "lt1", "dk2", "lt2", "accent1", "accent2", "accent3",
                                                  "accent4", "accent5", "accent6", "hlink", "folHlink"};
    int slot = IndexOf(kSlots, local, -1);
    if (slot >= 0) current_ = slot;
    if ((local == "srgbClr" || local == "sysClr") && current_ >= 0) {
      std::string_view v = local == "srgbClr" ? Attr(a, "val") : Attr(a, "lastClr");
      uint32_t rgb = 0;
      std::from_chars(v.data(), v.data() + v.size(), rgb, 16);
      raw_[current_] = rgb & 0xFFFFFF;
      current_ = -1;
    }
  }
  void End(std::string_view local, std::string_view) override {
    if (local == "clrScheme") {
      in_scheme_ = false;
      // The file's indexes swap the first two pairs: 0 is lt1, 1 dk1, 2 lt2, 3 dk2.
      static constexpr int kOrder[] = {1, 0, 3, 2, 4, 5, 6, 7, 8, 9, 10, 11};
      for (int i : kOrder) theme.colors.push_back(raw_[i]);
    }
  }
  void Text(std::string_view) override {}

 private:
  bool in_scheme_ = false;
  int current_ = -1;
  uint32_t raw_[12] = {0xFFFFFF, 0, 0x1F497D, 0xEEECE1, 0x4F81BD, 0xC0504D, 0x9BBB59, 0x8064A2, 0x4BACC6, 0xF79646, 0x0000FF, 0x800080};
};

uint32_t ApplyTint(uint32_t rgb, double tint) {
  if (tint == 0) return rgb;
  double r = ((rgb >> 16) & 0xFF) / 255.0, g = ((rgb >> 8) & 0xFF) / 255.0, b = (rgb & 0xFF) / 255.0;
  double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  double h = 0, s = 0, l = (mx + mn) / 2;
  if (mx != mn) {
    double d = mx - mn;
    s = l > 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
    if (mx == r) h = (g - b) / d + (g < b ? 6 : 0);
    else if (mx == g) h = (b - r) / d + 2;
    else h = (r - g) / d + 4;
    h /= 6;
  }
  l = tint < 0 ? l * (1 + tint) : l * (1 - tint) + tint;
  auto hue = [](double p, double q, double t) {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1.0 / 6) return p + (q - p) * 6 * t;
    if (t < 0.5) return q;
    if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
    return p;
  };
  double q = l < 0.5 ? l * (1 + s) : l + s - l * s, p = 2 * l - q;
  if (s == 0) r = g = b = l;
  else r = hue(p, q, h + 1.0 / 3), g = hue(p, q, h), b = hue(p, q, h - 1.0 / 3);
  auto byte = [](double v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  return (byte(r) << 16) | (byte(g) << 8) | byte(b);
}

// ---------------------------------------------------------------------------------------------
// Styles

struct RawXf {
  int num_fmt = 0, font = 0, fill = 0, border = 0, parent = -1;
  Xf xf;  // alignment and protection already set
  bool apply[6] = {};
  bool apply_given[6] = {};
};

struct Fill {
  uint8_t pattern = 0;
  uint16_t fg = kColorSystemText, bg = kColorSystemBackground;
  std::string exact;  // the element as read, when the model holds it only approximately
};

struct Border {
  BorderLine left, right, top, bottom, diagonal;
  bool up = false, down = false;
  std::string exact;
};

// An element or attribute with a namespace prefix (other than xml:): a captured element that has
// one would not read the same in a part of ours, which declares no prefixes.
bool HasPrefix(std::string_view qname, const Attrs& attrs) {
  if (qname.find(':') != std::string_view::npos) return true;
  for (const XmlAttr& at : attrs)
    if (at.name.size() != at.local.size() && !at.name.starts_with("xml:")) return true;
  return false;
}

// A captured style element worth keeping: one the model approximates (a theme colour, a tint, an
// RGB colour, a gradient); "" otherwise.
std::string ExactStyleXml(std::string xml) {
  bool keep = xml.find(" theme=") != std::string::npos || xml.find(" tint=") != std::string::npos ||
              xml.find(" rgb=") != std::string::npos || xml.find("<gradientFill") != std::string::npos;
  return keep ? xml : std::string();
}

class StylesHandler : public XmlHandler {
 public:
  StylesHandler(Workbook& book, const Theme& theme) : book_(book), theme_(theme) {}

  std::vector<Font> fonts;
  std::vector<std::string> exact_font_colors;  // by font, as ExactStyleXml keeps them
  std::vector<Fill> fills;
  std::vector<Border> borders;
  std::vector<RawXf> style_xfs, cell_xfs;
  struct NamedStyle {
    std::string name;
    int xf = 0;
    int builtin = -1;
    int level = 0;
  };
  std::vector<NamedStyle> named;
  std::vector<uint32_t> indexed;  // custom palette, all 64 entries as the file gives them

  uint16_t Color(const Attrs& a, uint16_t fallback) const {
    if (BoolAttr(a, "auto", false)) return kColorAutomatic;
    if (Has(a, "indexed")) {
      int64_t i = IntAttr(a, "indexed", -1);
      if (i >= 0 && i < 64) return static_cast<uint16_t>(i);
      if (i == 64) return kColorSystemText;
      if (i == 65) return kColorSystemBackground;
      return fallback;
    }
    std::optional<uint32_t> rgb;
    if (Has(a, "rgb")) {
      std::string_view v = Attr(a, "rgb");
      uint32_t x = 0;
      auto r = std::from_chars(v.data(), v.data() + v.size(), x, 16);
      if (r.ec == std::errc()) rgb = x & 0xFFFFFF;
    } else if (Has(a, "theme")) {
      int64_t t = IntAttr(a, "theme", -1);
      if (t >= 0 && t < static_cast<int64_t>(theme_.colors.size())) rgb = theme_.colors[t];
    }
    if (!rgb) return fallback;
    return Nearest(ApplyTint(*rgb, DoubleAttr(a, "tint", 0)));
  }

  uint16_t Nearest(uint32_t rgb) const {
    uint16_t best = 8;
    int64_t best_d = INT64_MAX;
    for (uint16_t i = 8; i < 64; ++i) {
      uint32_t p = PaletteRgb(i);
      int64_t dr = int64_t((p >> 16) & 0xFF) - ((rgb >> 16) & 0xFF), dg = int64_t((p >> 8) & 0xFF) - ((rgb >> 8) & 0xFF),
              db = int64_t(p & 0xFF) - (rgb & 0xFF);
      int64_t d = dr * dr * 3 + dg * dg * 4 + db * db * 2;
      if (d < best_d) best_d = d, best = i;
      if (d == 0) break;
    }
    return best;
  }
  uint32_t PaletteRgb(uint16_t i) const {
    if (indexed.size() == 64) return indexed[i];
    return DefaultPaletteRgb(i);
  }

  void Start(std::string_view local, std::string_view qname, const Attrs& a) override {
    path_.push_back(std::string(local));
    size_t d = path_.size();
    auto parent = [&](size_t up) -> std::string_view { return d > up ? std::string_view(path_[d - 1 - up]) : ""; };
    // styleSheet / fills / fill ...: each fill and border is captured whole.
    if (d == 3 && ((local == "fill" && parent(1) == "fills") || (local == "border" && parent(1) == "borders"))) {
      capture_ = XmlCapture();
      capture_prefixed_ = false;
    }
    // The differential formats (dxfs) have fills and borders of their own: they are not these.
    const bool in_fills = d >= 3 && path_[1] == "fills" && !fills.empty();
    const bool in_borders = d >= 3 && path_[1] == "borders" && !borders.empty();
    if (d >= 3 && (path_[1] == "fills" || path_[1] == "borders")) {
      capture_.Start(qname, a);
      capture_prefixed_ = capture_prefixed_ || HasPrefix(qname, a);
    }
    if (local == "color" && in_font_ && parent(1) == "font" && !exact_font_colors.empty() && !HasPrefix(qname, a)) {
      XmlCapture c;
      c.Start(qname, a);
      c.End(qname);
      exact_font_colors.back() = ExactStyleXml(c.Take());
    }
    if (local == "numFmt" && parent(1) == "numFmts") {
      int64_t id = IntAttr(a, "numFmtId", -1);
      if (id >= 0 && id < 0xFFFF) book_.formats[static_cast<uint16_t>(id)] = DecodeXString(Attr(a, "formatCode"));
    } else if (local == "font" && parent(1) == "fonts") {
      fonts.emplace_back();
      fonts.back().name = "Calibri";
      fonts.back().color = kColorAutomatic;
      exact_font_colors.emplace_back();
      in_font_ = true;
    } else if (in_font_ && parent(1) == "font") {
      Font& f = fonts.back();
      std::string_view val = Attr(a, "val");
      bool on = !Has(a, "val") || BoolAttr(a, "val", true);
      if (local == "b") f.weight = on ? 700 : 400;
      else if (local == "i") f.italic = on;
      else if (local == "strike") f.strikeout = on;
      else if (local == "outline") f.outline = on;
      else if (local == "shadow") f.shadow = on;
      else if (local == "u") f.underline = !Has(a, "val") || val == "single" ? 1 : val == "double" ? 2 : val == "singleAccounting" ? 0x21 : val == "doubleAccounting" ? 0x22 : 0;
      else if (local == "vertAlign") f.escapement = val == "superscript" ? 1 : val == "subscript" ? 2 : 0;
      else if (local == "sz") {
        double pt = DoubleAttr(a, "val", 11);
        f.height = static_cast<uint16_t>(std::clamp(std::lround(pt * 20), 20L, 8191L));
      } else if (local == "color") f.color = Color(a, kColorAutomatic);
      else if (local == "name" || local == "rFont") f.name = std::string(val);
      else if (local == "family") f.family = static_cast<uint8_t>(IntAttr(a, "val", 0));
      else if (local == "charset") f.charset = static_cast<uint8_t>(IntAttr(a, "val", 0));
    } else if (local == "fill" && parent(1) == "fills") {
      fills.emplace_back();
    } else if (local == "patternFill" && in_fills) {
      fills.back().pattern = static_cast<uint8_t>(IndexOf(kFillPatterns, Has(a, "patternType") ? Attr(a, "patternType") : "none", 0));
    } else if (local == "gradientFill" && in_fills) {
      fills.back().pattern = 1;  // shown as its first colour
      gradient_ = true;
    } else if ((local == "fgColor" || local == "bgColor") && in_fills && parent(1) == "patternFill") {
      if (local == "fgColor") fills.back().fg = Color(a, kColorSystemText);
      else fills.back().bg = Color(a, kColorSystemBackground);
    } else if (local == "color" && gradient_ && in_fills && parent(1) == "stop") {
      if (!gradient_color_) fills.back().fg = Color(a, kColorSystemText);
      gradient_color_ = true;
    } else if (local == "border" && parent(1) == "borders") {
      borders.emplace_back();
      borders.back().up = BoolAttr(a, "diagonalUp", false);
      borders.back().down = BoolAttr(a, "diagonalDown", false);
    } else if (in_borders && parent(1) == "border") {
      BorderLine* line = nullptr;
      Border& b = borders.back();
      if (local == "left" || local == "start") line = &b.left;
      else if (local == "right" || local == "end") line = &b.right;
      else if (local == "top") line = &b.top;
      else if (local == "bottom") line = &b.bottom;
      else if (local == "diagonal") line = &b.diagonal;
      if (line) {
        line->style = static_cast<uint8_t>(IndexOf(kBorderStyles, Has(a, "style") ? Attr(a, "style") : "none", 0));
        line_ = line;
      }
    } else if (local == "color" && line_ && parent(2) == "border") {
      line_->color = Color(a, kColorSystemText);
    } else if (local == "xf" && (parent(1) == "cellXfs" || parent(1) == "cellStyleXfs")) {
      bool style = parent(1) == "cellStyleXfs";
      std::vector<RawXf>& list = style ? style_xfs : cell_xfs;
      RawXf x;
      x.num_fmt = static_cast<int>(IntAttr(a, "numFmtId", 0));
      x.font = static_cast<int>(IntAttr(a, "fontId", 0));
      x.fill = static_cast<int>(IntAttr(a, "fillId", 0));
      x.border = static_cast<int>(IntAttr(a, "borderId", 0));
      x.parent = style ? -1 : static_cast<int>(IntAttr(a, "xfId", 0));
      x.xf.is_style = style;
      x.xf.prefix_123 = BoolAttr(a, "quotePrefix", false);
      static constexpr std::string_view kApply[] = {"applyNumberFormat", "applyFont", "applyAlignment",
                                                    "applyBorder", "applyFill", "applyProtection"};
      for (int i = 0; i < 6; ++i) {
        x.apply_given[i] = Has(a, kApply[i]);
        x.apply[i] = BoolAttr(a, kApply[i], false);
      }
      list.push_back(x);
      current_xf_ = &list.back();
    } else if (local == "alignment" && current_xf_) {
      Xf& x = current_xf_->xf;
      x.halign = static_cast<HAlign>(IndexOf(kHAligns, Attr(a, "horizontal"), 0));
      x.valign = static_cast<VAlign>(IndexOf(kVAligns, Has(a, "vertical") ? Attr(a, "vertical") : "bottom", 2));
      x.wrap = BoolAttr(a, "wrapText", false);
      x.indent = static_cast<uint8_t>(std::clamp<int64_t>(IntAttr(a, "indent", 0), 0, 15));
      x.rotation = static_cast<uint8_t>(std::clamp<int64_t>(IntAttr(a, "textRotation", 0), 0, 255));
      x.shrink = BoolAttr(a, "shrinkToFit", false);
      x.reading_order = static_cast<uint8_t>(std::clamp<int64_t>(IntAttr(a, "readingOrder", 0), 0, 2));
      x.justify_last = BoolAttr(a, "justifyLastLine", false);
    } else if (local == "protection" && current_xf_) {
      current_xf_->xf.locked = BoolAttr(a, "locked", true);
      current_xf_->xf.formula_hidden = BoolAttr(a, "hidden", false);
    } else if (local == "cellStyle") {
      NamedStyle s;
      s.name = DecodeXString(Attr(a, "name"));
      s.xf = static_cast<int>(IntAttr(a, "xfId", 0));
      s.builtin = static_cast<int>(IntAttr(a, "builtinId", -1));
      s.level = static_cast<int>(IntAttr(a, "iLevel", 0));
      named.push_back(std::move(s));
    } else if (local == "rgbColor" && parent(1) == "indexedColors") {
      std::string_view v = Attr(a, "rgb");
      uint32_t x = 0;
      std::from_chars(v.data(), v.data() + v.size(), x, 16);
      indexed.push_back(x & 0xFFFFFF);
    }
  }
  void End(std::string_view local, std::string_view qname) override {
    const size_t d = path_.size();
    if (d >= 3 && (path_[1] == "fills" || path_[1] == "borders")) {
      capture_.End(qname);
      if (d == 3 && local == "fill" && !fills.empty() && !capture_prefixed_) fills.back().exact = ExactStyleXml(capture_.Take());
      if (d == 3 && local == "border" && !borders.empty() && !capture_prefixed_)
        borders.back().exact = ExactStyleXml(capture_.Take());
    }
    if (!path_.empty()) path_.pop_back();
    if (local == "font") in_font_ = false;
    if (local == "xf") current_xf_ = nullptr;
    if (local == "left" || local == "right" || local == "top" || local == "bottom" || local == "diagonal" ||
        local == "start" || local == "end")
      line_ = nullptr;
    if (local == "gradientFill") gradient_ = gradient_color_ = false;
  }
  void Text(std::string_view) override {}

 private:
  Workbook& book_;
  const Theme& theme_;
  std::vector<std::string> path_;
  bool in_font_ = false, gradient_ = false, gradient_color_ = false;
  XmlCapture capture_;  // the fill or border being read
  bool capture_prefixed_ = false;
  BorderLine* line_ = nullptr;
  RawXf* current_xf_ = nullptr;
};

// Model XF index of the file's style XF k and cell XF i: cell XFs start at 15, where the model
// keeps its default cell format; style XFs past 14 go after the cell XFs.
struct XfMap {
  size_t styles = 0, cells = 0;
  uint16_t Style(int k) const {
    if (k < 0 || static_cast<size_t>(k) >= styles) k = 0;
    if (k < 15) return static_cast<uint16_t>(k);
    return static_cast<uint16_t>(15 + cells + (k - 15));
  }
  uint16_t Cell(int64_t i) const {
    if (i < 0 || static_cast<size_t>(i) >= cells) return 15;
    return static_cast<uint16_t>(15 + i);
  }
};

XfMap BuildStyles(Workbook& book, StylesHandler& st) {
  if (st.indexed.size() == 64) book.palette.assign(st.indexed.begin() + 8, st.indexed.end());
  book.fonts = st.fonts;
  if (book.fonts.empty()) book.fonts.push_back(Font{});
  if (st.style_xfs.empty()) st.style_xfs.push_back(RawXf{});
  if (st.cell_xfs.empty()) {
    RawXf x;
    x.parent = 0;
    st.cell_xfs.push_back(x);
  }
  // A hostile file could ask for more formats than an index holds.
  if (st.cell_xfs.size() + st.style_xfs.size() > 60000) ThrowCorrupt("セルの書式が多すぎます");
  XfMap map{st.style_xfs.size(), st.cell_xfs.size()};
  auto finish = [&](const RawXf& r, bool style) {
    Xf x = r.xf;
    x.is_style = style;
    x.font = static_cast<uint16_t>(r.font >= 0 && static_cast<size_t>(r.font) < book.fonts.size() ? r.font : 0);
    x.format = static_cast<uint16_t>(std::clamp(r.num_fmt, 0, 0xFFFF));
    if (r.fill >= 0 && static_cast<size_t>(r.fill) < st.fills.size()) {
      const Fill& f = st.fills[r.fill];
      x.fill_pattern = f.pattern;
      // Colours without a pattern show nothing; they are not kept.
      if (f.pattern != 0) {
        x.fill_fg = f.fg;
        x.fill_bg = f.bg;
      }
    }
    if (r.border >= 0 && static_cast<size_t>(r.border) < st.borders.size()) {
      const Border& b = st.borders[r.border];
      x.left = b.left, x.right = b.right, x.top = b.top, x.bottom = b.bottom, x.diagonal = b.diagonal;
      x.diag_up = b.up, x.diag_down = b.down;
    }
    x.parent = style ? 0xFFF : map.Style(r.parent);
    uint8_t used = 0;
    for (int i = 0; i < 6; ++i) {
      // A cell format applies what it says it applies; without the attribute, what it sets.
      bool applies = r.apply_given[i] ? r.apply[i] : !style;
      if (applies) used |= static_cast<uint8_t>(1 << i);
    }
    x.used_attributes = style ? static_cast<uint8_t>(~used & 0x3F) : used;
    return x;
  };
  size_t total = 15 + st.cell_xfs.size() + (st.style_xfs.size() > 15 ? st.style_xfs.size() - 15 : 0);
  book.xfs.assign(total, Xf{});
  // The exact fill and border of an XF whose model form is approximate, and of a font's colour.
  auto keep_exact = [&](uint16_t index, const RawXf& r) {
    const Xf& x = book.xfs[index];
    if (r.fill >= 0 && static_cast<size_t>(r.fill) < st.fills.size() && !st.fills[r.fill].exact.empty())
      book.package.fills[index] = {x.fill_pattern, x.fill_fg, x.fill_bg, st.fills[r.fill].exact};
    if (r.border >= 0 && static_cast<size_t>(r.border) < st.borders.size() && !st.borders[r.border].exact.empty())
      book.package.borders[index] = {x.left, x.right, x.top, x.bottom, x.diagonal, x.diag_up, x.diag_down,
                                     st.borders[r.border].exact};
  };
  auto set = [&](uint16_t index, const RawXf& r, bool style) {
    book.xfs[index] = finish(r, style);
    keep_exact(index, r);
  };
  for (size_t k = 0; k < 15; ++k) set(static_cast<uint16_t>(k), st.style_xfs[k < st.style_xfs.size() ? k : 0], true);
  for (size_t k = 15; k < st.style_xfs.size(); ++k) set(map.Style(static_cast<int>(k)), st.style_xfs[k], true);
  for (size_t i = 0; i < st.cell_xfs.size(); ++i) set(map.Cell(static_cast<int64_t>(i)), st.cell_xfs[i], false);
  for (size_t i = 0; i < st.exact_font_colors.size() && i < book.fonts.size(); ++i)
    if (!st.exact_font_colors[i].empty())
      book.package.font_colors[static_cast<uint16_t>(i)] = {book.fonts[i].color, st.exact_font_colors[i]};
  book.styles.clear();
  for (const auto& s : st.named) {
    Style style;
    style.xf = map.Style(s.xf);
    if (s.builtin >= 0 && s.builtin < 256) {
      style.builtin = true;
      style.builtin_id = static_cast<uint8_t>(s.builtin);
      style.outline_level = static_cast<uint8_t>(std::clamp(s.level, 0, 7));
    }
    style.name = s.name;
    book.styles.push_back(std::move(style));
  }
  if (book.styles.empty()) {
    Style normal;
    normal.builtin = true;
    normal.name = "Normal";
    book.styles.push_back(normal);
  }
  return map;
}

// ---------------------------------------------------------------------------------------------
// Shared strings

class SharedStringsHandler : public XmlHandler {
 public:
  // Shared by every cell that shows them: a short table can fill a large sheet.
  std::vector<CellValue> strings;
  // Those with formatted runs or phonetic text, as read (see BookPackage::rich_strings).
  std::map<std::string, std::string> rich;
  void Start(std::string_view local, std::string_view qname, const Attrs& a) override {
    if (in_si_) {
      capture_.Start(qname, a);
      rich_ = rich_ || local == "rPr" || local == "rPh";
      prefixed_ = prefixed_ || HasPrefix(qname, a);
    }
    if (local == "si") {
      in_si_ = true;
      current_.clear();
      capture_ = XmlCapture();
      capture_.Start(qname, a);
      rich_ = false;
      prefixed_ = HasPrefix(qname, a);
    } else if (local == "rPh") {
      in_phonetic_ = true;
    } else if (local == "t" && in_si_ && !in_phonetic_) {
      in_t_ = true;
    }
  }
  void End(std::string_view local, std::string_view qname) override {
    if (in_si_) capture_.End(qname);
    if (local == "si") {
      strings.push_back(CellValue::Text(DecodeXString(current_)));
      // Without prefixes only: our part declares none.
      if (rich_ && !prefixed_) rich.emplace(strings.back().text(), capture_.Take());
      in_si_ = false;
    } else if (local == "rPh") {
      in_phonetic_ = false;
    } else if (local == "t") {
      in_t_ = false;
    }
  }
  void Text(std::string_view text) override {
    if (in_si_) capture_.Text(text);
    if (in_t_) current_ += text;
  }

 private:
  std::string current_;
  bool in_si_ = false, in_t_ = false, in_phonetic_ = false;
  XmlCapture capture_;
  bool rich_ = false, prefixed_ = false;
};

// ---------------------------------------------------------------------------------------------
// External books

class ExternalLinkHandler : public XmlHandler {
 public:
  ExternalBook book;
  std::string rid;
  void Start(std::string_view local, std::string_view, const Attrs& a) override {
    if (local == "externalBook") rid = std::string(Attr(a, "id"));
    else if (local == "sheetName") book.sheet_names.push_back(DecodeXString(Attr(a, "val")));
    else if (local == "definedName") {
      ExternalName n;
      n.name = DecodeXString(Attr(a, "name"));
      n.sheet_index = static_cast<int>(IntAttr(a, "sheetId", -1));
      book.names.push_back(std::move(n));
    } else if (local == "sheetData") {
      sheet_ = static_cast<int>(IntAttr(a, "sheetId", -1));
      if (sheet_ >= 0 && sheet_ < 4096 && static_cast<size_t>(sheet_) >= book.cached.size()) book.cached.resize(sheet_ + 1);
    } else if (local == "cell") {
      type_ = std::string(Attr(a, "t"));
      int64_t r = 0, c = 0;
      have_cell_ = ParseA1(Attr(a, "r"), r, c) && r < kMaxRows && c < kMaxCols;
      row_ = static_cast<int32_t>(r);
      col_ = static_cast<int32_t>(c);
      value_.clear();
    } else if (local == "v") {
      in_v_ = true;
    }
  }
  void End(std::string_view local, std::string_view) override {
    if (local == "v") in_v_ = false;
    if (local == "cell" && have_cell_ && sheet_ >= 0 && static_cast<size_t>(sheet_) < book.cached.size()) {
      CellValue v;
      if (type_ == "s" || type_ == "str" || type_ == "inlineStr") v = CellValue::Text(DecodeXString(value_));
      else if (type_ == "b") v = CellValue::Bool(value_ == "1" || value_ == "true");
      else if (type_ == "e") v = CellValue::Error(ParseErrorText(value_).value_or(ErrorCode::NA));
      else if (auto d = ToDouble(value_)) v = CellValue::Number(*d);
      book.cached[sheet_][{row_, col_}] = v;
    }
    if (local == "sheetData") sheet_ = -1;
  }
  void Text(std::string_view text) override {
    if (in_v_) value_ += text;
  }

 private:
  int sheet_ = -1;
  std::string type_, value_;
  bool have_cell_ = false, in_v_ = false;
  int32_t row_ = 0, col_ = 0;
};

// ---------------------------------------------------------------------------------------------
// The workbook part

struct SheetEntry {
  std::string name, rid;
  Visibility visibility = Visibility::Visible;
};

struct NameEntry {
  std::string name, text;
  int scope = -1;
  bool hidden = false, function = false, vb = false;
  std::string comment;
};

// Keeps the children of a part's root element that the model does not describe.
class KeepingHandler : public XmlHandler {
 public:
  explicit KeepingHandler(int (*rank)(std::string_view)) : rank_(rank) {}
  std::string root_attributes;
  std::vector<XmlFragment> kept;

 protected:
  // True when the element (a child of the root) is read by the subclass.
  virtual bool Modelled(std::string_view local) const = 0;
  virtual void OnStart(std::string_view local, const Attrs& a, int depth) = 0;
  virtual void OnEnd(std::string_view local, int depth) = 0;
  virtual void OnText(std::string_view) {}
  // Sees the start of every kept element and of those inside it, which are captured all the same.
  virtual void OnKeptStart(std::string_view, const Attrs&, int) {}

  void Start(std::string_view local, std::string_view qname, const Attrs& a) final {
    ++depth_;
    if (capture_) {
      capture_->Start(qname, a);
      OnKeptStart(local, a, depth_);
      return;
    }
    if (depth_ == 1) {
      for (const XmlAttr& at : a) {
        // Our own declarations are written by the writer; the others (markup compatibility,
        // extension prefixes) go back as they were.
        if (at.name == "xmlns" || at.name == "xmlns:r") continue;
        root_attributes += " ";
        root_attributes += at.name;
        root_attributes += "=\"";
        AppendEscaped(root_attributes, at.value, true, false);
        root_attributes += "\"";
      }
    }
    if (depth_ == 2) {
      int r = rank_(local);
      if (r) last_rank_ = r;
      if (!Modelled(local)) {
        capture_.emplace();
        capture_rank_ = r ? r : last_rank_ + 1;
        capture_->Start(qname, a);
        OnKeptStart(local, a, depth_);
        return;
      }
    }
    OnStart(local, a, depth_);
  }
  void End(std::string_view local, std::string_view qname) final {
    if (capture_) {
      capture_->End(qname);
      if (capture_->depth() == 0) {
        kept.push_back(XmlFragment{capture_rank_, capture_->Take()});
        capture_.reset();
      }
      --depth_;
      return;
    }
    OnEnd(local, depth_);
    --depth_;
  }
  void Text(std::string_view text) final {
    if (capture_) capture_->Text(text);
    else OnText(text);
  }

  int depth_ = 0;

 private:
  int (*rank_)(std::string_view);
  std::optional<XmlCapture> capture_;
  int capture_rank_ = 0, last_rank_ = 0;
};

class WorkbookHandler : public KeepingHandler {
 public:
  WorkbookHandler() : KeepingHandler(&WorkbookRank) {}
  std::vector<SheetEntry> sheets;
  std::vector<NameEntry> names;
  std::vector<std::string> external_rids;
  bool date1904 = false;
  std::string workbook_pr_attributes;
  int active_tab = 0;
  std::optional<std::string> calc_mode;
  bool iterate = false, full_precision = true;
  int64_t iterate_count = 100;
  double iterate_delta = 0.001;
  bool beta = false;

 protected:
  bool Modelled(std::string_view local) const override {
    return local == "workbookPr" || local == "bookViews" || local == "sheets" || local == "definedNames" ||
           local == "calcPr";
  }
  // The external references stay as they were (with their relationships); their order numbers
  // the books of formulas ([1]Sheet1!A1).
  void OnKeptStart(std::string_view local, const Attrs& a, int depth) override {
    if (local == "externalReference" && depth == 3) external_rids.push_back(std::string(Attr(a, "id")));
  }
  void OnStart(std::string_view local, const Attrs& a, int depth) override {
    // The pre-release format of 2006 names the same elements in a namespace of its own and
    // differs inside them: read as the released one it would lose its strings unseen.
    if (depth == 1 && Attr(a, "xmlns") == "http://schemas.microsoft.com/office/excel/2006/2") beta = true;
    if (local == "workbookPr" && depth == 2) {
      date1904 = BoolAttr(a, "date1904", false);
      for (const XmlAttr& at : a) {
        if (at.local == "date1904") continue;
        workbook_pr_attributes += " " + std::string(at.name) + "=\"";
        AppendEscaped(workbook_pr_attributes, at.value, true, false);
        workbook_pr_attributes += "\"";
      }
    } else if (local == "workbookView" && depth == 3 && !seen_view_) {
      seen_view_ = true;
      active_tab = static_cast<int>(IntAttr(a, "activeTab", 0));
    } else if (local == "sheet" && depth == 3) {
      SheetEntry s;
      s.name = DecodeXString(Attr(a, "name"));
      s.rid = std::string(Attr(a, "id"));
      std::string_view state = Attr(a, "state");
      s.visibility = state == "hidden" ? Visibility::Hidden : state == "veryHidden" ? Visibility::VeryHidden : Visibility::Visible;
      sheets.push_back(std::move(s));
    } else if (local == "definedName" && depth == 3) {
      NameEntry n;
      n.name = DecodeXString(Attr(a, "name"));
      n.scope = Has(a, "localSheetId") ? static_cast<int>(IntAttr(a, "localSheetId", -1)) : -1;
      n.hidden = BoolAttr(a, "hidden", false);
      n.function = BoolAttr(a, "function", false) || BoolAttr(a, "xlm", false);
      n.vb = BoolAttr(a, "vbProcedure", false);
      n.comment = DecodeXString(Attr(a, "comment"));
      names.push_back(std::move(n));
      in_name_ = true;
    } else if (local == "calcPr" && depth == 2) {
      if (Has(a, "calcMode")) calc_mode = std::string(Attr(a, "calcMode"));
      iterate = BoolAttr(a, "iterate", false);
      iterate_count = IntAttr(a, "iterateCount", 100);
      iterate_delta = DoubleAttr(a, "iterateDelta", 0.001);
      full_precision = BoolAttr(a, "fullPrecision", true);
    }
  }
  void OnEnd(std::string_view local, int depth) override {
    if (local == "definedName" && depth == 3) in_name_ = false;
  }
  void OnText(std::string_view text) override {
    if (in_name_ && !names.empty()) names.back().text += text;
  }

 private:
  bool seen_view_ = false, in_name_ = false;
};

// ---------------------------------------------------------------------------------------------
// Worksheets

// What was read leniently. Notes past the first few are counted, not kept: a hostile file could
// hold millions.
// The first external book number ("[3]Sheet1!A1", "'[3]My sheet'!A1", "[3]!Name") past the
// `books` a package has, or 0; text in double quotes is a string, not a reference.
int MissingExternalBook(std::string_view text, size_t books) {
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') in_string = !in_string;
    if (in_string || c != '[') continue;
    // Only where a reference starts: not a table's column ("Table1[2]") nor inside one.
    if (i > 0 && (std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '_' || text[i - 1] == ']' ||
                  text[i - 1] == '[' || text[i - 1] == '.'))
      continue;
    size_t j = i + 1;
    int64_t n = 0;
    while (j < text.size() && j < i + 8 && std::isdigit(static_cast<unsigned char>(text[j]))) n = n * 10 + (text[j++] - '0');
    if (j > i + 1 && j < text.size() && text[j] == ']' && n > static_cast<int64_t>(books)) return static_cast<int>(n);
  }
  return 0;
}

struct Notes {
  std::vector<std::string> list;
  size_t more = 0;
  void Add(std::string text) {
    if (list.size() < 20) list.push_back(std::move(text));
    else ++more;
  }
  std::vector<std::string> Take() {
    if (more) list.push_back("ほかに同じような箇所が " + std::to_string(more) + " 件あります");
    return std::move(list);
  }
};

struct SheetContext {
  Workbook* book = nullptr;
  int index = 0;
  const std::vector<CellValue>* strings = nullptr;
  XfMap xfs;
  std::string part;
  struct Notes* notes = nullptr;
};

class WorksheetHandler : public KeepingHandler {
 public:
  WorksheetHandler(SheetContext ctx, Sheet& sheet) : KeepingHandler(&WorksheetRank), ctx_(std::move(ctx)), sheet_(sheet) {}

  void Finish() {
    // Shared-formula followers that came before their group (files differ) or lost it.
    for (auto& [key, cells] : pending_shared_) {
      auto it = shared_.find(key);
      for (auto [r, c] : cells) {
        Cell* cell = sheet_.Find(r, c);
        if (!cell) continue;
        if (it != shared_.end()) {
          cell->formula = it->second;
        } else {
          auto missing = MakeFormula();
          missing->unsupported = "このセルが指す共有数式がファイルにありません";
          cell->formula = missing;
        }
      }
    }
    for (size_t i = 0; i < sheet_.arrays.size(); ++i) {
      const ArrayFormula& a = sheet_.arrays[i];
      sheet_.ForEachCellIn(a.range, [&](int32_t r, const Cell& c) {
        Cell* cell = sheet_.Find(r, c.col);
        // The first array covering a cell has it; a data table's own cell stays the table's.
        if (!cell->in_array() && !cell->in_table()) {
          sheet_.SetArrayIndex(r, *cell, static_cast<int32_t>(i));
          cell->formula = a.formula;
        }
      });
    }
    for (size_t i = 0; i < sheet_.tables.size(); ++i) {
      const DataTable& t = sheet_.tables[i];
      sheet_.ForEachCellIn(t.range, [&](int32_t r, const Cell& c) {
        Cell* cell = sheet_.Find(r, c.col);
        if (!cell->in_table() && !cell->in_array() && !cell->formula) sheet_.SetTableIndex(r, *cell, static_cast<int32_t>(i));
      });
    }
    std::sort(sheet_.col_infos.begin(), sheet_.col_infos.end(),
              [](const ColInfo& a, const ColInfo& b) { return a.first < b.first; });
    std::vector<ColInfo> clean;
    for (ColInfo ci : sheet_.col_infos) {
      if (!clean.empty() && ci.first <= clean.back().last) ci.first = clean.back().last + 1;
      if (ci.first > ci.last) continue;
      clean.push_back(ci);
    }
    sheet_.col_infos = std::move(clean);
    sheet_.package.root_attributes = root_attributes;
    sheet_.package.kept = std::move(kept);
  }

 protected:
  bool Modelled(std::string_view local) const override {
    static constexpr std::string_view kModelled[] = {"sheetPr", "dimension", "sheetViews", "sheetFormatPr", "cols",
                                                     "sheetData", "mergeCells", "printOptions", "pageMargins",
                                                     "pageSetup", "headerFooter", "rowBreaks", "colBreaks"};
    for (std::string_view m : kModelled)
      if (m == local) return true;
    return false;
  }

  // The sheet's autofilter stays as it was; its range tells SUBTOTAL which hidden rows it hid.
  void OnKeptStart(std::string_view local, const Attrs& a, int depth) override {
    if (local == "autoFilter" && depth == 2) {
      filter_ref_ = ParseRange(Attr(a, "ref"));
    } else if (local == "filterColumn" && depth == 3) {
      // Only a filter with a criterion hides rows; without one a hidden row was hidden by hand.
      sheet_.auto_filter = filter_ref_;
    }
  }

  void OnStart(std::string_view local, const Attrs& a, int depth) override {
    if (depth == 2) {
      section_ = std::string(local);
      in_data_ = local == "sheetData";
    }
    if (in_data_) {
      if (local == "row" && depth == 3) StartRow(a);
      else if (local == "c" && depth == 4) StartCell(a);
      else if (depth == 5 && (local == "v" || local == "f")) {
        text_.clear();
        in_text_ = true;
        if (local == "f") FormulaAttrs(a);
      } else if (depth == 5 && local == "is") {
        inline_text_.clear();
        in_inline_ = true;
      } else if (in_inline_ && local == "rPh") {
        in_phonetic_ = true;
      } else if (in_inline_ && local == "t" && !in_phonetic_) {
        in_text_ = true;
        text_.clear();
      }
      return;
    }
    if (local == "sheetPr" && depth == 2) {
      for (const XmlAttr& at : a) {
        sheet_.package.sheet_pr_attributes += " " + std::string(at.name) + "=\"";
        AppendEscaped(sheet_.package.sheet_pr_attributes, at.value, true, false);
        sheet_.package.sheet_pr_attributes += "\"";
      }
    } else if (section_ == "sheetPr" && depth == 3) {
      if (local == "pageSetUpPr") {
        sheet_.page_setup.fit_to_page = BoolAttr(a, "fitToPage", false);
      } else {
        pr_capture_.emplace();
        pr_capture_->Start(local, a);
      }
    } else if (local == "headerFooter" && depth == 2) {
      for (const XmlAttr& at : a) {
        sheet_.package.header_footer_attributes += " " + std::string(at.name) + "=\"";
        AppendEscaped(sheet_.package.header_footer_attributes, at.value, true, false);
        sheet_.package.header_footer_attributes += "\"";
      }
    } else if (section_ == "headerFooter" && depth == 3 && local != "oddHeader" && local != "oddFooter") {
      // Even-page and first-page texts are kept as they were.
      pr_capture_.emplace();
      pr_capture_->Start(local, a);
    } else if (pr_capture_ && depth > 3) {
      pr_capture_->Start(local, a);
    } else if (local == "sheetView" && depth == 3 && !seen_view_) {
      seen_view_ = true;
      SheetWindow& w = sheet_.window;
      w.show_gridlines = BoolAttr(a, "showGridLines", true);
      w.show_headings = BoolAttr(a, "showRowColHeaders", true);
      w.show_formulas = BoolAttr(a, "showFormulas", false);
      w.show_zeros = BoolAttr(a, "showZeros", true);
      w.selected = BoolAttr(a, "tabSelected", false);
      w.zoom_percent = static_cast<uint16_t>(std::clamp<int64_t>(IntAttr(a, "zoomScale", 100), 10, 400));
      int64_t r, c;
      if (ParseA1(Attr(a, "topLeftCell"), r, c) && r < kMaxRows && c < kMaxCols) {
        w.first_row = static_cast<int32_t>(r);
        w.first_col = static_cast<int32_t>(c);
      }
      in_view_ = true;
    } else if (local == "pane" && in_view_) {
      SheetWindow& w = sheet_.window;
      std::string_view state = Attr(a, "state");
      if (state == "frozen" || state == "frozenSplit") {
        w.frozen = true;
        w.frozen_cols = static_cast<int32_t>(std::clamp<double>(DoubleAttr(a, "xSplit", 0), 0, kMaxCols));
        w.frozen_rows = static_cast<int32_t>(std::clamp<double>(DoubleAttr(a, "ySplit", 0), 0, kMaxRows));
      }
    } else if (local == "sheetFormatPr") {
      sheet_.default_col_width = static_cast<uint16_t>(std::clamp<int64_t>(IntAttr(a, "baseColWidth", 8), 0, 255));
      if (Has(a, "defaultColWidth"))
        sheet_.standard_width = static_cast<uint16_t>(std::clamp<double>(std::round(DoubleAttr(a, "defaultColWidth", 8.43) * 256), 0, 65535));
      sheet_.default_row_height =
          static_cast<uint16_t>(std::clamp<double>(std::round(DoubleAttr(a, "defaultRowHeight", 15) * 20), 0, 8191));
      uint16_t flags = 0;
      if (BoolAttr(a, "customHeight", false)) flags |= 1;
      if (BoolAttr(a, "zeroHeight", false)) flags |= 2;
      if (BoolAttr(a, "thickTop", false)) flags |= 4;
      if (BoolAttr(a, "thickBottom", false)) flags |= 8;
      sheet_.default_row_flags = flags;
    } else if (local == "col" && depth == 3) {
      int64_t first = IntAttr(a, "min", 1) - 1, last = IntAttr(a, "max", 1) - 1;
      if (first < 0 || first >= kMaxCols || last < first) return;
      ColInfo ci;
      ci.first = static_cast<int32_t>(first);
      ci.last = static_cast<int32_t>(std::min<int64_t>(last, kMaxCols - 1));
      ci.width = static_cast<uint16_t>(std::clamp<double>(std::round(DoubleAttr(a, "width", 8.43) * 256), 0, 65535));
      ci.xf = ctx_.xfs.Cell(IntAttr(a, "style", 0));
      ci.hidden = BoolAttr(a, "hidden", false);
      ci.custom_width = BoolAttr(a, "customWidth", false);
      ci.best_fit = BoolAttr(a, "bestFit", false);
      ci.outline_level = static_cast<uint8_t>(std::clamp<int64_t>(IntAttr(a, "outlineLevel", 0), 0, 7));
      ci.collapsed = BoolAttr(a, "collapsed", false);
      sheet_.col_infos.push_back(ci);
    } else if (local == "mergeCell") {
      if (auto r = ParseRange(Attr(a, "ref")); r && !(r->row1 == r->row2 && r->col1 == r->col2)) sheet_.merged.push_back(*r);
    } else if (local == "printOptions") {
      sheet_.page_setup.print_gridlines = BoolAttr(a, "gridLines", false);
      sheet_.page_setup.print_headings = BoolAttr(a, "headings", false);
      sheet_.page_setup.h_center = BoolAttr(a, "horizontalCentered", false);
      sheet_.page_setup.v_center = BoolAttr(a, "verticalCentered", false);
    } else if (local == "pageMargins") {
      PageSetup& p = sheet_.page_setup;
      p.left_margin = DoubleAttr(a, "left", 0.7);
      p.right_margin = DoubleAttr(a, "right", 0.7);
      p.top_margin = DoubleAttr(a, "top", 0.75);
      p.bottom_margin = DoubleAttr(a, "bottom", 0.75);
      p.header_margin = DoubleAttr(a, "header", 0.3);
      p.footer_margin = DoubleAttr(a, "footer", 0.3);
    } else if (local == "pageSetup") {
      PageSetup& p = sheet_.page_setup;
      p.present = true;
      p.paper_size = static_cast<uint16_t>(std::clamp<int64_t>(IntAttr(a, "paperSize", 9), 0, 65535));
      p.scale = static_cast<uint16_t>(std::clamp<int64_t>(IntAttr(a, "scale", 100), 10, 400));
      p.start_page = static_cast<uint16_t>(std::clamp<int64_t>(IntAttr(a, "firstPageNumber", 1), 0, 65535));
      p.fit_width = static_cast<uint16_t>(std::clamp<int64_t>(IntAttr(a, "fitToWidth", 1), 0, 32767));
      p.fit_height = static_cast<uint16_t>(std::clamp<int64_t>(IntAttr(a, "fitToHeight", 1), 0, 32767));
      std::string_view orientation = Attr(a, "orientation");
      p.landscape = orientation == "landscape";
      p.orientation_unset = orientation.empty() || orientation == "default";
      p.left_to_right = Attr(a, "pageOrder") == "overThenDown";
      p.no_colour = BoolAttr(a, "blackAndWhite", false);
      p.draft = BoolAttr(a, "draft", false);
      p.print_notes = Attr(a, "cellComments") == "atEnd" || Attr(a, "cellComments") == "asDisplayed";
      p.use_start_page = BoolAttr(a, "useFirstPageNumber", false);
      p.h_resolution = static_cast<uint16_t>(std::clamp<int64_t>(IntAttr(a, "horizontalDpi", 600), 0, 65535));
      p.v_resolution = static_cast<uint16_t>(std::clamp<int64_t>(IntAttr(a, "verticalDpi", 600), 0, 65535));
      p.copies = static_cast<uint16_t>(std::clamp<int64_t>(IntAttr(a, "copies", 1), 1, 65535));
      sheet_.package.page_setup_rid = std::string(Attr(a, "id"));
    } else if ((local == "oddHeader" || local == "oddFooter") && section_ == "headerFooter") {
      in_text_ = true;
      text_.clear();
    } else if (local == "brk" && (section_ == "rowBreaks" || section_ == "colBreaks")) {
      int64_t id = IntAttr(a, "id", -1);
      if (section_ == "rowBreaks" && id > 0 && id < kMaxRows) sheet_.page_setup.row_breaks.push_back(static_cast<int32_t>(id));
      if (section_ == "colBreaks" && id > 0 && id < kMaxCols) sheet_.page_setup.col_breaks.push_back(static_cast<int32_t>(id));
    }
  }

  void OnEnd(std::string_view local, int depth) override {
    if (in_data_) {
      if (depth == 5 && local == "v") {
        value_ = std::move(text_);
        have_value_ = true;
        in_text_ = false;
      } else if (depth == 5 && local == "f") {
        formula_text_ = std::move(text_);
        have_formula_ = true;
        in_text_ = false;
      } else if (in_inline_ && local == "t" && in_text_) {
        inline_text_ += text_;
        in_text_ = false;
      } else if (in_inline_ && local == "rPh") {
        in_phonetic_ = false;
      } else if (depth == 5 && local == "is") {
        in_inline_ = false;
        have_inline_ = true;
      } else if (depth == 4 && local == "c") {
        EndCell();
      }
    } else if (pr_capture_ && (section_ == "sheetPr" || section_ == "headerFooter") && depth >= 3) {
      pr_capture_->End(local);
      if (depth == 3) {
        (section_ == "sheetPr" ? sheet_.package.sheet_pr_children : sheet_.package.header_footer_children) +=
            pr_capture_->Take();
        pr_capture_.reset();
      }
    } else if (local == "sheetView") {
      in_view_ = false;
    } else if (local == "oddHeader" && in_text_) {
      sheet_.page_setup.header = DecodeXString(text_);
      in_text_ = false;
    } else if (local == "oddFooter" && in_text_) {
      sheet_.page_setup.footer = DecodeXString(text_);
      in_text_ = false;
    }
    if (depth == 2) {
      section_.clear();
      in_data_ = false;
    }
  }

  void OnText(std::string_view text) override {
    if (pr_capture_) pr_capture_->Text(text);
    else if (in_text_) text_ += text;
  }

 private:
  [[noreturn]] void Outside(int64_t row, int64_t col) {
    ThrowCorrupt("シート「" + sheet_.name + "」のセル " + CellText(row, col) +
            " が、このプログラムで扱えるシートの範囲（" + std::to_string(kMaxRows) + " 行 × " +
            std::to_string(kMaxCols) + " 列）の外にあります");
  }

  // Rows and cells are most of a sheet's events: their attributes are read in one pass each.
  void StartRow(const Attrs& a) {
    const std::string_view *number = nullptr, *ht = nullptr, *style = nullptr, *level_text = nullptr;
    bool custom_height = false, hidden = false, custom_format = false, collapsed = false, thick_top = false,
         thick_bottom = false, phonetic = false;
    for (const XmlAttr& at : a) {
      std::string_view n = at.local;
      if (n == "r") number = &at.value;
      else if (n == "ht") ht = &at.value;
      else if (n == "s") style = &at.value;
      else if (n == "outlineLevel") level_text = &at.value;
      else if (n == "customHeight") custom_height = Truth(at.value);
      else if (n == "hidden") hidden = Truth(at.value);
      else if (n == "customFormat") custom_format = Truth(at.value);
      else if (n == "collapsed") collapsed = Truth(at.value);
      else if (n == "thickTop") thick_top = Truth(at.value);
      else if (n == "thickBot") thick_bottom = Truth(at.value);
      else if (n == "ph") phonetic = Truth(at.value);
    }
    int64_t r = number ? ToInt(*number).value_or(0) - 1 : row_ + 1;
    if (r < 0 || r > 1048575) ThrowCorrupt("シート「" + sheet_.name + "」の行番号が正しくありません");
    // Rows out of order are accepted: the model sorts by row itself.
    row_ = r;
    col_ = -1;
    if (r >= kMaxRows) return;  // checked per cell: only a row with content is refused
    int64_t level = level_text ? ToInt(*level_text).value_or(0) : 0;
    if (!custom_height && !hidden && !custom_format && level == 0 && !ht && !collapsed) return;
    if (sheet_.row_infos.size() <= static_cast<size_t>(r)) {
      RowInfo def;
      def.height = sheet_.default_row_height;
      sheet_.row_infos.resize(static_cast<size_t>(r) + 1, def);
    }
    RowInfo& ri = sheet_.row_infos[static_cast<size_t>(r)];
    ri.height = ht ? static_cast<uint16_t>(std::clamp<double>(std::round(ToDouble(*ht).value_or(15) * 20), 0, 8191))
                   : sheet_.default_row_height;
    ri.custom_height = custom_height;
    ri.hidden = hidden;
    ri.has_xf = custom_format;
    ri.xf = custom_format ? ctx_.xfs.Cell(style ? ToInt(*style).value_or(0) : 0) : 15;
    ri.outline_level = static_cast<uint8_t>(std::clamp<int64_t>(level, 0, 7));
    ri.collapsed = collapsed;
    ri.thick_top = thick_top;
    ri.thick_bottom = thick_bottom;
    ri.phonetic = phonetic;
  }

  enum class CellType { Number, Shared, Str, Bool, Error, Date };

  void StartCell(const Attrs& a) {
    int64_t r = row_, c = col_ + 1;
    cell_type_ = CellType::Number;
    cell_style_ = 0;
    cell_has_style_ = false;
    for (const XmlAttr& at : a) {
      std::string_view n = at.local;
      if (n == "r") {
        if (!ParseA1(at.value, r, c))
          ThrowCorrupt("シート「" + sheet_.name + "」のセル番地「" + std::string(at.value) + "」が正しくありません");
      } else if (n == "s") {
        cell_style_ = ToInt(at.value).value_or(0);
        cell_has_style_ = true;
      } else if (n == "t") {
        std::string_view t = at.value;
        // Any other type reads as a number when it is one and as text otherwise.
        cell_type_ = t == "s"                          ? CellType::Shared
                     : t == "str" || t == "inlineStr" ? CellType::Str
                     : t == "b"                        ? CellType::Bool
                     : t == "e"                        ? CellType::Error
                     : t == "d"                        ? CellType::Date
                                                       : CellType::Number;
      }
    }
    if (r < 0) r = 0;
    cell_row_ = r;
    col_ = c;
    have_value_ = have_formula_ = have_inline_ = false;
    value_.clear();
    formula_text_.clear();
    inline_text_.clear();
    f_type_.clear();
    f_ref_.clear();
    f_si_ = -1;
  }

  void FormulaAttrs(const Attrs& a) {
    f_type_ = std::string(Attr(a, "t"));
    f_ref_ = std::string(Attr(a, "ref"));
    f_si_ = IntAttr(a, "si", -1);
    if (f_type_ == "dataTable") {
      dt_2d_ = BoolAttr(a, "dt2D", false);
      dt_row_ = BoolAttr(a, "dtr", false);
      dt_r1_ = std::string(Attr(a, "r1"));
      dt_r2_ = std::string(Attr(a, "r2"));
      dt_always_ = BoolAttr(a, "aca", false);
      dt_deleted_ = (BoolAttr(a, "del1", false) ? 0x10 : 0) | (BoolAttr(a, "del2", false) ? 0x20 : 0);
    }
  }

  FormulaPtr Parse(const std::string& text, int32_t row, int32_t col, FormulaUse use) {
    ParseOptions opt;
    opt.use = use;
    opt.large_grid = true;
    std::string error;
    FormulaPtr f = TryParseFormula(text, *ctx_.book, ctx_.index, row, col, opt, &error);
    if (f) return f;
    auto bad = MakeFormula();
    bad->unsupported = "数式「" + text + "」を解釈できません: " + error;
    bad->source_text = text;
    // A book number without its externalLink is the file's fault, not a formula we lack: Excel
    // repairs such a file by dropping the formula. We keep it and its value, and say so.
    if (int book = MissingExternalBook(text, ctx_.book->external_books.size()); book > 0 && ctx_.notes)
      ctx_.notes->Add("シート「" + sheet_.name + "」のセル " + CellText(row, col) + " の数式は外部ブック [" +
                      std::to_string(book) + "] を参照していますが、ファイルにその外部リンクがありません。" +
                      "保存されていた値のまま読みました（この数式は計算できません）");
    return bad;
  }

  void EndCell() {
    int64_t r = cell_row_, c = col_;
    bool content = have_value_ || have_formula_ || have_inline_;
    if (r >= kMaxRows || c >= kMaxCols) {
      if (content) Outside(r, c);
      return;  // a formatted empty cell past our sheet carries nothing
    }
    // A cell with nothing in it and no format says nothing: it is not kept.
    if (!content && !cell_has_style_) return;
    int32_t row = static_cast<int32_t>(r), col = static_cast<int32_t>(c);
    Cell& cell = sheet_.GetOrCreate(row, col);
    cell.xf = ctx_.xfs.Cell(cell_style_);
    cell.value = CellValue();
    if (have_inline_) {
      cell.value = CellValue::Text(DecodeXString(inline_text_));
    } else if (have_value_) {
      if (cell_type_ == CellType::Shared) {
        auto i = ToInt(value_);
        if (i && *i >= 0 && static_cast<size_t>(*i) < ctx_.strings->size()) {
          cell.value = (*ctx_.strings)[static_cast<size_t>(*i)];
        } else if (value_.find_first_not_of(" \t\r\n") != std::string::npos) {
          // Excel and LibreOffice show such a cell empty; so do we, and say so.
          ctx_.notes->Add("シート「" + sheet_.name + "」のセル " + CellText(r, c) + " が共有文字列表にない文字列（" +
                          (i ? std::to_string(*i) + " 番" : std::string("番号が数ではありません")) +
                          "）を指しているため、空のセルとして読みました");
        }
        // An empty index (<v/>) names no string: the cell holds no value.
      } else if (cell_type_ == CellType::Str) {
        cell.value = CellValue::Text(DecodeXString(value_));
      } else if (cell_type_ == CellType::Bool) {
        cell.value = CellValue::Bool(value_ == "1" || value_ == "true");
      } else if (cell_type_ == CellType::Error) {
        cell.value = CellValue::Error(ParseErrorText(value_).value_or(ErrorCode::NA));
      } else if (cell_type_ == CellType::Date) {
        cell.value = DateValue(value_);
      } else if (auto d = ToDouble(value_)) {
        cell.value = CellValue::Number(*d == 0 ? 0.0 : *d);
      } else if (!value_.empty()) {
        cell.value = CellValue::Text(value_);
      }
    }
    if (have_formula_) SetFormula(cell, row, col);
  }

  CellValue DateValue(const std::string& text) {
    int y = 0, m = 0, d = 0, hh = 0, mm = 0;
    double ss = 0;
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%lf", &y, &m, &d, &hh, &mm, &ss) >= 3)
      if (auto serial = DateToSerial(y, m, d, ctx_.book->date1904))
        return CellValue::Number(*serial + (hh * 3600 + mm * 60 + ss) / 86400.0);
    return CellValue::Text(text);
  }

  void SetFormula(Cell& cell, int32_t row, int32_t col) {
    if (f_type_ == "shared") {
      if (!formula_text_.empty()) {
        FormulaPtr f = Parse(formula_text_, row, col, FormulaUse::Cell);
        if (f_si_ >= 0) shared_[f_si_] = f;
        cell.formula = f;
      } else {
        auto it = shared_.find(f_si_);
        if (it != shared_.end()) cell.formula = it->second;
        else pending_shared_[f_si_].push_back({row, col});
      }
      return;
    }
    if (f_type_ == "array") {
      auto range = ParseRange(f_ref_.empty() ? CellText(row, col) : f_ref_);
      if (!range || range->row1 != row || range->col1 != col) {
        auto bad = MakeFormula();
        bad->unsupported = "配列数式の範囲が正しくありません";
        bad->source_text = formula_text_;
        cell.formula = bad;
        return;
      }
      ArrayFormula a;
      a.range = *range;
      a.formula = Parse(formula_text_, row, col, FormulaUse::Array);
      sheet_.arrays.push_back(a);
      sheet_.SetArrayIndex(row, cell, static_cast<int32_t>(sheet_.arrays.size() - 1));
      cell.formula = a.formula;
      return;
    }
    if (f_type_ == "dataTable") {
      auto range = ParseRange(f_ref_.empty() ? CellText(row, col) : f_ref_);
      if (!range) return;
      DataTable t;
      t.range = *range;
      t.flags = static_cast<uint16_t>((dt_always_ ? 1 : 0) | (dt_row_ ? 4 : 0) | (dt_2d_ ? 8 : 0) | dt_deleted_);
      int64_t r1 = 0, c1 = 0, r2 = 0, c2 = 0;
      if (ParseA1(dt_r1_, r1, c1) && r1 < kMaxRows && c1 < kMaxCols) t.input_row1 = static_cast<int32_t>(r1), t.input_col1 = static_cast<int32_t>(c1);
      if (ParseA1(dt_r2_, r2, c2) && r2 < kMaxRows && c2 < kMaxCols) t.input_row2 = static_cast<int32_t>(r2), t.input_col2 = static_cast<int32_t>(c2);
      sheet_.tables.push_back(t);
      sheet_.SetTableIndex(row, cell, static_cast<int32_t>(sheet_.tables.size() - 1));
      return;
    }
    if (formula_text_.empty()) return;  // an empty <f/>: nothing to compute, the value stays
    cell.formula = Parse(formula_text_, row, col, FormulaUse::Cell);
  }

  SheetContext ctx_;
  Sheet& sheet_;
  std::string section_;
  bool in_data_ = false;  // inside sheetData, where nearly every event is
  int64_t row_ = -1, col_ = -1, cell_row_ = 0, cell_style_ = 0;
  bool cell_has_style_ = false;
  CellType cell_type_ = CellType::Number;
  std::string value_, formula_text_, inline_text_, text_, f_type_, f_ref_;
  std::string dt_r1_, dt_r2_;
  std::optional<CellRange> filter_ref_;  // the <autoFilter> being read
  bool dt_2d_ = false, dt_row_ = false, dt_always_ = false;
  int dt_deleted_ = 0;  // TABLE bits: an input cell was deleted
  int64_t f_si_ = -1;
  bool have_value_ = false, have_formula_ = false, have_inline_ = false;
  bool in_text_ = false, in_inline_ = false, in_phonetic_ = false, in_view_ = false, seen_view_ = false;
  std::optional<XmlCapture> pr_capture_;
  std::map<int64_t, FormulaPtr> shared_;
  std::map<int64_t, std::vector<std::pair<int32_t, int32_t>>> pending_shared_;
};

// ---------------------------------------------------------------------------------------------
// Tables, for the structured references of formulas

class TableHandler : public XmlHandler {
 public:
  TableDefinition table;
  bool valid = false;
  // Only the table's own elements count: its extension list repeats names ("x14:table").
  void Start(std::string_view local, std::string_view, const Attrs& a) override {
    ++depth_;
    if (local == "table" && depth_ == 1) {
      table.name = DecodeXString(Has(a, "displayName") ? Attr(a, "displayName") : Attr(a, "name"));
      table.header_rows = static_cast<int>(std::clamp<int64_t>(IntAttr(a, "headerRowCount", 1), 0, 1));
      table.totals_rows = static_cast<int>(std::clamp<int64_t>(IntAttr(a, "totalsRowCount", 0), 0, 1));
      if (auto r = ParseRange(Attr(a, "ref"))) {
        table.range = *r;
        valid = !table.name.empty();
      }
    } else if (local == "autoFilter" && depth_ == 2) {
      filter_ref_ = ParseRange(Attr(a, "ref"));
    } else if (local == "filterColumn" && depth_ == 3) {
      // Only a filter with a criterion hides rows; without one a hidden row was hidden by hand.
      table.auto_filter = filter_ref_;
    } else if (local == "tableColumn" && depth_ == 3) {
      table.columns.push_back(DecodeXString(Attr(a, "name")));
    }
  }
  void End(std::string_view, std::string_view) override { --depth_; }
  void Text(std::string_view) override {}

 private:
  int depth_ = 0;
  std::optional<CellRange> filter_ref_;
};

// ---------------------------------------------------------------------------------------------

class PackageReader {
 public:
  explicit PackageReader(std::span<const uint8_t> bytes) : zip_(bytes) {}

  std::unique_ptr<Workbook> Read() {
    auto book = std::make_unique<Workbook>();
    book->biff_version = 8;
    book->code_page = 1200;
    book->package.present = true;
    IdentifyMain();
    book->package.workbook_part = main_;
    if (zip_.Has("[Content_Types].xml")) {
      ContentTypesHandler ct;
      ParsePart(zip_, zip_.Find("[Content_Types].xml"), ct);
      book->package.default_types = ct.defaults;
      book->package.override_types = ct.overrides;
      for (auto& [part, type] : ct.overrides)
        if (Lower(part) == Lower(main_) && type == kTypeWorkbookMacro) book->package.macro_enabled = true;
    }
    std::vector<Rel> rels = Rels(main_);
    auto find_rel = [&](std::string_view id) -> const Rel* {
      for (const Rel& r : rels)
        if (r.id == id) return &r;
      return nullptr;
    };
    auto first_of = [&](std::string_view kind) { return TargetOfKind(rels, main_, kind, kAnyPart).value_or(""); };

    WorkbookHandler wbh;
    ParsePart(zip_, main_, wbh);
    if (wbh.beta)
      throw WorkbookError(WorkbookErrorKind::NotWorkbook,
                          "Excel 2007 の発売前の試験版が書いた形式のブックのため読めません（" + main_ +
                              " の名前空間が製品版と違います）。Excel で開き、.xlsx として保存し直してください。");
    book->date1904 = wbh.date1904;
    book->package.workbook_pr_attributes = wbh.workbook_pr_attributes;
    book->package.root_attributes = wbh.root_attributes;
    book->package.kept = wbh.kept;
    if (wbh.calc_mode) book->calc_mode = *wbh.calc_mode == "manual" ? 0 : *wbh.calc_mode == "autoNoTable" ? 0xFFFF : 1;
    book->iteration = wbh.iterate;
    book->iteration_count = static_cast<uint16_t>(std::clamp<int64_t>(wbh.iterate_count, 1, 32767));
    book->iteration_delta = wbh.iterate_delta;
    book->precision_as_displayed = !wbh.full_precision;

    Theme theme;
    if (std::string part = first_of("theme"); !part.empty() && zip_.Has(part)) {
      ThemeHandler th;
      ParsePart(zip_, zip_.Find(part), th);
      theme = th.theme;
    }
    if (theme.colors.empty()) {
      ThemeHandler th;
      th.End("clrScheme", "");
      theme = th.theme;
    }
    XfMap xfs;
    {
      StylesHandler sh(*book, theme);
      std::string part = first_of("styles");
      if (!part.empty() && zip_.Has(part)) ParsePart(zip_, zip_.Find(part), sh);
      xfs = BuildStyles(*book, sh);
    }
    std::vector<CellValue> strings;
    if (std::string part = first_of("sharedStrings"); !part.empty()) {
      if (!zip_.Has(part)) ThrowCorrupt("共有文字列表 " + part + " がありません");
      SharedStringsHandler ss;
      ParsePart(zip_, zip_.Find(part), ss);
      strings = std::move(ss.strings);
      book->package.rich_strings = std::move(ss.rich);
    }
    for (const std::string& rid : wbh.external_rids) {
      ExternalBook eb;
      eb.kind = ExternalBook::Kind::External;
      if (const Rel* r = find_rel(rid); r && !r->external) {
        std::string part = ResolvePartTarget(main_, r->target);
        if (zip_.Has(part)) {
          ExternalLinkHandler eh;
          ParsePart(zip_, zip_.Find(part), eh);
          eb = std::move(eh.book);
          for (const Rel& lr : Rels(part))
            if (lr.id == eh.rid) eb.path = lr.external ? ExternalBookPath(lr.target) : lr.target;
        }
      }
      book->external_books.push_back(std::move(eb));
    }

    // Sheets first by name, so that formulas can refer to any of them.
    std::vector<std::string> sheet_parts;
    std::vector<bool> is_worksheet;
    if (wbh.sheets.empty()) ThrowCorrupt("ブックにシートがありません");
    if (wbh.sheets.size() > 4096) ThrowCorrupt("シートが多すぎます");
    for (const SheetEntry& e : wbh.sheets) {
      const Rel* r = find_rel(e.rid);
      if (!r) {
        // A sheet the workbook lists without any part (seen for macro sheets that a tool
        // dropped): Excel and LibreOffice show it empty. Kept as an empty sheet, so that the
        // sheet numbers names and formulas use stay as the file has them.
        auto sheet = std::make_unique<Sheet>();
        sheet->name = e.name;
        sheet->visibility = e.visibility;
        sheet->default_row_height = 300;
        notes.Add("シート「" + e.name + "」の中身がパッケージにないため、空のシートとして読みました");
        is_worksheet.push_back(false);
        sheet_parts.emplace_back();
        book->sheets.push_back(std::move(sheet));
        continue;
      }
      if (r->external) ThrowCorrupt("シート「" + e.name + "」の部品がパッケージにありません");
      std::string part = ResolvePartTarget(main_, r->target);
      if (!zip_.Has(part)) ThrowCorrupt("シート「" + e.name + "」の部品 " + part + " がありません");
      auto sheet = std::make_unique<Sheet>();
      sheet->name = e.name;
      sheet->visibility = e.visibility;
      std::string_view kind = RelKind(r->type);
      sheet->kind = kind == "worksheet" ? SheetKind::Worksheet
                    : kind == "chartsheet" ? SheetKind::Chart
                    : kind == "dialogsheet" ? SheetKind::Dialog
                    : SheetKind::MacroSheet;
      sheet->package.part = zip_.Find(part);
      sheet->default_row_height = 300;
      is_worksheet.push_back(kind == "worksheet");
      sheet_parts.push_back(sheet->package.part);
      book->sheets.push_back(std::move(sheet));
    }
    book->active_sheet = std::clamp(wbh.active_tab, 0, static_cast<int>(book->sheets.size()) - 1);

    // Names next, without formulas yet: a formula may use any of them.
    std::vector<size_t> name_index;
    for (const NameEntry& n : wbh.names) {
      DefinedName d;
      std::string_view nm = n.name;
      if (nm.substr(0, 6) == "_xlnm.") {
        nm.remove_prefix(6);
        for (size_t i = 0; i < std::size(kBuiltinNames); ++i)
          if (kBuiltinNames[i] == nm) d.builtin = static_cast<int>(i);
      }
      d.name = std::string(d.builtin >= 0 ? nm : std::string_view(n.name));
      d.sheet_scope = n.scope >= 0 && n.scope < static_cast<int>(book->sheets.size()) ? n.scope : -1;
      d.hidden = n.hidden;
      d.is_function = n.function || n.vb;
      d.is_command = n.vb && !n.function;
      d.description = n.comment;
      book->names.push_back(std::move(d));
    }

    for (size_t i = 0; i < book->sheets.size(); ++i) {
      if (!is_worksheet[i]) continue;
      for (const Rel& r : Rels(sheet_parts[i])) {
        if (RelKind(r.type) != "table" || r.external) continue;
        std::string part = ResolvePartTarget(sheet_parts[i], r.target);
        if (!zip_.Has(part)) continue;
        TableHandler th;
        ParsePart(zip_, zip_.Find(part), th);
        th.table.sheet = static_cast<int>(i);
        if (th.valid) book->table_definitions.push_back(std::move(th.table));
      }
    }
    for (size_t i = 0; i < book->sheets.size(); ++i) {
      if (!is_worksheet[i]) continue;
      SheetContext ctx;
      ctx.book = book.get();
      ctx.index = static_cast<int>(i);
      ctx.strings = &strings;
      ctx.xfs = xfs;
      ctx.part = sheet_parts[i];
      ctx.notes = &notes;
      WorksheetHandler wh(ctx, *book->sheets[i]);
      ParsePart(zip_, sheet_parts[i], wh);
      wh.Finish();
    }

    for (size_t i = 0; i < book->names.size(); ++i) {
      DefinedName& d = book->names[i];
      const std::string& text = wbh.names[i].text;
      ParseOptions opt;
      opt.use = FormulaUse::Name;
      opt.large_grid = true;
      std::string error;
      FormulaPtr f = TryParseFormula(text, *book, d.sheet_scope >= 0 ? d.sheet_scope : 0, 0, 0, opt, &error);
      if (!f) {
        auto bad = MakeFormula();
        bad->unsupported = "名前「" + d.name + "」の数式「" + text + "」を解釈できません: " + error;
        bad->source_text = text;
        f = bad;
      }
      d.formula = f;
    }

    KeepParts(*book, rels);
    book->package.notes = notes.Take();
    return book;
  }

 private:
  void IdentifyMain() {
    if (std::optional<std::string> part =
            TargetOfKind(Rels(""), "", "officeDocument", [&](const std::string& p) { return zip_.Has(p); }))
      main_ = zip_.Find(*part);
    if (main_.empty() && zip_.Has("xl/workbook.xml")) main_ = zip_.Find("xl/workbook.xml");
    if (!main_.empty() && Lower(main_).find(".bin") == std::string::npos) return;
    if (!main_.empty())
      throw WorkbookError(WorkbookErrorKind::NotWorkbook,
                          "Excel ブックではありません（Excel バイナリ ブック（.xlsb）形式のファイルです）。");
    auto is = [&](const char* what) {
      throw WorkbookError(WorkbookErrorKind::NotWorkbook, std::string("Excel ブックではありません（") + what + "のファイルです）。");
    };
    if (zip_.Has("word/document.xml")) is("Word 文書（.docx）形式");
    if (zip_.Has("ppt/presentation.xml")) is("PowerPoint プレゼンテーション（.pptx）形式");
    if (zip_.Has("content.xml") && zip_.Has("mimetype")) is("OpenDocument 形式");
    if (zip_.Has("[Content_Types].xml")) ThrowCorrupt("パッケージにブックの本体（xl/workbook.xml）がありません");
    is("ZIP 形式");
  }

  std::vector<Rel> Rels(const std::string& part) {
    std::string name = RelsPartOf(part);
    if (!zip_.Has(name)) return {};
    RelsHandler h;
    ParsePart(zip_, zip_.Find(name), h);
    return h.rels;
  }

  // Every part the writer does not write from the model is kept byte for byte.
  void KeepParts(Workbook& book, const std::vector<Rel>& rels) {
    std::vector<std::string> generated = {"[content_types].xml", Lower(main_), Lower(RelsPartOf(main_))};
    for (const Rel& r : rels) {
      std::string_view kind = RelKind(r.type);
      if (r.external) continue;
      std::string part = Lower(ResolvePartTarget(main_, r.target));
      if (kind == "styles" || kind == "sharedStrings" || kind == "calcChain") generated.push_back(part);
    }
    for (const auto& s : book.sheets)
      if (s->kind == SheetKind::Worksheet) generated.push_back(Lower(s->package.part));
    for (const std::string& name : zip_.Names()) {
      std::string low = Lower(name);
      if (std::find(generated.begin(), generated.end(), low) != generated.end()) continue;
      book.package.parts[name] = zip_.Read(name);
    }
    std::set<std::string> sheet_rids;
    for (const Rel& r : rels) {
      std::string_view kind = RelKind(r.type);
      if (kind == "styles" || kind == "sharedStrings" || kind == "calcChain" || kind == "worksheet" ||
          kind == "chartsheet" || kind == "dialogsheet" || kind == "macrosheet" || kind == "xlMacrosheet" ||
          kind == "xlIntlMacrosheet")
        continue;
      book.package.workbook_rels.push_back(PackageRelationship{r.id, r.type, r.target, r.external});
    }
  }

  ZipReader zip_;
  std::string main_;
  Notes notes;
};

}  // namespace

bool LooksLikePackage(std::span<const uint8_t> b) {
  return b.size() >= 4 && b[0] == 'P' && b[1] == 'K' && ((b[2] == 3 && b[3] == 4) || (b[2] == 5 && b[3] == 6) || (b[2] == 7 && b[3] == 8));
}

std::string RelsPartOf(const std::string& part) {
  size_t slash = part.rfind('/');
  if (slash == std::string::npos) return "_rels/" + part + ".rels";
  return part.substr(0, slash + 1) + "_rels/" + part.substr(slash + 1) + ".rels";
}

std::string ResolvePartTarget(const std::string& source_part, const std::string& target) {
  std::string path = !target.empty() && target[0] == '/' ? target.substr(1) : Dir(source_part) + target;
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    std::string seg = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

namespace {

// The text of the core properties' created and modified elements.
class CorePropertiesHandler : public XmlHandler {
 public:
  std::optional<std::string> modified, created;
  void Start(std::string_view local, std::string_view, const Attrs&) override {
    ++depth_;
    target_ = nullptr;
    if (depth_ != 2) return;
    if (local == "modified") target_ = &modified.emplace();
    else if (local == "created") target_ = &created.emplace();
  }
  void End(std::string_view, std::string_view) override {
    --depth_;
    target_ = nullptr;
  }
  void Text(std::string_view text) override {
    if (target_ && target_->size() < 256) *target_ += text;
  }

 private:
  int depth_ = 0;
  std::string* target_ = nullptr;
};

const std::vector<uint8_t>* KeptPart(const Workbook& book, std::string_view name) {
  for (const auto& [part, bytes] : book.package.parts)
    if (Lower(part) == Lower(name)) return &bytes;
  return nullptr;
}

}  // namespace

std::optional<double> W3cdtfToSerial(std::string_view t, bool date1904) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\n' || t.front() == '\r' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\n' || t.back() == '\r' || t.back() == '\t')) t.remove_suffix(1);
  int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  double fraction = 0;
  if (!ParseFixedDigits(t, 0, 4, year)) return std::nullopt;
  size_t i = 4;
  if (i < t.size()) {
    if (t[i] != '-' || !ParseFixedDigits(t, i + 1, 2, month)) return std::nullopt;
    i += 3;
  }
  if (i < t.size()) {
    if (t[i] != '-' || !ParseFixedDigits(t, i + 1, 2, day)) return std::nullopt;
    i += 3;
  }
  int offset_minutes = 0;
  if (i < t.size()) {
    if (t[i] != 'T' || !ParseFixedDigits(t, i + 1, 2, hour) || i + 3 >= t.size() || t[i + 3] != ':' ||
        !ParseFixedDigits(t, i + 4, 2, minute))
      return std::nullopt;
    i += 6;
    if (i < t.size() && t[i] == ':') {
      if (!ParseFixedDigits(t, i + 1, 2, second)) return std::nullopt;
      i += 3;
      if (i < t.size() && t[i] == '.') {
        double scale = 0.1;
        size_t digits = 0;
        for (++i; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i, ++digits, scale /= 10) fraction += (t[i] - '0') * scale;
        if (digits == 0) return std::nullopt;
      }
    }
    // The zone: Z, +hh:mm or -hh:mm. Without one (not W3CDTF, but seen) the time is taken as UTC.
    if (i < t.size()) {
      int zh = 0, zm = 0;
      if (t[i] == 'Z') {
        ++i;
      } else if ((t[i] == '+' || t[i] == '-') && ParseFixedDigits(t, i + 1, 2, zh) && i + 3 < t.size() &&
                 t[i + 3] == ':' && ParseFixedDigits(t, i + 4, 2, zm) && zh <= 23 && zm <= 59) {
        offset_minutes = (t[i] == '-' ? -1 : 1) * (zh * 60 + zm);
        i += 6;
      } else {
        return std::nullopt;
      }
    }
  }
  if (i != t.size() || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59)
    return std::nullopt;
  std::optional<double> serial = DateToSerial(year, month, day, date1904);
  if (!serial) return std::nullopt;
  double value = *serial + (hour * 3600.0 + minute * 60.0 + second + fraction - offset_minutes * 60.0) / 86400.0;
  if (value < (date1904 ? 0 : 1) || value >= 2958466) return std::nullopt;
  return value;
}

PackageTimes ReadPackageTimes(const Workbook& book) {
  PackageTimes times;
  if (!book.package.present) return times;
  // The package's relationships name the core properties part; docProps/core.xml is where every
  // writer puts it.
  std::string part = "docProps/core.xml";
  if (const std::vector<uint8_t>* rels = KeptPart(book, "_rels/.rels")) {
    try {
      RelsHandler h;
      ParseBytes(*rels, "_rels/.rels", h);
      part = TargetOfKind(h.rels, "", "core-properties", kAnyPart).value_or(part);
    } catch (const WorkbookError&) {
      // Unreadable relationships: the usual place is tried.
    }
  }
  const std::vector<uint8_t>* bytes = KeptPart(book, part);
  if (!bytes) return times;
  try {
    CorePropertiesHandler h;
    ParseBytes(*bytes, part, h);
    if (h.modified) times.modified = W3cdtfToSerial(*h.modified, book.date1904);
    if (h.created) times.created = W3cdtfToSerial(*h.created, book.date1904);
  } catch (const WorkbookError&) {
    // A damaged or unsafe properties part holds no time we could trust.
  }
  return times;
}

std::unique_ptr<Workbook> ReadXlsxBytes(std::span<const uint8_t> bytes) {
  PackageReader reader(bytes);
  return reader.Read();
}

}  // namespace darvik::wb::xlsx
