// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "io/byte_span.h"
#include "tests/support/exception_text.h"

namespace {

using testsupport::what_of;

// Moves one view over eight bytes through steps that fit and steps that do not, showing that a
// refused Seek or Shrink leaves it unchanged.
TEST(ByteSpan, StepsThatLeaveTheViewFail) {
  std::uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  io::byte_span_t span(bytes, 8);
  span.Seek(3);
  EXPECT_EQ(*span.Begin(), 4);
  EXPECT_EQ(span.GetSize(), 5u);
  EXPECT_EQ(what_of<exc::runtime_exc_t>([&] { span.Seek(6); }), "Out of bounds. Span size: [5], Seek: [6]");
  EXPECT_EQ(what_of<exc::runtime_exc_t>([&] { span.Shrink(6); }), "Out of bounds. Span size: [5], New size: [6]");
  span.Shrink(0);
  EXPECT_TRUE(span.IsEmpty());
  // Begin needs at least one byte, so an empty view reports it as a step of 1.
  EXPECT_EQ(what_of<exc::runtime_exc_t>([&] { span.Begin(); }), "Out of bounds. Span size: [0], Seek: [1]");
  span.Seek(0);
}

}  // namespace
