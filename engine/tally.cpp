#include "engine/tally.h"

#include <charconv>
#include <cstdio>
#include <cmath>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "engine/messages.h"
#include "workbook/core/error.h"

namespace darvik::engine {

namespace {

constexpr int16_t kFileType = 4;
constexpr int32_t kTotalRow = 6, kTotalCol = 5;  // E6 of the first sheet
constexpr int32_t kBlockRows = 133, kBlockCols = 10;  // A1:J133
constexpr int32_t kFirstHouseRow = 5;

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

std::string_view TrimSpaces(std::string_view s) {
  // ASCII white space and the full-width space, which Japanese input leaves easily.
  constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";
  for (bool changed = true; changed;) {
    changed = false;
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) {
      s.remove_prefix(1);
      changed = true;
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
      s.remove_suffix(1);
      changed = true;
    }
    if (s.starts_with(kIdeographicSpace)) {
      s.remove_prefix(kIdeographicSpace.size());
      changed = true;
    }
    if (s.ends_with(kIdeographicSpace)) {
      s.remove_suffix(kIdeographicSpace.size());
      changed = true;
    }
  }
  return s;
}

// Text that reads as a number converts, as a plain numeric conversion of the cell's text does:
// surrounding spaces, a sign, thousands separators between digits, a decimal point and an
// exponent. Anything else is no number.
std::optional<double> TextAsNumber(std::string_view text) {
  std::string_view s = TrimSpaces(text);
  std::string plain;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) plain += s[i++];
  bool digits = false, point = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      plain += c;
      digits = true;
    } else if (c == ',' && digits && !point && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9') {
      continue;
    } else if (c == '.' && !point) {
      plain += c;
      point = true;
    } else {
      break;
    }
  }
  if (!digits) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    std::string exp = "e";
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) exp += s[j++];
    size_t first = j;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') exp += s[j++];
    if (j == first) return std::nullopt;
    plain += exp;
    i = j;
  }
  if (i != s.size()) return std::nullopt;
  const char* begin = plain.data();
  if (*begin == '+') ++begin;
  double v = 0;
  auto res = std::from_chars(begin, plain.data() + plain.size(), v);
  if (res.ec != std::errc() || res.ptr != plain.data() + plain.size() || !std::isfinite(v))
    return std::nullopt;
  return v;
}

std::optional<double> AsNumber(const wb::CellValue& v) {
  if (v.is_number()) return v.number();
  if (v.is_text()) return TextAsNumber(v.text());
  return std::nullopt;
}

// The run stops at the first failing step; this carries the failure to show.
struct RunFailure {
  Failure failure;
};

// Runs one workbook step; a failure becomes "WHAT" at PATH with the error's own reason.
template <class F>
auto Step(const std::string& what, const std::string& path, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    throw RunFailure{{what, path, FailureReason(e)}};
  }
}

// Like Step, but a failure is noted as a problem and the check goes on.
template <class F>
bool Check(std::vector<Finding>& problems, const std::string& what, const std::string& path, F&& f) {
  try {
    f();
    return true;
  } catch (const RunFailure&) {
    throw;
  } catch (const std::exception& e) {
    problems.push_back({FindingKind::Problem, path, what, FailureReason(e)});
    return false;
  }
}

constexpr const char kOldTotalNotANumber[] = "旧基準の評点数（1枚目のシートのE6）が数値ではありません。";

double ReadTotal(WorkbookControl& house_view, const std::string& what, const std::string& uncomputed,
                 const std::string& path) {
  wb::CellValue v = Step("モデル家屋の評点数（1枚目のシートのE6）を読み取れません。", path,
                         [&] { return house_view.CellNumber(1, kTotalRow, kTotalCol); });
  // A total in or behind a circle keeps an earlier value: never report that as the house's total.
  std::string problem = Step("モデル家屋の評点数（1枚目のシートのE6）を読み取れません。", path,
                             [&] { return house_view.CellProblem(1, kTotalRow, kTotalCol); });
  if (!problem.empty())
    throw RunFailure{{uncomputed, path, problem}};
  std::optional<double> number = AsNumber(v);
  if (!number) throw RunFailure{{what, path, NotANumberReason(v)}};
  return *number;
}

