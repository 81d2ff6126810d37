// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/wide_stream_buf.h"

#include <ostream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace wide_stream_buf_test {

TEST(Utf8ToWideStreamBuf, TextArrivesWideAtEachFlushAndACutSequenceWaitsForItsEnd) {
  std::wostringstream target;
  win::utf8_to_wide_streambuf_t buffer(target);
  std::ostream narrow(&buffer);
  narrow << "caf\xC3";
  narrow.flush();
  EXPECT_EQ(target.str(), L"caf");
  narrow << "\xA9 \xE6\x97" << std::flush;
  EXPECT_EQ(target.str(), L"caf\u00e9 ");
  narrow << "\xA5\n" << std::flush;
  EXPECT_EQ(target.str(), L"caf\u00e9 \u65e5\n");
}

TEST(Utf8ToWideStreamBuf, ARedirectedStreamWritesThroughTheBufferUntilTheRedirectEnds) {
  std::wostringstream target;
  std::ostringstream stream;
  {
    win::utf8_to_wide_streambuf_t buffer(target);
    win::stream_redirect_t redirect(stream, &buffer);
    stream << "Password is incorrect\n";
  }
  EXPECT_EQ(target.str(), L"Password is incorrect\n");
  stream << "after";
  EXPECT_EQ(stream.str(), "after");
}

}  // namespace wide_stream_buf_test
