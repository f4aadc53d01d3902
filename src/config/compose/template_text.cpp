/*
 * Tells whether a code point is white space: the switch matches single values, its default the
 * range 0x2000 to 0x200A.
 */
#include "config/compose/template_text.h"

namespace nubo::compose {
bool IsUnicodeSpace(char32_t rune) {
  switch (rune) {
  case '\t':
  case '\n':
  case '\v':
  case '\f':
  case '\r':
  case ' ':
  case 0x85:
  case 0xA0:
  case 0x1680:
  case 0x2028:
  case 0x2029:
  case 0x202F:
  case 0x205F:
  case 0x3000:
    return true;
  default:
    return rune >= 0x2000 && rune <= 0x200A;
  }
}

} // namespace nubo::compose