// Agree to the 15 significant digits a workbook shows.
bool Same15(double a, double b) {
  if (a == b) return true;
  char x[32], y[32];
  std::snprintf(x, sizeof x, "%.15g", a);
  std::snprintf(y, sizeof y, "%.15g", b);
  return std::string_view(x) == y;
}

std::string ColumnName(int32_t col) {
  std::string name;
  for (int32_t c = col; c > 0; c = (c - 1) / 26) name.insert(name.begin(), static_cast<char>('A' + (c - 1) % 26));
  return name;
}

std::string CellName(const std::string& sheet_name, int32_t row, int32_t col) {
  return (sheet_name.empty() ? std::string() : sheet_name + "!") + ColumnName(col) + std::to_string(row);
}

std::string ValueText(const wb::CellValue& v) {
  switch (v.kind()) {
    case wb::ValueKind::Empty: return "（空）";
    case wb::ValueKind::Number: return wb::FormatShortest(v.number());
    case wb::ValueKind::Text: return v.text();
    case wb::ValueKind::Bool: return v.boolean() ? "TRUE" : "FALSE";
    case wb::ValueKind::Error: return std::string(wb::ErrorText(v.error()));
  }
  return {};
}

std::string TotalCell(WorkbookControl& house_view) {
  try {
    return CellName(house_view.SheetName(1), kTotalRow, kTotalCol);
  } catch (const std::exception&) {
    return CellName("", kTotalRow, kTotalCol);
  }
}

struct House {
  std::string name, path;
};

// The table must hold sheet T with something in A1:J133: a table for another structure type
// has its block elsewhere, and pasting an empty block silently leaves every total as it was.
void CheckTable(WorkbookControl& table_view, const std::string& table_path, int16_t t,
                std::vector<Finding>& problems) {
  const int32_t sheets = table_view.SheetCount();
  const std::string advice = "構造の種類と新基準表の組み合わせが正しいか確かめてください。";
  if (sheets < t) {
    problems.push_back({FindingKind::Problem, table_path,
                        "新基準表に、単価表を貼り付ける元の " + std::to_string(t) + " 枚目のシートがありません（シートは " +
                            std::to_string(sheets) + " 枚です）。",
                        advice});
    return;
  }
  for (int32_t r = 1; r <= kBlockRows; ++r)
    for (int32_t c = 1; c <= kBlockCols; ++c)
      if (!table_view.CellNumber(t, r, c).empty()) return;
  problems.push_back({FindingKind::Problem, table_path,
                      "新基準表の " + std::to_string(t) + " 枚目のシート「" + table_view.SheetName(t) +
                          "」の A1:J133 が空です。",
                      advice});
}

// What one house gave. Every house is worked through before anything is written, so that the
// rows go in only once every house is known good, from the same load that was checked.
struct HouseResult {
  bool loaded = false;            // the control holds the house
  bool left_out = false;          // an owner file, which takes no row
  std::vector<Finding> checked;   // found while loading: owner file, lenient reading
  std::vector<Finding> problems;  // what keeps the run from starting
  std::exception_ptr check_error;  // anything else that went wrong while checking
  std::optional<double> stored;   // the total the file cached, when it is a number
  bool recalculated = false;      // the check already recalculated the house
  // The run's part, in the order it is reported: the stale stored total, then the old total; the
  // errors the paste caused and an unchanged total, then the new total. A missing total is where
  // `failure` (or `run_error`) ended the run.
  std::vector<Finding> before_old;
  std::optional<double> old_total;
  std::vector<Finding> after_paste;
  std::optional<double> new_total;
  std::optional<Failure> failure;
  std::exception_ptr run_error;
  // The control that holds the house where the run ended at it, for the house view to show.
  std::unique_ptr<WorkbookControl> kept;
  bool ends_run() const { return failure.has_value() || run_error != nullptr; }
};

