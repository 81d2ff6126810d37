// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/flr/flrfs_operations.h"

#include <mutex>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/util/path_text.h"
#include "core/util/str_helpers.h"
#include "fs/flr/flr_paths.h"
#include "fs/host/host_file_calls.h"
#include "fs/host/hostfs_operations.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace fslib {
namespace {

constexpr std::string_view kPrefix = "FlrFS://";
constexpr const char* kReadOnly = "FLR FS is read-only platform.";

// A function-local static is built on first use, so the lock is ready even when a static
// initialiser of another source file needs it.
std::mutex& HostMakerLock() {
  static std::mutex lock;
  return lock;
}

flr_host_maker_t& HostMaker() {
  // Behind the same wrapper as every host back-end the factory hands out
  // (on Windows the one that gives paths their long-path form).
  static flr_host_maker_t maker = [] { return hostfs::WrapHostFs(std::make_shared<hostfs::hostfs_operations_t>()); };
  return maker;
}

std::string StripPrefix(const std::string& path) {
  if (path.size() < kPrefix.size() ||
      !util::str_is_equal_no_case(path.substr(0, kPrefix.size()), std::string(kPrefix))) {
    throw exc::runtime_exc_t("Path is not an FLR FS path.");
  }
  return path.substr(kPrefix.size());
}

// Resolves "." and ".." of a mounted path lexically; climbing above the
// mounted root is an escape from the view.
std::string NormaliseMounted(const std::string& path) {
  // Works as a stack of parts: /a/./b/../c ends as /a/c, while /a/../.. finds the stack empty at
  // the second step up and throws.
  std::vector<std::string> kept;
  for (const std::string& part : util::fs_split_path_components(path)) {
    if (part == ".") continue;
    if (part == "..") {
      if (kept.empty()) throw exc::runtime_exc_t("Link target [%1] leads outside the FLR view.", path);
      kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  std::string result;
  for (const std::string& part : kept) result += "/" + part;
  return result.empty() ? "/" : result;
}

// The parent of /a/link is /a and that of /link is the empty string, so the caller can append a
// slash and a target in both cases.
std::string MountedParent(const std::string& mounted) {
  std::vector<std::string> parts = util::fs_split_path_components(mounted);
  if (!parts.empty()) parts.pop_back();
  std::string result;
  for (const std::string& part : parts) result += "/" + part;
  return result;
}

bool Canonical(const std::string& path, std::string& canonical) { return hostfs::hostcall::canonical_path(path, canonical); }

// The kernel follows links in every component of the real path; the file
// that is finally opened must still lie beneath the rule's real folder.
void EnsureInsideRule(const std::string& real, const std::string& ruleRoot) {
  std::string canonicalReal;
  // A path that does not resolve cannot be opened either; the host says why.
  if (!Canonical(real, canonicalReal)) return;
  std::string canonicalRoot;
  // A rule with an empty real folder yields relative real paths, so the working folder is the root
  // they are compared with.
  if (!Canonical(ruleRoot.empty() ? "." : ruleRoot, canonicalRoot)) {
    throw exc::runtime_exc_t("Path [%1] leads outside the FLR view through a symbolic link.", real);
  }
  // A root that ends with its separator ("/", "C:/") is the folder's own prefix.
  const std::string rootFolder =
      !canonicalRoot.empty() && canonicalRoot.back() == '/' ? canonicalRoot : canonicalRoot + "/";
  // Comparing with the trailing separator keeps /restore/10 from counting as inside /restore/1.
  // The root itself has no such separator and needs the equality test.
  const bool inside = canonicalReal == canonicalRoot || canonicalReal.compare(0, rootFolder.size(), rootFolder) == 0;
  if (!inside) throw exc::runtime_exc_t("Path [%1] leads outside the FLR view through a symbolic link.", real);
}

// For operations that look at the entry itself rather than through it: its
// folder must lie beneath the rule's real folder.
void EnsureFolderInsideRule(const std::string& real, const std::string& ruleRoot) {
  // Only the folder part is resolved, for example /restore/1 for /restore/1/link. Resolving the
  // whole path would follow the link and judge its target instead of the entry.
  const std::string::size_type slash = flrpath::LastSeparator(real);
  if (slash == std::string::npos) return;
  // A root folder keeps its separator: "/" and "C:\", not "" and "C:".
  const bool root = slash == 0 || real[slash - 1] == ':';
  EnsureInsideRule(real.substr(0, root ? slash + 1 : slash), ruleRoot);
}

}  // namespace

// Views made by the default constructor share this one table, so a rule added later also applies
// to views that already exist.
std::shared_ptr<CFLRContext> GetProcessFLRContext() {
  static const std::shared_ptr<CFLRContext> context = std::make_shared<CFLRContext>();
  return context;
}

flr_host_maker_t SetFlrHostMaker(flr_host_maker_t maker) {
  std::lock_guard<std::mutex> lock(HostMakerLock());
  // After the swap the parameter holds the previous maker, which is what gets returned.
  std::swap(HostMaker(), maker);
  return maker;
}

flrfs_operations_t::flrfs_operations_t() : m_context(GetProcessFLRContext()) {
  flr_host_maker_t maker;
  {
    // The maker is copied under the lock and called after its release. The mutex is not recursive,
    // so a maker that itself called SetFlrHostMaker would otherwise deadlock.
    std::lock_guard<std::mutex> lock(HostMakerLock());
    maker = HostMaker();
  }
  if (!maker) throw exc::runtime_exc_t("The host file system is not available in this build.");
  m_host = maker();
}

flrfs_operations_t::flrfs_operations_t(fs_operations_ptr_t host, std::shared_ptr<CFLRContext> context)
    : m_host(std::move(host)), m_context(std::move(context)) {}

// Turns a missing rule into an exception, so callers can use the result without testing it. Link
// targets are mapped with log off, as TryGetLink writes its own lines.
flrfs_operations_t::mapped_t flrfs_operations_t::MapMounted(const std::string& mountedPath, bool log) {
  mapped_t mapped;
  if (!m_context->MapPath(mountedPath, mapped.real, mapped.ruleRoot)) {
    throw exc::runtime_exc_t("No suitable mapping rule was found for a given path.");
  }
  if (log) logging::channels::fs().info("Mapped file path {on real FS}: '" + mapped.real + "'.");
  return mapped;
}

flrfs_operations_t::mapped_t flrfs_operations_t::MapFlrPath(const std::string& path) {
  const std::string mounted = StripPrefix(path);
  logging::trace_t trace(logging::channels::fs(), "Using FLR context to map file path to real filesystem.");
  logging::channels::fs().info("Original file path (on mounted FS): '" + mounted + "'.");
  const mapped_t mapped = MapMounted(mounted, true);
  // Reached only when a rule applied; a throw from the mapping skips it.
  trace.finish_ok();
  return mapped;
}

std::string flrfs_operations_t::MapToRealPath(const std::string& path) { return MapFlrPath(path).real; }

// Reads the link through the host and reports it in two forms: target is the text for the caller,
// and remapped, when wanted, is the real path together with the rule that produced it. Neither is
// changed when the entry is not a link. OpenFile4Read needs the second form, because the target
// may fall under another rule than the link.
bool flrfs_operations_t::TryGetLink(const std::string& path, std::string& target, mapped_t* remapped) {
  const std::string mounted = StripPrefix(path);
  const mapped_t mappedLink = MapFlrPath(path);
  const std::string& real = mappedLink.real;
  EnsureFolderInsideRule(real, mappedLink.ruleRoot);
  logging::channels::cli().info("<debug>: flrfs_operations_t::TryGetSymLinkInfo(): path = " + path +
                                ", realPath = " + real + ", linkContentsPath = " + target);
  std::string hostTarget;
  if (!m_host->TryGetSymLinkInfo(real, hostTarget)) return false;

  // For a link /etc/alt/x with the target ../y, the parent /etc/alt and the target join to
  // /etc/alt/../y, which normalises to /etc/y and is then mapped.
  if (hostTarget.empty() || hostTarget[0] != '/') {
    // Relative to the link's own folder in the mounted file system, not to
    // the process's working folder.
    if (remapped != nullptr) *remapped = MapMounted(NormaliseMounted(MountedParent(mounted) + "/" + hostTarget), false);
    // Returned as stored. Without remapped the target is not mapped at all, so a relative target
    // that no rule covers is still reported here.
    target = hostTarget;
    return true;
  }

  logging::channels::cli().info("<debug>: flrfs_operations_t::TryGetSymLinkInfo(): link target starts with '/': " +
                                hostTarget);
  // An absolute target names a path of the backed-up machine, not of this host: with / mapped to
  // /restore/1, the target /lib/x becomes /restore/1/lib/x. Here the mapping always runs, so a
  // target without a rule throws even if only the text was asked for.
  const mapped_t mapped = MapMounted(NormaliseMounted(hostTarget), false);
  logging::channels::cli().info("Remapped link to path: [" + mapped.real + "].");
  if (remapped != nullptr) *remapped = mapped;
  target = mapped.real;
  return true;
}

bool flrfs_operations_t::TryGetSymLinkInfo(const std::string& path, std::string& target) {
  return TryGetLink(path, target, nullptr);
}

file_rstream_ptr_t flrfs_operations_t::OpenFile4Read(const std::string& path) {
  mapped_t mapped = MapFlrPath(path);

  std::string target;
  mapped_t linked;
  // One link is followed by hand so that its target goes through the mapping table. Links that
  // remain in the new path are left to the host and are covered by the check below.
  if (TryGetLink(path, target, &linked)) {
    logging::channels::fs().info("File [" + mapped.real + "] is a symbolic link. Link target: [" + target + "].");
    mapped = linked;
  }
  // After a link was followed, this is the rule of the target and not that of the link.
  EnsureInsideRule(mapped.real, mapped.ruleRoot);
  return m_host->OpenFile4Read(mapped.real);
}

file_rstream_ptr_t flrfs_operations_t::OpenFile4ReadWithoutWriteShare(const std::string& path) {
  return OpenFile4Read(path);
}

file_rstream_ptr_t flrfs_operations_t::OpenDisk4Read(const std::string&) {
  throw exc::runtime_exc_t("Disks are not supported by FLR FS platform.");
}

file_wstream_ptr_t flrfs_operations_t::OpenFile4Write(const std::string&, std::uint64_t) {
  throw exc::runtime_exc_t(kReadOnly);
}

file_wstream_ptr_t flrfs_operations_t::CreateNewFile(const std::string&, std::uint64_t, bool) {
  throw exc::runtime_exc_t(kReadOnly);
}

void flrfs_operations_t::CreateDir(const std::string&) { throw exc::runtime_exc_t(kReadOnly); }

bool flrfs_operations_t::IsFileExist(const std::string& path) {
  const mapped_t mapped = MapFlrPath(path);
  // A path that resolves outside the rule's folder throws instead of answering false; one that
  // does not resolve passes on, and the host gives the answer.
  EnsureInsideRule(mapped.real, mapped.ruleRoot);
  return m_host->IsFileExist(mapped.real);
}

void flrfs_operations_t::DeleteFile(const std::string&) { throw exc::runtime_exc_t(kReadOnly); }

bool flrfs_operations_t::IsRenameSupported() { return false; }

void flrfs_operations_t::RenameFile(const std::string&, const std::string&) { throw exc::runtime_exc_t(kReadOnly); }

backup_media_ptr_t flrfs_operations_t::GetBackupMedia() { throw exc::runtime_exc_t("Not supported."); }

util::file_info_t flrfs_operations_t::GetFileMetadata(const std::string& path) {
  const mapped_t mapped = MapFlrPath(path);
  // The last component is not resolved, so a link whose target lies outside the folder does not
  // make this call fail.
  EnsureFolderInsideRule(mapped.real, mapped.ruleRoot);
  logging::channels::cli().info("<debug>: flrfs_operations_t::GetFileMetadata(): filePath = " + path +
                                ", realPath = " + mapped.real);
  return m_host->GetFileMetadata(mapped.real);
}

metadata_status_t flrfs_operations_t::SetFileMetadata(const util::file_info_t&, const std::string&) {
  throw exc::runtime_exc_t(kReadOnly);
}

bool flrfs_operations_t::CreateSymLink(const std::string&, const std::string&) { throw exc::runtime_exc_t(kReadOnly); }

}  // namespace fslib
