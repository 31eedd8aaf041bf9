#include "workbook/core/model.h"

#include <algorithm>
#include <cctype>

#include "workbook/core/builtin_formats.h"

namespace darvik::wb {

// ---------------------------------------------------------------------------------------------
// Sheet cells

namespace {
auto LowerCol(std::vector<Cell>& cells, int32_t col) {
  return std::lower_bound(cells.begin(), cells.end(), col,
                          [](const Cell& c, int32_t k) { return c.col < k; });
}
auto LowerCol(const std::vector<Cell>& cells, int32_t col) {
  return std::lower_bound(cells.begin(), cells.end(), col,
                          [](const Cell& c, int32_t k) { return c.col < k; });
}
}  // namespace

const Cell* Sheet::Find(int32_t row, int32_t col) const {
  if (row < 0 || row >= row_count()) return nullptr;
  const auto& cells = rows_[row].cells;
  auto it = LowerCol(cells, col);
  return it != cells.end() && it->col == col ? &*it : nullptr;
}

Cell* Sheet::Find(int32_t row, int32_t col) {
  return const_cast<Cell*>(static_cast<const Sheet*>(this)->Find(row, col));
}

Cell& Sheet::GetOrCreate(int32_t row, int32_t col) {
  if (row >= row_count()) rows_.resize(row + 1);
  auto& cells = rows_[row].cells;
  // Readers add a row's cells left to right: a cell past the last one is appended directly.
  if (cells.empty() || cells.back().col < col) {
    Cell& c = cells.emplace_back();
    c.col = static_cast<uint16_t>(col);
    return c;
  }
  auto it = LowerCol(cells, col);
  if (it != cells.end() && it->col == col) return *it;
  Cell c;
  c.col = static_cast<uint16_t>(col);
  return *cells.insert(it, std::move(c));
}

void Sheet::Erase(int32_t row, int32_t col) {
  if (row < 0 || row >= row_count()) return;
  auto& cells = rows_[row].cells;
  auto it = LowerCol(cells, col);
  if (it != cells.end() && it->col == col) {
    DropFarGroup(row, *it);
    cells.erase(it);
  }
  while (!rows_.empty() && rows_.back().cells.empty()) rows_.pop_back();
}

Cell& Sheet::GetOrCreate(int32_t row, int32_t col, size_t row_room) {
  if (row >= row_count()) rows_.resize(row + 1);
  auto& cells = rows_[row].cells;
  if (cells.empty()) cells.reserve(std::min<size_t>(row_room, kMaxCols));
  return GetOrCreate(row, col);
}

void Sheet::ReserveRow(int32_t row, size_t cells) {
  if (row < 0 || row >= row_count()) return;
  rows_[row].cells.reserve(std::min<size_t>(cells, kMaxCols));
}

namespace {
uint64_t FarKey(int32_t row, int32_t col) {
  return static_cast<uint64_t>(static_cast<uint32_t>(row)) << 16 | static_cast<uint16_t>(col);
}
}  // namespace

int32_t Sheet::FarGroupIndex(int32_t row, int32_t col) const {
  auto it = far_groups_.find(FarKey(row, col));
  return it != far_groups_.end() ? it->second : -1;
}

void Sheet::DropFarGroup(int32_t row, const Cell& c) {
  if ((c.group & static_cast<uint16_t>(~Cell::kCellInTable)) == Cell::kCellGroupElsewhere)
    far_groups_.erase(FarKey(row, c.col));
}

void Sheet::SetGroup(int32_t row, Cell& c, int32_t index, bool table) {
  DropFarGroup(row, c);
  if (index < 0) {
    c.group = 0;
    return;
  }
  const uint16_t tag = table ? Cell::kCellInTable : 0;
  if (index < Cell::kCellGroupElsewhere - 1) {
    c.group = static_cast<uint16_t>(tag | (index + 1));
  } else {
    c.group = static_cast<uint16_t>(tag | Cell::kCellGroupElsewhere);
    far_groups_[FarKey(row, c.col)] = index;
  }
}

size_t Sheet::cell_count() const {
  size_t n = 0;
  for (const auto& r : rows_) n += r.cells.size();
  return n;
}

// ---------------------------------------------------------------------------------------------
// Workbook

namespace {
// Excel's default palette, entries 8 to 63.
constexpr uint32_t kDefaultPalette[56] = {
    0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF,
    0x800000, 0x008000, 0x000080, 0x808000, 0x800080, 0x008080, 0xC0C0C0, 0x808080,
    0x9999FF, 0x993366, 0xFFFFCC, 0xCCFFFF, 0x660066, 0xFF8080, 0x0066CC, 0xCCCCFF,
    0x000080, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0x800080, 0x800000, 0x008080, 0x0000FF,
    0x00CCFF, 0xCCFFFF, 0xCCFFCC, 0xFFFF99, 0x99CCFF, 0xFF99CC, 0xCC99FF, 0xFFCC99,
    0x3366FF, 0x33CCCC, 0x99CC00, 0xFFCC00, 0xFF9900, 0xFF6600, 0x666699, 0x969696,
    0x003366, 0x339966, 0x003300, 0x333300, 0x993300, 0x993366, 0x333399, 0x333333,
};
constexpr uint32_t kFixedColours[8] = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00,
                                       0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF};
}  // namespace

