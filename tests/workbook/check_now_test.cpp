// `darvik-cli check` and `dump --recalc` at a fixed time (--now), at the file's last-saved time,
// and on a workbook set to manual calculation.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/workbook/cli_run.h"
#include "workbook/biff/biff_writer.h"
#include "workbook/core/doc_properties.h"
#include "workbook/core/model.h"
#include "workbook/formula/formula_parse.h"
#include "workbook/xlsx/xlsx_reader.h"
#include "xlsx_test_util.h"

namespace darvik::wb {
namespace {

namespace fs = std::filesystem;

using test::CliRun;

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A summary-information stream holding only the last-saved time, as 100 ns steps since 1601.
std::vector<uint8_t> SummaryWithLastSaved(uint64_t filetime) {
  std::vector<uint8_t> b(48 + 8 + 8 + 12, 0);
  b[0] = 0xFE, b[1] = 0xFF;
  Put32(b, 24, 1);
  const uint8_t fmtid[16] = {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10,
                             0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9};
  std::copy(fmtid, fmtid + 16, b.begin() + 28);
  Put32(b, 44, 48);       // the set starts after the header
  Put32(b, 48, 8 + 8 + 12);
  Put32(b, 52, 1);        // one property
  Put32(b, 56, 13);       // last-saved time
  Put32(b, 60, 16);       // at offset 16 of the set
  Put32(b, 64, 0x40);     // FILETIME
  Put32(b, 68, static_cast<uint32_t>(filetime));
  Put32(b, 72, static_cast<uint32_t>(filetime >> 32));
  return b;
}

// 2024-02-29 12:00:00 UTC: 1709208000 s after 1970.
constexpr uint64_t kLeapDayNoon = (1709208000ull + 11644473600ull) * 10000000ull;

class CheckNow : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("darvik-now-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // TODAY() cached as 2024-02-29 and NOW() as its noon, a plain formula beside them.
  std::string Write(const std::string& name, bool with_saved_time, uint16_t calc_mode = 1) {
    auto book = Workbook::CreateDefault();
    book->calc_mode = calc_mode;
    Sheet& s = *book->sheets[0];
    auto put = [&](int32_t row, const char* text, double cached) {
      Cell& c = s.GetOrCreate(row, 0);
      c.formula = ParseFormula(text, *book, 0, row, 0);
      c.value = CellValue::Number(cached);
    };
    put(0, "=TODAY()", 45351);
    put(1, "=NOW()", 45351.5);
    put(2, "=YEAR(A1)+1", 2025);
    put(3, "=1+1", 3);  // a stale cache
    if (with_saved_time) book->other_streams["\x05SummaryInformation"] = SummaryWithLastSaved(kLeapDayNoon);
    std::string path = (dir_ / name).string();
    WriteWorkbookFile(*book, path);
    return path;
  }
  fs::path dir_;
};

TEST_F(CheckNow, ComparesCellsBuiltOnTheClockAtTheGivenOrSavedTime) {
  std::string f = Write("clock.xls", true);
  CliRun plain = test::RunDarvikCli("check " + f);
  EXPECT_NE(plain.out.find("formulas=4 match=0 mismatch=1 unsupported=0 skipped=3"), std::string::npos) << plain.out;

  CliRun fixed = test::RunDarvikCli("check --now \"2024-02-29 12:00:00\" " + f);
  EXPECT_NE(fixed.out.find("formulas=4 match=3 mismatch=1 unsupported=0 skipped=0"), std::string::npos) << fixed.out;
  CliRun other_day = test::RunDarvikCli("check --verbose --now \"2025-03-01 08:00:00\" " + f);
  EXPECT_NE(other_day.out.find("formulas=4 match=0 mismatch=4"), std::string::npos) << other_day.out;
  EXPECT_NE(other_day.out.find("1!A1\tmismatch\tstored=45351\tcomputed=45717"), std::string::npos) << other_day.out;

  CliRun saved = test::RunDarvikCli("check --now saved " + f);
  EXPECT_NE(saved.out.find("formulas=4 match=3 mismatch=1 unsupported=0 skipped=0"), std::string::npos) << saved.out;
  EXPECT_TRUE(saved.err.empty()) << saved.err;

  CliRun dump = test::RunDarvikCli("dump --recalc --now \"2023-12-31 23:59:59\" " + f);
  EXPECT_NE(dump.out.find("1!A1\tnumber\t45291\t=TODAY()"), std::string::npos) << dump.out;
  EXPECT_NE(dump.out.find("1!A3\tnumber\t2024\t"), std::string::npos) << dump.out;
}

TEST_F(CheckNow, SavedTimeMissingOrBadOptionsAreSaid) {
  std::string f = Write("nosaved.xls", false);
  CliRun saved = test::RunDarvikCli("check --now saved " + f);
  EXPECT_EQ(saved.status, 0);
  EXPECT_NE(saved.out.find("skipped=3"), std::string::npos) << saved.out;
  EXPECT_NE(saved.err.find(f + ": 最終保存日時が記録されていないため"), std::string::npos) << saved.err;

  for (const char* bad : {"--now", "--now 2024-02-30T00:00:00", "--now \"2024-2-1 00:00:00\"", "--now yesterday"}) {
    CliRun r = test::RunDarvikCli(std::string("check ") + bad + " " + f);
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_NE(r.err.find("usage:"), std::string::npos) << bad;
  }
  CliRun no_recalc = test::RunDarvikCli("dump --now saved " + f);
  EXPECT_EQ(no_recalc.status, 2);
}

TEST_F(CheckNow, ManualCalculationFilesReportTheirDifferencesAsStale) {
  std::string f = Write("manual.xls", true, 0);
  CliRun r = test::RunDarvikCli("check --verbose --now saved " + f);
  EXPECT_NE(r.out.find("formulas=4 match=3 mismatch=0 unsupported=0 skipped=0 calc=manual stale=1"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("1!A4\tstale\tstored=3\tcomputed=2"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("total: files=1 unreadable=0 formulas=4 match=3 mismatch=0 unsupported=0 skipped=0 manual=1 stale=1"),
            std::string::npos)
      << r.out;
}

// The same four cells in a package whose core properties say `props` (no part when empty).
std::string CoreXml(const std::string& props) {
  return R"(<?xml version="1.0" encoding="UTF-8"?><cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" xmlns:dcterms="http://purl.org/dc/terms/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)" +
         props + "</cp:coreProperties>";
}

TEST_F(CheckNow, PackagesUseTheirCorePropertiesTimes) {
  const std::string cells =
      R"(<sheetData><row r="1"><c r="A1"><f>TODAY()</f><v>45351</v></c></row><row r="2"><c r="A2"><f>NOW()</f><v>45351.5</v></c></row>)"
      R"(<row r="3"><c r="A3"><f>YEAR(A1)+1</f><v>2025</v></c></row><row r="4"><c r="A4"><f>1+1</f><v>3</v></c></row></sheetData>)";
  const std::string modified = R"(<dcterms:modified xsi:type="dcterms:W3CDTF">2024-02-29T21:00:00+09:00</dcterms:modified>)";
  const std::string created = R"(<dcterms:created xsi:type="dcterms:W3CDTF">2024-02-29T12:00:00Z</dcterms:created>)";
  const std::string elsewhere_rels =
      R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>)"
      R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="/meta/props.xml"/>)"
      R"(</Relationships>)";
  struct Case {
    const char* name;
    std::map<std::string, std::string> parts;
    bool computed;      // the clock cells compare at the file's time
    const char* said;   // on stderr; "" for nothing
  } cases[] = {
      {"modified.xlsx", {{"docProps/core.xml", CoreXml(modified)}}, true, ""},
      {"both.xlsx", {{"docProps/core.xml", CoreXml(R"(<dcterms:created xsi:type="dcterms:W3CDTF">2001-01-01T00:00:00Z</dcterms:created>)" + modified)}}, true, ""},
      {"created.xlsx", {{"docProps/core.xml", CoreXml(created)}}, true, "作成日時（dcterms:created）の時刻で計算します"},
      {"elsewhere.xlsx", {{"_rels/.rels", elsewhere_rels}, {"meta/props.xml", CoreXml(modified)}}, true, ""},
      {"none.xlsx", {}, false, "最終保存日時が記録されていないため"},
      {"notadate.xlsx", {{"docProps/core.xml", CoreXml("<dcterms:modified>yesterday</dcterms:modified>")}}, false, "最終保存日時が記録されていないため"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = test::MakeXlsx({cells}, "", "", c.parts);
    std::string path = (dir_ / c.name).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    CliRun r = test::RunDarvikCli("check --now saved " + path);
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_NE(r.out.find(c.computed ? "formulas=4 match=3 mismatch=1 unsupported=0 skipped=0" : "skipped=3"), std::string::npos)
        << c.name << ": " << r.out;
    if (*c.said) {
      EXPECT_NE(r.err.find(path + ": "), std::string::npos) << c.name << ": " << r.err;
      EXPECT_NE(r.err.find(c.said), std::string::npos) << c.name << ": " << r.err;
    } else {
      EXPECT_TRUE(r.err.empty()) << c.name << ": " << r.err;
    }
  }
}

TEST(DocProperties, W3cdtfTimesInUtc) {
  struct {
    const char* text;
    std::optional<double> serial;  // 1900 date system
  } cases[] = {
      {"2024-02-29T12:00:00Z", 45351.5},
      {" 2024-02-29T12:00:00Z\n", 45351.5},
      {"2024-02-29T21:00:00+09:00", 45351.5},
      {"2024-02-29T02:30:00-09:30", 45351.5},
      {"2024-03-01T06:00:00+18:00", 45351.5},  // the zone moves it back a day
      {"2024-02-29T12:00Z", 45351.5},
      {"2024-02-29T12:00:00.25Z", 45351.5 + 0.25 / 86400},
      {"2024-02-29T12:00:00", 45351.5},  // no zone: taken as UTC
      {"2024-02-29", 45351.0},
      {"2024-02", 45323.0},
      {"2024", 45292.0},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2024-13-01", std::nullopt},
      {"2024-02-29T24:00:00Z", std::nullopt},
      {"2024-02-29T12:00:00+25:00", std::nullopt},
      {"2024-02-29 12:00:00", std::nullopt},
      {"2024-02-29T12:00:00.Z", std::nullopt},
      {"2024-02-29T12:00:00Zjunk", std::nullopt},
      {"1899-12-31", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<double> got = xlsx::W3cdtfToSerial(c.text, false);
    ASSERT_EQ(got.has_value(), c.serial.has_value()) << c.text;
    if (got) {
      EXPECT_NEAR(*got, *c.serial, 1e-9) << c.text;
    }
  }
  EXPECT_NEAR(*xlsx::W3cdtfToSerial("2024-02-29T12:00:00Z", true), 45351.5 - 1462, 1e-9);
}

TEST(DocProperties, LastSavedTimeOrNothing) {
  std::vector<uint8_t> s = SummaryWithLastSaved(kLeapDayNoon);
  ASSERT_TRUE(LastSavedSerial(s, false));
  EXPECT_DOUBLE_EQ(*LastSavedSerial(s, false), 45351.5);
  EXPECT_DOUBLE_EQ(*LastSavedSerial(s, true), 45351.5 - 1462);
  std::vector<uint8_t> cut(s.begin(), s.end() - 4);
  EXPECT_FALSE(LastSavedSerial(cut, false));
  std::vector<uint8_t> huge = s;
  Put32(huge, 52, 0x7FFFFFFF);  // more properties than the set holds
  EXPECT_FALSE(LastSavedSerial(huge, false));
  std::vector<uint8_t> far = s;
  Put32(far, 60, 0xFFFFFFF0);  // a property offset past the end
  EXPECT_FALSE(LastSavedSerial(far, false));
  EXPECT_FALSE(LastSavedSerial(std::vector<uint8_t>{}, false));
}

}  // namespace
}  // namespace darvik::wb
