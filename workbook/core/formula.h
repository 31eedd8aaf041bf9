// Our own formula representation: a tree stored flat in pre-order, with references resolved.
//
// A formula does not know the cell it sits in. Relative reference parts are stored as offsets from
// the host cell and resolved at evaluation time, wrapping around the sheet as Excel does, so one
// Formula object serves every cell of a shared-formula group and a defined name used from any cell.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "workbook/core/value.h"

namespace darvik::wb {

constexpr int kMaxRows = 65536;  // BIFF8 sheet size
constexpr int kMaxCols = 256;

// Token class, as BIFF stores it in every classified token (reference, value or array class).
enum class TokenClass : uint8_t { Ref = 0, Value = 1, Array = 2 };

enum class NodeKind : uint8_t {
  // Constants.
  Number,   // payload.number
  Text,     // payload.index into Formula::strings
  Bool,     // payload.boolean
  Error,    // payload.error
  Missing,  // an omitted function argument
  Array,    // payload.index into Formula::arrays (array constant)

  // References. payload.ref; Ref/RefErr use ref.a only. Without "3d", the host cell's sheet.
  Ref,
  Area,
  Ref3d,
  Area3d,
  RefErr,     // a reference that became #REF! (tRefErr)
  AreaErr,    // tAreaErr
  RefErr3d,   // tRefErr3d: payload.ref.sheet/book still say where it pointed
  AreaErr3d,  // tAreaErr3d

  Name,        // defined name of this workbook: payload.index into Workbook::names
  ExternName,  // tNameX: payload.ext.extern_sheet (index into Workbook::extern_sheets), .name_index (0-based)

  // Operators; children are the operands in order.
  UPlus,
  UMinus,
  Percent,
  Paren,  // kept so that rendering reproduces the user's parentheses
  Add,
  Sub,
  Mul,
  Div,
  Pow,
  Concat,
  Lt,
  Le,
  Eq,
  Ge,
  Gt,
  Ne,
  Isect,  // intersection (space operator)
  Union,  // list operator (comma outside function arguments)
  Range,  // range operator (colon between references)

  // Calls. payload.func: function id (see function_info.h), argc children.
  Func,
  // A call of a function the workbook names (tFuncVar 255): the first child is the Name or
  // ExternName node giving the function, the others its arguments. Add-in names of functions
  // that later Excel versions know (_xlfn.IFERROR and so on) are decoded to Func instead.
  NamedCall,

  // The cell belongs to a data table (TABLE record); payload.table.row/col give the table's anchor.
  Table,
};

// One part of a cell address: absolute, or an offset from the host cell when relative.
struct RefCoord {
  int32_t row = 0;  // absolute row (0-based) or row offset
  int32_t col = 0;  // absolute column (0-based) or column offset
  bool row_rel = false;
  bool col_rel = false;
};

// Book values for NodeRef::book.
constexpr int16_t kThisBook = -1;
// Sheet values for NodeRef::sheet1/sheet2 (non-negative values are sheet indices, 0-based).
constexpr int16_t kDeletedSheet = -2;  // the reference points to a sheet that no longer exists

struct NodeRef {
  RefCoord a, b;             // b is the second corner of an area
  int16_t sheet1 = 0;        // 3-D only: first sheet (index in this workbook, or in the external book)
  int16_t sheet2 = 0;        // 3-D only: last sheet
  int16_t book = kThisBook;  // 3-D only: kThisBook, or index into Workbook::external_books
  int16_t extern_sheet = -1;  // 3-D only: the EXTERNSHEET entry the file used, when known (helps writing)
};

struct NodeExtName {
  int32_t extern_sheet = 0;  // index into Workbook::extern_sheets
  int32_t name_index = 0;    // 0-based index into that book's names
};

struct Node {
  NodeKind kind = NodeKind::Missing;
  TokenClass tclass = TokenClass::Value;  // class of operand and function tokens
  uint8_t argc = 0;                       // operators and calls: number of children
  // Whitespace before this token's text (tAttrSpace): type as BIFF stores it (0 space before next
  // token, 1 CR before next token, 2 space before '(', 3 CR before '(', 4 space before ')', 5 CR before ')',
  // 6 space before '='), count of characters. count 0 means none.
  uint8_t space_type = 0;
  uint8_t space_count = 0;
  // A second run of whitespace before the same token, as Excel writes a line break followed by
  // indentation, or spaces both before a function's name and before its ')'. Same encoding.
  uint8_t space2_type = 0;
  uint8_t space2_count = 0;
  uint32_t size = 1;  // nodes in this subtree, itself included; the next sibling is at index + size
  union Payload {
    double number;
    bool boolean;
    ErrorCode error;
    uint32_t index;
    uint16_t func;
    NodeRef ref;
    NodeExtName ext;
    struct {
      int32_t row, col;
    } table;
    Payload() : ref() {}
  } payload;
};

// A 2-D array constant, row-major.
struct ArrayConst {
  int rows = 0;
  int cols = 0;
  std::vector<CellValue> values;
};

template <class T>
class FormulaRef;

// How many FormulaRefs hold a formula. A copy of a formula is a new object that nobody holds yet,
// so copying or assigning a Formula leaves the count of either alone.
class FormulaCount {
 public:
  FormulaCount() = default;
  FormulaCount(const FormulaCount&) noexcept {}
  FormulaCount& operator=(const FormulaCount&) noexcept { return *this; }

