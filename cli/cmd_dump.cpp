#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/dump_format.h"
#include "cli/now_option.h"
#include "workbook/workbook_file.h"
#include "workbook/core/error.h"
#include "workbook/calc/calculator.h"

namespace darvik::cli {

namespace {
int Usage(const std::string& why) {
  std::fprintf(stderr, "darvik-cli: dump: %s\nusage: darvik-cli dump [--recalc] [--now \"YYYY-MM-DD HH:MM:SS\"|saved] FILE\n", why.c_str());
  return 2;
}
}  // namespace

int RunDump(const std::vector<std::string>& args) {
  bool recalc = false;
  std::optional<NowOption> now;
  std::string file;
  bool have_file = false;
  bool options_done = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!options_done && a == "--") {
      options_done = true;
    } else if (!options_done && a == "--recalc") {
      recalc = true;
    } else if (std::string error; !options_done && TakeNowOption(args, i, now, error)) {
      if (!error.empty()) return Usage(error);
    } else if (!options_done && a.size() > 1 && a[0] == '-') {
      return Usage("unknown option " + a);
    } else if (have_file) {
      return Usage("only one FILE");
    } else {
      file = a;
      have_file = true;
    }
  }
  if (!have_file) return Usage("FILE is missing");
  std::unique_ptr<wb::Workbook> book;
  try {
    book = wb::LoadWorkbookFile(file);
  } catch (const wb::WorkbookError& e) {
    std::fprintf(stderr, "darvik-cli: %s: %s\n", file.c_str(), e.message().c_str());
    return 1;
  }
  for (const std::string& note : book->package.notes)
    std::fprintf(stderr, "darvik-cli: %s: %s\n", file.c_str(), note.c_str());
  if (now && !recalc) return Usage("--now needs --recalc");
  if (recalc) {
    try {
      auto calc = std::make_unique<wb::Calculator>(*book);
      if (now) ApplyNowOption(*now, *book, *calc, file, "TODAY と NOW は現在の時刻で計算します。");
      calc->RecalculateAll();
      LeaveToExit(std::move(calc));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "darvik-cli: %s: 再計算できません: %s\n", file.c_str(), ReasonOf(e).c_str());
      return 1;
    }
  }
  std::ios::sync_with_stdio(false);
  try {
    DumpWorkbook(*book, std::cout);
  } catch (const std::bad_alloc&) {
    std::cout.flush();
    std::fprintf(stderr, "darvik-cli: %s: 出力を作れません（メモリが足りません）。\n", file.c_str());
    return 1;
  }
  std::cout.flush();
  if (!std::cout) {
    std::fprintf(stderr, "darvik-cli: %s: 出力を書き込めません。\n", file.c_str());
    return 1;
  }
  LeaveToExit(std::move(book));
  return 0;
}

}  // namespace darvik::cli