// Loads and checks one house as the run will use it: an owner file that cannot be opened is
// left out of the run.
void CheckHouse(WorkbookControl& house_view, const House& h, int16_t t, HouseResult& out) {
  std::vector<Finding>& problems = out.problems;
  try {
    house_view.LoadBook(h.path, kFileType);
    out.loaded = true;
  } catch (const std::exception& e) {
    if (IsOwnerFileName(h.name)) {
      out.checked.push_back({FindingKind::OwnerFile, h.path,
                             "Excel がブックを開いている間に作る所有者ファイルです。",
                             "モデル家屋ではないので集計から外しました。"});
      out.left_out = true;
      return;
    }
    problems.push_back({FindingKind::Problem, h.path, "モデル家屋のブックを開けません。", FailureReason(e)});
    return;
  }
  for (const std::string& note : house_view.LoadNotes())
    out.checked.push_back({FindingKind::ReadLeniently, h.path, note + "。",
                           "Excel で開いて、そのセルやシートが正しいか確かめてください。"});
  // The stored total answers for nearly every house; only one that is no number is recalculated
  // to be sure (a file saved without results).
  Check(problems, "モデル家屋の評点数（1枚目のシートのE6）を読み取れません。", h.path, [&] {
    wb::CellValue v = house_view.CellNumber(1, kTotalRow, kTotalCol);
    out.stored = AsNumber(v);
    if (!out.stored) {
      out.recalculated = true;
      house_view.Recalculate();
      v = house_view.CellNumber(1, kTotalRow, kTotalCol);
    }
    if (!AsNumber(v)) problems.push_back({FindingKind::Problem, h.path, kOldTotalNotANumber, NotANumberReason(v)});
  });
  const int32_t sheets = house_view.SheetCount();
  if (sheets < t)
    problems.push_back({FindingKind::Problem, h.path,
                        "モデル家屋のブックに、新基準表を貼り付ける " + std::to_string(t) + " 枚目のシートがありません（シートは " +
                            std::to_string(sheets) + " 枚です）。",
                        "構造の種類とモデル家屋のフォルダーが合っているか確かめてください。"});
}

// The new standard's table as every house is given it: one workbook, loaded once and read by all.
struct TableSource {
  int16_t sheet = 0;
  std::string path;
  std::optional<int32_t> handle;
  std::optional<Failure> handle_failure;  // why the table cannot be named to the houses
};

