// The digests and the cipher against their published test vectors.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "workbook/crypto/aes.h"
#include "workbook/crypto/digest.h"
#include "workbook/crypto/rc4.h"

namespace darvik::wb::crypto {
namespace {

std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string Hex(std::span<const uint8_t> d) {
  std::string out;
  for (uint8_t b : d) out += "0123456789abcdef"[b >> 4], out += "0123456789abcdef"[b & 15];
  return out;
}

// RFC 1321, appendix A.5.
TEST(Crypto, Md5TestSuite) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [text, digest] : cases) EXPECT_EQ(Hex(Md5::Of(Bytes(text))), digest) << '"' << text << '"';
}

// FIPS 180 examples (RFC 3174's test cases), the million a's fed in uneven pieces.
TEST(Crypto, Sha1TestVectors) {
  EXPECT_EQ(Hex(Sha1::Of(Bytes(""))), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(Hex(Sha1::Of(Bytes("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Hex(Sha1::Of(Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  Sha1 h;
  std::string piece(997, 'a');
  size_t left = 1000000;
  while (left) {
    size_t n = std::min(left, piece.size());
    h.Update(Bytes(piece.substr(0, n)));
    left -= n;
  }
  EXPECT_EQ(Hex(h.Final()), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

// FIPS 180 examples for SHA-512, the million a's in uneven pieces.
TEST(Crypto, Sha512TestVectors) {
  EXPECT_EQ(Hex(Sha512::Of(Bytes(""))),
            "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
  EXPECT_EQ(Hex(Sha512::Of(Bytes("abc"))),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
  EXPECT_EQ(Hex(Sha512::Of(Bytes("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu"))),
            "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909");
  Sha512 h;
  std::string piece(997, 'a');
  for (size_t left = 1000000; left;) {
    size_t n = std::min(left, piece.size());
    h.Update(Bytes(piece.substr(0, n)));
    left -= n;
  }
  EXPECT_EQ(Hex(h.Final()),
            "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b");
}

// Lengths around the 56- and 64-byte padding edges, whole and split, agree.
TEST(Crypto, DigestsOfPiecesEqualDigestOfWhole) {
  for (size_t n : {55u, 56u, 63u, 64u, 65u, 111u, 112u, 119u, 120u, 128u, 129u, 240u}) {
    std::string s(n, 'x');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
    for (size_t cut : {size_t{1}, n / 2, n - 1}) {
      EXPECT_EQ(Md5().Update(Bytes(s.substr(0, cut))).Update(Bytes(s.substr(cut))).Final(), Md5::Of(Bytes(s))) << n;
      EXPECT_EQ(Sha1().Update(Bytes(s.substr(0, cut))).Update(Bytes(s.substr(cut))).Final(), Sha1::Of(Bytes(s))) << n;
      EXPECT_EQ(Sha512().Update(Bytes(s.substr(0, cut))).Update(Bytes(s.substr(cut))).Final(), Sha512::Of(Bytes(s))) << n;
    }
  }
  EXPECT_EQ(Hex(Md5::Of(Bytes(std::string(64, 'a')))), "014842d480b571495a4a0363793f7367");
  // An empty piece (a span without data, as an empty salt or password gives) in the middle.
  const std::span<const uint8_t> none;
  EXPECT_EQ(Md5().Update(Bytes("ab")).Update(none).Update(Bytes("c")).Final(), Md5::Of(Bytes("abc")));
  EXPECT_EQ(Sha1().Update(Bytes("ab")).Update(none).Update(Bytes("c")).Final(), Sha1::Of(Bytes("abc")));
  EXPECT_EQ(Sha512().Update(Bytes("ab")).Update(none).Update(Bytes("c")).Final(), Sha512::Of(Bytes("abc")));
}

// RFC 6229: key streams of a 40-bit and a 128-bit key at several offsets.
TEST(Crypto, Rc4KeyStreams) {
  struct Case {
    std::vector<uint8_t> key;
    size_t offset;
    const char* stream;
  };
  const std::vector<uint8_t> k40 = {1, 2, 3, 4, 5};
  std::vector<uint8_t> k128;
  for (uint8_t i = 1; i <= 16; ++i) k128.push_back(i);
  const Case cases[] = {
      {k40, 0, "b2396305f03dc027ccc3524a0a1118a8"},    {k40, 16, "6982944f18fc82d589c403a47a0d0919"},
      {k40, 240, "28cb1132c96ce286421dcaadb8b69eae"},  {k40, 1520, "3294f744d8f9790507e70f62e5bbceea"},
      {k40, 4096, "ff25b58995996707e51fbdf08b34d875"}, {k128, 0, "9ac7cc9a609d1ef7b2932899cde41b97"},
      {k128, 4096, "a36a4c301ae8ac13610ccbc12256cacc"},
  };
  for (const Case& c : cases) {
    Rc4 rc4(c.key);
    rc4.Skip(c.offset);
    std::array<uint8_t, 16> out{};
    rc4.Apply(out);
    EXPECT_EQ(Hex(out), c.stream) << "key of " << c.key.size() << " bytes at " << c.offset;
  }
}

// FIPS 197, appendix C: the example block under 128-, 192- and 256-bit keys, decrypted; and ECB
// over several blocks decrypts each on its own.
TEST(Crypto, AesDecryptsTheStandardExamples) {
  const char* cipher[] = {"69c4e0d86a7b0430d8cdb78070b4c55a", "dda97ca4864cdfe06eaf70a0ec0d7191",
                          "8ea2b7ca516745bfeafc49904b496089"};
  std::array<uint8_t, 32> key;
  for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i);
  for (int k = 0; k < 3; ++k) {
    std::array<uint8_t, 16> block;
    for (int i = 0; i < 16; ++i) block[i] = static_cast<uint8_t>(std::stoi(std::string(cipher[k] + 2 * i, 2), nullptr, 16));
    AesDecryptor aes(std::span<const uint8_t>(key).first(16 + 8 * k));
    std::array<uint8_t, 48> three;
    for (int b = 0; b < 3; ++b) std::copy(block.begin(), block.end(), three.begin() + 16 * b);
    aes.DecryptBlock(block.data(), block.data());
    EXPECT_EQ(Hex(block), "00112233445566778899aabbccddeeff") << 128 + 64 * k << "-bit key";
    aes.DecryptEcb(three);
    std::string plain;
    for (int b = 0; b < 3; ++b) plain += "00112233445566778899aabbccddeeff";
    EXPECT_EQ(Hex(three), plain);
  }
  auto bytes = [](const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
  };
  std::vector<uint8_t> cbc = bytes("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2");
  std::array<uint8_t, 16> iv;
  std::vector<uint8_t> iv_bytes = bytes("000102030405060708090a0b0c0d0e0f");
  std::copy(iv_bytes.begin(), iv_bytes.end(), iv.begin());
  AesDecryptor(bytes("2b7e151628aed2a6abf7158809cf4f3c")).DecryptCbc(cbc, iv);
  EXPECT_EQ(Hex(cbc), "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
}

}  // namespace
}  // namespace darvik::wb::crypto
