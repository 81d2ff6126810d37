// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "StgLib/stglib/obj_stg/obj_stg.h"

namespace stglib::shared {
class IStgPartitionLayer;
}
namespace stglib::tstg {
class CMetaFlushRegulator;
class CStgInternal;
class IFolder;
}  // namespace stglib::tstg

namespace stglib::obj_stg::impl {

// An object storage over a storage of the current format. Its flush regulator holds back every
// metadata flush but the commit of Update, so changes become durable a whole batch at a time.
// One lock serialises listing, reading and updating; the updater operations run only inside
// Update, which holds it.
class CObjStg final : public IObjStg, public IObjStgUpdater {
 public:
  static std::shared_ptr<IObjStg> Create(const std::shared_ptr<shared::IStgPartitionLayer>& layer,
                                         std::uint64_t stdBlockSize, std::uint8_t clusterAlign);
  // With `check`, a file longer than the committed metadata end is cut back to it.
  static std::shared_ptr<IObjStg> Open(const std::shared_ptr<shared::IStgPartitionLayer>& layer, bool check);

  // "Another flush regulator is set." for internals that already have one.
  explicit CObjStg(std::shared_ptr<tstg::CStgInternal> internals);
  ~CObjStg() override;
  CObjStg(const CObjStg&) = delete;
  CObjStg& operator=(const CObjStg&) = delete;

  void EnumDirectories(const SObjPath& parent, std::vector<SObjPath>& out) override;
  void EnumObjects(const SObjPath& parent, std::vector<SObjPath>& out) override;
  std::shared_ptr<buffers::IDataBuffer> ReadObject(const SObjPath& path) override;
  SObjPath UnsupportedLockedOp() override;
  void Update(const std::vector<std::shared_ptr<IObjStgUpdate>>& updates) override;
  std::uint64_t GetStorageFileSize() override;
  void GetMetrics(SObjStgMetrics& metrics) override;

  void CreateDirectory(const SObjPath& path) override;
  void RemoveDirectory(const SObjPath& path) override;
  void RenameDirectory(const SObjPath& path, const std::string& newName) override;
  void WriteObject(const SObjPath& path, const std::shared_ptr<buffers::IDataBuffer>& data) override;
  void UnsupportedOp() override;
  void DeleteObject(const SObjPath& path) override;

 private:
  void Enum(const SObjPath& parent, std::uint32_t kind, std::vector<SObjPath>& out);
  std::shared_ptr<tstg::IFolder> OpenDirectory(const std::vector<std::string>& components);
  void Commit();
  // "... must be reopened ..." once an Update has failed.
  void CheckUsable() const;
  const std::string& StgText() const;

  std::mutex m_lock;
  std::shared_ptr<tstg::CStgInternal> m_internals;
  std::shared_ptr<tstg::CMetaFlushRegulator> m_regulator;
  // Set when an Update failed: its earlier changes sit uncommitted in the metadata, and the
  // next commit would make part of a batch the caller saw fail durable.
  std::atomic<bool> m_failed{false};
};

}  // namespace stglib::obj_stg::impl
