// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "core/exc/exceptions.h"
#include "core/util/buf_reader.h"
#include "core/util/buf_writer.h"
#include "core/util/core_options.h"
#include "tests/support/exception_text.h"

namespace {

using buffer_t = cnt::array_t<char>;

std::shared_ptr<buffer_t> make_buffer(const std::string& bytes) {
  return std::make_shared<buffer_t>(bytes.begin(), bytes.end());
}

std::string written(const cnt::CBufWriter& writer) { return std::string(writer.GetData(), writer.GetSize()); }

std::string le32(std::uint32_t v) {
  std::string s(4, '\0');
  std::memcpy(s.data(), &v, 4);
  return s;
}

using testsupport::what_of;

TEST(BufWriter, ValuesAreLaidOutLittleEndianWithLengthPrefixes) {
  cnt::CBufWriter writer;
  writer.WriteInt32(1);
  writer.WriteBool(true);
  writer.WriteString("ab");
  EXPECT_EQ(written(writer), std::string("\x01\x00\x00\x00\x01\x02\x00\x00\x00\x61\x62", 11));

  cnt::CBufWriter more;
  more.WriteInt64(-2);
  more.WriteUInt64(0x0102030405060708ULL);
  more.WriteBool(false);
  more.WriteBinary(3, "\x00\xff\x10");
  more.WriteRaw("xy", 2);
  EXPECT_EQ(written(more), std::string("\xfe\xff\xff\xff\xff\xff\xff\xff"
                                       "\x08\x07\x06\x05\x04\x03\x02\x01"
                                       "\x00"
                                       "\x03\x00\x00\x00\x00\xff\x10"
                                       "xy",
                                       26));
}

TEST(BufWriter, ArrayGrowsInWholeMebibytes) {
  cnt::CBufWriter small;
  small.WriteRaw("12345", 5);
  EXPECT_EQ(small.GetSize(), 5u);
  EXPECT_EQ(small.GetBuffer()->size(), 1048576u);

  std::string big(1048577, 'x');
  cnt::CBufWriter large;
  large.WriteRaw(big.data(), big.size());
  EXPECT_EQ(large.GetSize(), 1048577u);
  EXPECT_EQ(large.GetBuffer()->size(), 2097152u);

  cnt::CBufWriter exact;
  exact.WriteRaw(big.data(), 1048576);
  EXPECT_EQ(exact.GetBuffer()->size(), 1048576u);

  auto copy = small.GetDataCopy();
  EXPECT_EQ(std::string(copy->begin(), copy->end()), "12345");
}

TEST(BufWriter, FieldIsFilledInPlaceAndMustFitTheArray) {
  cnt::CBufWriter writer(16);
  writer.WriteInt32(7);
  char* field = writer.BeginField();
  std::memcpy(field, "xyz", 3);
  writer.EndField(3);
  EXPECT_EQ(written(writer), std::string("\x07\x00\x00\x00\x03\x00\x00\x00xyz", 11));
  // No slot pending: nothing happens.
  writer.EndField(100);
  EXPECT_EQ(writer.GetSize(), 11u);

  writer.BeginField();
  EXPECT_THROW(writer.EndField(2), exc::runtime_exc_t);  // 11 + 4 + 2 > 16
  cnt::CBufWriter empty;
  EXPECT_THROW(empty.BeginField(), exc::runtime_exc_t);
}

TEST(BufWriter, ResetAppendSwitchAndCloneKeepTheirContracts) {
  cnt::CBufWriter a;
  a.WriteString("ab");
  cnt::CBufWriter b;
  b.WriteInt32(5);
  b.Append(a);
  b.Append(b);
  EXPECT_EQ(written(b), std::string("\x05\x00\x00\x00\x02\x00\x00\x00"
                                    "ab"
                                    "\x05\x00\x00\x00\x02\x00\x00\x00"
                                    "ab",
                                    20));

  auto attached = std::make_shared<buffer_t>(3, 'q');
  b.AttachBuffer(attached);
  auto clone = b.Clone();
  EXPECT_EQ(clone->GetBuffer()->size(), b.GetBuffer()->size());  // whole array, not only what was written
  EXPECT_NE(clone->GetBuffer(), b.GetBuffer());
  EXPECT_EQ(written(*clone), written(b));
  ASSERT_EQ(clone->GetAttached().size(), 1u);
  EXPECT_EQ(clone->GetAttached()[0], attached);

  auto larger = std::make_shared<buffer_t>(3 * 1048576);
  EXPECT_FALSE(b.SwitchToLargerBuffer(std::make_shared<buffer_t>(10)));
  EXPECT_FALSE(b.SwitchToLargerBuffer(std::make_shared<buffer_t>()));
  EXPECT_TRUE(b.SwitchToLargerBuffer(larger));
  EXPECT_EQ(b.GetBuffer(), larger);
  EXPECT_EQ(written(b), written(*clone));

  b.ClearAttached();
  EXPECT_EQ(b.GetSize(), 0u);
  EXPECT_TRUE(b.GetAttached().empty());
  EXPECT_EQ(b.GetBuffer()->size(), 3u * 1048576);
  b.Reset();
  EXPECT_EQ(b.GetSize(), 0u);
  EXPECT_TRUE(b.GetBuffer()->empty());
}

TEST(BufReader, ReadsBackWhatTheWriterWrote) {
  cnt::CBufWriter writer;
  writer.WriteInt32(-7);
  writer.WriteInt32(static_cast<std::int32_t>(0xfffffff0u));
  writer.WriteInt64(-1234567890123LL);
  writer.WriteBool(true);
  writer.WriteBinary(3, "a\0b");
  writer.WriteString("text");
  writer.WriteBinary(2, "zz");
  writer.WriteBinary(4, "wxyz");
  writer.WriteRaw("RAW!", 4);

  CBufReader reader(writer.GetDataCopy());
  EXPECT_EQ(reader.ReadInt32(), -7);
  EXPECT_EQ(reader.ReadUInt32(), 0xfffffff0u);
  EXPECT_EQ(reader.ReadInt64(), -1234567890123LL);
  EXPECT_TRUE(reader.ReadBool());
  std::vector<char> block;
  reader.ReadBinary(block);
  EXPECT_EQ(std::string(block.begin(), block.end()), std::string("a\0b", 3));
  EXPECT_EQ(reader.ReadMbString(), "text");
  char dest[2];
  EXPECT_EQ(reader.ReadBinary(dest, sizeof(dest)), 2u);
  EXPECT_EQ(std::string(dest, 2), "zz");
  const auto span = reader.ReadBinaryPtr();
  EXPECT_EQ(std::string(span.data(), span.size()), "wxyz");
  EXPECT_EQ(std::string(reader.GetStructPtr(4), 4), "RAW!");
  EXPECT_EQ(reader.GetPosition(), writer.GetSize());
}

TEST(BufReader, AnyNonZeroByteIsTrueAndTextsEndAtTheirFirstZero) {
  CBufReader reader(make_buffer(std::string("\x02\x00", 2) + le32(3) + std::string("a\0b", 3) + le32(9)));
  EXPECT_TRUE(reader.ReadBool());
  EXPECT_FALSE(reader.ReadBool());
  EXPECT_EQ(reader.ReadMbString(), "a");
  EXPECT_EQ(reader.ReadInt32(), 9);  // starts after the "b"
}

TEST(BufReader, DamagedBuffersFailWithTheirReasonAndPosition) {
  struct case_t {
    const char* name;
    std::string bytes;
    std::function<void(CBufReader&)> read;
    std::string text;
    std::uint64_t position_after;
  };
  const std::string huge = le32(524288001);
  const std::vector<case_t> cases = {
      {"int32 from 3 bytes", "abc", [](CBufReader& r) { r.ReadInt32(); },
       "Out of the buffer, buffer size '3', struct size '4', buffer pointer '0'.\n"
       "--tr:Failed to extract integer value from buffer.",
       0},
      {"int64 from 7 bytes", "abcdefg", [](CBufReader& r) { r.ReadInt64(); },
       "Out of the buffer, buffer size '7', struct size '8', buffer pointer '0'.\n"
       "--tr:Failed to extract integer value from buffer.",
       0},
      {"uint32 from nothing", "", [](CBufReader& r) { r.ReadUInt32(); },
       "Out of the buffer, buffer size '0', struct size '4', buffer pointer '0'.\n"
       "--tr:Failed to extract unsigned integer value from buffer.",
       0},
      {"bool from nothing", "", [](CBufReader& r) { r.ReadBool(); },
       "Out of the buffer, buffer size '0', struct size '1', buffer pointer '0'.\n"
       "--tr:Failed to extract boolean value from buffer.",
       0},
      {"block above the maximum", huge + "xx", [](CBufReader& r) { r.ReadBinaryPtr(); },
       "Invalid length of the binary data '524288001'.\n--tr:Failed to extract binary content from buffer.", 4},
      {"text above the maximum", huge, [](CBufReader& r) { r.ReadMbString(); },
       "Invalid length of the string '524288001'.\n--tr:Failed to extract multi-byte string from buffer .", 4},
      {"block longer than the rest", le32(10) + "ab",
       [](CBufReader& r) {
         std::vector<char> v;
         r.ReadBinary(v);
       },
       "Out of the buffer, buffer size '6', struct size '10', buffer pointer '4'.\n"
       "--tr:Failed to extract binary content from buffer.",
       4},
      {"block longer than the destination", le32(3) + "abc",
       [](CBufReader& r) {
         char two[2];
         r.ReadBinary(two, sizeof(two));
       },
       "Binary data of length '3' does not fit the destination of '2' bytes.\n"
       "--tr:Failed to extract binary content from buffer.",
       7},
      {"text longer than the rest", le32(5) + "ab", [](CBufReader& r) { r.ReadMbString(); },
       "Out of the buffer, buffer size '6', struct size '5', buffer pointer '4'.\n"
       "--tr:Failed to extract multi-byte string from buffer .",
       4},
      {"struct longer than the rest", "abc", [](CBufReader& r) { r.GetStructPtr(4); },
       "Out of the buffer, buffer size '3', struct size '4', buffer pointer '0'.", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CBufReader reader(make_buffer(c.bytes));
    EXPECT_EQ(what_of([&] { c.read(reader); }), c.text);
    EXPECT_EQ(reader.GetPosition(), c.position_after);
  }
}

TEST(BufReader, WithoutABufferEveryReadFails) {
  CBufReader reader;
  const std::string text = "CBufReader buffer not initialized.";
  EXPECT_EQ(what_of([&] { reader.ReadInt32(); }), text + "\n--tr:Failed to extract integer value from buffer.");
  EXPECT_EQ(what_of([&] { reader.ReadBool(); }), text + "\n--tr:Failed to extract boolean value from buffer.");
  EXPECT_EQ(what_of([&] { reader.ReadMbString(); }), text + "\n--tr:Failed to extract multi-byte string from buffer .");
  EXPECT_EQ(what_of([&] { reader.GetStructPtr(1); }), text);
  reader.SetBuffer(make_buffer(le32(4)));
  EXPECT_EQ(reader.ReadInt32(), 4);
}

// Options with one maximum data size, the defaults otherwise.
class max_data_size_options_t : public util::i_core_options_t {
 public:
  explicit max_data_size_options_t(std::uint32_t value) : m_value(value) {}
  std::uint32_t GetBufReaderMaxDataSize() const override { return m_value; }
  std::int32_t GetMaxRwFlushCntr() const override { return util::kDefaultMaxRwFlushCntr; }
  std::int32_t GetMtaThreadMaxIdleMs() const override { return util::kDefaultMtaThreadMaxIdleDays * 86400000; }
  std::uint32_t GetPosixFileWriteRetryCount() const override { return util::kDefaultPosixFileWriteRetryCount; }

 private:
  std::uint32_t m_value;
};

TEST(BufReader, MaximumDataLengthComesFromTheOptionsWhenTheReaderIsBuilt) {
  CBufReader before(make_buffer(le32(4) + "abcd"));
  EXPECT_EQ(before.GetMaxDataSize(), 524288000u);
  const auto previous = util::set_core_options(std::make_shared<max_data_size_options_t>(3));
  CBufReader after(make_buffer(le32(4) + "abcd"));
  util::set_core_options(previous);
  EXPECT_EQ(before.ReadMbString(), "abcd");
  EXPECT_EQ(after.GetMaxDataSize(), 3u);
  EXPECT_EQ(what_of([&] { after.ReadMbString(); }),
            "Invalid length of the string '4'.\n--tr:Failed to extract multi-byte string from buffer .");
}

class recording_channel_t : public cnt::IBufSendChannel, public cnt::IBufRecvChannel {
 public:
  std::uint64_t Send(const void* data, std::uint64_t length) override {
    const std::uint64_t taken = std::min(length, send_limit);
    bytes.append(static_cast<const char*>(data), taken);
    return taken;
  }
  std::uint64_t Receive(void* destination, std::uint64_t length, std::uint32_t waitLimit) override {
    limits.push_back(waitLimit);
    const std::uint64_t count = std::min<std::uint64_t>(length, bytes.size() - position);
    std::memcpy(destination, bytes.data() + position, count);
    position += count;
    return count;
  }
  std::string bytes;
  std::uint64_t position = 0;
  std::uint64_t send_limit = UINT64_MAX;
  std::vector<std::uint32_t> limits;
};

class counting_allocator_t : public cnt::IBufAllocator {
 public:
  std::shared_ptr<buffer_t> Allocate(std::uint64_t length) override {
    sizes.push_back(length);
    return std::make_shared<buffer_t>(length);
  }
  std::vector<std::uint64_t> sizes;
};

TEST(BufAttached, BuffersTravelAsLengthAndBytesAndComeBackInOrder) {
  cnt::CBufWriter writer;
  writer.AttachBuffer(make_buffer("abc"));
  writer.AttachBuffer(make_buffer("Z"));
  recording_channel_t channel;
  writer.WriteAttachedBuffers(channel);
  EXPECT_EQ(channel.bytes, le32(3) + "abc" + le32(1) + "Z");

  auto allocator = std::make_shared<counting_allocator_t>();
  CBufReader reader(allocator);
  reader.ReadAttachedBuffers(channel, 2);
  EXPECT_EQ(channel.limits, (std::vector<std::uint32_t>{180, 1800, 180, 1800}));
  EXPECT_EQ(allocator->sizes, (std::vector<std::uint64_t>{3, 1}));
  ASSERT_EQ(reader.GetAttachedCount(), 2u);
  auto first = reader.ReadBufferPtr();
  EXPECT_EQ(std::string(first->begin(), first->end()), "abc");
  EXPECT_EQ(reader.ReadBufferPtr()->at(0), 'Z');
  EXPECT_EQ(what_of([&] { reader.ReadBufferPtr(); }), "ReadBufferPtr: index out of range");
}

TEST(BufAttached, DamagedOrShortTransfersFailWithoutAllocating) {
  auto allocator = std::make_shared<counting_allocator_t>();
  {
    recording_channel_t channel;
    channel.bytes = le32(0x7fffffff) + "abc";
    CBufReader reader(allocator);
    EXPECT_EQ(what_of([&] { reader.ReadAttachedBuffers(channel, 1); }),
              "Invalid length of the binary data '2147483647'.");
  }
  EXPECT_TRUE(allocator->sizes.empty());
  {
    recording_channel_t channel;
    channel.bytes = le32(5) + "abc";
    CBufReader reader(allocator);
    EXPECT_EQ(what_of([&] { reader.ReadAttachedBuffers(channel, 1); }),
              "Failed to retrieve value from the binary stream: received less bytes (3) than expected (5).");
    EXPECT_EQ(reader.GetAttachedCount(), 0u);
  }
  {
    cnt::CBufWriter writer;
    writer.AttachBuffer(make_buffer("abcdef"));
    recording_channel_t channel;
    channel.send_limit = 4;
    EXPECT_EQ(what_of([&] { writer.WriteAttachedBuffers(channel); }),
              "Failed to write value to the binary stream: written less bytes (4) than expected (6).");
    cnt::CBufWriter empty;
    empty.AttachBuffer(std::make_shared<buffer_t>());
    EXPECT_THROW(empty.WriteAttachedBuffers(channel), std::out_of_range);
  }
}

}  // namespace
