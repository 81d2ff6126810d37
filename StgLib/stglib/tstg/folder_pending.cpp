// Folder operations whose implementation lands in its own file; each group below moves out as it
// is built.
#include <string>

#include "StgLib/stglib/tstg/folder.h"
#include "core/exc/exceptions.h"

namespace stglib::tstg {

namespace {
[[noreturn]] void NotBuilt(const char* what) {
  throw exc::runtime_exc_t("Folder operation %1 is not available in this build.", std::string(what));
}
}  // namespace

// --- folder updates ---

std::shared_ptr<IIntFib> CFolder::BeginIntFIBWrite(const std::string&, const std::shared_ptr<shared::CFibSrcRestoreInfo>&,
                                                   const std::shared_ptr<SFibRecordOptions>&) {
  NotBuilt("BeginIntFIBWrite");
}

std::shared_ptr<IFib> CFolder::BeginExtFIBWrite(const std::string&, const SExtFibAttachSpec&) {
  NotBuilt("BeginExtFIBWrite");
}

std::shared_ptr<IPatch> CFolder::BeginPatchWrite(const std::string&, const std::shared_ptr<IFibSummary>&,
                                                 const std::shared_ptr<SFibRecordOptions>&) {
  NotBuilt("BeginPatchWrite");
}

std::shared_ptr<IIncrement> CFolder::BeginIncrementWrite(const std::string&, const std::shared_ptr<SFibRecordOptions>&) {
  NotBuilt("BeginIncrementWrite");
}

std::shared_ptr<IIncrement> CFolder::BeginNewIncrementWrite(const std::string&, std::uint64_t,
                                                            const std::shared_ptr<cnt::CPropsDictionary>&,
                                                            const std::shared_ptr<SFibRecordOptions>&) {
  NotBuilt("BeginNewIncrementWrite");
}

void CFolder::SetIntFibUndirInfo(const std::string&, const std::shared_ptr<shared::CFibSrcRestoreInfo>&) {
  NotBuilt("SetIntFibUndirInfo");
}

void CFolder::DeleteItems() { NotBuilt("DeleteItems"); }

void CFolder::Delete(const std::string&) { NotBuilt("Delete"); }

void CFolder::RenameItem(const std::string&, const std::string&) { NotBuilt("RenameItem"); }

// --- external FIB metadata import and export ---

void CFolder::SyncExtFibContent(const std::string&) { NotBuilt("SyncExtFibContent"); }

void CFolder::ImportAsExtFib(const std::string&, const std::shared_ptr<shared::CExtFibIdentity>&, std::int32_t,
                             io::IInOut*) {
  NotBuilt("ImportAsExtFib");
}

void CFolder::ImportExtFibMeta(const std::string&, const std::shared_ptr<shared::CExtFibIdentity>&,
                               const std::shared_ptr<cnt::CPropsDictionary>&, std::uint64_t,
                               const std::shared_ptr<digest::digests_array_t>&) {
  NotBuilt("ImportExtFibMeta");
}

std::shared_ptr<CExtFibImporter> CFolder::BeginExtFibMetaImport(const std::string&) {
  NotBuilt("BeginExtFibMetaImport");
}

void CFolder::ImportToIntFib(const std::string&, const std::shared_ptr<shared::CExtFibIdentity>&, std::int32_t,
                             io::IInOut*) {
  NotBuilt("ImportToIntFib");
}

void CFolder::ExportExtFibMeta(const std::string&, std::uint64_t&, std::shared_ptr<cnt::CPropsDictionary>&,
                               std::shared_ptr<digest::digests_array_t>&) {
  NotBuilt("ExportExtFibMeta");
}

void CFolder::EraseExtFibMeta(const std::string&) { NotBuilt("EraseExtFibMeta"); }

// --- increment transformation ---

void CFolder::TransformIncrementToIntFIB(const std::string&) { NotBuilt("TransformIncrementToIntFIB"); }

}  // namespace stglib::tstg
