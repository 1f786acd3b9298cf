/*
 * Writes and reads the signed update manifest: five "key value" lines after a fixed first line,
 * each ended by LF. ParseManifest accepts the keys in any order, but each of them exactly once,
 * with a printable value, and with type and sha256 in canonical form. That makes the parse of
 * ManifestText output give back the same fields.
 */
#include "update/UpdateManifest.h"

#include <map>
#include <vector>

#include "gateway/Value.h"

namespace jz {

namespace {

const char* const kFirstLine = "jhcis2zarvo update manifest 1";
const char* const kKeys[] = {"program", "version", "type", "file", "sha256"};

[[noreturn]] void Invalid(const std::string& why) { throw EConvertError("Invalid update manifest: " + why); }

// A value: at least one character, no control characters, no blank at either end.
bool Printable(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return false;
  return !s.empty() && s.front() != ' ' && s.back() != ' ';
}

}  // namespace

std::string ManifestText(const TUpdateManifest& m) {
  return std::string(kFirstLine) + "\n" + "program " + m.Program + "\n" + "version " + m.Version + "\n" +
         "type " + std::to_string(m.Type) + "\n" + "file " + m.File + "\n" + "sha256 " + m.Sha256 + "\n";
}

TUpdateManifest ParseManifest(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    // Text without a final LF is refused. A CR before the LF stays in the line, so CRLF text fails
    // the first-line check.
    if (end == std::string::npos) Invalid("the last line has no line end");
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (lines.empty() || lines[0] != kFirstLine) Invalid("not a manifest of this program");
  std::map<std::string, std::string> values;
  for (size_t i = 1; i < lines.size(); ++i) {
    // A line with no blank takes the whole line as its key and an empty value, which Printable
    // then rejects.
    const size_t blank = lines[i].find(' ');
    const std::string key = lines[i].substr(0, blank);
    const std::string value = blank == std::string::npos ? std::string() : lines[i].substr(blank + 1);
    bool known = false;
    for (const char* k : kKeys) known = known || key == k;
    if (!known) Invalid("unknown line '" + lines[i] + "'");
    if (!Printable(value)) Invalid("no value for " + key);
    if (!values.emplace(key, value).second) Invalid(key + " given twice");
  }
  for (const char* k : kKeys)
    if (!values.count(k)) Invalid(std::string("no ") + k);
  TUpdateManifest m;
  m.Program = values["program"];
  m.Version = values["version"];
  m.File = values["file"];
  m.Sha256 = values["sha256"];
  // The round trip refuses any type text that is not written canonically, for example "007", even
  // if it parses.
  if (!TryTextToInteger(values["type"], m.Type) || std::to_string(m.Type) != values["type"])
    Invalid("type '" + values["type"] + "' is no whole number");
  if (m.Sha256.size() != 64 || m.Sha256.find_first_not_of("0123456789abcdef") != std::string::npos)
    Invalid("sha256 is not 64 lower-case hexadecimal digits");
  return m;
}

std::string DownloadFileName(const std::string& url) {
  const std::string path = url.substr(0, url.find_first_of("?#"));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace jz
