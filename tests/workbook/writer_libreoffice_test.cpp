// What we save, read by an independent program: LibreOffice converts it to CSV (every sheet), and
// must find the same values and formulas as in the file we loaded. Runs only where `soffice` is
// installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/workbook/libreoffice_support.h"
#include "workbook/biff/biff_reader.h"
#include "workbook/biff/biff_writer.h"
#include "workbook/core/model.h"
#include "workbook/workbook_control.h"

namespace darvik::wb {
namespace {

namespace fs = std::filesystem;

class LibreOfficeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::HaveLibreOffice()) GTEST_SKIP() << "soffice not installed";
    work_ = fs::temp_directory_path() / ("darvik-lo-" + std::to_string(::getpid()));
    fs::remove_all(work_);
    fs::create_directories(work_);
  }
  void TearDown() override {
    if (!work_.empty()) fs::remove_all(work_);
  }

  // The files as CSV (named uniquely): "file stem-sheet.csv" -> CSV text.
  test::LibreOfficeResult Csv(const std::vector<fs::path>& files, bool formulas) {
    return test::ConvertWithLibreOffice(work_, files, test::LibreOfficeCsvFilter(formulas));
  }

  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

  fs::path work_;
};

TEST_F(LibreOfficeTest, RepresentativeFilesReadTheSameAfterSaving) {
  fs::path shared = DARVIK_SHARED_DIR;
  // The tally template, a new-standard table and a model house (formulas into another sheet),
  // Japanese sheet names, shared formulas, charts and drawings, a BIFF5 file, merged cells, an
  // Excel 4.0 worksheet.
  const char* names[] = {"samples/program/NDarvik.xls", "samples/program/mokuH12.xls",
                         "samples/houses-moku/house001.xls", "corpus/poi/12561-1.xls",
                         "corpus/poi/shared_formulas.xls", "corpus/poi/WithThreeCharts.xls",
                         "corpus/poi/testEXCEL_5.xls", "corpus/poi/drawings.xls",
                         "corpus/poi/testEXCEL_4.xls"};
  std::vector<fs::path> originals, saved;
  for (const char* n : names) {
    fs::path p = shared / n;
    if (!fs::exists(p)) continue;
    std::string stem = fs::path(n).parent_path().filename().string() + "_" + p.stem().string();
    fs::copy_file(p, work_ / ("orig_" + stem + ".xls"));
    originals.push_back(work_ / ("orig_" + stem + ".xls"));
    auto book = ReadWorkbookFile(p.string());
    WriteWorkbookFile(*book, (work_ / ("ours_" + stem + ".xls")).string());
    saved.push_back(work_ / ("ours_" + stem + ".xls"));
  }
  if (originals.empty()) GTEST_SKIP() << "no shared samples";
  for (bool formulas : {false, true}) {
    test::LibreOfficeResult a = Csv(originals, formulas);
    ASSERT_TRUE(a.problem.empty()) << "the originals: " << a.problem;
    test::LibreOfficeResult b = Csv(saved, formulas);
    ASSERT_TRUE(b.problem.empty()) << "the files we saved: " << b.problem;
    size_t compared = 0;
    for (const auto& [name, text] : a.files) {
      std::string other = "ours_" + name.substr(5);
      ASSERT_TRUE(b.files.count(other)) << "LibreOffice finds no sheet " << other << " in the file we saved";
      EXPECT_EQ(text, b.files[other]) << "LibreOffice reads " << other << " differently from " << name
                                      << (formulas ? " (formulas)" : " (values)");
      ++compared;
    }
    EXPECT_EQ(compared, b.files.size());
    EXPECT_GE(compared, originals.size());
  }
}

// Formats, column widths, row heights, merged cells, page setup, charts and drawings all show in
// the printout: LibreOffice prints what we saved exactly as it prints the file we loaded.
TEST_F(LibreOfficeTest, SavedFilesPrintLikeTheOriginals) {
  if (std::system("command -v pdftoppm >/dev/null 2>&1") != 0) GTEST_SKIP() << "pdftoppm not installed";
  fs::path shared = DARVIK_SHARED_DIR;
  const char* names[] = {"samples/program/NDarvik.xls", "samples/houses-moku/house001.xls",
                         "corpus/poi/WithThreeCharts.xls", "corpus/poi/drawings.xls"};
  std::vector<std::string> stems;
  std::vector<fs::path> originals, saved;
  for (const char* n : names) {
    fs::path p = shared / n;
    if (!fs::exists(p)) continue;
    std::string stem = p.stem().string();
    originals.push_back(work_ / ("o_" + stem + ".xls"));
    fs::copy_file(p, originals.back());
    saved.push_back(work_ / ("s_" + stem + ".xls"));
    WriteWorkbookFile(*ReadWorkbookFile(p.string()), saved.back().string());
    stems.push_back(stem);
  }
  if (stems.empty()) GTEST_SKIP() << "no shared samples";
  for (const auto& [files, whose] : {std::pair{originals, "the originals: "}, std::pair{saved, "the files we saved: "}}) {
    test::LibreOfficeResult pdf = test::ConvertWithLibreOffice(work_, files, "pdf");
    ASSERT_TRUE(pdf.problem.empty()) << whose << pdf.problem;
    for (const auto& [name, bytes] : pdf.files) fs::rename(pdf.dir / name, work_ / name);
  }
  auto slurp = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  for (const std::string& stem : stems) {
    for (const char* side : {"o_", "s_"}) {
      std::string raster = "cd '" + work_.string() + "' && pdftoppm -r 30 -png " + side + stem +
                           ".pdf page_" + side + stem + " >/dev/null 2>&1";
      ASSERT_EQ(std::system(raster.c_str()), 0) << stem;
    }
    int pages = 0;
    for (const auto& e : fs::directory_iterator(work_)) {
      std::string name = e.path().filename().string();
      if (name.rfind("page_o_" + stem + "-", 0) != 0) continue;
      ++pages;
      fs::path ours = work_ / ("page_s_" + name.substr(7));
      ASSERT_TRUE(fs::exists(ours)) << name;
      EXPECT_TRUE(slurp(e.path()) == slurp(ours)) << name << " prints differently";
    }
    EXPECT_GT(pages, 0) << stem;
  }
}

