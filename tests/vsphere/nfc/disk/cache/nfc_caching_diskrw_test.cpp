// SPDX-License-Identifier: GPL-3.0-or-later
// The NFC disk cache over an in-memory session: the cases of its read and
// write paths call by call, and seeded runs of every shape of request
// against a plain byte array, with and without failing session calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/vsphere/nfc/disk/cache/memory_disk_session.h"
#include "tests/vsphere/nfc/nfc_test_support.h"
#include "vsphere/nfc/disk/cache/nfc_caching_diskrw.h"
#include "vsphere/nfc/disk/cache/nfc_diskregion_img.h"
#include "vsphere/nfc/disk/cache/nfc_diskregion_imgs_cache.h"

namespace nfc_caching_diskrw_test {

using nfc::disk::cache::nfc_caching_diskrw_t;
using nfc_cache_test::memory_disk_t;
using nfc_cache_test::memory_session_t;
using nfc_test::lines_of;

// Drives the disk cache over an in-memory disk and checks both what it returns and which session
// calls it makes. Reads go through 64 KiB grains that may stay cached, while writes are held as
// byte regions until enough sectors are gathered or a flush comes. The disk may therefore lag
// behind the cache, and tests compare its bytes only once the data is due there. Table cases pin
// single requests, named tests cover failures and ordering, and the model runs replay seeded
// random requests against a plain string.
constexpr std::uint64_t KiB = 1024;

// Takes one generator step per byte and keeps its low eight bits. It advances the caller's
// generator, so adding or removing a call changes all later picks of the same run.
std::string random_bytes(std::size_t size, std::mt19937_64& random) {
  std::string data(size, '\0');
  for (auto& c : data) c = static_cast<char>(random());
  return data;
}

// The size is the seed, so disks of equal size start with equal contents and a failing run can be
// repeated.
std::string disk_pattern(std::size_t size) {
  std::mt19937_64 random(size);
  return random_bytes(size, random);
}

// The disk is declared before the cache because members are initialized in declaration order and
// the cache's session is built from the disk.
struct fixture_t {
  explicit fixture_t(std::uint64_t size)
      : disk(std::make_shared<memory_disk_t>(disk_pattern(size))), cache(std::make_shared<memory_session_t>(disk, 0)) {}

