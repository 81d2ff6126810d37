// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/kolvafs/storage.h"

#include <algorithm>
#include <stdexcept>

#include "StgLib/stglib/kolvafs/item_names.h"
#include "StgLib/stglib/storage_spec_compression.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/checked_cast.h"
#include "core/util/path_text.h"
#include "core/util/readable.h"
#include "core/util/str_helpers.h"
#include "fs/path_factory.h"
#include "logging/channels.h"
#include "logging/exc_report.h"
#include "logging/trace.h"

namespace stglib::kolvafs {

namespace {

using logging::channels::stg;

// The path's components at "\" and "/", empty ones dropped.
std::vector<std::string> split_components(const std::string& path) {
  // "C:\a\\b/" gives "C:", "a" and "b": doubled, leading and trailing separators add nothing, so
  // differently written paths compare equal by component.
  std::vector<std::string> components;
  std::string current;
  for (const char c : path) {
    if (c == '\\' || c == '/') {
      if (!current.empty()) components.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  // The last component has no separator after it to push it.
  if (!current.empty()) components.push_back(current);
  return components;
}

}  // namespace

// The common target of the other constructors. It prepares the digest engine, the converter and a
// private copy of the policy but opens no file, so stream() and GetBlocksRW() throw until their
// pointers are set.
storage_t::storage_t(fs_context_ptr_t fsContext, const stglog::stglog_policy_t& policy,
                     const std::string& digestEngineName)
    : m_compression(io::block::kCompressionRle),
      m_engine(alglib::calc::CreateDigestEngine(digestEngineName)),
      m_converter(std::make_shared<alglib::compress::buf_compress_transformator_t>(kLegacyBlockSize)),
      m_policy(std::make_shared<stglog::stglog_policy_t>(policy)),
      m_fsContext(std::move(fsContext)) {}

storage_t::storage_t(const backup::SStorageSpec& spec, std::int32_t expectedVersion, fs_context_ptr_t fsContext,
                     const stglog::stglog_policy_t& policy, const std::string& digestEngineName)
    : storage_t(std::move(fsContext), policy, digestEngineName) {
  // Runs after the delegated constructor has finished, when the object already counts as
  // constructed. If Open throws, the destructor therefore still runs, and it must cope with a
  // storage that is only partly opened.
  Open(spec, expectedVersion);
}

storage_t::storage_t(const backup::SStorageSpec& spec, fs_context_ptr_t fsContext,
                     const stglog::stglog_policy_t& policy, const std::string& digestEngineName)
    : storage_t(spec, kAnyVersion, std::move(fsContext), policy, digestEngineName) {}

// Unsaved changes are reported but not written; saving is up to the owner. Both handlers keep
// exceptions inside, since one leaving a destructor would terminate the process.
storage_t::~storage_t() {
  if (!m_modified) return;
  try {
    stg().warning("There are changes in backup storage that were not saved. Storage: [%1].", m_name);
  } catch (const std::exception& e) {
    logging::log_error_exc("Exception at the storage destructor. Storage: [%1].", m_name, e);
  } catch (...) {
    logging::log_exception(exc::runtime_exc_t(
        util::str_format_numbered("Unhandled exception at the storage destructor. Storage: [%1].", m_name)));
  }
}

// Throws instead of returning a null pointer, so callers may dereference the result directly.
const std::shared_ptr<alglib::calc::digest_engine_t>& storage_t::engine() const {
  if (!m_engine) throw std::logic_error("storage_t::engine is not initialized");
  return m_engine;
}

stg_blocks_rw_t& storage_t::GetBlocksRW() const {
  if (!m_blocksRw) throw exc::runtime_exc_t("Blocks writer is not initialized.");
  return *m_blocksRw;
}

stg_stream_t& storage_t::stream() const {
  if (!m_stream) throw exc::runtime_exc_t("Storage file is not opened. Storage: [%1].", m_name);
  return *m_stream;
}

// Just the bits in kFibIndexMask select the FIB, so an id may carry flag bits as well. An index
// past the end throws std::out_of_range from at().
file_item_ptr_t storage_t::fib_at(std::uint32_t fileId) const { return m_fibs.at(fileId & kFibIndexMask); }

void storage_t::check_read_only() const {
  if (m_readOnly) throw exc::runtime_exc_t("kolvafs is readonly!");
}

// Sizes come from the file's metadata rather than from the stream, so this does not move the
// stream position.
shared::SStgStat storage_t::GetStat() {
  const std::string path = GetStoragePath();
  const util::file_info_t info = fslib::GetFsOperations(path, m_fsContext)->GetFileMetadata(path);
  const std::uint64_t storedSize = info.size.present ? info.size.value : 0;
  std::uint64_t sourceSize = 0;
  for (const file_item_ptr_t& fib : m_fibs) sourceSize += fib->size;
  // What lies behind the first 1200 bytes counts as stored data.
  const std::uint64_t storedData = storedSize > kDirectorySpare ? storedSize - kDirectorySpare : 0;
  // Stays 100 when there is no deduplication index; compression stays 0 when there is no data to
  // compare with.
  std::uint64_t dedup = 100;
  std::uint64_t compression = 0;
  const std::uint64_t distinct = m_dedupIndex.size();
  if (distinct > 0) {
    std::uint64_t usage = 0;
    for (const auto& [digest, block] : m_dedupIndex) usage += block->get_usage_count();
    // Distinct blocks as a share of the references to them: 4 blocks used 10 times give 40. The
    // test avoids dividing by zero, as usage counts can drop to 0.
    if (usage != 0) dedup = distinct * 100 / usage;
    // Each distinct block counts as a full kLegacyBlockSize here, whatever its real length, so a
    // storage with many short blocks shows a lower percentage.
    compression = storedData * 100 / (distinct * kLegacyBlockSize);
  } else if (sourceSize != 0) {
    // Without an index the source size is the base: a file of 1700 bytes leaves 500 after the
    // spare, which against 1000 source bytes gives 50.
    compression = storedData * 100 / sourceSize;
  }
  shared::SStgStat stat;
  stat.totalSize = storedSize;
  stat.dataSize = sourceSize;
  // Capped while still 64 bits wide, so the narrowing cast cannot overflow.
  stat.dedupPercent = static_cast<std::int32_t>(std::min<std::uint64_t>(dedup, 100));
  // A storage larger than its data is capped at 100 %, as the current format reports it.
  stat.compressionPercent = static_cast<std::int32_t>(std::min<std::uint64_t>(compression, 100));
  return stat;
}

void storage_t::Close() {
  throw exc::runtime_exc_t("Close operation is not supported for legacy backup '%1'.", m_name);
}

// An empty path stands for a storage whose folder or name is not set.
CStgPath storage_t::GetPath() const {
  if (m_folder.empty() || m_name.empty()) return CStgPath();
  return CStgPath(util::fs_path_combine(m_folder, m_name));
}

// Empties the in-memory directory. m_modified is left as it is, so the destructor still warns
// about changes that were not saved before this call.
void storage_t::CloseStorage() {
  try {
    logging::trace_t trace(stg(), util::str_format("Closing storage [%1].", m_name));
    m_dedupIndex.clear();
    m_fibs.clear();
    m_freeBlocks.clear();
    // The stop marker position belongs to the file it was written into: a patch record written
    // there after another file was opened would land in the middle of that file's directory.
    m_stopMarkerPos = 0;
    trace.finish_with_message("Storage closed.");
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Cannot close the storage. Storage name: [%1].", m_name, e);
  }
}

// Linear and case-insensitive; with duplicate names the lowest index wins. The result is a bare
// index without the external flag that ListFiles adds, and kNoFile must be checked before it is
// used.
std::uint32_t storage_t::FindFile(const std::string& name) const {
  for (std::size_t i = 0; i < m_fibs.size(); ++i)
    if (util::str_is_equal_no_case(m_fibs[i]->name, name)) return util::checked_cast<std::uint32_t>(i);
  return kNoFile;
}

std::uint64_t storage_t::GetFileSize(const std::string& name) const {
  const std::uint32_t index = FindFile(name);
  if (index == kNoFile) throw exc::runtime_exc_t("file '" + name + "' not found");
  return m_fibs[index]->size;
}

// Appends to the caller's vector without clearing it; items added before a failure stay there.
void storage_t::EnumItems(std::vector<tstg::SStgItemInfo>& items) const {
  try {
    for (const file_item_ptr_t& fib : m_fibs) {
      tstg::SStgItemInfo item;
      // The patch name is tested first, so an external FIB with such a name is reported as 4, not
      // 2.
      item.kind = is_patch_name(fib->name) ? 4 : fib->is_external() ? 2 : 3;
      item.name = fib->name;
      item.size = fib->size;
      items.push_back(item);
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("[DIR] operation has failed.", e);
  }
}

void storage_t::ListFiles(std::vector<fib_listing_t>& files) const {
  try {
    for (std::size_t i = 0; i < m_fibs.size(); ++i) {
      fib_listing_t line;
      line.name = m_fibs[i]->name;
      line.size = m_fibs[i]->size;
      // The id is the position in m_fibs, with the flag set for an external FIB. fib_at takes the
      // index back out of it.
      line.id = util::checked_cast<std::uint32_t>(i) | (m_fibs[i]->is_external() ? kExternalFibFlag : 0);
      files.push_back(line);
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("[DIR] operation has failed.", e);
  }
}

// Matches folder and name without regard to case or separator style, so "a/b" finds a FIB stored
// under "A\B\". The first match in directory order is returned, or null when there is none.
file_item_ptr_t storage_t::FindFibByPath(const std::string& folderPath, const std::string& fileName) const {
  const std::vector<std::string> wanted = split_components(folderPath);
  for (const file_item_ptr_t& fib : m_fibs) {
    std::string folder;
    std::string name;
    std::string separator;
    split_path(fib->name, folder, name, separator);
    const std::vector<std::string> components = split_components(folder);
    // Equal counts also keep wanted[i] in range in the loop below.
    if (components.size() != wanted.size()) continue;
    bool same = util::str_is_equal_no_case(name, fileName);
    for (std::size_t i = 0; same && i < components.size(); ++i)
      same = util::str_is_equal_no_case(components[i], wanted[i]);
    // A match that holds patch indexes is passed over and the search goes on, so a later FIB with
    // the same path can still be found.
    if (same && get_item_kind(*fib) != kItemPatchIndexes) return fib;
  }
  return nullptr;
}

// Needs an open storage file: GetStorageSize goes through stream(), which throws otherwise.
void storage_t::DumpStat() {
  stg().trace("{");
  {
    logging::indent_scope_t indent(stg());
    stg().trace(util::str_format("Size on the disk: [%1]", GetStorageSize()));
    stg().trace(util::str_format("Number of stored items: [%1].", static_cast<std::uint64_t>(m_fibs.size())));
    stg().trace(util::str_format("Free blocks number: [%1].", m_freeBlocks.count()));
    if (!m_dedupIndex.empty())
      stg().trace(util::str_format("Deduplication index contains [%1] records.",
                                   static_cast<std::uint64_t>(m_dedupIndex.size())));
    else
      stg().trace("There is no deduplication index.");
  }
  stg().trace("}");
}

std::uint64_t storage_t::GetFibSize(std::uint32_t fileId) const { return fib_at(fileId)->size; }

std::uint64_t storage_t::GetFibSrcFileSize(std::uint32_t fileId) const { return fib_at(fileId)->get_src_file_size(); }

std::uint64_t storage_t::GetFibBlocksCount(std::uint32_t fileId) const { return fib_at(fileId)->blocks.size(); }

// Marks the directory as changed. Passing kSrcSizeNotRecorded makes GetFibSrcFileSize fall back to
// the FIB size again.
void storage_t::SetFibSrcFileSize(std::uint32_t fileId, std::uint64_t size) {
  fib_at(fileId)->src_file_size = size;
  m_modified = true;
}

bool storage_t::IsLastFib(std::uint32_t fileId) const {
  // The empty test comes first because size() - 1 would wrap around on an empty list.
  return !m_fibs.empty() && (fileId & kFibIndexMask) == m_fibs.size() - 1;
}

std::uint64_t storage_t::GetCurrentPos() { return stream().GetPosition(); }

// Finds the size by seeking to the end, then returns to the saved position so that a caller in the
// middle of reading or writing is not disturbed.
std::uint64_t storage_t::GetStorageSize() {
  stg_stream_t& file = stream();
  const std::uint64_t position = file.GetPosition();
  const std::uint64_t size = file.Seek(0, io::file::file_io_dev_t::kFromEnd);
  file.Seek(util::checked_cast<std::int64_t>(position), io::file::file_io_dev_t::kFromBegin);
  return size;
}

// 12 fixed bytes plus the engine's name, so the length depends on the digest chosen: a name of 3
// characters gives 15.
std::uint64_t storage_t::GetHeaderLength() const { return 12 + std::string(engine()->GetName()).size(); }

// A digest supplied by the caller is returned as it is, without being checked against the data.
digest_t storage_t::CalcDigest(const void* data, std::uint64_t length, const digest_t* digest) {
  if (digest) return *digest;
  alglib::calc::digest_engine_t& digestEngine = *engine();
  // The engine is shared by all calls on this storage, so state left from an earlier digest has to
  // be dropped first. With length 0 nothing is fed in and the result is the digest of empty input.
  digestEngine.Reset();
  if (length != 0) digestEngine.Update(data, util::checked_cast<std::uint32_t>(length));
  const alglib::calc::digest_t& value = digestEngine.Finalize();
  return digest_t(value.begin(), value.end());
}

// Layout: first (4 bytes), digest size (1), digest, second (4), with the integers in the machine's
// byte order. A 16-byte digest gives 25 bytes with second at offset 21. UnpackDigestRecord reads
// the same layout, so the two must change together.
std::vector<std::uint8_t> storage_t::PackDigestRecord(std::uint32_t first, const digest_t& digest,
                                                      std::uint32_t second) const {
  const auto size = util::checked_cast<std::uint8_t>(digest.size());
  std::vector<std::uint8_t> bytes(4 + 1 + size + 4);
  std::copy_n(reinterpret_cast<const std::uint8_t*>(&first), 4, bytes.begin());
  bytes[4] = size;
  std::copy(digest.begin(), digest.end(), bytes.begin() + 5);
  std::copy_n(reinterpret_cast<const std::uint8_t*>(&second), 4, bytes.begin() + 5 + size);
  return bytes;
}

void storage_t::UnpackDigestRecord(const std::vector<std::uint8_t>& bytes, std::uint32_t& first, digest_t& digest,
                                   std::uint32_t& second) const {
  // The size byte lies at offset 4, so five bytes must be present before it can be read.
  if (bytes.size() < 5) io::throw_short_read(bytes.size(), 5);
  const std::uint8_t size = bytes[4];
  if (size != GetDigestSize()) throw std::logic_error("invalid digest size");
  // The full length can be checked only once the size is known: a 16-byte digest needs 25 bytes.
  // The outputs are written after all three checks, so a rejected record leaves them unchanged;
  // bytes beyond the record are ignored.
  if (bytes.size() < std::uint64_t{9} + size) io::throw_short_read(bytes.size(), std::uint64_t{9} + size);
  std::copy_n(bytes.begin(), 4, reinterpret_cast<std::uint8_t*>(&first));
  digest.assign(bytes.begin() + 5, bytes.begin() + 5 + size);
  std::copy_n(bytes.begin() + 5 + size, 4, reinterpret_cast<std::uint8_t*>(&second));
}

void storage_t::SetRollbackStorage(std::shared_ptr<storage_t> rollback, std::int32_t rollbackFibId) {
  m_rollback = std::move(rollback);
  m_rollbackFibId = rollbackFibId;
}

// Returns a copy, empty when the FIB has no entry, so later changes to the map do not affect it.
// Entries are keyed by the masked index, which lets ids with flag bits find them.
std::vector<std::pair<std::uint32_t, digest_t>> storage_t::GetRollbackCopies(std::uint32_t fileId) const {
  const auto it = m_rollbackCopies.find(fileId & kFibIndexMask);
  return it == m_rollbackCopies.end() ? std::vector<std::pair<std::uint32_t, digest_t>>() : it->second;
}

bool storage_t::HasRollbackCopy(std::uint32_t fileId, std::uint32_t blockIndex) const {
  const auto it = m_rollbackCopies.find(fileId & kFibIndexMask);
  if (it == m_rollbackCopies.end()) return false;
  // The first member of each pair is the block index; the digest is not compared.
  return std::any_of(it->second.begin(), it->second.end(),
                     [blockIndex](const auto& copy) { return copy.first == blockIndex; });
}

}  // namespace stglib::kolvafs
