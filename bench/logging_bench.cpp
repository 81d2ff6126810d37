// SPDX-License-Identifier: GPL-3.0-or-later
#include <benchmark/benchmark.h>

#include "core/log/log_file.h"
#include "logging/channel.h"

namespace {

// Takes records and drops them, so the benchmark measures the log itself.
class null_receiver_t : public logging::receiver::log_file_t {
 public:
  void write(const std::string& text) override { benchmark::DoNotOptimize(text.data()); }
  std::string get_path() const override { return std::string(); }
  std::string get_line_end() const override { return "\n"; }
  std::uint64_t get_size() const override { return 0; }
  void compress_into(const std::shared_ptr<util::zip_writer_t>& writer) override {}
};

// One record: two counted pointer copies, one formatted string, one receiver call under the lock.
void BM_ChannelInfoRecord(benchmark::State& state) {
  const logging::channel_t channel("stg", std::make_shared<logging::log_t>(std::make_shared<null_receiver_t>()));
  const std::string text = "Reading block 12345 of storage {0c2d1f3e-0000-4000-8000-000000000001}.";
  for (auto _ : state) channel.info(text);
}
BENCHMARK(BM_ChannelInfoRecord);

void BM_ChannelInfoRecordThreaded(benchmark::State& state) {
  static const logging::channel_t channel("stg", std::make_shared<logging::log_t>(std::make_shared<null_receiver_t>()));
  for (auto _ : state) channel.info("line one\nline two\nline three");
}
BENCHMARK(BM_ChannelInfoRecordThreaded)->Threads(1)->Threads(8);

// Records dropped before a receiver exists must cost next to nothing.
void BM_ChannelInfoWithoutReceiver(benchmark::State& state) {
  const logging::channel_t channel("stg", std::make_shared<logging::log_t>());
  for (auto _ : state) channel.info("dropped");
}
BENCHMARK(BM_ChannelInfoWithoutReceiver);

}  // namespace
