// The stored form of a user account's password in the target's opduser table.
#pragma once

#include <string>

namespace jz {

// Upper-case hexadecimal text: a 64-digit header that depends on the passphrase only, then the
// password's cipher text, as long as the password. Pure: the same password always gives the same text.
std::string EncryptPassword(const std::string& password);

}  // namespace jz
