// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/win/win_handle.h"

namespace console {

// One key read without echo: a character, or the second code of an
// extended key; control is set for a code of the caller's control set.
struct SKey {
  std::uint16_t code = 0;
  bool control = false;
};

// Key input without echo and the erasing of the last shown character, for
// a password prompt. Virtual slots in order: ReadKey, EraseLastChar,
// destructor. Used from one thread.
class IMaskedConsole {
 public:
  // Blocks until a key arrives that is returned: codes 1 to 31 and the
  // second codes of extended keys only when the control set holds them
  // (others are swallowed), every other character as it is. Null once the
  // console input has ended or failed; every later call is null as well.
  virtual std::shared_ptr<SKey> ReadKey(const std::set<std::uint16_t>& controls) = 0;
  // Blanks the character left of the cursor and leaves the cursor on the
  // blank; at the start of a line the character under the cursor, without
  // going up a line.
  virtual void EraseLastChar() = 0;
  virtual ~IMaskedConsole() = default;
};

// The password line of a prompt: keys up to ENTER (13 or 10), a "*" shown
// for each character and blanked again by backspace (8), which removes the
// last character (a surrogate pair whole). The text as UTF-8; nullopt when
// the input ends first, and then no part of the text is kept.
std::optional<std::string> ReadMaskedLine(IMaskedConsole& console);

}  // namespace console

namespace win {

// The console of the Windows build: keys through _getwch, the screen
// through the given console output handle (not owned). Console failures
// are not reported: the screen stays as it was.
class CWinMaskedConsole : public console::IMaskedConsole {
 public:
  explicit CWinMaskedConsole(handle_t output);
  std::shared_ptr<console::SKey> ReadKey(const std::set<std::uint16_t>& controls) override;
  void EraseLastChar() override;

 private:
  handle_t m_output;
  bool m_ended = false;
};

}  // namespace win
