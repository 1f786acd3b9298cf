/*
 * Converts between UTF-8 and single-byte TIS-620 by mapping the Thai block one to one onto bytes
 * 0xA1..0xFB and passing ASCII through; IsValidUtf8 lets DisplayText decide which of the two
 * encodings a byte string is in.
 */
#include "gateway/Thai.h"

namespace jz {

namespace {
// TIS-620 0xA1..0xFB are U+0E01..U+0E5B.
const unsigned kThaiFirstByte = 0xA1, kThaiLastByte = 0xFB, kThaiFirstCode = 0x0E01;
}  // namespace

std::string Utf8ToTis620(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    unsigned code = 0;
    size_t len = 0;
    if ((c & 0xE0) == 0xC0) {
      code = c & 0x1F;
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      code = c & 0x0F;
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      code = c & 0x07;
      len = 4;
    } else {
      out += '?';
      ++i;
      continue;
    }
    // A lead byte whose sequence would run past the end yields one '?' and ends the conversion.
    if (i + len > utf8.size()) {
      out += '?';
      break;
    }
    // Each continuation byte adds six bits: E0 B8 81 gives 0xE01, which maps to byte 0xA1.
    for (size_t k = 1; k < len; ++k) code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += len;
    if (code >= kThaiFirstCode && code <= kThaiFirstCode + (kThaiLastByte - kThaiFirstByte))
      out += static_cast<char>(code - kThaiFirstCode + kThaiFirstByte);
    else
      out += '?';
  }
  return out;
}

std::string Tis620ToUtf8(const std::string& tis620) {
  std::string out;
  // Each Thai byte grows to three UTF-8 bytes, so three times the input is the most needed.
  out.reserve(tis620.size() * 3);
  for (unsigned char c : tis620) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c >= kThaiFirstByte && c <= kThaiLastByte) {
      const unsigned code = c - kThaiFirstByte + kThaiFirstCode;
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += "\xEF\xBF\xBD";  // a byte TIS-620 does not define
    }
  }
  return out;
}

bool IsValidUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // A lead of 0xC0 or 0xC1 could only encode ASCII in two bytes, so it counts as invalid.
    if (len == 0 || (len == 2 && c < 0xC2) || i + len > text.size()) return false;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

// The test is by bytes alone: TIS-620 text whose bytes happen to form valid sequences, such as
// 0xC3 0xA1, is returned unchanged.
std::string DisplayText(const std::string& bytes) { return IsValidUtf8(bytes) ? bytes : Tis620ToUtf8(bytes); }

}  // namespace jz
