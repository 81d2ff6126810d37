// SPDX-License-Identifier: GPL-3.0-or-later
// Opening a legacy storage: read-only, read-write (creating a missing file) and tools mode.
#include "StgLib/stglib/kolvafs/storage.h"
#include "StgLib/stglib/kolvafs/upgrade.h"
#include "StgLib/stglib/storage_spec_compression.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/fs_helpers.h"
#include "core/util/path_text.h"
#include "core/util/str_helpers.h"
#include "fs/path_factory.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace stglib::kolvafs {

namespace {

using logging::channels::stg;

stglog::stglog_context_t log_context(const stglog::stglog_policy_ptr_t& policy) {
  return stglog::stglog_context_t{stg().get_log(), policy};
}

bool is_host_path(const std::string& path) { return path.find("://") == std::string::npos; }

// A crash during an in-place upgrade may leave the head of the file half copied: it is put back
// before anything reads the directory. Only host files (no "platform://" prefix) are upgraded.
void finish_interrupted_upgrade(const std::string& path) {
  // Paths with a "://" prefix are passed over without an error.
  if (is_host_path(path)) RestoreInterruptedUpgrade(path);
}

// A reader holds the path's shared lock, as current-format readers do, so an upgrade never
// rewrites the directory or moves blocks under it.
std::shared_ptr<void> lock_for_read(const std::string& path) {
  // A missing file fails where the device opens it, with that text.
  return is_host_path(path) && util::fs_exists(path) ? LockForLegacyRead(path) : nullptr;
}

}  // namespace

// Turns a missing backup medium into an exception, so callers can use the result without a null
// check.
fslib::backup_media_ptr_t backup_media_of(const std::string& path, const fs_context_ptr_t& context) {
  auto media = fslib::GetFsOperations(path, context)->GetBackupMedia();
  if (!media) throw exc::runtime_exc_t("The file system of path '%1' cannot hold storages.", path);
  return media;
}

// Looks only at the text behind the last dot and ignores case: "disk.RBK" matches, "disk.rbk.tmp"
// and a bare "rbk" do not.
bool storage_t::IsRbkFileName(const std::string& fileName) {
  const std::string::size_type dot = fileName.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string extension = fileName.substr(dot + 1);
  return util::str_is_equal_no_case(extension, "ksr") || util::str_is_equal_no_case(extension, "rbk");
}

// Opens a storage in steps that build on each other: lock or upgrade recovery, closing the
// previous storage, names, device, stream, and finally the directory. A reader takes the shared
// lock, a writer first completes an interrupted upgrade.
void storage_t::Open(const std::string& path, bool readOnly, const io::block::compression_spec_t& compression,
                     std::int32_t expectedVersion) {
  try {
    logging::trace_t trace(
        stg(), util::str_format("Opening KolvaFS storage. Storage path: [%1]. Read-only mode: [%2].", path, readOnly));
    // Drops a lock left from an earlier read-only open, so that a read-write open does not go on
    // holding it.
    m_readLock.reset();
    if (readOnly) {
      m_readLock = lock_for_read(path);
    } else {
      finish_interrupted_upgrade(path);
    }
    m_readOnly = readOnly;
    m_compression = compression;
    if (m_stream) CloseStorage();
    m_folder = util::fs_get_folder_with_sep(path);
    m_name = util::fs_get_file_name(path);
    // Derived from the name alone and needed before ParseDirectory, which parses rollback storages
    // without the de-duplication index.
    m_rbk = IsRbkFileName(m_name);
    const fslib::fs_operations_ptr_t fs = fslib::GetFsOperations(path, m_fsContext);
    const auto stgOperations = backup_media_of(path, m_fsContext)->GetStgOperations();
    bool existed = true;
    io::file::file_io_dev_ptr_t device;
    if (readOnly) {
      device = stgOperations->OpenStg4Read(path);
    } else {
      // Has to be asked before the device is opened: opening for writing may create the file, and
      // the answer would then be true for a new storage as well.
      existed = fs->IsFileExist(path);
      device = stgOperations->OpenStg(kDirectorySpare, path);
    }
    m_stream = std::make_shared<stg_stream_t>(device);
    m_blocksRw = std::make_shared<stg_blocks_rw_t>(m_stream);
    // A new file gets an empty directory first and is then parsed like any other, so both cases
    // end in the same state. The size passed to the parser is read after the file has grown.
    if (!existed) CreateEmptyStorage();
    ParseDirectory(m_stream->GetSize(), expectedVersion, false, log_context(m_policy));
    trace.finish_with_message(util::str_format("KolvaFS storage was opened. Storage path: [%1].", path));
    stg().trace("");
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("KolvaFS storage cannot be opened. Storage: [%1]. Read-only mode: [%2].", path, readOnly, e);
  }
}

void storage_t::Open(const backup::SStorageSpec& spec, std::int32_t expectedVersion) {
  Open(spec.path, spec.readOnly, MakeCompressionSpec(spec), expectedVersion);
}

// With kAnyVersion the version comparison is switched off; an unknown header kind is still
// refused.
void storage_t::Open(const backup::SStorageSpec& spec) { Open(spec, kAnyVersion); }

// Opens a storage for inspection: always read-only, under the shared lock and without a version
// check.
void storage_t::OpenInToolsMode(const std::string& path) {
  try {
    logging::trace_t trace(stg(), util::str_format("Opening a storage in the [tools] mode. Storage: [%1].", path));
    m_readLock.reset();
    m_readLock = lock_for_read(path);
    CloseStorage();
    m_folder = util::fs_get_folder_with_sep(path);
    m_name = util::fs_get_file_name(path);
    m_rbk = IsRbkFileName(m_name);
    const io::file::file_io_dev_ptr_t device =
        backup_media_of(path, m_fsContext)->GetStgOperations()->OpenStg4Read(path);
    m_stream = std::make_shared<stg_stream_t>(device);
    m_blocksRw = std::make_shared<stg_blocks_rw_t>(m_stream);
    m_readOnly = true;
    // The true flag is passed on to the block reader for each FIB; a normal open passes false.
    ParseDirectory(m_stream->GetSize(), kAnyVersion, true, log_context(m_policy));
    trace.finish_with_message("Storage was opened.");
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Cannot open the storage in the tools mode. Storage: [%1].", path, e);
  }
}

void storage_t::OpenInToolsMode(const backup::SStorageSpec& spec) { OpenInToolsMode(spec.path); }

// Expects the stream to be set up already, as Open does. The file is grown before the directory is
// saved, so that the space for it exists when it is written.
void storage_t::CreateEmptyStorage() {
  try {
    logging::trace_t trace(stg(), "Initializing storage directory...");
    GrowStorage(kDirectorySpare);
    SaveDirectory(true);
    trace.finish_with_message("Storage directory initialized.");
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Cannot create empty storage directory. Storage path: [%1].", GetStoragePath(), e);
  }
}

}  // namespace stglib::kolvafs
