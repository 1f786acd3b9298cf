/*
 * Supplies the file-level parts of the auto-update: hex conversion, MD5 and SHA-256 digests of
 * files, Ed25519 signing and verification through libgcrypt, and ZIP extraction through libzip.
 * Each function that touches libgcrypt calls InitGcrypt first, so the one-time version check and
 * initialization happen before any handle is made. libgcrypt and libzip handles are held by small
 * owners (TSexp, or unique_ptr with the library's release function), so an early return or a throw
 * still frees them. VerifySignature reports every failure through false and its error text; the
 * other functions raise instead.
 */
#include "update/UpdateFiles.h"

#include <gcrypt.h>
#include <zip.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>

#ifndef JZ_FILE_VERSION
// Used only when the build does not define JZ_FILE_VERSION; ProgramFileVersion returns whichever
// value is compiled in.
#define JZ_FILE_VERSION "8.0.0.0"
#endif

namespace jz {

namespace fs = std::filesystem;

namespace {

// If the lambda throws, std::call_once does not mark the flag as done, so the next call tries
// again. The finishing control call is skipped when libgcrypt already reports that initialization
// is finished.
void InitGcrypt() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!gcry_check_version(GCRYPT_VERSION)) throw std::runtime_error("libgcrypt version mismatch");
    if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

// Strips leading and trailing whitespace, so hex keys pasted with a line end still decode.
// All-blank input gives an empty string.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Owns one libgcrypt S-expression and releases it when it leaves scope, which lets the builders
// below return or throw without leaking.
struct TSexp {
  gcry_sexp_t S = nullptr;
  ~TSexp() {
    if (S) gcry_sexp_release(S);
  }
};

}  // namespace

std::string ProgramFileVersion() { return JZ_FILE_VERSION; }

// Two digits per byte, high nibble first. For example, byte 0xAB becomes "AB", or "ab" when upper
// is false.
std::string BytesToHex(const std::string& bytes, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Accepts either letter case. For example, "4f" gives the single byte 0x4F (4*16+15 = 79). Any
// non-hex character raises, and so does an odd length.
std::string HexToBytes(const std::string& hex) {
  if (hex.size() % 2) throw std::invalid_argument("odd number of hex digits");
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("not a hex digit");
  };
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2)
    out += static_cast<char>(nibble(hex[i]) * 16 + nibble(hex[i + 1]));
  return out;
}

namespace {

// Reads the file in 64 KiB blocks and feeds each block's real gcount, so a short last block is
// hashed exactly.
std::string FileDigest(const std::string& path, int algorithm, const char* name) {
  InitGcrypt();
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot open file " + path);
  gcry_md_hd_t md = nullptr;
  if (gcry_md_open(&md, algorithm, 0) != 0) throw std::runtime_error(std::string(name) + " is not available");
  // Closes the digest handle on every exit path, including the read-error throw below.
  std::unique_ptr<gcry_md_handle, void (*)(gcry_md_hd_t)> guard(md, gcry_md_close);
  char buf[65536];
  while (in) {
    in.read(buf, sizeof buf);
    if (in.gcount() > 0) gcry_md_write(md, buf, static_cast<size_t>(in.gcount()));
  }
  // The loop also ends at end of file, which sets only eof and fail; bad() tells a real read error
  // apart from that normal end.
  if (in.bad()) throw std::runtime_error("Cannot read file " + path);
  const unsigned char* digest = gcry_md_read(md, algorithm);
  // gcry_md_read points into the handle's own buffer. The std::string copy is made here, before
  // the guard closes the handle.
  return std::string(reinterpret_cast<const char*>(digest), gcry_md_get_algo_dlen(algorithm));
}

// The 32-byte seed of a secret key given as 64 hex digits.
std::string SecretSeed(const std::string& secretHex) {
  const std::string seed = HexToBytes(Trim(secretHex));
  if (seed.size() != 32) throw std::invalid_argument("a signing key is 64 hexadecimal digits");
  return seed;
}

}  // namespace

std::string FileMd5(const std::string& path) { return BytesToHex(FileDigest(path, GCRY_MD_MD5, "MD5")); }

std::string FileSha256(const std::string& path) {
  return BytesToHex(FileDigest(path, GCRY_MD_SHA256, "SHA-256"), false);
}

