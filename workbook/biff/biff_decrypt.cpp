// FILEPASS and the stream encryptions it names. Record headers are never encrypted, nor are a few
// records (BOF, FILEPASS, the shared-workbook and interface records) and BOUNDSHEET's stream
// position; every other byte after FILEPASS is. The key stream runs over the stream's positions,
// headers and unencrypted records included, so each byte is decrypted by where it lies.
#include "workbook/biff/biff_decrypt.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include "workbook/biff/biff_stream.h"
#include "workbook/core/error.h"
#include "workbook/core/text.h"
#include "workbook/crypto/digest.h"
#include "workbook/crypto/key_bytes.h"
#include "workbook/crypto/rc4.h"

namespace darvik::wb::biff {

namespace {

constexpr size_t kRc4Block = 1024;  // the RC4 key changes at every 1024 bytes of the stream

bool NeverEncrypted(uint16_t id) {
  switch (id) {
    case rec::kBof:
    case rec::kFilePass:
    case 0x0194:  // USREXCL
    case 0x0195:  // FILELOCK
    case 0x00E1:  // INTERFACEHDR
    case 0x0196:  // RRDINFO
    case 0x0138:  // RRDHEAD
      return true;
  }
  return false;
}

[[noreturn]] void Unsupported() {
  throw WorkbookError(WorkbookErrorKind::Encrypted,
                      "パスワードで保護されているため開けません（対応していない暗号化方式です）。");
}

[[noreturn]] void Damaged() { ThrowCorrupt("暗号化の情報（FILEPASS レコード）が壊れています"); }

// Decrypts the byte at stream position `pos` (positions come in increasing order).
class Cipher {
 public:
  virtual ~Cipher() = default;
  virtual uint8_t Decrypt(size_t pos, size_t record_length, uint8_t byte) = 0;
};

// XOR obfuscation: a 16-byte array from the password and the file's key, indexed by position
// plus the record's length.
class XorCipher : public Cipher {
 public:
  XorCipher(std::span<const uint8_t> password, uint16_t key) {
    static constexpr uint8_t kPad[15] = {0xBB, 0xFF, 0xFF, 0xBA, 0xFF, 0xFF, 0xB9, 0x80,
                                         0x00, 0xBE, 0x0F, 0x00, 0xBF, 0x0F, 0x00};
    for (size_t k = 0; k < 16; ++k) {
      uint8_t b = k < password.size() ? password[k] : kPad[k - password.size()];
      b ^= static_cast<uint8_t>(k % 2 ? key >> 8 : key);
      seq_[k] = static_cast<uint8_t>(b << 2 | b >> 6);
    }
  }
  uint8_t Decrypt(size_t pos, size_t record_length, uint8_t byte) override {
    uint8_t b = static_cast<uint8_t>(byte << 3 | byte >> 5);
    return b ^ seq_[(pos + record_length) & 15];
  }

 private:
  uint8_t seq_[16];
};

// RC4 with a key per 1024-byte block of the stream, made by `key_for` from the block number.
class Rc4Cipher : public Cipher {
 public:
  Rc4Cipher(std::vector<uint8_t> (*key_for)(std::span<const uint8_t>, uint32_t),
            std::vector<uint8_t> secret)
      : key_for_(key_for), secret_(std::move(secret)) {}
  uint8_t Decrypt(size_t pos, size_t, uint8_t byte) override {
    size_t block = pos / kRc4Block;
    if (!rc4_ || block != block_ || pos < next_) {
      block_ = block;
      rc4_.emplace(key_for_(secret_, static_cast<uint32_t>(block)));
      next_ = block * kRc4Block;
    }
    rc4_->Skip(pos - next_);
    next_ = pos + 1;
    return byte ^ rc4_->Next();
  }

