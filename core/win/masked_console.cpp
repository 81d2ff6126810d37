// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/masked_console.h"

#include <conio.h>

#include "core/util/secure_zero.h"
#include "core/util/text_conv.h"
#include "core/win/windows_api.h"

namespace console {
namespace {

constexpr std::uint16_t kBackspace = 8;

bool IsHighSurrogate(wchar_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(wchar_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The typed text is a password: its buffer is wiped however the read ends.
// Reserved up front so that growing it leaves no copies behind.
struct wiped_text_t {
  std::wstring text;
  wiped_text_t() { text.reserve(1024); }
  ~wiped_text_t() { util::secure_zero(text.data(), text.capacity() * sizeof(wchar_t)); }
};

}  // namespace

std::optional<std::string> ReadMaskedLine(IMaskedConsole& console) {
  static const std::set<std::uint16_t> kControls{kBackspace, 13, 10};
  wiped_text_t typed;
  for (;;) {
    const auto key = console.ReadKey(kControls);
    if (!key) return std::nullopt;
    if (!key->control) {
      typed.text.push_back(static_cast<wchar_t>(key->code));
      _putch('*');
      continue;
    }
    if (key->code != kBackspace) break;
    if (typed.text.empty()) continue;
    // A character beyond U+FFFF came as two keys and shows two asterisks.
    std::size_t units = 1;
    if (typed.text.size() >= 2 && IsLowSurrogate(typed.text.back()) &&
        IsHighSurrogate(typed.text[typed.text.size() - 2]))
      units = 2;
    for (std::size_t i = 0; i < units; ++i) {
      typed.text.back() = 0;
      typed.text.pop_back();
      console.EraseLastChar();
    }
  }
  return util::wstr_to_utf8(typed.text);
}

}  // namespace console

namespace win {
namespace {

// What _getwch answers when the console input fails or has ended (WEOF);
// without a console it answers so at once, every call.
constexpr std::uint16_t kInputEnded = 0xFFFF;

bool AnnouncesExtendedKey(std::uint16_t code) { return code == 0 || code == 0xE0; }

}  // namespace

CWinMaskedConsole::CWinMaskedConsole(handle_t output) : m_output(output) {}

std::shared_ptr<console::SKey> CWinMaskedConsole::ReadKey(const std::set<std::uint16_t>& controls) {
  while (!m_ended) {
    auto code = static_cast<std::uint16_t>(_getwch());
    bool extended = false;
    if (AnnouncesExtendedKey(code)) {
      code = static_cast<std::uint16_t>(_getwch());
      extended = true;
    }
    // Taken for a character, the end of input would be typed for ever.
    if (code == kInputEnded) {
      m_ended = true;
      break;
    }
    if (extended || code < 32) {
      if (controls.count(code) != 0) return std::make_shared<console::SKey>(console::SKey{code, true});
      continue;
    }
    return std::make_shared<console::SKey>(console::SKey{code, false});
  }
  return nullptr;
}

void CWinMaskedConsole::EraseLastChar() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(m_output, &info)) return;
  COORD at = info.dwCursorPosition;
  if (at.X > 0) --at.X;
  SetConsoleCursorPosition(m_output, at);
  DWORD written = 0;
  WriteConsoleA(m_output, " ", 1, &written, nullptr);
  SetConsoleCursorPosition(m_output, at);
}

}  // namespace win
