// Small pieces shared by the package reader and writer: relationship and content types, the
// order of a worksheet's and a workbook's children, name tables.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace darvik::wb::xlsx {

inline constexpr std::string_view kNsMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr std::string_view kNsRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view kNsPkgRel = "http://schemas.openxmlformats.org/package/2006/relationships";

inline constexpr std::string_view kRelOfficeDocument =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
inline constexpr std::string_view kRelWorksheet =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
inline constexpr std::string_view kRelStyles =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
inline constexpr std::string_view kRelSharedStrings =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings";

inline constexpr std::string_view kTypeWorkbook =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
inline constexpr std::string_view kTypeWorkbookMacro = "application/vnd.ms-excel.sheet.macroEnabled.main+xml";
inline constexpr std::string_view kTypeWorksheet =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
inline constexpr std::string_view kTypeStyles =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml";
inline constexpr std::string_view kTypeSharedStrings =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml";
inline constexpr std::string_view kTypeRels = "application/vnd.openxmlformats-package.relationships+xml";

// Part names compare without regard to ASCII case.
inline std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// Relationship type names end in a word that says what the target is ("/worksheet"); files of
// the strict schema use other prefixes for the same words.
inline std::string_view RelKind(std::string_view type) {
  size_t slash = type.rfind('/');
  return slash == std::string_view::npos ? type : type.substr(slash + 1);
}

// The children of a worksheet in the order the schema gives them; 0 for a name not listed.
inline int WorksheetRank(std::string_view local) {
  static constexpr std::string_view kOrder[] = {
      "sheetPr", "dimension", "sheetViews", "sheetFormatPr", "cols", "sheetData", "sheetCalcPr",
      "sheetProtection", "protectedRanges", "scenarios", "autoFilter", "sortState", "dataConsolidate",
      "customSheetViews", "mergeCells", "phoneticPr", "conditionalFormatting", "dataValidations",
      "hyperlinks", "printOptions", "pageMargins", "pageSetup", "headerFooter", "rowBreaks",
      "colBreaks", "customProperties", "cellWatches", "ignoredErrors", "smartTags", "drawing",
      "legacyDrawing", "legacyDrawingHF", "drawingHF", "picture", "oleObjects", "controls",
      "webPublishItems", "tableParts", "extLst"};
  for (size_t i = 0; i < std::size(kOrder); ++i)
    if (kOrder[i] == local) return static_cast<int>(i + 1) * 10;
  return 0;
}

inline int WorkbookRank(std::string_view local) {
  static constexpr std::string_view kOrder[] = {
      "fileVersion", "fileSharing", "workbookPr", "workbookProtection", "bookViews", "sheets",
      "functionGroups", "externalReferences", "definedNames", "calcPr", "oleSize",
      "customWorkbookViews", "pivotCaches", "smartTagPr", "smartTagTypes", "webPublishing",
      "fileRecoveryPr", "webPublishObjects", "extLst"};
  for (size_t i = 0; i < std::size(kOrder); ++i)
    if (kOrder[i] == local) return static_cast<int>(i + 1) * 10;
  return 0;
}

inline constexpr std::string_view kFillPatterns[] = {
    "none", "solid", "mediumGray", "darkGray", "lightGray", "darkHorizontal", "darkVertical",
    "darkDown", "darkUp", "darkGrid", "darkTrellis", "lightHorizontal", "lightVertical", "lightDown",
    "lightUp", "lightGrid", "lightTrellis", "gray125", "gray0625"};
inline constexpr std::string_view kBorderStyles[] = {
    "none", "thin", "medium", "dashed", "dotted", "thick", "double", "hair", "mediumDashed",
    "dashDot", "mediumDashDot", "dashDotDot", "mediumDashDotDot", "slantDashDot"};
inline constexpr std::string_view kHAligns[] = {"general", "left", "center", "right", "fill",
                                                "justify", "centerContinuous", "distributed"};
inline constexpr std::string_view kVAligns[] = {"top", "center", "bottom", "justify", "distributed"};

// Built-in defined names: code -> name after "_xlnm.".
inline constexpr std::string_view kBuiltinNames[] = {
    "Consolidate_Area", "Auto_Open", "Auto_Close", "Extract", "Database", "Criteria", "Print_Area",
    "Print_Titles", "Recorder", "Data_Form", "Auto_Activate", "Auto_Deactivate", "Sheet_Title",
    "_FilterDatabase"};

}  // namespace darvik::wb::xlsx
