// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/io/wstd_in_out.h"

#include <sstream>
#include <streambuf>
#include <string>

#include <gtest/gtest.h>

namespace wstd_in_out_test {

using util::CWstdInOut;

// Checks a console class that takes and returns UTF-8 while its streams carry wide characters.
// Wide string streams play the console, and a special input buffer shows whether waiting input is
// dropped before a read. Text that is not valid UTF-8 must throw before any of it is written.
TEST(WstdInOut, TextsBeyondAsciiComeBackAsTheSameUtf8) {
  const std::string texts[] = {
      "",
      "ascii",
      "caf\xC3\xA9 gr\xC3\xBC\xC3\x9F" "e",
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
#ifdef _WIN32
      // Beyond U+FFFF: a surrogate pair in the Windows build's wide text.
      "\xF0\x9F\x98\x80",
#endif
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    std::wistringstream unused;
    std::wostringstream written;
    CWstdInOut out(&unused, &written);
    out.WriteLine(text);
    // What one console wrote is what the next one reads, so a loss in either direction of the
    // conversion shows.
    std::wistringstream typed(written.str());
    std::wostringstream echo;
    CWstdInOut in(&typed, &echo);
    EXPECT_EQ(in.ReadLine(), text);
    // WriteLine ended the text with a newline, so the read stops there and not at the end, even
    // for the empty text.
    EXPECT_FALSE(in.IsEof());
  }
}

TEST(WstdInOut, WriteLineAddsOneLineEndAndWriteNone) {
  std::wistringstream in;
  std::wostringstream out;
  CWstdInOut console(&in, &out);
  console.WriteLine("");
  console.Write(">");
  // The line ends inside the text are kept and one is added, hence the two after the accented
  // letter.
  console.WriteLine("\n\xC3\xA9\n");
  EXPECT_EQ(out.str(), L"\n>\n\u00E9\n\n");
}

TEST(WstdInOut, ReadAtTheEndOfInputGivesWhatWasLeftThenEmptyWithEof) {
  std::wistringstream in(L"yes\n\u00E9t\u00E9");
  std::wostringstream out;
  CWstdInOut console(&in, &out);
  EXPECT_EQ(console.ReadLine(), "yes");
  EXPECT_FALSE(console.IsEof());
  EXPECT_EQ(console.ReadLine(), "\xC3\xA9t\xC3\xA9");
  EXPECT_TRUE(console.IsEof());
  EXPECT_EQ(console.ReadLine(), "");
  EXPECT_TRUE(console.IsEof());
}

TEST(WstdInOut, TextThatIsNotUtf8FailsTheWriteAndWritesNothing) {
  std::wistringstream in;
  std::wostringstream out;
  CWstdInOut console(&in, &out);
  EXPECT_ANY_THROW(console.WriteLine("bad \xFF\xFE byte"));
  // 0xC3 opens a two-byte sequence whose second byte is absent.
  EXPECT_ANY_THROW(console.Write("\xC3"));
  EXPECT_EQ(out.str(), L"");
}

// Input whose sync drops what it has buffered, as the C run-time's does for a pipe.
class dropping_input_t : public std::wstreambuf {
 public:
  explicit dropping_input_t(std::wstring text) : m_text(std::move(text)) {
    // The read area points into the object's own string. There is no refill, so its end is the end
    // of input.
    setg(m_text.data(), m_text.data(), m_text.data() + m_text.size());
  }

 protected:
  int sync() override {
    // Moving the read pointer to the end discards everything not yet read.
    setg(eback(), egptr(), egptr());
    return 0;
  }

 private:
  std::wstring m_text;
};

TEST(WstdInOut, PipedAnswersAreReadLineAfterLineAndTypedInputIsSynchronisedFirst) {
  dropping_input_t pipedBuf(L"web01\n/out\nY\n");
  std::wistream piped(&pipedBuf);
  std::wostringstream out;
  // The false turns off synchronising before a read. With it on, the first ReadLine would drop all
  // three answers, since they are buffered together.
  CWstdInOut answers(&piped, &out, false);
  EXPECT_EQ(answers.ReadLine(), "web01");
  EXPECT_EQ(answers.ReadLine(), "/out");
  EXPECT_FALSE(answers.IsEof());

  dropping_input_t typedBuf(L"typed ahead\n");
  std::wistream typed(&typedBuf);
  // Without the third argument the input is synchronised first, so the line typed ahead is dropped
  // and the read meets the end.
  CWstdInOut console(&typed, &out);
  EXPECT_EQ(console.ReadLine(), "");
  EXPECT_TRUE(console.IsEof());
}

}  // namespace wstd_in_out_test
