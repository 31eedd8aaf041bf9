// Runs the built darvik-cli through the shell (POSIX only), for the tests of its commands.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace darvik::test {

struct CliRun {
  int status;  // the exit status, -1 when it did not exit normally
  std::string out, err;
};

// `args` go to the shell as they are: the caller quotes them.
inline CliRun RunDarvikCli(const std::string& args) {
  namespace fs = std::filesystem;
  const fs::path err_file = fs::temp_directory_path() / ("darvik-cli-err-" + std::to_string(::getpid()));
  const std::string cmd = std::string(DARVIK_BIN_DIR) + "/darvik-cli " + args + " 2>" + err_file.string();
  CliRun r;
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int status = ::pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(err_file);
  r.err.assign(std::istreambuf_iterator<char>(in), {});
  in.close();
  fs::remove(err_file);
  return r;
}

}  // namespace darvik::test
