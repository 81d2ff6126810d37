// SPDX-License-Identifier: GPL-3.0-or-later
#include "storeonce/storeonce_file.h"

#include <exception>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "core/util/text_conv.h"
#include "logging/channels.h"
#include "logging/trace.h"
#include "storeonce/storeonce_cmd_connection.h"
#include "storeonce/storeonce_creds.h"
#include "storeonce/storeonce_data_connection.h"
#include "storeonce/storeonce_path.h"
#include "storeonce/storeonce_session_settings.h"

namespace storeonce {
namespace {

const logging::channel_t& FileLog() { return logging::channels::storeonce(); }
std::string Dec(std::uint64_t value) { return util::to_str(value); }

}  // namespace

// ---- Clone parents ---------------------------------------------------------

CStoreOnceCloneParents::CStoreOnceCloneParents(std::shared_ptr<IStoreOnceDataConnection> connection,
                                               std::uint64_t limit)
    : m_connection(std::move(connection)), m_limit(limit) {}

CStoreOnceCloneParents::~CStoreOnceCloneParents() {
  if (m_parents.empty()) return;
  try {
    std::uint64_t size = 0;
    m_connection->Flush(size);
    m_connection->SeekToCloneExtents(size, 0, 1);
    CloseAll();
  } catch (const std::exception& e) {
    FileLog().error_exc(e);
  }
}

void CStoreOnceCloneParents::Use(const std::wstring& key) {
  if (m_parents.contains(key)) return;
  if (!m_parents.empty() && m_parents.size() >= m_limit) {
    FileLog().info("Switching clone parent");
    std::uint64_t size = 0;
    m_connection->Flush(size);
    m_connection->SeekToCloneExtents(size, 0, 1);
    // The first in key order, not the oldest.
    const std::wstring first = *m_parents.begin();
    m_connection->CloseParent(first);
    m_parents.erase(first);
  }
  m_connection->OpenParent(key);
  std::uint64_t unused = 0;
  m_connection->CheckParentWIPManifest(key, unused);
  m_parents.insert(key);
}

void CStoreOnceCloneParents::CloseAll() {
  for (const std::wstring& key : m_parents) m_connection->CloseParent(key);
  m_parents.clear();
}

// ---- File ------------------------------------------------------------------

CStoreOnceFile::CStoreOnceFile(std::shared_ptr<IStoreOnceDataConnection> connection,
                               std::shared_ptr<const CDataSessionSettings> settings,
                               std::shared_ptr<const CStoreOncePath> path, bool readOnly)
    : m_connection(std::move(connection)),
      m_settings(std::move(settings)),
      m_path(std::move(path)),
      m_readOnly(readOnly) {
  m_connection->CheckWIPManifest(m_size);
  m_size = m_connection->GetObjectSize();
  m_connection->SeekToRead(0, 0, m_settings->readBufferSize);
  // A negative limit compares as a huge one.
  const auto limit = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(m_settings->maxOpenParents)));
  m_parents = std::make_shared<CStoreOnceCloneParents>(m_connection, limit);
}

CStoreOnceFile::~CStoreOnceFile() {
  if (!m_readOnly) {
    try {
      m_connection->SeekToWrite(m_size, 0, m_settings->lowBandwidthMode ? 1 : 0, m_settings->writeBufferSize);
      Flush();
    } catch (const std::exception& e) {
      FileLog().error_exc("Failed to perform final file flush.", e);
    }
  }
  m_parents.reset();
}

void CStoreOnceFile::SeekTo(std::uint64_t offset, std::uint32_t state, bool setEnd) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  logging::trace_fail_t scope(FileLog(), util::str_format_numbered("Seeking from %1 to %2. Session state: %3, New state %4",
                                                                   Dec(m_position), Dec(offset), Dec(m_state), Dec(state)));
  if (state == m_state && offset == m_position) {
    scope.finish_quietly();
    return;
  }
  switch (state) {
    case kRead:
      m_connection->SeekToRead(offset, 0, m_settings->readBufferSize);
      break;
    case kWrite:
      m_connection->SeekToWrite(offset, setEnd ? 1 : 0, m_settings->lowBandwidthMode ? 1 : 0,
                                m_settings->writeBufferSize);
      break;
    case kClone:
      m_connection->SeekToCloneExtents(offset, 0, 1);
      break;
    default:
      throw exc::runtime_exc_t(util::str_format_numbered("Unknown seek operation. State: %1", Dec(state)));
  }
  m_state = state;
  m_position = offset;
  scope.finish_quietly();
}

std::uint64_t CStoreOnceFile::Write(std::uint64_t offset, std::uint64_t count, const void* data) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  try {
    SeekTo(offset, kWrite, false);
    m_connection->Write(count, data);
    m_position += count;
    if (m_position > m_size) m_size = m_position;
    return count;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to write data. Path: %1, Offset: %2, Data size: %3, File size: %4",
                            m_path->ToLogText(), Dec(offset), Dec(count), Dec(m_size), e);
  }
}

