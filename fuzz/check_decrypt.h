// Decryption under any content. The first byte picks the case:
//   0-3: the rest is a BIFF8 workbook stream in clear; it is encrypted with the default password
//        (XOR, RC4, RC4 CryptoAPI 40-bit, 128-bit) the way Excel does and read back, so that the
//        fuzzer steers what the reader meets after the decryption, not cipher text. Where the
//        clear stream reads, the encrypted one reads to the same cells.
//   4-7: the rest is a whole file (a compound file holding EncryptionInfo and EncryptedPackage,
//        or anything else) loaded as a user's file is: it loads or is refused with a reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tests/workbook/encrypt_support.h"
#include "workbook/biff/biff_reader.h"
#include "workbook/biff/biff_stream.h"
#include "workbook/core/error.h"
#include "workbook/core/read_settings.h"
#include "workbook/formula/formula_codec.h"
#include "workbook/workbook_file.h"

namespace darvik::fuzz {

namespace decrypt_detail {

// The cells of every sheet, to compare two reads of one book.
struct CellSeen {
  size_t sheet;
  int32_t row, col;
  uint16_t xf;
  wb::CellValue value;
  std::string formula;
  bool operator==(const CellSeen&) const = default;
};
inline std::vector<CellSeen> Cells(const wb::Workbook& book) {
  std::vector<CellSeen> out;
  for (size_t s = 0; s < book.sheets.size(); ++s) {
    const wb::Sheet& sheet = *book.sheets[s];
    out.push_back({s, -1, -1, 0, wb::CellValue::Text(sheet.name), ""});
    sheet.ForEachCell([&](int32_t row, const wb::Cell& cell) {
      out.push_back({s, row, cell.col, cell.xf, cell.value,
                     cell.formula ? wb::RenderFormula(*cell.formula, book, static_cast<int>(s), row, cell.col) : ""});
    });
  }
  return out;
}

inline std::unique_ptr<wb::Workbook> TryRead(std::span<const uint8_t> bytes) {
  try {
    return wb::ReadWorkbookBytes(bytes, "fuzz.xls");
  } catch (const wb::WorkbookError& e) {
    if (e.message().empty()) Fail("a refusal without a reason");
    return nullptr;
  }
}

}  // namespace decrypt_detail

inline void CheckDecrypt(const uint8_t* data, size_t size) {
  using namespace darvik::wb;
  if (size < 1) return;
  const uint8_t mode = data[0] & 7;
  std::span<const uint8_t> rest(data + 1, size - 1);
  if (mode >= 4) {
    try {
      (void)LoadWorkbookBytes(rest, "fuzz.xlsx");
    } catch (const WorkbookError& e) {
      if (e.message().empty()) Fail("a refusal without a reason");
    }
    return;
  }
  // A BIFF8 stream the encryption can take: whole records behind the globals' BOF, every
  // BOUNDSHEET with its stream position, and those positions behind the BOF (FILEPASS goes in
  // there and moves what follows).
  if (rest.size() < 8 || wb::biff::Get16(rest, 0) != 0x0809 || wb::biff::Get16(rest, 4) != 0x0600 ||
      wb::biff::Get16(rest, 6) != 0x0005)
    return;
  const size_t bof_end = 4 + size_t{wb::biff::Get16(rest, 2)};
  size_t end = 0;
  bool positions_behind_bof = true;
  while (end + 4 <= rest.size()) {
    const uint16_t id = wb::biff::Get16(rest, end), len = wb::biff::Get16(rest, end + 2);
    if (end + 4 + len > rest.size()) break;
    if (id == 0x0085) {
      if (len < 4) return;
      positions_behind_bof &= wb::biff::Get32(rest, end + 4) >= bof_end;
    }
    end += 4 + len;
  }
  if (bof_end > end) return;
  const testing::Bytes plain(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(end));
  static const testing::Encryption kMethods[] = {testing::Encryption::Xor, testing::Encryption::Rc4,
                                                 testing::Encryption::CryptoApi40,
                                                 testing::Encryption::CryptoApi128};
  const testing::Bytes encrypted = testing::EncryptStream(plain, kMethods[mode], ReadSettings{}.default_password);
  std::unique_ptr<Workbook> clear = decrypt_detail::TryRead(plain);
  std::unique_ptr<Workbook> read = decrypt_detail::TryRead(encrypted);
  if (clear && positions_behind_bof) {
    if (!read) Fail("a stream that reads in clear is refused encrypted");
    if (decrypt_detail::Cells(*clear) != decrypt_detail::Cells(*read)) Fail("the encrypted stream read other cells");
  }
}

}  // namespace darvik::fuzz
