// Thai text: the databases hold single-byte TIS-620 (code page 874); the program's
// own texts and everything shown to a person are UTF-8.
#pragma once

#include <string>

namespace jz {

// Program texts that go into the database (captions, fixed Thai values) become TIS-620.
// Characters outside ASCII and the Thai block become '?'.
std::string Utf8ToTis620(const std::string& utf8);
std::string Tis620ToUtf8(const std::string& tis620);
bool IsValidUtf8(const std::string& text);
// For showing bytes of unknown origin (data, server messages): valid UTF-8 stays as
// it is, anything else is read as TIS-620.
std::string DisplayText(const std::string& bytes);

}  // namespace jz
