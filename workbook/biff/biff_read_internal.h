// Internal to the reader: the BIFF stream parser behind ReadWorkbookBytes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "workbook/core/model.h"
#include "workbook/core/read_settings.h"

namespace darvik::wb {

// Parses a workbook stream (BIFF8, or BIFF5/BIFF7). `version_hint` is 8 for a "Workbook" stream,
// 5 for a "Book" stream, 0 when unknown; the globals' BOF record decides where it is clear.
// An encrypted stream is read through the settings' default password. Throws WorkbookError
// (Corrupt, Encrypted, NotWorkbook). `owned`: the vector `stream` views, when the reader may use
// it up (free it, or give back the pages it has read), so that a large stream and the cells built
// from it are not both held whole.
std::unique_ptr<Workbook> ReadWorkbookStream(std::span<const uint8_t> stream, int version_hint,
                                             const ReadSettings& settings = {},
                                             std::vector<uint8_t>* owned = nullptr);
// 8 or 5, from the version field of the globals' BOF (0x0600 BIFF8; 0x0500, or 0 as some writers
// leave it, BIFF5/BIFF7), else from the stream's name as `version_hint` gives it (BIFF8 unless 5).
int BiffVersion(uint16_t bof_version, int version_hint);

// The leading BOF record of an Excel 2.x-4.0 stream: its version (2, 3 or 4; 0 when the stream
// does not start with one) and what the stream holds (0x0010 a worksheet, 0x0020 a chart, 0x0040
// a macro sheet, 0x0100 a BIFF4 workbook).
struct OldBof {
  int version = 0;
  uint16_t type = 0;
};
OldBof OldBofOf(std::span<const uint8_t> stream);
// An Excel 2.x-4.0 worksheet stream (BIFF2, BIFF3, BIFF4; not a BIFF4 workbook): its version
// from the leading BOF record, 0 for any other stream.
int OldWorksheetVersion(std::span<const uint8_t> stream);
// Reads such a stream as a workbook of one sheet. Throws WorkbookError (Corrupt, Encrypted).
std::unique_ptr<Workbook> ReadOldWorksheetStream(std::span<const uint8_t> stream);

// Decodes a BIFF5 encoded file name ("\x01" prefix and its control characters) or a BIFF8 one;
// text without the prefix is returned as it is.
std::u16string DecodeEncodedUrl(std::u16string_view encoded);

}  // namespace darvik::wb
