// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <ostream>
#include <streambuf>
#include <string>

namespace win {

// A narrow stream buffer whose UTF-8 bytes go on as wide text to a wide
// stream (not owned): once the standard streams are in UTF-16 text mode,
// narrow writes to them are not allowed, so std::cout and std::cerr are
// pointed at wide ones through this. Written out at each flush; a sequence
// cut by a flush waits for its remaining bytes. Text that does not convert
// goes out in the safe form of util::utf8_to_wstr_safe. Used from one
// thread at a time.
class utf8_to_wide_streambuf_t : public std::streambuf {
 public:
  explicit utf8_to_wide_streambuf_t(std::wostream& target) : m_target(target) {}
  ~utf8_to_wide_streambuf_t() override;

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* text, std::streamsize count) override;
  int sync() override;

 private:
  std::wostream& m_target;
  std::string m_pending;
};

// Points the stream at the buffer while it lives, then back at its own.
class stream_redirect_t {
 public:
  stream_redirect_t(std::ostream& stream, std::streambuf* buffer) : m_stream(stream), m_old(stream.rdbuf(buffer)) {}
  ~stream_redirect_t() {
    m_stream.flush();
    m_stream.rdbuf(m_old);
  }
  stream_redirect_t(const stream_redirect_t&) = delete;
  stream_redirect_t& operator=(const stream_redirect_t&) = delete;

 private:
  std::ostream& m_stream;
  std::streambuf* m_old;
};

}  // namespace win
