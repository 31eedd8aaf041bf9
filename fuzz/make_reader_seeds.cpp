// Writes the reader fuzzer's seed files (small workbooks made by our own builders) into a folder:
//   g++ -std=c++20 -I. -Itests/workbook fuzz/make_reader_seeds.cpp tests/workbook/reader_builders.cpp \
//       workbook/crypto/*.cpp -o /tmp/make_reader_seeds && /tmp/make_reader_seeds fuzz/seeds/reader
#include <fstream>
#include <string>

#include "encrypt_support.h"
#include "reader_builders.h"

using namespace darvik::wb::testing;

namespace {

void Write(const std::string& dir, const std::string& name, const Bytes& b) {
  std::ofstream(dir + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : ".";
  Stream g;
  g.rec(0x00FC, Out().u32(3).u32(3).u16(4).u8(0).ascii("ab").u16(1).u8(1).u16(0x65E5));
  g.rec(0x003C, Out().u8(1).u16(0x672C).u16(0x8A9E).u16(2).u8(0x0C).u16(1).u32(4).ascii("xy").u32(0).u32(0));
  g.rec(0x041E, Out().u16(164).str16("0.00"));
  g.rec(0x01AE, Out().u16(2).u8(1).u8(4));
  g.rec(0x01AE, Out().u16(1).str16("\x01\x01" "Cbook.xls").str16("S"));
  g.rec(0x0023, Out().u16(0).u16(1).u16(0).str8("N"));
  g.rec(0x0059, Out().u16(1).u16(0));
  g.rec(0x005A, Out().u8(1).u8(0).u16(0).u8(1).f64(1).u8(2).str16("t"));
  g.rec(0x0017, Out().u16(2).u16(0).u16(0).u16(1).u16(1).u16(0).u16(0));
  g.rec(0x0018, Out().u16(0x20).u8(0).u8(1).u16(11).u16(0).u16(1).u32(0).u8(0).u8(6)
                    .bytes({0x3B, 0, 0, 0, 0, 9, 0, 0, 0, 3, 0}));
  Stream s;
  s.rec(0x0200, Out().u32(0).u32(5).u16(0).u16(5).u16(0));
  s.rec(0x0208, Out().u16(0).u16(0).u16(5).u16(300).u16(0).u16(0).u32(0x000F01C0));
  s.rec(0x007D, Out().u16(0).u16(3).u16(3000).u16(15).u16(0).u16(0));
  s.rec(0x0203, CellHead(0, 0).f64(1.5));
  s.rec(0x027E, CellHead(0, 1).u32(0x004B5647));
  s.rec(0x00BD, Out().u16(0).u16(2).u16(15).u32(0x3FF00000).u16(15).u32(0x2B).u16(3));
  s.rec(0x00FD, CellHead(1, 0).u32(1));
  s.rec(0x0204, CellHead(1, 1).str16("label"));
  s.rec(0x00BE, Out().u16(1).u16(2).u16(15).u16(15).u16(3));
  s.rec(0x0205, CellHead(1, 4).u8(7).u8(1));
  s.rec(0x0006, FormulaRec(2, 0, {0, 0, 0, 0, 0, 0, 0xFF, 0xFF}, {0x01, 2, 0, 0, 0}));
  s.rec(0x04BC, Out().u16(2).u16(3).u8(0).u8(0).u8(0).u8(2).u16(5).bytes({0x2C, 0xFF, 0xFF, 0, 0xC0}));
  s.rec(0x0207, Out().str16("r"));
  s.rec(0x0006, FormulaRec(3, 0, Out().f64(2).b, {0x01, 2, 0, 0, 0}));
  s.rec(0x0006, FormulaRec(2, 2, Out().f64(1).b, {0x01, 2, 0, 2, 0}));
  s.rec(0x0221, Out().u16(2).u16(3).u8(2).u8(2).u16(0).u32(0).u16(9).bytes({0x25, 0, 0, 1, 0, 0, 0, 1, 0}));
  s.rec(0x0006, FormulaRec(3, 2, Out().f64(1).b, {0x01, 2, 0, 2, 0}));
  s.rec(0x0006, FormulaRec(4, 0, Out().f64(3).b, {0x1E, 1, 0, 0x1E, 2, 0, 0x03, 0x41, 0x04, 0x00}));
  s.rec(0x00E5, Out().u16(1).u16(4).u16(4).u16(1).u16(3));
  s.rec(0x023E, Out().u16(0x6B6).u16(0).u16(0).u16(64).u16(0).u16(0).u16(0).u32(0));
  s.rec(0x00A1, Out().u16(9).u16(100).u16(1).u16(1).u16(1).u16(0x44).u16(600).u16(600).f64(0.5).f64(0.5).u16(1));
  Bytes stream = MakeBiff8Stream(g, {{"Sheet1", s}, {"Chart", Stream().rec(0x1002, Bytes(16, 0)), 2, 0x20}});
  Write(dir, "biff8-stream.bin", stream);
  Write(dir, "biff8-cfb.xls", MakeCfb({{"Workbook", stream}, {"\x05SummaryInformation", Bytes(64, 0)}}));
  // The same encrypted with the default password, so that the fuzzer reaches FILEPASS and the
  // decryption (the stream crosses an RC4 block boundary).
  Write(dir, "biff8-stream-xor.bin", EncryptStream(stream, Encryption::Xor, "VelvetSweatshop"));
  Write(dir, "biff8-stream-rc4.bin", EncryptStream(stream, Encryption::Rc4, "VelvetSweatshop"));
  Write(dir, "biff8-stream-cryptoapi.bin", EncryptStream(stream, Encryption::CryptoApi40, "VelvetSweatshop"));
  Stream g5;
  g5.rec(0x0042, Out().u16(932));
  Stream s5;
  s5.rec(0x0016, Out().u16(2));
  s5.rec(0x0017, Out().u8(2).ascii("\x03S2"));
  s5.rec(0x0017, Out().u8(10).ascii("\x01[b.xls]S1"));
  s5.rec(0x0204, CellHead(0, 0).u16(4).ascii("\x96\xD8\x91\xA2"));
  s5.rec(0x0006, CellHead(1, 0).f64(1).u16(0).u32(0).u16(18).u8(0x5A).u16(1).bytes(Bytes(8, 0)).u16(0).u16(0).u16(0).u8(0));
  Bytes stream5 = MakeBiff8Stream(g5, {{"S1", s5}, {"S2", Stream()}}, 0x0500);
  Write(dir, "biff5-stream.bin", stream5);
  Write(dir, "biff5-stream-xor.bin", EncryptStream(stream5, Encryption::Xor, "VelvetSweatshop", false));
  Write(dir, "biff5-cfb.xls", MakeCfb({{"Book", stream5}}));

  // Excel 2.x-4.0 worksheets: a stream of one sheet, cell records in each version's layout.
  for (int v : {2, 3, 4}) {
    Stream o;
    if (v == 2) o.rec(0x0009, Out().u16(2).u16(0x0010));
    else o.rec(v == 3 ? 0x0209 : 0x0409, Out().u16(0).u16(0x0010).u16(0));
    auto head = [&](uint16_t row, uint16_t col) {
      Out h;
      h.u16(row).u16(col);
      if (v == 2) h.u8(0x40).u8(0x41).u8(0x02);
      else h.u16(1);
      return h;
    };
    auto id = [&](uint16_t biff2, uint16_t later) { return v == 2 ? biff2 : later; };
    o.rec(0x0042, Out().u16(932));
    o.rec(id(0x0031, 0x0231), v == 2 ? Out().u16(200).u16(1).u8(5).ascii("Arial") : Out().u16(200).u16(1).u16(8).u8(5).ascii("Arial"));
    if (v == 4) o.rec(0x041E, Out().u16(0).u8(4).ascii("0.00"));
    else o.rec(0x001E, Out().u8(4).ascii("0.00"));
    if (v == 3) o.rec(0x0243, Out().u8(0).u8(0).u8(1).u8(0xFC).u16(0).u16(0x0041).u32(0x01000001));
    if (v == 4) o.rec(0x0443, Out().u8(0).u8(0).u16(0xFFF5).u8(0x33).u8(0).u16(0x0041).u32(0x01000001));
    o.rec(v == 2 ? 0x0018 : 0x0218, v == 2 ? Out().u8(0).u8(0).u8(0).u8(1).u8(9).ascii("r").u8(0x1F).f64(0.5).u8(9)
                                           : Out().u16(0).u8(0).u8(1).u16(9).ascii("r").u8(0x1F).f64(0.5));
    if (v == 2) o.rec(0x0024, Out().u8(0).u8(2).u16(3000));
    else o.rec(0x007D, Out().u16(0).u16(2).u16(3000).u16(1).u16(0).u16(0));
    o.rec(id(0x0003, 0x0203), head(0, 0).f64(2));
    if (v == 2) o.rec(0x0002, head(0, 1).u16(3));
    else o.rec(0x027E, head(0, 1).u32(3u << 2 | 2));
    o.rec(id(0x0004, 0x0204), v == 2 ? head(0, 2).u8(4).ascii("\x96\xD8\x91\xA2") : head(0, 2).u16(4).ascii("\x96\xD8\x91\xA2"));
    o.rec(id(0x0005, 0x0205), head(0, 3).u8(7).u8(1));
    // =SUM(A1:B1)*r, then a text result with its STRING record.
    Out rgce;
    rgce.u8(0x25).u16(0xC000).u16(0xC000).u8(0).u8(1).u8(0x19).u8(0x10);
    if (v == 2) rgce.u8(0);
    else rgce.u16(0);
    rgce.u8(0x43).u16(1).bytes(Bytes(v == 2 ? 5 : 8, 0)).u8(0x05);
    Out f = head(1, 0).f64(2.5);
    if (v == 2) f.u8(0).u8(static_cast<uint32_t>(rgce.b.size()));
    else f.u16(0).u16(static_cast<uint32_t>(rgce.b.size()));
    o.rec(v == 2 ? 0x0006 : v == 3 ? 0x0206 : 0x0406, f.bytes(rgce.b));
    Out g = head(1, 1).bytes({0, 0, 0, 0, 0, 0, 0xFF, 0xFF});
    Bytes text = {0x17, 1, 'x', 0x41, 113};  // UPPER("x"): tFunc, one byte in BIFF2/BIFF3
    if (v == 4) text.push_back(0);
    if (v == 2) g.u8(0).u8(static_cast<uint32_t>(text.size()));
    else g.u16(0).u16(static_cast<uint32_t>(text.size()));
    o.rec(v == 2 ? 0x0006 : v == 3 ? 0x0206 : 0x0406, g.bytes(text));
    o.rec(id(0x0007, 0x0207), v == 2 ? Out().u8(1).ascii("X") : Out().u16(1).ascii("X"));
    o.eof();
    Write(dir, "biff" + std::to_string(v) + "-sheet.xls", o.bytes);
  }
  return 0;
}
