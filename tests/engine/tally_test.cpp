#include "engine/tally.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/messages.h"
#include "fake_workbook_control.h"

namespace darvik::engine {
namespace {

using test::FakeBook;
using test::FakeFiles;
using test::FakeWorkbookControl;
using wb::CellValue;

class RecordingProgress : public ProgressSink {
 public:
  explicit RecordingProgress(std::vector<std::string>& log) : log_(log) {}
  double Min() const override { return min_; }
  void SetMin(double v) override { min_ = v; log_.push_back("progress.Min=" + wb::FormatShortest(v)); }
  void SetMax(double v) override { log_.push_back("progress.Max=" + wb::FormatShortest(v)); }
  void SetValue(double v) override {
    value = v;
    log_.push_back("progress.Value=" + wb::FormatShortest(v));
  }
  void SetCounterText(const std::string& t) override {
    counter = t;
    log_.push_back("counter=" + t);
  }
  double value = -1;
  std::string counter;

 private:
  std::vector<std::string>& log_;
  double min_ = 7;  // anything but 0: the run must set it before reading it back
};

class RecordingMessages : public MessageSink {
 public:
  explicit RecordingMessages(std::vector<std::string>& log) : log_(log) {}
  void Show(const std::string& t) override {
    shown.push_back(t);
    log_.push_back("message=" + t);
  }
  std::vector<std::string> shown;

 private:
  std::vector<std::string>& log_;
};

// A house whose total is the sum over rows 1..3 of the unit price in column J times the quantity
// in column K of sheet `t`: column K lies outside the pasted block, so it must survive the paste.
FakeBook House(int t, int sheets = 6) {
  FakeBook b;
  b.sheets = sheets;
  for (int r = 1; r <= 3; ++r) {
    b.cells[{t, r, 10}] = CellValue::Number(100.0 * r);
    b.cells[{t, r, 11}] = CellValue::Number(r);
  }
  b.total = [t](const FakeBook& book) {
    double sum = 0;
    for (int r = 1; r <= 3; ++r) sum += book.Get(t, r, 10).number() * book.Get(t, r, 11).number();
    return CellValue::Number(sum);
  };
  return b;
}

FakeBook Table(int t, double price_factor) {
  FakeBook b;
  for (int r = 1; r <= 133; ++r) b.cells[{t, r, 10}] = CellValue::Number(price_factor * r);
  b.cells[{t, 133, 1}] = CellValue::Text("末尾");
  return b;
}

// Three controls over a fake disk with the program files, a moku tally, houses in /houses.
struct Rig {
  FakeFiles files;
  std::vector<std::string> log;
  FakeWorkbookControl tally{"tally", files, log}, house{"house", files, log},
      table{"table", files, log};
  RecordingProgress progress{log};
  RecordingMessages messages{log};
  ProgramState state;
  std::string folder = "/houses";
  int folder_reads = 0;

  Rig() {
    FakeBook tmpl;
    tmpl.sheets = 1;
    tmpl.cells[{1, 1, 1}] = CellValue::Text("上昇率集計表");
    files.books["/prog/NDarvik.xls"] = tmpl;
    files.books["/prog/mokuH12.xls"] = Table(4, 110);
    files.books["/prog/kpuleH12.xls"] = Table(4, 120);
    files.books["/prog/FpuleH12.xls"] = Table(4, 130);
    files.books["/prog/mpuleH12.xls"] = Table(6, 140);
    files.books["/prog/new.xls"] = Table(4, 150);
    files.books["/picked/table.xls"] = Table(4, 160);
    state.StructureType = "moku";
    state.ModelHouseFolder = [this] {
      ++folder_reads;
      return folder;
    };
  }

