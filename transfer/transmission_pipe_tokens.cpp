// SPDX-License-Identifier: GPL-3.0-or-later
// The token state machine of the file transmission pipeline: every step of
// a token is decided here, on the run thread. A token is handed to exactly
// one stage at a time; once handed over it is not touched here again until
// the sink brings it back through the processing queue.
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "io/area/data_area.h"
#include "io/area/filler_area.h"
#include "io/block/zero_block_digest.h"
#include "io/digest/digests_array.h"
#include "logging/channels.h"
#include "logging/exc_report.h"
#include "logging/progress.h"
#include "transfer/transmission_pipe.h"

namespace alglib::transmission {

namespace {

// Moves each area through the pipeline by turning the state its token came back with into the next
// stage to run. ProcessToken picks the handler for that state, and most handlers go straight to
// ScheduleNextStage, which chooses the first later stage that is configured and applies to the
// area. After the digest stage a data area may be swapped for a filler area, which changes the
// stages that follow. A delivered token is reset and sent to read again, so the same tokens keep
// circulating. RunFileTransmission wraps the whole cycle into one call.
constexpr const char* kTransitionFailed = "Unable to perform token state transition. Current token state: [%1].";

}  // namespace

// The state says which work has just been finished, not which comes next. A failure collects
// context on its way out: first the handler's message with the state's name, then the one added
// here, then that of Run.
void transmission_pipe_t::ProcessToken(const token_ptr_t& popped) {
  try {
    const token_ptr_t token = m_state->GetToken(static_cast<std::int32_t>(popped->GetId()));
    const std::int32_t state = token->GetState();
    switch (state) {
      case EFTransToken_None:
        StartRead(token);
        break;
      case EFTransToken_ReadDone:
        OnReadDone(token);
        break;
      case EFTransToken_InputDecryptDone:
        OnInputDecrypted(token);
        break;
      case EFTransToken_CalcDone:
        OnDigestCalculated(token);
        break;
      case EFTransToken_CompressionDone:
        OnBufferCompressed(token);
        break;
      case EFTransToken_OutpCryptoDone:
        OnBufferEncrypted(token);
        break;
      case EFTransToken_OrderingDone:
        OnOrderingDone(token);
        break;
      case EFTransToken_DeliveryDone:
        OnBlockDelivered(token);
        break;
      default:
        // A state without a handler stops the run, since the token could not be passed on and its
        // area would be lost.
        throw exc::runtime_exc_t("The state of a file transmission token is unexpected: [%1].", util::to_str(state));
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Unable to schedule transfer processing for the next file block.", e);
  }
}

void transmission_pipe_t::StartRead(const token_ptr_t& token) {
  // Set before the request, because the reader may finish on another thread before the call
  // returns, and the token must by then carry the state it comes back with.
  token->SetScheduledState(EFTransToken_ReadDone);
  m_reader->RequestArea(static_cast<std::int32_t>(token->GetId()), m_readCallback);
}

bool transmission_pipe_t::IsDecryptionRequired(const io::area::area_ptr_t& area) const {
  // Without key sets no decryptor is built either, so the area need not be asked.
  if (!m_cfg->HasKeySets()) return false;
  // Decryption without a target: whether the area's block is encrypted.
  static const io::block::crypto_policy_t kDecrypt(true, nullptr, true);
  return area->IsCryptRequired(kDecrypt);
}

// Asks the area itself against the configured policy, so blocks of one file can differ in whether
// they visit the encryptor.
bool transmission_pipe_t::IsCryptoProcessingRequired(const io::area::area_ptr_t& area) const {
  return area->IsCryptRequired(m_cfg->GetCryptoPolicy());
}

// The comparisons rely on the state values rising in pipeline order; reordering them would repeat
// or skip stages. For example, a data area in ReadDone that needs neither decryption nor a digest
// goes straight to the compressor and is marked CompressionDone. When it returns, the first three
// tests fail on the state, so the encryptor, the sequensor or the writer comes next.
void transmission_pipe_t::ScheduleNextStage(const token_ptr_t& token) {
  const std::int32_t state = token->GetState();
  const io::area::area_ptr_t area = token->GetArea();
  const std::uint32_t type = area->GetType();
  const auto id = static_cast<std::int32_t>(token->GetId());
  // The state is set before the area is handed over, for the same reason as in StartRead. After
  // ProcessArea the token belongs to the stage and must not be touched here.
  const auto process = [&](const std::shared_ptr<io::area::async_area_processor_t>& stage, std::int32_t next) {
    token->SetScheduledState(next);
    stage->ProcessArea(id, area, m_processCallback);
  };
  if (state <= EFTransToken_ReadDone && m_incomingDecryptor && IsDecryptionRequired(area)) {
    process(m_incomingDecryptor, EFTransToken_InputDecryptDone);
  } else if (state <= EFTransToken_InputDecryptDone && m_digestsCalculator && area->NeedsDigest()) {
    process(m_digestsCalculator, EFTransToken_CalcDone);
  } else if (state <= EFTransToken_CalcDone && m_compressor && type == io::area::kAreaData) {
    // Filler areas carry no block to compress. The type is read anew on each call, so an area
    // converted after the digest stage already skips this one.
    process(m_compressor, EFTransToken_CompressionDone);
  } else if (state <= EFTransToken_CompressionDone && m_encryptor && IsCryptoProcessingRequired(area)) {
    process(m_encryptor, EFTransToken_OutpCryptoDone);
  } else if (state <= EFTransToken_OutpCryptoDone && m_sequencer) {
    // There is no test of the type here: the sequensor waits for area ids in turn, so an area that
    // went round it would hold back all later ones. That is also why unchanged areas are dropped
    // only after this step.
    process(m_sequencer, EFTransToken_OrderingDone);
  } else if (state <= EFTransToken_OrderingDone && type == io::area::kAreaUnchanged &&
             m_cfg->IsBlocksSkippingEnabled()) {
    // Nothing to write: the target already holds these bytes.
    OnBlockDelivered(token);
  } else if (state <= EFTransToken_OrderingDone && m_writer) {
    token->SetScheduledState(EFTransToken_DeliveryDone);
    m_writer->WriteArea(id, area, m_writeCallback);
  } else {
    // The writer is present in every pipe, so this is reached only by a state past OrderingDone,
    // which has no stage left to go to.
    throw exc::runtime_exc_t(
        "There is no processing states the processing token can pass into. Current token state: [%1].",
        TokenStateToString(state));
  }
}

void transmission_pipe_t::OnReadDone(const token_ptr_t& token) {
  try {
    // Counts every area read, of whatever type; OnBlockDelivered keeps the matching count at the
    // other end.
    m_state->IncrementReadBlocks();
    token->GetArea();
    ScheduleNextStage(token);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(kTransitionFailed, "Read done", e);
  }
}

void transmission_pipe_t::OnInputDecrypted(const token_ptr_t& token) {
  try {
    ScheduleNextStage(token);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(kTransitionFailed, "Input buffer decrypted", e);
  }
}

// The one place where data areas become filler areas. An area that did not visit the digest stage
// is never tested and keeps its type.
void transmission_pipe_t::OnDigestCalculated(const token_ptr_t& token) {
  try {
    const io::area::area_ptr_t area = token->GetArea();
    if (area->GetType() == io::area::kAreaData) {
      // The swap has to come before ScheduleNextStage, which reads the area and its type from the
      // token. A null result leaves the data area in place.
      if (io::area::area_ptr_t filler = ConvertToFillerArea(area)) token->SetArea(std::move(filler));
    }
    ScheduleNextStage(token);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(kTransitionFailed, "Digest calculated", e);
  }
}

void transmission_pipe_t::OnBufferCompressed(const token_ptr_t& token) {
  try {
    ScheduleNextStage(token);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(kTransitionFailed, "Buffer compressed", e);
  }
}

void transmission_pipe_t::OnBufferEncrypted(const token_ptr_t& token) {
  try {
    ScheduleNextStage(token);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(kTransitionFailed, "Buffer encrypted", e);
  }
}

void transmission_pipe_t::OnOrderingDone(const token_ptr_t& token) {
  try {
    ScheduleNextStage(token);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(kTransitionFailed, "Ordering done", e);
  }
}

// Reached in two ways: from ProcessToken after a write, and directly from ScheduleNextStage for an
// unchanged area that is not written. On the direct way a failure also gains the message of the
// handler that was running.
void transmission_pipe_t::OnBlockDelivered(const token_ptr_t& token) {
  // The progress is told best effort: its failure must not cost the restore.
  try {
    // Taken before the token is reset below, while it still stands for the delivered area. For a
    // filler area the cast gives null, so progress receives the length without a data area.
    const io::area::area_ptr_t area = token->GetArea();
    if (m_progress)
      m_progress->AdvanceDelivered(area->GetLength(), std::dynamic_pointer_cast<io::area::CDataArea>(area));
  } catch (const std::exception& e) {
    // The flag lasts as long as the pipe, so a progress object that fails on every block leaves
    // one log entry instead of one per block. Both handlers share it.
    if (!m_afterDeliveryErrorLogged) {
      m_afterDeliveryErrorLogged = true;
      logging::channels::alg().error_exc("AfterDeliveryDispatch error.", e);
    }
  } catch (...) {
    if (!m_afterDeliveryErrorLogged) {
      m_afterDeliveryErrorLogged = true;
      logging::channels::alg().error("AfterDeliveryDispatch unknown error.");
    }
  }
  try {
    // Unchanged areas that skipped the writer are counted as sent too, so this counts finished
    // areas, not writes.
    m_state->IncrementSentBlocks();
    token->Reset();
    // The freed token asks for the next area at once; this keeps the pipeline filled without any
    // separate scheduler.
    StartRead(token);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg(kTransitionFailed, "Block delivered", e);
  }
}

// Tries the filter digests first and the zero-block digest second, so a zero block that also
// matches the filter becomes unchanged, not sparse. Any standard exception, including the length
// error thrown inside, is logged and answered with null: the block is then written as data, which
// costs space or time but loses no content.
io::area::area_ptr_t transmission_pipe_t::ConvertToFillerArea(const io::area::area_ptr_t& area) {
  try {
    const auto dataArea = std::dynamic_pointer_cast<io::area::CDataArea>(area);
    if (!dataArea) return nullptr;
    // The zero-block digest of a sparse block is made for the block's own
    // length: one block, never more than the block size.
    if (area->GetLength() > m_cfg->GetBlockSize())
      throw exc::runtime_exc_t("Data area is longer than the block size. Area length: [%1]. Block size: [%2].",
                               area->GetLength(), m_cfg->GetBlockSize());
    const io::block::digest_ref_t digest = dataArea->GetBlockDigest(*m_sparseDictionary, m_cfg->GetBlockSize());
    // A block without a digest matches nothing: it is written as data.
    if (digest.size() == 0) return nullptr;
    // The filter digests may cover fewer blocks than the source has. With a count of 10, blocks 0
    // to 9 are compared; block 10 fails the range test before the comparison and goes on to the
    // zero test.
    const std::uint64_t blockId = area->GetFirstBlockId();
    if (const auto filterDigests = m_cfg->GetFilterDigests();
        filterDigests && blockId < filterDigests->GetCount() &&
        filterDigests->CompareElement(blockId, digest.data(), digest.size())) {
      // The filler keeps the id, offset and length of the data area, so it takes the same place in
      // the file order.
      return io::area::CFillerArea::CreateShared(area->GetId(), area->GetOffset(), area->GetLength(),
                                                 m_cfg->GetBlockSize(), area->GetExtInfo());
    }
    // The length is passed along because the last block may be short: with a block size of 4096, a
    // tail of 1000 bytes is matched against the digest of 1000 zero bytes.
    if (m_sparseDictionary->IsZeroBlockDigest(area->GetLength(), digest.data(), digest.size())) {
      return io::area::CFillerArea::CreateSparseShared(area->GetId(), area->GetOffset(), area->GetLength(),
                                                       m_cfg->GetBlockSize(), area->GetExtInfo());
    }
    return nullptr;
  } catch (const std::exception& e) {
    logging::log_error_exc("Attempt to convert data area to filler area has failed. Area offset: [%1].",
                           util::to_str(area->GetOffset()), e);
    return nullptr;
  }
}

void RunFileTransmission(const std::shared_ptr<io::area::area_read_dev_t>& source,
                         const std::shared_ptr<io::area::area_write_dev_t>& writer, const transmission_cfg_ptr_t& cfg,
                         const std::shared_ptr<progress::progress_base_t>& progress) {
  // A holder made for this call alone keeps the processed offsets of separate transmissions apart.
  // The pipe is a local object, so its stages are released even when Run throws.
  auto offsetHolder = std::make_shared<processed_offset_holder_t>();
  transmission_pipe_t pipe(source, writer, cfg, progress, offsetHolder);
  pipe.Run();
}

void RunFileTransmission(const std::shared_ptr<io::area::area_read_dev_t>& source,
                         const std::shared_ptr<io::area::area_write_dev_t>& writer, const transmission_cfg_ptr_t& cfg) {
  // The null progress object stands in for a real one, so this overload follows exactly the same
  // path as the other.
  RunFileTransmission(source, writer, cfg, std::make_shared<progress::null_progress_t>());
}

}  // namespace alglib::transmission
