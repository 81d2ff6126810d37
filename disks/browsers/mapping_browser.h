// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A disk of several files (a VHD with its parents) records their paths
// inside itself. When the files lie elsewhere, a shadow specification says
// where each recorded path really is; the mapping browser opens files by
// full path through another browser with the shadow in place of a mapped
// path. The reopen browser is the host browser whose files reopen
// themselves after failures (the Windows build's file objects; in this
// build plain host files).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/filesys/filesys_browser.h"

namespace filesys {

// Immutable once parsed; shared by the browsers and the disk opened through them.
class mapping_browser_file_spec_t {
 public:
  struct record_t {
    std::wstring path;
    std::wstring shadow;
    bool autoRecovery = false;
  };

  std::wstring Path(std::size_t index) const;
  std::wstring ShadowPath(std::size_t index) const;
  // The shadow of the first record whose path equals this one without
  // regard to case (no other normalisation); else the path itself.
  std::wstring MapPath(const std::wstring& path) const;
  // The file names of the auto-recovery records' paths, in record order.
  std::vector<std::wstring> GetAutoRecoveryNames() const;

  std::vector<std::shared_ptr<record_t>> records;
};

using mapping_browser_file_spec_ptr_t = std::shared_ptr<mapping_browser_file_spec_t>;

// The specification a "consolidatedVhd://<shadowSpec" or "vhdx://<shadowSpec"
// path carries (the prefixes compared with case); empty for any other path.
// Failures gain "Failed to parse mapping browser file specification".
mapping_browser_file_spec_ptr_t ParseMappingBrowserFileSpec(const std::string& path);

class mapping_browser_t : public filesys_browser_t {
 public:
  mapping_browser_t(filesys_browser_ptr_t inner, mapping_browser_file_spec_ptr_t spec);

  std::int32_t GetItemKind(const std::wstring& name) override { return m_inner->GetItemKind(name); }
  // A relative name is not mapped.
  filesys_object_ptr_t OpenFile(const std::wstring& name) override { return m_inner->OpenFile(name); }
  filesys_object_ptr_t OpenFileByFullPath(const std::wstring& path) override;
  std::wstring GetName() override { return m_inner->GetName(); }
  bool IsReadOnly() override { return m_inner->IsReadOnly(); }
  // Maps with the same specification.
  std::shared_ptr<filesys_browser_i> CloneReadOnly() override;

  const mapping_browser_file_spec_ptr_t& GetSpec() const { return m_spec; }

 private:
  filesys_browser_ptr_t m_inner;
  mapping_browser_file_spec_ptr_t m_spec;
};

class host_file_browser_with_reopen_t : public filesys_browser_t {
 public:
  host_file_browser_with_reopen_t(bool readOnly, bool async, bool noCache, std::wstring root);

  // Failures gain "Failed to check whether item '%1' exists.".
  std::int32_t GetItemKind(const std::wstring& name) override;
  filesys_object_ptr_t OpenFile(const std::wstring& name) override;
  // Failures gain "Failed to create file '%1'.".
  filesys_object_ptr_t OpenFileByFullPath(const std::wstring& path) override;
  // "Host file system browser with reopen algorithm".
  std::wstring GetName() override;
  bool IsReadOnly() override { return m_readOnly; }
  std::shared_ptr<filesys_browser_i> CloneReadOnly() override;

  // A bare name, or one in "." (any case), lies under the root; any other
  // name is used as it is.
  std::wstring Resolve(const std::wstring& name) const;

 private:
  bool m_readOnly;
  bool m_async;
  bool m_noCache;
  std::wstring m_root;
};

}  // namespace filesys
