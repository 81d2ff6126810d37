// SPDX-License-Identifier: GPL-3.0-or-later
// The restore's road for one file: 2 GiB of 1 MiB blocks, stored LZ4-
// compressed and AES-encrypted, read from memory, decrypted, decompressed and
// put back in order by the transmission pipeline with 1, 2, 4 and 8 workers,
// and written to a file through the restore's writer (the sequential file
// blocks writer over a host-file stream, flushes and close included). The
// baselines write the same plain bytes with a plain loop: through the same
// host-file stream, and with bare write(2) calls.
//
// The target folder is $EXTRACT_BENCH_DIR, else the system's temporary folder.
// Run on two cores with `taskset -c 0,1`.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/support/session_key_set.h"
#include "compression/digest_calc.h"
#include "compression/lz4_compression_alg.h"
#include "core/exc/exceptions.h"
#include "crypto/aes_key_iv_blob.h"
#include "crypto/crypter/block_crypter.h"
#include "crypto/keyset.h"
#include "crypto/keyset_collection.h"
#include "crypto/runtime_key_store.h"
#include "fs/host/hostfs_operations.h"
#include "fs/writer/seq_fileblocks_writer.h"
#include "io/area/area_read_dev.h"
#include "io/area/data_area.h"
#include "io/block/compression_spec.h"
#include "io/block/data_block.h"
#include "io/block/fib_block.h"
#include "logging/context/common_lib_ctx.h"
#include "transfer/transmission_pipe.h"

namespace {

constexpr std::uint64_t kBlock = 1 << 20;
constexpr std::uint64_t kBlocks = 2048;  // 2 GiB once restored
constexpr std::uint64_t kDistinct = 16;

std::string target_path() {
  const char* dir = std::getenv("EXTRACT_BENCH_DIR");
  const std::filesystem::path base = dir != nullptr ? dir : std::filesystem::temp_directory_path().string();
  return (base / ("extract-transfer-bench-" + std::to_string(::getpid()) + ".bin")).string();
}

// Text-like plain blocks (about 3:1 for LZ4), each a little different.
std::vector<std::uint8_t> plain_block(std::uint64_t seed) {
  static const char* const kWords[] = {"block",  "restore", "storage", "digest", "header", "extent",
                                       "volume", "backup",  "chain",   "file",   "offset", "length"};
  std::mt19937 gen(static_cast<unsigned>(seed));
  std::vector<std::uint8_t> out;
  out.reserve(kBlock + 16);
  while (out.size() < kBlock) {
    const char* word = kWords[gen() % 12];
    out.insert(out.end(), word, word + std::strlen(word));
    out.push_back(static_cast<std::uint8_t>(" ,.;\n"[gen() % 5]));
  }
  out.resize(kBlock);
  return out;
}

struct image_t {
  std::vector<std::vector<std::uint8_t>> plain;
  std::vector<io::block::content_ref_t> stored;
  std::shared_ptr<crypto::CKeySetId> keySetId;
  std::uint64_t storedBytes = 0;
};

// The key set goes into the runtime key store, as a restore's unlocked key sets do.
const image_t& image() {
  static const image_t made = [] {
    image_t out;
    const crypto::keyset_ptr_t keySet = benchsupport::add_session_key_set();
    out.keySetId = keySet->GetId();
    auto keySets = std::make_shared<crypto::CKeySetCollection>(crypto::CKeySetCollection::list_t{keySet});
    alglib::crypter::CCrypterImpl crypter(out.keySetId, keySets, 1);
    const alglib::compress::CLz4CompressionAlg lz4(kBlock);
    for (std::uint64_t i = 0; i < kDistinct; ++i) {
      out.plain.push_back(plain_block(i));
      io::block::content_ref_t content = io::block::AllocContentBuf(kBlock);
      std::memcpy(content->GetData(), out.plain.back().data(), kBlock);
      io::block::content_ref_t sealed = crypter.Crypt(nullptr, lz4.CompressContent(*content).Get());
      out.storedBytes += sealed->GetSize();
      out.stored.push_back(std::move(sealed));
    }
    return out;
  }();
  return made;
}

// Hands out the blocks as a storage reader does: a fresh data block per area
// over shared stored content.
class sealed_source_t : public io::area::area_read_dev_t {
 public:
  io::area::area_ptr_t ReadArea() override {
    if (m_next == kBlocks) return nullptr;
    const std::uint64_t id = m_next++;
    const image_t& bytes = image();
    io::block::data_block_ref_t block = io::block::CDataBlock::Create(kBlock, io::block::kCompressionLz4,
                                                                      bytes.stored[id % kDistinct], {}, bytes.keySetId);
    return io::area::CDataArea::CreateShared(id, io::block::CreateFibBlock(id * kBlock, id, block));
  }
  std::string GetName() override { return "bench source"; }
  void SetMaxAreaBlocks(std::uint64_t) override {}