// Computes both totals of a checked house: recalculated as loaded, then with the table pasted.
void ComputeHouse(WorkbookControl& house_view, const House& h, const TableSource& table, HouseResult& out) {
  try {
    if (!out.recalculated)  // a house the check recalculated is as a fresh recalculation leaves it
      Step("モデル家屋のブックを再計算できません。", h.path, [&] { house_view.Recalculate(); });
    // The file's cached total may come from another program's arithmetic; the old total is ours,
    // so that the rate shows the new table's effect only.
    const double old_total =
        ReadTotal(house_view, kOldTotalNotANumber, "旧基準の評点数（1枚目のシートのE6）を計算できません。", h.path);
    if (out.stored && !Same15(*out.stored, old_total)) {
      Finding f{FindingKind::StaleTotal, h.path,
                "ファイルに保存されている評点数 " + wb::FormatShortest(*out.stored) + " と、再計算した評点数 " +
                    wb::FormatShortest(old_total) + " が違います。",
                "旧基準の評点数には再計算した値を使いました。"};
      f.cell = TotalCell(house_view);
      f.stored = out.stored;
      f.recalculated = old_total;
      out.before_old.push_back(std::move(f));
    }
    out.old_total = old_total;

    if (!table.handle) throw RunFailure{*table.handle_failure};
    Step("モデル家屋のブックに新基準表を貼り付けられません。", h.path, [&] {
      house_view.CopyRangeFromBook(table.sheet, 1, 1, kBlockRows, kBlockCols, *table.handle, table.sheet, 1, 1,
                                   kBlockRows, kBlockCols);
    });

    // Errors the paste caused explain a total that is no number below, so they come first.
    const std::vector<CellTurnedError> turned = Step(
        "新基準表を貼り付けた後のセルを確かめられません。", h.path, [&] { return house_view.CellsTurnedToError(); });
    for (const CellTurnedError& e : turned) {
      Finding f{FindingKind::ErrorAfterPaste, h.path,
                "新基準表を貼り付けた後、" + CellName(e.sheet_name, e.row, e.col) + " が " + ValueText(e.before) +
                    " からエラー値 " + ValueText(e.after) + " になりました。",
                e.lookup_key ? "検索した値「" + ValueText(*e.lookup_key) + "」が新基準表にない可能性があります。"
                             : std::string()};
      f.cell = CellName(e.sheet_name, e.row, e.col);
      f.formula = e.formula;
      if (e.lookup_key) f.key = ValueText(*e.lookup_key);
      out.after_paste.push_back(std::move(f));
    }

    const double new_total = ReadTotal(
        house_view, "新基準表を貼り付けた後の評点数（1枚目のシートのE6）が数値ではありません。",
        "新基準表を貼り付けた後の評点数（1枚目のシートのE6）を計算できません。", h.path);
    if (new_total == old_total) {
      Finding f{FindingKind::UnchangedTotal, h.path,
                "新基準表を貼り付けても評点数が " + wb::FormatShortest(new_total) + " のまま変わりません。",
                "新基準表と、貼り付ける " + std::to_string(table.sheet) + " 枚目のシートが正しいか確かめてください。"};
      f.cell = TotalCell(house_view);
      f.stored = old_total;
      f.recalculated = new_total;
      out.after_paste.push_back(std::move(f));
    }
    out.new_total = new_total;
  } catch (const RunFailure& failure) {
    out.failure = failure.failure;
  } catch (...) {
    out.run_error = std::current_exception();
  }
}

// How many threads work on the houses: the machine's, capped, never more than the houses.
size_t WorkerCount(int requested, size_t houses) {
  // A tally is a few hundred houses at most: more threads would add more start-up and memory
  // than they save, and take the machine from the user's other work.
  constexpr size_t kMaxWorkers = 8;
  size_t n = requested > 0 ? static_cast<size_t>(requested) : std::min<size_t>(std::thread::hardware_concurrency(), kMaxWorkers);
  return std::max<size_t>(1, std::min(n, houses));
}

// How many houses the workers have finished, told to the progress sink by the calling thread
// alone (a window's sink must not be called from another thread).
class HousesDone {
 public:
  HousesDone(ProgressSink& progress, size_t total) : progress_(progress), total_(total) {}
  // From a worker, once per house.
  void Finished() {
    {
      std::lock_guard lock(mutex_);
      ++done_;
    }
    changed_.notify_one();
  }
  void WorkerStarted() {
    std::lock_guard lock(mutex_);
    ++workers_;
  }
  void WorkerEnded() {
    {
      std::lock_guard lock(mutex_);
      --workers_;
    }
    changed_.notify_one();
  }
  // On the calling thread while the workers run: returns when every worker has ended.
  void TellUntilDone() {
    std::unique_lock lock(mutex_);
    for (size_t seen = SIZE_MAX;;) {
      changed_.wait(lock, [&] { return workers_ == 0 || done_ != seen; });
      seen = done_;
      const bool ended = workers_ == 0;
      lock.unlock();
      Tell(seen, ended);
      if (ended) return;
      lock.lock();
    }
  }
  // On the calling thread when it does the work itself.
  void TellFromCaller() {
    size_t done;
    {
      std::lock_guard lock(mutex_);
      done = done_;
    }
    Tell(done, done == total_);
  }

