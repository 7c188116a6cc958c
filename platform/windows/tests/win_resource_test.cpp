// The program's resources as the test program carries them: the same object
// as the window program links, so these check what the window gets.
#include <windows.h>
// The platform layer has its own FindResource.
#undef FindResource

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/firmware_image.h"
#include "platform/resource.h"
#include "res/resource_ids.h"

namespace {

// Binary mode keeps Windows from turning CR LF into LF, which would change both size and bytes. A
// file that cannot be opened gives an empty vector, so callers check the size.
std::vector<uint8_t> ReadFileBytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The bytes of a resource of the program, in one language.
std::vector<uint8_t> RawResource(const wchar_t* type, const wchar_t* name, WORD language) {
  // A null module means the running program's own file, so the test reads what was linked into it.
  // A missing resource comes back as an empty vector.
  HRSRC found = FindResourceExW(nullptr, type, name, language);
  if (found == nullptr) return {};
  const DWORD size = ::SizeofResource(nullptr, found);
  const auto* bytes = static_cast<const uint8_t*>(::LockResource(::LoadResource(nullptr, found)));
  if (bytes == nullptr) return {};
  return std::vector<uint8_t>(bytes, bytes + size);
}

const WORD kChinese = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);

// Compares the firmware by two routes: what LocateEmbeddedImage hands out, and the raw Win32
// resource. Both sizes are asserted before memcmp, which would otherwise read past the shorter
// buffer.
TEST(WinResource, TheFirmwareIsTheResourceBinTextEqualToTheFile) {
  FirmwareImage image;
  ASSERT_TRUE(LocateEmbeddedImage(image));
  ASSERT_EQ(image.size, 20840);
  const std::vector<uint8_t> file = ReadFileBytes(TARNIX_FIRMWARE_PATH);
  ASSERT_EQ(file.size(), 20840u);
  EXPECT_EQ(0, std::memcmp(image.data, file.data(), file.size()));
  EXPECT_EQ(RawResource(L"BIN", L"BIN_TEXT", kChinese), file);
}

TEST(WinResource, LookUpIgnoresCaseAndMissesCleanly) {
  auto upper = platform::FindResource(u"BIN_TEXT", u"BIN");
  auto lower = platform::FindResource(u"bin_text", u"bin");
  // Without this, two failed look-ups would both lock to null and pass the address comparison
  // below.
  ASSERT_NE(upper, nullptr);
  EXPECT_EQ(platform::SizeofResource(lower), 20840u);
  // Compares addresses, not contents: both spellings must lead to the same bytes in memory.
  EXPECT_EQ(platform::LockResource(platform::LoadResource(lower)),
            platform::LockResource(platform::LoadResource(upper)));
  EXPECT_EQ(platform::FindResource(u"NO_SUCH", u"bin"), nullptr);
  EXPECT_EQ(platform::FindResource(u"BIN_TEXT", u"txt"), nullptr);
  EXPECT_EQ(platform::FindResource(nullptr, u"bin"), nullptr);
  // Null is expected to pass through each step, so the result of a failed look-up can run down the
  // whole chain.
  EXPECT_EQ(platform::SizeofResource(nullptr), 0u);
  EXPECT_EQ(platform::LoadResource(nullptr), nullptr);
  EXPECT_EQ(platform::LockResource(nullptr), nullptr);
}

TEST(WinResource, TheVersionTextIsTheProjectVersion) {
  wchar_t text[128] = {};
  // LoadStringW returns the number of characters copied, 0 when the string is missing.
  ASSERT_GT(LoadStringW(GetModuleHandleW(nullptr), IDS_VERSION, text, 128), 0);
  const std::string expected = TARNIX_VERSION;
  EXPECT_EQ(std::wstring(text), std::wstring(expected.begin(), expected.end()));
}

TEST(WinResource, TheIconHoldsThirteenImages) {
  const auto group =
      RawResource(MAKEINTRESOURCEW(14) /* group icon */, MAKEINTRESOURCEW(IDR_MAINFRAME), kChinese);
  // The lambda below indexes without a bounds check, so the six header bytes must be there before
  // words 2 and 4 are read.
  ASSERT_GE(group.size(), 6u);
  // Little-endian: the shift binds tighter than the OR, so bytes 0D 00 give 13.
  const auto word = [&](size_t at) { return static_cast<int>(group[at] | group[at + 1] << 8); };
  EXPECT_EQ(word(2), 1);  // icons, not cursors
  ASSERT_EQ(word(4), 13);
  // A 6-byte header and 13 entries of 14 bytes make 188 bytes. The last entry starts at 6 + 12 *
  // 14 = 174, so the loop stays inside the vector.
  ASSERT_EQ(group.size(), 6u + 13u * 14u);
  int bits32 = 0, large = 0;
  for (size_t i = 0; i < 13; ++i) {
    const size_t entry = 6 + i * 14;
    if (word(entry + 6) == 32) ++bits32;
    if (group[entry] == 0) ++large;  // width 0 stands for 256
  }
  EXPECT_EQ(bits32, 5);
  EXPECT_EQ(large, 1);
  EXPECT_NE(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME)), nullptr);
}

