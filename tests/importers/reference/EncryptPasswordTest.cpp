// Known-answer tests of the stored password form, against a second, plain model of the cipher
// written here from the algorithm descriptions: IDEA (checked against its published test vector),
// SHA-1 (checked against its published test vectors) and the chaining mode.
#include "importers/reference/EncryptPassword.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace jz {
namespace {

using TBytes = std::vector<uint8_t>;

// ---- IDEA: 64-bit blocks, 128-bit key, 8 rounds and an output transformation, 52 subkeys ----------

uint16_t Mul(uint16_t a, uint16_t b) {  // multiplication modulo 65537, 0 standing for 65536
  // A zero input stands for 65536, so Mul(0, 0) is 65536 squared mod 65537, which is 1 because
  // 65536 is -1 mod 65537. The product needs 64 bits because 65536 squared is 2^32.
  const uint32_t x = a ? a : 65536u;
  const uint32_t y = b ? b : 65536u;
  const uint32_t r = static_cast<uint32_t>((static_cast<uint64_t>(x) * y) % 65537u);
  // A result of 65536 can only be stored back as 0.
  return static_cast<uint16_t>(r == 65536u ? 0 : r);
}

class TPlainIdea {
 public:
  // The first eight subkeys are key bytes 0-1 through 14-15. When j is 7 the key is rotated, so
  // subkeys 8 to 15 come from the key rotated by 25, and so on until 52.
  explicit TPlainIdea(const uint8_t key[16]) {
    // Subkeys are taken 16 bits at a time from the key, which is rotated left by 25 bits after
    // every eight subkeys.
    std::array<uint8_t, 16> k;
    for (int i = 0; i < 16; ++i) k[i] = key[i];
    for (int i = 0; i < 52; ++i) {
      const int j = i % 8;
      Z[i] = static_cast<uint16_t>(k[2 * j] << 8 | k[2 * j + 1]);
      if (j == 7) {
        std::array<uint8_t, 16> r;
        for (int b = 0; b < 128; ++b) {
          // Bit b of the rotated key is bit (b+25) mod 128 of the old key, counting from the most
          // significant bit, so the top bit of r[0] is old bit 25.
          const int from = (b + 25) % 128;
          const int bit = k[from / 8] >> (7 - from % 8) & 1;
          // r starts uninitialised, so each byte is cleared at its first bit.
          if (b % 8 == 0) r[b / 8] = 0;
          r[b / 8] = static_cast<uint8_t>(r[b / 8] | bit << (7 - b % 8));
        }
        k = r;
      }
    }
  }

  void Encrypt(uint8_t block[8]) const {
    uint16_t x1 = static_cast<uint16_t>(block[0] << 8 | block[1]);
    uint16_t x2 = static_cast<uint16_t>(block[2] << 8 | block[3]);
    uint16_t x3 = static_cast<uint16_t>(block[4] << 8 | block[5]);
    uint16_t x4 = static_cast<uint16_t>(block[6] << 8 | block[7]);
    const uint16_t* z = Z.data();
    // Each round uses six subkeys. After eight rounds z points at Z[48] for the output
    // transformation.
    for (int round = 0; round < 8; ++round, z += 6) {
      x1 = Mul(x1, z[0]);
      x2 = static_cast<uint16_t>(x2 + z[1]);
      x3 = static_cast<uint16_t>(x3 + z[2]);
      x4 = Mul(x4, z[3]);
      uint16_t a = x1 ^ x3;
      uint16_t b = x2 ^ x4;
      a = Mul(a, z[4]);
      b = static_cast<uint16_t>(b + a);
      b = Mul(b, z[5]);
      a = static_cast<uint16_t>(a + b);
      x1 ^= b;
      x3 ^= b;
      x2 ^= a;
      x4 ^= a;
      // The two middle words are swapped between rounds.
      std::swap(x2, x3);
    }
    // The output transformation undoes the swap of the last round.
    const uint16_t y[4] = {Mul(x1, z[0]), static_cast<uint16_t>(x3 + z[1]), static_cast<uint16_t>(x2 + z[2]),
                           Mul(x4, z[3])};
    for (int i = 0; i < 4; ++i) {
      block[2 * i] = static_cast<uint8_t>(y[i] >> 8);
      block[2 * i + 1] = static_cast<uint8_t>(y[i]);
    }
  }