std::uint64_t CStoreOnceFile::Read(std::uint64_t offset, void* buffer, std::uint64_t count) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  SeekTo(offset, kRead, false);
  if (count == 0) {
    FileLog().warning(util::str_format_numbered("Trying to read zero bytes. File: [%1], Offset: [%2]", GetDescription(),
                                                Dec(offset)));
    return 0;
  }
  const std::uint32_t read = m_connection->Read(buffer, count);
  m_position += read;
  return read;
}

void CStoreOnceFile::Flush() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  SeekTo(m_size, kWrite, false);
  m_connection->Flush(m_size);
  if (!m_parents->IsEmpty()) {
    SeekTo(m_size, kClone, false);
    m_parents->CloseAll();
  }
}

bool CStoreOnceFile::IsReadOnly() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_readOnly;
}

void CStoreOnceFile::MakeWritable() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  m_readOnly = false;
}

std::uint64_t CStoreOnceFile::GetSize() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_size;
}

void CStoreOnceFile::SetSize(std::uint64_t size) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  logging::trace_t scope(FileLog(), util::str_format_numbered("Setting file '%1' size. Old size: '%2'. New size: '%3'",
                                                              GetDescription(), Dec(m_size), Dec(size)));
  SeekTo(size, kWrite, true);
  m_size = size;
  scope.finish_quietly();
}

std::string CStoreOnceFile::GetDescription() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_connection->GetRef();
}

void CStoreOnceFile::InsertWIP(std::uint64_t offset, std::uint64_t length) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (offset != m_size) {
    FileLog().warning(util::str_format_numbered("Trying to insert WIP to [%1] on offset [%2], size [%3]. Skip operation.",
                                                m_path->ToStringA(), Dec(offset), Dec(length)));
    return;
  }
  SeekTo(offset, kWrite, false);
  m_connection->InsertWIPExtent(offset, length);
  m_size += length;
}

void CStoreOnceFile::WriteSynthetic(std::uint64_t offset, const std::shared_ptr<const CStoreOncePath>& source,
                                    std::uint64_t sourceOffset, std::uint64_t count) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  try {
    SeekTo(offset, kClone, false);
    const std::wstring key = source->GetObjectKey();
    m_parents->Use(key);
    m_connection->CloneExtent(key, sourceOffset, count);
    m_position += count;
    if (m_position > m_size) m_size = m_position;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Failed to write synthetic. Source: [%1], Target: [%2], Source offset: [%3], Target offset: [%4], Data size: [%5]",
        source->ToStringA(), m_path->ToStringA(), Dec(sourceOffset), Dec(offset), Dec(count), e);
  }
}

void CStoreOnceFile::Touch() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  logging::trace_t scope(FileLog(), util::str_format_numbered("Touching file %1", m_path->ToLogText()));
  SeekTo(m_size, kRead, false);
  SeekTo(0, kRead, false);
  scope.finish_quietly();
}

// ---- Opening ---------------------------------------------------------------

namespace {

std::shared_ptr<IStoreOnceFile> OpenFile(const std::shared_ptr<const CStoreOncePath>& path,
                                         const std::shared_ptr<const CStoreOnceCredentials>& credentials,
                                         bool readOnly, bool lowBandwidth, IStoreOnceCmdConnection& command) {
  logging::trace_fail_t scope(FileLog(), util::str_format_numbered(readOnly ? "Opening file in readonly mode. Path: %1"
                                                                            : "Opening file in read/write mode. Path: %1",
                                                                   path->ToLogText()));
  const std::shared_ptr<const CDataSessionSettings> settings =
      command.GetDataSessionSettings(path->GetStore(), readOnly ? false : lowBandwidth);
  auto connection = CreateDataConnection(path, credentials, settings);
  auto file = std::make_shared<CStoreOnceFile>(std::move(connection), settings, path, readOnly);
  FileLog().trace(util::str_format_numbered("File %1 was opened. %2. Size: %3", path->ToLogText(), settings->ToString(),
                                            Dec(file->GetSize())));
  scope.finish_quietly();
  return file;
}

}  // namespace

std::shared_ptr<IStoreOnceFile> OpenForRead(const std::shared_ptr<const CStoreOncePath>& path,
                                            const std::shared_ptr<const CStoreOnceCredentials>& credentials) {
  CStoreOnceCmdConnection command(path->GetHost(), credentials);
  return OpenFile(path, credentials, true, false, command);
}

std::shared_ptr<IStoreOnceFile> OpenForReadWrite(const std::shared_ptr<const CStoreOncePath>& path,
                                                 const std::shared_ptr<const CStoreOnceCredentials>& credentials,
                                                 bool lowBandwidth, IStoreOnceCmdConnection& command) {
  return OpenFile(path, credentials, false, lowBandwidth, command);
}

std::shared_ptr<IStoreOnceFile> OpenForReadWrite(const std::shared_ptr<const CStoreOncePath>& path,
                                                 const std::shared_ptr<const CStoreOnceCredentials>& credentials,
                                                 bool lowBandwidth) {
  CStoreOnceCmdConnection command(path->GetHost(), credentials);
  return OpenFile(path, credentials, false, lowBandwidth, command);
}

}  // namespace storeonce