  void Houses(std::vector<std::string> names, int t = 4) {
    for (size_t i = 0; i < names.size(); ++i) {
      state.ModelHouseFiles[i + 1] = names[i];
      if (!files.books.contains(folder + "/" + names[i])) files.books[folder + "/" + names[i]] = House(t);
    }
    state.ModelHouseCount = static_cast<int16_t>(names.size());
  }
  void RunAll() { RunTally(state, "/prog", tally, house, table, progress, messages); }
  CellValue Tally(int r, int c) const { return tally.book().Get(1, r, c); }
  bool Logged(const std::string& entry) const {
    return std::find(log.begin(), log.end(), entry) != log.end();
  }
};

struct TallyRun : ::testing::Test, Rig {};

TEST_F(TallyRun, RunsEveryStepInOrder) {
  Houses({"house01.xls", "house02.xls"});
  RunAll();
  const std::string h = std::to_string(table.handle());
  std::vector<std::string> expected = {
      "tally.LoadBook(/prog/NDarvik.xls,4)",
      "tally.Flag34(true)",
      "tally.CellText(1,2,4,木造)",
      "table.LoadBook(/prog/mokuH12.xls,4)",
      "table.Recalculate()",
  };
  // Then the table's block is looked at until something is found in it (J1 here).
  for (int c = 1; c <= 10; ++c) expected.push_back("table.GetCell(4,1," + std::to_string(c) + ")");
  expected.insert(expected.end(), {
      "message=上昇率計算・集計を開始します。",
      "table.BookHandle()=" + h,
      // Each house is loaded once, checked and computed before the first row is written.
      "house.LoadBook(/houses/house01.xls,4)",
      "house.GetCell(1,6,5)",  // the total the file stored
      "house.Recalculate()",
      "house.GetCell(1,6,5)",  // the recalculated old total
      "house.Copy(4,1,1:133,10<-" + h + ":4,1,1:133,10)",
      "house.GetCell(1,6,5)",
      "house.LoadBook(/houses/house02.xls,4)",
      "house.GetCell(1,6,5)",
      "house.Recalculate()",
      "house.GetCell(1,6,5)",
      "house.Copy(4,1,1:133,10<-" + h + ":4,1,1:133,10)",
      "house.GetCell(1,6,5)",
      "progress.Min=0",
      "progress.Max=2",
      "progress.Value=0",
      "progress.Value=1",
      "counter=1",
      "tally.CellText(1,5,3,house01)",
      "tally.CellNumber(1,5,4,1400)",
      "tally.CellNumber(1,5,5,1540)",
      "progress.Value=2",
      "counter=2",
      "tally.CellText(1,6,3,house02)",
      "tally.CellNumber(1,6,4,1400)",
      "tally.CellNumber(1,6,5,1540)",
      "tally.Property4(2)",
      "tally.Property5(2)",
      "tally.Action229()",
  });
  EXPECT_EQ(log, expected);
  EXPECT_EQ(folder_reads, 2);  // read afresh for every house, the path checked is the one used
  // The template's own content stays; the inputs on the "disk" are untouched.
  EXPECT_EQ(Tally(1, 1), CellValue::Text("上昇率集計表"));
  EXPECT_EQ(files.books["/houses/house01.xls"].Get(4, 1, 10), CellValue::Number(100));
}

TEST_F(TallyRun, NoHousesGivesTwoMessagesAndLeavesProgressAlone) {
  state.ModelHouseCount = 0;
  state.ModelHouseFiles[1] = "stale.xls";  // above the count: never read
  RunAll();
  EXPECT_EQ(messages.shown, (std::vector<std::string>{"上昇率計算・集計を開始します。",
                                                      "旧基準対象ファイルが未読です。"}));
  EXPECT_FALSE(std::any_of(log.begin(), log.end(), [](auto& e) {
    return e.starts_with("progress") || e.starts_with("counter") || e.starts_with("house.");
  }));
  EXPECT_EQ(Tally(2, 4), CellValue::Text("木造"));
  EXPECT_FALSE(Logged("tally.Action229()"));
}

struct TypeCase {
  std::string type, new_standard_path, table_path, label;
  int sheet;
};

TEST_F(TallyRun, StructureTypeChoosesTableLabelAndSheet) {
  const TypeCase cases[] = {
      {"moku", "", "/prog/mokuH12.xls", "木造", 4},
      {"mpule", "", "/prog/mpuleH12.xls", "木質系プレハブ", 6},
      {"kpule", "", "/prog/kpuleH12.xls", "軽鉄系プレハブ", 4},
      {"Fpule", "/picked/table.xls", "/prog/FpuleH12.xls", "鉄筋系プレハブ", 4},
      {"", "", "/prog/new.xls", "新基準", 4},
      {"sitei", "/picked/table.xls", "/picked/table.xls", "新基準s", 4},
      {"Moku", "/picked/table.xls", "/picked/table.xls", "新基準s", 4},  // case matters
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("type '" + c.type + "'");
    log.clear();
    files.books.erase(folder + "/h.xls");
    state.StructureType = c.type;
    state.NewStandardPath = c.new_standard_path;
    Houses({"h.xls"}, c.sheet);
    RunAll();
    EXPECT_TRUE(Logged("table.LoadBook(" + c.table_path + ",4)"));
    EXPECT_EQ(Tally(2, 4), CellValue::Text(c.label));
    const std::string s = std::to_string(c.sheet), h = std::to_string(table.handle());
    EXPECT_TRUE(Logged("house.Copy(" + s + ",1,1:133,10<-" + h + ":" + s + ",1,1:133,10)"));
    // The total is still read from sheet 1, and it follows the new table of that sheet.
    ASSERT_TRUE(Tally(5, 5).is_number());
    EXPECT_NE(Tally(5, 5), Tally(5, 4));
    EXPECT_EQ(messages.shown.back(), "上昇率計算・集計を開始します。");
  }
}

TEST_F(TallyRun, EmptyPickedPathIsHandedToLoadAndItsFailureReported) {
  state.StructureType = "sitei";
  state.NewStandardPath = "";
  Houses({"house01.xls"});
  RunAll();
  EXPECT_TRUE(Logged("table.LoadBook(,4)"));
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_NE(messages.shown[0].find("新基準表のファイルが選ばれていません。"), std::string::npos);
  EXPECT_FALSE(Logged("message=上昇率計算・集計を開始します。"));
}

TEST_F(TallyRun, PathsAlwaysInsertTheSeparator) {
  struct Case {
    std::string folder, expected;
  };
  for (const Case& c : {Case{"/", "//house01.xls"}, Case{"/mnt/data/", "/mnt/data//house01.xls"},
                        Case{"", "/house01.xls"}}) {
    log.clear();
    folder = c.folder;
    Houses({"house01.xls"});
    RunAll();
    EXPECT_TRUE(Logged("house.LoadBook(" + c.expected + ",4)")) << c.folder;
  }
  // No picker: the folder reads as empty text.
  log.clear();
  state.ModelHouseFolder = nullptr;
  RunAll();
  EXPECT_TRUE(Logged("house.LoadBook(/house01.xls,4)"));
}

TEST_F(TallyRun, FolderIsReadAtEveryHouse) {
  files.books["/a/h1.xls"] = House(4);
  files.books["/b/h2.xls"] = House(4);
  state.ModelHouseFiles[1] = "h1.xls";
  state.ModelHouseFiles[2] = "h2.xls";
  state.ModelHouseCount = 2;
  int reads = 0;
  state.ModelHouseFolder = [&] { return ++reads == 1 ? std::string("/a") : std::string("/b"); };
  RunAll();
  EXPECT_TRUE(Logged("house.LoadBook(/a/h1.xls,4)"));
  EXPECT_TRUE(Logged("house.LoadBook(/b/h2.xls,4)"));
  EXPECT_TRUE(Logged("tally.Action229()"));
}

TEST(HouseLabel, DropsTheWorkbookExtensionOrTheLastFourCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"house01.xls", "house01"}, {"plan.xlsx", "plan"},      {"木造住宅.xls", "木造住宅"},
      {"家屋xls一二三四", "家屋xls"}, {"a.xls", "a"},          {".xls", ".xls"},
      {"xls", "xls"},             {"", ""},                   {"house001.XLSX", "house001"},
      {"木造.xlsm", "木造"},      {".xlsx", ".xlsx"},         {"h.xls.xlsx", "h.xls"},
      {"table.xlsb", "table."},
  };
  for (const auto& [name, label] : cases) EXPECT_EQ(HouseLabel(name), label) << name;
}

