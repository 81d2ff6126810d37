// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "StgLib/stglib/cache/stgs_cache.h"
#include "StgLib/stglib/shared/stgfile/ht_stg_file.h"
#include "StgLib/stglib/shared/stgfile/stg_partition_layer.h"
#include "StgLib/stglib/stg_item_path.h"
#include "StgLib/stglib/stg_path.h"
#include "StgLib/stglib/tstg/fib_record_options.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/stg.h"
#include "StgLib/stglib/tstg/stg_entry_points.h"
#include "backup/recorders/b_recorder.h"
#include "backup/recorders/fib_record_handle.h"
#include "backup/recorders/fib_recording_item.h"
#include "backup/recorders/synth_b_recorder.h"
#include "backup/recorders/trad_b_recorder.h"
#include "core/synch/completion_port.h"
#include "crypto/crypter/crypt_processor.h"
#include "crypto/crypter/password_key_sets.h"
#include "crypto/keyset.h"
#include "crypto/keyset_collection.h"
#include "io/area/area.h"
#include "io/area/area_read_dev.h"
#include "io/area/area_write_dev.h"
#include "io/area/async_area_processor.h"
#include "io/block/compression_spec.h"
#include "io/cnt/props_dictionary.h"
#include "io/file/host_file_ops.h"
#include "io/throttling.h"
#include "transfer/transmission_cfg.h"
#include "transfer/transmission_pipe.h"

// Backup chains written by the backup recorders through the write pipeline, one image per run,
// named the way chain discovery finds them. A forward chain is a full backup followed by
// increments of the traditional recorder, each reading the previous backups' digests so that only
// changed blocks are written. A reverse chain is a synthetic full backup updated in place, every
// run keeping what it overwrote in a rollback file named after the point it brings back, the full
// backup renamed after the newest point. Either may be encrypted under a password's key sets.
// Needs a storage library context that opens host paths.
namespace testsupport {

// The crypt stage of a backup into a password-protected storage: the pipeline's own encryptor
// takes only session and meta key sets, so the storage key set encrypts each area on its way in.
class crypting_area_writer_t : public io::area::area_write_dev_t {
 public:
  crypting_area_writer_t(const crypto::keyset_ptr_t& keySet, std::shared_ptr<io::area::area_write_dev_t> target)
      : m_target(std::move(target)) {
    auto keySets = std::make_shared<crypto::CKeySetCollection>();
    keySets->PushBack(keySet);
    m_crypter = alglib::crypter::crypt_processor_t::factory_t(keySet->GetId(), keySets, 1).Create();
    m_crypter->OnThreadEnter();
  }
  std::string GetName() override { return m_target->GetName(); }
  void ProcessArea(const io::area::area_ptr_t& area) override {
    if (area->GetType() == io::area::kAreaData) m_crypter->Process(area);
    m_target->ProcessArea(area);
  }
  void Finalize(const std::shared_ptr<synch::i_completion_port>& port) override { m_target->Finalize(port); }

 private:
  std::shared_ptr<io::area::area_processor_t> m_crypter;
  std::shared_ptr<io::area::area_write_dev_t> m_target;
};

// Digests, LZ4 and ordering; blocks whose digest equals the filter's become unchanged areas.
inline alglib::transmission::transmission_cfg_ptr_t backup_pipeline_cfg(
    std::uint64_t blockSize, std::shared_ptr<digest::digests_array_t> filter) {
  auto cfg = std::make_shared<alglib::transmission::transmission_cfg_t>(blockSize, 0);
  cfg->SetCpuNumber(2);
  cfg->EnableDigestsCalc();
  cfg->SetCompression(io::block::kCompressionLz4);
  cfg->EnableOrdering();
  if (filter) cfg->SetFilterDigests(std::move(filter));
  return cfg;
}

class chain_writer_t {
 public:
  enum class kind_t { forward, reverse };
  static constexpr const char* kFolder = "vm";
  static constexpr const char* kFile = "disk.img";

  // `keys` null: a plain chain. The files go into `dir`, their names start with `job`.
  chain_writer_t(std::string dir, std::string job, kind_t kind, std::uint64_t blockSize = 65536,
                 const alglib::crypter::SPasswordKeySets* keys = nullptr)
      : m_dir(std::move(dir)), m_job(std::move(job)), m_kind(kind), m_blockSize(blockSize), m_keys(keys) {}

