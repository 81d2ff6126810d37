// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/transmission_pipe.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "compression/digest_calc.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/synch/stop_evt.h"
#include "core/util/format.h"
#include "io/area/area_sequensor.h"
#include "io/block/zero_block_digest.h"
#include "io/platform_helpers.h"
#include "core/synch/wait_any_trigger.h"
#include "logging/channels.h"
#include "logging/context/common_lib_ctx.h"
#include "logging/cout_multiplexor.h"
#include "logging/options/options.h"
#include "logging/progress.h"
#include "logging/thread_states.h"
#include "logging/trace.h"
#include "transfer/hung_process.h"
#include "transfer/port_stop_evts.h"
#include "transfer/sparse_filter_read_dev.h"
#include "transfer/worker_pools.h"

namespace alglib::transmission {

namespace {

// Builds the stages of one file copy and drives them from the thread that calls Run. The
// constructor hands the stages it creates one completion port, so a failure reported there reaches
// the loop. Run then waits on three triggers: the port, the queue of tokens that stages have
// handed back, and token retirement. A queued token goes to ProcessToken, which sends it to its
// next stage; a wait that runs out is counted as a hang. Once the port completes, with success or
// failure, the stages are shut down and a stored failure is thrown.
constexpr const char* kHangText = "Pipeline timeout: it seems that pipeline hanged.";
constexpr const char* kAbortText = "Transmission pipeline hanged, aborting process.";

// The timeout in milliseconds. A setting below one second would report (and
// end the process) without ever giving the stages a chance.
std::int32_t PipelineTimeoutMs() {
  const std::int64_t seconds = CAgentOptions::Instance().GetPipelineTimeoutSecs();
  constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int32_t>::max() / 1000;
  // Both ends of the range matter: a setting of 0 gives 1000 ms, and the largest accepted one,
  // 2147483 s, gives 2147483000 ms, which still fits in 32 bits. The clamp runs on 64-bit seconds
  // before the multiplication, so a huge setting cannot overflow.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(seconds, 1, kMaxSeconds) * 1000);
}

}  // namespace

transmission_pipe_t::transmission_pipe_t(std::shared_ptr<io::area::area_read_dev_t> source,
                                         std::shared_ptr<io::area::area_write_dev_t> writer, transmission_cfg_ptr_t cfg,
                                         std::shared_ptr<progress::progress_base_t> progress,
                                         std::shared_ptr<processed_offset_holder_t> offsetHolder) {
  if (!cfg) throw exc::runtime_exc_t("Transmission configuration is not specified.");
  // The holder is copied here, not moved, because the member below takes it over afterwards.
  m_state = std::make_shared<pipe_state_t>(cfg->CalcOptimalTokensNum(), offsetHolder);
  m_cfg = std::move(cfg);
  // The installed factory makes the same calculator, and its zero-block digests are computed once
  // for the process, not once per transmitted file.
  m_sparseDictionary = io::block::zero_block_digest_t::HasCalcFactory()
                           ? std::make_shared<io::block::zero_block_digest_t>(m_cfg->GetBlockSize())
                           : std::make_shared<io::block::zero_block_digest_t>(
                                 m_cfg->GetBlockSize(), std::make_shared<calc::CDigestCalcImpl>(m_cfg->GetBlockSize()));
  m_progress = std::move(progress);
  m_offsetHolder = std::move(offsetHolder);
  try {
    if (!m_offsetHolder) throw exc::runtime_exc_t("Processed offset holder is null.");
    const std::shared_ptr<synch::i_completion_port>& port = m_state->GetCompletionPort();
    m_stopSubscription = std::make_unique<synch::CStopEvtSubscription>(port);
    m_processStopEvts = std::make_unique<port_stop_evts_t>(
        port,
        std::vector<std::shared_ptr<synch::CStopEvt>>{synch::get_app_shutdown_stop_evt(),
                                                      synch::get_job_termination_stop_evt()},
        "At ~transmission_pipe_t.");
    m_reader = CreateAsyncReader(source, port);
    // A factory returns null for a stage the configuration leaves out. ScheduleNextStage tests
    // these pointers, so a null stage is simply passed over by the tokens.
    m_digestsCalculator = CreateDigestsCalculator(*m_cfg, port);
    m_compressor = CreateBlocksCompressor(*m_cfg, port);
    m_incomingDecryptor = CreateIncomingDecryptor(*m_cfg, port);
    m_encryptor = CreateBlocksEncryptor(*m_cfg, port);
    m_sequencer = CreateAreasSequensor(*m_cfg, port);
    // Stays null when ordering is off or the sequensor is of another kind, and CheckOrderingStall
    // then has nothing to count.
    m_basicSequencer = std::dynamic_pointer_cast<io::area::baseimpl::basic_area_sequensor_t>(m_sequencer);
    m_writer = std::make_shared<io::area::baseimpl::basic_async_area_writer_t>(std::move(writer), port);
    m_sink = std::make_shared<areas_processing_sink_t>(m_state, m_sequencer != nullptr);
    // One sink serves as the callback of the reader, the processors and the writer, so whatever
    // stage finishes, its token returns by the same route.
    m_readCallback = m_sink;
    m_processCallback = m_sink;
    m_writeCallback = m_sink;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Unable to initialize file delivery channel (sender).", e);
  }
}

// The body runs before any member is destroyed, so both stop subscriptions are gone while the port
// and the stages still exist.
transmission_pipe_t::~transmission_pipe_t() {
  m_processStopEvts.reset();
  m_stopSubscription.reset();
}

// Picks between the source's own asynchronous reader and the basic one wrapped around a device.
// The source's own reader is used when there are no filter digests, the synthetic read mode is not
// 0 and the source returns a reader; in the other cases the basic reader is built.
std::shared_ptr<io::area::async_area_reader_t> transmission_pipe_t::CreateAsyncReader(
    const std::shared_ptr<io::area::area_read_dev_t>& source, const std::shared_ptr<synch::i_completion_port>& port) {
  const logging::channel_t& alg = logging::channels::alg();
  std::shared_ptr<io::area::area_read_dev_t> device = source;
  const auto filterDigests = m_cfg->GetFilterDigests();
  if (filterDigests) {
    alg.info("Filter digests are available. Filtering read device will be created.");
    device = std::make_shared<sparse_filter_read_dev>(source, filterDigests, m_cfg->GetBlockSize());
  }
  // The cast looks at the source, not at the filtering device. A reader made by the source would
  // go round the filter, which is why filter digests rule it out.
  if (auto creator = std::dynamic_pointer_cast<io::area::IAsyncAreaReaderCreator>(source)) {
    if (filterDigests) {
      alg.info("Asynchronous reading is supported by the source device, but not supported by the filtering device");
    } else if (CAgentOptions::Instance().GetTapeSyntheticReadMode() == 0) {
      alg.info("Direct async mode is disabled");
    } else if (auto reader = creator->CreateAsyncReader(port)) {
      alg.info("Using direct async mode for source reader");
      return reader;
    } else {
      alg.info("Source reader refused conversion to async reader");
    }
  }
  return std::make_shared<io::area::baseimpl::basic_async_area_reader_t>(std::move(device), port);
}

void transmission_pipe_t::LogConfiguration(const logging::channel_t& channel) const { m_cfg->Dump(channel); }

// Each pass handles at most one token and then returns to the wait and the completion check, so a
// port that has failed ends the run before the next token is popped.
void transmission_pipe_t::Run() {
  const logging::channel_t& alg = logging::channels::alg();
  logging::trace_fail_t scope(alg, "Processing conveyored task...");
  const std::shared_ptr<synch::i_completion_port>& port = m_state->GetCompletionPort();
  try {
    LogConfiguration(alg);
    const util::io_stats_scope_t ioStats;
    const std::shared_ptr<processing_queue_t>& queue = m_state->GetProcessingQueue();
    constexpr std::int32_t kRetiredTrigger = 2;
    // The slots are numbered by the signalers below: 0 for the port, 1 for the queue, 2 for
    // retirement. The count given here has to cover them all.
    auto triggers = std::make_shared<synch::wait_any_trigger_t>(3);
    port->subscribe_completed(std::make_shared<synch::wait_any_signaler_t>(triggers, 0));
    queue->subscribe(std::make_shared<synch::wait_any_signaler_t>(triggers, 1));
    // A token retires when the source has no more areas; that wakes the loop
    // too, so a source that skipped an area id cannot leave it waiting.
    m_state->GetRetiredTrigger().subscribe(std::make_shared<synch::wait_any_signaler_t>(triggers, kRetiredTrigger));
    const std::int32_t timeoutMs = PipelineTimeoutMs();
    const std::int32_t limit = CAgentOptions::Instance().GetTerminateAfterPipelineTimeouts();
    std::int32_t timeouts = 0;
    bool tokensRetired = false;
    for (;;) {
      if (!triggers->WaitAny(timeoutMs)) {
        // Only a processed token sets the count back to zero; a wake-up that finds the queue empty
        // does not. With a limit of 3, the first three timeouts in a row are reported and the
        // fourth ends the process. The test against the maximum keeps the counter from
        // overflowing.
        if (timeouts < std::numeric_limits<std::int32_t>::max()) ++timeouts;
        OnPipelineTimeout(limit < timeouts);
        continue;
      }
      if (port->is_completed()) break;
      if (triggers->Get(kRetiredTrigger)) {
        // Cleared before the check: a retirement after it wakes the loop again.
        m_state->GetRetiredTrigger().set_state(false);
        // Stays set for the rest of the run, so from the first retirement on the stall check also
        // follows every processed token.
        tokensRetired = true;
        CheckOrderingStall();
      }
      // A retirement can wake the loop with no token queued, and popping is not attempted then.
      if (queue->size() == 0) continue;
      ProcessToken(queue->pop());
      timeouts = 0;
      // The last token may reach the sequensor after the last retirement.
      if (tokensRetired) CheckOrderingStall();
    }
    StopProcessing();
    // Completion alone does not mean success. If this throws, the handler below finds the port
    // already failed and leaves its first error in place; progress is finished only when nothing
    // is thrown.
    port->throw_if_failed();
    if (m_progress) m_progress->Finish();
    scope.finish_ok();
  } catch (const std::exception& e) {
    alg.error_exc("Transmission pipe error.", e);
    // The stages watch the port: a failure of the run thread stops them too.
    if (!port->is_failed()) port->set_failed(e);
    exc::rethrow_with_trace("Failed to process conveyored task.", e);
  }
}

// Compares the live tokens with the areas held back in the sequensor. With 3 live tokens and 2
// waiting areas, the third token may still bring the missing one, so the run goes on; with 2 and 2
// nobody can, and it fails. Zero waiting areas must be let through first, or a normal end with 0
// live tokens would count as a stall.
void transmission_pipe_t::CheckOrderingStall() {
  if (!m_basicSequencer) return;
  const std::uint64_t waiting = m_basicSequencer->GetWaitingCount();
  // Tokens only retire, and the sequensor is touched on this thread alone:
  // once they are equal, no token is left that could bring the missing area.
  if (waiting == 0 || m_state->GetLiveTokensCount() != waiting) return;
  throw exc::runtime_exc_t(
      "The source of the file ended without area [%1]: [%2] later areas cannot be delivered in file order.",
      util::to_str(m_basicSequencer->GetNextId()), util::to_str(waiting));
}

void transmission_pipe_t::StopProcessing() {
  logging::trace_t scope(logging::channels::alg(), "Stopping processing threads....");
  // The reader and the writer exist in every pipe, so unlike the optional stages they need no null
  // test.
  m_reader->Shutdown();
  for (const auto* stage : {&m_digestsCalculator, &m_compressor, &m_encryptor, &m_sequencer})
    if (*stage) (*stage)->Shutdown();
  m_writer->Shutdown();
  scope.finish_with_message("Processing threads were stopped.");
}

// Thread states and the token dump are logged before the choice is made, so a run that is about to
// be ended leaves the same diagnostics as one that goes on. Without `terminate` it returns, and
// Run waits for another full timeout.
void transmission_pipe_t::OnPipelineTimeout(bool terminate) {
  const logging::channel_t& general = logging::channels::general();
  general.info(kHangText);
  monitoring::CThreadStatesCollection::Instance()->LogThreadStates();
  m_state->Dump(general);
  const auto console = CCommonLibCtx::Instance()->GetCoutMultiplexor();
  if (!terminate) {
    console->WriteAsyncNotification(kHangText, io::kConsoleNotification);
    return;
  }
  console->WriteError(kAbortText);
  general.error(kAbortText);
  EndHungProcess();
}

}  // namespace alglib::transmission
