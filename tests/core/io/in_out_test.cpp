// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/io/in_out.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using io::CStdInOut;

// Runs the narrow console class over string streams, so that line reading, end of input and
// flushing can be checked without a terminal. A read that runs into the end of input sets the end
// state even if it still returns text, while one stopped by a newline does not.
TEST(StdInOut, LastLineWithoutLineEndIsReadAndSetsEof) {
  std::istringstream in("yes\nno");
  std::ostringstream out;
  CStdInOut console(&in, &out);
  EXPECT_FALSE(console.IsEof());
  EXPECT_EQ(console.ReadLine(), "yes");
  EXPECT_FALSE(console.IsEof());
  EXPECT_EQ(console.ReadLine(), "no");
  EXPECT_TRUE(console.IsEof());
}

TEST(StdInOut, ReadAtTheEndReturnsEmptyWithoutThrowing) {
  std::istringstream in("only\n");
  std::ostringstream out;
  CStdInOut console(&in, &out);
  EXPECT_EQ(console.ReadLine(), "only");
  EXPECT_FALSE(console.IsEof());
  // An empty result may be an empty line or the end, and IsEof after the read tells which.
  EXPECT_EQ(console.ReadLine(), "");
  EXPECT_TRUE(console.IsEof());
  EXPECT_EQ(console.ReadLine(), "");
}

TEST(StdInOut, KeepsCarriageReturnsAndEmptyLines) {
  std::istringstream in("a\r\n\nb\n");
  std::ostringstream out;
  CStdInOut console(&in, &out);
  EXPECT_EQ(console.ReadLine(), "a\r");
  EXPECT_EQ(console.ReadLine(), "");
  EXPECT_EQ(console.ReadLine(), "b");
}

TEST(StdInOut, FailedStreamNotAtItsEndIsNotEof) {
  std::istringstream in("data");
  std::ostringstream out;
  // Sets failure without end of input: the read gives nothing although "data" is still there, and
  // IsEof must not report an end.
  in.setstate(std::ios::failbit);
  CStdInOut console(&in, &out);
  EXPECT_EQ(console.ReadLine(), "");
  EXPECT_FALSE(console.IsEof());
}

// Counts the flushes that reach the buffer.
class counting_buf_t : public std::stringbuf {
 public:
  int syncs = 0;

 protected:
  int sync() override {
    // Flushing an ostream calls sync on its buffer, so the count shows each flush.
    ++syncs;
    return std::stringbuf::sync();
  }
};

TEST(StdInOut, WriteLineAddsOneNewlineAndFlushesWriteDoesNeither) {
  std::istringstream in;
  counting_buf_t buffer;
  std::ostream out(&buffer);
  CStdInOut console(&in, &out);
  console.Write("a");
  EXPECT_EQ(buffer.syncs, 0);
  console.WriteLine("b");
  EXPECT_EQ(buffer.syncs, 1);
  // The explicit length keeps the zero byte in the string, and the output must carry it through.
  console.Write(std::string("c\0d", 3));
  EXPECT_EQ(buffer.str(), std::string("ab\nc\0d", 6));
}

}  // namespace
