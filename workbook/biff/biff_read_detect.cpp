// Opening a workbook file: reading its bytes read-only, recognising what it is, and taking the
// workbook stream out of the compound file.
#include <new>
#include <string_view>

#include "workbook/biff/biff_read_internal.h"
#include "workbook/biff/biff_reader.h"
#include "workbook/biff/biff_stream.h"
#include "workbook/cfb/cfb.h"
#include "workbook/core/error.h"
#include "workbook/io/atomic_file.h"

namespace darvik::wb {

namespace {

constexpr uintmax_t kMaxFileSize = uintmax_t{1} << 30;  // far beyond any real .xls

[[noreturn]] void NotWorkbook(const std::string& what) {
  throw WorkbookError(WorkbookErrorKind::NotWorkbook,
                      "Excel ブックではありません（" + what + "のファイルです）。");
}

bool StartsWith(std::span<const uint8_t> b, std::string_view s) {
  return b.size() >= s.size() && std::equal(s.begin(), s.end(), b.begin(),
                                            [](char c, uint8_t x) { return static_cast<uint8_t>(c) == x; });
}

bool Contains(std::span<const uint8_t> b, std::string_view s, bool ignore_case) {
  if (s.empty() || b.size() < s.size()) return false;
  auto low = [&](uint8_t c) { return ignore_case && c >= 'A' && c <= 'Z' ? c + 32 : c; };
  for (size_t i = 0; i + s.size() <= b.size(); ++i) {
    size_t k = 0;
    while (k < s.size() && low(b[i + k]) == static_cast<uint8_t>(s[k])) ++k;
    if (k == s.size()) return true;
  }
  return false;
}

// What a stand-alone BIFF2-BIFF4 stream holds, from its BOF record; empty if it is none.
std::string OldBiffKind(std::span<const uint8_t> b) {
  const OldBof bof = OldBofOf(b);
  if (!bof.version) return {};
  const std::string v = std::to_string(bof.version);
  switch (bof.type) {
    case 0x0010: return "Excel " + v + ".x のワークシート（BIFF" + v + "）形式";
    case 0x0020: return "Excel " + v + ".x のグラフ（BIFF" + v + "）形式";
    case 0x0040: return "Excel " + v + ".x のマクロシート（BIFF" + v + "）形式";
    case 0x0100: return "Excel " + v + ".x のブック（BIFF" + v + "W）形式";
  }
  return "Excel " + v + ".x（BIFF" + v + "）形式";
}

// A BIFF5/BIFF8 workbook stream on its own, without the compound file around it.
bool IsBareWorkbookStream(std::span<const uint8_t> b) {
  return b.size() >= 8 && biff::Get16(b, 0) == biff::rec::kBof && biff::Get16(b, 6) == 0x0005;
}

bool LooksLikeText(std::span<const uint8_t> b) {
  size_t n = std::min<size_t>(b.size(), 8192);
  size_t odd = 0;
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = b[i];
    if (c == 0) return false;
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != 0x0C && c != 0x1A) ++odd;
  }
  return odd * 50 <= n;
}

// Names the format of bytes that are not a compound file, for the message.
[[noreturn]] void RefuseOtherFormat(std::span<const uint8_t> b) {
  if (b.empty())
    throw WorkbookError(WorkbookErrorKind::NotWorkbook, "Excel ブックではありません（空のファイルです）。");
  std::string old = OldBiffKind(b);
  if (!old.empty()) NotWorkbook(old);
  if (StartsWith(b, "PK\x03\x04") || StartsWith(b, "PK\x05\x06")) {
    if (Contains(b, "xl/", false)) NotWorkbook("Excel 2007 以降のブック（.xlsx）形式");
    if (Contains(b, "application/vnd.oasis.opendocument.spreadsheet", false))
      NotWorkbook("OpenDocument スプレッドシート（.ods）形式");
    NotWorkbook("ZIP 形式");
  }
  if (StartsWith(b, "%PDF")) NotWorkbook("PDF 形式");
  if (StartsWith(b, "{\\rtf")) NotWorkbook("RTF 形式");
  size_t i = 0;
  if (StartsWith(b, "\xEF\xBB\xBF")) i = 3;
  while (i < b.size() && (b[i] == ' ' || b[i] == '\t' || b[i] == '\r' || b[i] == '\n')) ++i;
  std::span<const uint8_t> head = b.subspan(i, std::min<size_t>(b.size() - i, 4096));
  if (!head.empty() && head[0] == '<') {
    if (Contains(head, "urn:schemas-microsoft-com:office:spreadsheet", true))
      NotWorkbook("XML スプレッドシート 2003 形式");
    if (Contains(head, "<html", true) || Contains(head, "<!doctype html", true) ||
        Contains(head, "<table", true))
      NotWorkbook("HTML 形式");
    if (StartsWith(head, "<?xml")) NotWorkbook("XML 形式");
  }
  if (LooksLikeText(b)) NotWorkbook("CSV またはテキスト形式");
  NotWorkbook("不明な形式");
}

