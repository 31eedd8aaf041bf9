// The dependency index's lookup of the unit writing a cell, under many adds and removes: the
// table it keeps moves entries back over removed ones, and a wrong move loses or misplaces one.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <tuple>

#include "workbook/calc/dependency_index.h"

namespace darvik::wb {
namespace {

TEST(DependencyIndex, UnitAtFollowsAddsAndRemoves) {
  DependencyIndex index(3);
  std::map<std::tuple<int, int32_t, int32_t>, uint32_t> expected;  // cell -> unit writing it
  std::vector<DepUnit> added;
  std::mt19937 rng(7);
  auto check = [&] {
    for (int sheet = 0; sheet < 3; ++sheet)
      for (int32_t row = 0; row < 40; ++row)
        for (int32_t col = 0; col < 6; ++col) {
          uint32_t id = 0;
          auto it = expected.find({sheet, row, col});
          ASSERT_EQ(index.UnitAt(sheet, row, col, &id), it != expected.end()) << sheet << " " << row << " " << col;
          if (it != expected.end()) EXPECT_EQ(id, it->second);
        }
  };
  for (int step = 0; step < 3000; ++step) {
    if (added.empty() || rng() % 3 != 0) {
      DepUnit u;
      u.sheet = static_cast<int16_t>(rng() % 3);
      u.row = static_cast<int32_t>(rng() % 40);
      u.col = static_cast<int32_t>(rng() % 6);
      // Some units write a block (array formulas): they take many slots at once.
      const int32_t h = rng() % 5 == 0 ? static_cast<int32_t>(rng() % 4) : 0;
      u.output = CellRange{u.row, u.col, std::min(u.row + h, 39), u.col};
      const uint32_t id = index.Add(u, {});
      added.push_back(u);
      for (int32_t r = u.output.row1; r <= u.output.row2; ++r) expected[{u.sheet, r, u.col}] = id;
    } else {
      const uint32_t id = static_cast<uint32_t>(rng() % added.size());
      if (!index.unit(id).alive) continue;
      index.Remove(id);
      const DepUnit& u = added[id];
      for (int32_t r = u.output.row1; r <= u.output.row2; ++r) {
        auto it = expected.find({u.sheet, r, u.col});
        if (it != expected.end() && it->second == id) expected.erase(it);
      }
    }
    if (step % 250 == 0) check();
  }
  check();
}

// Rows are sign-extended into the lookup's keys: a key of all bits set is a cell like any other.
TEST(DependencyIndex, UnitAtTakesEveryKey) {
  DependencyIndex index(1);
  DepUnit u;
  u.row = -1;
  u.col = 0xFFFF;
  u.output = CellRange{-1, 0xFFFF, -1, 0xFFFF};
  const uint32_t id = index.Add(u, {});
  for (int32_t row = 0; row < 2000; ++row) {  // probes passing over its slot must not take it
    DepUnit v;
    v.row = row;
    v.output = CellRange{row, 0, row, 0};
    index.Add(v, {});
  }
  uint32_t found = 99;
  ASSERT_TRUE(index.UnitAt(0, -1, 0xFFFF, &found));
  EXPECT_EQ(found, id);
  ASSERT_TRUE(index.UnitAt(0, 1999, 0, &found));
  EXPECT_EQ(found, 2000u);
  EXPECT_FALSE(index.UnitAt(0, 2000, 0, &found));
  index.Remove(id);
  EXPECT_FALSE(index.UnitAt(0, -1, 0xFFFF, &found));
}

}  // namespace
}  // namespace darvik::wb
