#pragma once

#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/kolvafs_link.h"

namespace doc {

class CVmSummary;

// One backed-up file of a machine: a copy of its item link, whole. The
// file's name is the link's item name.
class CDirVmFile {
 public:
  explicit CDirVmFile(const stglib::CKolvafsLink& link) : m_link(link) {}
  const stglib::CKolvafsLink& GetLink() const { return m_link; }
  const std::string& GetFileName() const { return m_link.name; }

 private:
  stglib::CKolvafsLink m_link;
};

// One machine of the contents document: its summary, once a summary item
// was read, and its files in the order they were added.
class CDirVmInfo {
 public:
  using files_t = std::vector<std::shared_ptr<CDirVmFile>>;

  void AddFile(std::shared_ptr<CDirVmFile> file);
  void SetSummary(std::shared_ptr<CVmSummary> summary);
  // This and the three copies below throw exc::runtime_exc_t "Summary is
  // empty" while no summary is set.
  std::shared_ptr<CVmSummary> GetSummary() const;
  std::string GetVmName() const;
  std::string GetHostName() const;
  std::string GetObjectId() const;
  const files_t& GetFiles() const { return m_files; }

 private:
  std::shared_ptr<CVmSummary> m_summary;
  files_t m_files;
};

}  // namespace doc
