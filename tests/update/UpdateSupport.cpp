/*
 * Gives the auto-update tests throwaway folders, file writing and reading, Ed25519 key pairs and
 * signatures made through libgcrypt, hand-built manifest text and ZIP archives made with libzip.
 * NewSigningKey returns the key as hex parts and also as libgcrypt S-expression text. Sign parses
 * that text back, so a key must come from NewSigningKey before it can sign. Failures throw
 * std::runtime_error, except in ReadFileBytes, which returns an empty string for a file it cannot
 * open.
 */
#include "update/UpdateSupport.h"

#include <gcrypt.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "update/UpdateFiles.h"

namespace jz::test {

namespace fs = std::filesystem;

TScratchFolder::TScratchFolder() {
  // The process id plus this counter gives each folder in a run its own name, e.g. the second
  // folder made by process 4242 is jzt_update_4242_2. Being atomic, the counter also keeps names
  // distinct across threads.
  static std::atomic<int> counter{0};
  Path = (fs::temp_directory_path() /
          ("jzt_update_" + std::to_string(getpid()) + "_" + std::to_string(++counter)))
             .string();
  // Clearing first removes anything left at that path by an earlier process that had the same id.
  fs::remove_all(Path);
  fs::create_directories(Path);
}

TScratchFolder::~TScratchFolder() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(Path, ec);
}

void WriteFile(const std::string& path, const std::string& bytes, bool executable) {
  {
    // The inner scope closes the stream, which flushes the bytes, before the permissions are
    // changed.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << bytes;
  }
  // Adds read, write and execute for the owner to the bits the file already has, and leaves the
  // other bits alone.
  if (executable) fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as empty, so callers cannot tell it from an empty file.
  if (!in) return {};
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

namespace {

// Returns the raw bytes of the element that follows the named token, e.g. the point bytes inside
// (q ...). Throws when the token is absent.
std::string Token(gcry_sexp_t s, const char* name) {
  gcry_sexp_t t = gcry_sexp_find_token(s, name, 0);
  if (!t) throw std::runtime_error(std::string("no ") + name + " in key");
  size_t len = 0;
  const char* data = gcry_sexp_nth_data(t, 1, &len);
  std::string out(data, len);
  gcry_sexp_release(t);
  return out;
}

// The first sprint, with no buffer, reports the length needed; the second fills a string of that
// length.
std::string Sexp(gcry_sexp_t s) {
  const size_t len = gcry_sexp_sprint(s, GCRYSEXP_FMT_ADVANCED, nullptr, 0);
  std::string out(len, '\0');
  gcry_sexp_sprint(s, GCRYSEXP_FMT_ADVANCED, out.data(), len);
  return out;
}

}  // namespace

TSigningKey NewSigningKey() {
  FileMd5("/proc/self/exe");  // initialises libgcrypt
  gcry_sexp_t params = nullptr, pair = nullptr;
  // The || short-circuits, so genkey is skipped when the build fails, and either failure throws.
  if (gcry_sexp_build(&params, nullptr, "(genkey (ecc (curve Ed25519) (flags eddsa)))") ||
      gcry_pk_genkey(&pair, params))
    throw std::runtime_error("cannot make an Ed25519 key");
  gcry_sexp_release(params);
  gcry_sexp_t pub = gcry_sexp_find_token(pair, "public-key", 0);
  std::string q = Token(pub, "q");
  gcry_sexp_release(pub);
  // A 33-byte q whose first byte is 0x40 is cut to its last 32 bytes, so PublicHex holds 64 hex
  // digits in that case as in the plain 32-byte one.
  if (q.size() == 33 && static_cast<unsigned char>(q[0]) == 0x40) q.erase(0, 1);
  gcry_sexp_t secret = gcry_sexp_find_token(pair, "private-key", 0);
  const std::string d = Token(secret, "d");
  gcry_sexp_release(secret);
  // Anything other than a 32-byte d throws before a key is returned.
  if (d.size() != 32) throw std::runtime_error("unexpected Ed25519 secret");
  // Secret keeps the whole pair as S-expression text, which is the form Sign parses back.
  TSigningKey key{BytesToHex(q), BytesToHex(d, false), Sexp(pair)};
  gcry_sexp_release(pair);
  return key;
}

std::string Sign(const TSigningKey& key, const std::string& bytes) {
  gcry_sexp_t pair = nullptr, data = nullptr, sig = nullptr;
  // Secret must be the S-expression text from NewSigningKey; other text throws "bad key".
  if (gcry_sexp_new(&pair, key.Secret.data(), key.Secret.size(), 1)) throw std::runtime_error("bad key");
  gcry_sexp_t secret = gcry_sexp_find_token(pair, "private-key", 0);
  // The message bytes are passed whole with the eddsa flag and SHA-512, so no digest is computed
  // here before signing.
  if (gcry_sexp_build(&data, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                      static_cast<int>(bytes.size()), bytes.data()) ||
      gcry_pk_sign(&sig, data, secret))
    throw std::runtime_error("cannot sign");
  // Left-pads each of r and s with zero bytes to 32 bytes, so a 31-byte r gains one zero byte and
  // the output is r followed by s.
  auto pad = [](std::string s) { return std::string(32 - s.size(), '\0') + s; };
  const std::string out = pad(Token(sig, "r")) + pad(Token(sig, "s"));
  gcry_sexp_release(sig);
  gcry_sexp_release(data);
  gcry_sexp_release(secret);
  gcry_sexp_release(pair);
  return out;
}

// Builds the manifest text by hand, each line ending in a newline, so the test can compare
// ManifestText against it without sharing its code.
std::string ManifestLines(const std::string& program, const std::string& version, int type,
                          const std::string& file, const std::string& sha256) {
  return "jhcis2zarvo update manifest 1\nprogram " + program + "\nversion " + version + "\ntype " +
         std::to_string(type) + "\nfile " + file + "\nsha256 " + sha256 + "\n";
}

void WriteZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  int err = 0;
  // ZIP_TRUNCATE replaces any archive already at the path.
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) throw std::runtime_error("cannot create " + path);
  for (const auto& [name, bytes] : entries) {
    // The final 0 means libzip does not free the buffer, so the entries' strings must outlive
    // zip_close, where the data is actually read.
    zip_source_t* src = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
    // ZIP_FL_OVERWRITE lets a later entry with the same name replace an earlier one, and names are
    // flagged as UTF-8.
    if (!src || zip_file_add(za, name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0)
      throw std::runtime_error("cannot add " + name);
  }
  // Entries reach the disk only here, and a failure at this point throws.
  if (zip_close(za) != 0) throw std::runtime_error("cannot write " + path);
}

}  // namespace jz::test
