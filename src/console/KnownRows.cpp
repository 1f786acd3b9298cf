/*
 * Keeps the normalised key texts of the rows a target select returns, so that FindOrAppend can
 * skip asking the target about a key it cannot hold. KeyText builds every key. A key it cannot
 * compare gives empty text, which the constructor and Add leave out and MayHold counts as possibly
 * held.
 */
#include "console/KnownRows.h"

#include <cctype>
#include <cstdint>

#include "console/JHCISConvertU.h"

namespace jz {

std::string TKnownRows::KeyText(const std::vector<TValue>& key) {
  std::string text;
  for (const TValue& v : key) {
    // A null matches nothing in "c = ?"; a date or a fraction is not compared here.
    if (v.IsNull() || v.DatePtr()) return {};
    std::string part = v.AsText();
    part.erase(part.find_last_not_of(' ') + 1);
    int64_t number = 0;
    // An integer text is rewritten from its value, so two spellings of one number give the same
    // key; a decimal or exponent number is not compared.
    if (TryTextToInteger(part, number)) part = std::to_string(number);
    else if (part.find_first_of(".eE") != std::string::npos && !part.empty() &&
             (std::isdigit(static_cast<unsigned char>(part[0])) || part[0] == '-' || part[0] == '+'))
      return {};
    // Lower-casing makes keys that differ only in letter case match.
    for (char& c : part) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    text += part;
    // The separator keeps ("ab","c") and ("a","bc") apart.
    text += '\x1f';
  }
  return text;
}

TKnownRows::TKnownRows(TJHCISConvertForm& form, const std::string& select) {
  if (auto p = form.QueryPacket(select))
    for (const TRow& row : p->Rows) {
      const std::string key = KeyText(row);
      if (!key.empty()) Keys.insert(key);
    }
}

bool TKnownRows::MayHold(const std::vector<TValue>& key) const {
  const std::string text = KeyText(key);
  // An uncomparable key answers true, so the caller still asks the target.
  return text.empty() || Keys.count(text) > 0;
}

void TKnownRows::Add(const std::vector<TValue>& key) {
  const std::string text = KeyText(key);
  if (!text.empty()) Keys.insert(text);
}

}  // namespace jz
