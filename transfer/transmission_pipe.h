// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "core/synch/completion_port.h"
#include "io/area/area_read_dev.h"
#include "io/area/area_write_dev.h"
#include "io/area/async_area_processor.h"
#include "io/area/async_area_reader.h"
#include "io/area/async_area_writer.h"
#include "transfer/areas_processing_sink.h"
#include "transfer/pipe_state.h"
#include "transfer/transmission_cfg.h"

namespace io::area::baseimpl {
class basic_area_sequensor_t;
}
namespace io::block {
class zero_block_digest_t;
}
namespace logging {
class channel_t;
}
namespace progress {
class progress_base_t;
}
namespace synch {
class CStopEvtSubscription;
}

namespace alglib::transmission {

class port_stop_evts_t;

// Copies one file from an area source to an area writer. Between the two,
// worker pools decrypt incoming blocks, calculate digests, bring blocks to
// a target compression and run crypto processing, and a sequensor puts the
// areas back into file order; the configuration says which of them run.
// A fixed number of processing tokens carries the areas: every decision on
// a token is taken on the thread that calls Run (the run thread), the
// stages only do the work and hand the token back through the sink. A run
// that makes no progress for "PipelineTimeoutSecs" is reported with a dump
// of every token; after more than "TerminateAfterPipelineTimeouts" such
// reports in a row the process is ended. Built, run once and destroyed by
// one thread.
class transmission_pipe_t {
 public:
  // Builds the pipe state and every stage. A failure gains "Unable to
  // initialize file delivery channel (sender).".
  transmission_pipe_t(std::shared_ptr<io::area::area_read_dev_t> source,
                      std::shared_ptr<io::area::area_write_dev_t> writer, transmission_cfg_ptr_t cfg,
                      std::shared_ptr<progress::progress_base_t> progress,
                      std::shared_ptr<processed_offset_holder_t> offsetHolder);
  // Leaves the stop events, then stops and releases the stages.
  ~transmission_pipe_t();
  transmission_pipe_t(const transmission_pipe_t&) = delete;
  transmission_pipe_t& operator=(const transmission_pipe_t&) = delete;

  // Returns once every area has been delivered; a failure of any stage, of a
  // token step or a stop event ends it with "Failed to process conveyored
  // task." added.
  void Run();
  void LogConfiguration(const logging::channel_t& channel) const;

  const pipe_state_ptr_t& GetPipeState() const { return m_state; }
  const std::shared_ptr<io::area::async_area_reader_t>& GetReader() const { return m_reader; }

 private:
  std::shared_ptr<io::area::async_area_reader_t> CreateAsyncReader(
      const std::shared_ptr<io::area::area_read_dev_t>& source, const std::shared_ptr<synch::i_completion_port>& port);
  void StopProcessing();
  // Fails the run when every token still in play waits in the sequensor for
  // an area the source ended without: nothing could ever pass them on.
  void CheckOrderingStall();
  // Reports a hang; with `terminate` ends the process.
  void OnPipelineTimeout(bool terminate);

  // The token procedures, all on the run thread.
  void ProcessToken(const token_ptr_t& popped);
  void StartRead(const token_ptr_t& token);
  void ScheduleNextStage(const token_ptr_t& token);
  void OnReadDone(const token_ptr_t& token);
  void OnInputDecrypted(const token_ptr_t& token);
  void OnDigestCalculated(const token_ptr_t& token);
  void OnBufferCompressed(const token_ptr_t& token);
  void OnBufferEncrypted(const token_ptr_t& token);
  void OnOrderingDone(const token_ptr_t& token);
  void OnBlockDelivered(const token_ptr_t& token);
  // A filler area for a data area whose block need not be written as data
  // (unchanged by the filter digests, or all zeros); null otherwise.
  io::area::area_ptr_t ConvertToFillerArea(const io::area::area_ptr_t& area);
  bool IsDecryptionRequired(const io::area::area_ptr_t& area) const;
  bool IsCryptoProcessingRequired(const io::area::area_ptr_t& area) const;

  pipe_state_ptr_t m_state;
  transmission_cfg_ptr_t m_cfg;
  std::shared_ptr<io::area::async_area_reader_t> m_reader;
  std::shared_ptr<io::area::async_area_processor_t> m_digestsCalculator;
  std::shared_ptr<io::area::async_area_processor_t> m_compressor;
  std::shared_ptr<io::area::async_area_processor_t> m_sequencer;
  // The sequencer when it is the basic one, whose waiting areas can be counted.
  std::shared_ptr<io::area::baseimpl::basic_area_sequensor_t> m_basicSequencer;
  std::shared_ptr<io::area::async_area_processor_t> m_incomingDecryptor;
  std::shared_ptr<io::area::async_area_processor_t> m_encryptor;
  std::shared_ptr<io::area::baseimpl::basic_async_area_writer_t> m_writer;
  std::shared_ptr<io::block::zero_block_digest_t> m_sparseDictionary;
  std::shared_ptr<areas_processing_sink_t> m_sink;
  std::shared_ptr<io::area::async_area_reader_t::callback_t> m_readCallback;
  std::shared_ptr<io::area::async_area_processor_t::callback_t> m_processCallback;
  std::shared_ptr<io::area::async_area_writer_t::callback_t> m_writeCallback;
  std::shared_ptr<progress::progress_base_t> m_progress;
  std::shared_ptr<processed_offset_holder_t> m_offsetHolder;
  bool m_afterDeliveryErrorLogged = false;
  // Released first, so that no stop event fails the port of a pipe that is
  // being torn down.
  std::unique_ptr<synch::CStopEvtSubscription> m_stopSubscription;
  std::unique_ptr<port_stop_evts_t> m_processStopEvts;
};

// Runs one pipeline to its end with a fresh processed offset holder; throws
// on failure.
void RunFileTransmission(const std::shared_ptr<io::area::area_read_dev_t>& source,
                         const std::shared_ptr<io::area::area_write_dev_t>& writer, const transmission_cfg_ptr_t& cfg,
                         const std::shared_ptr<progress::progress_base_t>& progress);
// Without progress.
void RunFileTransmission(const std::shared_ptr<io::area::area_read_dev_t>& source,
                         const std::shared_ptr<io::area::area_write_dev_t>& writer, const transmission_cfg_ptr_t& cfg);

}  // namespace alglib::transmission
