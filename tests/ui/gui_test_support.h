// What the window tests share: one offscreen QApplication, settings and registry in a scratch
// folder, and the program's message boxes and end recorded instead of shown or done.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>
#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ui/module1.h"
#include "ui/qt_file_dialog.h"

// Readable QStrings in test failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace darvik::ui::testing {

class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Lets queued work run (deferred deletes, the end-of-program check).
  static void Settle();
  // A scratch folder of this test.
  QString Scratch(const QString& name = {}) const;
  // The texts of the recorded message boxes, in order.
  std::vector<QString> MessageTexts() const;

  std::vector<Module1::Message> messages;
  // Called inside a message box, while the code that showed it waits (null: nothing).
  std::function<void(const Module1::Message&)> on_message;
  int ends = 0;

 private:
  std::unique_ptr<QTemporaryDir> scratch_;
};

// The file dialog, answering from a script: a path to pick or confirm, or "" to cancel. It
// records the filter and the name each showing was preset with.
class ScriptedDialog : public CommonDialog {
 public:
  explicit ScriptedDialog(std::deque<std::string> answers) : answers_(std::move(answers)) {}
  void SetCancelError(bool on) override { cancel_error_ = on; }
  void SetInitDir(const std::string&) override {}
  void SetFilter(const std::string& f) override { filter = f; }
  void SetFileName(const std::string& n) override { name_ = n; }
  std::string FileName() const override { return name_; }
  int ShowOpen() override { return ShowSave(); }
  int ShowSave() override {
    presets.push_back(name_);
    const std::string answer = answers_.front();
    answers_.pop_front();
    if (answer.empty()) return cancel_error_ ? engine::kDialogCancelError : 0;
    name_ = answer;
    return 0;
  }
  std::string filter;
  std::vector<std::string> presets;

 private:
  std::deque<std::string> answers_;
  bool cancel_error_ = false;
  std::string name_;
};

// A setting of the main window's section, or "<missing>".
QString StoredPlacement(const char* key);
void StorePlacement(const char* key, const QString& value);
// Runs `action` on the next modal dialog that opens, from the event loop it runs.
void OnNextModal(std::function<void(QWidget*)> action);

// The folders of the shared samples and of the repository's own data ("" when absent).
std::string SharedDir();
std::string RepoDataDir();

}  // namespace darvik::ui::testing
