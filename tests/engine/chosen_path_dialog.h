// A save dialog on which the user confirms one given path, whatever the program proposed.
#pragma once

#include <string>
#include <utility>

#include "engine/save_print.h"

namespace darvik::engine::testing {

class ChosenPathDialog : public FileDialog {
 public:
  explicit ChosenPathDialog(std::string path) : path_(std::move(path)) {}
  void SetCancelError(bool) override {}
  void SetInitDir(const std::string&) override {}
  void SetFilter(const std::string&) override {}
  void SetFileName(const std::string&) override {}
  std::string FileName() const override { return path_; }
  int ShowSave() override { return 0; }

 private:
  std::string path_;
};

}  // namespace darvik::engine::testing
