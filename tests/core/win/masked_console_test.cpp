// SPDX-License-Identifier: GPL-3.0-or-later
// The masked console: keys typed into a real console (the MaskedConsoleTerminal
// and MaskedConsoleClosedInput suites run under a terminal, see
// tests/core/CMakeLists.txt), the end of its input, and the password line.
#include "core/win/masked_console.h"

#include <cstdlib>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/win/windows_api.h"

namespace masked_console_test {

// Whether this process has a console to type into (wine gives it one only
// when its standard streams are a terminal).
bool HaveConsole() {
  HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  if (input == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  const bool console = GetConsoleMode(input, &mode) != 0;
  CloseHandle(input);
  return console;
}

// The terminal suites skip without a console, unless their CTest entry says
// it started them under a terminal: there a missing console is a failure.
#define REQUIRE_CONSOLE()                                                                   \
  do {                                                                                      \
    if (!HaveConsole()) {                                                                   \
      if (std::getenv("EXTRACT_TEST_CONSOLE") != nullptr) FAIL() << "no console under the terminal"; \
      GTEST_SKIP() << "needs a console: runs under script in its own CTest entry";          \
    }                                                                                       \
  } while (false)

INPUT_RECORD KeyDown(wchar_t character, WORD virtualKey, WORD scanCode, DWORD state) {
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = TRUE;
  record.Event.KeyEvent.wRepeatCount = 1;
  record.Event.KeyEvent.wVirtualKeyCode = virtualKey;
  record.Event.KeyEvent.wVirtualScanCode = scanCode;
  record.Event.KeyEvent.uChar.UnicodeChar = character;
  record.Event.KeyEvent.dwControlKeyState = state;
  return record;
}
INPUT_RECORD Char(wchar_t c) { return KeyDown(c, 0, 0, 0); }
INPUT_RECORD LeftArrow() { return KeyDown(0, VK_LEFT, 75, ENHANCED_KEY); }
INPUT_RECORD Home() { return KeyDown(0, VK_HOME, 71, ENHANCED_KEY); }
INPUT_RECORD Delete() { return KeyDown(0, VK_DELETE, 83, ENHANCED_KEY); }
INPUT_RECORD Tab() { return KeyDown(L'\t', VK_TAB, 15, 0); }
INPUT_RECORD Backspace() { return KeyDown(8, VK_BACK, 14, 0); }
INPUT_RECORD Enter() { return KeyDown(13, VK_RETURN, 28, 0); }

// Puts the keys into this process's console input, as if typed.
void Type(const std::vector<INPUT_RECORD>& keys) {
  HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(input, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteConsoleInputW(input, keys.data(), static_cast<DWORD>(keys.size()), &written));
  CloseHandle(input);
}

// The console's screen itself: the test program's standard output may be a
// pipe (wine-run passes it through tee) while its console is the terminal.
HANDLE Screen() {
  static const HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           nullptr, OPEN_EXISTING, 0, nullptr);
  return screen;
}

COORD Cursor() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  EXPECT_TRUE(GetConsoleScreenBufferInfo(Screen(), &info));
  return info.dwCursorPosition;
}

std::string ScreenText(SHORT x, SHORT y, DWORD length) {
  std::string text(length, '?');
  DWORD read = 0;
  EXPECT_TRUE(ReadConsoleOutputCharacterA(Screen(), text.data(), length, COORD{x, y}, &read));
  text.resize(read);
  return text;
}

