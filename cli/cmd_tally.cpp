// darvik-cli tally: the tally window's run, without the window.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "cli/commands.h"
#include "engine/collect.h"
#include "engine/findings.h"
#include "engine/messages.h"
#include "engine/program_state.h"
#include "engine/save_print.h"
#include "engine/tally.h"
#include "workbook/core/error.h"
#include "workbook/io/atomic_file.h"
#include "workbook/io/file_name.h"
#include "workbook/workbook_control.h"

#ifdef DARVIK_HAVE_PDF_HELPER
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "workbook/biff/biff_writer.h"
#include "workbook/core/model.h"

extern char** environ;
#endif

namespace darvik::cli {

namespace {

namespace fs = std::filesystem;

constexpr const char kTallyUsage[] =
    "usage: darvik-cli tally --program-dir DIR (--type CODE | --table FILE) --folder DIR\n"
    "                        [--out FILE] [--csv FILE|-] [--pdf FILE] [--report FILE] [--progress]\n"
    "  CODE: moku, mpule, kpule, Fpule or \"\" (new.xls)\n";

struct TallyArgs {
  std::string program_dir, folder;
  std::optional<std::string> type, table, out, csv, pdf, report;
  bool progress = false;
};

int Usage(const std::string& problem) {
  std::fprintf(stderr, "darvik-cli: tally: %s\n%s", problem.c_str(), kTallyUsage);
  return 2;
}

// Parses "--name value" and "--name=value"; returns an error text, or "" when all is well.
std::string Parse(const std::vector<std::string>& args, TallyArgs& a) {
  std::optional<std::string> program_dir, folder;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i], value;
    bool inline_value = false;
    if (auto eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      inline_value = true;
    }
    if (name == "--progress" && !inline_value) {
      a.progress = true;
      continue;
    }
    std::optional<std::string>* slot = nullptr;
    if (name == "--program-dir") slot = &program_dir;
    else if (name == "--folder") slot = &folder;
    else if (name == "--type") slot = &a.type;
    else if (name == "--table") slot = &a.table;
    else if (name == "--out") slot = &a.out;
    else if (name == "--csv") slot = &a.csv;
    else if (name == "--pdf") slot = &a.pdf;
    else if (name == "--report") slot = &a.report;
    else return "知らない引数です: " + args[i];
    if (slot->has_value()) return name + " が二度指定されています。";
    if (!inline_value) {
      if (i + 1 >= args.size()) return name + " に値がありません。";
      value = args[++i];
    }
    *slot = value;
  }
  // An empty folder would address the files at the root ("/NDarvik.xls"): never what is meant.
  if (!program_dir || program_dir->empty()) return "--program-dir DIR を指定してください。";
  if (!folder || folder->empty()) return "--folder DIR を指定してください。";
  if (a.type.has_value() == a.table.has_value()) return "--type と --table のどちらか一方を指定してください。";
  if (a.type) {
    bool known = false;
    for (const engine::CatalogueRow& row : engine::StructureCatalogue::Rows())
      if (row.code != "sitei" && row.code == *a.type) known = true;
    if (!known) return "構造の種類「" + *a.type + "」はありません（moku, mpule, kpule, Fpule, \"\"）。";
  }
  if (a.table && a.table->empty()) return "--table に新基準表のファイルを指定してください。";
  for (const auto* o : {&a.out, &a.pdf, &a.report})
    if (*o && (*o)->empty()) return "出力ファイルの名前が空です。";
  if (a.csv && a.csv->empty()) return "出力ファイルの名前が空です。";
  a.program_dir = *program_dir;
  a.folder = *folder;
  return {};
}

// The progress line on a terminal, cleared before any other message.
bool g_progress_line = false;

void ClearProgressLine() {
  if (!g_progress_line) return;
  std::fputs("\r\033[K", stderr);
  g_progress_line = false;
}

// One message, one line: "darvik-cli: TEXT", line breaks of the text as spaces.
void Say(const std::string& text) {
  ClearProgressLine();
  std::string out = "darvik-cli: ";
  for (char c : text) out += c == '\n' ? ' ' : c;
  std::fprintf(stderr, "%s\n", out.c_str());
}