uint32_t DefaultPaletteRgb(uint16_t index) {
  return index >= 8 && index < 64 ? kDefaultPalette[index - 8] : 0;
}

uint32_t Workbook::ColorRgb(uint16_t index, uint32_t fallback) const {
  if (index < 8) return kFixedColours[index];
  if (index < 64) {
    size_t i = index - 8;
    if (i < palette.size()) return palette[i];
    return kDefaultPalette[i];
  }
  return fallback;
}

std::string Workbook::FormatCode(uint16_t index) const {
  auto it = formats.find(index);
  if (it != formats.end()) return it->second;
  std::string_view builtin = BuiltinFormatCode(index);
  return builtin.empty() ? std::string("General") : std::string(builtin);
}

int Workbook::SheetIndex(std::string_view sheet_name) const {
  auto lower = [](unsigned char c) { return static_cast<char>(std::tolower(c)); };
  for (size_t i = 0; i < sheets.size(); ++i) {
    const std::string& n = sheets[i]->name;
    if (n.size() == sheet_name.size() &&
        std::equal(n.begin(), n.end(), sheet_name.begin(),
                   [&](char a, char b) { return lower(a) == lower(b); }))
      return static_cast<int>(i);
  }
  return -1;
}

const Xf& Workbook::XfAt(uint16_t index) const {
  static const Xf kDefault;
  return index < xfs.size() ? xfs[index] : kDefault;
}

const Font& Workbook::FontAt(uint16_t index) const {
  static const Font kDefault;
  return index < fonts.size() ? fonts[index] : kDefault;
}

// ---------------------------------------------------------------------------------------------
// A1 helpers

std::string ColumnName(int32_t col) {
  std::string s;
  ++col;
  while (col > 0) {
    int rem = (col - 1) % 26;
    s.insert(s.begin(), static_cast<char>('A' + rem));
    col = (col - 1) / 26;
  }
  return s;
}

std::string CellName(int32_t row, int32_t col) { return ColumnName(col) + std::to_string(row + 1); }

std::optional<std::pair<int32_t, int32_t>> ParseCellName(std::string_view t) {
  size_t i = 0;
  if (i < t.size() && t[i] == '$') ++i;
  int64_t col = 0;
  size_t letters = 0;
  while (i < t.size() && std::isalpha(static_cast<unsigned char>(t[i]))) {
    col = col * 26 + (std::toupper(static_cast<unsigned char>(t[i])) - 'A' + 1);
    ++i;
    if (++letters > 3) return std::nullopt;
  }
  if (letters == 0) return std::nullopt;
  if (i < t.size() && t[i] == '$') ++i;
  int64_t row = 0;
  size_t digits = 0;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
    row = row * 10 + (t[i] - '0');
    ++i;
    if (++digits > 6) return std::nullopt;
  }
  if (digits == 0 || i != t.size()) return std::nullopt;
  if (row < 1 || row > kMaxRows || col < 1 || col > kMaxCols) return std::nullopt;
  return std::make_pair(static_cast<int32_t>(row - 1), static_cast<int32_t>(col - 1));
}

std::optional<CellRange> ParseRangeName(std::string_view text) {
  size_t colon = text.find(':');
  auto a = ParseCellName(text.substr(0, colon));
  if (!a) return std::nullopt;
  auto b = colon == std::string_view::npos ? a : ParseCellName(text.substr(colon + 1));
  if (!b) return std::nullopt;
  CellRange r{std::min(a->first, b->first), std::min(a->second, b->second),
              std::max(a->first, b->first), std::max(a->second, b->second)};
  return r;
}

}  // namespace darvik::wb
