#pragma once
// Text helpers. Text is UTF-8; lengths and cuts that the shell counts in
// UTF-16 code units go through ICU here.

#include <cstddef>
#include <string>
#include <string_view>

namespace engine {

// "True" or "False".
const char* bool_text(bool value);

// Lower-cases by the rules of an ICU locale ("tr-TR" lowers 'I' to U+0131).
std::string to_lower(std::string_view text, const std::string& locale);

// Invalid UTF-8 sequences count as U+FFFD here and below.
std::size_t utf16_length(std::string_view text);
// The UTF-8 text of count UTF-16 code units from start (clamped to the text).
// A cut through a surrogate pair leaves U+FFFD for the half that is kept.
std::string utf16_substr(std::string_view text, std::size_t start, std::size_t count);

// Unicode general category Nd (a decimal digit of any script).
bool is_decimal_digit(char32_t code_point);

// Decodes UTF-8 into code points; invalid sequences give U+FFFD.
std::u32string to_code_points(std::string_view text);

}  // namespace engine
