// What the auto-update needs of files: MD5 and SHA-256 checksums, Ed25519 signatures and ZIP
// extraction. What it needs of the operating system (documents folder, computer name, the
// running program and its arguments, starting a program) is in platform/Platform.h.
#pragma once

#include <string>
#include <vector>

#include "platform/Platform.h"

namespace jz {

// The version the program file was built as (four parts).
std::string ProgramFileVersion();

// MD5 digest of a file's bytes as 32 upper-case hexadecimal digits; raises on a read error.
std::string FileMd5(const std::string& path);

// SHA-256 digest of a file's bytes as 64 lower-case hexadecimal digits; raises on a read error.
std::string FileSha256(const std::string& path);

// True when the signature (64 raw bytes, or 128 hex digits) is a valid Ed25519 signature
// (RFC 8032, PureEdDSA) of the message under the public key (64 hex digits). On false,
// `error` tells why.
bool VerifySignature(const std::string& message, const std::string& signature,
                     const std::string& publicKeyHex, std::string& error);

// Signing, for the update service: a secret key is the 32-byte Ed25519 seed as 64 hex digits.
// Raises std::invalid_argument on a malformed secret.
std::string SignMessage(const std::string& secretHex, const std::string& message);  // 64 raw bytes
std::string PublicKeyOfSecret(const std::string& secretHex);                        // 64 hex digits

// Extracts every entry of a ZIP archive into a folder. Raises on an archive that cannot be
// read and on an entry whose name would leave the folder.
void ExtractZip(const std::string& zipPath, const std::string& folder);

// Hex text <-> bytes.
std::string HexToBytes(const std::string& hex);  // raises std::invalid_argument
std::string BytesToHex(const std::string& bytes, bool upper = true);

}  // namespace jz
