// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/disk/disk.h"

namespace filesys {
class filesys_object_i;
}

namespace disklib::vmdk {

// What a monolithicFlat descriptor says: one RW FLAT extent at offset 0.
struct flat_descriptor_t {
  std::uint64_t capacity = 0;
  // As written between the quotes of the extent line.
  std::wstring extentFileName;
};

// Parses descriptor text; the failures name the rule broken.
flat_descriptor_t ParseFlatDescriptor(const std::string& text);
// The descriptor a resize writes: the fixed header and one extent line.
std::string MakeFlatDescriptor(std::uint64_t sectors, const std::wstring& extentFileName);
// Throws unless the extent name, the descriptor's own word, names a file
// right in the descriptor's folder: no separator of either build, no drive,
// stream, "..", or device name.
void CheckExtentFileName(const std::wstring& descriptorPath, const std::wstring& name);
// The folder of an absolute descriptor path that has an extension.
std::wstring DescriptorFolder(const std::wstring& path);

// The files of a disk's folder as the disk opens, replaces and syncs them:
// host files, unless a test gives a folder that cuts its changes.
class flat_vmdk_files_i {
 public:
  flat_vmdk_files_i() = default;
  flat_vmdk_files_i(const flat_vmdk_files_i&) = delete;
  flat_vmdk_files_i& operator=(const flat_vmdk_files_i&) = delete;
  virtual ~flat_vmdk_files_i() = default;

  // An existing file, read-only or read-write.
  virtual std::shared_ptr<filesys::filesys_object_i> Open(const std::wstring& path, bool readOnly) = 0;
  // A new empty file, read-write; fails when anything is at the path.
  virtual std::shared_ptr<filesys::filesys_object_i> Create(const std::wstring& path) = 0;
  // Puts `from` in the place of the file at `to`.
  virtual void Rename(const std::wstring& from, const std::wstring& to) = 0;
  // A missing file is no error.
  virtual void Remove(const std::wstring& path) = 0;
  // Makes the creations, renames and removals in the folder durable.
  virtual void SyncFolder(const std::wstring& folder) = 0;
};

// The host's files.
std::shared_ptr<flat_vmdk_files_i> HostFlatVmdkFiles();

// A monolithicFlat VMDK: a text descriptor and one flat data file of at
// least the capacity. It can grow and shrink. One thread at a time.
class CVmdkMonolithicFlatDisk : public io::disk::flushable_disk_t {
 public:
  // The path may carry the "MonolithicVmdk://" prefix. Without `files` the
  // disk's files are the host's.
  CVmdkMonolithicFlatDisk(const std::wstring& path, bool readOnly,
                          std::shared_ptr<flat_vmdk_files_i> files = nullptr);
  ~CVmdkMonolithicFlatDisk() override;

  void Read(std::uint64_t offset, std::uint64_t size, void* buffer) override;
  void Write(std::uint64_t offset, std::uint64_t size, const void* buffer) override;
  std::uint64_t GetDiskSize() override { return m_capacity; }
  std::uint64_t SafeGetDiskSize4Log() override { return m_capacity; }
  std::string GetPath4Log() override;
  std::shared_ptr<std::vector<util::rangeset_t>> TryCreateUnaccountedChangesMatrix(
      const std::shared_ptr<io::ctk::ICtkSpec>& spec) override;
  // Rounds up to whole sectors, grows the flat file with zeroes or cuts it,
  // and replaces the descriptor whole. A cut at any step leaves a disk that
  // opens at the old capacity or the new one; when it throws, the capacity
  // is the one the descriptor tells.
  void Resize(std::uint64_t newSize) override;
  bool IsManualExpandRequired() override { return true; }
  void Flush() override;

  const std::wstring& GetFlatPath() const { return m_flatPath; }

 private:
  void GrowFlatFile(std::uint64_t capacity);
  void ReplaceDescriptor(const std::string& text, std::uint64_t capacity);
  std::wstring ReplacementPath() const;
  void RemoveQuietly(const std::wstring& path) noexcept;

  bool m_readOnly;
  std::wstring m_descriptorPath;
  std::wstring m_flatPath;
  std::wstring m_extentFileName;
  std::shared_ptr<flat_vmdk_files_i> m_files;
  std::shared_ptr<filesys::filesys_object_i> m_descriptor;
  std::shared_ptr<filesys::filesys_object_i> m_flat;
  std::uint64_t m_capacity = 0;
};

}  // namespace disklib::vmdk
