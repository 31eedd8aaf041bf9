#include "workbook/formula/formula_parse.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

#include "workbook/core/error.h"
#include "workbook/formula/function_info.h"
#include "workbook/core/model.h"

namespace darvik::wb {

namespace {

constexpr int kMaxNesting = 512;   // parentheses and calls; keeps the parser's recursion bounded
constexpr int kMaxArgs = 30;       // the BIFF8 limit for one call

struct ParseFailure {
  std::string message;
};

bool IsIdentStart(unsigned char c) { return std::isalpha(c) || c == '_' || c == '\\' || c >= 0x80; }
bool IsIdentChar(unsigned char c) {
  return std::isalnum(c) || c == '_' || c == '\\' || c == '.' || c == '?' || c >= 0x80;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

using Sub = std::vector<Node>;  // a subtree in pre-order

Node MakeNode(NodeKind kind) {
  Node n;
  n.kind = kind;
  return n;
}

Sub Leaf(const Node& n) { return Sub{n}; }

Sub Compose(Node parent, std::vector<Sub> children) {
  Sub out;
  size_t total = 1;
  for (const auto& c : children) total += c.size();
  out.reserve(total);
  parent.argc = static_cast<uint8_t>(children.size());
  parent.size = static_cast<uint32_t>(total);
  out.push_back(parent);
  for (auto& c : children) out.insert(out.end(), c.begin(), c.end());
  return out;
}

bool IsReferenceKind(NodeKind k) {
  switch (k) {
    case NodeKind::Ref:
    case NodeKind::Area:
    case NodeKind::Ref3d:
    case NodeKind::Area3d:
    case NodeKind::RefErr:
    case NodeKind::AreaErr:
    case NodeKind::RefErr3d:
    case NodeKind::AreaErr3d:
    case NodeKind::Name:
    case NodeKind::ExternName:
    case NodeKind::Range:
    case NodeKind::Isect:
    case NodeKind::Union:
      return true;
    default:
      return false;
  }
}

// A reference or area just scanned: coordinates are absolute positions here, not offsets.
struct ScannedRef {
  bool area = false;
  RefCoord a, b;
  size_t end = 0;
};

class Parser {
 public:
  Parser(std::string_view text, const Workbook& book, int host_sheet, int32_t host_row,
         int32_t host_col, const ParseOptions& options)
      : s_(text), book_(book), host_sheet_(host_sheet), host_row_(host_row), host_col_(host_col),
        opt_(options), f_(MakeFormula()) {}

  MutableFormulaPtr Run() {
    SkipSpaces();
    if (pos_ < s_.size() && s_[pos_] == '=') ++pos_;
    SkipSpaces();
    if (pos_ >= s_.size()) Fail("数式が空です。");
    Sub root = ParseComparison(true);
    SkipSpaces();
    if (pos_ < s_.size()) Fail(Where("余分な文字があります"));
    if (opt_.reference_only && !IsReferenceKind(root.front().kind) &&
        !(root.front().kind == NodeKind::Paren))
      Fail("参照ではありません。");
    f_->nodes = std::move(root);
    AssignTokenClasses(*f_, opt_.use);
    for (const Node& n : f_->nodes)
      if (n.kind == NodeKind::Func)
        if (const FunctionInfo* fi = FunctionById(n.payload.func); fi && fi->is_volatile) f_->is_volatile = true;
    return f_;
  }

 private:
  [[noreturn]] void Fail(std::string message) { throw ParseFailure{std::move(message)}; }
  std::string Where(std::string_view what) {
    return std::string(what) + "（" + std::to_string(pos_ + 1) + " 文字目）。";
  }

  int SkipSpaces() {
    int n = 0;
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\r' || s_[pos_] == '\t')) {
      ++pos_;
      ++n;
    }
    return n;
  }
  char Peek(size_t ahead = 0) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0'; }

  void RejectInReferenceMode() {
    if (opt_.reference_only) Fail("参照ではありません。");
  }

  Sub Binary(NodeKind kind, Sub left, Sub right) {
    RejectInReferenceMode();
    return Compose(MakeNode(kind), {std::move(left), std::move(right)});
  }

  // comparison := concat (op concat)*
  Sub ParseComparison(bool allow_union) {
    Sub left = ParseConcat(allow_union);
    for (;;) {
      SkipSpaces();
      NodeKind k;
      char c = Peek(), d = Peek(1);
      if (c == '<' && d == '=') { k = NodeKind::Le; pos_ += 2; }
      else if (c == '>' && d == '=') { k = NodeKind::Ge; pos_ += 2; }
      else if (c == '<' && d == '>') { k = NodeKind::Ne; pos_ += 2; }
      else if (c == '<') { k = NodeKind::Lt; ++pos_; }
      else if (c == '>') { k = NodeKind::Gt; ++pos_; }
      else if (c == '=') { k = NodeKind::Eq; ++pos_; }
      else return left;
      left = Binary(k, std::move(left), ParseConcat(allow_union));
    }
  }

  Sub ParseConcat(bool allow_union) {
    Sub left = ParseAdditive(allow_union);
    for (;;) {
      SkipSpaces();
      if (Peek() != '&') return left;
      ++pos_;
      left = Binary(NodeKind::Concat, std::move(left), ParseAdditive(allow_union));
    }
  }

  Sub ParseAdditive(bool allow_union) {
    Sub left = ParseMultiplicative(allow_union);
    for (;;) {
      SkipSpaces();
      char c = Peek();
      if (c != '+' && c != '-') return left;
      ++pos_;
      left = Binary(c == '+' ? NodeKind::Add : NodeKind::Sub, std::move(left),
                    ParseMultiplicative(allow_union));
    }
  }

  Sub ParseMultiplicative(bool allow_union) {
    Sub left = ParsePower(allow_union);
    for (;;) {
      SkipSpaces();
      char c = Peek();
      if (c != '*' && c != '/') return left;
      ++pos_;
      left = Binary(c == '*' ? NodeKind::Mul : NodeKind::Div, std::move(left), ParsePower(allow_union));
    }
  }

  // Excel's ^ is left-associative: 2^3^2 is 64.
  Sub ParsePower(bool allow_union) {
    Sub left = ParsePostfix(allow_union);
    for (;;) {
      SkipSpaces();
      if (Peek() != '^') return left;
      ++pos_;
      left = Binary(NodeKind::Pow, std::move(left), ParsePostfix(allow_union));
    }
  }

  Sub ParsePostfix(bool allow_union) {
    Sub operand = ParsePrefix(allow_union);
    for (;;) {
      size_t save = pos_;
      SkipSpaces();
      if (Peek() != '%') {
        pos_ = save;
        return operand;
      }
      ++pos_;
      RejectInReferenceMode();
      operand = Compose(MakeNode(NodeKind::Percent), {std::move(operand)});
    }
  }

  // Negation binds tighter than ^ and %: -2^2 is 4.
  Sub ParsePrefix(bool allow_union) {
    SkipSpaces();
    char c = Peek();
    if (c == '-' || c == '+') {
      ++pos_;
      RejectInReferenceMode();
      Nest guard(*this);
      return Compose(MakeNode(c == '-' ? NodeKind::UMinus : NodeKind::UPlus), {ParsePrefix(allow_union)});
    }
    return ParseUnion(allow_union);
  }

  Sub ParseUnion(bool allow_union) {
    Sub left = ParseIntersection();
    if (!allow_union) return left;
    for (;;) {
      size_t save = pos_;
      SkipSpaces();
      if (Peek() != ',') {
        pos_ = save;
        return left;
      }
      ++pos_;
      left = Compose(MakeNode(NodeKind::Union), {std::move(left), ParseIntersection()});
    }
  }

  // A space between two references is the intersection operator.
  Sub ParseIntersection() {
    Sub left = ParseRange();
    for (;;) {
      size_t save = pos_;
      if (SkipSpaces() == 0 || !IsReferenceKind(Unparen(left).kind) || !StartsOperand()) {
        pos_ = save;
        return left;
      }
      Sub right = ParseRange();
      if (!IsReferenceKind(Unparen(right).kind)) Fail(Where("交差演算子の右側が参照ではありません"));
      left = Compose(MakeNode(NodeKind::Isect), {std::move(left), std::move(right)});
    }
  }

  static const Node& Unparen(const Sub& s) {
    size_t i = 0;
    while (s[i].kind == NodeKind::Paren && i + 1 < s.size()) ++i;
    return s[i];
  }

  bool StartsOperand() const {
    unsigned char c = static_cast<unsigned char>(Peek());
    return c == '$' || c == '\'' || c == '(' || c == '[' || IsIdentStart(c) || std::isdigit(c);
  }

  Sub ParseRange() {
    Sub left = ParsePrimary();
    for (;;) {
      size_t save = pos_;
      SkipSpaces();
      if (Peek() != ':') {
        pos_ = save;
        return left;
      }
      ++pos_;
      SkipSpaces();
      Sub right = ParsePrimary();
      if (!IsReferenceKind(Unparen(left).kind) && Unparen(left).kind != NodeKind::Func)
        Fail(Where("範囲演算子の左側が参照ではありません"));
      left = Compose(MakeNode(NodeKind::Range), {std::move(left), std::move(right)});
    }
  }

  struct Nest {
    explicit Nest(Parser& p) : p_(p) {
      if (++p_.depth_ > kMaxNesting) p_.Fail("数式の入れ子が深すぎます。");
    }
    ~Nest() { --p_.depth_; }
    Parser& p_;
  };

  Sub ParsePrimary() {
    SkipSpaces();
    if (pos_ >= s_.size()) Fail("数式が途中で終わっています。");
    unsigned char c = static_cast<unsigned char>(s_[pos_]);
    if (c == '(') {
      Nest guard(*this);
      ++pos_;
      Sub inner = ParseComparison(true);
      SkipSpaces();
      if (Peek() != ')') Fail(Where("閉じかっこがありません"));
      ++pos_;
      return Compose(MakeNode(NodeKind::Paren), {std::move(inner)});
    }
    if (c == '"') {
      RejectInReferenceMode();
      return ParseString();
    }
    if (c == '#') return ParseErrorLiteral();
    if (c == '{') {
      RejectInReferenceMode();
      return ParseArrayConstant();
    }
    if (c == '\'' || c == '[') return ParseQualified();
    // A reference of the host sheet, or a row range "1:3" before a number.
    if (auto r = ScanReference(pos_)) {
      pos_ = r->end;
      return Leaf(RefNode(*r, -1, -1, kThisBook));
    }
    if (std::isdigit(c) || c == '.') {
      RejectInReferenceMode();
      return ParseNumber();
    }
    if (IsIdentStart(c)) return ParseIdentifier();
    Fail(Where("解釈できない文字があります"));
  }

  Sub ParseString() {
    ++pos_;
    std::string text;
    for (;;) {
      if (pos_ >= s_.size()) Fail("文字列の終わりの \" がありません。");
      char ch = s_[pos_++];
      if (ch == '"') {
        if (Peek() == '"') {
          text += '"';
          ++pos_;
          continue;
        }
        break;
      }
      text += ch;
    }
    Node n = MakeNode(NodeKind::Text);
    n.payload.index = static_cast<uint32_t>(f_->strings.size());
    f_->strings.push_back(std::move(text));
    return Leaf(n);
  }

  std::optional<ErrorCode> ScanErrorLiteral() {
    static constexpr std::string_view kErrors[] = {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!",
                                                   "#NAME?", "#NUM!",   "#N/A"};
    for (std::string_view e : kErrors)
      if (EqualsNoCase(s_.substr(pos_, e.size()), e)) {
        pos_ += e.size();
        return ParseErrorText(e);
      }
    return std::nullopt;
  }

  Sub ParseErrorLiteral() {
    auto e = ScanErrorLiteral();
    if (!e) Fail(Where("エラー値が正しくありません"));
    if (opt_.reference_only && *e != ErrorCode::Ref) Fail("参照ではありません。");
    Node n = MakeNode(NodeKind::Error);
    n.payload.error = *e;
    return Leaf(n);
  }

  std::optional<double> ScanNumber() {
    size_t start = pos_, i = pos_;
    while (i < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i]))) ++i;
    if (i < s_.size() && s_[i] == '.') {
      ++i;
      while (i < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i]))) ++i;
    }
    if (i == start || (i == start + 1 && s_[start] == '.')) return std::nullopt;
    if (i < s_.size() && (s_[i] == 'e' || s_[i] == 'E')) {
      size_t j = i + 1;
      if (j < s_.size() && (s_[j] == '+' || s_[j] == '-')) ++j;
      size_t digits = j;
      while (j < s_.size() && std::isdigit(static_cast<unsigned char>(s_[j]))) ++j;
      if (j > digits) i = j;
    }
    double v = 0;
    auto res = std::from_chars(s_.data() + start, s_.data() + i, v);
    if (res.ec != std::errc() || res.ptr != s_.data() + i || !std::isfinite(v)) return std::nullopt;
    pos_ = i;
    return v;
  }

  Sub ParseNumber() {
    auto v = ScanNumber();
    if (!v) Fail(Where("数値が正しくありません"));
    Node n = MakeNode(NodeKind::Number);
    n.payload.number = *v;
    return Leaf(n);
  }

  Sub ParseArrayConstant() {
    ++pos_;
    ArrayConst a;
    int cols_in_row = 0;
    a.rows = 1;
    for (;;) {
      SkipSpaces();
      CellValue v;
      char c = Peek();
      if (c == '"') {
        ParseString();
        v = CellValue::Text(f_->strings.back());
        f_->strings.pop_back();
      } else if (c == '#') {
        auto e = ScanErrorLiteral();
        if (!e) Fail(Where("配列定数のエラー値が正しくありません"));
        v = CellValue::Error(*e);
      } else if (c == '-' || c == '+' || std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
        bool neg = c == '-';
        if (c == '-' || c == '+') ++pos_;
        auto num = ScanNumber();
        if (!num) Fail(Where("配列定数の数値が正しくありません"));
        v = CellValue::Number(neg ? -*num : *num);
      } else if (EqualsNoCase(s_.substr(pos_, 4), "TRUE")) {
        pos_ += 4;
        v = CellValue::Bool(true);
      } else if (EqualsNoCase(s_.substr(pos_, 5), "FALSE")) {
        pos_ += 5;
        v = CellValue::Bool(false);
      } else {
        Fail(Where("配列定数に使えない値があります"));
      }
      a.values.push_back(v);
      ++cols_in_row;
      SkipSpaces();
      char sep = Peek();
      if (sep == ',') {
        ++pos_;
      } else if (sep == ';' || sep == '}') {
        if (a.rows == 1) a.cols = cols_in_row;
        else if (cols_in_row != a.cols) Fail("配列定数の行の長さがそろっていません。");
        cols_in_row = 0;
        ++pos_;
        if (sep == '}') break;
        ++a.rows;
      } else {
        Fail(Where("配列定数の区切りが正しくありません"));
      }
    }
    Node n = MakeNode(NodeKind::Array);
    n.payload.index = static_cast<uint32_t>(f_->arrays.size());
    f_->arrays.push_back(std::move(a));
    return Leaf(n);
  }

  // ---- references

  static bool IdentCharAt(std::string_view s, size_t i) {
    return i < s.size() && (IsIdentChar(static_cast<unsigned char>(s[i])) || s[i] == '$');
  }

  // Column letters at i (up to the BIFF8 limit IV); returns the end or npos.
  static size_t ScanColumn(std::string_view s, size_t i, RefCoord& c, int32_t max_cols = kMaxCols) {
    c.col_rel = true;
    if (i < s.size() && s[i] == '$') {
      c.col_rel = false;
      ++i;
    }
    int32_t col = 0;
    size_t start = i;
    while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i])) && i - start < 4) {
      col = col * 26 + (std::toupper(static_cast<unsigned char>(s[i])) - 'A' + 1);
      ++i;
    }
    if (i == start || i - start > 3 || col > max_cols) return std::string_view::npos;
    if (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i]))) return std::string_view::npos;
    c.col = col - 1;
    return i;
  }

  static size_t ScanRow(std::string_view s, size_t i, RefCoord& c, int32_t max_rows = kMaxRows) {
    c.row_rel = true;
    if (i < s.size() && s[i] == '$') {
      c.row_rel = false;
      ++i;
    }
    int64_t row = 0;
    size_t start = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && i - start < 7) {
      row = row * 10 + (s[i] - '0');
      ++i;
    }
    if (i == start || row < 1 || row > max_rows) return std::string_view::npos;
    if (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) return std::string_view::npos;
    c.row = static_cast<int32_t>(row - 1);
    return i;
  }

  // "A1", "$A$1", "A1:B2" (one area), "A:C", "1:3"; nothing when no reference starts at i.
  std::optional<ScannedRef> ScanReference(size_t i) const {
    if (opt_.r1c1) return ScanR1C1(i);
    if (!opt_.large_grid) return ScanA1(i, kMaxRows, kMaxCols);
    constexpr int32_t kFileRows = 1048576, kFileCols = 16384;
    std::optional<ScannedRef> r = ScanA1(i, kFileRows, kFileCols);
    if (!r) return r;
    // A whole column of the file's grid is a whole column of ours.
    if (r->area && r->a.row == 0 && r->b.row == kFileRows - 1 && !r->a.row_rel && !r->b.row_rel) r->b.row = kMaxRows - 1;
    if (r->area && r->a.col == 0 && r->b.col == kFileCols - 1 && !r->a.col_rel && !r->b.col_rel) r->b.col = kMaxCols - 1;
    if (r->area) {
      if (r->b.row >= kMaxRows && r->a.row < kMaxRows) r->b.row = kMaxRows - 1;
      if (r->b.col >= kMaxCols && r->a.col < kMaxCols) r->b.col = kMaxCols - 1;
    }
    if (r->a.row >= kMaxRows || r->a.col >= kMaxCols || r->b.row >= kMaxRows || r->b.col >= kMaxCols)
      throw ParseFailure{"参照がシートの範囲（" + std::to_string(kMaxRows) + " 行 × " + std::to_string(kMaxCols) +
                         " 列）の外を指しています。"};
    return r;
  }

  std::optional<ScannedRef> ScanA1(size_t i, int32_t max_rows, int32_t max_cols) const {
    ScannedRef r;
    RefCoord a;
    size_t e = ScanColumn(s_, i, a, max_cols);
    if (e != std::string_view::npos) {
      size_t cell_end = ScanRow(s_, e, a, max_rows);
      if (cell_end != std::string_view::npos && !IdentCharAt(s_, cell_end) && Next(cell_end) != '(' &&
          Next(cell_end) != '!') {
        r.a = a;
        r.b = a;
        r.end = cell_end;
        // A second corner makes one area token.
        size_t j = SkipAt(cell_end);
        if (j < s_.size() && s_[j] == ':') {
          RefCoord b;
          size_t k = SkipAt(j + 1);
          size_t be = ScanColumn(s_, k, b, max_cols);
          if (be != std::string_view::npos) be = ScanRow(s_, be, b, max_rows);
          if (be != std::string_view::npos && !IdentCharAt(s_, be) && Next(be) != '(' && Next(be) != '!') {
            r.area = true;
            r.b = b;
            r.end = be;
          }
        }
        return r;
      }
      // Column range "A:C".
      if (e < s_.size() && s_[e] == ':') {
        RefCoord b;
        size_t be = ScanColumn(s_, e + 1, b, max_cols);
        if (be != std::string_view::npos && !IdentCharAt(s_, be) && Next(be) != '(') {
          r.area = true;
          r.a = a;
          r.b = b;
          r.a.row = 0;
          r.b.row = max_rows - 1;
          r.a.row_rel = r.b.row_rel = false;
          r.end = be;
          return r;
        }
      }
      return std::nullopt;
    }
    // Row range "1:3".
    size_t re = ScanRow(s_, i, a, max_rows);
    if (re != std::string_view::npos && re < s_.size() && s_[re] == ':') {
      RefCoord b;
      size_t be = ScanRow(s_, re + 1, b, max_rows);
      if (be != std::string_view::npos && !IdentCharAt(s_, be) &&
          !(be < s_.size() && s_[be] == '.')) {
        r.area = true;
        r.a = a;
        r.b = b;
        r.a.col = 0;
        r.b.col = max_cols - 1;
        r.a.col_rel = r.b.col_rel = false;
        r.end = be;
        return r;
      }
    }
    return std::nullopt;
  }

  size_t SkipAt(size_t i) const { return i; }  // no spaces inside an area token
  char Next(size_t i) const { return i < s_.size() ? s_[i] : '\0'; }

  // R1C1 parts: "R", "R3", "R[-2]" and the same for C. Returns the end, or npos.
  size_t ScanR1C1Part(size_t i, char letter, int32_t host, int32_t limit, int32_t& value, bool& rel,
                      bool& present) const {
    present = false;
    if (i >= s_.size() || std::toupper(static_cast<unsigned char>(s_[i])) != letter) return i;
    present = true;
    ++i;
    rel = true;
    value = 0;
    if (i < s_.size() && s_[i] == '[') {
      size_t j = i + 1;
      bool neg = false;
      if (j < s_.size() && (s_[j] == '-' || s_[j] == '+')) neg = s_[j++] == '-';
      int64_t v = 0;
      size_t start = j;
      while (j < s_.size() && std::isdigit(static_cast<unsigned char>(s_[j])) && j - start < 7) v = v * 10 + (s_[j++] - '0');
      if (j == start || j >= s_.size() || s_[j] != ']' || v >= limit) return std::string_view::npos;
      value = static_cast<int32_t>(neg ? -v : v);
      return j + 1;
    }
    int64_t v = 0;
    size_t start = i;
    while (i < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i])) && i - start < 7) v = v * 10 + (s_[i++] - '0');
    if (i > start) {
      if (v < 1 || v > limit) return std::string_view::npos;
      rel = false;
      value = static_cast<int32_t>(v - 1);
    }
    (void)host;
    return i;
  }

  std::optional<ScannedRef> ScanR1C1Single(size_t i, ScannedRef& out, bool& row_only, bool& col_only) const {
    RefCoord c;
    bool has_r = false, has_c = false;
    size_t e = ScanR1C1Part(i, 'R', host_row_, kMaxRows, c.row, c.row_rel, has_r);
    if (e == std::string_view::npos) return std::nullopt;
    e = ScanR1C1Part(e, 'C', host_col_, kMaxCols, c.col, c.col_rel, has_c);
    if (e == std::string_view::npos || (!has_r && !has_c) || IdentCharAt(s_, e) || Next(e) == '(')
      return std::nullopt;
    // Relative parts are kept as offsets until RefNode turns them into positions.
    if (c.row_rel) c.row = host_row_ + c.row;
    if (c.col_rel) c.col = host_col_ + c.col;
    row_only = has_r && !has_c;
    col_only = has_c && !has_r;
    out.a = c;
    out.end = e;
    return out;
  }

  std::optional<ScannedRef> ScanR1C1(size_t i) const {
    ScannedRef r;
    bool row_only = false, col_only = false;
    if (!ScanR1C1Single(i, r, row_only, col_only)) return std::nullopt;
    ScannedRef second;
    bool row_only2 = false, col_only2 = false;
    bool has_second = Next(r.end) == ':' && ScanR1C1Single(r.end + 1, second, row_only2, col_only2);
    if (has_second && (row_only != row_only2 || col_only != col_only2)) has_second = false;
    r.b = has_second ? second.a : r.a;
    if (has_second) r.end = second.end;
    r.area = has_second || row_only || col_only;
    if (row_only) {
      r.a.col = 0;
      r.b.col = kMaxCols - 1;
      r.a.col_rel = r.b.col_rel = false;
    }
    if (col_only) {
      r.a.row = 0;
      r.b.row = kMaxRows - 1;
      r.a.row_rel = r.b.row_rel = false;
    }
    return r;
  }

  // A scanned reference as a node: relative parts become offsets from the host cell; sheet1 < 0
  // for the host sheet.
  Node RefNode(const ScannedRef& r, int sheet1, int sheet2, int16_t book) {
    auto offset = [&](RefCoord c) {
      if (c.row_rel) c.row -= host_row_;
      if (c.col_rel) c.col -= host_col_;
      return c;
    };
    bool three_d = sheet1 >= 0 || sheet1 == kDeletedSheet || book != kThisBook;
    Node n = MakeNode(r.area ? (three_d ? NodeKind::Area3d : NodeKind::Area)
                             : (three_d ? NodeKind::Ref3d : NodeKind::Ref));
    n.tclass = TokenClass::Ref;
    n.payload.ref.a = offset(r.a);
    n.payload.ref.b = offset(r.area ? r.b : r.a);
    if (three_d) {
      n.payload.ref.sheet1 = static_cast<int16_t>(std::min(sheet1, sheet2));
      n.payload.ref.sheet2 = static_cast<int16_t>(std::max(sheet1, sheet2));
      n.payload.ref.book = book;
      if (sheet1 == kDeletedSheet) {
        n.kind = r.area ? NodeKind::AreaErr3d : NodeKind::RefErr3d;
        n.payload.ref.sheet1 = n.payload.ref.sheet2 = kDeletedSheet;
      }
    }
    return n;
  }

  // Sheet names in quotes, an external book in brackets, then '!'.
  Sub ParseQualified() {
    int16_t book = kThisBook;
    std::string first, last;
    if (s_[pos_] == '\'') {
      std::string quoted = ScanQuoted();
      std::string bookname;
      if (!quoted.empty() && quoted[0] == '[') {
        size_t close = quoted.find(']');
        if (close == std::string::npos) Fail(Where("ブック名の ] がありません"));
        bookname = quoted.substr(1, close - 1);
        quoted = quoted.substr(close + 1);
        book = FindExternalBook(bookname);
      }
      size_t colon = quoted.find(':');
      first = quoted.substr(0, colon);
      last = colon == std::string::npos ? first : quoted.substr(colon + 1);
    } else {
      size_t close = s_.find(']', pos_);
      if (close == std::string_view::npos) Fail(Where("ブック名の ] がありません"));
      book = FindExternalBook(s_.substr(pos_ + 1, close - pos_ - 1));
      pos_ = close + 1;
      first = ScanSheetIdentifier();
      last = first;
      if (Peek() == ':') {
        ++pos_;
        last = ScanSheetIdentifier();
      }
    }
    if (Peek() != '!') Fail(Where("シート名の後に ! がありません"));
    ++pos_;
    return ParseAfterSheet(first, last, book);
  }

  std::string ScanQuoted() {
    ++pos_;
    std::string text;
    for (;;) {
      if (pos_ >= s_.size()) Fail("シート名の終わりの ' がありません。");
      char ch = s_[pos_++];
      if (ch == '\'') {
        if (Peek() == '\'') {
          text += '\'';
          ++pos_;
          continue;
        }
        return text;
      }
      text += ch;
    }
  }

  std::string ScanSheetIdentifier() {
    size_t start = pos_;
    while (pos_ < s_.size() && IsIdentChar(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    if (pos_ == start) Fail(Where("シート名がありません"));
    return std::string(s_.substr(start, pos_ - start));
  }

  int16_t FindExternalBook(std::string_view name) {
    // "[2]" numbers the external books from 1; otherwise the file name or the full path.
    int n = 0;
    auto res = std::from_chars(name.data(), name.data() + name.size(), n);
    if (res.ec == std::errc() && res.ptr == name.data() + name.size()) {
      if (n >= 1 && n <= static_cast<int>(book_.external_books.size())) return static_cast<int16_t>(n - 1);
      Fail("外部ブック [" + std::string(name) + "] がブックの外部参照にありません。");
    }
    for (size_t i = 0; i < book_.external_books.size(); ++i) {
      const std::string& p = book_.external_books[i].path;
      size_t slash = p.find_last_of("/\\");
      std::string_view file = slash == std::string::npos ? std::string_view(p) : std::string_view(p).substr(slash + 1);
      if (EqualsNoCase(p, name) || EqualsNoCase(file, name)) return static_cast<int16_t>(i);
    }
    Fail("外部ブック " + std::string(name) + " が見つかりません。");
  }

  int SheetIndexIn(int16_t book, std::string_view name) {
    if (book == kThisBook) {
      int i = book_.SheetIndex(name);
      if (i < 0) Fail("シート " + std::string(name) + " がありません。");
      return i;
    }
    const auto& names = book_.external_books[book].sheet_names;
    for (size_t i = 0; i < names.size(); ++i)
      if (EqualsNoCase(names[i], name)) return static_cast<int>(i);
    Fail("外部ブックにシート " + std::string(name) + " がありません。");
  }

  Sub ParseAfterSheet(const std::string& first, const std::string& last, int16_t book) {
    int s1 = SheetIndexIn(book, first);
    int s2 = SheetIndexIn(book, last);
    if (Peek() == '#') {
      auto e = ScanErrorLiteral();
      if (e != ErrorCode::Ref) Fail(Where("参照が正しくありません"));
      Node n = MakeNode(NodeKind::RefErr3d);
      n.tclass = TokenClass::Ref;
      n.payload.ref.sheet1 = static_cast<int16_t>(std::min(s1, s2));
      n.payload.ref.sheet2 = static_cast<int16_t>(std::max(s1, s2));
      n.payload.ref.book = book;
      return Leaf(n);
    }
    if (auto r = ScanReference(pos_)) {
      pos_ = r->end;
      return Leaf(RefNode(*r, s1, s2, book));
    }
    // A name local to that sheet.
    if (book == kThisBook && s1 == s2 && IsIdentStart(static_cast<unsigned char>(Peek()))) {
      size_t start = pos_;
      while (pos_ < s_.size() && IsIdentChar(static_cast<unsigned char>(s_[pos_]))) ++pos_;
      std::string_view name = s_.substr(start, pos_ - start);
      for (size_t i = 0; i < book_.names.size(); ++i)
        if (book_.names[i].sheet_scope == s1 && EqualsNoCase(book_.names[i].name, name)) return NameNode(i);
      Fail("名前 " + std::string(name) + " はシート " + first + " にありません。");
    }
    Fail(Where("シート名の後に参照がありません"));
  }

  Sub NameNode(size_t index) {
    Node n = MakeNode(NodeKind::Name);
    n.tclass = TokenClass::Ref;
    n.payload.index = static_cast<uint32_t>(index);
    return Leaf(n);
  }

  std::optional<size_t> FindName(std::string_view name) const {
    std::optional<size_t> global;
    for (size_t i = 0; i < book_.names.size(); ++i) {
      const DefinedName& d = book_.names[i];
      if (!EqualsNoCase(d.name, name)) continue;
      if (d.sheet_scope == host_sheet_) return i;  // a sheet's own name wins on that sheet
      if (d.sheet_scope < 0 && !global) global = i;
    }
    return global;
  }

  Sub ParseIdentifier() {
    size_t start = pos_;
    while (pos_ < s_.size() && IsIdentChar(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    std::string_view ident = s_.substr(start, pos_ - start);
    if (Peek() == '[') {
      for (const TableDefinition& t : book_.table_definitions)
        if (EqualsNoCase(t.name, ident)) return ParseStructured(t);
    }
    // "Sheet1!A1" and "Sheet1:Sheet3!A1".
    if (Peek() == '!') {
      ++pos_;
      std::string sheet(ident);
      return ParseAfterSheet(sheet, sheet, kThisBook);
    }
    if (Peek() == ':') {
      size_t save = pos_;
      ++pos_;
      size_t second = pos_;
      while (pos_ < s_.size() && IsIdentChar(static_cast<unsigned char>(s_[pos_]))) ++pos_;
      if (pos_ > second && Peek() == '!') {
        std::string first(ident), last(s_.substr(second, pos_ - second));
        ++pos_;
        return ParseAfterSheet(first, last, kThisBook);
      }
      pos_ = save;
    }
    size_t after = pos_;
    SkipSpaces();
    if (Peek() == '(') {
      RejectInReferenceMode();
      ++pos_;
      return ParseCall(ident);
    }
    pos_ = after;
    if (EqualsNoCase(ident, "TRUE") || EqualsNoCase(ident, "FALSE")) {
      RejectInReferenceMode();
      Node n = MakeNode(NodeKind::Bool);
      n.payload.boolean = EqualsNoCase(ident, "TRUE");
      return Leaf(n);
    }
    if (auto i = FindName(ident)) return NameNode(*i);
    // Excel keeps an unknown name and gives #NAME? when it evaluates.
    if (opt_.reference_only) Fail("名前 " + std::string(ident) + " がありません。");
    Node n = MakeNode(NodeKind::Error);
    n.payload.error = ErrorCode::Name;
    return Leaf(n);
  }

  // ---- structured references: Table1[Col], Table1[[#This Row],[Col]], Table1[[#Headers],[A]:[B]]

  std::string ScanColumnName() {
    std::string name;
    for (;;) {
      if (pos_ >= s_.size()) Fail("構造化参照の ] がありません。");
      char ch = s_[pos_];
      if (ch == '\'' && pos_ + 1 < s_.size()) {
        name += s_[pos_ + 1];
        pos_ += 2;
        continue;
      }
      if (ch == ']') break;
      if (ch == '[') Fail(Where("構造化参照が正しくありません"));
      name += ch;
      ++pos_;
    }
    return name;
  }

  Sub ParseStructured(const TableDefinition& t) {
    RejectInReferenceMode();
    ++pos_;  // '['
    bool all = false, data = false, headers = false, totals = false, this_row = false;
    std::vector<std::string> cols;
    auto item = [&](std::string text) {
      if (!text.empty() && text[0] == '#') {
        if (EqualsNoCase(text, "#All")) all = true;
        else if (EqualsNoCase(text, "#Data")) data = true;
        else if (EqualsNoCase(text, "#Headers")) headers = true;
        else if (EqualsNoCase(text, "#Totals")) totals = true;
        else if (EqualsNoCase(text, "#This Row")) this_row = true;
        else Fail("構造化参照の " + text + " は使えません。");
        return;
      }
      if (!text.empty() && text[0] == '@') {
        this_row = true;
        text.erase(0, 1);
        if (text.empty()) return;
      }
      cols.push_back(std::move(text));
    };
    SkipSpaces();
    if (Peek() == ']') {
      ++pos_;
    } else if (Peek() != '[') {
      item(ScanColumnName());
      ++pos_;
    } else {
      bool range_next = false;
      for (;;) {
        SkipSpaces();
        if (Peek() != '[') Fail(Where("構造化参照が正しくありません"));
        ++pos_;
        std::string text = ScanColumnName();
        ++pos_;
        if (range_next) {
          if (cols.empty()) Fail("構造化参照の列の範囲が正しくありません。");
          cols.push_back(std::move(text));
          range_next = false;
        } else {
          item(std::move(text));
        }
        SkipSpaces();
        char c = Peek();
        if (c == ',') { ++pos_; continue; }
        if (c == ':') { ++pos_; range_next = true; continue; }
        if (c == ']') { ++pos_; break; }
        Fail(Where("構造化参照が正しくありません"));
      }
    }
    auto column = [&](const std::string& name) {
      for (size_t i = 0; i < t.columns.size(); ++i)
        if (EqualsNoCase(t.columns[i], name)) return static_cast<int32_t>(i);
      Fail("テーブル " + t.name + " に列 " + name + " がありません。");
    };
    ScannedRef r;
    r.area = true;
    int32_t first_data = t.range.row1 + t.header_rows, last_data = t.range.row2 - t.totals_rows;
    int32_t r1 = first_data, r2 = last_data;
    if (all) {
      r1 = t.range.row1, r2 = t.range.row2;
    } else if (headers || totals || data) {
      r1 = INT32_MAX, r2 = INT32_MIN;
      auto take = [&](int32_t a, int32_t b) {
        if (a > b) return;
        r1 = std::min(r1, a);
        r2 = std::max(r2, b);
      };
      if (headers) take(t.range.row1, first_data - 1);
      if (data) take(first_data, last_data);
      if (totals) take(last_data + 1, t.range.row2);
      if (r1 > r2) Fail("テーブル " + t.name + " にその行がありません。");
    }
    int32_t c1 = t.range.col1, c2 = t.range.col2;
    if (!cols.empty()) {
      c1 = t.range.col1 + column(cols.front());
      c2 = t.range.col1 + column(cols.back());
      if (c1 > c2) std::swap(c1, c2);
    }
    r.a.col = c1, r.b.col = c2;
    if (this_row) {
      // The row of the cell that uses it: relative, so that one formula serves a whole column.
      r.a.row = r.b.row = host_row_;
      r.a.row_rel = r.b.row_rel = true;
    } else {
      if (r1 > r2) Fail("テーブル " + t.name + " にデータの行がありません。");
      r.a.row = r1, r.b.row = r2;
    }
    r.area = !(r.a.row == r.b.row && r.a.col == r.b.col && r.a.row_rel == r.b.row_rel);
    return Leaf(RefNode(r, t.sheet == host_sheet_ ? -1 : t.sheet, t.sheet == host_sheet_ ? -1 : t.sheet, kThisBook));
  }

  Sub ParseCall(std::string_view name) {
    Nest guard(*this);
    std::vector<Sub> args;
    SkipSpaces();
    if (Peek() == ')') {
      ++pos_;
    } else {
      for (;;) {
        SkipSpaces();
        if (Peek() == ',' || Peek() == ')') {
          args.push_back(Leaf(MakeNode(NodeKind::Missing)));
        } else {
          args.push_back(ParseComparison(false));
        }
        SkipSpaces();
        char c = Peek();
        if (c == ',') {
          ++pos_;
          continue;
        }
        if (c == ')') {
          ++pos_;
          break;
        }
        Fail(Where("関数の引数の区切りが正しくありません"));
      }
    }
    if (args.size() > kMaxArgs) Fail("関数 " + std::string(name) + " の引数が多すぎます。");
    const FunctionInfo* fi = FunctionByName(name);
    if (fi && fi->id != kUserDefinedFunction) {
      int max_args = fi->max_args == 255 ? kMaxArgs : fi->max_args;
      if (static_cast<int>(args.size()) < fi->min_args || static_cast<int>(args.size()) > max_args)
        Fail("関数 " + std::string(fi->name) + " の引数の数が正しくありません。");
      Node n = MakeNode(NodeKind::Func);
      n.payload.func = fi->id;
      return Compose(n, std::move(args));
    }
    // A function the workbook names (add-in or macro).
    if (auto i = FindName(name)) {
      Node n = MakeNode(NodeKind::NamedCall);
      std::vector<Sub> children;
      children.push_back(NameNode(*i));
      for (auto& a : args) children.push_back(std::move(a));
      if (children.size() > kMaxArgs + 1) Fail("関数 " + std::string(name) + " の引数が多すぎます。");
      return Compose(n, std::move(children));
    }
    Fail("関数 " + std::string(name) + " はありません。");
  }

  std::string_view s_;
  size_t pos_ = 0;
  const Workbook& book_;
  int host_sheet_;
  int32_t host_row_, host_col_;
  ParseOptions opt_;
  MutableFormulaPtr f_;
  int depth_ = 0;
};

}  // namespace

FormulaPtr TryParseFormula(std::string_view text, const Workbook& book, int host_sheet,
                           int32_t host_row, int32_t host_col, const ParseOptions& options,
                           std::string* error) {
  try {
    return Parser(text, book, host_sheet, host_row, host_col, options).Run();
  } catch (const ParseFailure& failure) {
    if (error) *error = failure.message;
    return nullptr;
  }
}

FormulaPtr ParseFormula(std::string_view text, const Workbook& book, int host_sheet,
                        int32_t host_row, int32_t host_col, const ParseOptions& options) {
  std::string error;
  FormulaPtr f = TryParseFormula(text, book, host_sheet, host_row, host_col, options, &error);
  if (!f)
    throw WorkbookError(WorkbookErrorKind::InvalidArgument,
                        "数式「" + std::string(text) + "」を解釈できません: " + error);
  return f;
}

}  // namespace darvik::wb
