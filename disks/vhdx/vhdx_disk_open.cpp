// SPDX-License-Identifier: GPL-3.0-or-later
// Opening a VHDX disk: the structures in their order, the log first, the
// parent chain of a differencing image and the readers and writers.

#include <algorithm>
#include <filesystem>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/checked_cast.h"
#include "core/util/format.h"
#include "core/util/fs_path_name.h"
#include "core/util/path_text.h"
#include "core/util/str_helpers.h"
#include "core/util/text_conv.h"
#include "disks/browsers/mapping_browser.h"
#include "disks/vhdx/vhdx_disk.h"
#include "disks/vhdx/vhdx_region_loader.h"
#include "disks/vhdx/vhdx_storage.h"
#include "fs/path_factory.h"
#include "io/filesys/filesys_browser_with_open_retries.h"
#include "io/filesys/host_file_browser.h"
#include "logging/channels.h"
#include "logging/context/common_lib_ctx.h"
#include "logging/trace.h"

namespace disklib::vhdx {
namespace detail {

// The images of the chain being opened, the child first, and the opens made.
struct vhdx_chain_t {
  // Works as a stack: OpenInChain pushes a path before the image is read and pops it on success
  // and on failure. It therefore holds the images whose opening is still under way, which is what
  // both the depth check and the loop check need.
  std::vector<std::wstring> paths;
  // Only grows, so failed tries count as well. An image can try its parent twice, by the relative
  // and by the absolute path, so the opens may double with each level: 1, 2, 4, 8 and so on. The
  // depth limit alone would not bound that.
  std::size_t opens = 0;
};

}  // namespace detail

namespace {

std::string OpenText(const std::wstring& text) { return util::wstr_to_utf8_safe(text); }

constexpr std::int32_t kOpenRetries = 20;
constexpr std::int32_t kOpenRetryPauseMs = 3;
// The one parent locator type that OpenParent accepts.
const char* const kVhdxParentLocatorType = "{b04aefb7-d19e-4a81-b789-25b8e9445913}";

// A bound of the whole chain: a second try through the absolute parent path
// would meet it again, only later.
class CVhdxChainBoundExc : public exc::runtime_exc_t {
 public:
  using exc::runtime_exc_t::runtime_exc_t;
  // Clone and rethrow both keep the derived type. If they fell back to the base class, the
  // separate handler in OpenParent would not recognise the exception and would try the absolute
  // path after all.
  std::shared_ptr<exc::exc_base_t> clone() const override { return std::make_shared<CVhdxChainBoundExc>(*this); }
  [[noreturn]] void rethrow() const override { throw *this; }
};

std::wstring ImageFolderOf(const std::wstring& path) {
  std::wstring folder;
  std::wstring name;
  util::fs_split_last_w(path, folder, name);
  return folder;
}

std::wstring ImageNameOf(const std::wstring& path) {
  std::wstring folder;
  std::wstring name;
  util::fs_split_last_w(path, folder, name);
  return name;
}

// Whether two image paths name one file, as far as their text tells. A path
// goes to the standard path in the program's UTF-8 form, as the file opens
// take it: the library's own conversion of a wide text follows the locale and,
// under the C locale, throws for any character past ASCII.
bool SameImage(const std::wstring& a, const std::wstring& b) {
  const auto normal = [](const std::wstring& path) {
    // Resolves dots by text alone, so "/vm/a/../base.vhdx" equals "/vm/base.vhdx". The disk is not
    // asked, so two links to one file count as different images; a loop made that way ends at the
    // depth limit.
    const std::filesystem::path normal = util::fs_path_from_utf8(util::wstr_to_utf8(path)).lexically_normal();
    return util::utf8_to_wstr(util::fs_path_to_utf8(normal));
  };
  return util::fs_same_path(normal(a), normal(b));
}

// Subtracting 1 flips the lowest set bit and the zeros below it, so the AND is 0 only if there was
// a single bit: 0x200000 & 0x1FFFFF is 0, while 0x300000 & 0x2FFFFF leaves 0x200000. Zero would
// pass that test and is excluded first.
bool IsPowerOfTwo(std::uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace

void CVhdxDisk::DiskOpen(const std::wstring& path) {
  const std::wstring resolved = fslib::ResolveFsPath(path);
  DiskOpen(std::make_shared<filesys::host_file_browser_t>(ImageFolderOf(resolved), false, false), path);
}

void CVhdxDisk::DiskOpen(const filesys::filesys_browser_ptr_t& browser, const std::wstring& path) {
  // A new chain for each outer open, so the limits and the loop check start afresh. The parents go
  // through OpenInChain directly and share this one.
  detail::vhdx_chain_t chain;
  OpenInChain(browser, path, chain);
}

// The step shared by the child and its parents: it checks the limits, lists the path, runs
// OpenSequence and takes the path off again. When OpenSequence fails, the object is released
// before the exception goes on.
void CVhdxDisk::OpenInChain(const filesys::filesys_browser_ptr_t& browser, const std::wstring& path,
                            detail::vhdx_chain_t& chain) {
  logging::channels::cli().info("Adding create/open file retry logic for disk '" + OpenText(path) + "'.");
  const auto retrying = filesys::filesys_browser_with_open_retries_t::create(browser, kOpenRetries, kOpenRetryPauseMs);
  const std::wstring fullPath = fslib::ResolveFsPath(path);
  // Comes before the checks, so a disk object that was already open is closed even if the new path
  // is then refused.
  if (m_opened) DiskClose();
  // The list does not hold this image yet, so a chain of exactly the maximum length passes and the
  // next image is refused.
  if (chain.paths.size() >= kMaxVhdxChainImages)
    throw CVhdxChainBoundExc("VHDX chain is deeper than %1 images at '%2'.", kMaxVhdxChainImages, OpenText(fullPath));
  // This is a plain runtime error, not a chain bound. If a relative locator leads back to an image
  // already listed, OpenParent still goes on to the absolute path.
  for (const auto& seen : chain.paths)
    if (SameImage(seen, fullPath))
      throw exc::runtime_exc_t("VHDX image '%1' is already in the chain.", OpenText(fullPath));
  if (++chain.opens > kMaxVhdxChainOpens)
    throw CVhdxChainBoundExc("VHDX chain needs more than %1 image opens at '%2'.", kMaxVhdxChainOpens,
                             OpenText(fullPath));
  logging::channels::vhd().info(util::str_format("Opening VHDX by full path: [%1].", OpenText(fullPath)));
  chain.paths.push_back(fullPath);
  try {
    OpenSequence(retrying, fullPath, chain);
  } catch (const std::exception&) {
    // The path is removed on failure too; otherwise a second try for the same parent through the
    // absolute path would be taken for a loop. The bare throw keeps the type, so a chain bound is
    // still recognised one level up.
    chain.paths.pop_back();
    Release();
    throw;
  }
  chain.paths.pop_back();
}

// Loads the structures in the order in which they depend on each other. Members are filled step by
// step, and a throw half-way leaves the cleanup to OpenInChain.
void CVhdxDisk::OpenSequence(const filesys::filesys_browser_ptr_t& browser, const std::wstring& fullPath,
                             detail::vhdx_chain_t& chain) {
  m_fullPath = fullPath;
  m_browser = browser;
  m_readOnly = browser->IsReadOnly();
  m_file = browser->OpenFileByFullPath(fullPath);
  const auto file = std::make_shared<base::CVhdxFilePartition>(m_file);
  m_identifier = region::CVhdxIdentifier::Load(file);
  m_header = region::CVhdxHeader::Load(file, m_readOnly);
  // The format wants a new FileWriteGuid stored before the first change to a file opened for
  // writing, so this precedes the log and all later steps. The flag limits it to once for a loaded
  // header.
  if (!m_readOnly && !m_header->fileWriteGuidRenewed) {
    m_header->SetFileWriteGuid(vhdx_guid_t::Generate());
    m_header->fileWriteGuidRenewed = true;
    m_header->Store();
  }
  m_log = region::CVhdxLog::Load(file, m_header, m_readOnly);
  // The region table, the metadata and the BAT are read through the partition the log hands out,
  // not through the raw file, so the log must be loaded before any of them.
  m_loggedPartition = m_log->GetLoggedPartition();
  m_regionTable = std::make_shared<region::CVhdxRegionTable>(m_loggedPartition);
  m_regionTable->read();
  m_metadata = region::LoadMetadataRegion({m_regionTable, m_loggedPartition});
  m_metadataLoaded = true;
  // Has to stay ahead of the BAT load, whose chunk ratio and block counts derive from the values
  // checked here.
  CheckMetadata();
  m_bat = region::LoadBatRegion({m_regionTable, m_loggedPartition}, DiskChunkRatio(), DiskDataBlockCount(),
                                DiskBitmapBlockCount(), DiskType() != 3);
  m_bat->Validate(static_cast<detail::EVhdxDiskType>(DiskType()));
  m_bitmapCache = std::make_shared<region::CVhdxSectorBitmapCache>(m_bat, m_log->GetDirectPartition(), m_readOnly);
  m_opened = true;
  // Precedes InitDataAccess because the reader, the allocator and the writer of a differencing
  // image take the parent at construction.
  OpenParent(chain);
  InitDataAccess(file);
}

// The table and map loops follow counts derived from these values: a
// damaged metadata region must not make them run for ever or size tables
// of terabytes.
void CVhdxDisk::CheckMetadata() {
  const std::uint64_t size = DiskSize();
  const std::uint32_t block = DiskBlockSize();
  const std::uint32_t sector = DiskLogicalSectorSize();
  // A disk of no bytes would restore a whole image as nothing, without a word.
  if (size == 0) throw exc::runtime_exc_t("VHDx:CVhdxDisk.DiskOpen: Virtual disk size is 0");
  // The limit itself is allowed; only a larger size is refused.
  if (size > region::kMaxVirtualDiskSize)
    throw exc::runtime_exc_t("VHDx:CVhdxDisk.DiskOpen: Virtual disk size [%1] is larger than the format allows [%2]",
                             size, region::kMaxVirtualDiskSize);
  // Both ends are allowed. A size of 3 MB lies within the range but is not a power of two. The
  // disk schemes depend on this as well: they divide one image's block size by another's, which
  // gives a whole number only between powers of two.
  if (!IsPowerOfTwo(block) || block < 1048576 || block > 268435456)
    throw exc::runtime_exc_t("VHDx:CVhdxDisk.DiskOpen: Block size [%1] is not a power of two from 1 Mb to 256 Mb",
                             block);
  if (sector != 512 && sector != 4096)
    throw exc::runtime_exc_t("VHDx:CVhdxDisk.DiskOpen: Logical sector size [%1] is not supported", sector);
  // Follows the sector check, which rules out a division by zero. A size of 1049088 bytes passes
  // with 512-byte sectors but leaves 512 over with 4096-byte ones and is refused.
  if (size % sector != 0)
    throw exc::runtime_exc_t("VHDx:CVhdxDisk.DiskOpen: Virtual disk size [%1] is not a multiple of the sector size [%2]",
                             size, sector);
}

// Tries the relative path first and the recorded absolute path second, then checks that the image
// found is the right one. Returns at once for images that are not differencing, which leaves the
// parent null.
void CVhdxDisk::OpenParent(detail::vhdx_chain_t& chain) {
  if (DiskType() != 3) return;
  const vhdx_guid_t type = m_metadata->GuidProperty("ParentLocator.LocatorType");
  if (!(type == vhdx_guid_t(kVhdxParentLocatorType)))
    throw exc::runtime_exc_t("VHDx:CVhdxDisk.DiskOpen: Parent disk type " + type.ToString() + " is not supported");
  // Parents are opened through a read-only browser even when the child is writable, since changing
  // a parent would spoil its other children.
  const auto parentBrowser = m_browser->CloneReadOnly();
  try {
    const std::wstring relative =
        util::str_trim(m_metadata->WStringProperty("ParentLocator.KeyValue.relative_path"), L" \r\n\t");
    // Thrown to reach the handler below, so that a missing relative path leads to the absolute one
    // like any other failure.
    if (relative.empty()) throw exc::runtime_exc_t("Parent relative path is empty");
    m_parent = OpenParentAt(parentBrowser, ResolveRelativeParentLocator(ImageFolderOf(m_fullPath), relative), chain);
  } catch (const CVhdxChainBoundExc&) {
    throw;
  } catch (const std::exception& e) {
    logging::channels::dsk().info(util::str_format(
        "Unable to open parent disk of disk '%1' using relative path. Trying to open with absolute path.",
        OpenText(m_fullPath)));
    logging::channels::dsk().info(exc::get_user_text(e));
    // Not guarded: if this try fails as well, the exception leaves the method and the child's own
    // open fails.
    m_parent = OpenParentAt(
        parentBrowser,
        ParentPathBesideChild(m_fullPath, m_metadata->WStringProperty("ParentLocator.KeyValue.absolute_win32_path")),
        chain);
  }
  // Stands outside the try block, so an image found by the relative path but with the wrong GUID
  // fails the open and does not lead to the absolute path.
  CheckParentLinkage();
}

std::shared_ptr<CVhdxDisk> CVhdxDisk::OpenParentAt(const filesys::filesys_browser_ptr_t& browser,
                                                   const std::wstring& path, detail::vhdx_chain_t& chain) {
  // Taken before the open, so that the path is held while the parent is read, and handed to the
  // parent only once it is open. If the open throws, the local goes away with the unfinished disk.
  auto hold = CCommonLibCtx::Instance()->HoldDummyPrefix(path);
  auto parent = std::make_shared<CVhdxDisk>();
  parent->OpenInChain(browser, path, chain);
  parent->m_pathHold = std::move(hold);
  return parent;
}

// The parent's DataWriteGuid must equal one of the two linkage values stored in the child. A
// mismatch means that the parent's data was changed after the child was made, so sectors read
// through it could not be relied on.
void CVhdxDisk::CheckParentLinkage() {
  try {
    const vhdx_guid_t parentGuid = m_parent->GetHeader()->GetDataWriteGuid();
    const vhdx_guid_t linkage1(m_metadata->StringProperty("ParentLocator.KeyValue.parent_linkage"));
    if (parentGuid == linkage1) return;
    // Read only when the first value does not match, so a child without a second linkage still
    // opens if the first is right.
    const std::string linkage2Text = m_metadata->StringProperty("ParentLocator.KeyValue.parent_linkage2");
    const vhdx_guid_t linkage2(linkage2Text);
    if (parentGuid == linkage2) return;
    throw exc::runtime_exc_t("Bad disks linkage: Parent.GUID = %1, Parent.Linkage1 = %2, Parent.Linkage2 = %3",
                             parentGuid.ToString(), linkage1.ToString(), linkage2.ToString());
  } catch (const std::exception& e) {
    logging::channels::dsk().error(e.what());
    // Replaces whatever went wrong, an unreadable GUID included, with one message for the user;
    // the details are in the log line above.
    throw exc::runtime_exc_t(
        "Virtual disks chain is corrupted (parent and child <DataWriteGuid> fields are different, first invalid disk "
        "in chain is [%1]).",
        GetBaseName4Log());
  }
}

void CVhdxDisk::InitDataAccess(const std::shared_ptr<base::CVhdxFilePartition>& file) {
  const base::partition_ptr_t direct = m_log->GetDirectPartition();
  const std::uint32_t blockSize = util::checked_cast<std::uint32_t>(std::uint64_t{DiskBlockSize()});
  const bool difference = DiskType() == 3;
  if (difference)
    m_reader = std::make_shared<data::CDiffVhdxDataReader>(blockSize, DiskLogicalSectorSize(), direct, m_bat,
                                                           m_bitmapCache, m_parent);
  else
    m_reader = std::make_shared<data::CBaseVhdxDataReader>(direct, m_bat);
  // A read-only disk, such as a parent, ends here with a reader and gets no writer, allocator or
  // resizer. CreateStorageMap would throw for it.
  if (m_readOnly) return;
  const region::CVhdxStorageMap map = CreateStorageMap(file->GetSize());
  const auto storage = std::make_shared<region::CVhdxStorageAllocator>(map, file);
  {
    logging::trace_t scope(logging::channels::dsk(), "Initializing new VHDX log.");
    const auto& writer = m_log->GetWriter();
    if (!writer) throw exc::runtime_exc_t("Log was loaded in read-only mode.");
    // The storage allocator has to exist first, since the new log shares its record of the last
    // file offset. The block allocator and the writer are made only after the log is ready.
    writer->InitializeNewLog(storage->GetLastFileOffsetHolder());
    scope.finish_ok();
  }
  const auto allocator = std::make_shared<data::CVhdxBlockAllocator>(
      direct, blockSize, DiskChunkRatio(), m_parent, m_bat, storage, difference ? m_bitmapCache : nullptr);
  if (difference)
    m_writer = std::make_shared<data::CDiffVhdxDataWriter>(blockSize, DiskLogicalSectorSize(), direct, m_parent,
                                                           allocator, m_bat, m_bitmapCache);
  else
    m_writer = std::make_shared<data::CBaseVhdxDataWriter>(direct, allocator, m_bat);
  m_resizer = std::make_shared<utils::CVhdxResizer>(direct, m_bat, storage, blockSize, DiskChunkRatio(),
                                                    DiskType() == 1);
  m_resizer->AddRelocatableRegion(m_log->GetLogPartition());
  // The metadata joins the log as a movable region only if its partition supports relocation;
  // otherwise it is quietly left out.
  if (const auto metadataRegion = std::dynamic_pointer_cast<base::IVhdxRelocatablePartition>(m_metadata->GetRegion()))
    m_resizer->AddRelocatableRegion(metadataRegion);
}

// Marks the parts of the file already taken, so that the allocator does not hand them out again.
// The regions and the BAT must be loaded by now: a range missing from the map would count as free
// and could be overwritten.
region::CVhdxStorageMap CVhdxDisk::CreateStorageMap(std::uint64_t fileSize) {
  if (m_readOnly) throw exc::runtime_exc_t("Disk is opened for read only.");
  constexpr std::uint64_t kUnit = region::CVhdxStorageMap::kUnit;
  // The rounding below adds up to one unit less a byte; near the top of 64 bits that would wrap
  // round and give a tiny map.
  if (fileSize > ~std::uint64_t{0} - kUnit) throw exc::runtime_exc_t("VHDX file size [%1] is too large.", fileSize);
  // Rounds up to whole units, so a file of two and a half units gets a map of three.
  region::CVhdxStorageMap map((fileSize + kUnit - 1) / kUnit * kUnit);
  map.SetAsUsed(0, kUnit);
  // The log is described by the header, not by the region table, so the loop below would miss it.
  map.SetAsUsed(m_header->GetLogOffset(), m_header->GetLogLength());
  for (const auto& entry : m_regionTable->GetEntries())
    if (!entry->IsDetached()) map.SetAsUsed(entry->GetFileOffset(), entry->GetLength());
  m_bat->FillStorageMap(map, DiskBlockSize());
  return map;
}

// Takes either a mapping specification or a plain VHDX disk path. For a mapping, the last record
// names the image to open and its shadow gives the folder of the inner browser, while the disk is
// still opened by the record's own path.
vhdx_disk_ptr_t CreateVhdxDiskByPath(const std::string& path, bool readOnly) {
  auto disk = std::make_shared<CVhdxDisk>();
  const auto spec = filesys::ParseMappingBrowserFileSpec(path);
  if (spec && !spec->records.empty()) {
    const auto& last = *spec->records.back();
    const auto inner = std::make_shared<filesys::host_file_browser_with_reopen_t>(
        readOnly, disk->IsAsyncIoEnabled(), false, ImageFolderOf(last.shadow));
    disk->DiskOpen(std::make_shared<filesys::mapping_browser_t>(inner, spec), last.path);
    // Needs the disk open already, because it walks the parents that the open has found.
    MarkAutoRecoveryExtents(disk, spec->GetAutoRecoveryNames());
    return disk;
  }
  if (!IsVhdxDiskPath(path)) throw exc::runtime_exc_t("'%1' is not a VHDX disk path.", path);
  // The check above must come first: it vouches for the prefix, whose seven characters are cut off
  // here.
  const std::wstring image = util::utf8_to_wstr(path.substr(7));
  disk->DiskOpen(std::make_shared<filesys::host_file_browser_with_reopen_t>(readOnly, disk->IsAsyncIoEnabled(), false,
                                                                           ImageFolderOf(image)),
                 image);
  return disk;
}

// Walks from the child to the base and compares file names without folder or case, so "Base.VHDX"
// marks "base.vhdx" in whichever folder it lies. The flags decide later which images count in the
// auto-recovery scheme and the extent map.
void MarkAutoRecoveryExtents(const vhdx_disk_ptr_t& disk, const std::vector<std::wstring>& names) {
  if (names.empty()) return;
  for (CVhdxDisk* image = disk.get(); image; image = image->GetParent().get()) {
    const std::wstring name = ImageNameOf(image->GetFullPath());
    const std::wstring lower = util::wstr_to_lower(name);
    for (const auto& candidate : names) {
      if (util::wstr_to_lower(candidate) != lower) continue;
      image->SetAutoRecoveryExtent(true);
      logging::channels::vhd().info(util::str_format("Auto-recovery disk extent: [%1].", OpenText(name)));
      break;
    }
  }
}

}  // namespace disklib::vhdx
