// UTF-16 text helpers. Paths, names and messages are UTF-16 throughout the
// system; these convert at the edges (file system, terminal) and copy into the
// fixed-size text members of records.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// Length up to the terminating zero, never reading past `capacity` units.
size_t BoundedLength(const char16_t* text, size_t capacity);

// Copies at most capacity - 1 units of `source` and always terminates.
// Units behind the terminator are left as they were.
void CopyTruncated(char16_t* destination, size_t capacity, std::u16string_view source);

// Equal when they differ at most in the case of the letters A-Z.
bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b);

}  // namespace platform
