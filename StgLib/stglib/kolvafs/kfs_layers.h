// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "StgLib/stglib/kolvafs/patch_indexes.h"
#include "StgLib/stglib/kolvafs/stg_records.h"
#include "StgLib/stglib/shared/restorepoint/file_layer.h"
#include "StgLib/stglib/shared/stgfile/stg_extent.h"
#include "io/file/file_io_dev.h"
#include "io/pool/pooled_buffer.h"

// The FIBs and patches of a legacy storage as file layers of the restore side. Each exports
// itself into a file restore point as one restore layer over the file that holds its blocks
// and one descriptor for every block that no layer exported earlier supplied.
namespace stglib::kolvafs {

// The block facts every layer of a legacy storage shares: 1 MiB blocks, no cluster alignment,
// and the MD5 digest of a 1 MiB zero block, by which exported zero blocks become sparse ones.
// Copies share one pooled digest buffer.
class block_geometry_t {
 public:
  block_geometry_t();

  std::uint64_t GetStdBlockSize() const;
  std::uint8_t GetClusterAlign() const { return 0; }
  const pool::pooled_buffer_t& GetZeroBlockDigest() const { return m_zeroBlockDigest; }
  // Same length and bytes as the zero-block digest.
  bool IsZeroBlockDigest(const digest_t& digest) const;

 private:
  pool::pooled_buffer_t m_zeroBlockDigest;
};

// The legacy storage file, or an external FIB's file, as a storage extent. A read is a seek and a
// read on a device that the storage and all its layers share, so every extent of one storage
// takes the storage's one lock around the pair.
class CKfsStgExtent : public io::stg::IStgExtent {
 public:
  CKfsStgExtent(std::string storageName, io::file::file_io_dev_ptr_t device, std::shared_ptr<std::mutex> lock);

  // The whole size or an exception naming the storage, the offset and both counts.
  void Read(std::uint64_t offset, void* buffer, std::uint64_t size) override;
  // Not implemented: legacy blocks are read at once.
  void ReadAsync(std::uint64_t offset, void* buffer, std::uint64_t size,
                 const std::shared_ptr<io::disk::IAsyncIoTask>& task) override;
  // Not implemented.
  std::shared_ptr<io::stg::IStgDataSource> GetDataSource(std::uint64_t& offset, std::uint64_t& size) override;
  // Fails: "Not supported.".
  stglib::CStgPath GetStgExtentPath() override;
  std::uint64_t GetFileSize() override;

 private:
  std::string m_storageName;
  io::file::file_io_dev_ptr_t m_device;
  std::shared_ptr<std::mutex> m_lock;
};

// What the three layers share: a FIB record, the storage's name, an extent and the geometry.
// Read-only; no lock of their own.
class CKfsLayerBase : public shared::IFileLayer {
 public:
  // The source file size, or the FIB size when none is recorded.
  std::uint64_t GetSrcFileSize() override;
  std::uint64_t GetStdBlockSize() override;
  std::uint8_t GetClusterAlign() override;
  // A new empty dictionary.
  std::shared_ptr<cnt::CPropsDictionary> GetProps() override;
  // Not implemented.
  std::shared_ptr<shared::IStgItemFingerprintProvider> GetFingerprintsFL() override;

 protected:
  CKfsLayerBase(file_item_ptr_t fib, std::string storageName, io::file::file_io_dev_ptr_t device,
                const block_geometry_t& geometry, std::shared_ptr<std::mutex> lock);

  // Updates the file size, registers a restore layer over the extent and returns its number.
  std::uint16_t AddLayer(shared::IFileRestorePoint& restorePoint);

  file_item_ptr_t m_fib;
  std::string m_storageName;
  std::shared_ptr<CKfsStgExtent> m_extent;
  block_geometry_t m_geometry;
};

// An internal FIB: KSF blocks in the storage file.
class CKfsIntFib : public CKfsLayerBase {
 public:
  CKfsIntFib(file_item_ptr_t fib, std::string storageName, io::file::file_io_dev_ptr_t device,
             const block_geometry_t& geometry, std::shared_ptr<std::mutex> lock);

  void ExportFileBase(const std::shared_ptr<shared::IFileRestorePoint>& restorePoint, bool forceExport) override;
  // Logs that legacy backups cannot do it.
  void ReplaceArchBlocksByGroundBlocks(const std::shared_ptr<shared::IFileRestorePoint>& restorePoint) override;
};

// An external FIB: raw blocks at their offsets of the FIB's own file.
class CKfsExtFib : public CKfsLayerBase {
 public:
  CKfsExtFib(file_item_ptr_t fib, std::string storageName, io::file::file_io_dev_ptr_t device,
             const block_geometry_t& geometry, std::shared_ptr<std::mutex> lock);

  void ExportFileBase(const std::shared_ptr<shared::IFileRestorePoint>& restorePoint, bool forceExport) override;
  // Logs that legacy replicas cannot do it.
  void ReplaceArchBlocksByGroundBlocks(const std::shared_ptr<shared::IFileRestorePoint>& restorePoint) override;
};

// A patch of a rollback storage: RBK blocks in the storage file, block k standing for the file
// block its index entry k names.
class CKfsPatch : public CKfsLayerBase {
 public:
  CKfsPatch(file_item_ptr_t fib, patch_index_ptr_t index, std::string storageName, io::file::file_io_dev_ptr_t device,
            const block_geometry_t& geometry, std::shared_ptr<std::mutex> lock);

  void ExportFileBase(const std::shared_ptr<shared::IFileRestorePoint>& restorePoint, bool forceExport) override;
  // Logs that a legacy patch cannot do it.
  void ReplaceArchBlocksByGroundBlocks(const std::shared_ptr<shared::IFileRestorePoint>& restorePoint) override;

 private:
  patch_index_ptr_t m_index;
};

}  // namespace stglib::kolvafs
