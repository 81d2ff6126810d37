#include "cli/dir_doc.h"

#include "cli/vm_summary.h"
#include "core/exc/exceptions.h"

namespace doc {

void CDirVmInfo::AddFile(std::shared_ptr<CDirVmFile> file) { m_files.push_back(std::move(file)); }

void CDirVmInfo::SetSummary(std::shared_ptr<CVmSummary> summary) { m_summary = std::move(summary); }

std::shared_ptr<CVmSummary> CDirVmInfo::GetSummary() const {
  if (!m_summary) throw exc::runtime_exc_t("Summary is empty");
  return m_summary;
}

std::string CDirVmInfo::GetVmName() const { return GetSummary()->GetVmName(); }

std::string CDirVmInfo::GetHostName() const { return GetSummary()->GetHostName(); }

std::string CDirVmInfo::GetObjectId() const { return GetSummary()->GetObjectId(); }

}  // namespace doc
