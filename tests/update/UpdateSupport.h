// Helpers of the auto-update tests: scratch folders, Ed25519 keys and signatures, ZIP files.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace jz::test {

// A fresh folder under the system's temp folder, removed again when the object goes.
class TScratchFolder {
 public:
  TScratchFolder();
  ~TScratchFolder();
  std::string Path;
  std::string File(const std::string& name) const { return Path + "/" + name; }
};

void WriteFile(const std::string& path, const std::string& bytes, bool executable = false);
std::string ReadFileBytes(const std::string& path);  // "" when missing

struct TSigningKey {
  std::string PublicHex;  // 64 hex digits
  std::string SecretHex;  // the 32-byte seed, 64 hex digits (the update service's signing_key form)
  std::string Secret;     // the key pair as libgcrypt's S-expression text
};
TSigningKey NewSigningKey();
// The 64-byte Ed25519 signature of the bytes.
std::string Sign(const TSigningKey& key, const std::string& bytes);

// An update manifest written out line by line, as the program expects it.
std::string ManifestLines(const std::string& program, const std::string& version, int type,
                          const std::string& file, const std::string& sha256);

// A ZIP archive with the given entries (name, bytes).
void WriteZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace jz::test
