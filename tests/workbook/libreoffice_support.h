// LibreOffice, run headless to read what we wrote, for the tests that compare with it.
//
// Its first start with a new user profile (a new machine, a cleaned temporary folder) creates the
// profile and may end without converting anything. So each test program makes its profile once,
// by converting a small file of known content, before any file under test is given to it; a
// conversion that then fails to start or writes nothing for a file is run once more. What a file
// converts to is never retried: a wrong value fails at once. When a conversion fails, the message
// says whether LibreOffice itself did not work (the known file failed too) or could not read the
// file under test.
#pragma once

#include <unistd.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace darvik::test {

inline bool HaveLibreOffice() { return std::system("command -v soffice >/dev/null 2>&1") == 0; }

// The CSV filter: UTF-8, comma-separated, quoted text; formulas or their values; every sheet
// into a file of its own ("<stem>-<sheet>.csv").
inline std::string LibreOfficeCsvFilter(bool formulas) {
  return std::string("csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,") +
         (formulas ? "true" : "false") + ",false,-1";
}

namespace lo_detail {

namespace fs = std::filesystem;

inline std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Whether LibreOffice wrote anything for `input` into `out`: "<stem>.<ext>", or "<stem>-<sheet>.<ext>"
// when every sheet goes to a file of its own.
inline bool HasOutputFor(const fs::path& out, const fs::path& input) {
  const std::string stem = input.stem().string();
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(out, ec)) {
    const std::string name = e.path().filename().string();
    if (e.path().stem().string() == stem || name.rfind(stem + "-", 0) == 0) return true;
  }
  return false;
}

struct Run {
  int status = 0;
  std::vector<fs::path> missing;  // inputs it wrote nothing for
  std::string log;                // what it printed
};

inline Run Convert(const fs::path& profile, const fs::path& work, const std::vector<fs::path>& files,
                   const std::string& filter, const fs::path& out) {
  static int runs = 0;
  const fs::path log = work / ("libreoffice-" + std::to_string(++runs) + ".log");
  std::string cmd = "cd " + Quote(work.string()) + " && timeout 600 soffice --headless --norestore --nologo" +
                    " -env:UserInstallation=file://" + profile.string() + " --convert-to " + Quote(filter) +
                    " --outdir " + Quote(out.string());
  for (const auto& f : files) cmd += " " + Quote(f.string());
  cmd += " >" + Quote(log.string()) + " 2>&1";
  Run r;
  r.status = std::system(cmd.c_str());
  for (const auto& f : files)
    if (!HasOutputFor(out, f)) r.missing.push_back(f);
  r.log = Slurp(log);
  std::error_code ec;
  fs::remove(log, ec);
  return r;
}

inline std::string Describe(const Run& r) {
  std::string s = "exit status " + std::to_string(r.status);
#ifndef _WIN32
  if (WIFEXITED(r.status)) s = "exit status " + std::to_string(WEXITSTATUS(r.status)) +
                               (WEXITSTATUS(r.status) == 124 ? " (timed out)" : "");
  else if (WIFSIGNALED(r.status)) s = "killed by signal " + std::to_string(WTERMSIG(r.status));
#endif
  if (!r.missing.empty()) {
    s += ", nothing written for";
    for (const auto& f : r.missing) s += " " + f.filename().string();
  }
  std::string log = r.log.size() > 1500 ? "..." + r.log.substr(r.log.size() - 1500) : r.log;
  return s + (log.empty() ? std::string() : "; it printed:\n" + log);
}

// The profile of this test program, made by a first conversion of a file of known content; the
// problem when LibreOffice could not do even that, twice.
struct Profile {
  fs::path dir;
  std::string problem;
  Profile() {
    dir = fs::temp_directory_path() / ("darvik-lo-profile-" + std::to_string(::getpid()));
    const fs::path warm = dir.string() + "-warm-up";
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::remove_all(warm, ec);
    fs::create_directories(warm / "out", ec);
    std::ofstream(warm / "known.csv") << "1,2\n3,4\n";
    Run r;
    for (int attempt = 0; attempt < 2; ++attempt) {
      r = Convert(dir, warm, {warm / "known.csv"}, "xlsx", warm / "out");
      if (r.status == 0 && r.missing.empty()) break;
    }
    if (r.status != 0 || !r.missing.empty())
      problem = "LibreOffice itself is not working (not a fault of the file under test): converting a small "
                "CSV file of known content failed twice, " + Describe(r);
    fs::remove_all(warm, ec);
  }
  ~Profile() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

inline const Profile& TheProfile() {
  static const Profile profile;
  return profile;
}

}  // namespace lo_detail

struct LibreOfficeResult {
  std::string problem;                       // empty when LibreOffice wrote something for every file
  std::filesystem::path dir;                 // where it wrote
  std::map<std::string, std::string> files;  // each file it wrote: name -> bytes
};

// Converts `files` with --convert-to `filter` into a new folder of `work` (the folder it runs in,
// where it leaves its lock files).
inline LibreOfficeResult ConvertWithLibreOffice(const std::filesystem::path& work,
                                                const std::vector<std::filesystem::path>& files,
                                                const std::string& filter) {
  namespace fs = std::filesystem;
  static int calls = 0;
  LibreOfficeResult result;
  const lo_detail::Profile& profile = lo_detail::TheProfile();
  if (!profile.problem.empty()) {
    result.problem = profile.problem;
    return result;
  }
  result.dir = work / ("libreoffice-out-" + std::to_string(++calls));
  fs::remove_all(result.dir);
  fs::create_directories(result.dir);
  lo_detail::Run r = lo_detail::Convert(profile.dir, work, files, filter, result.dir);
  if (r.status != 0 || !r.missing.empty()) {
    // It did not start, or stopped before writing a file: once more, for the files still missing.
    const std::string first = lo_detail::Describe(r);
    std::vector<fs::path> again = r.missing.empty() ? files : r.missing;
    r = lo_detail::Convert(profile.dir, work, again, filter, result.dir);
    if (!r.missing.empty())
      result.problem = "LibreOffice, which converts a file of known content here, could not read the file under "
                       "test (twice): " + lo_detail::Describe(r) + "\n(first attempt: " + first + ")";
    else if (r.status != 0)
      result.problem = "LibreOffice wrote every file but failed: " + lo_detail::Describe(r);
  }
  for (const auto& e : fs::directory_iterator(result.dir))
    result.files[e.path().filename().string()] = lo_detail::Slurp(e.path());
  return result;
}

}  // namespace darvik::test
