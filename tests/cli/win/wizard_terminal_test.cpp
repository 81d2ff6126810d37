// SPDX-License-Identifier: GPL-3.0-or-later
// The wizard's password through the Windows build's masked console: typed
// into the console it unlocks the chain and is never shown; without a
// console the dialogue ends instead of waiting or asking again.
#include <windows.h>

#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/wizard.h"
#include "tests/cli/mem_backup.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace {

using clitest::BackupSummary;
using clitest::mem_backup_t;

bool HaveConsole() {
  HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  if (input == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  const bool console = GetConsoleMode(input, &mode) != 0;
  CloseHandle(input);
  return console;
}

// Answers the wizard's questions from a list and keeps everything written.
class scripted_console_t : public io::IInOut {
 public:
  explicit scripted_console_t(std::vector<std::string> answers) : m_answers(answers.begin(), answers.end()) {}
  bool IsEof() override { return m_answers.empty(); }
  std::string ReadLine() override {
    if (m_answers.empty()) return std::string();
    std::string answer = m_answers.front();
    m_answers.pop_front();
    return answer;
  }
  void Write(const std::string& text) override { written += text; }
  void WriteLine(const std::string& text) override { written += text + "\n"; }
  std::string written;

 private:
  std::deque<std::string> m_answers;
};

// The build's own password reading; the confirmation is always "Y".
class confirming_terminal_t : public ui::IWizardTerminal {
 public:
  std::string ReadPassword() override { return m_terminal.ReadPassword(); }
  int ReadChar() override { return 'Y'; }

 private:
  ui::CStdWizardTerminal m_terminal;
};

INPUT_RECORD Key(wchar_t character, WORD virtualKey, WORD scanCode) {
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = TRUE;
  record.Event.KeyEvent.wRepeatCount = 1;
  record.Event.KeyEvent.wVirtualKeyCode = virtualKey;
  record.Event.KeyEvent.wVirtualScanCode = scanCode;
  record.Event.KeyEvent.uChar.UnicodeChar = character;
  return record;
}

class WizardPassword : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::write_file(m_full, "");
    m_backup->AddStorage(m_full);
    m_backup->AddItem(m_full, "W/summary.xml", BackupSummary("web01", "esx1", "i1", 8));
    m_backup->AddItem(m_full, "W/disk", "web disk");
    m_backup->Encrypt(m_full, "s3cret");
  }

  testsupport::temp_dir_t m_dir;
  std::string m_full = m_dir / "JobD2024-01-01T100000.ksf";
  std::string m_out = m_dir / "out";
  std::shared_ptr<mem_backup_t> m_backup = std::make_shared<mem_backup_t>();
};

TEST_F(WizardPassword, WithoutAConsoleTheDialogueEndsWithTheInputEnded) {
  if (HaveConsole()) GTEST_SKIP() << "this process has a console";
  const auto console = std::make_shared<scripted_console_t>(std::vector<std::string>{"", m_out});
  ui::CWizard wizard(m_full, "", "extract", m_backup->Services());
  EXPECT_EQ(testsupport::first_msg_of([&] { wizard.Execute(console); }), ui::CWizard::kInputEnded);
  EXPECT_NE(console->written.find("Enter password for encrypted storage " + m_full + ":\n>"), std::string::npos)
      << console->written;
  EXPECT_FALSE(testsupport::exists(m_out));
}

// A console of its own: wine gives one only under a terminal (script, in a
// CTest entry of its own).
TEST_F(WizardPassword, UnderTerminalATypedPasswordRestoresAndIsNeverShown) {
  if (!HaveConsole()) {
    if (std::getenv("EXTRACT_TEST_CONSOLE") != nullptr) FAIL() << "no console under the terminal";
    GTEST_SKIP() << "needs a console: runs under script in its own CTest entry";
  }
  // A wrong key first, taken back with backspace; tab and an arrow are swallowed.
  std::vector<INPUT_RECORD> keys;
  for (const wchar_t c : std::wstring(L"s3cx")) keys.push_back(Key(c, 0, 0));
  keys.push_back(Key(8, VK_BACK, 14));
  keys.push_back(Key(L'\t', VK_TAB, 15));
  keys.push_back(Key(0, VK_LEFT, 75));
  keys.back().Event.KeyEvent.dwControlKeyState = ENHANCED_KEY;
  for (const wchar_t c : std::wstring(L"ret")) keys.push_back(Key(c, 0, 0));
  keys.push_back(Key(13, VK_RETURN, 28));
  HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(input, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteConsoleInputW(input, keys.data(), static_cast<DWORD>(keys.size()), &written));
  CloseHandle(input);
  HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(screen, INVALID_HANDLE_VALUE);
  CONSOLE_SCREEN_BUFFER_INFO before{};
  ASSERT_TRUE(GetConsoleScreenBufferInfo(screen, &before));

  const auto console = std::make_shared<scripted_console_t>(std::vector<std::string>{"", m_out});
  ui::CWizard wizard(m_full, "", "extract", m_backup->Services(), std::make_shared<confirming_terminal_t>());
  wizard.Execute(console);
  EXPECT_EQ(testsupport::read_file(m_out + "/web01(i1)/disk"), "web disk") << console->written;
  EXPECT_EQ(console->written.find("s3c"), std::string::npos) << console->written;

  // One asterisk for each character of the password: the one taken back is written over.
  std::string shown(6, '?');
  DWORD read = 0;
  ASSERT_TRUE(ReadConsoleOutputCharacterA(screen, shown.data(), 6, before.dwCursorPosition, &read));
  CloseHandle(screen);
  shown.resize(read);
  EXPECT_EQ(shown, "******");
}

}  // namespace