TEST_F(TallyRun, HouseProblemsStopTheRunBeforeAnyRowAndAreAllListed) {
  // Each way a house can be unusable, found before the run: one message naming the file and the
  // cause, no row written, no progress, the finishing step not done.
  struct Case {
    std::string name;
    std::function<void(FakeBook&)> spoil;
    std::string what, reason;
  };
  auto total_is = [](CellValue v) {
    return [v](FakeBook& b) { b.total = [v](const FakeBook&) { return v; }; };
  };
  const Case cases[] = {
      {"missing", nullptr, "モデル家屋のブックを開けません。", "ファイルが見つかりません。"},
      {"empty", total_is(CellValue()), "旧基準の評点数", "セルが空です。"},
      {"text", total_is(CellValue::Text("合計")), "旧基準の評点数", "「合計」は数値として読めません。"},
      {"na", total_is(CellValue::Error(wb::ErrorCode::NA)), "旧基準の評点数", "エラー値 #N/A です。"},
      {"ref", total_is(CellValue::Error(wb::ErrorCode::Ref)), "旧基準の評点数", "エラー値 #REF! です。"},
      {"bool", total_is(CellValue::Bool(true)), "旧基準の評点数", "論理値 TRUE"},
      {"few sheets", [](FakeBook& b) { b.sheets = 3; }, "モデル家屋のブックに、新基準表を貼り付ける 4 枚目のシートがありません",
       "構造の種類とモデル家屋のフォルダー"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    messages.shown.clear();
    files.books = Rig().files.books;  // template and tables only
    Houses({"house01.xls", "house02.xls", "house03.xls"});
    if (c.spoil)
      c.spoil(files.books["/houses/house02.xls"]);
    else
      files.books.erase("/houses/house02.xls");
    EXPECT_NO_THROW(RunAll());
    ASSERT_EQ(messages.shown.size(), 2u);
    const std::string& m = messages.shown[1];
    EXPECT_EQ(m.find(c.what), 0u) << m;
    EXPECT_NE(m.find("\nファイル: " + DisplayPath("/houses/house02.xls") + "\n"), std::string::npos) << m;
    EXPECT_NE(m.find("理由: " + c.reason), std::string::npos) << m;
    EXPECT_TRUE(Tally(5, 3).empty());
    EXPECT_TRUE(Logged("house.LoadBook(/houses/house03.xls,4)"));  // checked all the same
    EXPECT_FALSE(std::any_of(log.begin(), log.end(), [](auto& e) { return e.starts_with("progress"); }));
    EXPECT_FALSE(Logged("tally.Action229()"));
  }

  // Several problems: one message holding every one of them.
  log.clear();
  messages.shown.clear();
  files.books = Rig().files.books;
  files.books.erase("/prog/mokuH12.xls");
  Houses({"house01.xls", "house02.xls", "house03.xls"});
  files.books.erase("/houses/house01.xls");
  files.books["/houses/house03.xls"].sheets = 2;
  std::vector<Finding> findings;
  RunTally(state, "/prog", tally, house, table, progress, messages, findings);
  ASSERT_EQ(messages.shown.size(), 1u);  // the table failed: the run never said it started
  const std::string& m = messages.shown[0];
  EXPECT_EQ(m.find("集計を始める前に 3 件の問題が見つかりました。"), 0u) << m;
  for (std::string file : {"/prog/mokuH12.xls", "/houses/house01.xls", "/houses/house03.xls"})
    EXPECT_NE(m.find("ファイル: " + DisplayPath(file) + "\n"), std::string::npos) << file;
  EXPECT_EQ(m.find("/houses/house02.xls"), std::string::npos);
  ASSERT_EQ(findings.size(), 3u);
  EXPECT_EQ(FakeWorkbookControl::DiskPath(findings[1].file), "/houses/house01.xls");
  EXPECT_EQ(findings[1].kind, FindingKind::Problem);
  EXPECT_TRUE(Tally(5, 3).empty());
}

TEST_F(TallyRun, AFailureDuringTheRunEndsItAtThatHouse) {
  // Only the paste shows this: house 2's new total is no number. Row 5 stays, house 3 is not
  // opened again, the finishing step is not done.
  Houses({"house01.xls", "house02.xls", "house03.xls"});
  files.books["/houses/house02.xls"].total = [](const FakeBook& book) {
    return book.Get(4, 1, 10).number() == 100 ? CellValue::Number(1) : CellValue::Error(wb::ErrorCode::Div0);
  };
  RunAll();
  ASSERT_EQ(messages.shown.size(), 2u);
  EXPECT_EQ(messages.shown[1],
            "新基準表を貼り付けた後の評点数（1枚目のシートのE6）が数値ではありません。\n"
            "ファイル: " + DisplayPath("/houses/house02.xls") + "\n理由: エラー値 #DIV/0! です。");
  EXPECT_EQ(Tally(5, 3), CellValue::Text("house01"));
  EXPECT_EQ(Tally(5, 5), CellValue::Number(1540));
  EXPECT_EQ(std::count(log.begin(), log.end(), "house.LoadBook(/houses/house03.xls,4)"), 1);
  EXPECT_FALSE(Logged("tally.Action229()"));
}

TEST_F(TallyRun, AHouseChangedOnDiskDuringTheRunIsTalliedAsChecked) {
  // Once read, house02 is replaced by a book with no sheet to paste on and another total: the
  // run goes on with what it checked, from that one read.
  Houses({"house01.xls", "house02.xls", "house03.xls"});
  FakeBook replaced = House(4, 2);
  replaced.cached_total = CellValue::Number(1);
  files.after_load = [&](const std::string& path) {
    if (path == "/houses/house02.xls") files.books[path] = replaced;
  };
  RunAll();
  EXPECT_EQ(messages.shown.size(), 1u);  // the start message alone: no problem, no failure
  EXPECT_EQ(std::count(log.begin(), log.end(), "house.LoadBook(/houses/house02.xls,4)"), 1);
  EXPECT_EQ(Tally(6, 4), CellValue::Number(1400));
  EXPECT_EQ(Tally(6, 5), CellValue::Number(1540));
  EXPECT_TRUE(Logged("tally.Action229()"));
}

TEST_F(TallyRun, TablesThatCannotServeTheTypeAreNamedBeforeTheRun) {
  struct Case {
    std::string name;
    std::function<void(FakeBook&)> spoil;
    std::string what;
  };
  const Case cases[] = {
      {"too few sheets", [](FakeBook& b) { b.sheets = 3; },
       "新基準表に、単価表を貼り付ける元の 4 枚目のシートがありません（シートは 3 枚です）。"},
      // Another type's table: its block sits on another sheet, sheet 4 is empty.
      {"empty block", [](FakeBook& b) { b = Table(6, 140); }, "新基準表の 4 枚目のシート「Sheet4」の A1:J133 が空です。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    c.spoil(r.files.books["/prog/mokuH12.xls"]);
    r.Houses({"house01.xls"});
    r.RunAll();
    ASSERT_EQ(r.messages.shown.size(), 1u);
    EXPECT_EQ(r.messages.shown[0], c.what + "\nファイル: " + DisplayPath("/prog/mokuH12.xls") +
                                       "\n理由: 構造の種類と新基準表の組み合わせが正しいか確かめてください。");
    EXPECT_FALSE(r.Logged("tally.CellText(1,5,3,house01)"));
  }
}

TEST_F(TallyRun, FindingsOfARunThatWentThrough) {
  // house01: the file stored another total than ours; house02: a code the new table lacks;
  // house03: its total does not depend on the pasted block; ~$house01.xls: an owner file.
  Houses({"house01.xls", "house02.xls", "house03.xls", "~$house01.xls"});
  files.books["/houses/house01.xls"].cached_total = CellValue::Number(1399);
  CellTurnedError turned;
  turned.sheet = 2;
  turned.row = 17;
  turned.col = 6;
  turned.sheet_name = "部分別";
  turned.formula = "=VLOOKUP(B17,単価表!$A$2:$J$133,10,0)";
  turned.before = CellValue::Number(3507);
  turned.after = CellValue::Error(wb::ErrorCode::NA);
  turned.lookup_key = CellValue::Text("W-12");
  files.books["/houses/house02.xls"].turned_errors = [turned](const FakeBook&) {
    return std::vector<CellTurnedError>{turned};
  };
  files.books["/houses/house03.xls"].total = [](const FakeBook&) { return CellValue::Number(900); };
  files.books.erase("/houses/~$house01.xls");
  files.failures.emplace("/houses/~$house01.xls",
                         wb::WorkbookError(wb::WorkbookErrorKind::NotWorkbook, "ブックではありません。"));
  std::vector<Finding> findings;
  RunTally(state, "/prog", tally, house, table, progress, messages, findings);

  ASSERT_EQ(findings.size(), 4u);
  EXPECT_EQ(findings[0].kind, FindingKind::OwnerFile);
  EXPECT_EQ(FakeWorkbookControl::DiskPath(findings[0].file), "/houses/~$house01.xls");
  EXPECT_EQ(findings[1].kind, FindingKind::StaleTotal);
  EXPECT_EQ(FakeWorkbookControl::DiskPath(findings[1].file), "/houses/house01.xls");
  EXPECT_EQ(findings[1].cell, "Sheet1!E6");
  EXPECT_EQ(findings[1].stored, 1399);
  EXPECT_EQ(findings[1].recalculated, 1400);
  EXPECT_EQ(findings[2].kind, FindingKind::ErrorAfterPaste);
  EXPECT_EQ(findings[2].cell, "部分別!F17");
  EXPECT_EQ(findings[2].formula, turned.formula);
  EXPECT_EQ(findings[2].key, "W-12");
  EXPECT_EQ(FindingText(findings[2]),
            "新基準表を貼り付けた後、部分別!F17 が 3507 からエラー値 #N/A になりました。"
            "検索した値「W-12」が新基準表にない可能性があります。");
  EXPECT_EQ(findings[3].kind, FindingKind::UnchangedTotal);
  EXPECT_EQ(FakeWorkbookControl::DiskPath(findings[3].file), "/houses/house03.xls");

  // The tally itself went through, the owner file taking no row; the old total is ours.
  EXPECT_EQ(Tally(5, 4), CellValue::Number(1400));
  EXPECT_EQ(Tally(7, 3), CellValue::Text("house03"));
  EXPECT_TRUE(Tally(8, 3).empty());
  EXPECT_TRUE(Logged("tally.Action229()"));
  EXPECT_EQ(progress.value, 3);
  // One message after the run lists them, naming each file.
  ASSERT_EQ(messages.shown.size(), 2u);
  EXPECT_EQ(messages.shown[1].find("集計は終わりましたが、確かめていただきたい点が 4 件あります。"), 0u);
  for (const Finding& f : findings) EXPECT_NE(messages.shown[1].find(FindingLine(f)), std::string::npos);
}

TEST_F(TallyRun, AHouseReadLenientlyIsTalliedAndSaidSo) {
  Houses({"house01.xls", "house02.xls"});
  files.books["/houses/house02.xls"].load_notes = {"シート「部分別」のセル C9 が共有文字列表にない文字列（7 番）を指しているため、空のセルとして読みました"};
  std::vector<Finding> findings;
  RunTally(state, "/prog", tally, house, table, progress, messages, findings);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].kind, FindingKind::ReadLeniently);
  EXPECT_EQ(FakeWorkbookControl::DiskPath(findings[0].file), "/houses/house02.xls");
  EXPECT_EQ(progress.value, 2);  // both houses tallied
  ASSERT_EQ(messages.shown.size(), 2u);
  EXPECT_NE(messages.shown[1].find("house02.xls: シート「部分別」のセル C9 が共有文字列表にない文字列"), std::string::npos)
      << messages.shown[1];
  EXPECT_NE(FindingsCsv(findings).find("read-leniently,"), std::string::npos);
}

