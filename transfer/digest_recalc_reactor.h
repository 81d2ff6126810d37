// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "core/synch/completion_port.h"
#include "io/area/area_read_dev.h"
#include "io/area/async_area_processor.h"
#include "io/area/async_area_reader.h"
#include "io/digest/digests_array.h"
#include "transfer/areas_processing_sink.h"
#include "transfer/pipe_state.h"

namespace alglib::compress {
class ISafeDecompressionStatsSink;
}
namespace alglib::crypter {
class ISafeDecryptionStatsSink;
}
namespace crypto {
class CKeySetCollection;
}
namespace digest {
class file_signature_t;
}
namespace io::block {
class zero_block_digest_t;
}
namespace progress {
class progress_base_t;
class offset_receiver_t;
}  // namespace progress
namespace synch {
class CStopEvt;
}

namespace alglib::transmission {

class port_stop_evts_t;

// Receives one digest per block of a recalculation, by block index, on the
// run thread only. Owners delete the concrete type through their shared
// pointer.
class digests_recalc_sink_t {
 public:
  virtual void PushBlockDigest(std::uint64_t blockIndex, const digest::digest_bytes_t& digest) = 0;

 protected:
  ~digests_recalc_sink_t() = default;
};

// The settings of one digest recalculation, fixed at construction.
class digests_recalc_cfg_t {
 public:
  static constexpr std::uint64_t kMaxTokensNum = 2;

  // The processing threads are the processors configured on the machine.
  digests_recalc_cfg_t(std::shared_ptr<crypto::CKeySetCollection> keySets, std::uint64_t blockSize, bool useSequencer,
                       std::shared_ptr<compress::ISafeDecompressionStatsSink> decompressionStats,
                       std::shared_ptr<crypter::ISafeDecryptionStatsSink> decryptionStats);

  // At most two areas in flight, whatever the machine.
  std::uint64_t GetMaxTokensNum() const { return kMaxTokensNum; }
  std::uint64_t GetBlockSize() const { return m_blockSize; }
  std::int32_t GetProcessingThreads() const { return m_processingThreads; }
  const std::shared_ptr<crypto::CKeySetCollection>& GetKeySets() const { return m_keySets; }

  // Null without key sets; decrypts safely into the decryption sink.
  std::shared_ptr<io::area::async_area_processor_t> CreateIncomingDecryptor(
      const std::shared_ptr<synch::i_completion_port>& port) const;
  std::shared_ptr<io::area::async_area_processor_t> CreateDigestsCalculator(
      const std::shared_ptr<synch::i_completion_port>& port) const;
  // Null unless the sequencer is asked for.
  std::shared_ptr<io::area::async_area_processor_t> CreateAreasSequensor() const;

 private:
  std::shared_ptr<crypto::CKeySetCollection> m_keySets;
  std::uint64_t m_blockSize;
  std::int32_t m_processingThreads = 1;
  bool m_useSequencer;
  std::shared_ptr<compress::ISafeDecompressionStatsSink> m_decompressionStats;
  std::shared_ptr<crypter::ISafeDecryptionStatsSink> m_decryptionStats;
};

// Recomputes the block digests of one file: reads its areas, decrypts them
// where needed, calculates each missing block digest and hands one digest
// per block, with the block's index, to the digests sink; sparse runs give
// the digest of a zero block of each block's length. Uses the token
// machinery of the file transmission pipeline with two tokens. Built, run
// once and destroyed by one thread, which also makes every decision and
// every call of the digests sink; reading and processing run on the
// stages' threads. A run that makes no progress is reported every 30
// minutes and never given up.
class digest_recalc_reactor {
 public:
  static constexpr std::int32_t kHangReportMs = 1800000;

