// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/utf16_process_io.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "core/util/text_conv.h"

namespace win {

// Converts the wide program arguments to UTF-8 and switches the standard streams to UTF-16 text.
utf8_arguments_t::utf8_arguments_t(int argc, const wchar_t* const* argv) {
  m_texts.reserve(static_cast<std::size_t>(argc > 0 ? argc : 0));
  for (int i = 0; i < argc; ++i) m_texts.push_back(util::wstr_to_utf8(argv[i] != nullptr ? argv[i] : L""));
  // Pointers are taken only once all texts are in place, since a growing vector could move them.
  for (auto& text : m_texts) m_pointers.push_back(text.data());
  m_pointers.push_back(nullptr);
}

void SetStdStreamsToUtf16Text() {
  // Text already buffered must go out in the old mode.
  std::fflush(stdout);
  std::fflush(stderr);
  _setmode(_fileno(stdin), _O_U16TEXT);
  _setmode(_fileno(stdout), _O_U16TEXT);
  _setmode(_fileno(stderr), _O_U16TEXT);
}

}  // namespace win
