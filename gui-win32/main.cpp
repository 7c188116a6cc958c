// tarnix-upgrade.exe: the window. Its own options, --help and --version, are
// answered on standard output when the program has one (its output
// redirected) and in a box otherwise; anything else is a usage error in the
// command line's words.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "app/exit_status.h"
#include "app/usage_words.h"
#include "app/window_arguments.h"
#include "gui-win32/norvane_app.h"
#include "base/text.h"

namespace {

std::vector<std::string> Arguments() {
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (words == nullptr) return args;
  for (int i = 1; i < count; ++i) {
    args.push_back(base::Utf16ToUtf8(reinterpret_cast<const char16_t*>(words[i])));
  }
  LocalFree(words);
  return args;
}

// Writes to standard output or error; a box when there is none. False when
// the text could not be given.
bool Tell(DWORD stream, const std::string& text, UINT icon) {
  const HANDLE handle = GetStdHandle(stream);
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    return WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
  }
  const std::u16string wide = base::Utf8ToUtf16(text);
  return MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(wide.c_str()), L"tarnix-upgrade",
                     MB_OK | icon) != 0;
}

int Answer(const std::string& text) {
  return Tell(STD_OUTPUT_HANDLE, text, MB_ICONINFORMATION) ? exit_status::kComplete
                                                           : exit_status::kOutputFailed;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  const WindowArguments parsed = ParseWindowArguments(Arguments(), {});
  switch (parsed.action) {
    case WindowArguments::Action::kHelp:
      return Answer(WindowUsageText(WindowHelp{}));
    case WindowArguments::Action::kVersion:
      return Answer(WindowVersionText());
    case WindowArguments::Action::kUsageError:
      Tell(STD_ERROR_HANDLE,
           std::string(kWindowProgram) + ": " + parsed.error + "\n" + TryHelpLine(kWindowProgram) +
               "\n",
           MB_ICONERROR);
      return exit_status::kUsage;
    case WindowArguments::Action::kRun:
      break;
  }
  CNorvaneApp app;
  return app.InitInstance(instance);
}
