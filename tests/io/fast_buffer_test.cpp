// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/fast_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "core/exc/exceptions.h"
#include "core/io/binary_stream.h"
#include "tests/support/exception_text.h"

namespace {

using testsupport::first_msg_of;

// The explicit length keeps zero bytes in the result. The checks after Zero() and on the stream's
// length prefix need that, since a plain C-string conversion would stop at the first zero.
std::string text_of(const buffers::IDataBuffer& b) {
  return std::string(reinterpret_cast<const char*>(b.GetData()), b.GetSize());
}

TEST(FastBuffer, KeepsSpareBytesAndReallocatesOnlyBeyondCapacity) {
  buffers::CFastBuffer empty;
  EXPECT_EQ(empty.GetData(), nullptr);
  EXPECT_EQ(empty.GetCapacity(), 0u);

  // A requested size of zero still reserves the 256 spare bytes, whereas the default constructor
  // above leaves the pointer null.
  buffers::CFastBuffer buffer(std::uint64_t{0});
  EXPECT_EQ(buffer.GetCapacity(), 256u);
  EXPECT_EQ(buffer.GetSize(), 0u);
  // The size is still 0 here, but the write fits the reserved capacity. When Resize(300) has to
  // reallocate, the size is already 200, so these four bytes lie in the part that must be carried
  // over.
  std::memcpy(buffer.GetData(), "keep", 4);
  buffer.Resize(200);
  EXPECT_EQ(buffer.GetCapacity(), 256u);
  EXPECT_EQ(buffer.GetSize(), 200u);
  // 300 exceeds the capacity of 256, so a new block is taken with its own spare bytes: 300 + 256 =
  // 556.
  buffer.Resize(300);
  EXPECT_EQ(buffer.GetCapacity(), 556u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.GetData()), 4), "keep");
  buffer.Resize(10);  // never shrinks
  EXPECT_EQ(buffer.GetCapacity(), 556u);
  EXPECT_EQ(buffer.GetSize(), 10u);

  empty.Resize(5);
  EXPECT_EQ(empty.GetCapacity(), 261u);
}

TEST(FastBuffer, CopyConstructorSetSizeAllocateAndZero) {
  buffers::CFastBuffer buffer("abcdef", 6);
  EXPECT_EQ(text_of(buffer), "abcdef");
  buffer.SetSize(3);
  EXPECT_EQ(text_of(buffer), "abc");
  EXPECT_EQ(buffer.GetCapacity(), 262u);
  // SetSize grows by the same rule as Resize: 1000 exceeds 262, so the capacity becomes 1000 + 256
  // = 1256.
  buffer.SetSize(1000);
  EXPECT_EQ(buffer.GetCapacity(), 1256u);
  buffer.Zero();
  EXPECT_EQ(text_of(buffer), std::string(1000, '\0'));

  buffers::CFastBuffer fresh;
  // Setting size zero on a buffer without storage must not allocate; the pointer stays null.
  fresh.SetSize(0);
  EXPECT_EQ(fresh.GetData(), nullptr);
  fresh.Allocate(12);
  EXPECT_EQ(fresh.GetSize(), 12u);
  EXPECT_EQ(fresh.GetCapacity(), 268u);
}

TEST(FastBuffer, ImpossibleSizesFailWithTheirMessagesAndKeepTheBuffer) {
  // Adding the 256 spare bytes to this value wraps round to 155, so the overflow has to be caught
  // before a small block is allocated for a huge size.
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max() - 100;
  EXPECT_EQ(first_msg_of<exc::runtime_exc_t>([&] { buffers::CFastBuffer b(huge); }),
            "Unable to allocate memory buffer. Requested size: [18446744073709551515].");

  buffers::CFastBuffer buffer("abc", 3);
  EXPECT_EQ(first_msg_of<exc::runtime_exc_t>([&] { buffer.Resize(huge); }),
            "Failed to resize buffer. New size: [18446744073709551515].");
  EXPECT_EQ(text_of(buffer), "abc");
  EXPECT_EQ(buffer.GetCapacity(), 259u);

  // Without storage the two calls report differently: SetSize gives the resize message, Resize the
  // allocation one.
  buffers::CFastBuffer empty;
  EXPECT_EQ(first_msg_of<exc::runtime_exc_t>([&] { empty.SetSize(huge); }),
            "Failed to resize buffer. New size: [18446744073709551515].");
  EXPECT_EQ(first_msg_of<exc::runtime_exc_t>([&] { empty.Resize(huge); }),
            "Unable to allocate memory buffer. Requested size: [18446744073709551515].");
}

