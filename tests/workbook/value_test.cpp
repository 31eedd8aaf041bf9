#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "workbook/core/model.h"
#include "workbook/core/value.h"

namespace darvik::wb {
namespace {

// A formula lives while any pointer holds it, whichever thread drops the last one; a copy of a
// formula is a formula of its own.
TEST(FormulaPtr, HoldersOnManyThreadsDropTheFormulaOnce) {
  MutableFormulaPtr made = MakeFormula();
  made->strings.push_back("共有");
  FormulaPtr shared = std::move(made);
  EXPECT_FALSE(made);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([held = shared] {
      for (int i = 0; i < 20000; ++i) {
        FormulaPtr copy = held;
        FormulaPtr other;
        other = copy;
        other = other;  // self-assignment keeps it
        ASSERT_EQ(other->strings.at(0), "共有");
      }
    });
  FormulaPtr copied = MakeFormula(*shared);  // its own count: dropping it leaves `shared` alone
  copied.reset();
  shared.reset();  // the threads hold the last pointers now
  EXPECT_EQ(shared, nullptr);
  for (std::thread& t : threads) t.join();
}

TEST(CellValue, ErrorTextRoundTrip) {
  for (ErrorCode e : {ErrorCode::Null, ErrorCode::Div0, ErrorCode::Value, ErrorCode::Ref,
                      ErrorCode::Name, ErrorCode::Num, ErrorCode::NA}) {
    EXPECT_EQ(ParseErrorText(ErrorText(e)), e);
    EXPECT_EQ(ErrorFromBiff(static_cast<uint8_t>(e)), e);
  }
  EXPECT_FALSE(ErrorFromBiff(0x99).has_value());
}

TEST(CellValue, ShortestNumberText) {
  EXPECT_EQ(FormatShortest(0.1), "0.1");
  EXPECT_EQ(FormatShortest(7807810), "7807810");
  EXPECT_EQ(FormatShortest(-0.0), "0");
  EXPECT_EQ(FormatShortest(0.1 + 0.2), "0.30000000000000004");
}

TEST(A1, NamesAndParsing) {
  EXPECT_EQ(CellName(0, 0), "A1");
  EXPECT_EQ(CellName(105, 6), "G106");
  EXPECT_EQ(ColumnName(255), "IV");
  EXPECT_EQ(ColumnName(26), "AA");
  auto r = ParseRangeName("A2:G106");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (CellRange{1, 0, 105, 6}));
  EXPECT_EQ(ParseCellName("$E$6"), std::make_pair(5, 4));
  EXPECT_FALSE(ParseCellName("IW1"));
  EXPECT_FALSE(ParseCellName("A65537"));
  EXPECT_FALSE(ParseCellName("A0"));
}

TEST(Sheet, CellsStaySortedAndErase) {
  Sheet s;
  s.GetOrCreate(3, 5).value = CellValue::Number(1);
  s.GetOrCreate(3, 1).value = CellValue::Number(2);
  s.GetOrCreate(0, 0).value = CellValue::Text("x");
  std::vector<std::pair<int, int>> seen;
  s.ForEachCell([&](int32_t r, const Cell& c) { seen.emplace_back(r, c.col); });
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{0, 0}, {3, 1}, {3, 5}}));
  int inside = 0;
  s.ForEachCellIn(CellRange{0, 1, 65535, 4}, [&](int32_t, const Cell&) { ++inside; });
  EXPECT_EQ(inside, 1);
  s.Erase(3, 1);
  s.Erase(3, 5);
  EXPECT_EQ(s.row_count(), 1);
  EXPECT_EQ(s.Find(0, 0)->value.text(), "x");
}

}  // namespace
}  // namespace darvik::wb
