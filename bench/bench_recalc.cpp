// Recalculation speed: load plus full recalculation of every corpus file, and the tally's work on
// one model house (load, read E6, paste the unit-price block, read E6 again).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "workbook/biff/biff_reader.h"
#include "workbook/core/error.h"
#include "workbook/calc/calculator.h"
#include "workbook/formula/formula_parse.h"
#include "workbook/workbook_control.h"

namespace {

namespace fs = std::filesystem;
const fs::path kShared = DARVIK_SHARED_DIR;

std::vector<std::string> Files(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::is_directory(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file() && e.path().extension() == ".xls") out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

size_t FormulaCount(const darvik::wb::Workbook& book) {
  size_t n = 0;
  for (const auto& s : book.sheets)
    s->ForEachCell([&](int32_t, const darvik::wb::Cell& c) { n += c.has_formula() || c.in_array(); });
  return n;
}

// Every readable corpus file: read, then every formula computed afresh.
void BM_CorpusLoadAndRecalculate(benchmark::State& state) {
  static const std::vector<std::string> files = Files(kShared / "corpus");
  if (files.empty()) {
    state.SkipWithError("no corpus");
    return;
  }
  size_t done = 0, formulas = 0;
  for (auto _ : state) {
    for (const std::string& f : files) {
      std::unique_ptr<darvik::wb::Workbook> book;
      try {
        book = darvik::wb::ReadWorkbookFile(f);
      } catch (const darvik::wb::WorkbookError&) {
        continue;  // refused files cost their refusal only
      }
      darvik::wb::Calculator calc(*book);
      calc.RecalculateAll();
      formulas += FormulaCount(*book);
      ++done;
      benchmark::DoNotOptimize(book.get());
    }
  }
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
  state.counters["formulas/s"] = benchmark::Counter(static_cast<double>(formulas), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CorpusLoadAndRecalculate)->Unit(benchmark::kMillisecond);

// The same without the recalculation: what reading alone costs.
void BM_CorpusLoadOnly(benchmark::State& state) {
  static const std::vector<std::string> files = Files(kShared / "corpus");
  if (files.empty()) {
    state.SkipWithError("no corpus");
    return;
  }
  size_t done = 0;
  for (auto _ : state)
    for (const std::string& f : files) {
      try {
        auto book = darvik::wb::ReadWorkbookFile(f);
        benchmark::DoNotOptimize(book.get());
        ++done;
      } catch (const darvik::wb::WorkbookError&) {
      }
    }
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CorpusLoadOnly)->Unit(benchmark::kMillisecond);

// One house of the 120-house set per iteration, in turn, as the tally handles it.
void BM_HouseLoadReadCopyRead(benchmark::State& state) {
  static const std::vector<std::string> houses = Files(kShared / "bench" / "houses-120");
  const fs::path table_path = kShared / "samples" / "program" / "mokuH12.xls";
  if (houses.empty() || !fs::exists(table_path)) {
    state.SkipWithError("no bench houses");
    return;
  }
  darvik::EngineWorkbookControl table, house;
  table.LoadBook(table_path.string(), 4);
  size_t i = 0;
  double sum = 0;
  for (auto _ : state) {
    house.LoadBook(houses[i++ % houses.size()], 4);
    sum += house.CellNumber(1, 6, 5).number();
    house.CopyRangeFromBook(4, 1, 1, 133, 10, table.BookHandle(), 4, 1, 1, 133, 10);
    sum += house.CellNumber(1, 6, 5).number();
  }
  benchmark::DoNotOptimize(sum);
  state.counters["houses/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HouseLoadReadCopyRead)->Unit(benchmark::kMicrosecond);

// The house's load alone, to see what the copy and recalculation add.
void BM_HouseLoadOnly(benchmark::State& state) {
  static const std::vector<std::string> houses = Files(kShared / "bench" / "houses-120");
  if (houses.empty()) {
    state.SkipWithError("no bench houses");
    return;
  }
  darvik::EngineWorkbookControl house;
  size_t i = 0;
  for (auto _ : state) house.LoadBook(houses[i++ % houses.size()], 4);
}
BENCHMARK(BM_HouseLoadOnly)->Unit(benchmark::kMicrosecond);

// A column of 60,000 formulas, each adding one to the cell above: the longest chain a sheet holds,
// computed through the work list rather than the C++ stack.
void BM_ChainOf60000(benchmark::State& state) {
  auto book = darvik::wb::Workbook::CreateDefault();
  darvik::wb::Sheet& s = *book->sheets[0];
  s.GetOrCreate(0, 0).value = darvik::wb::CellValue::Number(1);
  auto f = darvik::wb::ParseFormula("=A1+1", *book, 0, 1, 0);
  for (int r = 1; r < 60000; ++r) s.GetOrCreate(r, 0).formula = f;
  darvik::wb::Calculator calc(*book);
  for (auto _ : state) {
    calc.RecalculateAll();
    benchmark::DoNotOptimize(calc.Value(0, 59999, 0));
  }
  state.counters["formulas/s"] =
      benchmark::Counter(59999.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ChainOf60000)->Unit(benchmark::kMillisecond);

}  // namespace
