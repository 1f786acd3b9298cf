// The password cipher of the target system, which reads the stored passwords back:
//   key buffer   32 bytes of 0xFF, bytes 0-19 replaced by SHA-1 of the passphrase
//   cipher       IDEA keyed with bytes 0-15 of the key buffer (IDEA's maximum key is 128 bits)
//   chain start  the IDEA encryption of eight 0xFF bytes
//   mode         CBC without padding; a final partial block of r bytes is XORed with the first r
//                bytes of the encryption of the current chaining value (which stays as it was)
//   output       the whole key buffer encrypted (the header), then, with the chain restarted, the
//                password's bytes encrypted in 8192-byte chunks on one running chain; all in hex.
#include "importers/reference/EncryptPassword.h"

#include <gcrypt.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "gateway/RowHelpers.h"

namespace jz {

namespace {

// Part of the stored format, not a secret: the target system decrypts with the same passphrase.
constexpr std::string_view kPasswordPassphrase = "Pelican rides a blue kite";

constexpr size_t kBlockSize = 8;
constexpr size_t kKeyBufferSize = 32;
constexpr size_t kChunkSize = 8192;

using TBlock = std::array<unsigned char, kBlockSize>;

// Overwrites with 0xFF in a way the compiler may not drop.
void Wipe(void* data, size_t size) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) p[i] = 0xFF;
}

class TIdeaCbc {
 public:
  explicit TIdeaCbc(const unsigned char* key) {
    if (gcry_cipher_open(&Handle, GCRY_CIPHER_IDEA, GCRY_CIPHER_MODE_ECB, 0) != 0)
      throw std::runtime_error("The IDEA cipher is not available");
    if (gcry_cipher_setkey(Handle, key, 16) != 0) {
      gcry_cipher_close(Handle);
      throw std::runtime_error("The IDEA cipher rejected its key");
    }
    InitialVector.fill(0xFF);
    EncryptBlock(InitialVector.data());
    Chain = InitialVector;
  }
  ~TIdeaCbc() {
    Wipe(InitialVector.data(), InitialVector.size());
    Wipe(Chain.data(), Chain.size());
    gcry_cipher_close(Handle);  // wipes the key schedule
  }
  TIdeaCbc(const TIdeaCbc&) = delete;
  TIdeaCbc& operator=(const TIdeaCbc&) = delete;

  void Reset() { Chain = InitialVector; }

  void EncryptInPlace(unsigned char* data, size_t size) {
    size_t at = 0;
    for (; at + kBlockSize <= size; at += kBlockSize) {
      for (size_t i = 0; i < kBlockSize; ++i) data[at + i] ^= Chain[i];
      EncryptBlock(data + at);
      std::memcpy(Chain.data(), data + at, kBlockSize);
    }
    if (at < size) {
      TBlock pad = Chain;
      EncryptBlock(pad.data());
      for (size_t i = 0; at + i < size; ++i) data[at + i] ^= pad[i];
      Wipe(pad.data(), pad.size());
    }
  }

 private:
  void EncryptBlock(unsigned char* block) {
    if (gcry_cipher_encrypt(Handle, block, kBlockSize, nullptr, 0) != 0)
      throw std::runtime_error("IDEA block encryption failed");
  }

  gcry_cipher_hd_t Handle = nullptr;
  TBlock InitialVector{};
  TBlock Chain{};
};

void AppendHex(std::string& out, const unsigned char* data, size_t size) {
  static const char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < size; ++i) {
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 0x0F];
  }
}

}  // namespace

std::string EncryptPassword(const std::string& password) {
  EnsureCryptoLibrary();
  std::array<unsigned char, kKeyBufferSize> keyBuffer;
  keyBuffer.fill(0xFF);
  static_assert(kKeyBufferSize >= 20);
  gcry_md_hash_buffer(GCRY_MD_SHA1, keyBuffer.data(), kPasswordPassphrase.data(), kPasswordPassphrase.size());

  std::string out;
  out.reserve(2 * (kKeyBufferSize + password.size()));
  std::array<unsigned char, kChunkSize> work;
  try {
    TIdeaCbc cipher(keyBuffer.data());
    cipher.EncryptInPlace(keyBuffer.data(), keyBuffer.size());
    AppendHex(out, keyBuffer.data(), keyBuffer.size());
    cipher.Reset();
    size_t at = 0;
    for (;;) {
      const size_t n = std::min(kChunkSize, password.size() - at);
      std::memcpy(work.data(), password.data() + at, n);
      cipher.EncryptInPlace(work.data(), n);
      AppendHex(out, work.data(), n);
      at += n;
      if (n < kChunkSize) break;
    }
  } catch (...) {
    Wipe(keyBuffer.data(), keyBuffer.size());
    Wipe(work.data(), work.size());
    throw;
  }
  Wipe(keyBuffer.data(), keyBuffer.size());
  Wipe(work.data(), work.size());
  return out;
}

}  // namespace jz
