#include "workbook/core/text.h"

#include "workbook/core/codepage_tables.h"

namespace darvik::wb {

namespace {

// UTF-16 code units from unit(i), i < n, as UTF-8. The length is counted first so that the
// text takes one allocation however many bytes its characters need.
template <class Unit>
std::string Utf16UnitsToUtf8(size_t n, Unit unit) {
  auto code_point = [&](size_t& i) -> uint32_t {
    uint32_t c = unit(i);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n) {
      uint32_t d = unit(i + 1);
      if (d >= 0xDC00 && d <= 0xDFFF) {
        ++i;
        return 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
      }
    }
    if (c >= 0xD800 && c <= 0xDFFF) return 0xFFFD;  // a lone surrogate
    return c;
  };
  size_t bytes = 0;
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = code_point(i);
    bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  }
  std::string out;
  out.reserve(bytes);
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = code_point(i);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view s) {
  return Utf16UnitsToUtf8(s.size(), [&](size_t i) -> uint32_t { return s[i]; });
}

std::string Utf16LeToUtf8(std::span<const uint8_t> bytes) {
  return Utf16UnitsToUtf8(bytes.size() / 2, [&](size_t i) -> uint32_t {
    return static_cast<uint32_t>(bytes[2 * i]) | (static_cast<uint32_t>(bytes[2 * i + 1]) << 8);
  });
}

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    uint32_t c = 0xFFFD;
    size_t len = 1;
    if (b < 0x80) {
      c = b;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4;
    }
    if (len > 1) {
      if (i + len > s.size()) {
        len = 1;
      } else {
        uint32_t v = b & (0x7F >> len);
        bool ok = true;
        for (size_t k = 1; k < len; ++k) {
          unsigned char cb = static_cast<unsigned char>(s[i + k]);
          if ((cb & 0xC0) != 0x80) {
            ok = false;
            break;
          }
          v = (v << 6) | (cb & 0x3F);
        }
        if (ok) {
          c = v;
        } else {
          len = 1;
        }
      }
    }
    i += len;
    if (c >= 0x10000 && c <= 0x10FFFF) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else if (c < 0x10000) {
      out += static_cast<char16_t>(c);
    } else {
      out += u'\uFFFD';
    }
  }
  return out;
}

size_t Utf8SequenceAt(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  if (c == 0xE0 && b(i + 1) < 0xA0) return 0;
  if (c == 0xED && b(i + 1) > 0x9F) return 0;
  if (c == 0xF0 && b(i + 1) < 0x90) return 0;
  if (c == 0xF4 && b(i + 1) > 0x8F) return 0;
  return n;
}

std::string ValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t n = Utf8SequenceAt(s, i);
    out += n ? s.substr(i, n) : std::string_view("\xEF\xBF\xBD");
    i += n ? n : 1;
  }
  return out;
}

void AppendUtf8(std::string& out, char16_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string DecodeCodePage(std::span<const uint8_t> bytes, uint16_t code_page) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  if (code_page == 1200) {  // 8-bit BIFF8 text: the low bytes of UTF-16, i.e. Latin-1
    for (uint8_t b : bytes) AppendUtf8(out, b);
    return out;
  }
  if (const codepage::DoubleByteTable* t = codepage::FindDoubleByte(code_page)) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      char16_t c = t->single[bytes[i]];
      if (c != codepage::kLeadByte) {
        AppendUtf8(out, c);
        continue;
      }
      int trail = i + 1 < bytes.size() ? bytes[i + 1] : -1;
      if (trail >= codepage::kTrailFirst && trail < codepage::kTrailFirst + codepage::kTrailCount) {
        AppendUtf8(out, t->pairs[t->lead_index[bytes[i]] * codepage::kTrailCount + (trail - codepage::kTrailFirst)]);
        ++i;
      } else {
        AppendUtf8(out, codepage::kUndefined);  // a lead byte without its trail byte
      }
    }
    return out;
  }
  // Single-byte pages; an unknown code page reads as Windows-1252, the most common one.
  const codepage::SingleByteTable* t = codepage::FindSingleByte(code_page);
  if (!t) t = codepage::FindSingleByte(1252);
  for (uint8_t b : bytes) {
    if (b < 0x80) out += static_cast<char>(b);
    else AppendUtf8(out, t->high[b - 0x80]);
  }
  return out;
}

bool IsCp932SingleByte(char16_t c) { return c < 0x80 || (c >= 0xFF61 && c <= 0xFF9F); }

size_t Cp932ByteLength(std::u16string_view s) {
  size_t n = 0;
  for (char16_t c : s) n += IsCp932SingleByte(c) ? 1 : 2;
  return n;
}

}  // namespace darvik::wb
