// SPDX-License-Identifier: GPL-3.0-or-later
// The NFC disk cache over an in-memory session: 1 GiB of sequential 4 KiB
// writes (then a flush) and 4 KiB reads through the cache, beside the same
// bytes as 128 KiB aligned session calls. Counters: session calls and the
// average bytes per session write.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "vsphere/nfc/disk/cache/nfc_caching_diskrw.h"
#include "vsphere/nfc/disk/nfc_disk_session.h"
#include "vsphere/nfc/nfc_message.h"

namespace {

// Measures how a cache in front of a disk session changes the cost and the number of session
// calls. Each case walks the whole disk in order, on a session made anew for each pass, and hands
// the last session to report, which turns its tallies into counters. The session folds offsets
// onto its small window, so bytes read back are not those a full disk would hold; the cases
// compare speed and call counts, not contents.
constexpr std::uint64_t disk_size = std::uint64_t{1} << 30;
constexpr std::uint64_t window = std::uint64_t{1} << 20;

// Announces 1 GiB and keeps a 1 MiB window of it, so each call costs a copy
// as a memory disk would without holding the whole gigabyte.
class window_session_t : public nfc::disk::nfc_diskrw_session_base_t {
 public:
  window_session_t() : m_window(window, '\x11') {
    nfc::nfc_msg_t reply(nfc::NFC_DISK_OPEN_REPLY);
    reply.set_u64(4, disk_size);
    reply.set_u32(12, 512);
    m_geometry.load_from_reply(reply);
  }
  const nfc::disk::nfc_disk_geometry_t& get_geometry() const override { return m_geometry; }
  void write(std::uint64_t offset, const void* data, std::uint64_t size) override {
    // Counted before copy checks the range, so a call that throws is still in the tallies.
    ++writes;
    written += size;
    copy(offset, size, [&](char* at, std::uint64_t done, std::uint64_t n) {
      std::memcpy(at, static_cast<const char*>(data) + done, n);
    });
  }
  void read(std::uint64_t offset, void* buffer, std::uint64_t size) override {
    ++reads;
    copy(offset, size,
         [&](char* at, std::uint64_t done, std::uint64_t n) { std::memcpy(static_cast<char*>(buffer) + done, at, n); });
  }
  void multiwrite(bool, const std::vector<nfc::disk::multiwrite_region_t>&) override {
    // Throws rather than letting a call pass uncounted, since the tallies do not cover this one.
    throw std::logic_error("not used");
  }
  void close() override {}

  std::uint64_t reads = 0;
  std::uint64_t writes = 0;
  std::uint64_t written = 0;

 private:
  template <class Copy>
  void copy(std::uint64_t offset, std::uint64_t size, Copy&& copy) {
    if (offset + size > disk_size) throw std::out_of_range("beyond the disk");
    for (std::uint64_t done = 0; done < size;) {
      const std::uint64_t at = (offset + done) % window;
      // Ends each piece at the window's end and carries on from its start. A 128 KiB call at 1 MiB
      // - 64 KiB copies 65536 bytes at 983040, then 65536 at 0.
      const std::uint64_t n = std::min(size - done, window - at);
      copy(m_window.data() + at, done, n);
      done += n;
    }
  }

  std::vector<char> m_window;
  nfc::disk::nfc_disk_geometry_t m_geometry;
};

void report(benchmark::State& state, const window_session_t& session) {
  // Bytes cover all iterations, while the session's tallies cover only the last one; the two match
  // because each case is registered for a single iteration.
  state.SetBytesProcessed(static_cast<std::int64_t>(disk_size) * state.iterations());
  state.counters["session_reads"] = static_cast<double>(session.reads);
  state.counters["session_writes"] = static_cast<double>(session.writes);
  // Avoids dividing by zero when a case made no writes.
  state.counters["bytes_per_write"] =
      session.writes == 0 ? 0.0 : static_cast<double>(session.written) / static_cast<double>(session.writes);
}

void BM_CacheSequentialWrites4K(benchmark::State& state) {
  std::vector<char> block(4096, '\x5A');
  // Declared outside the loop so that the last session outlives its cache and report can still
  // read it.
  std::shared_ptr<window_session_t> session;
  for (auto _ : state) {
    session = std::make_shared<window_session_t>();
    nfc::disk::cache::nfc_caching_diskrw_t cache(session);
    for (std::uint64_t at = 0; at < disk_size; at += block.size()) cache.write(at, block.data(), block.size());
    // Pushes out what the cache still holds before the session's tallies are read.
    cache.flush();
  }
  report(state, *session);
}

void BM_CacheSequentialReads4K(benchmark::State& state) {
  std::vector<char> block(4096);
  std::shared_ptr<window_session_t> session;
  for (auto _ : state) {
    session = std::make_shared<window_session_t>();
    nfc::disk::cache::nfc_caching_diskrw_t cache(session);
    for (std::uint64_t at = 0; at < disk_size; at += block.size()) cache.read(at, block.data(), block.size());
    benchmark::DoNotOptimize(block.data());
  }
  report(state, *session);
}

void BM_SessionWrites128K(benchmark::State& state) {
  // 131072 divides the 1 MiB window, so each call is one memcpy; 1 GiB takes 8192 calls and
  // bytes_per_write comes out at 131072.
  std::vector<char> block(131072, '\x5A');
  std::shared_ptr<window_session_t> session;
  for (auto _ : state) {
    session = std::make_shared<window_session_t>();
    for (std::uint64_t at = 0; at < disk_size; at += block.size()) session->write(at, block.data(), block.size());
  }
  report(state, *session);
}

void BM_SessionReads128K(benchmark::State& state) {
  std::vector<char> block(131072);
  std::shared_ptr<window_session_t> session;
  for (auto _ : state) {
    session = std::make_shared<window_session_t>();
    for (std::uint64_t at = 0; at < disk_size; at += block.size()) session->read(at, block.data(), block.size());
    benchmark::DoNotOptimize(block.data());
  }
  report(state, *session);
}

BENCHMARK(BM_CacheSequentialWrites4K)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_CacheSequentialReads4K)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SessionWrites128K)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SessionReads128K)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
