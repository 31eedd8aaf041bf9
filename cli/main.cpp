#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/console.h"
#include "workbook/io/atomic_file.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DARVIK_CLI_FREE_AT_ONCE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define DARVIK_CLI_FREE_AT_ONCE 1
#endif
#endif

namespace {

// Held from a global, so that what is left stays reachable to the end.
std::vector<std::shared_ptr<void>>* left_to_exit = nullptr;

constexpr const char kUsage[] =
    "usage: darvik-cli COMMAND ...\n"
    "  dump [--recalc [--now \"YYYY-MM-DD HH:MM:SS\"|saved]] FILE\n"
    "      one line per non-empty cell: S!A1<TAB>kind<TAB>value[<TAB>=formula]\n"
    "  check [--verbose] [--now \"YYYY-MM-DD HH:MM:SS\"|saved] FILE...\n"
    "      recalculates each workbook and compares every formula with the value it stored;\n"
    "      --now evaluates TODAY and NOW at that time, or at the file's last-saved time\n"
    "  save IN OUT\n"
    "      loads IN and saves it as OUT: an .xlsx/.xlsm package when OUT ends so, an Excel\n"
    "      97-2003 workbook otherwise; what OUT's format cannot hold is said on stderr\n"
    "      (\"注意: ...\"), and the exit status stays 0\n"
    "  tally --program-dir DIR (--type CODE | --table FILE) --folder DIR\n"
    "        [--out FILE] [--csv FILE] [--pdf FILE]\n"
    "      the rate-of-increase tally; CODE is moku, mpule, kpule, Fpule or \"\"\n";

}  // namespace

void darvik::cli::LeaveToExit(std::shared_ptr<void> done) {
#ifdef DARVIK_CLI_FREE_AT_ONCE
  done.reset();
#else
  try {
    if (!left_to_exit) left_to_exit = new std::vector<std::shared_ptr<void>>;
    left_to_exit->push_back(std::move(done));
  } catch (const std::bad_alloc&) {
    // Not kept: freed here instead.
  }
#endif
}

int main(int argc, char** argv) {
  darvik::cli::PrepareConsole();
  const std::vector<std::string> all = darvik::cli::Utf8Arguments(argc, argv);
  if (all.empty() || all[0] == "--help" || all[0] == "-h" || all[0] == "help") {
    std::fputs(kUsage, all.empty() ? stderr : stdout);
    return all.empty() ? 2 : 0;
  }
  darvik::wb::InstallSaveSignalHandlers();
  const std::string& command = all[0];
  std::vector<std::string> args(all.begin() + 1, all.end());
  try {
    if (command == "dump") return darvik::cli::RunDump(args);
    if (command == "check") return darvik::cli::RunCheck(args);
    if (command == "save") return darvik::cli::RunSave(args);
    if (command == "tally") return darvik::cli::RunTally(args);
  } catch (const std::bad_alloc&) {
    // Whatever a command did not catch itself: a message, never an abort.
    std::fprintf(stderr, "darvik-cli: %s: メモリが足りません。\n", command.c_str());
    return 1;
  }
  std::fprintf(stderr, "darvik-cli: unknown command: %s\n%s", command.c_str(), kUsage);
  return 2;
}