 private:
  // Holds the 52 subkeys, filled by the constructor.
  std::array<uint16_t, 52> Z{};
};

// ---- SHA-1 ----------------------------------------------------------------------------------------

uint32_t Rol(uint32_t v, int n) { return v << n | v >> (32 - n); }

std::array<uint8_t, 20> PlainSha1(const std::string& text) {
  // Padding adds 0x80, then zeros until the length is 56 mod 64, then the bit length as 8
  // big-endian bytes. "abc" becomes one 64-byte block, and so does the empty string.
  TBytes m(text.begin(), text.end());
  const uint64_t bits = static_cast<uint64_t>(m.size()) * 8;
  m.push_back(0x80);
  while (m.size() % 64 != 56) m.push_back(0);
  for (int i = 7; i >= 0; --i) m.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  for (size_t off = 0; off < m.size(); off += 64) {
    uint32_t w[80];
    for (int t = 0; t < 16; ++t)
      w[t] = uint32_t{m[off + 4 * t]} << 24 | uint32_t{m[off + 4 * t + 1]} << 16 |
             uint32_t{m[off + 4 * t + 2]} << 8 | m[off + 4 * t + 3];
    // The 16 message words are expanded to 80, each rotated left by one.
    for (int t = 16; t < 80; ++t) w[t] = Rol(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int t = 0; t < 80; ++t) {
      uint32_t f, k;
      if (t < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999;
      } else if (t < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1;
      } else if (t < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDC;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6;
      }
      const uint32_t temp = Rol(a, 5) + f + e + k + w[t];
      e = d;
      d = c;
      c = Rol(b, 30);
      b = a;
      a = temp;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }
  std::array<uint8_t, 20> digest;
  // Each of the five words is written most significant byte first.
  for (int i = 0; i < 20; ++i) digest[i] = static_cast<uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
  return digest;
}

std::string Hex(const uint8_t* data, size_t size) {
  // The digits are upper case, which is the form IsUpperHex expects of the stored output.
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

TEST(EncryptPasswordModelTest, IdeaMatchesPublishedVector) {
  // This is the published IDEA test vector key and block.
  const uint8_t key[16] = {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8};
  uint8_t block[8] = {0, 0, 0, 1, 0, 2, 0, 3};
  TPlainIdea(key).Encrypt(block);
  EXPECT_EQ(Hex(block, 8), "11FBED2B01986DE5");
}

TEST(EncryptPasswordModelTest, Sha1MatchesPublishedVectors) {
  EXPECT_EQ(Hex(PlainSha1("abc").data(), 20), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  EXPECT_EQ(Hex(PlainSha1("").data(), 20), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
  EXPECT_EQ(Hex(PlainSha1("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq").data(), 20),
            "84983E441C3BD26EBAAE4AA1F95129E5E54670F1");
}

// ---- The stored form, modelled in one piece ---------------------------------------------------------

// Key buffer: 32 x 0xFF with SHA-1 of the passphrase in front; IDEA key: its first 16 bytes; chain
// start: the encryption of eight 0xFF bytes; CBC with a final partial block XORed with the
// encryption of the chaining value. Header = the key buffer encrypted, then the password encrypted
// on a restarted chain.
std::string ModelEncrypt(const std::string& password) {
  std::array<uint8_t, 32> keyBuffer;
  keyBuffer.fill(0xFF);
  const auto digest = PlainSha1("Pelican rides a blue kite");
  // Only the first 20 bytes take the digest, and bytes 20 to 31 stay 0xFF. The IDEA constructor
  // reads the first 16.
  for (int i = 0; i < 20; ++i) keyBuffer[i] = digest[i];
  const TPlainIdea idea(keyBuffer.data());
  std::array<uint8_t, 8> start;
  start.fill(0xFF);
  idea.Encrypt(start.data());

  // The data is taken by value, and every call restarts from start. The header and the password
  // therefore begin on the same chain, which is why every stored form begins with the same header.
  auto cbc = [&](TBytes data) {
    std::array<uint8_t, 8> chain = start;
    size_t at = 0;
    for (; at + 8 <= data.size(); at += 8) {
      for (int i = 0; i < 8; ++i) data[at + i] ^= chain[i];
      idea.Encrypt(&data[at]);
      for (int i = 0; i < 8; ++i) chain[i] = data[at + i];
    }
    // A trailing partial block is XORed with the encrypted last chain value, so the output is as
    // long as the input. Nine bytes give one full block plus one byte. Empty input leaves pad
    // unused.
    std::array<uint8_t, 8> pad = chain;
    idea.Encrypt(pad.data());
    for (size_t i = 0; at + i < data.size(); ++i) data[at + i] ^= pad[i];
    return data;
  };
  const TBytes header = cbc(TBytes(keyBuffer.begin(), keyBuffer.end()));
  const TBytes body = cbc(TBytes(password.begin(), password.end()));
  // Two hex digits per byte, so the 32-byte header gives 64 characters.
  return Hex(header.data(), header.size()) + Hex(body.data(), body.size());
}

// Password bytes of every value, Thai (TIS-620) bytes included.
std::string PasswordOfLength(size_t n) {
  std::string s;
  // 37 is odd, so 256 consecutive lengths cover every byte value.
  for (size_t i = 0; i < n; ++i) s += static_cast<char>((i * 37 + 11) % 256);
  return s;
}

bool IsUpperHex(const std::string& s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

TEST(EncryptPasswordTest, EmptyPasswordIsTheHeaderAlone) {
  const std::string stored = EncryptPassword("");
  EXPECT_EQ(stored.size(), 64u);
  EXPECT_TRUE(IsUpperHex(stored)) << stored;
  EXPECT_EQ(stored, ModelEncrypt(""));
}

TEST(EncryptPasswordTest, MatchesModelForBlockBoundaryLengths) {
  const std::string header = EncryptPassword("");
  // The lengths sit around the 8-byte boundaries: 7 is a partial block only, 8 is one full block
  // and 9 is a full block plus one byte.
  for (size_t n : {1, 7, 8, 9, 15, 16, 17, 24}) {
    const std::string password = PasswordOfLength(n);
    const std::string stored = EncryptPassword(password);
    EXPECT_EQ(stored.size(), 64 + 2 * n) << n;
    EXPECT_TRUE(IsUpperHex(stored)) << n;
    EXPECT_EQ(stored.substr(0, 64), header) << n;
    EXPECT_EQ(stored, ModelEncrypt(password)) << n;
  }
}

TEST(EncryptPasswordTest, TypicalPasswordsShareTheHeaderAndAreRepeatable) {
  const std::string header = EncryptPassword("");
  // The third password includes bytes above 0x7F.
  const std::string passwords[] = {"1234", "admin", "\xC3\xD2\xA1 pass"};
  for (const std::string& password : passwords) {
    const std::string stored = EncryptPassword(password);
    EXPECT_EQ(stored, ModelEncrypt(password)) << stored;
    EXPECT_EQ(stored.substr(0, 64), header);
    // The same input gives the same output, since nothing random enters the chain.
    EXPECT_EQ(EncryptPassword(password), stored);
  }
}

TEST(EncryptPasswordTest, LongPasswordIsOneContinuousChain) {
  // The model runs one chain over the whole password, so matching it past 8192 and 16384 bytes
  // shows the stored form does the same.
  for (size_t n : {8192, 8193, 8199, 16384 + 5}) {
    const std::string password = PasswordOfLength(n);
    const std::string stored = EncryptPassword(password);
    EXPECT_EQ(stored.size(), 64 + 2 * n) << n;
    EXPECT_EQ(stored, ModelEncrypt(password)) << n;
  }
}

}  // namespace
}  // namespace jz
