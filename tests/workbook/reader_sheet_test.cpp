// Sheet-level records: column widths, row heights, merged cells, page setup, window settings,
// calculation settings.
#include <gtest/gtest.h>

#include "reader_builders.h"
#include "workbook/biff/biff_reader.h"

namespace darvik::wb {
namespace {

using testing::Bytes;
using testing::CellHead;
using testing::Out;
using testing::Stream;

TEST(ReaderSheet, LayoutRecords) {
  Stream s;
  s.rec(0x000D, Out().u16(0));           // CALCMODE manual
  s.rec(0x000C, Out().u16(50));          // CALCCOUNT
  s.rec(0x0011, Out().u16(1));           // ITERATION
  s.rec(0x0010, Out().f64(0.0005));      // DELTA
  s.rec(0x0225, Out().u16(0x0001).u16(300));  // DEFAULTROWHEIGHT
  s.rec(0x0055, Out().u16(10));          // DEFCOLWIDTH
  s.rec(0x0099, Out().u16(2500));        // STANDARDWIDTH
  s.rec(0x0200, Out().u32(2).u32(9).u16(1).u16(4).u16(0));  // DIMENSIONS
  s.rec(0x007D, Out().u16(3).u16(5).u16(4000).u16(21).u16(0x1000 | 2 << 8 | 0x0001).u16(0));
  s.rec(0x007D, Out().u16(0).u16(1).u16(1000).u16(15).u16(0x0002).u16(0));  // out of order
  s.rec(0x007D, Out().u16(250).u16(300).u16(800).u16(15).u16(0).u16(0));     // runs past the last column
  s.rec(0x0208, Out().u16(4).u16(0).u16(3).u16(600).u16(0).u16(0).u32(0x00160000 | 0x100 | 0xC0 | 0x20 | 0x10 | 2));
  s.rec(0x00E5, Out().u16(2).u16(0).u16(1).u16(0).u16(2).u16(5).u16(5).u16(3).u16(4));
  auto book = ReadWorkbookBytes(testing::MakeBiff8File({}, {{"S", s}}), "t.xls");
  const Sheet& sh = *book->sheets[0];
  EXPECT_EQ(book->calc_mode, 0);
  EXPECT_EQ(book->iteration_count, 50);
  EXPECT_TRUE(book->iteration);
  EXPECT_EQ(book->iteration_delta, 0.0005);
  EXPECT_EQ(sh.default_row_height, 300);
  EXPECT_EQ(sh.default_row_flags, 1);
  EXPECT_EQ(sh.default_col_width, 10);
  EXPECT_EQ(sh.standard_width, 2500);
  EXPECT_EQ(sh.dim_row2, 9);
  EXPECT_EQ(sh.dim_col2, 4);
  ASSERT_EQ(sh.col_infos.size(), 3u);
  EXPECT_EQ(sh.col_infos[0].first, 0);  // sorted
  EXPECT_TRUE(sh.col_infos[0].custom_width);
  const ColInfo& c = sh.col_infos[1];
  EXPECT_EQ(c.first, 3);
  EXPECT_EQ(c.last, 5);
  EXPECT_EQ(c.width, 4000);
  EXPECT_EQ(c.xf, 21);
  EXPECT_TRUE(c.hidden);
  EXPECT_EQ(c.outline_level, 2);
  EXPECT_TRUE(c.collapsed);
  EXPECT_EQ(sh.col_infos[2].last, 255);
  ASSERT_EQ(sh.row_infos.size(), 5u);
  EXPECT_EQ(sh.row_infos[0].height, 300);  // rows without a ROW record: the default height
  const RowInfo& r = sh.row_infos[4];
  EXPECT_EQ(r.height, 600);
  EXPECT_TRUE(r.custom_height);
  EXPECT_TRUE(r.has_xf);
  EXPECT_EQ(r.xf, 0x16);
  EXPECT_TRUE(r.hidden);
  EXPECT_TRUE(r.collapsed);
  EXPECT_EQ(r.outline_level, 2);
  EXPECT_EQ(sh.merged, (std::vector<CellRange>{{0, 0, 1, 2}, {5, 3, 5, 4}}));
}

TEST(ReaderSheet, PageSetupAndWindow) {
  Stream s;
  s.rec(0x0014, Out().wide16(u"&C見出し"));  // HEADER
  s.rec(0x0015, Bytes{});                   // FOOTER, empty
  s.rec(0x0083, Out().u16(1));             // HCENTER
  s.rec(0x0084, Out().u16(0));             // VCENTER
  s.rec(0x002B, Out().u16(1));             // PRINTGRIDLINES
  s.rec(0x002A, Out().u16(1));             // PRINTHEADERS
  s.rec(0x0026, Out().f64(0.75));          // LEFTMARGIN
  s.rec(0x0029, Out().f64(1.25));          // BOTTOMMARGIN
  s.rec(0x001B, Out().u16(2).u16(10).u16(0).u16(255).u16(40).u16(0).u16(255));  // row breaks
  s.rec(0x001A, Out().u16(1).u16(6).u16(0).u16(65535));                        // column breaks
  s.rec(0x0081, Out().u16(0x05C1));        // WSBOOL: fit to page
  s.rec(0x00A1, Out().u16(8).u16(85).u16(3).u16(1).u16(2).u16(0x0080 | 0x0008).u16(300).u16(300)
                    .f64(0.4).f64(0.6).u16(2));  // SETUP: A3 landscape, black and white, start page
  s.rec(0x023E, Out().u16(0x0008 | 0x0002 | 0x0200 | 0x0010).u16(3).u16(1).u16(12).u16(0).u16(0).u16(0).u32(0));
  s.rec(0x00A0, Out().u16(3).u16(4));      // SCL: 75 %
  s.rec(0x0041, Out().u16(2).u16(5).u16(5).u16(2).u8(0));  // PANE: frozen at C6
  auto book = ReadWorkbookBytes(testing::MakeBiff8File({}, {{"S", s}}), "t.xls");
  const Sheet& sh = *book->sheets[0];
  const PageSetup& p = sh.page_setup;
  EXPECT_TRUE(p.present);
  EXPECT_EQ(p.paper_size, 8);
  EXPECT_EQ(p.scale, 85);
  EXPECT_EQ(p.start_page, 3);
  EXPECT_TRUE(p.use_start_page);
  EXPECT_EQ(p.fit_width, 1);
  EXPECT_EQ(p.fit_height, 2);
  EXPECT_TRUE(p.fit_to_page);
  EXPECT_TRUE(p.landscape);
  EXPECT_TRUE(p.no_colour);
  EXPECT_EQ(p.header_margin, 0.4);
  EXPECT_EQ(p.footer_margin, 0.6);
  EXPECT_EQ(p.copies, 2);
  EXPECT_EQ(p.left_margin, 0.75);
  EXPECT_EQ(p.bottom_margin, 1.25);
  EXPECT_FALSE(p.top_margin.has_value());
  EXPECT_EQ(p.header, "&C見出し");
  EXPECT_EQ(p.footer, "");
  EXPECT_TRUE(p.h_center);
  EXPECT_FALSE(p.v_center);
  EXPECT_TRUE(p.print_gridlines);
  EXPECT_TRUE(p.print_headings);
  EXPECT_EQ(p.row_breaks, (std::vector<int32_t>{10, 40}));
  EXPECT_EQ(p.col_breaks, (std::vector<int32_t>{6}));
  const SheetWindow& w = sh.window;
  EXPECT_TRUE(w.frozen);
  EXPECT_TRUE(w.show_gridlines);
  EXPECT_FALSE(w.show_headings);
  EXPECT_TRUE(w.selected);
  EXPECT_EQ(w.first_row, 3);
  EXPECT_EQ(w.first_col, 1);
  EXPECT_EQ(w.gridline_color, 12);
  EXPECT_EQ(w.zoom_percent, 75);
  EXPECT_EQ(w.frozen_rows, 5);
  EXPECT_EQ(w.frozen_cols, 2);
}

// The reader gives back the pages of a large stream it has read as it goes. Sheets listed out of
// file order, two of them on one substream, still read the cells a reader of an untouched copy
// of the stream reads.
TEST(ReaderSheet, SheetsOutOfOrderInALargeStreamReadAsFromAnUntouchedCopy) {
  std::vector<testing::SheetSpec> specs;
  for (int k = 0; k < 3; ++k) {
    Stream body;
    const int rows = k == 2 ? 10 : 60000;  // 1 MB and more each for the two large sheets
    for (int r = 0; r < rows; ++r)
      body.rec(0x0203, CellHead(static_cast<uint16_t>(r), static_cast<uint16_t>(k)).f64(r * 3.5 + k));
    specs.push_back({"S" + std::to_string(k), body});
  }
  Bytes stream = testing::MakeBiff8Stream({}, specs);
  // The BOUNDSHEET offset fields and the substreams' BOFs, in file order.
  std::vector<size_t> fields, bofs;
  for (size_t at = 0; at + 4 <= stream.size();) {
    const uint16_t id = static_cast<uint16_t>(stream[at] | stream[at + 1] << 8);
    const size_t len = static_cast<size_t>(stream[at + 2] | stream[at + 3] << 8);
    if (id == 0x0085) fields.push_back(at + 4);
    if (id == 0x0809 && at > 0) bofs.push_back(at);
    at += 4 + len;
  }
  ASSERT_EQ(fields.size(), 3u);
  ASSERT_EQ(bofs.size(), 3u);
  Stream patched;
  patched.bytes = stream;
  patched.PatchSheetOffset(fields[0], bofs[1]);  // the second large sheet first
  patched.PatchSheetOffset(fields[1], bofs[0]);
  patched.PatchSheetOffset(fields[2], bofs[0]);  // the first large sheet once more
  auto kept = ReadWorkbookBytes(patched.bytes, "stream");  // a bare stream: not used up
  auto used = ReadWorkbookBytes(testing::MakeCfb({{"Workbook", patched.bytes}}), "t.xls");
  ASSERT_EQ(used->sheets.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const Sheet& a = *kept->sheets[i];
    const Sheet& b = *used->sheets[i];
    ASSERT_EQ(a.cell_count(), 60000u) << i;
    ASSERT_EQ(b.cell_count(), a.cell_count()) << i;
    a.ForEachCell([&](int32_t r, const Cell& c) {
      const Cell* d = b.Find(r, c.col);
      ASSERT_TRUE(d && d->value == c.value) << "sheet " << i << " row " << r;
    });
  }
  EXPECT_EQ(used->sheets[0]->Find(59999, 1)->value, CellValue::Number(59999 * 3.5 + 1));
}

// ROW records size their rows before the cells come, but a file of few cells claiming full rows
// gets no more room than its bytes could fill.
TEST(ReaderSheet, RowRecordsReserveNoMoreThanTheStreamCanHold) {
  Stream s;
  constexpr int kRows = 20000;
  for (int r = 0; r < kRows; ++r)
    s.rec(0x0208, Out().u16(static_cast<uint16_t>(r)).u16(0).u16(256).u16(255).u16(0).u16(0).u32(0x100));
  for (int r = 0; r < kRows; ++r) {
    s.rec(0x0203, CellHead(static_cast<uint16_t>(r), 0).f64(r));
    s.rec(0x0203, CellHead(static_cast<uint16_t>(r), 1).f64(r));
  }
  const Bytes file = testing::MakeBiff8File({}, {{"S", s}});
  auto book = ReadWorkbookBytes(file, "t.xls");
  const Sheet& sh = *book->sheets[0];
  size_t room = 0;
  for (int32_t r = 0; r < sh.row_count(); ++r) room += sh.RowAt(r)->cells.capacity();
  EXPECT_EQ(sh.cell_count(), 2u * kRows);
  EXPECT_LE(room, 2u * kRows + file.size() / 2);
}

// The same room is the whole stream's, not each sheet's: a sheet list whose entries all point at
// one substream of such rows must not reserve it again for every entry.
TEST(ReaderSheet, SheetsSharingASubstreamShareItsRoomForRows) {
  Stream body;
  constexpr int kRows = 20000, kSheets = 8;
  for (int r = 0; r < kRows; ++r)
    body.rec(0x0208, Out().u16(static_cast<uint16_t>(r)).u16(0).u16(256).u16(255).u16(0).u16(0).u32(0x100));
  for (int r = 0; r < kRows; ++r) body.rec(0x0201, CellHead(static_cast<uint16_t>(r), 0));
  std::vector<testing::SheetSpec> sheets;
  for (int k = 0; k < kSheets; ++k) sheets.push_back({"S" + std::to_string(k), body});
  Bytes stream = testing::MakeBiff8Stream(Stream(), sheets);
  // Every BOUNDSHEET is pointed at the first sheet's substream.
  std::vector<size_t> fields, starts;
  for (size_t pos = 0, depth = 0; pos + 4 <= stream.size();) {
    const uint16_t id = stream[pos] | stream[pos + 1] << 8, len = stream[pos + 2] | stream[pos + 3] << 8;
    if (id == 0x0085) fields.push_back(pos + 4);
    if (id == 0x0809 && depth++ == 0 && pos > 0) starts.push_back(pos);
    if (id == 0x000A) --depth;
    pos += 4 + len;
  }
  ASSERT_EQ(fields.size(), static_cast<size_t>(kSheets));
  for (size_t f : fields)
    for (int i = 0; i < 4; ++i) stream[f + i] = static_cast<uint8_t>(starts[0] >> (8 * i));
  auto book = ReadWorkbookBytes(testing::MakeCfb({{"Workbook", stream}}), "rows.xls");
  size_t room = 0, cells = 0;
  for (const auto& s : book->sheets)
    for (int32_t r = 0; r < s->row_count(); ++r) {
      room += s->RowAt(r)->cells.capacity();
      cells += s->RowAt(r)->cells.size();
    }
  EXPECT_EQ(cells, static_cast<size_t>(kSheets) * kRows);
  EXPECT_LE(room, cells + stream.size() / 2) << "stream of " << stream.size() << " bytes";
}

}  // namespace
}  // namespace darvik::wb