TEST(WinResource, TheManifestAsksForCommonControlsSix) {
  const auto manifest = RawResource(MAKEINTRESOURCEW(24) /* manifest */, MAKEINTRESOURCEW(1),
                                    MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  // The manifest is searched as plain text, so spelling and quotes must match exactly. A missing
  // manifest gives an empty text and fails all four searches.
  const std::string text(manifest.begin(), manifest.end());
  EXPECT_NE(text.find("Microsoft.Windows.Common-Controls"), std::string::npos);
  EXPECT_NE(text.find("version=\"6.0.0.0\""), std::string::npos);
  EXPECT_NE(text.find("level=\"asInvoker\""), std::string::npos);
  EXPECT_NE(text.find("<dpiAware"), std::string::npos);
}

// Reads an extended dialog template.
class TemplateReader {
 public:
  // Keeps a reference, not a copy: the vector must outlive the reader.
  explicit TemplateReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  uint16_t Word() {
    // at() throws on a template that ends too early, which fails the test instead of reading past
    // the end.
    const uint16_t v = static_cast<uint16_t>(bytes_.at(at_) | bytes_.at(at_ + 1) << 8);
    at_ += 2;
    return v;
  }
  uint32_t Dword() {
    // The low word is read in its own statement because C++ does not fix the order in which the
    // operands of | are evaluated. Bytes C8 00 CA 90 give 0x00C8, then 0x90CA, together
    // 0x90CA00C8.
    const uint32_t low = Word();
    return low | static_cast<uint32_t>(Word()) << 16;
  }
  int16_t Short() { return static_cast<int16_t>(Word()); }
  uint8_t Byte() { return bytes_.at(at_++); }
  // A text, or an ordinal as "#n".
  std::wstring TextOrOrdinal() {
    // The first word decides the form: FFFF 0080 reads as "#128", while a lone 0 is an empty text
    // and takes up just that word.
    const uint16_t first = Word();
    if (first == 0xFFFF) return L"#" + std::to_wstring(Word());
    std::wstring text;
    for (uint16_t c = first; c != 0; c = Word()) text.push_back(static_cast<wchar_t>(c));
    return text;
  }
  // Rounds up to a multiple of four, counted from the start of the template: 70 becomes 72, and 72
  // stays.
  void AlignDword() { at_ = (at_ + 3) & ~size_t{3}; }
  void Skip(size_t n) { at_ += n; }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t at_ = 0;
};

struct Item {
  uint32_t style;
  int16_t x, y, cx, cy;
  int32_t id;
  std::wstring cls, title;
};

// The main dialog as the build read it from the resource script (the same
// reading the Qt window is laid out from), styles in full as the dialog
// manager gets them (WS_CHILD included). The compiled template must say the
// same.
struct DialogData {
  // Filled by position from TARNIX_DIALOG, so the order of the fields must follow the order in the
  // macro's braces.
  int32_t id;
  int16_t x, y, cx, cy;
  const char16_t* caption;
  const char* font;
  uint16_t points;
  uint32_t style, exstyle;
};
struct ControlData {
  int32_t id;
  const char16_t* title;
  int16_t x, y, cx, cy;
  const char16_t* cls;  // compared without case
  uint32_t style;
};
// Each .inc file is included twice. In this pass the dialog line becomes an initializer and the
// control lines vanish; in the second pass it is the other way round.
#define TARNIX_DIALOG(id, x, y, width, height, caption, font, points, style, exstyle) \
  { id, x, y, width, height, caption, font, points, style, exstyle }
#define TARNIX_CONTROL(id, kind, text, visible, tabStop, x, y, width, height, cls, style)
const DialogData kDialog =
#include "main_dialog.inc"
    ;
const DialogData kChooser =
#include "chooser_dialog.inc"
    ;
#undef TARNIX_DIALOG
#undef TARNIX_CONTROL
#define TARNIX_DIALOG(id, x, y, width, height, caption, font, points, style, exstyle)
// kind, visible and tabStop are dropped here, so they are not compared on their own. The trailing
// comma separates the array's elements.
#define TARNIX_CONTROL(id, kind, text, visible, tabStop, x, y, width, height, cls, style) \
  {id, text, x, y, width, height, cls, style},
const ControlData kControls[] = {
#include "main_dialog.inc"
};
const ControlData kChooserControls[] = {
#include "chooser_dialog.inc"
};
#undef TARNIX_DIALOG
#undef TARNIX_CONTROL

// Widens unit by unit up to the terminator, without decoding, so char text has to be ASCII. The
// pointer must not be null.
template <typename Char>
std::wstring Wide(const Char* text) {
  std::wstring wide;
  for (; *text; ++text) wide.push_back(static_cast<wchar_t>(*text));
  return wide;
}

// The compiled template of `id` holds what the build read for it.
void ExpectTemplate(WORD id, const DialogData& dialog, const ControlData* controls,
                    size_t controlCount) {
  // A failed ASSERT leaves only this function, not the test that called it.
  const auto bytes = RawResource(MAKEINTRESOURCEW(5) /* dialog */, MAKEINTRESOURCEW(id), kChinese);
  ASSERT_FALSE(bytes.empty());
  TemplateReader r(bytes);
  EXPECT_EQ(r.Word(), 1);       // version
  EXPECT_EQ(r.Word(), 0xFFFF);  // extended
  // Values that are not compared must still be read, or every later field would be taken from the
  // wrong offset.
  r.Dword();                    // help ID
  EXPECT_EQ(r.Dword(), dialog.exstyle);
  EXPECT_EQ(r.Dword(), dialog.style);
  const uint16_t count = r.Word();
  // The comparison loop indexes controls by the template's count, so a mismatch has to stop here.
  ASSERT_EQ(count, controlCount);
  EXPECT_EQ(r.Short(), dialog.x);
  EXPECT_EQ(r.Short(), dialog.y);
  EXPECT_EQ(r.Short(), dialog.cx);
  EXPECT_EQ(r.Short(), dialog.cy);
  EXPECT_EQ(r.TextOrOrdinal(), L"");  // no menu
  EXPECT_EQ(r.TextOrOrdinal(), L"");  // the dialog class
  EXPECT_EQ(r.TextOrOrdinal(), Wide(dialog.caption));
  // The font fields are read unconditionally. An extended template holds them only when its style
  // has DS_SETFONT, so a dialog without a font would be misread from here on.
  EXPECT_EQ(r.Word(), dialog.points);
  EXPECT_EQ(r.Word(), 0);  // weight
  EXPECT_EQ(r.Byte(), 0);  // italic
  EXPECT_EQ(r.Byte(), 1);  // character set
  EXPECT_EQ(r.TextOrOrdinal(), Wide(dialog.font));

  std::vector<Item> items;
  for (int i = 0; i < count; ++i) {
    // Texts and creation data vary in length, but each item starts on a DWORD boundary.
    r.AlignDword();
    Item item;
    r.Dword();  // help ID
    r.Dword();  // extended style
    item.style = r.Dword();
    item.x = r.Short();
    item.y = r.Short();
    item.cx = r.Short();
    item.cy = r.Short();
    // Extended templates store the ID in 32 bits; 0xFFFFFFFF becomes -1.
    item.id = static_cast<int32_t>(r.Dword());
    item.cls = r.TextOrOrdinal();
    item.title = r.TextOrOrdinal();
    // The word is the byte length of the creation data that follows. It is read first, then that
    // many bytes are passed over.
    r.Skip(r.Word());
    items.push_back(item);
  }
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    const Item& got = items[static_cast<size_t>(i)];
    // Matched by position, so the order of the controls is checked too.
    const ControlData& want = controls[i];
    EXPECT_EQ(got.id, want.id);
    // An ordinal class arrives as "#n", so the expected class must be written that way too.
    EXPECT_EQ(CompareStringOrdinal(got.cls.c_str(), -1, Wide(want.cls).c_str(), -1, TRUE),
              CSTR_EQUAL)
        << std::string(got.cls.begin(), got.cls.end());
    EXPECT_EQ(got.title, Wide(want.title));
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.cx, want.cx);
    EXPECT_EQ(got.cy, want.cy);
    EXPECT_EQ(got.style, want.style) << std::hex << got.style;
  }
}

TEST(WinResource, TheMainDialogTemplate) {
  // ExpectTemplate compares the template only with the generated data; this literal also pins the
  // generated style itself.
  EXPECT_EQ(kDialog.style, 0x90CA00C8u);
  ExpectTemplate(IDD_NORVANE_DIALOG, kDialog, kControls, std::size(kControls));
}

// The device chooser: the list and the two buttons, as the Qt window reads
// them.
TEST(WinResource, TheChooserTemplate) {
  ExpectTemplate(IDD_CHOOSE_DEVICE, kChooser, kChooserControls, std::size(kChooserControls));
}

}  // namespace