TEST_F(LibreOfficeTest, FilledTallyTemplateComputesItsRatios) {
  // The checks below know this template's headings and its four-digit ratio; our own template
  // is checked the same way by the tally's tests.
  fs::path tmpl = fs::path(DARVIK_SHARED_DIR) / "samples/program/NDarvik.xls";
  if (!fs::exists(tmpl)) GTEST_SKIP() << "no shared tally template";
  // As the tally does it: through the control, which saves with every result current.
  EngineWorkbookControl tally;
  tally.LoadBook(tmpl.string(), 4);
  tally.CellText(1, 2, 4, "木造");
  const double old_total[] = {7807810, 1234567, 999};
  const double new_total[] = {8123456, 1300000, 1500};
  for (int i = 0; i < 3; ++i) {
    tally.CellText(1, 5 + i, 3, "モデル家屋" + std::to_string(i + 1));
    tally.CellNumber(1, 5 + i, 4, old_total[i]);
    tally.CellNumber(1, 5 + i, 5, new_total[i]);
  }
  fs::path out = work_ / "tally.xls";
  tally.SaveBook(out.string(), 4);
  // The results stored in the file are current ...
  auto saved = ReadWorkbookFile(out.string());
  for (int i = 0; i < 3; ++i) {
    const Cell* f = saved->sheets[0]->Find(4 + i, 5);
    ASSERT_TRUE(f && f->formula);
    EXPECT_EQ(f->value, CellValue::Number(std::round(new_total[i] / old_total[i] * 10000) / 10000));
  }
  // ... and LibreOffice, recalculating, shows the same under the template's headings.
  test::LibreOfficeResult lo = Csv({out}, false);
  ASSERT_TRUE(lo.problem.empty()) << lo.problem;
  const auto& csv = lo.files;
  ASSERT_EQ(csv.size(), saved->sheets.size());
  std::vector<std::string> lines = Lines(csv.begin()->second);
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[0].substr(0, lines[0].find(',')), "上昇率集計表");
  EXPECT_NE(lines[1].find("構造,,木造"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[3], "No.,,モデル家屋名,旧基準評点数,新基準評点数,上昇率,備考");
  for (int i = 0; i < 3; ++i) {
    std::ostringstream want;
    want.precision(15);
    want << (i + 1) << ",,モデル家屋" << (i + 1) << "," << old_total[i] << "," << new_total[i] << ","
         << std::round(new_total[i] / old_total[i] * 10000) / 10000 << ",";
    EXPECT_EQ(lines[4 + i], want.str());
  }
  EXPECT_EQ(lines[7].substr(0, 7), "4,,,,,,");  // an empty house row: the ratio stays empty
}

TEST_F(LibreOfficeTest, NewWorkbookValuesOfEveryKind) {
  auto book = Workbook::CreateDefault();
  Sheet& s = *book->sheets[0];
  s.GetOrCreate(0, 0).value = CellValue::Text("評価替え");
  s.GetOrCreate(0, 1).value = CellValue::Number(0.1);
  s.GetOrCreate(0, 2).value = CellValue::Number(-123456789.25);
  s.GetOrCreate(0, 3).value = CellValue::Error(ErrorCode::NA);
  s.GetOrCreate(0, 4).value = CellValue::Text("tab\tand \"quote\"");
  std::string long_text;
  for (int i = 0; i < 12000; ++i) long_text += "家";
  s.GetOrCreate(1, 0).value = CellValue::Text(long_text);
  fs::path out = work_ / "new.xls";
  WriteWorkbookFile(*book, out.string());
  test::LibreOfficeResult lo = Csv({out}, false);
  ASSERT_TRUE(lo.problem.empty()) << lo.problem;
  const auto& csv = lo.files;
  ASSERT_EQ(csv.size(), 1u);
  std::vector<std::string> lines = Lines(csv.begin()->second);
  ASSERT_EQ(lines.size(), 2u) << csv.begin()->second.substr(0, 200);
  EXPECT_EQ(lines[0], "評価替え,0.1,-123456789.25,#N/A,\"tab\tand \"\"quote\"\"\"");
  EXPECT_TRUE(lines[1] == long_text + ",,,,") << "long text: " << lines[1].size() << " bytes";
}

}  // namespace
}  // namespace darvik::wb
