// Text conversions: UTF-8 (the model) <-> UTF-16 (BIFF8) and legacy code pages (BIFF5).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace darvik::wb {

std::string Utf16ToUtf8(std::u16string_view s);
// Little-endian UTF-16 code units (an odd last byte is ignored) as UTF-8.
std::string Utf16LeToUtf8(std::span<const uint8_t> bytes);
// Appends one UTF-16 code unit of the Basic Multilingual Plane (no surrogate pairing) as UTF-8.
void AppendUtf8(std::string& out, char16_t c);
std::u16string Utf8ToUtf16(std::string_view s);
// The length of the well-formed UTF-8 sequence at s[i], or 0 when none starts there (overlong
// forms, encoded surrogates and code points past U+10FFFF are none: XML parsers refuse them).
size_t Utf8SequenceAt(std::string_view s, size_t i);
// The text with every byte that starts no well-formed sequence replaced by U+FFFD.
std::string ValidUtf8(std::string_view s);
// Decodes bytes in a Windows code page (932 Shift-JIS, 1252, 1250-1258, 874, 936, 949, 950,
// 10000 Mac Roman, 367/20127 ASCII, 1200 treated as Latin-1 for 8-bit BIFF8 text).
std::string DecodeCodePage(std::span<const uint8_t> bytes, uint16_t code_page);
// Bytes the text takes in Shift-JIS (code page 932): 1 for ASCII and half-width katakana,
// 2 for every other character (characters outside the code page count 2 as Excel does).
size_t Cp932ByteLength(std::u16string_view s);
bool IsCp932SingleByte(char16_t c);

}  // namespace darvik::wb
