/*
 * Converts UTF-8 to ICU's UTF-16 strings and back to change case, measure and slice, and decodes
 * it into code points. Lengths and offsets in the utf16 functions count UTF-16 units, so an emoji
 * outside the basic plane counts as two.
 */
#include "engine/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <string>

namespace engine {

namespace {

// Invalid UTF-8 sequences become U+FFFD, as everywhere in this file.
icu::UnicodeString to_unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string to_utf8(const icu::UnicodeString& text) {
  std::string result;
  text.toUTF8String(result);
  return result;
}

// Accepts both language tags ("tr-TR") and ICU names ("tr_TR").
icu::Locale locale_for(const std::string& name) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale = icu::Locale::forLanguageTag(name, status);
  if (U_SUCCESS(status) && !locale.isBogus()) return locale;
  return icu::Locale(name.c_str());
}

}  // namespace

const char* bool_text(bool value) { return value ? "True" : "False"; }

std::string to_lower(std::string_view text, const std::string& locale) {
  icu::UnicodeString unicode = to_unicode(text);
  // The locale changes the result: in Turkish, "I" becomes a dotless "ı".
  unicode.toLower(locale_for(locale));
  return to_utf8(unicode);
}

std::size_t utf16_length(std::string_view text) { return static_cast<std::size_t>(to_unicode(text).length()); }

std::string utf16_substr(std::string_view text, std::size_t start, std::size_t count) {
  const icu::UnicodeString unicode = to_unicode(text);
  const auto length = static_cast<std::size_t>(unicode.length());
  if (start >= length) return {};
  // Comparing with length - start avoids the overflow of start + count. With length 5, start 3 and
  // the largest count, 2 units remain.
  if (count > length - start) count = length - start;
  return to_utf8(unicode.tempSubString(static_cast<std::int32_t>(start), static_cast<std::int32_t>(count)));
}

bool is_decimal_digit(char32_t code_point) {
  // Digits of other scripts count too, such as Arabic-Indic ones, but a superscript two does not.
  return u_charType(static_cast<UChar32>(code_point)) == U_DECIMAL_DIGIT_NUMBER;
}

std::u32string to_code_points(std::string_view text) {
  std::u32string result;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t offset = 0;
  while (offset < length) {
    UChar32 code_point = 0;
    // Moves offset forward by at least one byte, even on invalid input, so the loop ends.
    U8_NEXT_OR_FFFD(bytes, offset, length, code_point);
    result.push_back(static_cast<char32_t>(code_point));
  }
  return result;
}

}  // namespace engine