  // The restore layers' form: their own sink; unsupported areas (unchanged,
  // error) are skipped when `ignoreUnsupportedAreas` is set.
  digest_recalc_reactor(std::shared_ptr<io::area::area_read_dev_t> source, std::uint64_t blockSize,
                        std::shared_ptr<progress::progress_base_t> progress,
                        std::shared_ptr<compress::ISafeDecompressionStatsSink> decompressionStats,
                        std::shared_ptr<crypter::ISafeDecryptionStatsSink> decryptionStats,
                        std::shared_ptr<digests_recalc_sink_t> digestsSink, bool ignoreUnsupportedAreas);
  // Into a digests array of 16-byte digests (GetDigestsArray).
  digest_recalc_reactor(std::shared_ptr<io::area::area_read_dev_t> source, std::uint64_t blockSize,
                        std::shared_ptr<progress::progress_base_t> progress);
  digest_recalc_reactor(std::shared_ptr<io::area::area_read_dev_t> source, std::uint64_t blockSize,
                        std::shared_ptr<progress::progress_base_t> progress,
                        std::shared_ptr<compress::ISafeDecompressionStatsSink> decompressionStats,
                        std::shared_ptr<crypter::ISafeDecryptionStatsSink> decryptionStats);
  // Into the caller's builder, with a stop event of the caller's, the order
  // of the source kept when `useSequencer` is set (the processed offset then
  // follows the areas done), and the caller's offset receiver (a new holder
  // when null).
  digest_recalc_reactor(std::shared_ptr<io::area::area_read_dev_t> source, std::uint64_t blockSize,
                        std::shared_ptr<progress::progress_base_t> progress, std::shared_ptr<synch::CStopEvt> stopEvt,
                        std::shared_ptr<digest::digests_array_builder_t> builder, bool ignoreUnsupportedAreas,
                        bool useSequencer, std::shared_ptr<progress::offset_receiver_t> offsetReceiver);
  ~digest_recalc_reactor();
  digest_recalc_reactor(const digest_recalc_reactor&) = delete;
  digest_recalc_reactor& operator=(const digest_recalc_reactor&) = delete;

  // Returns once every area has been handled; a failure gains "Failed to
  // recalculate digests.".
  void Run();
  // "No digests array builder was provided." for a reactor over the caller's sink.
  std::shared_ptr<digest::digests_array_t> GetDigestsArray() const;

  const pipe_state_ptr_t& GetPipeState() const { return m_state; }
  const std::shared_ptr<digests_recalc_cfg_t>& GetConfiguration() const { return m_cfg; }

 private:
  struct options_t {
    std::shared_ptr<synch::CStopEvt> stopEvt;
    bool useSequencer = false;
    std::shared_ptr<progress::offset_receiver_t> offsetReceiver;
    std::shared_ptr<compress::ISafeDecompressionStatsSink> decompressionStats;
    std::shared_ptr<crypter::ISafeDecryptionStatsSink> decryptionStats;
  };

  void Init(std::uint64_t blockSize, options_t options);
  void Dispatch(const token_ptr_t& token);
  void StartRead(const token_ptr_t& token);
  void CompleteToken(const token_ptr_t& token);
  void PushDigests(const io::area::area_ptr_t& area);
  void UpdateProcessedOffsetSafe(const io::area::area_ptr_t& area);
  void StopWorkers();

  std::shared_ptr<io::block::zero_block_digest_t> m_zeroDigest;
  pipe_state_ptr_t m_state;
  std::shared_ptr<digests_recalc_cfg_t> m_cfg;
  std::shared_ptr<io::area::area_read_dev_t> m_source;
  std::shared_ptr<progress::progress_base_t> m_progress;
  std::shared_ptr<io::area::async_area_reader_t> m_reader;
  std::shared_ptr<io::area::async_area_processor_t> m_decryptor;
  std::shared_ptr<io::area::async_area_processor_t> m_digestsCalculator;
  std::shared_ptr<io::area::async_area_processor_t> m_sequencer;
  std::shared_ptr<areas_processing_sink_t> m_sink;
  std::shared_ptr<io::area::async_area_reader_t::callback_t> m_readCallback;
  std::shared_ptr<io::area::async_area_processor_t::callback_t> m_processCallback;
  std::shared_ptr<digest::digests_array_builder_t> m_builder;
  std::shared_ptr<digests_recalc_sink_t> m_digestsSink;
  bool m_ignoreUnsupportedAreas = false;
  bool m_offsetErrorReported = false;
  std::unique_ptr<port_stop_evts_t> m_stopEvts;
};

// A builder for the signature's digest size and block size that already
// holds each of its digests at its index.
std::shared_ptr<digest::digests_array_builder_t> MakeDigestsBuilder(const digest::file_signature_t& signature);

}  // namespace alglib::transmission
