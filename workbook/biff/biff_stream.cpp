#include "workbook/biff/biff_stream.h"

#include <cstring>

#include "workbook/core/error.h"
#include "workbook/core/text.h"

namespace darvik::wb::biff {


bool RecordReader::Peek(size_t offset, uint16_t& id, uint16_t& length) const {
  if (offset > stream_.size() || stream_.size() - offset < 4) return false;
  id = Get16(stream_, offset);
  length = Get16(stream_, offset + 2);
  return true;
}

bool RecordReader::Next(Record& out) {
  uint16_t id, length;
  if (!Peek(pos_, id, length)) return false;
  if (stream_.size() - pos_ - 4 < length)
    ThrowCorrupt("レコードがストリームの終わりを越えています");
  out.id = id;
  out.offset = pos_;
  out.data = stream_.subspan(pos_ + 4, length);
  out.continues.clear();
  pos_ += 4 + static_cast<size_t>(length);
  uint16_t next_id, next_length;
  while (Peek(pos_, next_id, next_length) && next_id == kContinue) {
    if (stream_.size() - pos_ - 4 < next_length)
      ThrowCorrupt("レコードがストリームの終わりを越えています");
    out.continues.push_back(stream_.subspan(pos_ + 4, next_length));
    pos_ += 4 + static_cast<size_t>(next_length);
  }
  out.end = pos_;
  return true;
}

bool Cursor::NextSegment() {
  while (next_ < rest_.size()) {
    seg_ = rest_[next_++];
    pos_ = 0;
    if (!seg_.empty()) return true;
  }
  return false;
}

void Cursor::ReadSlow(uint8_t* out, size_t n) {
  while (n > 0) {
    if (pos_ >= seg_.size() && !NextSegment()) throw RecordTooShort{};
    size_t take = std::min(n, seg_.size() - pos_);
    std::memcpy(out, seg_.data() + pos_, take);
    pos_ += take;
    out += take;
    n -= take;
  }
}

void Cursor::Read(uint8_t* out, size_t n) {
  if (pos_ + n <= seg_.size()) {
    if (n) std::memcpy(out, seg_.data() + pos_, n);
    pos_ += n;
    return;
  }
  ReadSlow(out, n);
}

uint32_t Cursor::U32Slow() {
  uint8_t b[4];
  Read(b, 4);
  return Get32(b, 0);
}

double Cursor::F64Slow() {
  uint8_t b[8];
  Read(b, 8);
  return GetF64(b, 0);
}

void Cursor::Skip(size_t n) {
  while (n > 0) {
    if (pos_ >= seg_.size() && !NextSegment()) throw RecordTooShort{};
    size_t take = std::min(n, seg_.size() - pos_);
    pos_ += take;
    n -= take;
  }
}

size_t Cursor::Remaining() const {
  size_t n = seg_.size() - pos_;
  for (size_t i = next_; i < rest_.size(); ++i) n += rest_[i].size();
  return n;
}

std::span<const uint8_t> Cursor::Contiguous(size_t n) {
  if (pos_ + n > seg_.size()) return {};
  auto s = seg_.subspan(pos_, n);
  pos_ += n;
  return s;
}

std::string Cursor::UnicodeChars(uint32_t length, bool wide) {
  std::string out;
  // Common case: 8-bit characters that lie in this part.
  if (!wide && pos_ + length <= seg_.size()) {
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) AppendUtf8(out, seg_[pos_ + i]);
    pos_ += length;
    return out;
  }
  // Wide characters that lie in this part are converted where they are.
  if (wide && pos_ + 2 * size_t{length} <= seg_.size()) {
    out = Utf16LeToUtf8(seg_.subspan(pos_, 2 * size_t{length}));
    pos_ += 2 * size_t{length};
    return out;
  }
  std::u16string buf;
  buf.reserve(length);
  uint32_t left = length;
  while (left > 0) {
    if (pos_ >= seg_.size()) {
      // The characters go on in the next CONTINUE record, which starts with its own option byte.
      if (!NextSegment()) throw RecordTooShort{};
      wide = (seg_[pos_++] & 0x01) != 0;
      continue;
    }
    size_t avail = seg_.size() - pos_;
    if (wide) {
      size_t n = std::min<size_t>(left, avail / 2);
      if (n == 0) throw RecordTooShort{};  // half a character before the end of a part
      for (size_t i = 0; i < n; ++i) buf.push_back(static_cast<char16_t>(Get16(seg_, pos_ + 2 * i)));
      pos_ += 2 * n;
      left -= static_cast<uint32_t>(n);
    } else {
      size_t n = std::min<size_t>(left, avail);
      for (size_t i = 0; i < n; ++i) buf.push_back(seg_[pos_ + i]);
      pos_ += n;
      left -= static_cast<uint32_t>(n);
    }
  }
  return Utf16ToUtf8(buf);
}

std::string Cursor::UnicodeStringNoLength(uint32_t length) {
  uint8_t flags = U8();
  uint16_t runs = 0;
  uint32_t ext = 0;
  if (flags & 0x08) runs = U16();
  if (flags & 0x04) ext = U32();
  std::string s = UnicodeChars(length, (flags & 0x01) != 0);
  if (runs) Skip(4u * runs);
  if (ext) Skip(ext);
  return s;
}

std::string Cursor::UnicodeString(bool length16) {
  uint32_t length = length16 ? U16() : U8();
  return UnicodeStringNoLength(length);
}

std::string Cursor::ByteChars(uint32_t length, uint16_t code_page) {
  std::span<const uint8_t> bytes = Contiguous(length);
  if (bytes.size() == length) return DecodeCodePage(bytes, code_page);
  std::vector<uint8_t> buf(length);
  Read(buf.data(), length);
  return DecodeCodePage(buf, code_page);
}

std::string Cursor::ByteString(bool length16, uint16_t code_page) {
  uint32_t length = length16 ? U16() : U8();
  return ByteChars(length, code_page);
}

std::vector<uint8_t> Concatenate(const Record& r) {
  size_t n = r.data.size();
  for (const auto& c : r.continues) n += c.size();
  std::vector<uint8_t> out;
  out.reserve(n);
  out.insert(out.end(), r.data.begin(), r.data.end());
  for (const auto& c : r.continues) out.insert(out.end(), c.begin(), c.end());
  return out;
}

double GetF64(std::span<const uint8_t> d, size_t at) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | d[at + i];
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

double DecodeRk(uint32_t rk) {
  double v;
  if (rk & 0x02) {
    v = static_cast<double>(static_cast<int32_t>(rk) >> 2);
  } else {
    uint64_t bits = static_cast<uint64_t>(rk & 0xFFFFFFFCu) << 32;
    std::memcpy(&v, &bits, sizeof v);
  }
  if (rk & 0x01) v /= 100;
  return v;
}

}  // namespace darvik::wb::biff
