// What the native message box shows of the texts a page hands it: a bounded part,
// so that laying it out never holds up the window (a 10 MiB text took the main
// loop for good).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lib {

// A few paragraphs, as many as a message box shows on a small screen.
inline constexpr std::size_t MAX_MESSAGE_BOX_CHARS = 2000;
inline constexpr std::size_t MAX_MESSAGE_BOX_LINES = 30;
// A title is one line, a button's label a few words.
inline constexpr std::size_t MAX_MESSAGE_BOX_TITLE_CHARS = 200;
inline constexpr std::size_t MAX_MESSAGE_BOX_BUTTON_CHARS = 60;
inline constexpr const char* CUT_MARK = "\u2026";

// `text` cut after `max_chars` characters or at the start of line `max_lines` + 1,
// whichever comes first, with "…" for the rest; unchanged when it fits.
std::string cut_for_display(std::string_view text, std::size_t max_chars, std::size_t max_lines);

inline std::string message_box_text(std::string_view text) {
  return cut_for_display(text, MAX_MESSAGE_BOX_CHARS, MAX_MESSAGE_BOX_LINES);
}
inline std::string message_box_title(std::string_view text) {
  return cut_for_display(text, MAX_MESSAGE_BOX_TITLE_CHARS, 1);
}
inline std::string message_box_button(std::string_view text) {
  return cut_for_display(text, MAX_MESSAGE_BOX_BUTTON_CHARS, 1);
}

}  // namespace lib