// Hidden in the sense of the system's own file lists: a name starting with a dot, and on
// Windows also the hidden and system attributes (Excel's owner files "~$house01.xls" are hidden).
bool IsHidden(const std::string& name, [[maybe_unused]] const std::filesystem::path& path) {
  if (name.starts_with('.')) return true;
#ifdef _WIN32
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)))
    return true;
#endif
  return false;
}

// A path from UTF-8 text: fs::path(std::string) takes the ANSI code page on Windows. Text that
// can't name a file gives an empty path, which no file system call finds.
fs::path Native(const std::string& utf8) {
  try {
    return wb::PathFromUtf8(utf8);
  } catch (const wb::WorkbookError&) {
    return {};
  }
}

void SayAbout(const std::string& file, const std::string& text) {
  Say(file.empty() ? text : engine::DisplayPath(file) + ": " + text);
}

std::string SystemReason(const std::error_code& ec) {
  if (ec == std::errc::no_such_file_or_directory) return "フォルダーが見つかりません。";
  if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted)
    return "読み取りが許可されていません。";
  if (ec == std::errc::not_a_directory) return "フォルダーではありません。";
  if (ec == std::errc::too_many_symbolic_link_levels) return "リンクが循環しています。";
  if (ec == std::errc::filename_too_long) return "名前が長すぎます。";
  return "読み取れません。";
}

