// BIFF8, BIFF5/BIFF7 and BIFF2-BIFF4 token arrays -> our Formula. The older versions differ in
// field sizes only (1-byte function indexes up to BIFF3, 1-byte attribute data and sizes in
// BIFF2, shorter unused parts); the tokens mean the same.
//
// The tokens are in reverse Polish order. Each operand becomes a node appended to a post-order
// list and pushed on an operand stack; an operator pops its operands, whose subtrees lie just
// before it in the list, and pushes itself. At the end the post-order list is turned into the
// pre-order tree of formula.h.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "workbook/formula/formula_codec.h"
#include "workbook/formula/formula_tokens.h"
#include "workbook/formula/function_info.h"
#include "workbook/core/model.h"
#include "workbook/core/per_thread.h"
#include "workbook/core/text.h"

namespace darvik::wb {
namespace {

// Nesting deeper than any formula Excel can store (8 KB of tokens) is refused, so that code walking
// the tree recursively cannot run out of stack.
constexpr uint32_t kMaxDepth = 4096;

struct DecodeFailure {
  std::string reason;
};

[[noreturn]] void Fail(std::string reason) { throw DecodeFailure{std::move(reason)}; }

// A function token of a file holds a built-in number; our ids from kAddinFunctionBase up are
// reached through add-in names only, so a damaged token must not call one of them.
bool IsReferenceOperator(NodeKind k) { return k == NodeKind::Range || k == NodeKind::Union || k == NodeKind::Isect; }

const FunctionInfo* BuiltinFunction(uint16_t fid) {
  return fid < kAddinFunctionBase ? FunctionById(fid) : nullptr;
}

std::string Hex(unsigned v) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s = "0x";
  s += digits[(v >> 4) & 0xF];
  s += digits[v & 0xF];
  return s;
}

class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}
  size_t pos() const { return pos_; }
  size_t remaining() const { return data_.size() - pos_; }
  bool at_end() const { return pos_ >= data_.size(); }
  void Need(size_t n) const {
    if (n > remaining())
      Fail("数式のデータが途中で終わっています (位置 " + std::to_string(pos_) + ")");
  }
  uint8_t U8() {
    Need(1);
    return data_[pos_++];
  }
  uint16_t U16() {
    Need(2);
    uint16_t v = static_cast<uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
    pos_ += 2;
    return v;
  }
  double F64() {
    Need(8);
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | data_[pos_ + i];
    pos_ += 8;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
  void Skip(size_t n) {
    Need(n);
    pos_ += n;
  }
  std::span<const uint8_t> Bytes(size_t n) {
    Need(n);
    auto s = data_.subspan(pos_, n);
    pos_ += n;
    return s;
  }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

class Decoder {
 public:
  Decoder(std::span<const uint8_t> rgce, std::span<const uint8_t> extra, const FormulaDecodeContext& ctx)
      : rgce_(rgce), extra_(extra), ctx_(ctx), tokens_(rgce), extras_(extra), biff8_(ctx.biff_version >= 8),
        version_(ctx.biff_version),
        scratch_(Scratch::Take(own_)), post_(scratch_->post), stack_(scratch_->stack),
        depth_(scratch_->depth), mem_(scratch_->mem) {}
  ~Decoder() { Scratch::Give(scratch_, own_); }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  FormulaPtr Run() {
    auto f = MakeFormula();
    f_ = f.get();
    try {
      if (rgce_.empty()) Fail("数式が空です");
      while (!tokens_.at_end()) {
        Token();
        CloseMemTokens();
      }
      if (stack_.size() != 1) Fail("数式の構造が正しくありません (演算の対象が合いません)");
      ToPreOrder();
      if (biff8_) {
        f->biff8_tokens.reserve(rgce_.size() + extras_.pos());
        f->biff8_tokens.assign(rgce_.begin(), rgce_.end());
        f->biff8_tokens.insert(f->biff8_tokens.end(), extra_.begin(), extra_.begin() + extras_.pos());
      }
    } catch (const DecodeFailure& e) {
      f->nodes.clear();
      f->strings.clear();
      f->arrays.clear();
      f->unsupported = e.reason;
      if (biff8_) {
        f->biff8_tokens.assign(rgce_.begin(), rgce_.end());
        f->biff8_tokens.insert(f->biff8_tokens.end(), extra_.begin(), extra_.end());
      }
    }
    return f;
  }

 private:
  // Method [B] of storing relative parts: signed offsets from the host cell. Used by the N tokens
  // and by every reference of shared formulas, conditional formats and defined names.
  bool OffsetsStored(uint8_t base) const {
    return base == ptg::kRefN || base == ptg::kAreaN || ctx_.use == FormulaUse::Shared ||
           ctx_.use == FormulaUse::Conditional || ctx_.use == FormulaUse::Name;
  }

  // ---- operand stack

  void ApplySpaces(Node& n) {
    if (pending_spaces_ > 0) {
      n.space_type = spaces_[0].first;
      n.space_count = spaces_[0].second;
    }
    if (pending_spaces_ > 1) {
      n.space2_type = spaces_[1].first;
      n.space2_count = spaces_[1].second;
    }
    pending_spaces_ = 0;
  }

  void PushOperand(Node n) {
    ApplySpaces(n);
    n.size = 1;
    n.argc = 0;
    stack_.push_back(static_cast<uint32_t>(post_.size()));
    depth_.push_back(1);
    post_.push_back(n);
  }

  void PushOperator(Node n, int argc) {
    if (stack_.size() < static_cast<size_t>(argc))
      Fail("数式の構造が正しくありません (演算の対象が足りません、位置 " + std::to_string(token_pos_) + ")");
    uint32_t size = 1, depth = 0;
    for (int k = 0; k < argc; ++k) {
      size += post_[stack_[stack_.size() - 1 - k]].size;
      depth = std::max(depth, depth_[depth_.size() - 1 - k]);
    }
    if (depth + 1 > kMaxDepth) Fail("数式の入れ子が深すぎます");
    stack_.resize(stack_.size() - argc);
    depth_.resize(depth_.size() - argc);
    ApplySpaces(n);
    n.size = size;
    n.argc = static_cast<uint8_t>(argc);
    stack_.push_back(static_cast<uint32_t>(post_.size()));
    depth_.push_back(depth + 1);
    post_.push_back(n);
  }

  static Node Make(NodeKind kind, TokenClass c = TokenClass::Value) {
    Node n;
    n.kind = kind;
    n.tclass = c;
    return n;
  }

  // A tMem* token's class belongs to the reference subexpression that follows it; Excel's
  // memory area itself is only a cache, so the token is not kept.
  void OpenMemToken(uint16_t size, TokenClass c) { mem_.push_back({tokens_.pos() + size, post_.size(), c}); }
  void CloseMemTokens() {
    while (!mem_.empty() && tokens_.pos() >= mem_.back().end) {
      // The class is that of a reference operator's result; every other token has its own class
      // or none.
      if (tokens_.pos() == mem_.back().end && !stack_.empty() && stack_.back() >= mem_.back().first_node &&
          IsReferenceOperator(post_[stack_.back()].kind))
        post_[stack_.back()].tclass = mem_.back().tclass;
      mem_.pop_back();
    }
  }

  // ---- token stream

  void Token() {
    token_pos_ = tokens_.pos();
    uint8_t id = tokens_.U8();
    if (id >= 0x20 && id < 0x80) return Classified(id);
    switch (id) {
      case ptg::kExp:
        Fail("この数式は共有数式または配列数式の一部です (tExp)");
      case ptg::kTbl: {
        Node n = Make(NodeKind::Table);
        n.payload.table.row = tokens_.U16();
        n.payload.table.col = Small();
        return PushOperand(n);
      }
      case ptg::kAdd: return Binary(NodeKind::Add);
      case ptg::kSub: return Binary(NodeKind::Sub);
      case ptg::kMul: return Binary(NodeKind::Mul);
      case ptg::kDiv: return Binary(NodeKind::Div);
      case ptg::kPower: return Binary(NodeKind::Pow);
      case ptg::kConcat: return Binary(NodeKind::Concat);
      case ptg::kLt: return Binary(NodeKind::Lt);
      case ptg::kLe: return Binary(NodeKind::Le);
      case ptg::kEq: return Binary(NodeKind::Eq);
      case ptg::kGe: return Binary(NodeKind::Ge);
      case ptg::kGt: return Binary(NodeKind::Gt);
      case ptg::kNe: return Binary(NodeKind::Ne);
      case ptg::kIsect: return Binary(NodeKind::Isect, TokenClass::Ref);
      case ptg::kList: return Binary(NodeKind::Union, TokenClass::Ref);
      case ptg::kRange: return Binary(NodeKind::Range, TokenClass::Ref);
      case ptg::kUplus: return PushOperator(Make(NodeKind::UPlus), 1);
      case ptg::kUminus: return PushOperator(Make(NodeKind::UMinus), 1);
      case ptg::kPercent: return PushOperator(Make(NodeKind::Percent), 1);
      case ptg::kParen: return PushOperator(Make(NodeKind::Paren), 1);
      case ptg::kMissArg: return PushOperand(Make(NodeKind::Missing));
      case ptg::kStr: {
        Node n = Make(NodeKind::Text);
        n.payload.index = static_cast<uint32_t>(f_->strings.size());
        f_->strings.push_back(ReadString(tokens_, false));
        return PushOperand(n);
      }
      case ptg::kAttr: return Attr();
      case ptg::kErr: {
        uint8_t code = tokens_.U8();
        auto e = ErrorFromBiff(code);
        if (!e) Fail("不明なエラー値 " + Hex(code) + " が数式にあります");
        Node n = Make(NodeKind::Error);
        n.payload.error = *e;
        return PushOperand(n);
      }
      case ptg::kBool: {
        Node n = Make(NodeKind::Bool);
        n.payload.boolean = tokens_.U8() != 0;
        return PushOperand(n);
      }
      case ptg::kInt: {
        Node n = Make(NodeKind::Number);
        n.payload.number = tokens_.U16();
        return PushOperand(n);
      }
      case ptg::kNum: {
        Node n = Make(NodeKind::Number);
        n.payload.number = tokens_.F64();
        return PushOperand(n);
      }
      case ptg::kNlr:
        Fail("自然言語による参照 (tNlr) は扱えません");
      case ptg::kSheet:
      case ptg::kEndSheet:
        if (version_ <= 4) Fail("他のブックのシートへの参照 (tSheet) は扱えません");
        Fail("不明な数式トークン " + Hex(id) + " があります (位置 " + std::to_string(token_pos_) + ")");
      default:
        Fail("不明な数式トークン " + Hex(id) + " があります (位置 " + std::to_string(token_pos_) + ")");
    }
  }

  void Binary(NodeKind kind, TokenClass c = TokenClass::Value) { PushOperator(Make(kind, c), 2); }

  // A size, count or column field that BIFF2 stores in one byte and later versions in two.
  uint16_t Small() { return version_ <= 2 ? tokens_.U8() : tokens_.U16(); }
  void SkipSmall(size_t count) { tokens_.Skip(count * (version_ <= 2 ? 1 : 2)); }

  void Attr() {
    uint8_t type = tokens_.U8();
    if ((type & ptg::kAttrSpace) && version_ > 2) {
      if (type & ~(ptg::kAttrSpace | ptg::kAttrVolatile)) Fail("不明な tAttr 種別 " + Hex(type) + " があります");
      if (type & ptg::kAttrVolatile) f_->is_volatile = true;
      uint8_t where = tokens_.U8();
      uint8_t count = tokens_.U8();
      if (count == 0) return;
      if (pending_spaces_ < 2) {
        spaces_[pending_spaces_++] = {where, count};
      } else if (spaces_[1].first == where) {
        spaces_[1].second = static_cast<uint8_t>(std::min(255, spaces_[1].second + count));
      }
      return;
    }
    switch (type) {
      case ptg::kAttrVolatile:
      case ptg::kAttrVolatile | ptg::kAttrAssign:
        f_->is_volatile = true;
        SkipSmall(1);
        return;
      case ptg::kAttrIf:
      case ptg::kAttrGoto:
      case ptg::kAttrAssign:
        // Jumps that let Excel skip the unused branch; the tree says the same.
        SkipSmall(1);
        return;
      case ptg::kAttrChoose: {
        uint16_t choices = Small();
        SkipSmall(static_cast<size_t>(choices) + 1);
        return;
      }
      case ptg::kAttrSum: {
        SkipSmall(1);
        Node n = Make(NodeKind::Func);
        n.payload.func = 4;  // SUM
        return PushOperator(n, 1);
      }
      default:
        Fail("不明な tAttr 種別 " + Hex(type) + " があります");
    }
  }

  void Classified(uint8_t id) {
    uint8_t base = ptg::BaseOf(id);
    TokenClass c = ptg::ClassOf(id);
    switch (base) {
      case ptg::kArray: {
        tokens_.Skip(version_ <= 2 ? 6 : 7);
        Node n = Make(NodeKind::Array, c);
        n.payload.index = static_cast<uint32_t>(f_->arrays.size());
        f_->arrays.push_back(ReadArray());
        return PushOperand(n);
      }
      case ptg::kFunc: {
        uint16_t fid = version_ <= 3 ? tokens_.U8() : tokens_.U16();
        const FunctionInfo* fi = BuiltinFunction(fid);
        if (!fi) Fail("関数番号 " + std::to_string(fid) + " は知らない関数です");
        // FIXED (to BIFF3) and TRUNC (BIFF2) took a fixed count then, the minimum of later
        // versions, which added optional arguments; FIXED's was 2 (number and decimals), though
        // Excel now takes the decimals as optional too.
        if (fi->min_args != fi->max_args && version_ >= 5)
          Fail("関数 " + std::string(fi->name) + " の引数の数が数式にありません");
        constexpr uint16_t kFixed = 14;
        return Call(fid, fi, fid == kFixed ? 2 : fi->min_args, c);
      }
      case ptg::kFuncVar: {
        int argc = tokens_.U8() & 0x7F;
        uint16_t fid = version_ <= 3 ? tokens_.U8() : tokens_.U16();
        if (fid & 0x8000) Fail("マクロコマンドの呼び出しは扱えません");
        if (fid == kUserDefinedFunction) return NamedCall(argc, c);
        const FunctionInfo* fi = BuiltinFunction(fid);
        if (!fi) Fail("関数番号 " + std::to_string(fid) + " は知らない関数です");
        return Call(fid, fi, argc, c);
      }
      case ptg::kName: {
        uint16_t index = tokens_.U16();
        tokens_.Skip(biff8_ ? 2 : version_ >= 5 ? 12 : version_ >= 3 ? 8 : 5);
        return PushOperand(NameNode(FileNameIndex(index), c));
      }
      case ptg::kRef:
      case ptg::kRefN: {
        Node n = Make(NodeKind::Ref, c);
        n.payload.ref.a = ReadCell(OffsetsStored(base));
        n.payload.ref.b = n.payload.ref.a;
        return PushOperand(n);
      }
      case ptg::kArea:
      case ptg::kAreaN: {
        Node n = Make(NodeKind::Area, c);
        ReadArea(n.payload.ref, OffsetsStored(base));
        return PushOperand(n);
      }
      case ptg::kMemArea:
      case ptg::kMemErr:
      case ptg::kMemNoMem: {
        tokens_.Skip(version_ <= 2 ? 3 : 4);
        uint16_t size = Small();
        if (base == ptg::kMemArea) SkipRangeList();
        return OpenMemToken(size, c);
      }
      case ptg::kMemFunc:
      case ptg::kMemAreaN:
      case ptg::kMemNoMemN:
        return OpenMemToken(Small(), c);
      case ptg::kRefErr: {
        Node n = Make(NodeKind::RefErr, c);
        ReadErrBytes(n.payload.ref, false);
        return PushOperand(n);
      }
      case ptg::kAreaErr: {
        Node n = Make(NodeKind::AreaErr, c);
        ReadErrBytes(n.payload.ref, true);
        return PushOperand(n);
      }
      case ptg::kNameX:
        if (version_ < 5) break;  // BIFF5 on
        return PushOperand(NameXNode(c));
      case ptg::kRef3d:
      case ptg::kArea3d:
      case ptg::kRefErr3d:
      case ptg::kAreaErr3d:
        if (version_ < 5) break;
        return PushOperand(Ref3dNode(base, c));
      case ptg::kFuncCE:
        Fail("BIFF2/BIFF3 のマクロコマンド (tFuncCE) は扱えません");
      default:
        break;
    }
    Fail("不明な数式トークン " + Hex(id) + " があります (位置 " + std::to_string(token_pos_) + ")");
  }

  void Call(uint16_t fid, const FunctionInfo* fi, int argc, TokenClass c) {
    if (argc < fi->min_args || (fi->max_args != 255 && argc > fi->max_args))
      Fail("関数 " + std::string(fi->name) + " の引数の数が正しくありません");
    Node n = Make(NodeKind::Func, c);
    n.payload.func = fid;
    if (fi->is_volatile) f_->is_volatile = true;
    PushOperator(n, argc);
  }

  // tFuncVar 255: the first operand names the function.
  void NamedCall(int argc, TokenClass c) {
    if (argc < 1 || stack_.size() < static_cast<size_t>(argc))
      Fail("数式の構造が正しくありません (関数名がありません)");
    uint32_t first_root = stack_[stack_.size() - argc];
    uint32_t first_start = first_root + 1 - post_[first_root].size;
    const Node& name = post_[first_root];
    const FunctionInfo* fi = nullptr;
    if (name.kind == NodeKind::Name || name.kind == NodeKind::ExternName) fi = AddinFunction(name);
    if (!fi) return PushOperator(Make(NodeKind::NamedCall, c), argc);
    // A function that later Excel versions know: drop the name and call it by its id. The name
    // operand is a single node, the first of the call's subtrees; whitespace before it is the
    // whitespace before the function's name.
    Node moved = name;
    post_.erase(post_.begin() + first_start);
    stack_.erase(stack_.end() - argc);
    depth_.erase(depth_.end() - argc);
    for (size_t k = stack_.size() - (argc - 1); k < stack_.size(); ++k) --stack_[k];
    Call(fi->id, fi, argc - 1, c);
    Node& call = post_.back();
    if (moved.space_count && !call.space2_count) {
      call.space2_type = call.space_type;
      call.space2_count = call.space_count;
      call.space_type = moved.space_type;
      call.space_count = moved.space_count;
    }
  }

  const FunctionInfo* AddinFunction(const Node& name) const {
    std::string_view text;
    bool addin_book = false;
    if (name.kind == NodeKind::Name) {
      text = ctx_.book->names[name.payload.index].name;
    } else {
      const ExternSheet& es = ctx_.book->extern_sheets[name.payload.ext.extern_sheet];
      const ExternalBook& book = ctx_.book->external_books[es.book];
      text = book.names[name.payload.ext.name_index].name;
      addin_book = book.kind == ExternalBook::Kind::AddIn;
    }
    bool prefixed = text.size() > 6 && (text.substr(0, 6) == "_xlfn." || text.substr(0, 6) == "_XLFN.");
    // Plain add-in names are functions only when they come from an add-in (Analysis ToolPak),
    // not when a workbook defines a name that happens to be spelt like one.
    if (!prefixed && !addin_book) return nullptr;
    const FunctionInfo* fi = FunctionByName(text);
    return fi && fi->addin ? fi : nullptr;
  }

  // ---- names and references

  const Workbook& Book() const {
    if (!ctx_.book) Fail("名前や他のシートへの参照を解決するブックがありません");
    return *ctx_.book;
  }

  // BIFF2-BIFF4 number NAME and EXTERNNAME records in one sequence: the defined name a tName
  // index stands for, as an index into Workbook::names.
  uint16_t FileNameIndex(uint16_t one_based) const {
    if (ctx_.name_indexes.empty() || one_based == 0) return one_based;
    if (one_based > ctx_.name_indexes.size())
      Fail("名前の番号 " + std::to_string(one_based) + " がブックの名前の範囲外です");
    int32_t model = ctx_.name_indexes[one_based - 1u];
    if (model < 0) Fail("外部名 (番号 " + std::to_string(one_based) + ") への参照は扱えません");
    return static_cast<uint16_t>(model + 1);
  }

  Node NameNode(uint16_t one_based, TokenClass c) const {
    const Workbook& book = Book();
    if (one_based == 0 || one_based > book.names.size())
      Fail("名前の番号 " + std::to_string(one_based) + " がブックの名前の範囲外です");
    Node n = Make(NodeKind::Name, c);
    n.payload.index = one_based - 1u;
    return n;
  }

  const ExternSheet& ExternSheetAt(int index) const {
    const Workbook& book = Book();
    if (index < 0 || static_cast<size_t>(index) >= book.extern_sheets.size())
      Fail("外部シートの番号 " + std::to_string(index) + " が範囲外です");
    const ExternSheet& es = book.extern_sheets[index];
    if (es.book < 0 || static_cast<size_t>(es.book) >= book.external_books.size())
      Fail("外部シートの番号 " + std::to_string(index) + " が存在しないブックを指しています");
    return es;
  }

  Node NameXNode(TokenClass c) {
    int extern_index;
    uint16_t name_index;
    if (biff8_) {
      extern_index = tokens_.U16();
      name_index = tokens_.U16();
      tokens_.Skip(2);
    } else {
      int16_t ixals = static_cast<int16_t>(tokens_.U16());
      tokens_.Skip(8);
      name_index = tokens_.U16();
      tokens_.Skip(12);
      if (ixals < 0) return NameNode(name_index, c);  // this workbook's name, qualified by a sheet
      if (ixals == 0) Fail("外部名の参照が正しくありません");
      extern_index = ctx_.extern_sheet_base + ixals - 1;
    }
    const ExternSheet& es = ExternSheetAt(extern_index);
    const ExternalBook& book = Book().external_books[es.book];
    // A sheet-qualified name of this workbook ("Sheet1!name") is this workbook's name.
    if (book.kind == ExternalBook::Kind::Self) return NameNode(name_index, c);
    if (name_index == 0 || name_index > book.names.size())
      Fail("外部名の番号 " + std::to_string(name_index) + " が範囲外です");
    Node n = Make(NodeKind::ExternName, c);
    n.payload.ext.extern_sheet = extern_index;
    n.payload.ext.name_index = name_index - 1;
    return n;
  }

  Node Ref3dNode(uint8_t base, TokenClass c) {
    NodeKind kind = base == ptg::kRef3d     ? NodeKind::Ref3d
                    : base == ptg::kArea3d  ? NodeKind::Area3d
                    : base == ptg::kRefErr3d ? NodeKind::RefErr3d
                                             : NodeKind::AreaErr3d;
    bool area = base == ptg::kArea3d || base == ptg::kAreaErr3d;
    bool err = base == ptg::kRefErr3d || base == ptg::kAreaErr3d;
    Node n = Make(kind, c);
    NodeRef& r = n.payload.ref;
    if (biff8_) {
      int ixti = tokens_.U16();
      SheetsFromExtern(ixti, r);
    } else {
      int16_t ixals = static_cast<int16_t>(tokens_.U16());
      tokens_.Skip(8);
      uint16_t first = tokens_.U16();
      uint16_t last = tokens_.U16();
      if (ixals < 0) {
        // A sheet of this workbook, given by index in the token itself.
        Book();
        r.book = kThisBook;
        r.sheet1 = first == 0xFFFF ? kDeletedSheet : static_cast<int16_t>(first);
        r.sheet2 = last == 0xFFFF ? kDeletedSheet : static_cast<int16_t>(last);
        // One end gone makes the whole range gone, as for an EXTERNSHEET entry.
        if (r.sheet1 < 0 || r.sheet2 < 0) r.sheet1 = r.sheet2 = kDeletedSheet;
        r.extern_sheet = static_cast<int16_t>(ctx_.extern_sheet_base - ixals - 1);
      } else {
        if (ixals == 0) Fail("他のシートへの参照が正しくありません");
        // BIFF5 EXTERNSHEET numbers count within the sheet's own list.
        SheetsFromExtern(ctx_.extern_sheet_base + ixals - 1, r);
      }
    }
    if (err) {
      ReadErrBytes(r, area);
    } else if (area) {
      ReadArea(r, OffsetsStored(base));
    } else {
      r.a = ReadCell(OffsetsStored(base));
      r.b = r.a;
    }
    return n;
  }

  void SheetsFromExtern(int index, NodeRef& r) const {
    const ExternSheet& es = ExternSheetAt(index);
    const ExternalBook& book = Book().external_books[es.book];
    r.extern_sheet = static_cast<int16_t>(index);
    switch (book.kind) {
      case ExternalBook::Kind::Self:
        r.book = kThisBook;
        break;
      case ExternalBook::Kind::External:
        r.book = static_cast<int16_t>(es.book);
        break;
      default:
        Fail("アドインや DDE へのセル参照は扱えません");
    }
    bool gone = es.first_sheet < 0 || es.last_sheet < 0;
    r.sheet1 = gone ? kDeletedSheet : static_cast<int16_t>(es.first_sheet);
    r.sheet2 = gone ? kDeletedSheet : static_cast<int16_t>(es.last_sheet);
  }

  // A deleted reference still carries the address it had; the bytes are kept as they are (row
  // and column fields unchanged, no relative parts) so that writing gives them back.
  void ReadErrBytes(NodeRef& r, bool area) {
    if (biff8_) {
      if (area) {
        r.a.row = tokens_.U16();
        r.b.row = tokens_.U16();
        r.a.col = tokens_.U16();
        r.b.col = tokens_.U16();
      } else {
        r.a.row = tokens_.U16();
        r.a.col = tokens_.U16();
        r.b = r.a;
      }
    } else {
      tokens_.Skip(area ? 6 : 3);
    }
  }

  // Row and column parts with their relative flags, from the token stream.
  RefCoord ReadCell(bool offsets) {
    uint16_t row, col;
    bool row_rel, col_rel;
    if (biff8_) {
      row = tokens_.U16();
      uint16_t c = tokens_.U16();
      col = c & 0x00FF;
      row_rel = c & 0x8000;
      col_rel = c & 0x4000;
    } else {
      uint16_t r = tokens_.U16();
      row = r & 0x3FFF;
      row_rel = r & 0x8000;
      col_rel = r & 0x4000;
      col = tokens_.U8();
    }
    return Coord(row, col, row_rel, col_rel, offsets);
  }

  void ReadArea(NodeRef& ref, bool offsets) {
    if (biff8_) {
      uint16_t r1 = tokens_.U16(), r2 = tokens_.U16();
      uint16_t c1 = tokens_.U16(), c2 = tokens_.U16();
      ref.a = Coord(r1, c1 & 0xFF, c1 & 0x8000, c1 & 0x4000, offsets);
      ref.b = Coord(r2, c2 & 0xFF, c2 & 0x8000, c2 & 0x4000, offsets);
    } else {
      uint16_t r1 = tokens_.U16(), r2 = tokens_.U16();
      uint8_t c1 = tokens_.U8(), c2 = tokens_.U8();
      ref.a = Coord(r1 & 0x3FFF, c1, r1 & 0x8000, r1 & 0x4000, offsets);
      ref.b = Coord(r2 & 0x3FFF, c2, r2 & 0x8000, r2 & 0x4000, offsets);
    }
  }

  RefCoord Coord(uint16_t row, uint16_t col, bool row_rel, bool col_rel, bool offsets) const {
    RefCoord c;
    c.row_rel = row_rel;
    c.col_rel = col_rel;
    c.row = row;
    c.col = col;
    if (offsets) {
      // Signed offsets: 16-bit rows (14-bit in BIFF5), 8-bit columns; wrap-around happens when
      // the reference is resolved.
      if (row_rel) c.row = biff8_ ? static_cast<int16_t>(row) : ((row & 0x2000) ? row - 0x4000 : row);
      if (col_rel) c.col = static_cast<int8_t>(col & 0xFF);
    } else {
      // Absolute coordinates with flags: a relative part becomes the offset from the host cell,
      // in the same signed range as a shared formula's offsets.
      if (row_rel) c.row = static_cast<int16_t>(static_cast<uint16_t>(row - ctx_.host_row));
      if (col_rel) c.col = static_cast<int8_t>(static_cast<uint8_t>(col - ctx_.host_col));
    }
    return c;
  }

  // ---- extra data

  void SkipRangeList() {
    uint16_t count = extras_.U16();
    extras_.Skip(static_cast<size_t>(count) * (biff8_ ? 8 : 6));
  }

  ArrayConst ReadArray() {
    ArrayConst a;
    if (biff8_) {
      a.cols = extras_.U8() + 1;
      a.rows = extras_.U16() + 1;
    } else {
      uint8_t cols = extras_.U8();
      a.cols = cols == 0 ? 256 : cols;
      a.rows = extras_.U16();
      if (a.rows == 0) Fail("配列定数の大きさが正しくありません");
    }
    size_t count = static_cast<size_t>(a.rows) * a.cols;
    // Every value takes at least two bytes: refuse sizes the data cannot hold before allocating.
    if (count * 2 > extras_.remaining()) Fail("配列定数のデータが途中で終わっています");
    a.values.reserve(count);
    for (size_t i = 0; i < count; ++i) {
      uint8_t kind = extras_.U8();
      switch (kind) {
        case ptg::kValueEmpty:
          extras_.Skip(8);
          a.values.emplace_back();
          break;
        case ptg::kValueNumber:
          a.values.push_back(CellValue::Number(extras_.F64()));
          break;
        case ptg::kValueString:
          a.values.push_back(CellValue::Text(ReadString(extras_, true)));
          break;
        case ptg::kValueBool:
          a.values.push_back(CellValue::Bool(extras_.U8() != 0));
          extras_.Skip(7);
          break;
        case ptg::kValueError: {
          uint8_t code = extras_.U8();
          extras_.Skip(7);
          auto e = ErrorFromBiff(code);
          if (!e) Fail("配列定数に不明なエラー値 " + Hex(code) + " があります");
          a.values.push_back(CellValue::Error(*e));
          break;
        }
        default:
          Fail("配列定数に不明な値の種類 " + Hex(kind) + " があります");
      }
    }
    return a;
  }

  // tStr (8-bit length) and array strings (16-bit length in BIFF8): BIFF8 unicode strings with
  // their option flags, BIFF5 byte strings in the workbook's code page.
  std::string ReadString(ByteReader& in, bool long_length) const {
    size_t length = (long_length && biff8_) ? in.U16() : in.U8();
    if (!biff8_) {
      auto bytes = in.Bytes(length);
      return DecodeCodePage(bytes, ctx_.book ? ctx_.book->code_page : 1252);
    }
    uint8_t flags = in.U8();
    size_t runs = 0, phonetic = 0;
    if (flags & 0x08) runs = in.U16();
    if (flags & 0x04) {
      uint16_t lo = in.U16(), hi = in.U16();
      phonetic = lo | (static_cast<size_t>(hi) << 16);
    }
    std::string text;
    if (flags & 0x01) {
      auto bytes = in.Bytes(length * 2);
      std::u16string s(length, u'\0');
      for (size_t i = 0; i < length; ++i) s[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
      text = Utf16ToUtf8(s);
    } else {
      auto bytes = in.Bytes(length);
      std::u16string s(bytes.begin(), bytes.end());
      text = Utf16ToUtf8(s);
    }
    in.Skip(runs * 4);
    in.Skip(phonetic);
    return text;
  }

  // ---- post-order -> pre-order

  void ToPreOrder() {
    std::vector<Node>& out = f_->nodes;
    out.reserve(post_.size());
    std::vector<uint32_t>& todo = scratch_->todo;
    todo.assign(1, stack_.back());
    while (!todo.empty()) {
      uint32_t i = todo.back();
      todo.pop_back();
      out.push_back(post_[i]);
      // Children end just before their parent, the last one first; pushing them in that order
      // makes the first child come off the stack first.
      uint32_t c = i;
      for (int k = 0; k < post_[i].argc; ++k) {
        c -= 1;
        todo.push_back(c);
        c = c + 1 - post_[c].size;
      }
    }
  }

  struct Mem {
    size_t end;         // token position where the subexpression ends
    size_t first_node;  // post_ size when the token was read
    TokenClass tclass;
  };
  // The decoder's working stacks, kept between the formulas of one thread: a workbook decodes
  // thousands, and growing fresh stacks for each was most of the allocations of a load. A
  // decoder started while another one runs on the thread gets stacks of its own. Workbooks are
  // loaded on several threads at once (the tally's houses), each with its own stacks.
  struct Scratch {
    std::vector<Node> post;
    std::vector<uint32_t> stack, depth, todo;
    std::vector<Mem> mem;
    bool busy = false;
    static Scratch* Take(std::unique_ptr<Scratch>& own) {
      Scratch& shared = PerThread<Scratch>();
      if (!shared.busy) {
        shared.busy = true;
        shared.post.clear();
        shared.stack.clear();
        shared.depth.clear();
        shared.todo.clear();
        shared.mem.clear();
        return &shared;
      }
      own = std::make_unique<Scratch>();
      return own.get();
    }
    static void Give(Scratch* s, const std::unique_ptr<Scratch>& own) {
      if (s != own.get()) s->busy = false;
    }
  };

  std::span<const uint8_t> rgce_, extra_;
  const FormulaDecodeContext& ctx_;
  ByteReader tokens_, extras_;
  bool biff8_;
  int version_;
  std::unique_ptr<Scratch> own_;
  Scratch* scratch_;
  Formula* f_ = nullptr;
  size_t token_pos_ = 0;
  std::vector<Node>& post_;
  std::vector<uint32_t>& stack_;
  std::vector<uint32_t>& depth_;
  std::vector<Mem>& mem_;
  std::array<std::pair<uint8_t, uint8_t>, 2> spaces_{};
  int pending_spaces_ = 0;
};

}  // namespace

FormulaPtr DecodeFormula(std::span<const uint8_t> rgce, std::span<const uint8_t> extra,
                         const FormulaDecodeContext& ctx) {
  return Decoder(rgce, extra, ctx).Run();
}

std::optional<std::pair<int32_t, int32_t>> ExpReference(std::span<const uint8_t> rgce) {
  if (rgce.size() < 5 || rgce[0] != ptg::kExp) return std::nullopt;
  int32_t row = rgce[1] | (rgce[2] << 8);
  int32_t col = rgce[3] | (rgce[4] << 8);
  return std::make_pair(row, col);
}

}  // namespace darvik::wb
