// The tally on several threads tells exactly what it tells on one: every row, message, finding,
// progress step and the house left in the view, for runs that go through, stop at a house or
// stop before the first row.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "end_to_end_util.h"
#include "engine/collect.h"
#include "engine/findings.h"
#include "engine/tally.h"
#include "workbook/biff/biff_reader.h"
#include "workbook/biff/biff_writer.h"
#include "workbook/core/model.h"
#include "workbook/io/atomic_file.h"
#include "workbook/workbook_control.h"

namespace darvik::engine {
namespace {

using namespace darvik::test;

// Everything a run shows or leaves, one line each, in the order it happened.
struct Transcript : ProgressSink, MessageSink {
  std::string text;
  double min = 0;
  double Min() const override { return min; }
  void SetMin(double v) override { min = v, text += "min " + wb::FormatShortest(v) + "\n"; }
  void SetMax(double v) override { text += "max " + wb::FormatShortest(v) + "\n"; }
  void SetValue(double v) override { text += "value " + wb::FormatShortest(v) + "\n"; }
  void SetCounterText(const std::string& t) override { text += "counter " + t + "\n"; }
  void SetCurrentFile(const std::string& p) override { text += "file " + p + "\n"; }
  void Show(const std::string& t) override { text += "show " + t + "\n"; }
  void ShowFailure(const std::string& t) override { text += "failure " + t + "\n"; }
};

std::string ValueLine(const wb::CellValue& v) {
  if (v.is_number()) return wb::FormatShortest(v.number());
  if (v.is_text()) return "'" + v.text();
  return v.empty() ? "" : "?";
}

// One tally of `folder` on `threads` threads, into controls of its own, which it keeps for the
// checks after it.
struct TallyRun {
  ProgramState state;
  EngineWorkbookControl tally, house, table;
  std::vector<Finding> findings;
  TallyRun(Transcript& t, int threads, const fs::path& program, const std::string& type, const fs::path& folder) {
    state.StructureType = type;
    state.ModelHouseFolder = [f = folder.string()] { return f; };
    CollectModelHouseFiles(ListNames(folder), state);
    RunTally(state, program.string(), tally, house, table, t, t, findings, threads);
  }
};

std::string RunWith(int threads, const fs::path& program, const std::string& type, const fs::path& folder) {
  Transcript t;
  TallyRun run(t, threads, program, type, folder);
  t.text += FindingsCsv(run.findings);
  for (int32_t r = 1; r < 6 + run.state.ModelHouseCount; ++r)
    for (int32_t c = 1; c <= 6; ++c) t.text += ValueLine(run.tally.CellNumber(1, r, c)) + (c < 6 ? "," : "\n");
  // The house view: which workbook it holds and its total as the run left it.
  t.text += "view " + std::to_string(run.house.SheetCount()) + " " + run.house.SheetName(1) + " " +
            ValueLine(run.house.CellNumber(1, 6, 5)) + "\n";
  return t.text;
}

void ExpectSameForAnyThreadCount(const fs::path& program, const std::string& type, const fs::path& folder) {
  SCOPED_TRACE(type + " " + folder.string());
  const std::string one = RunWith(1, program, type, folder);
  ASSERT_NE(one.find("counter 1\n"), std::string::npos) << one;
  for (int threads : {2, 3, 8}) EXPECT_EQ(RunWith(threads, program, type, folder), one) << threads << " threads";
}

TEST(TallyThreads, RunsThatGoThroughAreTheSame) {
  for (const char* type : {"moku", "mpule", "kpule", "Fpule"})
    ExpectSameForAnyThreadCount(kDataDir / "program", type, kDataDir / "houses" / type);
  const fs::path samples = kSharedDir / "samples";
  if (fs::exists(samples / "program"))
    for (const char* type : {"moku", "mpule", "kpule", "Fpule"})
      ExpectSameForAnyThreadCount(samples / "program", type, samples / (std::string("houses-") + type));
  const fs::path bench = kSharedDir / "bench" / "houses-120";  // stale stored totals among them
  if (fs::exists(bench)) ExpectSameForAnyThreadCount(samples / "program", "moku", bench);
}

TEST(TallyThreads, RunsThatStopAreTheSame) {
  TempDir work("threads");
  const fs::path program = work.path / "program";
  fs::copy(kDataDir / "program", program, fs::copy_options::recursive);
  const fs::path houses = work.path / "houses";
  fs::copy(kDataDir / "houses" / "moku", houses);
  std::vector<std::string> names = ListNames(houses);
  ASSERT_GE(names.size(), 4u);

  auto same_for_any_count = [&](const std::string& must_hold) {
    const std::string one = RunWith(1, program, "moku", houses);
    EXPECT_NE(one.find(must_hold), std::string::npos) << one;
    for (int threads : {2, 8}) EXPECT_EQ(RunWith(threads, program, "moku", houses), one) << threads << " threads";
  };
  // The fourth house looks up a code no table has: its old total is an error, the run ends there
  // after three rows. The seventh, spoilt the same way, is never reported.
  for (size_t k : {3u, 6u}) {
    const fs::path path = houses / Utf8Path(names[k]);
    auto book = wb::ReadWorkbookFile(path.string());
    book->sheets[1]->GetOrCreate(4, 1).value = wb::CellValue::Text("無い番号");  // B5 of sheet 2
    wb::WriteFileAtomically(path.string(), wb::WriteWorkbookBytes(*book));
  }
  same_for_any_count("counter 4\n");
  fs::copy(kDataDir / "houses" / "moku", houses, fs::copy_options::overwrite_existing);

  // A new table whose codes were all renumbered: the first house's cells turn into errors after
  // the paste and its new total with them.
  auto table = wb::ReadWorkbookFile((program / "mokuH12.xls").string());
  for (int32_t r = 1; r < 133; ++r) {
    wb::Cell& cell = table->sheets[3]->GetOrCreate(r, 0);
    if (cell.value.is_text()) cell.value = wb::CellValue::Text(cell.value.text() + "-新");
  }
  wb::WriteFileAtomically((program / "mokuH12.xls").string(), wb::WriteWorkbookBytes(*table));
  same_for_any_count("error-after-paste");
  fs::copy(kDataDir / "program" / "mokuH12.xls", program / "mokuH12.xls", fs::copy_options::overwrite_existing);

  // Problems before the first row: an unreadable house among good ones and an owner file.
  std::ofstream(houses / "moku05b_broken.xls") << "not a workbook";
  std::ofstream(houses / "~$moku01.xls") << "owner";
  same_for_any_count("failure ");
}

// Problems keep the run from starting: the view holds the last house loaded, even when that
// house's own run would have ended (its old total is an error).
TEST(TallyThreads, AfterProblemsTheViewHoldsTheLastHouseLoaded) {
  TempDir work("threads-view");
  const fs::path houses = work.path / "houses";
  fs::copy(kDataDir / "houses" / "moku", houses);
  std::vector<std::string> names = ListNames(houses);
  ASSERT_GE(names.size(), 2u);
  const fs::path last = houses / Utf8Path(names.back());
  auto book = wb::ReadWorkbookFile(last.string());
  book->sheets[1]->GetOrCreate(4, 1).value = wb::CellValue::Text("無い番号");  // B5 of sheet 2
  book->sheets[0]->GetOrCreate(98, 25).value = wb::CellValue::Text("最後の家屋");  // Z99
  wb::WriteFileAtomically(last.string(), wb::WriteWorkbookBytes(*book));
  std::ofstream(houses / Utf8Path(names.front() + "_broken.xls")) << "not a workbook";
  for (int threads : {1, 2, 8}) {
    Transcript t;
    TallyRun run(t, threads, kDataDir / "program", "moku", houses);
    ASSERT_NE(t.text.find("failure "), std::string::npos) << t.text;
    EXPECT_EQ(ValueLine(run.house.CellNumber(1, 99, 26)), "'最後の家屋") << threads << " threads";
  }
}

// While the houses are read, the calling thread alone tells how many are done, counting up to
// all of them; the steps themselves depend on timing, so they stay out of the transcript.
TEST(TallyThreads, HousesCheckedAreToldFromTheCallingThreadUpToAll) {
  struct Checked : Transcript {
    std::vector<std::pair<int, int>> told;
    std::set<std::thread::id> threads;
    void HousesChecked(int done, int total) override {
      told.emplace_back(done, total);
      threads.insert(std::this_thread::get_id());
    }
  };
  const fs::path folder = kDataDir / "houses" / "moku";
  for (int threads : {1, 2, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    Checked c;
    TallyRun run(c, threads, kDataDir / "program", "moku", folder);
    ASSERT_FALSE(c.told.empty());
    const int houses = run.state.ModelHouseCount;
    EXPECT_EQ(c.told.back(), std::make_pair(houses, houses));
    for (size_t i = 1; i < c.told.size(); ++i) EXPECT_LT(c.told[i - 1].first, c.told[i].first);
    EXPECT_EQ(c.threads, std::set<std::thread::id>{std::this_thread::get_id()});
  }
}

}  // namespace
}  // namespace darvik::engine
