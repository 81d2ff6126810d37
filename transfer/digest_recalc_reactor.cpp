// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/digest_recalc_reactor.h"

#include <iostream>
#include <vector>

#include "compression/digest_calc.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "crypto/crypted_item.h"
#include "crypto/crypter/crypt_processor.h"
#include "crypto/crypter/keyset_recovery.h"
#include "crypto/keyset_collection.h"
#include "crypto/runtime_key_store.h"
#include "io/area/area_sequensor.h"
#include "io/area/filler_area.h"
#include "io/block/zero_block_digest.h"
#include "io/digest/file_signature.h"
#include "core/synch/wait_any_trigger.h"
#include "logging/channels.h"
#include "logging/context/common_lib_ctx.h"
#include "logging/progress.h"
#include "logging/trace.h"
#include "transfer/digest_calc_processor.h"
#include "transfer/port_stop_evts.h"
#include "transfer/transmission_cfg.h"

namespace alglib::transmission {

namespace {

// Recomputes block digests by moving a few reusable tokens through reading, decryption, digest
// calculation and optional ordering. The constructors differ in where the digests go and which
// options they set; Init then builds the stages around one completion port. Run pops tokens from
// the processing queue, and Dispatch picks the next step from the token's state. A stage is given
// the token's id and a shared callback and works on its own threads. CompleteToken hands the
// digests to the sink and sends the same token to the next read, so the loop goes on until the
// port completes.
constexpr const char* kRecalcHangText = "Pipeline timeout: it seems that pipeline hanged.";
// Dispatch fills the placeholder with a fixed stage text, not with the state's number, so a
// failure in the InputDecryptDone case reads "Read done".
constexpr const char* kRecalcTransitionFailed = "Unable to perform token state transition. Current token state: [%1].";
// In bytes. Used only where the reactor makes its own builder; a builder from the caller brings
// its own digest size.
constexpr std::uint64_t kBuilderDigestSize = 16;
// The incoming blocks were encrypted with padding.
constexpr int kRecalcDecryptPadding = 1;

// Stores each digest into a builder at its block index.
class digests_builder_sink_t final : public digests_recalc_sink_t {
 public:
  explicit digests_builder_sink_t(std::shared_ptr<digest::digests_array_builder_t> builder)
      : m_builder(std::move(builder)) {}
  // The index is needed because, without a sequencer, a later area may complete before an earlier
  // one.
  void PushBlockDigest(std::uint64_t blockIndex, const digest::digest_bytes_t& digest) override {
    m_builder->SetDigest(blockIndex, digest);
  }

