// SPDX-License-Identifier: GPL-3.0-or-later
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "cli/wizard.h"
#include "core/exc/exceptions.h"
#include "core/util/secure_zero.h"

namespace ui {
namespace {

// The prompt ">" is written without a line end, so it may still wait in the
// output buffers when the terminal is read directly.
void FlushStandardOutput() {
  std::cout.flush();
  std::fflush(stdout);
}

}  // namespace

std::string CStdWizardTerminal::ReadPassword() {
  FlushStandardOutput();
  char* typed = getpass("");
  if (typed == nullptr) throw exc::runtime_exc_t("No password could be read from the terminal.");
  std::string password(typed);
  // getpass keeps the line in a buffer of its own until the next call.
  util::secure_zero(typed, password.size());
  return password;
}

int CStdWizardTerminal::ReadChar() {
  FlushStandardOutput();
  return std::getchar();
}

}  // namespace ui
