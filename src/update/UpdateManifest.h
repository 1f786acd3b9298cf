// The update manifest: the small text the maker signs for each published version. It binds
// the program, the version, the install type, the download's file name and the SHA-256 of
// its bytes, so that a signed download cannot be installed under another version or type.
#pragma once

#include <cstdint>
#include <string>

namespace jz {

struct TUpdateManifest {
  std::string Program;  // the program file name the version is for
  std::string Version;  // four-part version text
  int64_t Type = -1;    // update_type_id: 0 run the download, 1 replace the program file
  std::string File;     // the file name of the download (the last part of download_url)
  std::string Sha256;   // 64 lower-case hexadecimal digits
};

// The signed text: a first line "jhcis2zarvo update manifest 1", then one "<key> <value>"
// line each for program, version, type, file and sha256, each line ended by LF.
std::string ManifestText(const TUpdateManifest& manifest);

// Reads a manifest text; raises EConvertError ("Invalid update manifest: ...") on anything
// but the form ManifestText writes.
TUpdateManifest ParseManifest(const std::string& text);

// The file name of a download URL: the text after its last "/", without a query or fragment.
std::string DownloadFileName(const std::string& url);

}  // namespace jz
