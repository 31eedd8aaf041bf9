#include <cstdio>
#include <exception>
#include <memory>

#include "cli/commands.h"
#include "workbook/workbook_file.h"
#include "workbook/core/error.h"

namespace darvik::cli {

namespace {
void Say(const std::string& file, const std::string& reason) {
  std::fprintf(stderr, "darvik-cli: %s: %s\n", file.c_str(), reason.c_str());
}
}  // namespace

int RunSave(const std::vector<std::string>& args) {
  if (args.size() != 2 || args[0].empty() || args[1].empty()) {
    std::fputs("usage: darvik-cli save IN OUT\n", stderr);
    return 2;
  }
  const std::string& in = args[0];
  const std::string& out = args[1];
  std::unique_ptr<wb::Workbook> book;
  try {
    book = wb::LoadWorkbookFile(in);
  } catch (const wb::WorkbookError& e) {
    Say(in, e.message());
    return 1;
  } catch (const std::exception& e) {
    Say(in, ReasonOf(e));
    return 1;
  }
  std::vector<std::string> not_carried;
  try {
    not_carried = wb::SaveWorkbookFile(*book, out);
  } catch (const wb::WorkbookError& e) {
    Say(out, e.message());
    return 1;
  } catch (const std::exception& e) {
    Say(out, "保存できません（" + ReasonOf(e) + "）。");
    return 1;
  }
  // The file is complete for what its format holds: a warning, not a failure, but always shown.
  for (const std::string& what : not_carried) Say(out, "注意: " + what);
  LeaveToExit(std::move(book));
  return 0;
}

}  // namespace darvik::cli
