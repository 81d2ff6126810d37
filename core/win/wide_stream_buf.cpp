// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/wide_stream_buf.h"

#include "core/util/text_conv.h"

namespace win {
namespace {

// The bytes at the end that begin a sequence whose remaining bytes have not
// been written yet.
std::size_t UnfinishedTail(const std::string& bytes) {
  const std::size_t size = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
    const auto byte = static_cast<unsigned char>(bytes[size - back]);
    if ((byte & 0xC0) == 0x80) continue;
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

// Past this many bytes the text goes out without waiting for a flush.
constexpr std::size_t kFlushSize = 4096;

}  // namespace

utf8_to_wide_streambuf_t::~utf8_to_wide_streambuf_t() {
  sync();
  if (!m_pending.empty()) {
    m_target << util::utf8_to_wstr_safe(m_pending);
    m_target.flush();
  }
}

utf8_to_wide_streambuf_t::int_type utf8_to_wide_streambuf_t::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  m_pending.push_back(traits_type::to_char_type(c));
  if (m_pending.size() >= kFlushSize) sync();
  return c;
}

std::streamsize utf8_to_wide_streambuf_t::xsputn(const char* text, std::streamsize count) {
  m_pending.append(text, static_cast<std::size_t>(count));
  if (m_pending.size() >= kFlushSize) sync();
  return count;
}

int utf8_to_wide_streambuf_t::sync() {
  const std::size_t whole = m_pending.size() - UnfinishedTail(m_pending);
  if (whole > 0) {
    m_target << util::utf8_to_wstr_safe(m_pending.substr(0, whole));
    m_pending.erase(0, whole);
  }
  m_target.flush();
  return 0;
}

}  // namespace win