TEST(PartBuffer, ShowsParentBytesAndResizesParent) {
  auto parent = std::make_shared<buffers::CFastBuffer>("0123456789", 10);
  buffers::CPartBuffer part(parent, 4, 6);
  EXPECT_EQ(text_of(part), "456789");
  // The window starts at 4, so a length of 10 needs a parent of 4 + 10 = 14 bytes.
  part.Resize(10);
  EXPECT_EQ(parent->GetSize(), 14u);
  EXPECT_EQ(part.GetSize(), 10u);
  // The parent had to move its bytes; the window follows.
  part.Resize(1000);
  // 4 + 1000 exceeds the parent's capacity of 266. A pointer kept from before the move would
  // dangle, so the window must follow the parent's current address.
  EXPECT_EQ(part.GetData(), parent->GetData() + 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(part.GetData()), 6), "456789");
}

TEST(DataBufferIoDev, WritesGrowAndReadsStopAtEnd) {
  auto writer = std::make_shared<buffers::CDataBufferIoDev>();
  EXPECT_EQ(writer->Write("0123456789", 10), 10u);
  auto buffer = writer->GetBuffer();
  EXPECT_EQ(buffer->GetSize(), 10u);

  buffers::CDataBufferIoDev reader(buffer);
  char out[16] = {};
  EXPECT_EQ(reader.Read(out, 7), 7u);
  EXPECT_EQ(reader.GetRemaining(), 3u);
  EXPECT_EQ(text_of(*reader.GetRestAsPart()), "789");
  // Reading "789" again shows that GetRestAsPart left the position at 7. The request for 8 is cut
  // to the 3 bytes left.
  EXPECT_EQ(reader.Read(out, 8), 3u);
  EXPECT_EQ(std::string(out, 3), "789");
  EXPECT_EQ(reader.GetPosition(), 10u);
  EXPECT_EQ(reader.Read(out, 8), 0u);

  buffers::CDataBufferIoDev over(buffer);
  // A new device starts at position 0 and overwrites in place; a short write does not truncate the
  // buffer.
  over.Write("ab", 2);
  EXPECT_EQ(buffer->GetSize(), 10u);
  EXPECT_EQ(text_of(*buffer), "ab23456789");
}

TEST(DataBufferIoDev, CarriesABinaryStream) {
  io::binary_stream_tt out(std::make_shared<buffers::CDataBufferIoDev>());
  out.WriteString("abc");
  auto dev = std::dynamic_pointer_cast<buffers::CDataBufferIoDev>(out.get_stream_device());
  EXPECT_EQ(text_of(*dev->GetBuffer()), std::string("\x03\0\0\0abc", 7));
  io::binary_stream_tt in(std::make_shared<buffers::CDataBufferIoDev>(dev->GetBuffer()));
  std::string text;
  in.ReadString(text);
  EXPECT_EQ(text, "abc");
}

TEST(DataBufferIoDev, PositionBeyondShrunkBufferIsRefusedNotCopied) {
  auto buffer = std::make_shared<buffers::CFastBuffer>("0123456789", 10);
  buffers::CDataBufferIoDev dev(buffer);
  char out[4];
  dev.Read(out, 4);
  dev.Read(out, 4);
  // The position is 8 and the size now 5. Unsigned 5 - 8 would wrap to a huge remainder, so each
  // of the calls below has to check the position before using it.
  buffer->Resize(5);
  const std::string message = "Invalid current offset in fast buffer device.";
  EXPECT_EQ(first_msg_of<exc::runtime_exc_t>([&] { dev.GetRemaining(); }), message);
  EXPECT_EQ(first_msg_of<exc::runtime_exc_t>([&] { dev.Read(out, 1); }), message);
  EXPECT_EQ(first_msg_of<exc::runtime_exc_t>([&] { dev.GetRestAsPart(); }), message);
}

}  // namespace