void WriteAt(SHORT x, SHORT y, const std::string& text) {
  ASSERT_TRUE(SetConsoleCursorPosition(Screen(), COORD{x, y}));
  DWORD written = 0;
  ASSERT_TRUE(WriteConsoleA(Screen(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
}

struct key_case_t {
  const char* what;
  std::vector<INPUT_RECORD> typed;
  std::set<std::uint16_t> controls;
  std::uint16_t code;
  bool control;
};

TEST(MaskedConsoleTerminal, ReadKeyReturnsCharactersAndOnlyTheControlKeysAskedFor) {
  REQUIRE_CONSOLE();
  const std::vector<key_case_t> cases = {
      {"a letter", {Char(L'a')}, {8, 13, 10}, 'a', false},
      {"a letter beyond ASCII", {Char(0xE9)}, {}, 0xE9, false},
      {"an arrow outside the set is swallowed", {LeftArrow(), Char(L'b')}, {8, 13, 10}, 'b', false},
      {"an arrow whose scan code is in the set", {LeftArrow()}, {75}, 75, true},
      {"another extended key in the set", {Home()}, {71}, 71, true},
      {"an extended key whose code is a letter's is swallowed", {Delete(), Char(L'c')}, {75}, 'c', false},
      {"tab outside the set is swallowed", {Tab(), Char(L'd')}, {8, 13, 10}, 'd', false},
      {"backspace in the set", {Backspace()}, {8, 13, 10}, 8, true},
      {"enter in the set", {Enter()}, {8, 13, 10}, 13, true},
      {"enter outside the set is swallowed", {Enter(), Char(L'e')}, {8}, 'e', false},
  };
  win::CWinMaskedConsole console(Screen());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Type(c.typed);
    const auto key = console.ReadKey(c.controls);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->code, c.code);
    EXPECT_EQ(key->control, c.control);
  }
}

TEST(MaskedConsoleTerminal, EraseLastCharBlanksTheCharacterLeftOfTheCursor) {
  REQUIRE_CONSOLE();
  win::CWinMaskedConsole console(Screen());
  WriteAt(0, 3, "abc   ");
  WriteAt(3, 3, "");
  console.EraseLastChar();
  EXPECT_EQ(Cursor().X, 2);
  EXPECT_EQ(Cursor().Y, 3);
  EXPECT_EQ(ScreenText(0, 3, 4), "ab  ");
}

TEST(MaskedConsoleTerminal, EraseLastCharAtColumnZeroStaysOnItsLine) {
  REQUIRE_CONSOLE();
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ASSERT_TRUE(GetConsoleScreenBufferInfo(Screen(), &info));
  const SHORT lastColumn = static_cast<SHORT>(info.dwSize.X - 1);
  win::CWinMaskedConsole console(Screen());
  WriteAt(lastColumn, 4, "p");
  WriteAt(0, 5, "xy");
  WriteAt(0, 5, "");
  console.EraseLastChar();
  EXPECT_EQ(Cursor().X, 0);
  EXPECT_EQ(Cursor().Y, 5);
  EXPECT_EQ(ScreenText(0, 5, 2), " y");
  EXPECT_EQ(ScreenText(lastColumn, 4, 1), "p");
}

struct line_case_t {
  const char* what;
  std::vector<INPUT_RECORD> typed;
  std::string text;
  std::string shown;  // the line's first four columns afterwards
};

TEST(MaskedConsoleTerminal, ThePasswordLineShowsOnlyAsterisksAndBackspaceBlanksThem) {
  REQUIRE_CONSOLE();
  const std::vector<line_case_t> cases = {
      {"typed and ended with enter", {Char(L'p'), Char(L'w'), Enter()}, "pw", "**  "},
      {"a backspace, then typed again",
       {Char(L'p'), Char(L'w'), Backspace(), Char(L'x'), LeftArrow(), Tab(), Enter()},
       "px",
       "**  "},
      {"two backspaces", {Char(L'p'), Char(L'w'), Char(L'x'), Backspace(), Backspace(), Enter()}, "p", "*   "},
      {"backspace on nothing", {Backspace(), Char(L'q'), Enter()}, "q", "*   "},
      {"a character beyond ASCII", {Char(0xE9), Enter()}, "\xC3\xA9", "*   "},
  };
  win::CWinMaskedConsole console(Screen());
  SHORT row = 8;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAt(0, row, "    ");
    WriteAt(0, row, "");
    Type(c.typed);
    const auto line = console::ReadMaskedLine(console);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(*line, c.text);
    EXPECT_EQ(ScreenText(0, row, 4), c.shown);
    ++row;
  }
}

