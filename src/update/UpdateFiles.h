// What the auto-update needs of files: MD5 checksums, detached Ed25519 signatures and ZIP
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

// True when the detached signature file (64 raw bytes, or 128 hex digits) is a valid
// Ed25519 signature of the file's bytes under the public key (64 hex digits). On false,
// `error` tells why.
bool VerifyFileSignature(const std::string& path, const std::string& signaturePath, const std::string& publicKeyHex,
                         std::string& error);

// Extracts every entry of a ZIP archive into a folder. Raises on an archive that cannot be
// read and on an entry whose name would leave the folder.
void ExtractZip(const std::string& zipPath, const std::string& folder);

// Hex text <-> bytes.
std::string HexToBytes(const std::string& hex);  // raises std::invalid_argument
std::string BytesToHex(const std::string& bytes, bool upper = true);

}  // namespace jz