bool VerifySignature(const std::string& message, const std::string& signature,
                     const std::string& publicKeyHex, std::string& error) {
  try {
    InitGcrypt();
    std::string key;
    try {
      // Any decoding error is swallowed, so every malformed key ends in the same "Invalid update
      // public key" result.
      key = HexToBytes(Trim(publicKeyHex));
    } catch (const std::exception&) {
    }
    if (key.size() != 32) {
      error = "Invalid update public key";
      return false;
    }
    // A 64-byte value is taken as raw r||s. Anything else is trimmed and hex-decoded, and must
    // come out as 64 bytes (128 digits).
    std::string sig = signature;
    if (sig.size() != 64) {
      try {
        sig = HexToBytes(Trim(sig));
      } catch (const std::exception&) {
        sig.clear();
      }
    }
    if (sig.size() != 64) {
      error = "Invalid signature";
      return false;
    }
    // The first 32 signature bytes are r and the last 32 are s, which is the same layout
    // SignMessage writes.
    TSexp k, s, d;
    if (gcry_sexp_build(&k.S, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))", 32,
                        key.data()) ||
        gcry_sexp_build(&s.S, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, sig.data(), 32,
                        sig.data() + 32) ||
        gcry_sexp_build(&d.S, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                        static_cast<int>(message.size()), message.data())) {
      error = "Cannot check the signature";
      return false;
    }
    if (gcry_pk_verify(s.S, d.S, k.S) != 0) {
      error = "Bad signature";
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

std::string SignMessage(const std::string& secretHex, const std::string& message) {
  InitGcrypt();
  const std::string seed = SecretSeed(secretHex);
  TSexp key, data, sig;
  if (gcry_sexp_build(&key.S, nullptr, "(private-key (ecc (curve Ed25519) (flags eddsa) (d %b)))", 32,
                      seed.data()) ||
      gcry_sexp_build(&data.S, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                      static_cast<int>(message.size()), message.data()) ||
      gcry_pk_sign(&sig.S, data.S, key.S))
    throw std::runtime_error("Cannot sign");
  std::string out;
  // Each half is left-padded with zero bytes to exactly 32, so the result is always 64 bytes in r
  // then s order.
  for (const char* part : {"r", "s"}) {
    TSexp token;
    token.S = gcry_sexp_find_token(sig.S, part, 0);
    size_t len = 0;
    const char* bytes = token.S ? gcry_sexp_nth_data(token.S, 1, &len) : nullptr;
    if (!bytes || len > 32) throw std::runtime_error("Cannot sign");
    out += std::string(32 - len, '\0') + std::string(bytes, len);
  }
  return out;
}

// Derives the 32-byte EdDSA public point from the seed through an EC context. The point must come
// back as an opaque 256-bit value and is returned as 64 lower-case digits.
std::string PublicKeyOfSecret(const std::string& secretHex) {
  InitGcrypt();
  const std::string seed = SecretSeed(secretHex);
  TSexp key;
  gcry_ctx_t ctx = nullptr;
  if (gcry_sexp_build(&key.S, nullptr, "(private-key (ecc (curve Ed25519) (flags eddsa) (d %b)))", 32,
                      seed.data()) ||
      gcry_mpi_ec_new(&ctx, key.S, nullptr))
    throw std::runtime_error("Cannot read the signing key");
  std::unique_ptr<gcry_context, void (*)(gcry_ctx_t)> guard(ctx, gcry_ctx_release);
  gcry_mpi_t q = gcry_mpi_ec_get_mpi("q@eddsa", ctx, 1);
  if (!q) throw std::runtime_error("Cannot read the signing key");
  std::unique_ptr<gcry_mpi, void (*)(gcry_mpi_t)> qGuard(q, gcry_mpi_release);
  unsigned int bits = 0;
  const void* bytes = gcry_mpi_get_opaque(q, &bits);
  if (!bytes || bits != 256) throw std::runtime_error("Cannot read the signing key");
  return BytesToHex(std::string(static_cast<const char*>(bytes), 32), false);
}

// Each entry name is normalized lexically and checked before anything is written. The check
// rejects empty names, absolute paths, any backslash, and a first component of "..". For example,
// "a/../../b" normalizes to "../b" and is refused, while "a/../b" becomes "b".
void ExtractZip(const std::string& zipPath, const std::string& folder) {
  int err = 0;
  zip_t* za = zip_open(zipPath.c_str(), ZIP_RDONLY, &err);
  if (!za) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    const std::string msg = "Cannot open archive " + zipPath + ": " + zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw std::runtime_error(msg);
  }
  // zip_discard closes the read-only archive without writing anything back to it.
  std::unique_ptr<zip_t, void (*)(zip_t*)> guard(za, [](zip_t* z) { zip_discard(z); });
  const fs::path root = fs::path(folder);
  const zip_int64_t n = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* raw = zip_get_name(za, static_cast<zip_uint64_t>(i), 0);
    if (!raw) throw std::runtime_error(std::string("Cannot read archive entry: ") + zip_strerror(za));
    const std::string name = raw;
    const fs::path rel = fs::path(name).lexically_normal();
    if (name.empty() || rel.is_absolute() || name.find('\\') != std::string::npos ||
        (!rel.empty() && *rel.begin() == ".."))
      throw std::runtime_error("Archive entry outside the update folder: " + name);
    const fs::path target = root / rel;
    // A name ending in '/' is a directory entry: it is created and has no data.
    if (name.back() == '/') {
      fs::create_directories(target);
      continue;
    }
    if (target.has_parent_path()) fs::create_directories(target.parent_path());
    zip_file_t* zf = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    if (!zf) throw std::runtime_error("Cannot read archive entry " + name + ": " + zip_strerror(za));
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> fguard(zf, zip_fclose);
    // An existing file is truncated and overwritten. Files written before a later failure stay on
    // disk.
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("Cannot create file " + target.string());
    char buf[65536];
    zip_int64_t got;
    while ((got = zip_fread(zf, buf, sizeof buf)) > 0) out.write(buf, got);
    // A negative zip_fread result means a read error part-way through the entry, not the end of
    // its data.
    if (got < 0) throw std::runtime_error("Cannot read archive entry " + name);
    if (!out) throw std::runtime_error("Cannot write file " + target.string());
  }
}

}  // namespace jz
