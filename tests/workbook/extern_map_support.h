// What every EXTERNSHEET map of the tests and fuzz checks does alike, over a workbook.
#pragma once

#include <cstdint>
#include <string_view>

#include "workbook/core/model.h"
#include "workbook/formula/formula_codec.h"

namespace darvik::test {

// A later version's function is the workbook's hidden defined name of that spelling; an
// external name keeps its EXTERNSHEET index.
class WorkbookExternMap : public wb::ExternSheetMap {
 public:
  explicit WorkbookExternMap(const wb::Workbook& book) : names_of_(book) {}
  uint16_t FutureFunction(std::string_view name) override {
    for (size_t i = 0; i < names_of_.names.size(); ++i)
      if (names_of_.names[i].name == name) return static_cast<uint16_t>(i + 1);
    return 0;
  }
  uint16_t IndexForExternName(int32_t extern_sheet) override { return static_cast<uint16_t>(extern_sheet); }

 private:
  const wb::Workbook& names_of_;
};

}  // namespace darvik::test