 private:
  void Tell(size_t done, bool last) {
    // A repaint per house would cost more than a house: a few times a second is a sign of life.
    const auto now = std::chrono::steady_clock::now();
    if (done == told_ || (!last && now - told_at_ < std::chrono::milliseconds(50))) return;
    told_ = done;
    told_at_ = now;
    // Only a sign of life: a sink that fails here must not stop the run, nor leave the workers
    // running when the calling thread unwinds.
    try {
      progress_.HousesChecked(static_cast<int>(done), static_cast<int>(total_));
    } catch (...) {
    }
  }

  ProgressSink& progress_;
  const size_t total_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t done_ = 0;
  size_t workers_ = 0;
  size_t told_ = 0;
  std::chrono::steady_clock::time_point told_at_{};
};

// Checks every house and, with `compute`, computes those that pass. Each worker thread has its
// own control; the table is shared, only read. A house's result depends on its file and the
// table alone, so it is the same for any number of threads. Returns the control holding the
// house the view is to show (the house a failure ended the run at, else the last house worked
// on); null when the work was done in `house_view` itself.
std::unique_ptr<WorkbookControl> WorkThroughHouses(WorkbookControl& house_view, const std::vector<House>& houses,
                                                   const TableSource& table, bool compute, int threads,
                                                   ProgressSink& progress, std::vector<HouseResult>& results) {
  HousesDone done(progress, houses.size());
  results.clear();
  results.resize(houses.size());
  std::atomic<size_t> next{0};
  // The first house (in order) whose run failed: the run ends there, so later houses need only
  // their check, which may still find problems that are shown instead.
  std::atomic<size_t> first_failure{houses.size()};

  auto one_house = [&](WorkbookControl& control, size_t k) {
    HouseResult& r = results[k];
    try {
      CheckHouse(control, houses[k], table.sheet, r);
    } catch (...) {
      r.check_error = std::current_exception();
      return;
    }
    if (!compute || r.left_out || !r.problems.empty() || k > first_failure.load()) return;
    ComputeHouse(control, houses[k], table, r);
    if (r.ends_run()) {
      size_t f = first_failure.load();
      while (k < f && !first_failure.compare_exchange_weak(f, k)) {
      }
    }
  };

  std::unique_ptr<WorkbookControl> first = house_view.NewControl();
  if (!first) {
    // A control that cannot give another does all the work itself, in order.
    for (size_t k = 0; k < houses.size(); ++k) {
      one_house(house_view, k);
      done.Finished();
      done.TellFromCaller();
    }
    return nullptr;
  }
  // A worker keeps its control, and so the memory of the workbooks it loads, to itself: memory
  // freed by another thread than the one that took it makes the allocator's locks contend. Its
  // control goes when it has no more houses, unless it holds the last house loaded so far.
  std::mutex last_mutex;
  std::unique_ptr<WorkbookControl> last;  // holds house `last_index`
  size_t last_index = 0;
  auto work = [&](std::unique_ptr<WorkbookControl> control, bool on_caller) {
    size_t holds = SIZE_MAX;  // the house the control holds, if any
    for (size_t k; (k = next.fetch_add(1)) < houses.size();) {
      struct Tell {  // every way out of this house counts it as done
        HousesDone& done;
        bool on_caller;
        ~Tell() {
          done.Finished();
          if (on_caller) done.TellFromCaller();
        }
      } tell{done, on_caller};
      HouseResult& r = results[k];
      try {
        if (!control) control = house_view.NewControl();
      } catch (...) {
      }
      // Nothing may leave a worker thread (that ends the program): what escapes the house's own
      // handlers (memory running out while a failure is noted) fails its check instead.
      try {
        if (!control) {
          r.check_error = std::make_exception_ptr(
              wb::WorkbookError(wb::WorkbookErrorKind::InvalidArgument, "モデル家屋のブックを用意できません。"));
          continue;
        }
        one_house(*control, k);
      } catch (...) {
        r.check_error = std::current_exception();
        continue;
      }
      if (r.loaded) holds = k;  // a load that fails leaves the control as it was
      if (r.ends_run()) {
        r.kept = std::move(control);  // the view may have to show this house as the run left it
        holds = SIZE_MAX;
      }
    }
    if (control && holds != SIZE_MAX) {
      std::lock_guard lock(last_mutex);
      if (!last || holds > last_index) {
        std::swap(last, control);
        last_index = holds;
      }
    }
  };
  const size_t count = WorkerCount(threads, houses.size());
  if (count == 1) {
    work(std::move(first), true);
  } else {
    // The calling thread only waits and tells the progress: a thread started beside a busy one
    // shares its processor until the system moves it, for much of a tally's few milliseconds.
    std::vector<std::thread> pool;
    pool.reserve(count);
    for (size_t i = 0; i < count; ++i) {
      done.WorkerStarted();
      try {
        // The others make their controls themselves.
        pool.emplace_back([&work, &done](std::unique_ptr<WorkbookControl> control) {
          work(std::move(control), false);
          done.WorkerEnded();
        }, std::move(first));
      } catch (...) {
        done.WorkerEnded();
        break;  // fewer threads: the houses are shared out among those there are
      }
    }
    if (!pool.empty()) done.TellUntilDone();
    for (std::thread& t : pool) t.join();
    if (pool.empty()) work(std::move(first), true);
  }

  // The view shows the house the run ended at; else (also when problems keep the run from
  // starting) the last house loaded.
  bool stopped = false;
  for (const HouseResult& r : results) stopped = stopped || r.check_error || !r.problems.empty();
  if (!stopped)
    for (HouseResult& r : results)
      if (r.ends_run()) return std::move(r.kept);
  // A house whose run would have ended keeps its control apart from the others.
  std::unique_ptr<WorkbookControl>* shown = &last;
  size_t shown_index = last ? last_index : 0;
  for (size_t k = 0; k < results.size(); ++k)
    if (results[k].kept && (!*shown || k > shown_index)) shown = &results[k].kept, shown_index = k;
  return std::move(*shown);
}

