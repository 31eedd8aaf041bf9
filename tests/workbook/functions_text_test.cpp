#include <gtest/gtest.h>

#include <map>

#include "functions_test_support.h"
#include "workbook/core/text.h"

namespace darvik::wb::testing {
namespace {

TEST(Text, LengthsAndPiecesCountUtf16Units) {
  FakeContext ctx;
  RunFunctionCases(ctx, {
      {"LEN", {T("あいう")}, "3"},
      {"LEN", {T("𠮷野家")}, "4"},  // a surrogate pair counts two
      {"LEN", {N(1234.5)}, "6"},
      {"LEN", {B(true)}, "4"},
      {"LEN", {Blank()}, "0"},
      {"LEFT", {T("abcdef"), N(3)}, "\"abc\""},
      {"LEFT", {T("abc")}, "\"a\""},
      {"LEFT", {T("abc"), N(10)}, "\"abc\""},
      {"LEFT", {T("abc"), N(-1)}, "#VALUE!"},
      {"LEFT", {N(1234.5), N(3)}, "\"123\""},
      {"RIGHT", {T("木造家屋"), N(2)}, "\"家屋\""},
      {"RIGHT", {T("abc"), N(0)}, "\"\""},
      {"MID", {T("abcdef"), N(2), N(3)}, "\"bcd\""},
      {"MID", {T("abc"), N(5), N(1)}, "\"\""},
      {"MID", {T("abc"), N(0), N(1)}, "#VALUE!"},
      {"MID", {T("abc"), N(1), N(-1)}, "#VALUE!"},
      {"FIND", {T("b"), T("abcb")}, "2"},
      {"FIND", {T("b"), T("abcb"), N(3)}, "4"},
      {"FIND", {T("B"), T("abc")}, "#VALUE!"},
      {"FIND", {T(""), T("abc")}, "1"},
      {"FIND", {T("a"), T("abc"), N(5)}, "#VALUE!"},
      {"SEARCH", {T("B"), T("abc")}, "2"},
      {"SEARCH", {T("?c"), T("abc")}, "2"},
      {"SEARCH", {T("a*c"), T("xxabc")}, "3"},
      {"SEARCH", {T("~*"), T("a*b")}, "2"},
      {"SEARCH", {T("ｂ"), T("ａＢｃ")}, "2"},
      {"SEARCH", {T("z"), T("abc")}, "#VALUE!"},
      {"SEARCH", {T("*c"), T("abc")}, "1"},
      {"SEARCH", {T("b*x"), T(std::string(30000, 'a') + "x")}, "#VALUE!"},
      {"SEARCH", {T("a?x"), T(std::string(30000, 'a') + "x")}, "29999"},
  });
}

TEST(Text, Editing) {
  FakeContext ctx;
  RunFunctionCases(ctx, {
      {"SUBSTITUTE", {T("a-b-c"), T("-"), T("+")}, "\"a+b+c\""},
      {"SUBSTITUTE", {T("a-b-c"), T("-"), T("+"), N(2)}, "\"a-b+c\""},
      {"SUBSTITUTE", {T("abc"), T(""), T("x")}, "\"abc\""},
      {"SUBSTITUTE", {T("aaa"), T("a"), T("b"), N(0)}, "#VALUE!"},
      {"SUBSTITUTE", {T("Aa"), T("a"), T("b")}, "\"Ab\""},  // case matters
      {"REPLACE", {T("abcdef"), N(2), N(3), T("X")}, "\"aXef\""},
      {"REPLACE", {T("abc"), N(10), N(1), T("X")}, "\"abcX\""},
      {"REPLACE", {T("abc"), N(0), N(1), T("X")}, "#VALUE!"},
      {"REPT", {T("ab"), N(3)}, "\"ababab\""},
      {"REPT", {T("x"), N(32768)}, "#VALUE!"},
      {"REPT", {T("ab"), N(16384)}, "#VALUE!"},
      {"REPT", {T("a"), N(-1)}, "#VALUE!"},
      {"LEN", {Call(ctx, "REPT", {T("x"), N(32767)})}, "32767"},
      {"TRIM", {T("  a   b  ")}, "\"a b\""},
      {"TRIM", {T("　全角　　スペース　")}, "\"全角　スペース\""},
      {"CLEAN", {T("a\x01\nb")}, "\"ab\""},
      {"UPPER", {T("abcａｂé")}, "\"ABCＡＢÉ\""},
      {"LOWER", {T("ÀБΣ")}, "\"àбσ\""},
      {"PROPER", {T("hello WORLD 2nd o'neil")}, "\"Hello World 2Nd O'Neil\""},
      {"EXACT", {T("a"), T("A")}, "FALSE"},
      {"EXACT", {N(1), T("1")}, "TRUE"},
      {"CONCATENATE", {T("a"), N(1.5), B(true), Blank()}, "\"a1.5TRUE\""},
      {"CONCATENATE", {T("a"), E(ErrorCode::NA)}, "#N/A"},
      {"CONCAT", {Arr(1, 3, {T("a"), N(1), Blank()}), B(false)}, "\"a1FALSE\""},
      {"TEXTJOIN", {T("-"), B(true), Arr(1, 4, {T("a"), Blank(), T(""), N(2)})}, "\"a-2\""},
      {"TEXTJOIN", {T("-"), B(false), Arr(1, 3, {T("a"), Blank(), N(2)})}, "\"a--2\""},
      {"CONCATENATE", {Call(ctx, "REPT", {T("x"), N(20000)}), Call(ctx, "REPT", {T("y"), N(20000)})}, "#VALUE!"},
  });
}

TEST(Text, NumbersAsText) {
  FakeContext ctx;
  RunFunctionCases(ctx, {
      {"TEXT", {N(5), T("")}, "\"\""},
      // Booleans go through the text section; General leaves the sign out of its 11 characters
      // and shows a small number plain when all its digits fit (Excel's cached TEXT results).
      {"TEXT", {B(true), T(";;;-@-")}, "\"-TRUE-\""},
      {"TEXT", {B(false), T("0.00")}, "\"FALSE\""},
      {"TEXT", {N(-1.2345678912), T("General")}, "\"-1.234567891\""},
      {"TEXT", {N(-112345900000), T("General")}, "\"-1.12346E+11\""},
      {"TEXT", {N(1e-9), T("General")}, "\"0.000000001\""},
      {"TEXT", {N(1.1e-10), T("General")}, "\"1.1E-10\""},
      {"VALUE", {T("123")}, "123"},
      {"VALUE", {T(" 1e3 ")}, "1000"},
      {"VALUE", {T("abc")}, "#VALUE!"},
      {"VALUE", {B(true)}, "#VALUE!"},
      {"VALUE", {Blank()}, "0"},
      {"FIXED", {N(1234.567)}, "\"1,234.57\""},  // decimals default to 2
      {"FIXED", {N(1234.567), N(1), B(true)}, "\"1234.6\""},
      {"FIXED", {N(-1234.567), N(-2)}, "\"-1,200\""},
      {"FIXED", {N(2.675), N(2)}, "\"2.68\""},
      {"FIXED", {N(1234567.891), N(0)}, "\"1,234,568\""},
      {"FIXED", {N(-0.004), N(2)}, "\"0.00\""},
      {"FIXED", {N(1), N(128)}, "#VALUE!"},
      {"DOLLAR", {N(1234.567)}, "\"¥1,235\""},
      {"DOLLAR", {N(-1234.567), N(2)}, "\"¥-1,234.57\""},
      {"DOLLAR", {N(1234567)}, "\"¥1,234,567\""},
      {"USDOLLAR", {N(-1234.567)}, "\"($1,234.57)\""},
      {"USDOLLAR", {N(5)}, "\"$5.00\""},
      // Japanese Excel's kanji numerals.
      {"NUMBERSTRING", {N(1234), N(1)}, "\"千二百三十四\""},
      {"NUMBERSTRING", {N(1234), N(2)}, "\"壱阡弐百参拾四\""},
      {"NUMBERSTRING", {N(1234), N(3)}, "\"一二三四\""},
      {"NUMBERSTRING", {N(10010), N(1)}, "\"一万十\""},
      {"NUMBERSTRING", {N(110000000), N(1)}, "\"一億千万\""},
      {"NUMBERSTRING", {N(105), N(2)}, "\"壱百伍\""},
      {"NUMBERSTRING", {N(2.5), N(1)}, "\"三\""},
      {"NUMBERSTRING", {N(1), N(4)}, "#VALUE!"},
      {"NUMBERSTRING", {N(3210), N(2)}, "\"参阡弐百壱拾\""},
      {"NUMBERSTRING", {N(-12), N(1)}, "\"−十二\""},
      // TEXT with the kanji switches gives what NUMBERSTRING gives.
      {"TEXT", {N(1234), T("[DBNum1]General")}, "\"千二百三十四\""},
      {"TEXT", {N(1234), T("[DBNum2]G/標準")}, "\"壱阡弐百参拾四\""},
      {"TEXT", {N(1234), T("[DBNum1]0")}, "\"一二三四\""},
      {"TEXT", {N(12345), T("[DBNum2]#,##0")}, "\"壱弐,参四伍\""},
      {"TEXT", {N(1234), T("[DBNum3]0")}, "\"１２３４\""},
  });
}

// A workbook made by another Excel stores its locale's currency formats; DOLLAR follows them as
// that Excel computed it (the cached results of its test workbooks), without padding or colour.
TEST(Text, DollarFollowsTheCurrencyAWorkbookStores) {
  struct Locale {
    std::map<uint16_t, std::string> formats;
    std::vector<FunctionCase> cases;
  };
  const std::vector<Locale> locales = {
      {{{8, "\"$\"#,##0.00_);[Red]\\(\"$\"#,##0.00\\)"}},
       {{"DOLLAR", {N(1)}, "\"$1.00\""},
        {"DOLLAR", {N(-1)}, "\"($1.00)\""},
        {"DOLLAR", {N(-1234.567), N(0)}, "\"($1,235)\""},
        {"DOLLAR", {N(1234.5), N(-2)}, "\"$1,200\""},
        {"DOLLAR", {N(-0.001)}, "\"$0.00\""}}},
      {{{7, "\"£\"#,##0.00;\\-\"£\"#,##0.00"}, {5, "\"£\"#,##0;\\-\"£\"#,##0"}},
       {{"DOLLAR", {N(-1)}, "\"-£1.00\""}, {"DOLLAR", {N(2.5), N(3)}, "\"£2.500\""}}},
      // Japanese Excel's own formats keep the yen form.
      {{{7, "\"￥\"#,##0.00;\"￥\"\\-#,##0.00"}}, {{"DOLLAR", {N(-1234.567)}, "\"¥-1,235\""}}},
  };
  for (const Locale& l : locales) {
    FakeContext ctx;
    ctx.workbook().formats = l.formats;
    RunFunctionCases(ctx, l.cases);
  }
}

// Japanese Excel's character codes and byte counts are those of Shift-JIS.
TEST(Text, ShiftJisCodesAndBytes) {
  FakeContext ctx;
  RunFunctionCases(ctx, {
      {"CHAR", {N(65)}, "\"A\""},
      {"CHAR", {N(177)}, "\"ｱ\""},
      {"CHAR", {N(0)}, "#VALUE!"},
      {"CHAR", {N(70000)}, "#VALUE!"},
      {"CODE", {T("A")}, "65"},
      {"CODE", {T("ｱｲ")}, "177"},
      {"CODE", {T("")}, "#VALUE!"},
      {"LENB", {T("abcあｱ")}, "6"},
      {"LEFTB", {T("日本語"), N(4)}, "\"日本\""},
      {"LEFTB", {T("日本語"), N(3)}, "\"日 \""},  // half a character becomes a space
      {"RIGHTB", {T("日本語"), N(3)}, "\" 語\""},
      {"MIDB", {T("日本語"), N(2), N(3)}, "\" 本\""},
      {"MIDB", {T("abc日本"), N(3), N(3)}, "\"c日\""},
      {"MIDB", {T("abc"), N(0), N(1)}, "#VALUE!"},
      {"FINDB", {T("本"), T("日本語")}, "3"},
      {"FINDB", {T("語"), T("日本語"), N(4)}, "5"},
      {"SEARCHB", {T("b"), T("あaB")}, "4"},
      {"REPLACEB", {T("日本語"), N(3), N(2), T("X")}, "\"日X語\""},
  });
  const uint8_t a[2] = {0x82, 0xA0};
  if (DecodeCodePage(a, 932) != "あ") GTEST_SKIP() << "the Shift-JIS table is not linked yet";
  RunFunctionCases(ctx, {
      {"CHAR", {N(0x82A0)}, "\"あ\""},
      {"CODE", {T("あ")}, "33440"},
      {"CODE", {T("漢")}, "35519"},
      {"CHAR", {N(0x8140)}, "\"　\""},
  });
}

TEST(Text, AscAndJisConvertWidths) {
  FakeContext ctx;
  RunFunctionCases(ctx, {
      {"ASC", {T("ＡＢＣ　１２３！")}, "\"ABC 123!\""},
      {"ASC", {T("ガギパヴァ")}, "\"ｶﾞｷﾞﾊﾟｳﾞｧ\""},
      {"ASC", {T("ー。「」、・")}, "\"ｰ｡｢｣､･\""},
      {"ASC", {T("ひらがなヰ漢字")}, "\"ひらがなヰ漢字\""},  // nothing half-width to go to
      {"ASC", {T("￥’”")}, "\"\\'\"\""},
      {"JIS", {T("ABC 123")}, "\"ＡＢＣ　１２３\""},
      {"JIS", {T("ｶﾞｷﾞﾊﾟｳﾞｧ")}, "\"ガギパヴァ\""},
      {"JIS", {T("ｱﾟﾞ")}, "\"ア゜゛\""},
      {"JIS", {T("\\'\"")}, "\"￥’”\""},
      {"JIS", {T("漢字")}, "\"漢字\""},
      {"DBCS", {T("ｺｰﾄﾞ")}, "\"コード\""},
  });
}

TEST(Logic, AndOrXorNot) {
  FakeContext ctx;
  ctx.Column("A1", {B(true), T("x"), N(1)});
  ctx.Column("B1", {T("x"), T("y")});
  ctx.Column("C1", {B(false), E(ErrorCode::NA)});
  RunFunctionCases(ctx, {
      {"AND", {B(true), N(1)}, "TRUE"},
      {"AND", {B(true), N(0)}, "FALSE"},
      {"AND", {ctx.Ref("A1:A3")}, "TRUE"},  // text in cells is skipped
      {"AND", {ctx.Ref("B1:B2")}, "#VALUE!"},  // nothing logical at all
      {"AND", {T("TRUE"), N(2)}, "TRUE"},
      {"AND", {T("abc")}, "#VALUE!"},
      {"AND", {T("1"), N(1)}, "TRUE"},  // direct text other than TRUE/FALSE is skipped
      {"AND", {ctx.Ref("B1:B2"), T("1")}, "#VALUE!"},
      {"AND", {B(true), Missing()}, "FALSE"},
      {"AND", {B(true), Blank()}, "FALSE"},  // a blank a lookup returned
      {"OR", {B(false), N(0)}, "FALSE"},
      {"OR", {ctx.Ref("C1:C2")}, "#N/A"},
      {"OR", {Arr(1, 2, {B(false), N(3)})}, "TRUE"},
      {"XOR", {B(true), B(true), B(true)}, "TRUE"},
      {"XOR", {B(true), N(1)}, "FALSE"},
      {"NOT", {N(0)}, "TRUE"},
      {"NOT", {T("abc")}, "#VALUE!"},
      {"TRUE", {}, "TRUE"},
      {"IFS", {B(false), N(1), B(true), N(2)}, "2"},
      {"IFS", {B(true), N(1), E(ErrorCode::Div0), N(2)}, "1"},  // a branch not taken
      {"IFS", {B(false), N(1)}, "#N/A"},
      {"SWITCH", {N(2), N(1), T("a"), N(2), T("b"), T("c")}, "\"b\""},
      {"SWITCH", {N(3), N(1), T("a"), N(2), T("b"), T("c")}, "\"c\""},
      {"SWITCH", {N(3), N(1), T("a")}, "#N/A"},
  });
}

// A row a formula cannot reach as it stands, so it calls the implementation alone: TYPE has a
// value parameter, which a formula lifts over an array instead of passing it.
TEST(Text, ImplementationBeyondWhatTheRegistryLetsThrough) {
  FakeContext ctx;
  EXPECT_EQ(Show(CallImplementation(ctx, "TYPE", {Arr(1, 2, {N(1), N(2)})})), "64");
}

TEST(Info, IsFunctionsAndConversions) {
  FakeContext ctx;
  ctx.Column("A1", {T("text"), N(7)});
  ctx.Set("B3", N(1));
  RunFunctionCases(ctx, {
      {"ISBLANK", {Blank()}, "TRUE"},
      {"ISBLANK", {T("")}, "FALSE"},
      {"ISERR", {E(ErrorCode::NA)}, "FALSE"},
      {"ISERR", {E(ErrorCode::Div0)}, "TRUE"},
      {"ISERROR", {E(ErrorCode::NA)}, "TRUE"},
      {"ISNA", {E(ErrorCode::NA)}, "TRUE"},
      {"ISNUMBER", {T("1")}, "FALSE"},
      {"ISTEXT", {T("")}, "TRUE"},
      {"ISNONTEXT", {Blank()}, "TRUE"},
      {"ISLOGICAL", {B(false)}, "TRUE"},
      {"ISREF", {ctx.Ref("A1:B2")}, "TRUE"},
      {"ISREF", {N(1)}, "FALSE"},
      {"ISEVEN", {N(2.9)}, "TRUE"},
      {"ISODD", {N(-3)}, "TRUE"},
      {"ISEVEN", {Blank()}, "TRUE"},
      {"ISEVEN", {T("x")}, "#VALUE!"},
      {"N", {ctx.Ref("A1:A2")}, "0"},  // the first cell, text
      {"N", {ctx.Ref("A2")}, "7"},
      {"N", {B(true)}, "1"},
      {"N", {E(ErrorCode::Ref)}, "#REF!"},
      {"T", {N(5)}, "\"\""},
      {"T", {ctx.Ref("A1")}, "\"text\""},
      {"NA", {}, "#N/A"},
      {"ERROR.TYPE", {E(ErrorCode::Div0)}, "2"},
      {"ERROR.TYPE", {E(ErrorCode::NA)}, "7"},
      {"ERROR.TYPE", {N(1)}, "#N/A"},
      {"TYPE", {N(1)}, "1"},
      {"TYPE", {T("a")}, "2"},
      {"TYPE", {B(true)}, "4"},
      {"TYPE", {E(ErrorCode::NA)}, "16"},
      {"CELL", {T("address"), ctx.Ref("B3")}, "\"$B$3\""},
      {"CELL", {T("row"), ctx.Ref("B3")}, "3"},
      {"CELL", {T("col"), ctx.Ref("B3")}, "2"},
      {"CELL", {T("contents"), ctx.Ref("B3")}, "1"},
      {"CELL", {T("type"), ctx.Ref("C3")}, "\"b\""},
      {"CELL", {T("type"), ctx.Ref("A1")}, "\"l\""},
      {"CELL", {T("format"), ctx.Ref("B3")}, "\"G\""},
      {"CELL", {T("nonsense"), ctx.Ref("B3")}, "#VALUE!"},
      {"HYPERLINK", {T("http://example.com"), T("リンク")}, "\"リンク\""},
      {"HYPERLINK", {T("http://example.com")}, "\"http://example.com\""},
  });
}

}  // namespace
}  // namespace darvik::wb::testing