TEST_F(TallyRun, FindingsComeBeforeTheFailureTheyExplain) {
  Houses({"house01.xls"});
  files.books["/houses/house01.xls"].turned_errors = [](const FakeBook&) {
    CellTurnedError e;
    e.sheet = 1, e.row = 6, e.col = 5, e.sheet_name = "Sheet1";
    e.before = CellValue::Number(1400);
    e.after = CellValue::Error(wb::ErrorCode::NA);
    return std::vector<CellTurnedError>{e};
  };
  files.books["/houses/house01.xls"].total = [](const FakeBook& book) {
    return book.Get(4, 1, 10).number() == 100 ? CellValue::Number(1400) : CellValue::Error(wb::ErrorCode::NA);
  };
  RunAll();
  ASSERT_EQ(messages.shown.size(), 3u);
  EXPECT_NE(messages.shown[1].find("Sheet1!E6 が 1400 からエラー値 #N/A になりました。"), std::string::npos);
  EXPECT_EQ(messages.shown[2].find("新基準表を貼り付けた後の評点数"), 0u);
}

TEST(FindingsCsv, OneLinePerFindingWithFieldsThatCannotActAsFormulas) {
  Finding f{FindingKind::ErrorAfterPaste, "/h/a,b.xls", "新基準表を貼り付けた後、", "x"};
  f.cell = "部分別!F17";
  f.formula = "=VLOOKUP(B17,T!A1:J9,10,0)";
  f.key = "-1\"";
  Finding g{FindingKind::StaleTotal, "/h/c.xls", "違います。", ""};
  g.stored = 1399;
  g.recalculated = 1400.5;
  EXPECT_EQ(FindingsCsv({f, g}),
            "kind,file,cell,formula,key,stored,recalculated,message\n"
            "error-after-paste,\"/h/a,b.xls\",部分別!F17,\"'=VLOOKUP(B17,T!A1:J9,10,0)\",\"'-1\"\"\",,,"
            "新基準表を貼り付けた後、x\n"
            "stale-total,/h/c.xls,,,,1399,1400.5,違います。\n");
}