 private:
  template <class T>
  friend class FormulaRef;
  mutable std::atomic<size_t> n_{0};
};

struct Formula {
  std::vector<Node> nodes;  // pre-order; nodes[0] is the root; empty when unsupported
  std::vector<std::string> strings;
  std::vector<ArrayConst> arrays;
  bool is_volatile = false;  // holds a volatile function, or the file marked it so (tAttrVolatile)
  // Non-empty when the token stream could not be decoded; the formula then evaluates to #VALUE!
  // and is reported as unsupported. The cell keeps its cached value until something changes it.
  std::string unsupported;
  // The BIFF8 token bytes exactly as read (rgce followed by the extra data of array constants),
  // when the formula came from a BIFF8 file and was decoded with the same extern-sheet table.
  // A writer may reuse them for an unchanged formula of the same workbook. Empty otherwise.
  std::vector<uint8_t> biff8_tokens;
  // The formula text as a file gave it, when that text could not be parsed: written back as it
  // was by a writer of the same format.
  std::string source_text;

  // Index of the first child of nodes[i], and of the sibling after nodes[j].
  static uint32_t FirstChild(uint32_t i) { return i + 1; }
  uint32_t NextSibling(uint32_t j) const { return j + nodes[j].size; }

  FormulaCount refs;  // held by FormulaRef only
};

// A counted pointer to a formula, one pointer wide where a shared_ptr is two: every formula cell
// holds one. The count lives in the formula; holders on different threads may copy and drop
// their pointers to one formula at the same time, as with shared_ptr.
template <class T>
class FormulaRef {
  static_assert(std::is_same_v<std::remove_const_t<T>, Formula>);

 public:
  using element_type = T;

  constexpr FormulaRef() noexcept = default;
  constexpr FormulaRef(std::nullptr_t) noexcept {}
  FormulaRef(const FormulaRef& o) noexcept : p_(o.p_) { Retain(); }
  FormulaRef(FormulaRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  // A pointer to a formula being built becomes a pointer to a const one.
  template <class U>
    requires(!std::is_same_v<U, T> && std::is_convertible_v<U*, T*>)
  FormulaRef(const FormulaRef<U>& o) noexcept : p_(o.get()) { Retain(); }
  template <class U>
    requires(!std::is_same_v<U, T> && std::is_convertible_v<U*, T*>)
  FormulaRef(FormulaRef<U>&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ~FormulaRef() { Release(); }

  FormulaRef& operator=(FormulaRef o) noexcept {  // by value: self-assignment is safe
    swap(o);
    return *this;
  }
  void reset() noexcept { FormulaRef().swap(*this); }
  void swap(FormulaRef& o) noexcept { std::swap(p_, o.p_); }

  T* get() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  friend bool operator==(const FormulaRef& a, const FormulaRef& b) noexcept { return a.p_ == b.p_; }
  friend bool operator==(const FormulaRef& a, std::nullptr_t) noexcept { return a.p_ == nullptr; }

  // A new formula, held by the pointer returned.
  template <class... Args>
  static FormulaRef Make(Args&&... args) {
    FormulaRef r;
    r.p_ = new T(std::forward<Args>(args)...);
    r.p_->refs.n_.store(1, std::memory_order_relaxed);
    return r;
  }

 private:
  template <class U>
  friend class FormulaRef;
  void Retain() const noexcept {
    if (p_) p_->refs.n_.fetch_add(1, std::memory_order_relaxed);
  }
  void Release() noexcept {
    // acq_rel: the last holder sees every write the other holders made before dropping theirs.
    if (p_ && p_->refs.n_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete p_;
  }
  T* p_ = nullptr;
};

using FormulaPtr = FormulaRef<const Formula>;
using MutableFormulaPtr = FormulaRef<Formula>;  // a formula being built, before cells share it

template <class... Args>
MutableFormulaPtr MakeFormula(Args&&... args) {
  return MutableFormulaPtr::Make(std::forward<Args>(args)...);
}

// Resolve a reference part against the host cell, wrapping as Excel does.
inline int32_t ResolveRow(const RefCoord& c, int32_t host_row) {
  if (!c.row_rel) return c.row;
  int32_t r = (host_row + c.row) % kMaxRows;
  return r < 0 ? r + kMaxRows : r;
}
inline int32_t ResolveCol(const RefCoord& c, int32_t host_col) {
  if (!c.col_rel) return c.col;
  int32_t col = (host_col + c.col) % kMaxCols;
  return col < 0 ? col + kMaxCols : col;
}

}  // namespace darvik::wb
