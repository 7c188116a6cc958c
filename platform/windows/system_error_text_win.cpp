/*
 * Turns a system error code into one line of UTF-8 text that always ends with the number, even
 * when the system has no message for it.
 */
#include <windows.h>

#include "platform/system_error_text.h"
#include "base/text.h"

namespace platform {

std::string SystemErrorText(uint32_t code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::u16string message;
  if (n > 0 && text != nullptr) {
    message.assign(reinterpret_cast<const char16_t*>(text), n);
    // System messages usually end in a full stop and a line break, which would split the text
    // before the "(error 5)" suffix.
    while (!message.empty() && (message.back() == u'\r' || message.back() == u'\n' ||
                                message.back() == u' ' || message.back() == u'.')) {
      message.pop_back();
    }
  }
  if (text) LocalFree(text);
  const std::string utf8 = message.empty() ? "system error" : base::Utf16ToUtf8(message);
  return utf8 + " (error " + std::to_string(code) + ")";
}

}  // namespace platform