// Run alone: it closes every console input handle of the process, so the
// console gives nothing any more, as when its input has gone away.
TEST(MaskedConsoleClosedInput, ReadKeyEndsOnceTheConsoleInputIsClosed) {
  REQUIRE_CONSOLE();
  win::CWinMaskedConsole console(Screen());
  Type({Char(L'a')});
  const auto first = console.ReadKey({8, 13, 10});
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->code, 'a');
  int closed = 0;
  for (ULONG_PTR value = 4; value < 0x10000; value += 4) {
    HANDLE handle = reinterpret_cast<HANDLE>(value);
    DWORD events = 0;
    if (GetNumberOfConsoleInputEvents(handle, &events) && CloseHandle(handle)) ++closed;
  }
  ASSERT_GT(closed, 0);
  EXPECT_EQ(console.ReadKey({8, 13, 10}), nullptr);
  EXPECT_EQ(console.ReadKey({8, 13, 10}), nullptr);
  win::CWinMaskedConsole fresh(Screen());
  EXPECT_EQ(console::ReadMaskedLine(fresh), std::nullopt);
}

TEST(MaskedConsoleWithoutConsole, ReadKeyEndsAtOnceAndTheLineIsNotRead) {
  if (HaveConsole()) GTEST_SKIP() << "this process has a console";
  win::CWinMaskedConsole console(Screen());
  EXPECT_EQ(console.ReadKey({8, 13, 10}), nullptr);
  EXPECT_EQ(console.ReadKey({}), nullptr);
  console.EraseLastChar();
  win::CWinMaskedConsole fresh(Screen());
  EXPECT_EQ(console::ReadMaskedLine(fresh), std::nullopt);
}

// Keys from a list, then the end of input; records the erasures.
class listed_keys_t : public console::IMaskedConsole {
 public:
  explicit listed_keys_t(std::vector<std::uint16_t> codes) : m_codes(codes.begin(), codes.end()) {}
  std::shared_ptr<console::SKey> ReadKey(const std::set<std::uint16_t>& controls) override {
    while (!m_codes.empty()) {
      const std::uint16_t code = m_codes.front();
      m_codes.pop_front();
      if (code >= 32) return std::make_shared<console::SKey>(console::SKey{code, false});
      if (controls.count(code) != 0) return std::make_shared<console::SKey>(console::SKey{code, true});
    }
    return nullptr;
  }
  void EraseLastChar() override { ++erased; }
  int erased = 0;

 private:
  std::deque<std::uint16_t> m_codes;
};

struct listed_case_t {
  const char* what;
  std::vector<std::uint16_t> codes;
  std::optional<std::string> text;
  int erased;
};

TEST(MaskedConsoleLine, BackspaceTakesWholeCharactersAndTheEndOfInputGivesNoText) {
  const std::vector<listed_case_t> cases = {
      {"ended by carriage return", {'a', 'b', 13}, "ab", 0},
      {"ended by line feed", {'a', 10, 'b'}, "a", 0},
      {"an empty line", {13}, "", 0},
      {"backspace on nothing erases nothing", {8, 'a', 8, 8, 'b', 13}, "b", 1},
      {"a surrogate pair goes whole", {'x', 0xD83D, 0xDE00, 'c', 8, 8, 13}, "x", 3},
      {"a surrogate pair kept", {0xD83D, 0xDE00, 13}, "\xF0\x9F\x98\x80", 0},
      {"the input ends before enter", {'s', 'e', 'c'}, std::nullopt, 0},
      {"the input ends at once", {}, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    listed_keys_t console(c.codes);
    EXPECT_EQ(console::ReadMaskedLine(console), c.text);
    EXPECT_EQ(console.erased, c.erased);
  }
}

}  // namespace masked_console_test