 private:
  // The reactor's m_builder points to the same object, which is how GetDigestsArray finds what was
  // stored here.
  std::shared_ptr<digest::digests_array_builder_t> m_builder;
};

// The key sets named by the ids, as the runtime key store holds them,
// unlocked through their masters.
crypto::keyset_collection_ptr_t RecoverKeySetCollection(const std::vector<crypto::CKeySetId>& ids) {
  try {
    const auto store = CCommonLibCtx::Instance()->GetRuntimeKeyStore();
    auto keySets = std::make_shared<crypto::CKeySetCollection>();
    for (const crypto::CKeySetId& id : ids) keySets->PushBack(store->Get(id));
    return crypter::RecoverKeySets(keySets);
  } catch (const std::exception& e) {
    // Relies on the rethrow never coming back, since no value is returned after it.
    exc::rethrow_with_trace("Failed to recover collection of keysets.", e);
  }
}

// The unlocked key sets of an encrypted source; none for a plain one.
crypto::keyset_collection_ptr_t SourceKeySets(const std::shared_ptr<io::area::area_read_dev_t>& source) {
  // A source that is not an ICryptedItem counts as plain.
  const auto item = std::dynamic_pointer_cast<crypto::ICryptedItem>(source);
  if (!item) return nullptr;
  crypto::CRestoreKeySetCollection collected;
  item->CollectKeySets(collected);
  std::vector<crypto::CKeySetId> ids;
  // Only the ids are kept from the collected sets; the key sets used for decryption are fetched
  // from the runtime store by id.
  for (const crypto::keyset_ptr_t& keySet : collected.GetKeySets().GetList())
    ids.push_back(crypto::CKeySetId::GetOrNull(keySet->GetId()));
  // Null rather than an empty collection, because CreateIncomingDecryptor tests only the pointer:
  // an empty collection would still get a decryptor.
  if (ids.empty()) return nullptr;
  return RecoverKeySetCollection(ids);
}

}  // namespace

// keySets and both statistics sinks may be null; the sinks are passed on to the stage factories as
// they are.
digests_recalc_cfg_t::digests_recalc_cfg_t(std::shared_ptr<crypto::CKeySetCollection> keySets, std::uint64_t blockSize,
                                           bool useSequencer,
                                           std::shared_ptr<compress::ISafeDecompressionStatsSink> decompressionStats,
                                           std::shared_ptr<crypter::ISafeDecryptionStatsSink> decryptionStats)
    : m_keySets(std::move(keySets)),
      m_blockSize(blockSize),
      m_processingThreads(GetConfiguredCpuNumber()),
      m_useSequencer(useSequencer),
      m_decompressionStats(std::move(decompressionStats)),
      m_decryptionStats(std::move(decryptionStats)) {}

// When this gives null, Dispatch moves the token past the decryption step itself.
std::shared_ptr<io::area::async_area_processor_t> digests_recalc_cfg_t::CreateIncomingDecryptor(
    const std::shared_ptr<synch::i_completion_port>& port) const {
  if (!m_keySets) return nullptr;
  auto factory = std::make_shared<crypter::crypt_processor_t::factory_t>(nullptr, m_keySets, kRecalcDecryptPadding,
                                                                         m_decryptionStats);
  // The number passed is one above the processing threads: 8 configured processors give 9. The
  // cast comes before the addition, so the sum is made in 64 bits.
  return std::make_shared<io::area::baseimpl::basic_async_area_processor_t>(
      std::move(factory), static_cast<std::uint64_t>(m_processingThreads) + 1, port);
}

std::shared_ptr<io::area::async_area_processor_t> digests_recalc_cfg_t::CreateDigestsCalculator(
    const std::shared_ptr<synch::i_completion_port>& port) const {
  // The calculator gets both statistics sinks, the decryption one being the same object that the
  // decryptor is given.
  auto factory =
      std::make_shared<calc::digest_calc_processor_t::factory_t>(m_blockSize, m_decompressionStats, m_decryptionStats);
  return std::make_shared<io::area::baseimpl::basic_async_area_processor_t>(
      std::move(factory), static_cast<std::uint64_t>(m_processingThreads) + 1, port);
}

std::shared_ptr<io::area::async_area_processor_t> digests_recalc_cfg_t::CreateAreasSequensor() const {
  // The null is read twice: Init tells the callback sink whether there is a sequencer, and
  // Dispatch completes tokens straight after the digest calculation.
  if (!m_useSequencer) return nullptr;
  // Sized by the number of tokens, since each area in flight belongs to one token. Unlike the
  // other stages it is not given the port.
  return std::make_shared<io::area::baseimpl::basic_area_sequensor_t>(kMaxTokensNum);
}

// m_builder stays null in this form, so the results reach the caller through its sink alone.
digest_recalc_reactor::digest_recalc_reactor(std::shared_ptr<io::area::area_read_dev_t> source, std::uint64_t blockSize,
                                             std::shared_ptr<progress::progress_base_t> progress,
                                             std::shared_ptr<compress::ISafeDecompressionStatsSink> decompressionStats,
                                             std::shared_ptr<crypter::ISafeDecryptionStatsSink> decryptionStats,
                                             std::shared_ptr<digests_recalc_sink_t> digestsSink,
                                             bool ignoreUnsupportedAreas)
    : m_source(std::move(source)),
      m_progress(std::move(progress)),
      m_digestsSink(std::move(digestsSink)),
      m_ignoreUnsupportedAreas(ignoreUnsupportedAreas) {
  // Checked before Init, so no stage is built for a reactor with nowhere to put its digests.
  // PushDigests later uses the sink without a test.
  if (!m_digestsSink) throw exc::runtime_exc_t("Digests sink is not specified.");
  options_t options;
  options.decompressionStats = std::move(decompressionStats);
  options.decryptionStats = std::move(decryptionStats);
  Init(blockSize, std::move(options));
}

digest_recalc_reactor::digest_recalc_reactor(std::shared_ptr<io::area::area_read_dev_t> source, std::uint64_t blockSize,
                                             std::shared_ptr<progress::progress_base_t> progress)
    : digest_recalc_reactor(std::move(source), blockSize, std::move(progress), nullptr, nullptr) {}

// m_ignoreUnsupportedAreas keeps its default of false here, so an area that is neither data nor
// sparse ends the run with an exception.
digest_recalc_reactor::digest_recalc_reactor(std::shared_ptr<io::area::area_read_dev_t> source, std::uint64_t blockSize,
                                             std::shared_ptr<progress::progress_base_t> progress,
                                             std::shared_ptr<compress::ISafeDecompressionStatsSink> decompressionStats,
                                             std::shared_ptr<crypter::ISafeDecryptionStatsSink> decryptionStats)
    : m_source(std::move(source)), m_progress(std::move(progress)) {
  m_builder = std::make_shared<digest::digests_array_builder_t>(kBuilderDigestSize, blockSize);
  // The sink wraps the builder, so the builder has to be made first.
  m_digestsSink = std::make_shared<digests_builder_sink_t>(m_builder);
  options_t options;
  options.decompressionStats = std::move(decompressionStats);
  options.decryptionStats = std::move(decryptionStats);
  Init(blockSize, std::move(options));
}

// The builder may already hold digests, for example from MakeDigestsBuilder. The run sets the
// digests of the blocks it meets and does not touch other indexes.
digest_recalc_reactor::digest_recalc_reactor(std::shared_ptr<io::area::area_read_dev_t> source, std::uint64_t blockSize,
                                             std::shared_ptr<progress::progress_base_t> progress,
                                             std::shared_ptr<synch::CStopEvt> stopEvt,
                                             std::shared_ptr<digest::digests_array_builder_t> builder,
                                             bool ignoreUnsupportedAreas, bool useSequencer,
                                             std::shared_ptr<progress::offset_receiver_t> offsetReceiver)
    : m_source(std::move(source)),
      m_progress(std::move(progress)),
      m_builder(std::move(builder)),
      m_ignoreUnsupportedAreas(ignoreUnsupportedAreas) {
  if (!m_builder) throw exc::runtime_exc_t("No digests array builder was provided.");
  m_digestsSink = std::make_shared<digests_builder_sink_t>(m_builder);
  options_t options;
  options.stopEvt = std::move(stopEvt);
  options.useSequencer = useSequencer;
  options.offsetReceiver = std::move(offsetReceiver);
  Init(blockSize, std::move(options));
}

// The order of the steps matters. The source is checked first because the key sets are collected
// from it, m_state supplies the port that the reader and processors report to, and the sequencer
// must exist before m_sink is told whether there is one.
void digest_recalc_reactor::Init(std::uint64_t blockSize, options_t options) {
  if (!m_source) throw exc::runtime_exc_t("Area source is not specified.");
  m_cfg =
      std::make_shared<digests_recalc_cfg_t>(SourceKeySets(m_source), blockSize, options.useSequencer,
                                             std::move(options.decompressionStats), std::move(options.decryptionStats));
  std::shared_ptr<progress::offset_receiver_t> receiver = std::move(options.offsetReceiver);
  // The pipe state is thus given a receiver in every form of the reactor.
  if (!receiver) receiver = std::make_shared<processed_offset_holder_t>();
  m_state = std::make_shared<pipe_state_t>(m_cfg->GetMaxTokensNum(), std::move(receiver));
  const std::shared_ptr<synch::i_completion_port>& port = m_state->GetCompletionPort();
  // The first entry is null for the constructors that take no stop event. The application and job
  // events are added for every reactor, so a run is tied to them whatever the caller passed.
  m_stopEvts = std::make_unique<port_stop_evts_t>(
      port,
      std::vector<std::shared_ptr<synch::CStopEvt>>{options.stopEvt, synch::get_app_shutdown_stop_evt(),
                                                    synch::get_job_termination_stop_evt()},
      "~digest_recalc_reactor()");
  m_reader = std::make_shared<io::area::baseimpl::basic_async_area_reader_t>(m_source, port);
  m_decryptor = m_cfg->CreateIncomingDecryptor(port);
  m_digestsCalculator = m_cfg->CreateDigestsCalculator(port);
  m_sequencer = m_cfg->CreateAreasSequensor();
  // Serves the sparse branch of PushDigests, where digests are made from a block length instead of
  // from block data.
  m_zeroDigest =
      std::make_shared<io::block::zero_block_digest_t>(blockSize, std::make_shared<calc::CDigestCalcImpl>(blockSize));
  m_sink = std::make_shared<areas_processing_sink_t>(m_state, m_sequencer != nullptr);
  // One object answers for both reading and processing, so every stage reports back through the
  // same pipe state.
  m_readCallback = m_sink;
  m_processCallback = m_sink;
}

// Drops the stop event subscriptions while the port and the stages still exist, without depending
// on the order of the members. The destructor is defined here because the unique_ptr needs the
// complete port_stop_evts_t to delete it.
digest_recalc_reactor::~digest_recalc_reactor() { m_stopEvts.reset(); }

// Builds the array from what the builder holds at the time of the call, so call it after Run has
// returned.
std::shared_ptr<digest::digests_array_t> digest_recalc_reactor::GetDigestsArray() const {
  if (!m_builder) throw exc::runtime_exc_t("No digests array builder was provided.");
  return m_builder->ToDigestsArray();
}

void digest_recalc_reactor::Run() {
  const logging::channel_t& alg = logging::channels::alg();
  const std::shared_ptr<synch::i_completion_port>& port = m_state->GetCompletionPort();
  try {
    logging::trace_t scope(alg, "Starting digests recalculation...");
    alg.trace(util::str_format("Standard block size: '%1'.", m_cfg->GetBlockSize()));
    alg.trace(util::str_format("Maximum number of tokens: '%1'.", m_cfg->GetMaxTokensNum()));
    const std::shared_ptr<processing_queue_t>& queue = m_state->GetProcessingQueue();
    // Slot 0 signals that the port has completed, slot 1 that the queue has something, so one wait
    // covers both.
    auto triggers = std::make_shared<synch::wait_any_trigger_t>(2);
    port->subscribe_completed(std::make_shared<synch::wait_any_signaler_t>(triggers, 0));
    queue->subscribe(std::make_shared<synch::wait_any_signaler_t>(triggers, 1));
    for (;;) {
      if (!triggers->WaitAny(kHangReportMs)) {
        std::cout << kRecalcHangText << std::endl;
        logging::channels::general().info(kRecalcHangText);
        // Nothing was signalled, so the loop must wait again instead of going on to pop a token.
        continue;
      }
      // Tested before the pop, so tokens still queued at completion are left alone. Completion
      // alone does not mean success; that is decided after the loop.
      if (port->is_completed()) break;
      Dispatch(queue->pop());
    }
    // The workers are stopped before the outcome is looked at, so a failure reported by a stage is
    // thrown with the threads already shut down.
    StopWorkers();
    // Brings a failure recorded on another thread over to this one. The progress is finished only
    // when there was none.
    port->throw_if_failed();
    if (m_progress) m_progress->Finish();
    scope.finish_with_message("Digests were recalculated.");
  } catch (const std::exception& e) {
    // A failure already in the port is kept, so the first cause is not replaced by a later one.
    if (!port->is_failed()) port->set_failed(e);
    exc::rethrow_with_trace("Failed to recalculate digests.", e);
  }
}

void digest_recalc_reactor::StopWorkers() {
  logging::trace_t scope(logging::channels::alg(), "Waiting for processing threads...");
  // The reader goes first, so the source of new areas ends before the stages that take them.
  m_reader->Shutdown();
  // The list holds pointers to the members, which avoids copying the shared pointers; the
  // decryptor and the sequencer may be null.
  for (const auto* stage : {&m_decryptor, &m_digestsCalculator, &m_sequencer})
    if (*stage) (*stage)->Shutdown();
  scope.finish_with_message("Threads were stopped.");
}

void digest_recalc_reactor::StartRead(const token_ptr_t& token) {
  // Set before the request, because the read may finish on another thread before RequestArea
  // returns.
  token->SetScheduledState(EFTransToken_ReadDone);
  m_reader->RequestArea(static_cast<std::int32_t>(token->GetId()), m_readCallback);
}

// Moves a token one step on. The state says what has been done, the scheduled state what has been
// asked for. With neither decryptor nor sequencer a token goes None, ReadDone, InputDecryptDone,
// CalcDone and then back to a read.
void digest_recalc_reactor::Dispatch(const token_ptr_t& token) {
  try {
    const auto id = static_cast<std::int32_t>(token->GetId());
    switch (const std::int32_t state = token->GetState()) {
      case EFTransToken_None:
        StartRead(token);
        break;
      case EFTransToken_ReadDone:
        token->SetScheduledState(EFTransToken_InputDecryptDone);
        if (!m_decryptor) {
          // No stage will call back for this step, so the state is set by hand and the token
          // queued again; the next pop handles it as InputDecryptDone.
          token->SetState(EFTransToken_InputDecryptDone);
          m_state->QueueToken(token);
        } else {
          m_decryptor->ProcessArea(id, token->GetArea(), m_processCallback);
        }
        break;
      case EFTransToken_InputDecryptDone:
        try {
          const io::area::area_ptr_t area = token->GetArea();
          m_state->IncrementReadBlocks();
          // Progress counts an area once it is read and decrypted, so it can run ahead of the
          // digests handed to the sink.
          if (m_progress) m_progress->Advance(area->GetLength());
          if (!area->NeedsDigest()) {
            // The calculator is skipped, so its callback will not set the state; it is set here
            // and the token goes back through the queue.
            token->SetState(EFTransToken_CalcDone);
            token->SetScheduledState(EFTransToken_CalcDone);
            m_state->QueueToken(token);
          } else {
            token->SetScheduledState(EFTransToken_CalcDone);
            m_digestsCalculator->ProcessArea(id, area, m_processCallback);
          }
        } catch (const std::exception& e) {
          exc::rethrow_with_trace(kRecalcTransitionFailed, "Read done", e);
        }
        break;
      case EFTransToken_CalcDone:
        try {
          if (!m_sequencer) {
            // Without a sequencer areas complete in the order their stages finish, which may
            // differ from the order of the source.
            CompleteToken(token);
          } else {
            token->SetScheduledState(EFTransToken_OrderingDone);
            m_sequencer->ProcessArea(id, token->GetArea(), m_processCallback);
          }
        } catch (const std::exception& e) {
          exc::rethrow_with_trace(kRecalcTransitionFailed, "Digest calc done", e);
        }
        break;
      // Scheduled only by the CalcDone case above, and only when there is a sequencer.
      case EFTransToken_OrderingDone:
        try {
          CompleteToken(token);
        } catch (const std::exception& e) {
          exc::rethrow_with_trace(kRecalcTransitionFailed, "Sequenser done.", e);
        }
        break;
      default:
        throw exc::runtime_exc_t("Unexpected token state: [%1].", util::to_str(state));
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Unable to schedule transfer processing for the next file block.", e);
  }
}

void digest_recalc_reactor::CompleteToken(const token_ptr_t& token) {
  const io::area::area_ptr_t area = token->GetArea();
  // The digests go out before the offset moves, so the reported offset does not cover an area
  // whose digests failed to reach the sink.
  PushDigests(area);
  UpdateProcessedOffsetSafe(area);
  token->Reset();
  // The token goes straight to the next read, which keeps the number of tokens in use constant for
  // the whole run.
  StartRead(token);
}

void digest_recalc_reactor::PushDigests(const io::area::area_ptr_t& area) {
  const std::uint32_t type = area->GetType();
  if (type == io::area::kAreaData) {
    const std::uint64_t first = area->GetFirstBlockId();
    const std::uint64_t count = area->GetBlocksCount();
    // Indexes count on from the area's first block: a first id of 100 with 3 blocks gives 100, 101
    // and 102.
    for (std::uint64_t i = 0; i < count; ++i) {
      const io::block::fib_block_ref_t block = area->GetFibBlock(i);
      // An empty block ends the run, as skipping it would leave an index without a digest
      // unnoticed.
      if (block.IsEmpty()) throw exc::runtime_exc_t("Data block '%1' is not initialized.", first + i);
      const pool::byte_vector_t& digest = block->GetDataBlock().GetDigest();
      m_digestsSink->PushBlockDigest(first + i, digest);
    }
    return;
  }
  if (type == io::area::kAreaSparse) {
    const auto filler = std::dynamic_pointer_cast<io::area::CFillerArea>(area);
    if (!filler) throw exc::runtime_exc_t("A sparse area is not a filler area. Area ID: '%1'.", area->GetId());
    pool::byte_vector_t digest;
    // The end id is exclusive: first 10 and end 13 give blocks 10, 11 and 12. The digest buffer is
    // reused from block to block.
    for (std::uint64_t block = filler->GetFirstBlockId(); block < filler->GetEndBlockId(); ++block) {
      m_zeroDigest->GetDigest(filler->GetBlockLength(block), digest);
      m_digestsSink->PushBlockDigest(block, digest);
    }
    return;
  }
  // No digests are pushed for a skipped area, yet CompleteToken still moves the offset past it
  // when there is a sequencer.
  if (m_ignoreUnsupportedAreas) return;
  throw exc::runtime_exc_t(
      "Failed to complete token processing: unsupported type of the data area: '%1'. Area ID: '%2'.", type,
      area->GetId());
}

void digest_recalc_reactor::UpdateProcessedOffsetSafe(const io::area::area_ptr_t& area) {
  // Without the sequencer an area's end says nothing about the areas before it, so no offset is
  // reported.
  if (!m_sequencer) return;
  try {
    // The offset is the end of the area: one at 1048576 with a length of 524288 gives 1572864.
    m_state->SetProcessedOffset(area->GetOffset() + area->GetLength());
  } catch (const std::exception& e) {
    // A failed update does not stop the recalculation. Both handlers share the flag, so only the
    // first error of a run is logged.
    if (!m_offsetErrorReported) {
      m_offsetErrorReported = true;
      logging::channels::alg().error_exc("UpdateProcessedOffsetSafe error.", e);
    }
  } catch (...) {
    if (!m_offsetErrorReported) {
      m_offsetErrorReported = true;
      logging::channels::alg().error("UpdateProcessedOffsetSafe unknown error.");
    }
  }
}

std::shared_ptr<digest::digests_array_builder_t> MakeDigestsBuilder(const digest::file_signature_t& signature) {
  const std::shared_ptr<digest::digests_array_t> digests = signature.GetDigests();
  // The digest size comes from the signature's own array, not from kBuilderDigestSize, so the
  // copied digests fit.
  auto builder = std::make_shared<digest::digests_array_builder_t>(digests->GetDigestSize(), signature.GetBlockSize());
  digest::digest_bytes_t digest;
  for (std::uint64_t i = 0; i < digests->GetCount(); ++i) {
    digests->GetElement(i, digest);
    builder->SetDigest(i, digest);
  }
  return builder;
}

}  // namespace alglib::transmission
