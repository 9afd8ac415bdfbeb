/*
 * Walks the text one code point at a time, stopping at the first limit reached.
 */
#include "lib/message_box.h"

#include "util/utf8.h"

namespace lib {

std::string cut_for_display(std::string_view text, std::size_t max_chars, std::size_t max_lines) {
  std::size_t chars = 0, lines = 1;
  for (std::size_t i = 0; i < text.size();) {
    // Checked only while text remains: with max_chars 3, "abc" stays whole and "abcd" becomes
    // "abc…".
    if (chars == max_chars || (text[i] == '\n' && lines == max_lines))
      return std::string(text.substr(0, i)) + CUT_MARK;
    if (text[i] == '\n') ++lines;
    i += util::utf8::code_point_at(text, i).length;
    ++chars;
  }
  return std::string(text);
}

}  // namespace lib