TEST_F(TallyRun, TotalGivenAsTextThatReadsAsNumberConverts) {
  const std::pair<std::string, double> cases[] = {
      {"1234", 1234}, {" 1,234,567 ", 1234567}, {"-12.5e2", -1250}, {"\xE3\x80\x80" "42", 42},
      {"+0.5", 0.5},
  };
  for (const auto& [text, number] : cases) {
    messages.shown.clear();
    FakeBook b = House(4);
    b.total = [t = text](const FakeBook&) { return CellValue::Text(t); };
    files.books["/houses/t.xls"] = b;
    Houses({"t.xls"});
    std::vector<Finding> findings;
    RunTally(state, "/prog", tally, house, table, progress, messages, findings);
    ASSERT_EQ(findings.size(), 1u) << text;  // a total that ignores the table: unchanged
    EXPECT_EQ(findings[0].kind, FindingKind::UnchangedTotal) << text;
    EXPECT_EQ(Tally(5, 4), CellValue::Number(number)) << text;
  }
  for (std::string bad : {"12円", "1.2.3", "", "e5", "1e", "inf", "0x10"}) {
    messages.shown.clear();
    FakeBook b = House(4);
    b.total = [bad](const FakeBook&) { return CellValue::Text(bad); };
    files.books["/houses/t.xls"] = b;
    Houses({"t.xls"});
    RunAll();
    EXPECT_EQ(messages.shown.size(), 2u) << bad;
  }
}

