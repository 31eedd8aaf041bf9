// darvik-cli subcommands; each returns the exit status (0 done, 1 an input could not be used,
// 2 wrong usage) and writes messages to standard error as "darvik-cli: FILE: reason".
#pragma once

#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace darvik::cli {

int RunDump(const std::vector<std::string>& args);
int RunCheck(const std::vector<std::string>& args);
int RunSave(const std::vector<std::string>& args);
int RunTally(const std::vector<std::string>& args);

// What a command is done with as it ends (a loaded workbook, its calculator), left for the end of
// the process to reclaim: freeing a million cells one by one takes milliseconds that the
// process's end spends anyway. The process still ends normally (output flushed, files closed).
// Sanitizer builds free it at once, so that their leak checks still cover the teardown.
void LeaveToExit(std::shared_ptr<void> done);

// An exception's reason for a message: running out of memory in plain words, not the library's.
inline std::string ReasonOf(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "メモリが足りません";
  return e.what();
}

}  // namespace darvik::cli