  // Backs the image up as the chain's next point.
  void Append(const std::string& image) {
    const std::size_t point = m_files.size();
    if (m_kind == kind_t::forward) {
      const std::string path = Name(point, point == 0 ? "ksf" : "ksi");
      CreateStorage(path);
      std::vector<stglib::CStgItemPath> previous;
      for (auto it = m_files.rbegin(); it != m_files.rend(); ++it) previous.push_back(FolderIn(*it));
      auto cache = std::make_shared<stglib::cache::CStgsCache>();
      Record(std::make_shared<backup::CTradBRecorder>(previous, FolderIn(path), std::vector<std::string>{kFile},
                                                      backup::SPrevBackupsAccessMode(), cache,
                                                      std::make_shared<io::CRepositoryThrottlingCtx>()),
             cache, image);
      m_files.push_back(path);
      return;
    }
    if (point == 0) {
      const std::string full = Name(0, "ksf");
      CreateStorage(full);
      RecordSynth(full, nullptr, image);
      m_files.push_back(full);
      return;
    }
    // The rollback takes the name of the point it brings back; the full backup that of the newest.
    const std::string rollback = Name(point - 1, "ksr");
    CreateStorage(rollback);
    const std::string full = m_files.back();
    const stglib::CStgItemPath rollbackFolder = FolderIn(rollback);
    RecordSynth(full, &rollbackFolder, image);
    const std::string renamed = Name(point, "ksf");
    if (std::rename(full.c_str(), renamed.c_str()) != 0)
      throw std::runtime_error("cannot rename " + full + " to " + renamed);
    m_files.back() = rollback;
    m_files.push_back(renamed);
  }

  // The file that chain discovery starts from to reach point `point` (0 the oldest).
  const std::string& FileOf(std::size_t point) const { return m_files.at(point); }
  // Every file of the chain, oldest point first.
  const std::vector<std::string>& Files() const { return m_files; }
  std::uint64_t GetBlockSize() const { return m_blockSize; }

 private:
  std::string Name(std::size_t point, const char* extension) const {
    // One day a point: names that repeat would put two points into one file.
    if (point >= 28) throw std::out_of_range("a test chain holds at most 28 points");
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "D2026-12-%02uT220000.", static_cast<unsigned>(point + 1));
    return m_dir + "/" + m_job + stamp + extension;
  }
  static stglib::CStgItemPath FolderIn(const std::string& path) {
    return stglib::CStgItemPath(stglib::CStgPath(path), kFolder);
  }

  // An empty storage, holding the key sets first when the chain is encrypted: every encrypted
  // block names one.
  void CreateStorage(const std::string& path) const {
    std::remove(path.c_str());
    const auto layer = std::make_shared<stglib::shared::CNormalStgPartitionLayer>(
        std::make_shared<stglib::shared::CHtStgFile>(stglib::CStgPath(path), io::hostfile::open_always(path)),
        std::make_shared<io::CRepositoryThrottlingCtx>());
    const auto storage = stglib::tstg::CreateStg(layer, nullptr, nullptr, m_blockSize, 0);
    if (m_keys != nullptr) storage->UpdateKeySet(m_keys->stored);
    storage->GetMetaPtr()->Flush(false, std::string());
    storage->Close();
  }

  void RecordSynth(const std::string& full, const stglib::CStgItemPath* rollback, const std::string& image) {
    auto cache = std::make_shared<stglib::cache::CStgsCache>();
    Record(std::make_shared<backup::CSynthBRecorder>(
               FolderIn(full), rollback ? std::make_shared<stglib::CStgItemPath>(*rollback) : nullptr, cache, nullptr,
               std::make_shared<io::CRepositoryThrottlingCtx>()),
           cache, image);
  }

  // One run of the image into the recorder's item; the storages close with the cache.
  void Record(std::shared_ptr<backup::IBRecorder> recorder, const std::shared_ptr<stglib::cache::CStgsCache>& cache,
              const std::string& image) {
    try {
      backup::SFibRecordingItem item;
      item.name = kFile;
      item.options = Options();
      // Unchanged blocks skip the recorder: only the size tells it where the file ends.
      item.itemSize = image.size();
      const auto handle = recorder->StartFibRecording(item, false);
      auto props = std::make_shared<cnt::CPropsDictionary>();
      props->SetUInt64("size", image.size());
      handle->SetProps(props);
      std::shared_ptr<io::area::area_write_dev_t> writer = handle->GetAreaWriter();
      if (m_keys != nullptr) writer = std::make_shared<crypting_area_writer_t>(m_keys->storage, writer);
      const auto cfg = backup_pipeline_cfg(m_blockSize, handle->IsIncremental() ? handle->GetDigests() : nullptr);
      alglib::transmission::RunFileTransmission(
          io::area::baseimpl::CreateBasicAreaReaderFromMemory(m_blockSize, image.data(), image.size()), writer, cfg);
    } catch (...) {
      recorder.reset();
      cache->CloseAll();
      throw;
    }
    recorder.reset();
    cache->CloseAll();
  }

  stglib::tstg::SFibRecordOptions Options() const {
    stglib::tstg::SFibRecordOptions options;
    options.Dedup = false;
    options.Compression =
        io::block::compression_spec_t(io::block::compression_spec_t::kExact, io::block::kCompressionLz4);
    if (m_keys != nullptr) options.CryptoPolicy = io::block::crypto_policy_t(true, m_keys->storage->GetId(), true);
    return options;
  }

  std::string m_dir;
  std::string m_job;
  kind_t m_kind;
  std::uint64_t m_blockSize;
  const alglib::crypter::SPasswordKeySets* m_keys;
  std::vector<std::string> m_files;
};

}  // namespace testsupport