TEST_F(TallyRun, FailingProgramFilesEndTheRunBeforeTheStartMessage) {
  for (std::string missing : {"/prog/NDarvik.xls", "/prog/mokuH12.xls"}) {
    Rig f;
    f.files.books.erase(missing);
    f.files.failures.erase(missing);
    f.Houses({"house01.xls"});
    f.RunAll();
    ASSERT_EQ(f.messages.shown.size(), 1u) << missing;
    EXPECT_NE(f.messages.shown[0].find("ファイル: " + DisplayPath(missing)), std::string::npos);
    // The houses are still checked, so that every problem shows at once; none is tallied.
    EXPECT_TRUE(f.Logged("house.LoadBook(/houses/house01.xls,4)"));
    EXPECT_FALSE(f.Logged("tally.CellText(1,5,3,house01)"));
  }
  // A password-protected table: the engine's own reason reaches the user.
  files.failures.emplace("/prog/mokuH12.xls",
                         wb::WorkbookError(wb::WorkbookErrorKind::Encrypted,
                                           "パスワードで保護されたブックは開けません。"));
  Houses({"house01.xls"});
  RunAll();
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0],
            "新基準表のブックを開けません。\nファイル: " + DisplayPath("/prog/mokuH12.xls") +
                "\n理由: パスワードで保護されたブックは開けません。");
}