 private:
  std::vector<uint8_t> (*key_for_)(std::span<const uint8_t>, uint32_t);
  std::vector<uint8_t> secret_;
  std::optional<crypto::Rc4> rc4_;
  size_t block_ = 0, next_ = 0;
};

// RC4 encryption (version 1.1): MD5 of the password, truncated to 40 bits and stretched with the
// salt; each block's key is the MD5 of that and the block number.
std::vector<uint8_t> Rc4Key(std::span<const uint8_t> secret, uint32_t block) {
  auto d = crypto::Md5().Update(secret).Update(crypto::Le32Bytes(block)).Final();
  return {d.begin(), d.end()};
}

// RC4 CryptoAPI: SHA-1 of salt and password; each block's key is the first key-size bytes of the
// SHA-1 of that and the block number, a 40-bit key padded with zeros to 128 bits.
// `secret`: the key size in bytes, then that SHA-1.
std::vector<uint8_t> CryptoApiKeyFor(std::span<const uint8_t> secret, uint32_t block) {
  size_t n = secret[0];
  auto d = crypto::Sha1().Update(secret.subspan(1)).Update(crypto::Le32Bytes(block)).Final();
  std::vector<uint8_t> key(d.begin(), d.begin() + n);
  if (n == 5) key.resize(16, 0);
  return key;
}

struct FilePass {
  size_t end = 0;  // stream position after the record
  std::span<const uint8_t> data;
};

// The FILEPASS record of the globals, if any, before their EOF; records that do not fit end the
// search (the reader reports them).
std::optional<FilePass> FindFilePass(std::span<const uint8_t> s) {
  const RecordReader records(s);
  uint16_t id, len;
  for (size_t pos = 0; records.Peek(pos, id, len) && pos + 4 + len <= s.size(); pos += 4 + len) {
    if (id == rec::kFilePass) return FilePass{pos + 4 + len, s.subspan(pos + 4, len)};
    if (id == rec::kEof) break;
  }
  return std::nullopt;
}

std::unique_ptr<Cipher> XorFor(std::span<const uint8_t> info, const std::string& password) {
  if (info.size() < 4) Damaged();
  uint16_t key = Get16(info, 0), verifier = Get16(info, 2);
  std::u16string pw = Utf8ToUtf16(password);
  if (pw.empty() || pw.size() > 15) ThrowNeedsPassword();
  std::vector<uint8_t> bytes;
  for (char16_t c : pw) bytes.push_back(static_cast<uint8_t>(c));
  // The password's 16-bit hash, as the record stores it to verify the password with.
  uint16_t hash = 0;
  for (size_t k = bytes.size(); k-- > 0;) {
    hash ^= bytes[k];
    hash = static_cast<uint16_t>(((hash << 1) & 0x7FFF) | (hash >> 14));
  }
  hash ^= static_cast<uint16_t>(bytes.size()) ^ 0xCE4B;
  if (hash != verifier) ThrowNeedsPassword();
  return std::make_unique<XorCipher>(bytes, key);
}

std::unique_ptr<Cipher> Rc4For(std::span<const uint8_t> info, const std::string& password) {
  // info: version (major, minor) and what that version puts after it.
  if (info.size() < 4) Damaged();
  uint16_t major = Get16(info, 0), minor = Get16(info, 2);
  std::vector<uint8_t> pw = crypto::PasswordUtf16Le(password);
  if (major == 1 && minor == 1) {
    if (info.size() < 4 + 48) Damaged();
    std::span<const uint8_t> salt = info.subspan(4, 16);
    auto h0 = crypto::Md5::Of(pw);
    crypto::Md5 stretch;
    for (int k = 0; k < 16; ++k) stretch.Update(std::span(h0).first(5)).Update(salt);
    auto h1 = stretch.Final();
    std::vector<uint8_t> secret(h1.begin(), h1.begin() + 5);
    crypto::Rc4 rc4(Rc4Key(secret, 0));
    std::array<uint8_t, 32> v;
    std::copy(info.begin() + 20, info.begin() + 52, v.begin());
    rc4.Apply(v);
    auto check = crypto::Md5::Of(std::span(v).first(16));
    if (!std::equal(check.begin(), check.end(), v.begin() + 16)) ThrowNeedsPassword();
    return std::make_unique<Rc4Cipher>(Rc4Key, std::move(secret));
  }
  if ((major == 2 || major == 3 || major == 4) && minor == 2) {
    // EncryptionHeader.Flags, its size, the header, then the verifier.
    if (info.size() < 12) Damaged();
    uint32_t header_size = Get32(info, 8);
    if (header_size < 32 || header_size > info.size() - 12) Damaged();
    std::span<const uint8_t> header = info.subspan(12, header_size);
    std::span<const uint8_t> verifier = info.subspan(12 + header_size);
    uint32_t flags = Get32(header, 0), alg = Get32(header, 8), hash_alg = Get32(header, 12);
    uint32_t key_bits = Get32(header, 16);
    if (key_bits == 0) key_bits = 40;
    if (!(flags & 0x04) || (flags & 0x20)) Unsupported();  // not CryptoAPI, or AES
    if ((alg != 0 && alg != 0x6801) || (hash_alg != 0 && hash_alg != 0x8004)) Unsupported();
    if (key_bits < 40 || key_bits > 128 || key_bits % 8) Unsupported();
    if (verifier.size() < 4 + 16 + 16 + 4 + 20 || Get32(verifier, 0) != 16 || Get32(verifier, 36) < 20)
      Damaged();
    std::span<const uint8_t> salt = verifier.subspan(4, 16);
    auto h0 = crypto::Sha1().Update(salt).Update(pw).Final();
    std::vector<uint8_t> secret{static_cast<uint8_t>(key_bits / 8)};
    secret.insert(secret.end(), h0.begin(), h0.end());
    crypto::Rc4 rc4(CryptoApiKeyFor(secret, 0));
    std::array<uint8_t, 36> v;
    std::copy(verifier.begin() + 20, verifier.begin() + 36, v.begin());
    std::copy(verifier.begin() + 40, verifier.begin() + 60, v.begin() + 16);
    rc4.Apply(v);
    auto check = crypto::Sha1::Of(std::span(v).first(16));
    if (!std::equal(check.begin(), check.end(), v.begin() + 16)) ThrowNeedsPassword();
    return std::make_unique<Rc4Cipher>(CryptoApiKeyFor, std::move(secret));
  }
  Unsupported();
}

}  // namespace

void ThrowNeedsPassword() {
  throw WorkbookError(WorkbookErrorKind::Encrypted,
                      "パスワードで保護されているため開けません（開くにはパスワードが必要です）。");
}

std::optional<DecryptedStream> DecryptStream(std::span<const uint8_t> stream, bool biff8,
                                             const std::string& password) {
  std::optional<FilePass> fp = FindFilePass(stream);
  if (!fp) return std::nullopt;
  DecryptedStream out;
  std::unique_ptr<Cipher> cipher;
  if (!biff8) {
    cipher = XorFor(fp->data, password);
    out.method = "XOR";
  } else {
    if (fp->data.size() < 2) Damaged();
    uint16_t type = Get16(fp->data, 0);
    if (type == 0) {
      cipher = XorFor(fp->data.subspan(2), password);
      out.method = "XOR";
    } else if (type == 1) {
      std::span<const uint8_t> info = fp->data.subspan(2);
      cipher = Rc4For(info, password);
      out.method = Get16(info, 0) == 1 ? "RC4" : "RC4 CryptoAPI";
    } else {
      Unsupported();
    }
  }
  out.stream.assign(stream.begin(), stream.end());
  std::vector<uint8_t>& s = out.stream;
  size_t pos = fp->end;
  while (pos + 4 <= s.size()) {
    uint16_t id = Get16(s, pos), len = Get16(s, pos + 2);
    size_t start = pos + 4;
    if (start + len > s.size()) break;  // the reader reports the record that runs past the end
    if (!NeverEncrypted(id)) {
      size_t from = id == rec::kBoundSheet ? start + std::min<size_t>(4, len) : start;
      for (size_t q = from; q < start + len; ++q) s[q] = cipher->Decrypt(q, len, s[q]);
    }
    pos = start + len;
  }
  return out;
}

}  // namespace darvik::wb::biff
