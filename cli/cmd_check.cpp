// darvik-cli check: recalculates workbooks in full and compares every formula cell with the value
// the file stored.
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/dump_format.h"
#include "cli/now_option.h"
#include "workbook/workbook_file.h"
#include "workbook/core/error.h"
#include "workbook/calc/calculator.h"
#include "workbook/formula/formula_codec.h"
#include "workbook/core/model.h"

namespace darvik::cli {

namespace {

int Usage(const std::string& why) {
  std::fprintf(stderr,
               "darvik-cli: check: %s\nusage: darvik-cli check [--verbose] [--now \"YYYY-MM-DD HH:MM:SS\"|saved] "
               "FILE...\n",
               why.c_str());
  return 2;
}

// stale: cells whose stored value may predate the calculation we compare with, and differs from
// ours: every cell of a workbook set to manual calculation, and with --now saved the cells built
// on the current date or time. They are reported, but not counted as mismatches.
struct Counts {
  long formulas = 0, match = 0, mismatch = 0, unsupported = 0, skipped = 0, stale = 0;
  void Add(const Counts& o) {
    formulas += o.formulas;
    match += o.match;
    mismatch += o.mismatch;
    unsupported += o.unsupported;
    skipped += o.skipped;
    stale += o.stale;
  }
  std::string Text() const {
    return "formulas=" + std::to_string(formulas) + " match=" + std::to_string(match) +
           " mismatch=" + std::to_string(mismatch) + " unsupported=" + std::to_string(unsupported) +
           " skipped=" + std::to_string(skipped);
  }
};

// Numbers agree when they print the same with 15 significant digits; everything else must be
// identical. A stored empty result is the empty text BIFF writes for "".
bool SameValue(const wb::CellValue& stored, const wb::CellValue& computed) {
  if (stored.is_number() && computed.is_number()) {
    double a = stored.number(), b = computed.number();
    if (a == b) return true;
    char x[32], y[32];
    std::snprintf(x, sizeof x, "%.14e", a);
    std::snprintf(y, sizeof y, "%.14e", b);
    return std::string_view(x) == std::string_view(y);
  }
  if (stored.empty() && computed.is_text()) return computed.text().empty();
  return stored == computed;
}

std::string Show(const wb::CellValue& v) {
  switch (v.kind()) {
    case wb::ValueKind::Empty: return "empty";
    case wb::ValueKind::Number: return wb::FormatShortest(v.number());
    case wb::ValueKind::Text: return "\"" + EscapeDumpText(v.text()) + "\"";
    case wb::ValueKind::Bool: return v.boolean() ? "TRUE" : "FALSE";
    case wb::ValueKind::Error: return std::string(wb::ErrorText(v.error()));
  }
  return "?";
}

struct Stored {
  int sheet;
  int32_t row, col;
  wb::CellValue value;
};

// Checks one workbook; false when it cannot be read (the line says why). The last file's
// workbook is left to the end of the process.
bool CheckFile(const std::string& file, bool verbose, const std::optional<NowOption>& now, bool last,
               Counts& counts, long& manual_files, std::ostream& out) {
  std::unique_ptr<wb::Workbook> book;
  try {
    book = wb::LoadWorkbookFile(file);
  } catch (const wb::WorkbookError& e) {
    out << file << ": unreadable: " << EscapeDumpText(e.message()) << '\n';
    std::fprintf(stderr, "darvik-cli: %s: %s\n", file.c_str(), e.message().c_str());
    return false;
  } catch (const std::exception& e) {
    out << file << ": unreadable: " << EscapeDumpText(ReasonOf(e)) << '\n';
    std::fprintf(stderr, "darvik-cli: %s: %s\n", file.c_str(), ReasonOf(e).c_str());
    return false;
  }
  for (const std::string& note : book->package.notes)
    std::fprintf(stderr, "darvik-cli: %s: %s\n", file.c_str(), note.c_str());
  std::vector<Stored> stored;
  for (size_t s = 0; s < book->sheets.size(); ++s)
    book->sheets[s]->ForEachCell([&](int32_t row, const wb::Cell& c) {
      if (c.has_formula() || c.in_array() || c.in_table())
        stored.push_back({static_cast<int>(s), row, c.col, c.value});
    });
  auto calc_owner = std::make_unique<wb::Calculator>(*book);
  wb::Calculator& calc = *calc_owner;
  if (now) ApplyNowOption(*now, *book, calc, file, "TODAY と NOW を使うセルは比較しません。");
  const bool manual = book->calc_mode == 0;
  // "Automatic except tables": Excel leaves data tables to a recalculation asked for by hand, so
  // their cached results may be older than the rest of the book.
  const bool tables_by_hand = book->calc_mode == 0xFFFF;
  try {
    calc.RecalculateAll();
  } catch (const std::exception& e) {
    out << file << ": unreadable: 再計算できません: " << EscapeDumpText(ReasonOf(e)) << '\n';
    return false;
  }

  Counts c;
  std::vector<std::string> details;
  std::map<std::string, long> unsupported_names;
  for (const Stored& s : stored) {
    ++c.formulas;
    const wb::Sheet& sheet = *book->sheets[s.sheet];
    const wb::Cell* cell = sheet.Find(s.row, s.col);
    wb::CellValue computed = cell ? cell->value : wb::CellValue();
    const wb::CellReport* report = calc.Report(s.sheet, s.row, s.col);
    std::string kind;
    std::string what;
    if (report && (!report->unsupported.empty() || report->uses_unsupported)) {
      ++c.unsupported;
      kind = "unsupported";
      for (const std::string& u : report->unsupported) {
        ++unsupported_names[u];
        what += (what.empty() ? "" : ", ") + u;
      }
      if (what.empty()) what = "先行するセルが未対応";
    } else if (report && (report->uses_volatile || report->uses_external)) {
      ++c.skipped;
      continue;
    } else if (SameValue(s.value, computed)) {
      ++c.match;
      continue;
    } else if (manual || (tables_by_hand && cell && cell->in_table()) ||
               (now && now->saved && report && report->uses_clock)) {
      // The file may have been saved without recalculating, or recalculated before the time it
      // records as saved (and in local time, which the file does not record).
      ++c.stale;
      kind = "stale";
    } else {
      ++c.mismatch;
      kind = "mismatch";
    }
    if (!verbose) continue;
    std::string formula;
    if (cell && cell->formula) {
      int32_t hr = s.row, hc = s.col;
      if (const int32_t a = sheet.ArrayIndex(s.row, *cell); a >= 0 && a < static_cast<int32_t>(sheet.arrays.size())) {
        hr = sheet.arrays[a].range.row1;
        hc = sheet.arrays[a].range.col1;
      }
      formula = "=" + EscapeDumpText(wb::RenderFormula(*cell->formula, *book, s.sheet, hr, hc));
    }
    std::string line = "  " + std::to_string(s.sheet + 1) + "!" + wb::CellName(s.row, s.col) + "\t" + kind;
    if (!what.empty()) line += "\t" + EscapeDumpText(what);
    line += "\tstored=" + Show(s.value) + "\tcomputed=" + Show(computed) + "\t" + formula;
    details.push_back(std::move(line));
  }
  out << file << ": " << c.Text();
  if (manual) {
    out << " calc=manual";
    ++manual_files;
  }
  if (c.stale > 0 || manual) out << " stale=" << c.stale;
  out << '\n';
  for (const std::string& d : details) out << d << '\n';
  if (verbose && !unsupported_names.empty()) {
    std::string line = "  unsupported functions:";
    for (const auto& [name, n] : unsupported_names) line += " " + EscapeDumpText(name) + "(" + std::to_string(n) + ")";
    out << line << '\n';
  }
  counts.Add(c);
  if (last) {
    LeaveToExit(std::move(calc_owner));
    LeaveToExit(std::move(book));
  }
  return true;
}

}  // namespace

int RunCheck(const std::vector<std::string>& args) {
  bool verbose = false;
  bool options_done = false;
  std::optional<NowOption> now;
  std::vector<std::string> files;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!options_done && a == "--") {
      options_done = true;
    } else if (!options_done && a == "--verbose") {
      verbose = true;
    } else if (std::string error; !options_done && TakeNowOption(args, i, now, error)) {
      if (!error.empty()) return Usage(error);
    } else if (!options_done && a.size() > 1 && a[0] == '-') {
      return Usage("unknown option " + a);
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) return Usage("FILE is missing");
  std::ios::sync_with_stdio(false);
  Counts total;
  long unreadable = 0, manual_files = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& f = files[i];
    bool ok = false;
    try {
      ok = CheckFile(f, verbose, now, i + 1 == files.size(), total, manual_files, std::cout);
    } catch (const std::bad_alloc&) {
      std::cout << f << ": unreadable: メモリが足りません\n";
      std::fprintf(stderr, "darvik-cli: %s: メモリが足りません。\n", f.c_str());
    }
    if (!ok) ++unreadable;
    std::cout.flush();
  }
  std::cout << "total: files=" << files.size() << " unreadable=" << unreadable << " " << total.Text()
            << " manual=" << manual_files << " stale=" << total.stale << '\n';
  std::cout.flush();
  if (!std::cout) {
    std::fputs("darvik-cli: check: 出力を書き込めません。\n", stderr);
    return 1;
  }
  return unreadable > 0 ? 1 : 0;
}

}  // namespace darvik::cli