TEST_F(TallyRun, EmptySlotEndsTheRunSilently) {
  Houses({"house01.xls", "", "house03.xls"});
  RunAll();
  EXPECT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(Tally(5, 5), CellValue::Number(1540));
  EXPECT_EQ(progress.value, 2);
  EXPECT_EQ(progress.counter, "1");
  EXPECT_FALSE(Logged("tally.Action229()"));
}

TEST_F(TallyRun, SecondRunStartsFromTheTemplate) {
  Houses({"house01.xls", "house02.xls"});
  RunAll();
  ASSERT_EQ(Tally(6, 3), CellValue::Text("house02"));
  Houses({"house01.xls"});
  RunAll();
  EXPECT_EQ(Tally(5, 3), CellValue::Text("house01"));
  EXPECT_TRUE(Tally(6, 3).empty());
}

TEST_F(TallyRun, FailingSinkNeverEscapes) {
  struct ThrowingProgress : RecordingProgress {
    using RecordingProgress::RecordingProgress;
    void SetCounterText(const std::string&) override { throw std::runtime_error("repaint failed"); }
  } bad{log};
  Houses({"house01.xls"});
  EXPECT_NO_THROW(RunTally(state, "/prog", tally, house, table, bad, messages));
  ASSERT_EQ(messages.shown.size(), 2u);
  EXPECT_NE(messages.shown[1].find("repaint failed"), std::string::npos);

  struct ThrowingMessages : MessageSink {
    void Show(const std::string&) override { throw std::runtime_error("no display"); }
  } silent;
  EXPECT_NO_THROW(RunTally(state, "/prog", tally, house, table, progress, silent));
}

}  // namespace
}  // namespace darvik::engine
