// The rate-of-increase tally run.
#pragma once

#include <string>
#include <vector>

#include "engine/findings.h"
#include "engine/program_state.h"
#include "workbook/workbook_control.h"

namespace darvik::engine {

class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual double Min() const = 0;
  virtual void SetMin(double v) = 0;
  virtual void SetMax(double v) = 0;
  virtual void SetValue(double v) = 0;
  // The counter text; the sink repaints it at once.
  virtual void SetCounterText(const std::string& text) = 0;
  // The house being worked on, just before its counter text.
  virtual void SetCurrentFile(const std::string& path) { (void)path; }
  // While the houses are read and checked, before the first row: how many of `total` are done
  // so far, from the calling thread, at most every few tens of milliseconds and once at the end,
  // so that a slow folder does not leave the window without a sign of life.
  virtual void HousesChecked(int done, int total) {
    (void)done;
    (void)total;
  }
};

// A failure that ends the run, in parts.
struct Failure {
  std::string what, path, reason;
};

class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // Shows the text with an OK button under the application's title; returns when dismissed.
  virtual void Show(const std::string& text) = 0;
  // A message that says the run could not do its work (a file that cannot be used, no houses);
  // shown like any other message unless the sink wants to tell them apart (darvik-cli does).
  virtual void ShowFailure(const std::string& text) { Show(text); }
  // The failure that ended the run at one step: by default FailureMessage(what, path, reason).
  virtual void ShowStepFailure(const Failure& f);
  // The problems found before the run, every one of them; the run has not started.
  virtual void ShowProblems(const std::vector<Finding>& problems);
  // The findings of a run worth the user's attention (stale totals, cells turned into errors,
  // unchanged totals, owner files); shown once, before a failure that ended the run, if any.
  virtual void ShowFindings(const std::vector<Finding>& findings);
};

// Runs the tally over the collected model houses. Never throws.
//
// Before the first row it checks every input the run needs (the template, the table, every
// house) and, finding problems, shows them all at once and stops. During the run a failure ends
// it at that step with one message, keeping the rows already written. Every house is recalculated
// after loading, so both of its totals come from the same engine. `findings` receives everything
// the run found (also what was shown), in the order found.
//
// Each house is loaded once: checked and computed in one pass, on `threads` threads (0: as many
// as the machine has, up to 8; never more than the houses) when `house_view` can give controls
// of its own (WorkbookControl::NewControl), on the calling thread otherwise. Rows, sinks and
// findings are the same for any number of threads: only the calling thread writes the tally and
// calls the sinks, in house order, once every house is known. Afterwards `house_view` holds the
// house the run ended with.
void RunTally(const ProgramState& state, const std::string& program_folder,
              WorkbookControl& tally_view, WorkbookControl& house_view,
              WorkbookControl& table_view, ProgressSink& progress, MessageSink& messages,
              std::vector<Finding>& findings, int threads = 0);
void RunTally(const ProgramState& state, const std::string& program_folder,
              WorkbookControl& tally_view, WorkbookControl& house_view,
              WorkbookControl& table_view, ProgressSink& progress, MessageSink& messages);

// The separator between folder and file name in the paths the tally builds and shows.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// The files a run reads: the template, the table and every collected house (owner files too).
std::vector<std::string> TallyInputFiles(const ProgramState& state, const std::string& program_folder);

// The table workbook the structure type names.
std::string TablePath(const ProgramState& state, const std::string& program_folder);

// "~$name.xls": what Excel leaves beside a workbook it has open.
bool IsOwnerFileName(const std::string& file_name);

// Folder text, separator and file name, as the tally and the program files are addressed. The
// separator is always inserted, also after a folder that already ends in one.
std::string JoinFolder(const std::string& folder, const std::string& name);

// The tally's label for a model-house file: the name without its extension ".xls", ".xlsx" or
// ".xlsm" in any case ("house01.xls" -> "house01", "house01.xlsx" -> "house01"); another name
// loses its last four characters. A name that would leave nothing keeps its whole text, since an
// empty label would not say which house the row is.
std::string HouseLabel(const std::string& file_name);

}  // namespace darvik::engine