 private:
  std::uint64_t m_next = 0;
};

// The configuration the restore engine builds, with `workers` as the CPU number.
alglib::transmission::transmission_cfg_ptr_t restore_cfg(std::int32_t workers) {
  auto cfg = std::make_shared<alglib::transmission::transmission_cfg_t>(kBlock, 0);
  cfg->SetCpuNumber(workers);
  cfg->SetCompression(io::block::kCompressionNone);
  crypto::CRuntimeKeyStore::keyset_list_t keySets;
  CCommonLibCtx::Instance()->GetRuntimeKeyStore()->GetAll(keySets);
  cfg->SetKeySets(std::make_shared<crypto::CKeySetCollection>(std::move(keySets)));
  cfg->EnableOrdering();
  return cfg;
}

void finish(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlocks * kBlock));
  state.counters["blocks/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kBlocks), benchmark::Counter::kIsRate);
}

void BM_RestorePipeline(benchmark::State& state) {
  const auto workers = static_cast<std::int32_t>(state.range(0));
  image();
  alglib::calc::InstallZeroBlockDigestCalc();
  fslib::hostfs::hostfs_operations_t fs;
  const std::string path = target_path();
  for (auto _ : state) {
    auto writer = std::make_shared<fslib::seq_fileblocks_writer_t>(fs.CreateNewFile(path, kBlocks * kBlock, true));
    try {
      alglib::transmission::RunFileTransmission(std::make_shared<sealed_source_t>(), writer, restore_cfg(workers));
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
    if (writer->GetWritePosition() != kBlocks * kBlock) state.SkipWithError("short output");
    state.PauseTiming();
    std::filesystem::remove(path);
    state.ResumeTiming();
  }
  state.counters["stored MiB"] = static_cast<double>(image().storedBytes * kBlocks / kDistinct) / (1 << 20);
  finish(state);
}

// Takes the restored areas and drops them after checking their order: the
// pipeline's own throughput, without a disk behind it.
class discarding_writer_t : public io::area::area_write_dev_t {
 public:
  std::string GetName() override { return "discarding target"; }
  void ProcessArea(const io::area::area_ptr_t& area) override {
    if (area->GetOffset() != m_end) throw exc::runtime_exc_t("Area out of order.");
    const io::block::CDataBlock& block = area->GetFibBlock(0)->GetDataBlock();
    if (block.GetCompression() != io::block::kCompressionNone || block.IsEncrypted())
      throw exc::runtime_exc_t("The block is not plain.");
    m_end += area->GetLength();
  }
  void Finalize(const std::shared_ptr<synch::i_completion_port>&) override {}
  std::uint64_t end() const { return m_end; }

 private:
  std::uint64_t m_end = 0;
};

void BM_RestorePipelineNoDisk(benchmark::State& state) {
  const auto workers = static_cast<std::int32_t>(state.range(0));
  image();
  alglib::calc::InstallZeroBlockDigestCalc();
  for (auto _ : state) {
    auto writer = std::make_shared<discarding_writer_t>();
    try {
      alglib::transmission::RunFileTransmission(std::make_shared<sealed_source_t>(), writer, restore_cfg(workers));
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
    if (writer->end() != kBlocks * kBlock) state.SkipWithError("short output");
  }
  finish(state);
}

// The same plain bytes through the same host-file stream, flushed and closed.
void BM_PlainWriteLoop(benchmark::State& state) {
  const image_t& bytes = image();
  fslib::hostfs::hostfs_operations_t fs;
  const std::string path = target_path();
  for (auto _ : state) {
    auto stream = fs.CreateNewFile(path, kBlocks * kBlock, true);
    for (std::uint64_t i = 0; i < kBlocks; ++i) stream->Write(bytes.plain[i % kDistinct].data(), kBlock);
    stream->Flush();
    stream->Close(std::shared_ptr<synch::i_completion_port>());
    state.PauseTiming();
    std::filesystem::remove(path);
    state.ResumeTiming();
  }
  finish(state);
}

// The same plain bytes with bare write(2) calls and one fsync.
void BM_PosixWriteLoop(benchmark::State& state) {
  const image_t& bytes = image();
  const std::string path = target_path();
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (std::uint64_t i = 0; i < kBlocks; ++i) {
      if (::write(fd, bytes.plain[i % kDistinct].data(), kBlock) != static_cast<ssize_t>(kBlock)) {
        state.SkipWithError("write failed");
        break;
      }
    }
    ::fsync(fd);
    ::close(fd);
    state.PauseTiming();
    std::filesystem::remove(path);
    state.ResumeTiming();
  }
  finish(state);
}

}  // namespace

BENCHMARK(BM_RestorePipeline)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_RestorePipelineNoDisk)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PlainWriteLoop)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PosixWriteLoop)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
