// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdio>
#include <cwchar>
#include <iostream>
#include <optional>

#include "cli/wizard.h"
#include "core/exc/exceptions.h"
#include "core/win/masked_console.h"
#include "core/win/win_handle.h"
#include "core/win/windows_api.h"

namespace ui {
namespace {

void FlushStandardOutput() {
  std::cout.flush();
  std::wcout.flush();
  std::fflush(stdout);
}

}  // namespace

std::string CStdWizardTerminal::ReadPassword() {
  FlushStandardOutput();
  // The screen itself, not the standard output: that may be a file or a
  // pipe, where the asterisks could not be erased again.
  // Without a console there is no screen either: the keys end at once.
  const HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  const win::win_handle_t closer(screen);
  win::CWinMaskedConsole console(screen);
  std::optional<std::string> typed = console::ReadMaskedLine(console);
  if (!typed) throw exc::runtime_exc_t(CWizard::kInputEnded);
  return std::move(*typed);
}

int CStdWizardTerminal::ReadChar() {
  FlushStandardOutput();
  // The standard input is in UTF-16 text mode: only wide reads are allowed.
  const std::wint_t c = std::fgetwc(stdin);
  return c == WEOF ? EOF : static_cast<int>(c);
}

}  // namespace ui