  std::shared_ptr<memory_disk_t> disk;
  nfc_caching_diskrw_t cache;
};

// A held write as a half-open byte range: 131071 bytes written at 512 give start 512 and end
// 131583.
struct held_t {
  std::uint64_t start;
  std::uint64_t end;
  bool ready;
  bool operator==(const held_t&) const = default;
};

// Copies the ranges in the order of the store's records, so comparing the result checks that order
// too.
std::vector<held_t> held_of(const nfc_caching_diskrw_t& cache) {
  std::vector<held_t> out;
  for (const auto& r : cache.held().records()) out.push_back({r->image->start(), r->image->end(), r->ready});
  return out;
}

// --- cases ---------------------------------------------------------------------

// A session call: direction, offset, size, and for reads where the bytes
// went: at this offset of the caller's buffer, or (-1) a buffer of the cache.
struct call_t {
  char kind;
  std::uint64_t offset;
  std::uint64_t size;
  // The default fits writes, whose source is not checked, and reads into the cache's own memory.
  std::int64_t intoCaller = -1;
};

struct case_t {
  const char* name;
  std::uint64_t diskSize;
  // 'r' reads; every other value takes the write branch.
  char op;
  std::uint64_t offset;
  std::uint64_t size;
  std::vector<call_t> calls;
  // The cached grains' byte offsets, most recently used first.
  std::vector<std::uint64_t> grains;
  std::vector<held_t> held;
};

class NfcDiskCacheCaseTest : public testing::TestWithParam<case_t> {};

TEST_P(NfcDiskCacheCaseTest, MakesTheseSessionCallsAndKeepsThis) {
  const auto& c = GetParam();
  fixture_t f(c.diskSize);
  // Taken before the request, since a write changes the disk's bytes in place.
  const std::string before = f.disk->bytes;
  std::mt19937_64 random(1);
  // The random fill also serves reads: bytes that the cache failed to deliver would not match the
  // disk.
  std::string buffer = random_bytes(c.size, random);
  const std::string data = buffer;
  if (c.op == 'r') {
    f.cache.read(c.offset, buffer.data(), c.size);
    EXPECT_TRUE(testsupport::same_bytes(buffer, before.substr(c.offset, c.size)));
  } else {
    f.cache.write(c.offset, data.data(), c.size);
  }
  // The count is asserted because the loop indexes both lists with the same number.
  ASSERT_EQ(f.disk->calls.size(), c.calls.size());
  for (std::size_t i = 0; i < c.calls.size(); ++i) {
    const auto& got = f.disk->calls[i];
    const auto& want = c.calls[i];
    EXPECT_EQ(got.write ? 'w' : 'r', want.kind) << i;
    EXPECT_EQ(got.offset, want.offset) << i;
    EXPECT_EQ(got.size, want.size) << i;
    if (want.kind == 'r') {
      // A pointer inside the caller's buffer means that the session filled it directly, without a
      // copy through the cache's memory.
      const bool intoCaller = got.where >= buffer.data() && got.where < buffer.data() + buffer.size();
      EXPECT_EQ(intoCaller, want.intoCaller >= 0) << i;
      if (intoCaller) {
        EXPECT_EQ(static_cast<const char*>(got.where) - buffer.data(), want.intoCaller) << i;
      }
    }
  }
  EXPECT_EQ(f.cache.grains().offsets(), c.grains);
  EXPECT_EQ(held_of(f.cache), c.held);
  // Asks the disk whether any call was out of range or any write was not made of whole sectors,
  // whatever the row itself lists.
  EXPECT_TRUE(f.disk->violations.empty());
}

// The write rows turn on how many whole sectors lie inside the request. From 100, 131072 bytes end
// at 131172 and enclose 512 to 131072, which is 255 sectors: too few for a direct write, so sector
// 0 is completed by a read, 256 sectors go out from 0, and 100 bytes stay held. With 131584 bytes
// the inside is 512 to 131584, exactly 256 sectors; these are written directly and first, then
// sector 0, and the tail stays held. In the read rows just the last grain touched remains cached.
INSTANTIATE_TEST_SUITE_P(
    Cases, NfcDiskCacheCaseTest,
    testing::Values(
        case_t{"ReadInsideOneGrain", 1024 * KiB, 'r', 100, 200, {{'r', 0, 65536}}, {0}, {}},
        case_t{"ReadOfFourWholeGrains",
               1024 * KiB,
               'r',
               0,
               262144,
               {{'r', 0, 65536, 0},
                {'r', 65536, 65536, 65536},
                {'r', 131072, 65536, 131072},
                {'r', 196608, 65536, 196608}},
               {196608},
               {}},
        case_t{"ReadUpToTheDiskEnd", 100352, 'r', 65536, 34816, {{'r', 65536, 34816}}, {65536}, {}},
        case_t{
            "ReadAcrossTwoGrains", 1024 * KiB, 'r', 65000, 1000, {{'r', 0, 65536}, {'r', 65536, 65536}}, {65536}, {}},
        case_t{"ReadOfNothing", 1024 * KiB, 'r', 100, 0, {}, {}, {}},
        case_t{"AlignedWriteOf256Sectors", 1024 * KiB, 'w', 512, 131072, {{'w', 512, 131072}}, {}, {}},
        case_t{"AlignedWriteOneByteShort", 1024 * KiB, 'w', 512, 131071, {}, {}, {{512, 131583, false}}},
        case_t{"UnalignedWriteWith255InnerSectors",
               1024 * KiB,
               'w',
               100,
               131072,
               {{'r', 0, 512}, {'w', 0, 131072}},
               {},
               {{131072, 131172, false}}},
        case_t{"UnalignedWriteWith256InnerSectors",
               1024 * KiB,
               'w',
               100,
               131584,
               {{'w', 512, 131072}, {'r', 0, 512}, {'w', 0, 512}},
               {},
               {{131584, 131684, false}}},
        case_t{"WriteOfNothing", 1024 * KiB, 'w', 100, 0, {}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NfcDiskCacheTest, SequentialSmallWritesReachTheSessionAs128KiBWrites) {
  fixture_t f(1024 * KiB);
  std::string model = f.disk->bytes;
  std::mt19937_64 random(2);
  const std::string data = random_bytes(1024 * KiB, random);
  // 256 writes of 4096 bytes. Every 32 of them fill 131072 bytes, which gives the eight session
  // writes expected below.
  for (std::uint64_t at = 0; at < data.size(); at += 4096) f.cache.write(at, data.data() + at, 4096);
  // No flush has been made, so the last full region must have left the store by itself.
  EXPECT_TRUE(f.cache.held().records().empty());
  ASSERT_EQ(f.disk->calls.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_TRUE(f.disk->calls[i].write);
    EXPECT_EQ(f.disk->calls[i].offset, i * 131072);
    EXPECT_EQ(f.disk->calls[i].size, 131072u);
  }
  EXPECT_TRUE(testsupport::same_bytes(f.disk->bytes, data));
}

// The disk ends 34816 bytes into its second grain, at 100352, while that grain spans 65536 to
// 131072.
TEST(NfcDiskCacheTest, GrainPastTheDiskEndHoldsZeros) {
  fixture_t f(100352);
  std::string buffer(34816, '\0');
  f.cache.read(65536, buffer.data(), buffer.size());
  // Forgets the call that loaded the grain, so that the final check sees the second read alone.
  f.disk->calls.clear();
  // Served from the cached grain, which holds zeros after the disk's last byte.
  std::string tail(10, 'x');
  // The range 100347 to 100357 passes the disk's end by five bytes but stays inside the cached
  // grain, so it is served without an error. The 'x' fill shows that the zeros are really written
  // to the buffer.
  f.cache.read(100352 - 5, tail.data(), 10);
  EXPECT_TRUE(testsupport::same_bytes(tail, f.disk->bytes.substr(100352 - 5) + std::string(5, '\0')));
  EXPECT_TRUE(f.disk->calls.empty());
}

TEST(NfcDiskCacheTest, CachedReadMakesNoCallAndRefreshesGrainsInAscendingOrder) {
  fixture_t f(1024 * KiB);
  char byte = 0;
  // Loads four grains in a mixed order with one-byte reads, so the order left behind differs from
  // the one the large read should produce.
  for (const std::uint64_t grain : {196608u, 0u, 131072u, 65536u}) f.cache.read(grain + 7, &byte, 1);
  f.disk->calls.clear();
  std::string buffer(262144, '\0');
  f.cache.read(0, buffer.data(), buffer.size());
  EXPECT_TRUE(f.disk->calls.empty());
  EXPECT_TRUE(testsupport::same_bytes(buffer, f.disk->bytes.substr(0, 262144)));
  // Most recent first: ascending refreshes touch 0 first and 196608 last. Without any refresh the
  // list would still be 65536, 131072, 0, 196608.
  EXPECT_EQ(f.cache.grains().offsets(), (std::vector<std::uint64_t>{196608, 131072, 65536, 0}));
}

TEST(NfcDiskCacheTest, ReadOfAGrainBeyondTheDiskFailsUnderItsLines) {
  fixture_t f(1024 * KiB);
  char buffer[10];
  try {
    // The request starts at 1048586, and its grain starts at 1048576, which is already the disk's
    // size. The innermost line names the grain's offset and the outermost the caller's.
    f.cache.read(1024 * KiB + 10, buffer, 10);
    ADD_FAILURE() << "read";
  } catch (const ::exc::runtime_exc_t& e) {
    EXPECT_EQ(lines_of(e), (std::vector<std::string>{
                               "Unable to read disk outside the disk range. Specified read offset: [1048576]. Disk "
                               "total size: [1048576].",
                               "Unable to execute disk read tasks.",
                               "Cannot read data from NFC disk through a disk cache. Data offset: [1048586].Data "
                               "size: [10]."}));
  }
  // The range is checked before the session is asked, so the disk sees no call.
  EXPECT_TRUE(f.disk->calls.empty());
}

TEST(NfcDiskCacheTest, WritePastTheDiskEndIsRefusedAndLaterWritesStillReachTheDisk) {
  fixture_t f(1024 * KiB);
  try {
    // Ten of the twenty bytes would fit. The write is refused as a whole instead of being cut at
    // the disk's end.
    f.cache.write(1024 * KiB - 10, std::string(20, 'p').data(), 20);
    ADD_FAILURE() << "written";
  } catch (const ::exc::runtime_exc_t& e) {
    EXPECT_EQ(lines_of(e), (std::vector<std::string>{
                               "Cannot write beyond the end of the NFC disk. Data offset: [1048566]. Data size: [20]. "
                               "Disk size: [1048576].",
                               "Cannot write data to NFC disk through a disk cache. Data offset: [1048566]. Data "
                               "size: [20]."}));
  }
  // Nothing of the refused write may stay held, or each later flush would meet a region that
  // cannot be written.
  EXPECT_TRUE(held_of(f.cache).empty());
  // Ends exactly on the disk's last byte, the furthest a write may reach.
  f.cache.write(1024 * KiB - 10, std::string(10, 'q').data(), 10);
  f.cache.write(0, std::string(10, 'z').data(), 10);
  f.cache.flush();
  EXPECT_EQ(f.disk->bytes.substr(1024 * KiB - 10), std::string(10, 'q'));
  EXPECT_EQ(f.disk->bytes.substr(0, 10), std::string(10, 'z'));
}

TEST(NfcDiskCacheTest, EmptySessionIsRefusedAndTheOldOneStays) {
  EXPECT_THROW(nfc_caching_diskrw_t(nullptr), ::exc::runtime_exc_t);
  fixture_t f(1024 * KiB);
  try {
    f.cache.set_session(nullptr);
    ADD_FAILURE() << "replaced";
  } catch (const ::exc::runtime_exc_t& e) {
    EXPECT_EQ(lines_of(e).front(), "NFC disk cache: The specified disk-access session is not initialized.");
  }
  char byte = 0;
  // Reads after the refused replacement to show that the cache still uses the session with id 0.
  f.cache.read(0, &byte, 1);
  ASSERT_EQ(f.disk->calls.size(), 1u);
  EXPECT_EQ(f.disk->calls[0].session, 0);
  // The new session works on the same disk under another id, so the recorded calls tell which of
  // the two was used.
  f.cache.set_session(std::make_shared<memory_session_t>(f.disk, 1));
  // The single byte lies in the sector from 69632 to 70144. It stays held until the flush, which
  // has to use the new session.
  f.cache.write(70000, "w", 1);
  f.cache.flush();
  EXPECT_EQ(f.disk->calls.back().session, 1);
  EXPECT_EQ(f.disk->bytes[70000], 'w');
}

// A grain fetched while writes to it are held must carry them: they leave
// the store when flushed, and the grain then serves the later reads.
struct held_read_t {
  const char* name;
  std::uint64_t writeAt;
  std::uint64_t readAt;
  std::uint64_t readSize;
};

class NfcDiskCacheHeldGrainTest : public testing::TestWithParam<held_read_t> {};

// Write, read, flush, read again. The first read brings the grain into the cache while the disk
// still has the old bytes there, and the flush then empties the store that knew the new ones. The
// last read shows whether the cached grain was given them.
TEST_P(NfcDiskCacheHeldGrainTest, GrainReadWhileWritesAreHeldKeepsThemAfterTheFlush) {
  const auto& c = GetParam();
  fixture_t f(1024 * KiB);
  const std::string data(50, 'W');
  f.cache.write(c.writeAt, data.data(), data.size());
  // Makes sure the write is really still held; had it gone to the disk already, the test would
  // prove nothing.
  ASSERT_EQ(held_of(f.cache).size(), 1u);
  std::string buffer(c.readSize, '\0');
  f.cache.read(c.readAt, buffer.data(), buffer.size());
  f.cache.flush();
  EXPECT_TRUE(held_of(f.cache).empty());
  std::string again(data.size(), '\0');
  f.cache.read(c.writeAt, again.data(), again.size());
  EXPECT_TRUE(testsupport::same_bytes(again, data));
  // The disk is checked apart from the cache, since the read above may be answered without it.
  EXPECT_EQ(f.disk->bytes.substr(c.writeAt, data.size()), data);
}

// Each write lies in a grain that stays cached after the read. 70000 is outside the bytes read,
// 66000 to 66100, but inside the same grain from 65536. 200000 lies in the last of four grains,
// the one that a read of all four keeps. The two whole-grain rows cover grains fetched straight
// into the caller's buffer.
INSTANTIATE_TEST_SUITE_P(Cases, NfcDiskCacheHeldGrainTest,
                         testing::Values(held_read_t{"ReadCoversTheWrite", 100, 0, 1000},
                                         held_read_t{"ReadBesideTheWrite", 70000, 66000, 100},
                                         held_read_t{"WholeGrainIntoTheCallersBuffer", 65636, 65536, 65536},
                                         held_read_t{"GrainsIntoTheCallersBuffer", 200000, 0, 262144}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NfcDiskCacheTest, FailedRegionWriteKeepsHeldRegionsApartAndLosesNothing) {
  fixture_t f(1024 * KiB);
  f.cache.write(200, std::string(100, 'y').data(), 100);
  // Storing x makes y ready; completing y's sector from the disk takes the
  // old bytes under x, and the sector write fails.
  f.disk->failWrite = 1;
  // x covers 0 to 100 and y covers 200 to 300, both in sector 0. The failing disk write still
  // stores the first 256 bytes of its data, so the disk is left half updated.
  EXPECT_THROW(f.cache.write(0, std::string(100, 'x').data(), 100), ::exc::runtime_exc_t);
  const auto held = held_of(f.cache);
  for (std::size_t i = 0; i < held.size(); ++i) {
    for (std::size_t j = i + 1; j < held.size(); ++j) {
      // Half-open ranges are apart when one ends at or before the start of the other. If two
      // overlapped, the order of flushing would decide which bytes win.
      EXPECT_TRUE(held[i].end <= held[j].start || held[j].end <= held[i].start) << i << " " << j;
    }
  }
  std::string seen(300, '\0');
  f.cache.read(0, seen.data(), seen.size());
  // The caller must see both writes although the call that stored x threw. The gap from 100 to 200
  // was never written, so it still holds the disk's bytes.
  EXPECT_EQ(seen, std::string(100, 'x') + f.disk->bytes.substr(100, 100) + std::string(100, 'y'));
  // A later write touching only y's sector, then a flush: x must survive.
  f.cache.write(400, std::string(10, 'r').data(), 10);
  // The failure number matches the write counter just once, so this flush goes through. All three
  // writes share sector 0, and completing it from stale bytes would wipe out x.
  f.cache.flush();
  EXPECT_EQ(f.disk->bytes.substr(0, 100), std::string(100, 'x'));
  EXPECT_EQ(f.disk->bytes.substr(200, 100), std::string(100, 'y'));
  EXPECT_EQ(f.disk->bytes.substr(400, 10), std::string(10, 'r'));
}

// --- against a model -----------------------------------------------------------

struct run_t {
  std::uint64_t seed;
  std::uint64_t diskSize;
  int steps;
  // The number of the session write that fails, counted from 1. The disk raises its counter before
  // comparing, so 0 never matches and means no failure.
  int failWrite = 0;
  int failRead = 0;
};

// One request of a random shape inside the disk.
std::pair<std::uint64_t, std::uint64_t> pick_request(std::mt19937_64& random, std::uint64_t disk,
                                                     std::uint64_t lastEnd) {
  // Gives 0 to n - 1, and 0 for n = 0, where the remainder would be undefined.
  const auto below = [&](std::uint64_t n) { return n == 0 ? 0 : random() % n; };
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  switch (random() % 7) {
    case 0:  // inside one sector
      offset = below(disk);
      // Stays inside the sector: offset 700 is 188 bytes into its sector, which leaves 324, so the
      // size is 1 to 324.
      size = 1 + below(512 - offset % 512);
      break;
    case 1:  // small, unaligned
      offset = below(disk);
      size = 1 + below(5000);
      break;
    case 2:  // 256 aligned sectors
      offset = below(disk / 512) * 512;
      size = 131072;
      break;
    case 3:  // large, any alignment
      offset = below(disk);
      size = 131072 + below(300000);
      break;
    case 4:  // across a grain boundary
      // The added 1 lets the pick reach the last grain start, and makes a disk smaller than a
      // grain pick 0.
      offset = below(disk / 65536 + 1) * 65536;
      // Steps back by up to 299 bytes so that the request can straddle the boundary. Small offsets
      // are left alone, as the unsigned subtraction could wrap.
      offset = offset > 300 ? offset - below(300) : offset;
      size = 1 + below(700);
      break;
    case 5:  // up to the disk's end
      size = 1 + below(200000);
      // The minimum keeps the subtraction from wrapping: on a disk of 4096 bytes a size of 150000
      // gives offset 0.
      offset = disk - std::min(size, disk);
      break;
    default:  // right after the previous request
      // Continues a sequential run, and starts over at 0 once the previous request has reached the
      // disk's end.
      offset = lastEnd < disk ? lastEnd : 0;
      size = 1 + below(9000);
      break;
  }
  // The two clamps belong together in this order. An offset of at most disk - 1 leaves at least
  // one byte, and the size is then cut to what remains: on a disk of 4096 bytes, offset 512 with
  // 131072 bytes becomes 3584. The disk must not be empty.
  offset = std::min(offset, disk - 1);
  size = std::min(size, disk - offset);
  return {offset, size};
}

// One seeded run: the cache over its disk, and the string that shows what a reader should see. The
// member order matters, because the model copies the disk's first contents and the cache's session
// needs the disk.
struct model_run_t {
  explicit model_run_t(const run_t& run)
      : r(run),
        random(run.seed),
        disk(std::make_shared<memory_disk_t>(disk_pattern(run.diskSize))),
        model(disk->bytes),
        cache(std::make_shared<memory_session_t>(disk, 0)) {
    disk->failWrite = run.failWrite;
    disk->failRead = run.failRead;
  }

  // The owner's answer to a failure: a new session, then the same call again.
  template <class Call>
  void call_with_retry(Call&& call, bool retry) {
    // Remembered before the call, so that the handler can tell whether the injected failure
    // happened in this very call.
    const bool failedBefore = disk->failed;
    try {
      call();
    } catch (const ::exc::runtime_exc_t& e) {
      // An exception without the injected failure, or after it was used up, does not count as the
      // expected one and is passed on without a retry.
      if (failedBefore || !disk->failed) throw;
      ++failures;
      // The cache keeps its held regions and grains across the change of session; the retry and
      // all later steps depend on them.
      cache.set_session(std::make_shared<memory_session_t>(disk, ++sessions));
      if (retry)
        call();
      else
        throw;
    }
  }

  void run() {
    std::uint64_t lastEnd = 0;
    for (int step = 0; step < r.steps; ++step) {
      // Changes the session once in the middle of the run, when writes may be held that were
      // accepted under the old one.
      if (step == r.steps / 2) cache.set_session(std::make_shared<memory_session_t>(disk, ++sessions));
      const auto [offset, size] = pick_request(random, r.diskSize, lastEnd);
      lastEnd = offset + size;
      if (random() % 2 == 0) {
        const std::string data = random_bytes(size, random);
        // Writes are repeated after the failure. Storing the same bytes at the same place again
        // must give the same result, even if the first attempt got part of the way.
        call_with_retry([&, offset = offset, size = size] { cache.write(offset, data.data(), size); }, true);
        // Updated after the write has returned, with as many bytes as it replaces, so the model
        // keeps the disk's size.
        model.replace(offset, size, data);
      } else {
        // A fixed fill, so that bytes the cache did not deliver show up in the comparison.
        std::string buffer(size, '\xEE');
        bool read = true;
        try {
          // A failed read is not repeated. Its buffer is not compared, but the cache must still
          // answer the later steps correctly.
          call_with_retry([&, offset = offset, size = size] { cache.read(offset, buffer.data(), size); }, false);
        } catch (const ::exc::runtime_exc_t&) {
          read = false;
        }
        if (read) {
          // The model already has writes that may still be held, so this checks that reads merge
          // held regions with the disk's bytes.
          ASSERT_TRUE(testsupport::same_bytes(buffer, model.substr(offset, size)))
              << "step " << step << " at " << offset;
        }
      }
      // Checked after every step, so growth in the number of cached grains is noticed where it
      // happens.
      ASSERT_LE(cache.grains().size(), 33u);
    }
    // The flush may itself meet the injected failure, for instance when its number is high, so it
    // gets the retry as well.
    call_with_retry([&] { cache.flush(); }, true);
    EXPECT_TRUE(cache.held().records().empty());
    // The first point at which the disk itself must equal the model, because until the flush some
    // writes may exist in the cache alone.
    EXPECT_TRUE(testsupport::same_bytes(disk->bytes, model));
    EXPECT_EQ(disk->violations, std::vector<std::string>{});
    if (r.failWrite != 0 || r.failRead != 0) {
      // Shows that the injected failure was really reached; a run that ended before it would
      // otherwise pass without testing recovery.
      EXPECT_EQ(failures, 1);
    }
  }

  run_t r;
  std::mt19937_64 random;
  std::shared_ptr<memory_disk_t> disk;
  std::string model;
  nfc_caching_diskrw_t cache;
  int sessions = 0;
  int failures = 0;
};

class NfcDiskCacheModelTest : public testing::TestWithParam<run_t> {};

// Names a run after its seed, so seeds must differ within a suite.
std::string run_name(const testing::TestParamInfo<run_t>& info) { return "Seed" + std::to_string(info.param.seed); }

TEST_P(NfcDiskCacheModelTest, EveryReadAndTheFinalDiskEqualTheModel) { model_run_t(GetParam()).run(); }

// Disk sizes of 3 MiB and 200 KiB plus a few sectors: no multiple of 64 KiB.
constexpr std::uint64_t large_disk = 3 * 1024 * KiB + 5 * 512;
// 205312 bytes: three whole grains and a last one of 8704 bytes. The requests hit the short grain
// often on so small a disk.
constexpr std::uint64_t small_disk = 200 * KiB + 512;

// Runs without failures. The disk of 4096 bytes is smaller than one grain, so every request there
// works on a single short grain.
INSTANTIATE_TEST_SUITE_P(Seeds, NfcDiskCacheModelTest,
                         testing::Values(run_t{1, large_disk, 300}, run_t{2, small_disk, 300},
                                         run_t{3, large_disk, 300}, run_t{4, small_disk, 300}, run_t{5, 4096, 200}),
                         run_name);

// The fourth value picks the failing session write, from the first to the sixtieth. Each run has
// to reach its number within 120 steps and the final flush, so changing a seed, the step count or
// how the cache groups its writes may call for new numbers.
INSTANTIATE_TEST_SUITE_P(FailingWrites, NfcDiskCacheModelTest,
                         testing::Values(run_t{6, large_disk, 120, 1}, run_t{7, small_disk, 120, 2},
                                         run_t{8, large_disk, 120, 5}, run_t{9, small_disk, 120, 9},
                                         run_t{10, large_disk, 120, 17}, run_t{11, small_disk, 120, 30},
                                         run_t{12, large_disk, 120, 60}),
                         run_name);

// The 0 leaves writes alone and the fifth value picks the failing read. That read may serve a read
// request or complete a sector for a write; the first is given up, the second repeated.
INSTANTIATE_TEST_SUITE_P(FailingReads, NfcDiskCacheModelTest,
                         testing::Values(run_t{13, large_disk, 120, 0, 1}, run_t{14, small_disk, 120, 0, 3},
                                         run_t{15, large_disk, 120, 0, 7}, run_t{16, large_disk, 120, 0, 15},
                                         run_t{17, large_disk, 120, 0, 40}),
                         run_name);

}  // namespace nfc_caching_diskrw_test
