// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/kolvafs_link.h"
#include "StgLib/stglib/shared/restorepoint/file_restore_point.h"
#include "backup/recorders/b_recorder.h"
#include "backup/recorders/fib_record_handle.h"
#include "backup/recorders/fib_recording_item.h"
#include "backup/recorders/synth_backup_spec.h"
#include "backup/recorders/trad_backup_spec.h"
#include "fs/writer/seq_fileblocks_writer.h"
#include "io/area/area_read_dev.h"
#include "io/block/compression_spec.h"
#include "io/cnt/props_dictionary.h"
#include "restore/file_restore.h"
#include "restore/file_restore_stream.h"
#include "restore/rp_spec.h"
#include "tests/support/chain_writer.h"
#include "tests/support/temp_dir.h"
#include "transfer/transmission_cfg.h"
#include "transfer/transmission_pipe.h"

// Backups written and restored through a backup apartment's recorders and restore points.
namespace mtaapttest {

inline constexpr const char* kFolder = testsupport::chain_writer_t::kFolder;
inline constexpr const char* kFile = testsupport::chain_writer_t::kFile;

inline stglib::CKolvafsLink link_of(const std::string& storagePath, const std::string& name = kFile) {
  stglib::CKolvafsLink link;
  link.storagePath = storagePath;
  link.folder = kFolder;
  link.name = name;
  return link;
}

// A synthetic backup into the storage, keeping what it overwrites in the rollback storage when
// one is named.
inline std::shared_ptr<backup::IBackupSpec> synth_spec(const std::string& target, const std::string& rollback = "",
                                                       const std::string& name = kFile) {
  return std::make_shared<backup::CSynthBackupSpecV3>(
      link_of(target, name),
      rollback.empty() ? nullptr : std::make_shared<stglib::CKolvafsLink>(link_of(rollback, name)), false, false, false,
      io::block::crypto_policy_t());
}

// A full backup into the storage: no previous backups are read.
inline std::shared_ptr<backup::IBackupSpec> full_spec(const std::string& target, const std::string& name = kFile) {
  return std::make_shared<backup::CTradBackupSpecV5>(false, link_of(target, name), false, io::block::crypto_policy_t());
}

// An increment into the target over the previous backups, newest first.
inline std::shared_ptr<backup::IBackupSpec> increment_spec(const std::vector<std::string>& previous,
                                                           const std::string& target, const std::string& name = kFile) {
  std::vector<stglib::CKolvafsLink> links;
  for (const auto& path : previous) links.push_back(link_of(path, name));
  return std::make_shared<backup::CTradBackupSpecV5>(links, link_of(target, name), false,
                                                     backup::SPrevBackupsAccessMode(), io::block::crypto_policy_t());
}

inline stglib::tstg::SFibRecordOptions lz4_options() {
  stglib::tstg::SFibRecordOptions options;
  options.Dedup = false;
  options.Compression =
      io::block::compression_spec_t(io::block::compression_spec_t::kExact, io::block::kCompressionLz4);
  return options;
}

// One run of the image into the recorder under the name, through the write pipeline.
inline void back_up(backup::IBRecorder& recorder, const std::string& image, std::uint64_t blockSize,
                    const std::string& name = kFile, const stglib::tstg::SFibRecordOptions& options = lz4_options()) {
  backup::SFibRecordingItem item;
  item.name = name;
  item.options = options;
  const auto handle = recorder.StartFibRecording(item, false);
  auto props = std::make_shared<cnt::CPropsDictionary>();
  props->SetUInt64("size", image.size());
  handle->SetProps(props);
  const auto cfg =
      testsupport::backup_pipeline_cfg(blockSize, handle->IsIncremental() ? handle->GetDigests() : nullptr);
  // The file's size comes from the end of the last area: unchanged tail blocks must reach it.
  cfg->DisableBlocksSkipping();
  alglib::transmission::RunFileTransmission(
      io::area::baseimpl::CreateBasicAreaReaderFromMemory(blockSize, image.data(), image.size()),
      handle->GetAreaWriter(), cfg);
}

// The restore point of the storages' folders, the restore point's own backup file first.
inline std::shared_ptr<restore::CRPSpec> spec_of(const std::vector<std::string>& paths) {
  std::vector<stglib::CStgItemPath> items;
  for (const auto& path : paths) items.emplace_back(stglib::CStgPath(path), kFolder);
  return std::make_shared<restore::CRPSpec>(items);
}

// What the stream hands out, written into a file through the transmission pipeline and read back.
inline std::string restore_bytes(const std::shared_ptr<restore::IFileRestoreStream>& stream,
                                 const std::string& target) {
  const auto writer = restore::CreateItemTargetWriter(target, *stream);
  auto cfg = std::make_shared<alglib::transmission::transmission_cfg_t>(stream->GetBlockSize(), 0);
  cfg->SetCompression(io::block::kCompressionNone);
  cfg->EnableOrdering();
  alglib::transmission::RunFileTransmission(stream, writer, cfg);
  return testsupport::read_file(target);
}

inline std::string restore_bytes(const std::shared_ptr<stglib::shared::IFileRestorePoint>& point,
                                 const std::string& target) {
  return restore_bytes(std::make_shared<restore::CFileRestoreStream>(point), target);
}

}  // namespace mtaapttest