// A compound file without a workbook stream: name what it holds.
[[noreturn]] void RefuseOtherDocument(const cfb::CompoundFile& cf) {
  bool info = false, package = false;
  for (const std::string& p : cf.StreamPaths()) {
    if (p == "EncryptionInfo") info = true;
    if (p == "EncryptedPackage") package = true;
    if (p == "WordDocument") NotWorkbook("Word 文書形式");
    if (p == "PowerPoint Document") NotWorkbook("PowerPoint プレゼンテーション形式");
  }
  if (info && package)  // a password-protected .xlsx: the package sits encrypted in a compound file
    throw WorkbookError(WorkbookErrorKind::Encrypted,
                        "パスワードで保護されているため開けません（暗号化された Excel 2007 以降のブックです）。");
  NotWorkbook("ブックを含まない複合ドキュメント形式");
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// `owned`: the vector `bytes` views, when the reader may free it once the streams are out of
// the container, so that a large file's bytes and its workbook stream are not both held while
// the cells are built.
std::unique_ptr<Workbook> ReadBytes(std::span<const uint8_t> bytes, const ReadSettings& settings,
                                    std::vector<uint8_t>* owned = nullptr) {
  if (!cfb::CompoundFile::HasSignature(bytes)) {
    // A bare BIFF5/BIFF8 workbook stream without the container: read it as it is.
    if (IsBareWorkbookStream(bytes)) return ReadWorkbookStream(bytes, 0, settings);
    if (OldWorksheetVersion(bytes)) return ReadOldWorksheetStream(bytes);
    RefuseOtherFormat(bytes);
  }
  cfb::CompoundFile cf = cfb::CompoundFile::Open(bytes);
  std::vector<std::string> paths = cf.StreamPaths();
  std::string chosen;
  int hint = 0;
  for (const std::string& p : paths)
    if (SameName(p, "Workbook")) chosen = p, hint = 8;
  if (chosen.empty())
    for (const std::string& p : paths)
      if (SameName(p, "Book")) chosen = p, hint = 5;
  if (chosen.empty()) RefuseOtherDocument(cf);
  std::vector<uint8_t> stream = *cf.ReadStream(chosen);
  std::vector<std::pair<std::string, std::vector<uint8_t>>> others;
  for (const std::string& p : paths) {
    if (p == chosen) continue;
    // The Excel 5 copy that dual-format files carry beside the Workbook stream describes the same
    // book in an older form; keeping it would make a saved file hold two different workbooks.
    if (hint == 8 && SameName(p, "Book")) continue;
    try {
      if (auto data = cf.ReadStream(p)) others.emplace_back(p, std::move(*data));
    } catch (const WorkbookError&) {
      // A damaged stream beside the workbook (summary information, a thumbnail) is left out; the
      // workbook itself is intact.
    }
  }
  if (owned) std::vector<uint8_t>().swap(*owned);  // the container is not read past here
  std::unique_ptr<Workbook> book;
  if (OldWorksheetVersion(stream)) {
    book = ReadOldWorksheetStream(stream);
  } else {
    if (stream.size() >= 8) {
      std::string old = OldBiffKind(stream);
      if (!old.empty()) NotWorkbook(old);
    }
    book = ReadWorkbookStream(stream, hint, settings, &stream);  // used up: not read past here
  }
  for (auto& [p, data] : others) {
    // The document properties a CryptoAPI-encrypted file keeps encrypted: of no use to a workbook
    // that is saved unencrypted.
    if (!book->encryption.empty() && p == "Encryption") continue;
    book->other_streams.emplace(p, std::move(data));
  }
  return book;
}

}  // namespace

std::unique_ptr<Workbook> ReadWorkbookBytes(std::span<const uint8_t> bytes, const std::string& name,
                                            const ReadSettings& settings) {
  try {
    return ReadBytes(bytes, settings);
  } catch (const WorkbookError& e) {
    throw WorkbookError(e.kind(), e.message(), name);
  }
}

std::unique_ptr<Workbook> ReadWorkbookOwnedBytes(std::vector<uint8_t>& bytes, const std::string& name,
                                                 const ReadSettings& settings) {
  try {
    return ReadBytes(bytes, settings, &bytes);
  } catch (const WorkbookError& e) {
    throw WorkbookError(e.kind(), e.message(), name);
  }
}

std::unique_ptr<Workbook> ReadWorkbookFile(const std::string& path, const ReadSettings& settings) {
  std::vector<uint8_t> bytes;
  try {
    // What is not a workbook is refused from its first bytes, before a large file is read whole.
    bytes = ReadFileBounded(path, kMaxFileSize, [](std::span<const uint8_t> head) {
      if (cfb::CompoundFile::HasSignature(head)) return;
      if (IsBareWorkbookStream(head)) return;
      if (OldWorksheetVersion(head)) return;
      RefuseOtherFormat(head);
    });
  } catch (const WorkbookError& e) {
    throw WorkbookError(e.kind(), e.message(), path);
  }
  std::unique_ptr<Workbook> book;
  try {
    book = ReadWorkbookOwnedBytes(bytes, path, settings);
  } catch (const std::bad_alloc&) {
    throw WorkbookError(WorkbookErrorKind::Unreadable, "ファイルを読み込めません（メモリが足りません）。", path);
  }
  book->source_path = path;
  return book;
}

}  // namespace darvik::wb
