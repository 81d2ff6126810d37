// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/path_factory.h"

#include <array>
#include <cstring>

#include "core/exc/exceptions.h"
#include "core/util/str_helpers.h"
#include "fs/mem/memory_slots.h"
#include "fs/relative/relative_fs_operations.h"
#include "logging/common_lib_ctx.h"

namespace fslib {

namespace {

enum class compare_t {
  no_case,     // the path starts with the prefix, ignoring case
  exact,       // the path starts with the prefix, exact case
  registered,  // a blob file system is registered under the path's prefix
  any,         // every path
};

struct row_t {
  fs_backend_t backend;
  const char* prefix;
  compare_t compare;
  // Names the back-end in "%1 file system is not available in this build.".
  const char* name;
};

// Order matters: the first row that matches wins.
constexpr std::array<row_t, 19> kRows = {{
    {fs_backend_t::flr, "FlrFS://", compare_t::no_case, "FLR"},
    {fs_backend_t::null, "NullFs://", compare_t::no_case, "Null"},
    {fs_backend_t::tape, "TapeFs://", compare_t::exact, "TapeFs"},
    {fs_backend_t::vihttp, "viHttp://", compare_t::no_case, "vSphere datastore HTTP"},
    {fs_backend_t::tapedata, "tdatafs://", compare_t::exact, "TapeDataFs"},
    {fs_backend_t::tapedata, "tdatafs:\\\\", compare_t::exact, "TapeDataFs"},
    {fs_backend_t::nfc, "nfc://", compare_t::no_case, "NFC"},
    {fs_backend_t::vddk, "vddk://", compare_t::no_case, "VDDK"},
    {fs_backend_t::memory, kMemFsPrefix, compare_t::no_case, "Memory"},
    {fs_backend_t::ddboost, "ddboost://", compare_t::no_case, "DDBoost"},
    {fs_backend_t::storeonce, "storeonce://", compare_t::no_case, "StoreOnce"},
    {fs_backend_t::nfs, "nfs://", compare_t::no_case, "NFS"},
    {fs_backend_t::nfs3, "nfs3://", compare_t::no_case, "NFS3"},
    {fs_backend_t::nfs41, "nfs41://", compare_t::no_case, "NFS41"},
    {fs_backend_t::multi, "multi://", compare_t::no_case, "Multi path"},
    {fs_backend_t::blob, "", compare_t::registered, "Blob"},
    {fs_backend_t::s3, "AmazonS3RestApiFs://", compare_t::no_case, "Amazon S3"},
    {fs_backend_t::glacier, "AmazonGlacierRestApiFs://", compare_t::no_case, "Amazon Glacier"},
    {fs_backend_t::host, "", compare_t::any, "Host"},
}};

constexpr std::size_t kBackendCount = static_cast<std::size_t>(fs_backend_t::host) + 1;

// Every back-end has a row, and the rows keep the order of the enum.
constexpr bool RowsFollowTheEnum() {
  std::size_t next = 0;
  for (const row_t& row : kRows) {
    const auto index = static_cast<std::size_t>(row.backend);
    if (index == next) {
      ++next;
    } else if (index + 1 != next) {
      return false;
    }
  }
  return next == kBackendCount;
}
static_assert(RowsFollowTheEnum(), "one row or more per back-end, in the order of fs_backend_t");

std::array<fs_backend_maker_t, kBackendCount>& Makers() {
  static std::array<fs_backend_maker_t, kBackendCount> makers = [] {
    std::array<fs_backend_maker_t, kBackendCount> all;
    for (std::size_t i = 0; i < kBackendCount; ++i)
      all[i] = detail::BuiltInFsBackendMaker(static_cast<fs_backend_t>(i));
    return all;
  }();
  return makers;
}

bool Matches(const std::string& path, const row_t& row) {
  const std::size_t length = std::strlen(row.prefix);
  switch (row.compare) {
    case compare_t::no_case:
      return util::str_is_starts_with(path, row.prefix);
    case compare_t::exact:
      return path.compare(0, length, row.prefix) == 0;
    case compare_t::registered:
      return detail::IsRegisteredBlobPath(path);
    case compare_t::any:
      return true;
  }
  return false;
}

// The first row of this build that the path matches; the host row matches every path.
const row_t& RowOf(const std::string& path) {
  for (const row_t& row : kRows)
    if (detail::HasRows(row.backend) && Matches(path, row)) return row;
  return kRows.back();
}

const fs_backend_maker_t& MakerOf(const row_t& row) { return Makers()[static_cast<std::size_t>(row.backend)]; }

fs_operations_ptr_t Make(const row_t& row, const fs_operations_params_t& params, const std::string& path) {
  const auto& maker = MakerOf(row);
  fs_operations_params_t withPath = params;
  withPath.path = path;
  fs_operations_ptr_t made = maker ? maker(withPath) : nullptr;
  if (!made) throw exc::runtime_exc_t("%1 file system is not available in this build.", row.name);
  return made;
}

// The NFS rows' answer for the NFS paths that no native mount maps: such a
// path goes on only to a row that has a maker. No row above theirs matches
// their prefixes, so each version's paths reach its own row.
CCommonLibCtx::unmapped_nfs_t UnmappedNfsPathsGoOn() {
  const auto& makers = Makers();
  return {makers[static_cast<std::size_t>(fs_backend_t::nfs3)] != nullptr,
          makers[static_cast<std::size_t>(fs_backend_t::nfs41)] != nullptr};
}

}  // namespace

fs_backend_maker_t SetFsBackendMaker(fs_backend_t backend, fs_backend_maker_t maker) {
  auto& slot = Makers()[static_cast<std::size_t>(backend)];
  fs_backend_maker_t previous = std::move(slot);
  slot = maker ? std::move(maker) : detail::BuiltInFsBackendMaker(backend);
  return previous;
}

bool IsFsBackendPath(const std::string& path, fs_backend_t backend) {
  if (!detail::HasRows(backend)) return false;
  for (const row_t& row : kRows) {
    if (row.backend != backend) continue;
    if ((row.compare == compare_t::no_case || row.compare == compare_t::exact) && Matches(path, row)) return true;
  }
  return false;
}

const char* FsBackendPrefix(fs_backend_t backend) {
  for (const row_t& row : kRows)
    if (row.backend == backend) return row.prefix;
  return "";
}

bool IsFlrFsPath(const std::string& path) { return IsFsBackendPath(path, fs_backend_t::flr); }
bool IsTapeDataFsPath(const std::string& path) { return IsFsBackendPath(path, fs_backend_t::tapedata); }

std::string ResolveFsPath(const std::string& path) {
  return CCommonLibCtx::Instance()->ResolvePath(path, UnmappedNfsPathsGoOn());
}

std::wstring ResolveFsPath(const std::wstring& path) {
  return CCommonLibCtx::Instance()->ResolvePath(path, UnmappedNfsPathsGoOn());
}

fs_operations_ptr_t GetFsOperations(const std::string& path, std::shared_ptr<io::CNetworkTrottlingCtx> throttling) {
  fs_operations_params_t params;
  params.memoryLogging = true;
  params.throttling = std::move(throttling);
  return CreateFsOperations(path, params, false);
}

fs_operations_ptr_t CreateFsOperations(const std::string& path, const fs_operations_params_t& params, bool resolved) {
  if (!resolved) {
    const auto context = CCommonLibCtx::Instance();
    const std::string mapped = ResolveFsPath(path);
    if (mapped != path) {
      return std::make_shared<relative::relative_fs_operations>(
          CreateFsOperations(mapped, params, true),
          [](const std::string& registered) { return ResolveFsPath(registered); });
    }
    if (context->AreNonPrefixPathsDisabled()) throw exc::runtime_exc_t("Non prefix paths are disabled.");
  }
  return Make(RowOf(path), params, path);
}

}  // namespace fslib
