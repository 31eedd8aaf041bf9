#include "workbook/xlsx/zip_package.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "workbook/core/error.h"
#include "workbook/core/text.h"
#include "workbook/xlsx/xlsx_common.h"

namespace darvik::wb::xlsx {

struct ZipReader::Impl {
  zip_t* archive = nullptr;
  ~Impl() {
    if (archive) zip_discard(archive);
  }
};

ZipReader::ZipReader(std::span<const uint8_t> bytes, ZipLimits limits)
    : impl_(std::make_unique<Impl>()), limits_(limits) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    zip_error_fini(&error);
    ThrowCorrupt("ZIP 形式として読めません");
  }
  impl_->archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!impl_->archive) {
    zip_source_free(source);
    int code = zip_error_code_zip(&error);
    zip_error_fini(&error);
    if (code == ZIP_ER_NOZIP) ThrowCorrupt("ZIP の目次が見つかりません");
    if (code == ZIP_ER_INCONS) ThrowCorrupt("ZIP の目次が食い違っています");
    ThrowCorrupt("ZIP 形式として読めません");
  }
  zip_error_fini(&error);
  zip_int64_t n = zip_get_num_entries(impl_->archive, 0);
  if (n < 0 || static_cast<uint64_t>(n) > limits_.max_entries) ThrowCorrupt("ZIP の項目が多すぎます");
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(impl_->archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (!name) continue;
    std::string s(name);
    // Some writers separate folders with backslashes.
    for (char& c : s)
      if (c == '\\') c = '/';
    if (s.empty() || s.back() == '/') continue;
    // Some writers store a leading slash; parts are named without it.
    std::string key = Lower(s[0] == '/' ? s.substr(1) : s);
    if (by_lower_.count(key)) continue;  // a duplicate name: the first entry counts
    by_lower_.emplace(key, std::make_pair(s, i));
    names_.push_back(s[0] == '/' ? s.substr(1) : s);
  }
}

ZipReader::~ZipReader() = default;

std::string ZipReader::Find(std::string_view name) const {
  auto it = by_lower_.find(Lower(name));
  if (it == by_lower_.end()) return {};
  const std::string& s = it->second.first;
  return s[0] == '/' ? s.substr(1) : s;
}

void ZipReader::Stream(std::string_view name, const std::function<void(const char*, size_t)>& sink) {
  // One buffer for every entry, left uninitialised: zero-filling 64 KB per part cost more than
  // inflating a small one.
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kChunk);
  char* buffer = buffer_.get();
  StreamInto(name, [&](size_t) { return buffer; }, [&](size_t got) { sink(buffer, got); });
}

void ZipReader::StreamInto(std::string_view name, const std::function<char*(size_t)>& room,
                           const std::function<void(size_t)>& filled) {
  auto it = by_lower_.find(Lower(name));
  if (it == by_lower_.end()) ThrowCorrupt(std::string(name) + " がありません");
  zip_uint64_t index = static_cast<zip_uint64_t>(it->second.second);
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(impl_->archive, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
    ThrowCorrupt(std::string(name) + " の大きさが読めません");
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
    throw WorkbookError(WorkbookErrorKind::Encrypted,
                        "ZIP の項目 " + std::string(name) + " が暗号化されているため開けません。");
  // The declared size is checked before anything is inflated, and the actual size against it
  // while inflating: an entry that says little and inflates to much is stopped at once.
  if (st.size > limits_.max_entry || inflated_ + st.size > limits_.max_total)
    ThrowCorrupt(std::string(name) + " が展開すると大きすぎます（ZIP 爆弾の疑い）");
  zip_file_t* file = zip_fopen_index(impl_->archive, index, 0);
  if (!file) ThrowCorrupt(std::string(name) + " を展開できません");
  uint64_t total = 0;
  try {
    for (;;) {
      char* buffer = room(kChunk);
      zip_int64_t got = zip_fread(file, buffer, kChunk);
      if (got < 0) ThrowCorrupt(std::string(name) + " の圧縮データが壊れています");
      if (got == 0) break;
      total += static_cast<uint64_t>(got);
      if (total > st.size) ThrowCorrupt(std::string(name) + " が宣言より大きく展開されます（ZIP 爆弾の疑い）");
      inflated_ += static_cast<uint64_t>(got);
      if (inflated_ > limits_.max_total) ThrowCorrupt("展開したデータの合計が大きすぎます（ZIP 爆弾の疑い）");
      filled(static_cast<size_t>(got));
    }
  } catch (...) {
    zip_fclose(file);
    throw;
  }
  int rc = zip_fclose(file);
  if (total != st.size) ThrowCorrupt(std::string(name) + " の大きさが宣言と違います");
  if (rc != 0) ThrowCorrupt(std::string(name) + " のチェックサムが合いません");
}

std::vector<uint8_t> ZipReader::Read(std::string_view name) {
  std::vector<uint8_t> out;
  Stream(name, [&](const char* data, size_t n) { out.insert(out.end(), data, data + n); });
  return out;
}

// ---------------------------------------------------------------------------------------------

void ZipWriter::Add(std::string name, std::vector<uint8_t> data) {
  entries_.emplace_back(std::move(name), std::move(data));
}

namespace {

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& in) {
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw WorkbookError(WorkbookErrorKind::WriteFailed, "保存できません（圧縮を始められません）。");
  std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(in.size())) + 16);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  size_t produced = z.total_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw WorkbookError(WorkbookErrorKind::WriteFailed, "保存できません（圧縮に失敗しました）。");
  out.resize(produced);
  return out;
}

