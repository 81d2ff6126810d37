// Folder operations whose implementation lands in its own file; each group below moves out as it
// is built.
#include <string>

#include "StgLib/stglib/tstg/folder.h"
#include "core/exc/exceptions.h"

namespace stglib::tstg {

namespace {
[[noreturn]] void FolderOpNotBuilt(const char* what) {
  throw exc::runtime_exc_t("Folder operation %1 is not available in this build.", std::string(what));
}
}  // namespace

// --- folder updates ---

std::shared_ptr<IIntFib> CFolder::BeginIntFIBWrite(const std::string&,
                                                   const std::shared_ptr<shared::CFibSrcRestoreInfo>&,
                                                   const std::shared_ptr<SFibRecordOptions>&) {
  FolderOpNotBuilt("BeginIntFIBWrite");
}

std::shared_ptr<IFib> CFolder::BeginExtFIBWrite(const std::string&, const SExtFibAttachSpec&) {
  FolderOpNotBuilt("BeginExtFIBWrite");
}

std::shared_ptr<IPatch> CFolder::BeginPatchWrite(const std::string&, const std::shared_ptr<IFibSummary>&,
                                                 const std::shared_ptr<SFibRecordOptions>&) {
  FolderOpNotBuilt("BeginPatchWrite");
}

std::shared_ptr<IIncrement> CFolder::BeginIncrementWrite(const std::string&,
                                                         const std::shared_ptr<SFibRecordOptions>&) {
  FolderOpNotBuilt("BeginIncrementWrite");
}

std::shared_ptr<IIncrement> CFolder::BeginNewIncrementWrite(const std::string&, std::uint64_t,
                                                            const std::shared_ptr<cnt::CPropsDictionary>&,
                                                            const std::shared_ptr<SFibRecordOptions>&) {
  FolderOpNotBuilt("BeginNewIncrementWrite");
}

void CFolder::SetIntFibUndirInfo(const std::string&, const std::shared_ptr<shared::CFibSrcRestoreInfo>&) {
  FolderOpNotBuilt("SetIntFibUndirInfo");
}

void CFolder::DeleteItems() { FolderOpNotBuilt("DeleteItems"); }

void CFolder::Delete(const std::string&) { FolderOpNotBuilt("Delete"); }

void CFolder::RenameItem(const std::string&, const std::string&) { FolderOpNotBuilt("RenameItem"); }

// --- external FIB metadata import and export ---

// --- increment transformation ---

}  // namespace stglib::tstg
