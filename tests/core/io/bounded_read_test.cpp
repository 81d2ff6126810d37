// SPDX-License-Identifier: GPL-3.0-or-later
// The one bounded read of a count from the data, and the remaining-bytes
// query it asks devices first.
#include "core/io/bounded_read.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/io/binary_stream.h"
#include "core/io/mem_stream.h"
#include "tests/core/io/test_devices.h"
#include "tests/support/exception_text.h"

namespace {

using testsupport::first_msg_of;

// Checks how a count taken from the data is held to what the data can supply, on two kinds of
// device. A memory device, or a stream or redirector leading to one, can report its remaining
// bytes, so a count that is too long fails at once. A scripted device reports nothing, so the
// target is enlarged in steps and a shortfall shows only when the input runs out. The growing
// target and the scripted device record the sizes asked of them, which lets the tests observe when
// memory is claimed and what is read.
std::shared_ptr<cnt::array_t<char>> array_of(const std::string& bytes) {
  return std::make_shared<cnt::array_t<char>>(bytes.begin(), bytes.end());
}

TEST(DeviceRemaining, MemoryDevicesAndRedirectorsToThemTellOthersDoNot) {
  auto memory = std::make_shared<io::mem_dev_tt<>>(array_of("abcdef"));
  EXPECT_EQ(memory->Remaining(), 6u);
  char two[2];
  memory->Read(two, 2);
  // Remaining counts from the current position, not from the start: 6 bytes less the 2 just read
  // leave 4.
  EXPECT_EQ(memory->Remaining(), 4u);

  // A stream over a redirector over the memory device: the query passes down the chain.
  io::binary_stream_tt stream(std::make_shared<io::io_dev_redirector_t>(memory));
  EXPECT_EQ(stream.Remaining(), 4u);
  memory->get_buffer()->resize(1);  // another holder cut the array below the position
  // The position is still 2 while the array now holds 1 byte. An unsigned 1 - 2 would wrap to a
  // huge number, so the answer has to stop at 0.
  EXPECT_EQ(stream.Remaining(), 0u);

  test::scripted_dev_t plain("abcdef");
  // No value means that the device can't tell, which callers must keep apart from 0, where nothing
  // is left.
  EXPECT_EQ(plain.Remaining(), std::nullopt);
  io::binary_stream_tt overPlain(std::make_shared<test::scripted_dev_t>("abc"));
  EXPECT_EQ(overPlain.Remaining(), std::nullopt);
}

// Records the sizes the target is grown to.
struct growing_target_t {
  std::string bytes;
  std::vector<std::uint64_t> sizes;
  // Takes the total size wanted so far, not an increment. The resize may move the bytes, so a
  // pointer from an earlier call is not valid after the next one.
  char* operator()(std::uint64_t n) {
    sizes.push_back(n);
    bytes.resize(n);
    return bytes.data();
  }
};

TEST(BoundedRead, ADeviceThatTellsRefusesALongerCountBeforeAnythingIsAllocatedOrRead) {
  io::mem_stream_tt<> stream(array_of("0123456789"));
  growing_target_t target;
  EXPECT_EQ(first_msg_of<exc::runtime_exc_t>([&] { io::read_bounded(stream, 0xFFFFFFF0u, target); }),
            "Failed to retrieve value from the binary stream: received less bytes (10) than expected (4294967280).");
  // An empty list shows that the target was never called, and the unchanged 10 below that the
  // position did not move, so the stream is still usable after the refusal.
  EXPECT_THAT(target.sizes, testing::IsEmpty());
  EXPECT_EQ(stream.get_remaining(), 10u);

  // Within what remains: one step of the whole size.
  io::read_bounded(stream, 7, target);
  EXPECT_THAT(target.sizes, testing::ElementsAre(7u));
  EXPECT_EQ(target.bytes, "0123456");
}

TEST(BoundedRead, ADeviceThatCannotTellGrowsTheTargetOnlyAsBytesArrive) {
  const std::uint64_t chunk = io::kUnsizedReadChunk;
  struct case_t {
    const char* name;
    std::uint64_t size;
    std::uint64_t delivered;
    // Totals the target must be grown to, in order. The first is the smaller of the count and one
    // chunk, and later ones double but stop at the count: 5 chunks + 3 gives 1, 2 and 4 chunks,
    // then 5 chunks + 3 instead of 8.
    std::vector<std::uint64_t> steps;
  };
  const std::vector<case_t> cases = {
      {"small count, all there", 5, 5, {5}},
      {"huge count, few bytes", 0xFFFFFFFFu, 10, {chunk}},
      {"across steps, all there", 5 * chunk + 3, 5 * chunk + 3, {chunk, 2 * chunk, 4 * chunk, 5 * chunk + 3}},
      {"cut in the third step", 5 * chunk, 3 * chunk, {chunk, 2 * chunk, 4 * chunk}},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    std::string input(c.delivered, '\0');
    // With i * 13 alone the pattern would repeat every 256 bytes. The shifted term changes it
    // every 2048 bytes, so that a step stored at the wrong offset shows in the comparison.
    for (std::uint64_t i = 0; i < c.delivered; ++i) input[i] = static_cast<char>(i * 13 + (i >> 11));
    test::scripted_dev_t device(input);
    growing_target_t target;
    const std::string message = first_msg_of<exc::runtime_exc_t>([&] { io::read_bounded(device, c.size, target); });
    EXPECT_EQ(target.sizes, c.steps);
    if (c.delivered == c.size) {
      EXPECT_EQ(message, testsupport::kNoException);
      EXPECT_EQ(target.bytes, input);
    } else {
      // The received count is the sum over all steps. In the last case it is 3 chunks, although
      // the step that ran short added just one.
      EXPECT_EQ(message, "Failed to retrieve value from the binary stream: received less bytes (" +
                             std::to_string(c.delivered) + ") than expected (" + std::to_string(c.size) + ").");
    }
    // Never asked for more than the target has room for beyond what arrived.
    for (std::size_t i = 1; i < device.read_sizes.size(); ++i) EXPECT_LE(device.read_sizes[i], c.steps[i - 1]);
  }
}

TEST(BoundedRead, AContainerHoldsExactlyTheBytesOrNothingAndTheErrorTextIsTheCallers) {
  std::string text = "old";
  test::scripted_dev_t device("abcdef");
  // The old text is replaced, not appended to. The last argument chooses the error text; without
  // it the wording for a stream value is used.
  io::read_bounded(device, 4, text, &io::throw_short_string_read);
  EXPECT_EQ(text, "abcd");
  // Four of the six bytes are gone, so 2 are left for a count of 9. This device can't say so
  // beforehand, so "ef" is read before the shortage is known, and the text must still end up
  // empty.
  EXPECT_EQ(first_msg_of<exc::runtime_exc_t>([&] { io::read_bounded(device, 9, text, &io::throw_short_string_read); }),
            "Failed to retrieve string from the IO device: received less bytes (2) than expected (9).");
  EXPECT_EQ(text, "");
  // A count of zero succeeds even though the device is used up.
  io::read_bounded(device, 0, text);
  EXPECT_EQ(text, "");
}

TEST(BoundedRead, CountsOfRecordsAreCheckedAgainstWhatRemains) {
  io::mem_stream_tt<> stream(array_of(std::string(20, 'x')));
  // Five records of at least 4 bytes need exactly 20, the largest count that passes; a sixth would
  // need 24.
  EXPECT_NO_THROW(io::check_count(stream, 5, 4, "keys"));
  EXPECT_EQ(first_msg_of<exc::runtime_exc_t>([&] { io::check_count(stream, 6, 4, "keys"); }),
            "The record announces 6 keys, but only 20 bytes remain (each takes at least 4 bytes).");
  EXPECT_EQ(first_msg_of<exc::runtime_exc_t>([&] { io::check_remaining(stream, 21); }),
            "Failed to retrieve value from the binary stream: received less bytes (20) than expected (21).");
  // A reader that knows what remains without a device is judged alike.
  EXPECT_NO_THROW(io::check_count(std::uint64_t{20}, 5, 4, "keys"));
  EXPECT_EQ(first_msg_of<exc::runtime_exc_t>([&] { io::check_count(std::uint64_t{20}, 6, 4, "keys"); }),
            "The record announces 6 keys, but only 20 bytes remain (each takes at least 4 bytes).");
  // A device that cannot tell is not judged.
  test::scripted_dev_t device("");
  // The check passes here even with an empty input, so it does not replace the test for a short
  // read later on.
  EXPECT_NO_THROW(io::check_count(device, 1000000, 8, "keys"));
  EXPECT_NO_THROW(io::check_remaining(device, 1000000));
}

}  // namespace
