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

// --- external FIB metadata import and export ---

void CFolder::SyncExtFibContent(const std::string&) { FolderOpNotBuilt("SyncExtFibContent"); }

void CFolder::ImportAsExtFib(const std::string&, const std::shared_ptr<shared::CExtFibIdentity>&, std::int32_t,
                             io::IInOut*) {
  FolderOpNotBuilt("ImportAsExtFib");
}

void CFolder::ImportExtFibMeta(const std::string&, const std::shared_ptr<shared::CExtFibIdentity>&,
                               const std::shared_ptr<cnt::CPropsDictionary>&, std::uint64_t,
                               const std::shared_ptr<digest::digests_array_t>&) {
  FolderOpNotBuilt("ImportExtFibMeta");
}

std::shared_ptr<CExtFibImporter> CFolder::BeginExtFibMetaImport(const std::string&) {
  FolderOpNotBuilt("BeginExtFibMetaImport");
}

void CFolder::ImportToIntFib(const std::string&, const std::shared_ptr<shared::CExtFibIdentity>&, std::int32_t,
                             io::IInOut*) {
  FolderOpNotBuilt("ImportToIntFib");
}

void CFolder::ExportExtFibMeta(const std::string&, std::uint64_t&, std::shared_ptr<cnt::CPropsDictionary>&,
                               std::shared_ptr<digest::digests_array_t>&) {
  FolderOpNotBuilt("ExportExtFibMeta");
}

void CFolder::EraseExtFibMeta(const std::string&) { FolderOpNotBuilt("EraseExtFibMeta"); }

// --- increment transformation ---

void CFolder::TransformIncrementToIntFIB(const std::string&) { FolderOpNotBuilt("TransformIncrementToIntFIB"); }

}  // namespace stglib::tstg
