// The encryption of a BIFF workbook stream (FILEPASS): XOR obfuscation (BIFF5, BIFF8), RC4 and
// RC4 CryptoAPI (BIFF8). The password is checked against the file's verifier before anything is
// decrypted; the decryption works on a copy in memory.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace darvik::wb::biff {

struct DecryptedStream {
  std::vector<uint8_t> stream;  // the same records at the same places, their contents in clear
  std::string method;           // "XOR", "RC4", "RC4 CryptoAPI"
};

// Nothing when the stream's globals have no FILEPASS record before their EOF. `biff8` tells the
// FILEPASS layouts apart. Throws WorkbookError: Encrypted when the password is not the file's
// (the file needs its own) or the method is one we cannot read, Corrupt when FILEPASS is damaged.
std::optional<DecryptedStream> DecryptStream(std::span<const uint8_t> stream, bool biff8,
                                             const std::string& password);

// The refusal of an encrypted stream whose password is not the one we try.
[[noreturn]] void ThrowNeedsPassword();

}  // namespace darvik::wb::biff
