// `darvik-cli dump`: the line format, what is listed, messages and exit status.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "reader_builders.h"
#include "tests/workbook/cli_run.h"

namespace darvik::wb {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::CellHead;
using testing::Out;
using testing::Stream;

using test::CliRun;

class Dump : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("darvik-dump-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Write(const Bytes& b, const std::string& name) {
    fs::path p = dir_ / name;
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return p.string();
  }
  fs::path dir_;
};

Out FormulaRec(uint16_t row, uint16_t col, const Bytes& result) {
  return CellHead(row, col).bytes(result).u16(0).u32(0).u16(3).u8(0x1E).u16(1);  // =1
}

TEST_F(Dump, LineFormat) {
  Stream s;
  s.rec(0x0203, CellHead(0, 0).f64(0.1));
  s.rec(0x0203, CellHead(0, 1).f64(1e20));
  s.rec(0x027E, CellHead(0, 2).u32(static_cast<uint32_t>(-3) << 2 | 2));
  s.rec(0x0204, CellHead(1, 0).str16("a\tb\nc\\d\re"));
  s.rec(0x0201, CellHead(1, 1, 20));  // formatted blank: not listed
  s.rec(0x0205, CellHead(1, 2).u8(0).u8(0));
  s.rec(0x0205, CellHead(1, 3).u8(0x17).u8(1));
  s.rec(0x0006, FormulaRec(2, 0, {3, 0, 0, 0, 0, 0, 0xFF, 0xFF}));   // cached empty string
  s.rec(0x0006, FormulaRec(2, 1, {9, 0, 0, 0, 0, 0, 0xFF, 0xFF}));   // no cached result
  s.rec(0x0203, CellHead(0, 27).f64(2));                              // AB1, after row 3 in file order
  Stream third;
  third.rec(0x0204, CellHead(0, 0).wide16(u"三"));
  Bytes file = testing::MakeBiff8File({}, {{"One", s}, {"Chart", Stream().rec(0x1002, Bytes(16, 0)), 2, 0x0020}, {"Three", third}});
  CliRun r = test::RunDarvikCli("dump " + Write(file, "book.xls"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> lines;
  for (size_t at = 0; at < r.out.size();) {
    size_t nl = r.out.find('\n', at);
    lines.push_back(r.out.substr(at, nl - at));
    at = nl + 1;
  }
  ASSERT_EQ(lines.size(), 10u) << r.out;
  EXPECT_EQ(lines[0], "1!A1\tnumber\t0.1");
  EXPECT_EQ(lines[1], "1!B1\tnumber\t1e+20");
  EXPECT_EQ(lines[2], "1!C1\tnumber\t-3");
  EXPECT_EQ(lines[3], "1!AB1\tnumber\t2");  // rows first, then columns
  EXPECT_EQ(lines[4], "1!A2\ttext\ta\\tb\\nc\\\\d\\re");
  EXPECT_EQ(lines[5], "1!C2\tbool\tFALSE");
  EXPECT_EQ(lines[6], "1!D2\terror\t#REF!");
  EXPECT_EQ(lines[7].rfind("1!A3\ttext\t\t=", 0), 0u) << lines[7];
  EXPECT_EQ(lines[8].rfind("1!B3\tempty\t\t=", 0), 0u) << lines[8];
  EXPECT_EQ(lines[9], "3!A1\ttext\t三");  // the chart sheet keeps its place in the numbering
}

TEST_F(Dump, MessagesAndExitStatus) {
  std::string missing = (dir_ / "none.xls").string();
  CliRun r = test::RunDarvikCli("dump " + missing);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "darvik-cli: " + missing + ": ファイルが見つかりません。\n");
  EXPECT_EQ(r.out, "");
  std::string text = Write(Bytes{'a', ',', 'b', '\n'}, "table.xls");
  r = test::RunDarvikCli("dump " + text);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("CSV"), std::string::npos) << r.err;
  EXPECT_EQ(test::RunDarvikCli("dump").status, 2);
  EXPECT_EQ(test::RunDarvikCli("dump a.xls b.xls").status, 2);
  EXPECT_EQ(test::RunDarvikCli("dump --bogus a.xls").status, 2);
}

}  // namespace
}  // namespace darvik::wb
