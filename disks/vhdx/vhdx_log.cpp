// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/vhdx/vhdx_log.h"

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "disks/vhdx/vhdx_file_partition.h"
#include "disks/vhdx/vhdx_log_entry.h"
#include "disks/vhdx/vhdx_replay_partition.h"
#include "logging/channels.h"
#include "core/util/format.h"
#include "logging/trace.h"

namespace disklib::vhdx::region {

CVhdxLogPartition::CVhdxLogPartition(const base::partition_ptr_t& file, header_ptr_t header)
    : m_file(file),
      m_window(std::make_shared<base::CVhdxBufferPartition>(file, header->GetLogOffset(), header->GetLogLength())),
      m_header(std::move(header)) {}

void CVhdxLogPartition::Relocate(std::uint64_t newBase) {
  // The window moves only once the file's header names the new place, so
  // every entry goes where the next open looks for the log.
  auto moved = std::make_shared<base::CVhdxBufferPartition>(m_file, m_window->GetBase(), m_window->GetSize());
  moved->Relocate(newBase);
  moved->Flush();
  const std::uint64_t oldBase = m_header->GetLogOffset();
  const std::uint64_t sequence = m_header->GetSequenceNumber();
  m_header->SetLogOffset(newBase);
  try {
    m_header->Store();
  } catch (const std::exception&) {
    // Store raises the sequence number before each copy it writes: two
    // raises mean the first copy is written, and it outranks the other.
    if (m_header->GetSequenceNumber() - sequence >= 2)
      m_window = std::move(moved);
    else
      m_header->SetLogOffset(oldBase);
    throw;
  }
  m_window = std::move(moved);
}

std::shared_ptr<CVhdxLog> CVhdxLog::Load(const base::partition_ptr_t& file, header_ptr_t header, bool readOnly) {
  try {
    if (!file || !header) throw exc::runtime_exc_t("CVhdxLog::Load: Incorrect parameter <file or header: {null}>");
    logging::trace_t scope(logging::channels::dsk(), "Loading VHDX log.");
    std::shared_ptr<CVhdxLog> log(new CVhdxLog(std::move(header)));
    log->Open(file, readOnly);
    scope.finish_ok();
    return log;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to load VHDX log.", e);
  }
}

void CVhdxLog::Open(const base::partition_ptr_t& file, bool readOnly) {
  const auto& channel = logging::channels::dsk();
  m_logPartition = std::make_shared<CVhdxLogPartition>(file, m_header);
  if (m_header->GetLogGuid().IsZero()) {
    channel.info("VHDX log is not initialized. No replay required.");
    if (readOnly) {
      m_direct = m_logged = file;
      return;
    }
    OpenWritable(file);
    return;
  }
  const auto sequence = log::LoadActiveSequence(file, *m_header);
  if (readOnly) {
    channel.info("File is opened for read only. Active log sequence will be replayed in memory.");
    m_direct = m_logged = std::make_shared<log::CVhdxReplayPartition>(sequence->GetLastFileOffset(), file, sequence);
    return;
  }
  channel.info("Committing active log sequence.");
  sequence->CommitIntoFile(file);
  const std::uint64_t lastFileOffset = sequence->GetLastFileOffset();
  if (file->GetSize() < lastFileOffset) {
    channel.info(util::str_format("Extending VHDX file to last file offset: [%1].", lastFileOffset));
    const auto filePartition = std::dynamic_pointer_cast<base::CVhdxFilePartition>(file);
    if (!filePartition) throw exc::runtime_exc_t("Unable to extend VHDX file to last file offset.");
    filePartition->SetLogicalSize(lastFileOffset);
  }
  // The replayed sectors must be on the disk before a header without a log
  // GUID is: a crash between the two would otherwise lose them.
  file->Flush();
  channel.info("Active log sequence was committed. Log will be reset.");
  m_header->SetLogGuid(vhdx_guid_t());
  m_header->Store();
  OpenWritable(file);
}

void CVhdxLog::OpenWritable(const base::partition_ptr_t& file) {
  // Entries go where the header says: a log region outside the file or off
  // the 1 MiB grid would be written over whatever lies there.
  m_header->CheckLogRegion(file->GetSize());
  m_writer = std::make_shared<log::CVhdxCurrentLogWriter>(file, m_logPartition, m_header);
  m_direct = file;
  m_logged = std::make_shared<log::CVhdxTransactedPartition>(file, m_writer);
}

}  // namespace disklib::vhdx::region