// Whether a name may go under the UTF-8 flag: UTF-8, and no control character but tab, CR and LF
// (a reader that checks the flag, as libzip does, refuses the archive otherwise).
bool IsUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 && c != '\t' && c != '\r' && c != '\n') return false;
    const size_t n = Utf8SequenceAt(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace

std::vector<uint8_t> ZipWriter::Finish() {
  constexpr uint32_t kTime = 0, kDate = (1 << 5) | 1;  // 1980-01-01 00:00
  std::vector<uint8_t> out, central;
  if (entries_.size() > 0xFFFF) throw WorkbookError(WorkbookErrorKind::WriteFailed, "保存できません（部品が多すぎます）。");
  for (const auto& entry : entries_) {
    // Plain references: lambdas may not capture structured bindings in every compiler we build with.
    const std::string& name = entry.first;
    const std::vector<uint8_t>& data = entry.second;
    if (data.size() > 0x7FFFFFFF || out.size() > 0x7FFFFFFF)
      throw WorkbookError(WorkbookErrorKind::WriteFailed, "保存できません（ブックが大きすぎます）。");
    uint32_t crc = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
    std::vector<uint8_t> packed = Deflate(data);
    uint16_t method = 8;
    if (packed.size() >= data.size()) {
      packed = data;
      method = 0;
    }
    uint32_t offset = static_cast<uint32_t>(out.size());
    auto header = [&](std::vector<uint8_t>& h, bool in_central) {
      Put32(h, in_central ? 0x02014b50 : 0x04034b50);
      if (in_central) Put16(h, 20);  // made by
      Put16(h, 20);                  // needed to extract
      // Names are UTF-8, said so; a kept part's name that is not (an old archive's own code page)
      // goes back as the bytes it had, without the flag a reader would refuse it under.
      Put16(h, IsUtf8(name) ? 0x0800 : 0);
      Put16(h, method);
      Put16(h, kTime);
      Put16(h, kDate);
      Put32(h, crc);
      Put32(h, static_cast<uint32_t>(packed.size()));
      Put32(h, static_cast<uint32_t>(data.size()));
      Put16(h, static_cast<uint32_t>(name.size()));
      Put16(h, 0);  // extra field
      if (in_central) {
        Put16(h, 0);  // comment
        Put16(h, 0);  // disk
        Put16(h, 0);  // internal attributes
        Put32(h, 0);  // external attributes
        Put32(h, offset);
      }
      h.insert(h.end(), name.begin(), name.end());
    };
    header(out, false);
    out.insert(out.end(), packed.begin(), packed.end());
    header(central, true);
  }
  uint32_t central_offset = static_cast<uint32_t>(out.size());
  out.insert(out.end(), central.begin(), central.end());
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<uint32_t>(entries_.size()));
  Put16(out, static_cast<uint32_t>(entries_.size()));
  Put32(out, static_cast<uint32_t>(central.size()));
  Put32(out, central_offset);
  Put16(out, 0);
  return out;
}

}  // namespace darvik::wb::xlsx