void Run(const ProgramState& state, const std::string& program_folder, WorkbookControl& tally_view,
         WorkbookControl& house_view, WorkbookControl& table_view, ProgressSink& progress,
         MessageSink& messages, std::vector<Finding>& findings, int threads) {
  std::vector<Finding> problems;
  const std::string template_path = JoinFolder(program_folder, "NDarvik.xls");
  const CatalogueRow& row = StructureCatalogue::Lookup(state.StructureType);
  const std::string table_path = TablePath(state, program_folder);
  const int16_t table_sheet = row.TableSheet;

  if (Check(problems, "上昇率集計表のひな形（NDarvik.xls）を開けません。", template_path,
            [&] { tally_view.LoadBook(template_path, kFileType); })) {
    Step("上昇率集計表のひな形を準備できません。", template_path, [&] { tally_view.Flag34(true); });
    Step("上昇率集計表に構造の名前を書き込めません。", template_path,
         [&] { tally_view.CellText(1, 2, 4, std::string(row.TallyLabel)); });
  }
  if (Check(problems,
            table_path.empty() ? "新基準表のファイルが選ばれていません。「新基準表を設定」で新基準のファイルを選んでください。"
                               : "新基準表のブックを開けません。",
            table_path, [&] { table_view.LoadBook(table_path, kFileType); })) {
    Check(problems, "新基準表のブックを再計算できません。", table_path, [&] { table_view.Recalculate(); });
    Check(problems, "新基準表のブックを確かめられません。", table_path,
          [&] { CheckTable(table_view, table_path, table_sheet, problems); });
  }

  if (problems.empty()) messages.Show(kMsgTallyStart);

  if (state.ModelHouseCount == 0) {
    if (!problems.empty()) {
      findings.insert(findings.end(), problems.begin(), problems.end());
      messages.ShowProblems(problems);
      return;
    }
    messages.ShowFailure(kMsgNoModelHouses);
    return;
  }

  const int16_t n = state.ModelHouseCount;
  std::vector<House> houses;
  bool ends_at_empty_slot = false;
  for (int16_t i = 1; i <= n; ++i) {
    const std::string& name = state.ModelHouseFiles.at(i);
    if (name.empty()) {
      ends_at_empty_slot = true;  // the run ends silently there, as it always has
      break;
    }
    const std::string folder = state.ModelHouseFolder ? state.ModelHouseFolder() : std::string();
    houses.push_back({name, JoinFolder(folder, name)});
  }

  // Every house is checked (and, while no problem stops the run, computed) before the first row
  // is written, so that one look fixes every problem. The table is named to the houses once.
  // Program files with problems leave the houses to be checked only.
  const bool compute = problems.empty();
  TableSource table{table_sheet, table_path, std::nullopt, std::nullopt};
  if (compute) {
    try {
      table.handle = Step("新基準表のブックを参照できません。", table_path, [&] { return table_view.BookHandle(); });
    } catch (const RunFailure& f) {
      table.handle_failure = f.failure;  // ends the run at the first house's paste
    }
  }
  std::vector<HouseResult> results;
  std::unique_ptr<WorkbookControl> shown = WorkThroughHouses(house_view, houses, table, compute, threads, progress, results);
  // The house view shows the house the run ended with, as if the run had loaded it there.
  if (shown) house_view.SwapBook(*shown);

  for (HouseResult& r : results) {
    if (r.check_error) std::rethrow_exception(r.check_error);
    findings.insert(findings.end(), r.checked.begin(), r.checked.end());
    problems.insert(problems.end(), r.problems.begin(), r.problems.end());
  }
  if (!problems.empty()) {
    findings.insert(findings.end(), problems.begin(), problems.end());
    messages.ShowProblems(problems);
    return;
  }

  size_t count = 0;
  for (const HouseResult& r : results) count += r.left_out ? 0 : 1;
  progress.SetMin(0);
  progress.SetMax(ends_at_empty_slot ? n : static_cast<double>(count));
  progress.SetValue(progress.Min());

  int32_t i = 0;
  for (size_t k = 0; k < houses.size(); ++k) {
    HouseResult& res = results[k];
    if (res.left_out) continue;
    const House& h = houses[k];
    ++i;
    progress.SetValue(i);
    progress.SetCurrentFile(h.path);
    progress.SetCounterText(std::to_string(i));

    const int32_t r = kFirstHouseRow + i - 1;
    Step("上昇率集計表に家屋名を書き込めません。", h.path,
         [&] { tally_view.CellText(1, r, 3, HouseLabel(h.name)); });
    findings.insert(findings.end(), res.before_old.begin(), res.before_old.end());
    if (!res.old_total) {
      if (res.run_error) std::rethrow_exception(res.run_error);
      throw RunFailure{*res.failure};
    }
    Step("上昇率集計表に旧基準の評点数を書き込めません。", h.path,
         [&] { tally_view.CellNumber(1, r, 4, *res.old_total); });
    findings.insert(findings.end(), res.after_paste.begin(), res.after_paste.end());
    if (!res.new_total) {
      if (res.run_error) std::rethrow_exception(res.run_error);
      throw RunFailure{*res.failure};
    }
    Step("上昇率集計表に新基準の評点数を書き込めません。", h.path,
         [&] { tally_view.CellNumber(1, r, 5, *res.new_total); });
  }
  if (ends_at_empty_slot) {
    progress.SetValue(static_cast<double>(count) + 1);
    return;
  }

  Step("上昇率集計表を仕上げられません。", template_path, [&] {
    tally_view.Property4(2);
    tally_view.Property5(2);
    tally_view.Action229();
  });
}

}  // namespace

