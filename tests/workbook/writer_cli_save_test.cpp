// `darvik-cli save IN OUT`: exit status and messages, and the saved file loads with the content.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/workbook/cli_run.h"
#include "workbook/biff/biff_reader.h"
#include "workbook/biff/biff_writer.h"
#include "workbook/core/model.h"

namespace darvik::wb {
namespace {

namespace fs = std::filesystem;

using test::CliRun;

CliRun Save(const std::string& args) { return test::RunDarvikCli("save " + args); }

TEST(CliSave, StatusMessagesAndResult) {
  fs::path dir = fs::temp_directory_path() / ("darvik-cli-save-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto book = Workbook::CreateDefault();
  book->sheets[0]->GetOrCreate(3, 2).value = CellValue::Text("モデル家屋");
  fs::path in = dir / "in.xls";
  WriteWorkbookFile(*book, in.string());
  std::string q = "'" + in.string() + "'";

  struct Case {
    std::string args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"", 2, "usage: darvik-cli save IN OUT\n"},
      {q, 2, "usage: darvik-cli save IN OUT\n"},
      {"'" + (dir / "none.xls").string() + "' '" + (dir / "o.xls").string() + "'", 1,
       "darvik-cli: " + (dir / "none.xls").string() + ": ファイルが見つかりません。\n"},
      {q + " '" + (dir / "no" / "o.xls").string() + "'", 1,
       "darvik-cli: " + (dir / "no" / "o.xls").string() + ": 保存できません（フォルダーがありません）。\n"},
      {q + " '" + dir.string() + "'", 1,
       "darvik-cli: " + dir.string() + ": 保存できません（同じ名前のフォルダーがあります）。\n"},
  };
  for (const Case& c : cases) {
    CliRun r = Save(c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_EQ(r.err, c.err) << c.args;
  }
  fs::path out = dir / "out.xls";
  CliRun ok = Save(q + " '" + out.string() + "'");
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.err, "");
  auto back = ReadWorkbookFile(out.string());
  EXPECT_EQ(back->sheets[0]->Find(3, 2)->value.text(), "モデル家屋");
  // Saving a file onto itself is allowed.
  EXPECT_EQ(Save(q + " " + q).status, 0);
  EXPECT_EQ(ReadWorkbookFile(in.string())->sheets[0]->Find(3, 2)->value.text(), "モデル家屋");
  fs::remove_all(dir);
}

// darvik-cli save says what the target cannot hold, naming it, and still succeeds.
TEST(CliSave, SaysWhatTheTargetCannotHoldAndSucceeds) {
  fs::path in = fs::path(DARVIK_SHARED_DIR) / "corpus" / "poi" / "15573.xls";
  if (!fs::exists(in)) GTEST_SKIP() << "no corpus";
  fs::path dir = fs::temp_directory_path() / ("darvik-not-carried-cli-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::path out = dir / "out.xlsx";
  CliRun r = Save("'" + in.string() + "' '" + out.string() + "'");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "darvik-cli: " + out.string() + ": 注意: シート「Feuil1」のグラフ 1 個は .xlsx に保存されません。\n");
  EXPECT_TRUE(fs::exists(out));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace darvik::wb