// The names the picker's file list shows: ordinary files, hidden ones left out, in byte order of
// their UTF-8 names.
std::vector<std::string> ListFolder(const std::string& folder, std::string& error) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it;
  try {
    it = fs::directory_iterator(wb::PathFromUtf8(folder), ec);
  } catch (const wb::WorkbookError& e) {
    error = "モデル家屋のフォルダーを開けません。" + e.message();
    return {};
  }
  if (ec) {
    error = "モデル家屋のフォルダーを開けません。" + SystemReason(ec);
    return {};
  }
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) {
      error = "モデル家屋のフォルダーを読み取れません。" + SystemReason(ec);
      return {};
    }
    // A name with no UTF-8 form can't be addressed again by its text; it is not a house.
    std::optional<std::string> name = wb::Utf8FromPath(it->path().filename());
    std::error_code type_ec;
    if (!name || IsHidden(*name, it->path()) || !it->is_regular_file(type_ec)) continue;
    names.push_back(std::move(*name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string CsvField(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + '"';
}

class StderrProgress : public engine::ProgressSink {
 public:
  StderrProgress(bool terminal, bool every_house) : terminal_(terminal), every_house_(every_house) {}
  double Min() const override { return min_; }
  void SetMin(double v) override { min_ = v; }
  void SetMax(double v) override { max_ = v; }
  void SetValue(double) override {}
  void SetCurrentFile(const std::string& path) override { file_ = path; }
  void SetCounterText(const std::string& text) override {
    const std::string line = "darvik-cli: " + text + "/" + wb::FormatShortest(max_) + " " + file_;
    if (terminal_ && !every_house_) {
      std::fprintf(stderr, "\r\033[K%s", line.c_str());
      std::fflush(stderr);
      g_progress_line = true;
    } else if (every_house_) {
      std::fprintf(stderr, "%s\n", line.c_str());
    }
  }

 private:
  bool terminal_, every_house_;
  double min_ = 0, max_ = 0;
  std::string file_;
};

class StderrMessages : public engine::MessageSink {
 public:
  explicit StderrMessages(std::string folder) : folder_(std::move(folder)) {}
  void Show(const std::string& text) override { Say(text); }
  void ShowFailure(const std::string& text) override {
    failed = true;
    SayAbout(text == engine::kMsgNoModelHouses ? folder_ : std::string(), text);
  }
  void ShowStepFailure(const engine::Failure& f) override {
    failed = true;
    SayAbout(f.path.empty() ? "（ファイルの指定なし）" : f.path, f.what + f.reason);
  }
  void ShowProblems(const std::vector<engine::Finding>& problems) override {
    failed = true;
    for (const engine::Finding& p : problems) Say(engine::FindingLine(p));
    Say("問題が " + std::to_string(problems.size()) + " 件あるため、集計を始めませんでした。");
  }
  void ShowFindings(const std::vector<engine::Finding>& findings) override {
    for (const engine::Finding& f : findings) Say(engine::FindingLine(f));
  }
  bool failed = false;

 private:
  std::string folder_;
};

std::string Rate(const wb::CellValue& old_total, const wb::CellValue& new_total) {
  if (!old_total.is_number() || !new_total.is_number() || old_total.number() == 0) return {};
  return wb::FormatShortest(new_total.number() / old_total.number());
}

// The tally's rows as CSV: a header, then name,old,new,rate with numbers in shortest round-trip
// form (rate empty where the old total is 0).
std::string TallyCsv(WorkbookControl& tally, int32_t count) {
  std::string csv = "name,old,new,rate\n";
  for (int32_t r = 5; r < 5 + count; ++r) {
    wb::CellValue name = tally.CellNumber(1, r, 3), old_total = tally.CellNumber(1, r, 4),
                  new_total = tally.CellNumber(1, r, 5);
    csv += CsvField(name.is_text() ? name.text() : std::string()) + ',' +
           (old_total.is_number() ? wb::FormatShortest(old_total.number()) : std::string()) + ',' +
           (new_total.is_number() ? wb::FormatShortest(new_total.number()) : std::string()) + ',' +
           Rate(old_total, new_total) + '\n';
  }
  return csv;
}

// One file the command writes, with its role for messages.
struct Output {
  std::string path, role;
};

// Refuses outputs that are inputs of the run (the same file by identity, also through a link or
// a second name), outputs named twice, and targets that cannot be written, before any work.
bool CheckOutputs(const std::vector<Output>& outputs, const std::vector<std::string>& inputs) {
  bool ok = true;
  for (size_t i = 0; i < outputs.size(); ++i) {
    const Output& o = outputs[i];
    std::error_code ec;
    bool refused = false;
    for (const std::string& in : inputs) {
      if (!in.empty() && fs::equivalent(Native(o.path), Native(in), ec)) {
        SayAbout(o.path, o.role + "の出力先が、集計の入力ファイル " + in +
                             " と同じファイルです。入力ファイルは上書きできません。別の名前を指定してください。");
        refused = true;
        break;
      }
    }
    for (size_t j = 0; j < i && !refused; ++j) {
      const bool same = fs::equivalent(Native(o.path), Native(outputs[j].path), ec) ||
                        fs::weakly_canonical(Native(o.path), ec) == fs::weakly_canonical(Native(outputs[j].path), ec);
      if (same) {
        SayAbout(o.path, outputs[j].role + "と" + o.role + "の出力先が同じファイルです。別の名前を指定してください。");
        refused = true;
      }
    }
    if (!refused) {
      try {
        wb::CheckSaveTarget(o.path);
      } catch (const wb::WorkbookError& e) {
        SayAbout(o.path, o.role + "を書き込めません。" + e.message());
        refused = true;
      }
    }
    ok = ok && !refused;
  }
  return ok;
}

// A private folder for building outputs before they replace anything, removed at the end.
class ScratchDir {
 public:
  ScratchDir() {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      fs::path p = base / ("darvik-cli-" + std::to_string(::getpid()) + "-" + std::to_string(attempt));
      if (fs::create_directory(p, ec)) {
        fs::permissions(p, fs::perms::owner_all, ec);
        path_ = p;
      }
    }
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::optional<std::vector<uint8_t>> ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// The content an output will get, built in full before any output is replaced.
struct Staged {
  Output output;
  std::vector<uint8_t> bytes;
  bool to_stdout = false;
};

// A target's content before the command, to put back when a later output fails.
struct Previous {
  bool existed = false;
  std::optional<std::vector<uint8_t>> bytes;  // only for ordinary files
};

Previous Remember(const std::string& path) {
  Previous p;
  std::error_code ec;
  fs::file_status st = fs::status(Native(path), ec);
  p.existed = !ec && fs::exists(st);
  if (p.existed && fs::is_regular_file(st)) p.bytes = ReadBytes(Native(path));
  return p;
}

// Writes every staged output; when one fails, the ones written before it are put back as they
// were, so that the command leaves all of its outputs or none.
bool Commit(const std::vector<Staged>& staged) {
  std::vector<std::pair<const Staged*, Previous>> done;
  for (const Staged& s : staged) {
    if (s.to_stdout) continue;
    Previous before = Remember(s.output.path);
    try {
      wb::WriteFileAtomically(s.output.path, s.bytes);
    } catch (const wb::WorkbookError& e) {
      SayAbout(s.output.path, s.output.role + "を書き込めません。" + e.message());
      for (auto it = done.rbegin(); it != done.rend(); ++it) {
        const std::string& path = it->first->output.path;
        std::error_code ec;
        bool restored = false;
        try {
          if (!it->second.existed) {
            restored = fs::remove(Native(path), ec) && !ec;
          } else if (it->second.bytes) {
            wb::WriteFileAtomically(path, *it->second.bytes);
            restored = true;
          }
        } catch (const wb::WorkbookError&) {
        }
        SayAbout(path, restored ? it->first->output.role + "は書き込む前の状態に戻しました。"
                                : it->first->output.role + "は書き込み済みのままです（元に戻せませんでした）。");
      }
      return false;
    }
    done.emplace_back(&s, std::move(before));
  }
  for (const Staged& s : staged) {
    if (!s.to_stdout) continue;
    std::fwrite(s.bytes.data(), 1, s.bytes.size(), stdout);
    if (std::fflush(stdout) != 0) {
      Say("標準出力に書き込めません。");
      return false;
    }
  }
  return true;
}

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Saves or prints through `write` into the scratch folder and takes the bytes.
template <class F>
bool StageFile(const ScratchDir& scratch, const Output& o, const std::string& file_name, F&& write,
               std::vector<Staged>& staged) {
  if (scratch.path().empty()) {
    SayAbout(o.path, o.role + "を作る一時フォルダーを用意できません。");
    return false;
  }
  const fs::path tmp = scratch.path() / Native(file_name);
  try {
    write(tmp.string());
  } catch (const std::exception& e) {
    SayAbout(o.path, o.role + "を作れません。" + engine::FailureReason(e));
    return false;
  }
  std::optional<std::vector<uint8_t>> bytes = ReadBytes(tmp);
  if (!bytes) {
    SayAbout(o.path, o.role + "を作れません。一時ファイルを読み取れません。");
    return false;
  }
  staged.push_back({o, std::move(*bytes), false});
  return true;
}

#ifdef DARVIK_HAVE_PDF_HELPER
// Prints through darvik-pdf, which sits beside this program: the workbook goes to it as a saved
// .xls in the scratch folder, exactly what a save of the tally would hold.
class PdfHelperPrinter : public PrintHandler {
 public:
  PdfHelperPrinter(fs::path scratch, std::string pdf) : scratch_(std::move(scratch)), pdf_(std::move(pdf)) {}

  void Print(const wb::Workbook& book, int sheet, const wb::CellRange& range) override {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    const fs::path helper = self.parent_path() / "darvik-pdf";
    if (ec || !fs::exists(helper, ec))
      Fail("PDF を作る部品（darvik-pdf）が darvik-cli と同じフォルダーにありません。");
    const std::string in = (scratch_ / "print.xls").string(), err = (scratch_ / "print.err").string();
    wb::WriteFileAtomically(in, wb::WriteWorkbookBytes(book));
    std::vector<std::string> args = {helper.string(), in, std::to_string(sheet), std::to_string(range.row1),
                                     std::to_string(range.col1), std::to_string(range.row2),
                                     std::to_string(range.col2), pdf_};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, helper.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) Fail("PDF を作る部品（darvik-pdf）を起動できません。");
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    std::string reason;
    if (auto bytes = ReadBytes(err)) reason.assign(bytes->begin(), bytes->end());
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
    if (reason.empty()) reason = "PDF を作る部品（darvik-pdf）が途中で終わりました。";
    Fail(reason);
  }

 private:
  [[noreturn]] static void Fail(const std::string& message) {
    throw wb::WorkbookError(wb::WorkbookErrorKind::WriteFailed, message);
  }
  fs::path scratch_;
  std::string pdf_;
};
#endif

}  // namespace

namespace {

// DARVIK_TALLY_THREADS=N works on the houses with N threads (for measuring); unset or not a
// count from 1 to 64: the machine's choice.
int TallyThreads() {
  const char* v = std::getenv("DARVIK_TALLY_THREADS");
  if (!v) return 0;
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(v, &end, 10);
  return errno == 0 && end != v && *end == '\0' && n >= 1 && n <= 64 ? static_cast<int>(n) : 0;
}

}  // namespace

int RunTally(const std::vector<std::string>& args) {
  TallyArgs a;
  if (std::string problem = Parse(args, a); !problem.empty()) return Usage(problem);
#ifndef DARVIK_HAVE_PDF_HELPER
  if (a.pdf) {
    SayAbout(*a.pdf, "この darvik-cli は PDF を出力できません（印刷の部品なしで作られています）。--pdf を外して実行してください。");
    return 2;
  }
#endif
  engine::ProgramState state;
  if (a.type) {
    state.StructureType = *a.type;
  } else {
    state.StructureType = "sitei";
    state.NewStandardPath = *a.table;
  }
  state.ModelHouseFolder = [folder = a.folder] { return folder; };

  std::string error;
  std::vector<std::string> names = ListFolder(a.folder, error);
  if (!error.empty()) {
    SayAbout(a.folder, error);
    return 1;
  }
  try {
    std::string status = engine::CollectModelHouseFiles(names, state);
    Say(status);
  } catch (const engine::TooManyModelHouses& e) {
    const auto found = std::count_if(names.begin(), names.end(),
                                     [](const std::string& n) { return n.find("xls") != std::string::npos; });
    SayAbout(a.folder, std::string(e.what()) + "（「xls」を含む名前のファイルが " + std::to_string(found) + " 個あります）");
    return 1;
  }

  std::vector<Output> outputs;
  if (a.out) outputs.push_back({*a.out, "集計表のブック"});
  if (a.csv && *a.csv != "-") outputs.push_back({*a.csv, "CSV"});
  if (a.pdf) outputs.push_back({*a.pdf, "PDF"});
  if (a.report) outputs.push_back({*a.report, "報告"});
  if (!CheckOutputs(outputs, engine::TallyInputFiles(state, a.program_dir))) return 1;

  EngineWorkbookControl tally, house, table;
  StderrProgress progress(::isatty(::fileno(stderr)) != 0, a.progress);
  StderrMessages messages(a.folder);
  std::vector<engine::Finding> findings;
  engine::RunTally(state, a.program_dir, tally, house, table, progress, messages, findings, TallyThreads());
  ClearProgressLine();

  // The report explains a failed run as well, so it is written either way.
  bool report_ok = true;
  if (a.report) {
    std::vector<Staged> report = {{{*a.report, "報告"}, Bytes("\xEF\xBB\xBF" + engine::FindingsCsv(findings)), false}};
    report_ok = Commit(report);
  }
  if (messages.failed) {
    if (a.out || a.csv || a.pdf) Say("集計が完了しなかったため、集計表の出力ファイルは書きませんでした。");
    return 1;
  }
  if (!report_ok) return 1;

  // Every output is built before the first one replaces anything.
  // Owner files take no row.
  const int32_t rows = state.ModelHouseCount -
                       static_cast<int32_t>(std::count_if(findings.begin(), findings.end(), [](const engine::Finding& f) {
                         return f.kind == engine::FindingKind::OwnerFile;
                       }));
  ScratchDir scratch;
  std::vector<Staged> staged;
  if (a.out) {
    const std::string ext = Native(*a.out).extension().string();
    if (!StageFile(scratch, {*a.out, "集計表のブック"}, "tally" + ext,
                   [&](const std::string& p) { tally.SaveBook(p, 4); }, staged))
      return 1;
    for (const std::string& what : tally.NotCarriedByLastSave()) SayAbout(*a.out, "注意: " + what);
  }
  if (a.csv) {
    try {
      std::string csv = TallyCsv(tally, rows);
      staged.push_back({{*a.csv, "CSV"}, Bytes(csv), *a.csv == "-"});
    } catch (const std::exception& e) {
      Say("集計表を読み取れません。" + engine::FailureReason(e));
      return 1;
    }
  }
#ifdef DARVIK_HAVE_PDF_HELPER
  if (a.pdf) {
    if (!StageFile(scratch, {*a.pdf, "PDF"}, "tally.pdf",
                   [&](const std::string& p) {
                     PdfHelperPrinter printer(scratch.path(), p);
                     tally.SetPrintHandler(&printer);
                     try {
                       engine::PrintTally(tally);
                     } catch (...) {
                       tally.SetPrintHandler(nullptr);
                       throw;
                     }
                     tally.SetPrintHandler(nullptr);
                   },
                   staged))
      return 1;
  }
#endif
  return Commit(staged) ? 0 : 1;
}

}  // namespace darvik::cli