std::string JoinFolder(const std::string& folder, const std::string& name) {
  return folder + kPathSeparator + name;
}

std::string HouseLabel(const std::string& name) {
  // A name from Japanese Windows may be Shift-JIS: the label is text either way.
  const std::string file_name = FileNameText(name);
  // A workbook's extension goes whole: "house001.xlsx" is "house001", not "house001.".
  for (std::string_view ext : {".xlsx", ".xlsm", ".xls"}) {
    if (file_name.size() < ext.size()) continue;
    std::string_view tail = std::string_view(file_name).substr(file_name.size() - ext.size());
    bool same = true;
    for (size_t i = 0; i < ext.size(); ++i) {
      char c = tail[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      same = same && c == ext[i];
    }
    if (same) return file_name.size() == ext.size() ? file_name : file_name.substr(0, file_name.size() - ext.size());
  }
  // Other names that hold "xls" lose their last four characters, as they always did.
  // Characters, not bytes: a Japanese name must not be cut inside a character.
  size_t end = file_name.size();
  for (int dropped = 0; dropped < 4 && end > 0; ++dropped) {
    --end;
    while (end > 0 && IsContinuation(static_cast<unsigned char>(file_name[end]))) --end;
  }
  if (end == 0) return file_name;
  return file_name.substr(0, end);
}

void RunTally(const ProgramState& state, const std::string& program_folder,
              WorkbookControl& tally_view, WorkbookControl& house_view,
              WorkbookControl& table_view, ProgressSink& progress, MessageSink& messages,
              std::vector<Finding>& findings, int threads) {
  findings.clear();
  try {
    // Findings are shown before the failure they may explain; problems are shown by the run.
    auto show_findings = [&] {
      std::vector<Finding> worth;
      for (const Finding& f : findings)
        if (f.kind != FindingKind::Problem) worth.push_back(f);
      if (!worth.empty()) messages.ShowFindings(worth);
    };
    try {
      Run(state, program_folder, tally_view, house_view, table_view, progress, messages, findings, threads);
      show_findings();
    } catch (const RunFailure& failure) {
      show_findings();
      messages.ShowStepFailure(failure.failure);
    } catch (const std::exception& e) {
      // A sink or the state failing outside the workbook steps.
      messages.ShowFailure("集計を続けられません。\n理由: " + FailureReason(e));
    }
  } catch (...) {
    // The message itself could not be shown; the run is over either way and must not throw.
  }
}

void RunTally(const ProgramState& state, const std::string& program_folder,
              WorkbookControl& tally_view, WorkbookControl& house_view,
              WorkbookControl& table_view, ProgressSink& progress, MessageSink& messages) {
  std::vector<Finding> findings;
  RunTally(state, program_folder, tally_view, house_view, table_view, progress, messages, findings);
}

std::string TablePath(const ProgramState& state, const std::string& program_folder) {
  const CatalogueRow& row = StructureCatalogue::Lookup(state.StructureType);
  return row.TableWorkbook.empty() ? state.NewStandardPath
                                   : JoinFolder(program_folder, std::string(row.TableWorkbook));
}

std::vector<std::string> TallyInputFiles(const ProgramState& state, const std::string& program_folder) {
  std::vector<std::string> files = {JoinFolder(program_folder, "NDarvik.xls"), TablePath(state, program_folder)};
  const std::string folder = state.ModelHouseFolder ? state.ModelHouseFolder() : std::string();
  for (int16_t i = 1; i <= state.ModelHouseCount && i < static_cast<int16_t>(state.ModelHouseFiles.size()); ++i)
    if (!state.ModelHouseFiles[i].empty()) files.push_back(JoinFolder(folder, state.ModelHouseFiles[i]));
  return files;
}

bool IsOwnerFileName(const std::string& file_name) { return file_name.starts_with("~$"); }

void MessageSink::ShowStepFailure(const Failure& f) { ShowFailure(FailureMessage(f.what, f.path, f.reason)); }

void MessageSink::ShowProblems(const std::vector<Finding>& problems) { ShowFailure(ProblemsMessage(problems)); }

void MessageSink::ShowFindings(const std::vector<Finding>& findings) { Show(FindingsMessage(findings)); }

}  // namespace darvik::engine
