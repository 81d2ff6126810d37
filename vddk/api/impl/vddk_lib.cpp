// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/api/impl/vddk_lib.h"

#include <cstring>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/perf/perf_event.h"
#include "core/util/format.h"
#include "core/util/text_conv.h"
#include "logging/channels.h"
#include "logging/trace.h"
#include "vddk/api/vddk_log_callbacks.h"

namespace disklib::vddk::api::impl {

namespace {

constexpr std::int32_t kPerfBefore = 1795;
constexpr std::int32_t kPerfAfter = 1796;

// Performance codes of the library calls.
enum call_code_t : std::int32_t {
  kInitEx = 1,
  kListTransportModes = 2,
  kExit = 3,
  kPrepareForAccess = 4,
  kConnectEx = 5,
  kDisconnect = 6,
  kEndAccess = 7,
  kCleanup = 8,
  kOpen = 9,
  kGetInfo = 10,
  kFreeInfo = 11,
  kGetTransportMode = 12,
  kClose = 13,
  kRead = 14,
  kWrite = 15,
  kGetErrorText = 16,
  kFreeErrorText = 17,
  kReadAsync = 18,
  kWriteAsync = 19,
  // Not among the library's original codes: the next free one.
  kQueryAllocatedBlocks = 20,
};

// Brackets one library call with the performance events.
template <class Call>
auto Timed(std::int32_t code, Call&& call) {
  perf::LogPerfEvent(kPerfBefore, code);
  struct after_t {
    std::int32_t code;
    ~after_t() { perf::LogPerfEvent(kPerfAfter, code); }
  } after{code};
  return call();
}

template <class Call>
auto TimedBlocks(std::int32_t code, std::uint64_t count, std::uint64_t start, Call&& call) {
  perf::LogPerfEvent(kPerfBefore, perf::CPerfEventArg(code), perf::CPerfEventArg(count), perf::CPerfEventArg(start));
  struct after_t {
    std::int32_t code;
    std::uint64_t count, start;
    ~after_t() {
      perf::LogPerfEvent(kPerfAfter, perf::CPerfEventArg(code), perf::CPerfEventArg(count),
                         perf::CPerfEventArg(start));
    }
  } after{code, count, start};
  return call();
}

const char* TextOrNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

void PutPointer(abi::connect_bytes_t& out, std::size_t offset, const void* pointer) {
  const std::uint64_t value = reinterpret_cast<std::uintptr_t>(pointer);
  std::memcpy(out.bytes.data() + offset, &value, sizeof(value));
}

void PutU32(abi::connect_bytes_t& out, std::size_t offset, std::uint32_t value) {
  std::memcpy(out.bytes.data() + offset, &value, sizeof(value));
}

constexpr const abi::connect_layout_t& LayoutOf(std::uint32_t major, std::uint32_t minor) {
  if (major == 5 && minor == 0) return abi::kLayoutA;
  if (major == 6 && minor == 5) return abi::kLayoutC;
  if (major == 6 && minor == 7) return abi::kLayoutD;
  return abi::kLayoutB;
}

void SetThumbprint(const SVddkConnectParams& params, abi::connect_bytes_t& out, const abi::connect_layout_t& layout) {
  PutPointer(out, layout.thumbPrint, TextOrNull(params.thumbPrint));
}

std::string AsyncErrorText(abi::vix_error_t error) {
  return "VDDK async operation error: " + std::to_string(error & 0xFFFF) + ". Value: 0x" + util::to_hex_digits(error);
}

}  // namespace

std::string FormatVddkErrorText(abi::vix_error_t error, const std::string& libraryText) {
  std::string text = "VDDK error: " + std::to_string(error & 0xFFFF);
  if (!libraryText.empty()) text += " (" + libraryText + ")";
  return text + ". Value: 0x" + util::to_hex_digits(error);
}

void VddkAsyncIoCallback(void* data, abi::vix_error_t error) {
  try {
    auto* record = static_cast<SAsyncIoCallbackData*>(data);
    if (!record || record->signature != SAsyncIoCallbackData::kSignature) {
      logging::channels::vdl().error("Invalid VDDK async io callback data signature: %1",
                                     util::to_str(record ? record->signature : 0u));
      return;
    }
    std::shared_ptr<io::disk::IAsyncIoTask> task = std::move(record->task);
    delete record;
    if (!task) return;
    if (error == 0) {
      task->OnCompleted();
    } else {
      task->OnFailed(exc::runtime_exc_t(AsyncErrorText(error)));
    }
  } catch (const std::exception& e) {
    logging::channels::vdl().error_exc("Exception in VDDK async io callback", e);
  }
}

template <std::uint32_t Major, std::uint32_t Minor>
std::string CVddkLibBase<Major, Minor>::VersionText() {
  return std::to_string(Major) + "." + std::to_string(Minor);
}

template <std::uint32_t Major, std::uint32_t Minor>
CVddkLibBase<Major, Minor>::CVddkLibBase(const std::wstring& libDir, const std::wstring& modulePath,
                                         const std::wstring& configPath, bool quiet) {
  const std::string dir = util::wstr_to_utf8(libDir);
  const std::string module = util::wstr_to_utf8(modulePath);
  const std::string config = util::wstr_to_utf8(configPath);
  try {
    logging::trace_t scope(logging::channels::vdl(),
                           util::str_format("Loading VDDK library. Version: %1, directory: '%2', module: '%3', "
                                            "config file: '%4'",
                                            VersionText(), dir, module, config));
    m_module = std::make_shared<win::win_module_t>(modulePath);
    m_initEx = Resolve<abi::InitEx_t>("VixDiskLib_InitEx");
    m_exit = Resolve<abi::Exit_t>("VixDiskLib_Exit");
    m_listTransportModes = Resolve<abi::ListTransportModes_t>("VixDiskLib_ListTransportModes");
    m_prepareForAccess = Resolve<abi::PrepareForAccess_t>("VixDiskLib_PrepareForAccess");
    m_connectEx = Resolve<abi::ConnectEx_t>("VixDiskLib_ConnectEx");
    m_disconnect = Resolve<abi::Disconnect_t>("VixDiskLib_Disconnect");
    m_endAccess = Resolve<abi::EndAccess_t>("VixDiskLib_EndAccess");
    m_cleanup = Resolve<abi::Cleanup_t>("VixDiskLib_Cleanup");
    m_open = Resolve<abi::Open_t>("VixDiskLib_Open");
    m_getInfo = Resolve<abi::GetInfo_t>("VixDiskLib_GetInfo");
    m_freeInfo = Resolve<abi::FreeInfo_t>("VixDiskLib_FreeInfo");
    m_getTransportMode = Resolve<abi::GetTransportMode_t>("VixDiskLib_GetTransportMode");
    m_close = Resolve<abi::Close_t>("VixDiskLib_Close");
    m_read = Resolve<abi::Read_t>("VixDiskLib_Read");
    m_write = Resolve<abi::Write_t>("VixDiskLib_Write");
    m_getErrorText = Resolve<abi::GetErrorText_t>("VixDiskLib_GetErrorText");
    m_freeErrorText = Resolve<abi::FreeErrorText_t>("VixDiskLib_FreeErrorText");

    const abi::log_fn_t log = quiet ? &VddkQuietCallback : &VddkLogCallback;
    const abi::log_fn_t warn = quiet ? &VddkQuietCallback : &VddkWarnCallback;
    const abi::log_fn_t panic = quiet ? &VddkQuietCallback : &VddkPanicCallback;
    const abi::vix_error_t result =
        Timed(kInitEx, [&] { return m_initEx(Major, Minor, log, warn, panic, TextOrNull(dir), TextOrNull(config)); });
    if (result != 0) ThrowLibError(result);

    const char* modes = Timed(kListTransportModes, [&] { return m_listTransportModes(); });
    logging::channels::vdl().trace(util::str_format("Available transport modes: %1", modes ? modes : ""));
    scope.finish_ok();
  } catch (const std::exception& e) {
    m_module.reset();
    exc::rethrow_with_trace("Failed to load VDDK library. Version: %1, directory: '%2', module: '%3', config file: '%4'",
                            VersionText(), dir, module, config, e);
  }
}

template <std::uint32_t Major, std::uint32_t Minor>
CVddkLibBase<Major, Minor>::~CVddkLibBase() {
  try {
    logging::trace_t scope(logging::channels::vdl(), "Shutting down VDDK " + VersionText());
    Timed(kExit, [&] { m_exit(); });
    scope.finish_ok();
  } catch (const std::exception& e) {
    logging::channels::vdl().error_exc(e);
  }
  m_module.reset();
}

template <std::uint32_t Major, std::uint32_t Minor>
void CVddkLibBase<Major, Minor>::ThrowLibError(abi::vix_error_t error) const {
  std::string libraryText;
  char* text = Timed(kGetErrorText, [&] { return m_getErrorText(error, nullptr); });
  if (text) {
    libraryText = text;
    Timed(kFreeErrorText, [&] { m_freeErrorText(text); });
  }
  throw exc::runtime_exc_t(FormatVddkErrorText(error, libraryText));
}

template <std::uint32_t Major, std::uint32_t Minor>
void CVddkLibBase<Major, Minor>::BuildConnectParams(const SVddkConnectParams& params, abi::connect_bytes_t& out) {
  constexpr const abi::connect_layout_t& layout = LayoutOf(Major, Minor);
  out.bytes.fill(0);
  PutPointer(out, layout.vmxSpec, TextOrNull(params.vmxSpec));
  PutPointer(out, layout.serverName, TextOrNull(params.serverName));
  PutU32(out, layout.credentialType, abi::kCredentialsUserName);
  PutPointer(out, layout.userName, TextOrNull(params.userName));
  PutPointer(out, layout.password, TextOrNull(params.password));
  PutPointer(out, layout.thirdCredential, nullptr);
  PutU32(out, layout.port, params.port);
}

template <std::uint32_t Major, std::uint32_t Minor>
void CVddkLibBase<Major, Minor>::PrepareForAccess(const SVddkConnectParams& params, const std::string& identity,
                                                  std::int32_t) {
  try {
    abi::connect_bytes_t bytes;
    BuildConnectParams(params, bytes);
    const abi::vix_error_t result =
        Timed(kPrepareForAccess, [&] { return m_prepareForAccess(bytes.data(), TextOrNull(identity)); });
    if (result != 0) ThrowLibError(result);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to prepare VM '%1' for access", identity, e);
  }
}

template <std::uint32_t Major, std::uint32_t Minor>
vddk_connection_t CVddkLibBase<Major, Minor>::ConnectEx(const SVddkConnectParams& params, bool readOnly,
                                                        const std::string& snapshotRef,
                                                        const std::string& transportModes) {
  try {
    abi::connect_bytes_t bytes;
    BuildConnectParams(params, bytes);
    void* connection = nullptr;
    const abi::vix_error_t result = Timed(kConnectEx, [&] {
      return m_connectEx(bytes.data(), readOnly ? 1 : 0, TextOrNull(snapshotRef), TextOrNull(transportModes),
                         &connection);
    });
    if (result != 0) ThrowLibError(result);
    return FromLibConnection(connection);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to connect to the virtual disk library", e);
  }
}

template <std::uint32_t Major, std::uint32_t Minor>
vddk_disk_handle_t CVddkLibBase<Major, Minor>::Open(vddk_connection_t connection, const std::string& path,
                                                    std::uint32_t flags) {
  try {
    void* disk = nullptr;
    const abi::vix_error_t result =
        Timed(kOpen, [&] { return m_open(ToLibConnection(connection), TextOrNull(path), flags, &disk); });
    if (result != 0) ThrowLibError(result);
    return FromLibDisk(disk);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open virtual disk %1 (flags: %2)", path, util::to_str(flags), e);
  }
}

template <std::uint32_t Major, std::uint32_t Minor>
std::uint64_t CVddkLibBase<Major, Minor>::GetDiskSize(vddk_disk_handle_t disk) {
  try {
    void* info = nullptr;
    const abi::vix_error_t result = Timed(kGetInfo, [&] { return m_getInfo(ToLibDisk(disk), &info); });
    if (result != 0) ThrowLibError(result);
    if (!info) throw exc::runtime_exc_t("The virtual disk library returned no disk information.");
    std::uint64_t capacity = 0;
    std::memcpy(&capacity, static_cast<const std::uint8_t*>(info) + abi::kInfoCapacityOffset, sizeof(capacity));
    Timed(kFreeInfo, [&] { m_freeInfo(info); });
    if (capacity > UINT64_MAX / kVddkSectorSize) {
      throw exc::runtime_exc_t("Disk capacity of %1 sectors is out of range.", util::to_str(capacity));
    }
    return capacity * kVddkSectorSize;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to retrieve information about a virtual disk", e);
  }
}

template <std::uint32_t Major, std::uint32_t Minor>
std::vector<vddk_extent_t> CVddkLibBase<Major, Minor>::GetAllocatedBlocks(vddk_disk_handle_t, std::uint64_t,
                                                                          std::uint64_t, std::uint64_t) {
  throw exc::runtime_exc_t("GetAllocatedBlocks is not supported for VDDK %1", VersionText());
}

template <std::uint32_t Major, std::uint32_t Minor>
std::string CVddkLibBase<Major, Minor>::GetTransportMode(vddk_disk_handle_t disk) {
  try {
    const char* mode = Timed(kGetTransportMode, [&] { return m_getTransportMode(ToLibDisk(disk)); });
    return mode ? std::string(mode) : std::string();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to retrieve a virtual disk's transport mode", e);
  }
}

template <std::uint32_t Major, std::uint32_t Minor>
void CVddkLibBase<Major, Minor>::Read(vddk_disk_handle_t disk, std::uint64_t startSector, std::uint64_t sectorCount,
                                      std::uint8_t* buffer) {
  try {
    const abi::vix_error_t result = TimedBlocks(
        kRead, sectorCount, startSector, [&] { return m_read(ToLibDisk(disk), startSector, sectorCount, buffer); });
    if (result != 0) ThrowLibError(result);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to read from a virtual disk. Start sector: %1, length: %2",
                            util::to_str(startSector), util::to_str(sectorCount), e);
  }
}

template <std::uint32_t Major, std::uint32_t Minor>
void CVddkLibBase<Major, Minor>::Write(vddk_disk_handle_t disk, std::uint64_t startSector, std::uint64_t sectorCount,
                                       const std::uint8_t* buffer) {
  try {
    const abi::vix_error_t result = TimedBlocks(
        kWrite, sectorCount, startSector, [&] { return m_write(ToLibDisk(disk), startSector, sectorCount, buffer); });
    if (result != 0) ThrowLibError(result);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to write to a virtual disk. Start sector: %1, length: %2",
                            util::to_str(startSector), util::to_str(sectorCount), e);
  }
}

template <std::uint32_t Major, std::uint32_t Minor>
void CVddkLibBase<Major, Minor>::ReadAsync(vddk_disk_handle_t, std::uint64_t, std::uint64_t, std::uint8_t*,
                                           std::shared_ptr<io::disk::IAsyncIoTask> task) {
  task.reset();
  throw exc::runtime_exc_t("Async Read is not supported for VDDK %1", VersionText());
}

template <std::uint32_t Major, std::uint32_t Minor>
void CVddkLibBase<Major, Minor>::WriteAsync(vddk_disk_handle_t, std::uint64_t, std::uint64_t, const std::uint8_t*,
                                            std::shared_ptr<io::disk::IAsyncIoTask> task) {
  task.reset();
  throw exc::runtime_exc_t("Async Write is not supported for VDDK %1", VersionText());
}

template <std::uint32_t Major, std::uint32_t Minor>
void CVddkLibBase<Major, Minor>::RunAsync(bool write, abi::ReadAsync_t readFn, abi::WriteAsync_t writeFn,
                                          vddk_disk_handle_t disk, std::uint64_t startSector,
                                          std::uint64_t sectorCount, std::uint8_t* buffer,
                                          std::shared_ptr<io::disk::IAsyncIoTask> task) {
  try {
    void* libDisk = ToLibDisk(disk);
    auto* record = new SAsyncIoCallbackData{task, SAsyncIoCallbackData::kSignature};
    task.reset();
    const abi::vix_error_t result = Timed(write ? kWriteAsync : kReadAsync, [&] {
      return write ? writeFn(libDisk, startSector, sectorCount, buffer, &VddkAsyncIoCallback, record)
                   : readFn(libDisk, startSector, sectorCount, buffer, &VddkAsyncIoCallback, record);
    });
    // Any other answer is final: the task is told here, so exactly once either way.
    if (result != abi::kAsyncPending) VddkAsyncIoCallback(record, result);
  } catch (const std::exception& e) {
    if (write) {
      exc::rethrow_with_trace("Failed to write to a virtual disk asynchronously. Start sector: %1, length: %2",
                              util::to_str(startSector), util::to_str(sectorCount), e);
    }
    exc::rethrow_with_trace("Failed to read from a virtual disk asynchronously. Start sector: %1, length: %2",
                            util::to_str(startSector), util::to_str(sectorCount), e);
  }
}

template <std::uint32_t Major, std::uint32_t Minor>
bool CVddkLibBase<Major, Minor>::IsAsyncIoEnabled(vddk_disk_handle_t) {
  return false;
}

template <std::uint32_t Major, std::uint32_t Minor>
void CVddkLibBase<Major, Minor>::Close(vddk_disk_handle_t disk) {
  try {
    const abi::vix_error_t result = Timed(kClose, [&] { return m_close(ToLibDisk(disk)); });
    if (result != 0) ThrowLibError(result);
    ReleaseDisk(disk);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to close virtual disk", e);
  }
}

template <std::uint32_t Major, std::uint32_t Minor>
void CVddkLibBase<Major, Minor>::Disconnect(vddk_connection_t connection) {
  try {
    const abi::vix_error_t result = Timed(kDisconnect, [&] { return m_disconnect(ToLibConnection(connection)); });
    if (result != 0) ThrowLibError(result);
    ReleaseConnection(connection);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to disconnect from the virtual disk library", e);
  }
}

template <std::uint32_t Major, std::uint32_t Minor>
void CVddkLibBase<Major, Minor>::EndAccess(const SVddkConnectParams& params, const std::string& identity) {
  try {
    abi::connect_bytes_t bytes;
    BuildConnectParams(params, bytes);
    const abi::vix_error_t result =
        Timed(kEndAccess, [&] { return m_endAccess(bytes.data(), TextOrNull(identity)); });
    if (result != 0) ThrowLibError(result);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to end access to VM '%1'", identity, e);
  }
}

template <std::uint32_t Major, std::uint32_t Minor>
void CVddkLibBase<Major, Minor>::Cleanup(const SVddkConnectParams& params) {
  try {
    abi::connect_bytes_t bytes;
    BuildConnectParams(params, bytes);
    const abi::vix_error_t result = Timed(kCleanup, [&] { return m_cleanup(bytes.data(), nullptr, nullptr); });
    if (result != 0) ThrowLibError(result);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to clean up", e);
  }
}

template class CVddkLibBase<5, 0>;
template class CVddkLibBase<5, 5>;
template class CVddkLibBase<6, 0>;
template class CVddkLibBase<6, 5>;
template class CVddkLibBase<6, 7>;

void CVddkLib55::BuildConnectParams(const SVddkConnectParams& params, abi::connect_bytes_t& out) {
  CVddkLibBase::BuildConnectParams(params, out);
  SetThumbprint(params, out, abi::kLayoutB);
}

void CVddkLib60::BuildConnectParams(const SVddkConnectParams& params, abi::connect_bytes_t& out) {
  CVddkLibBase::BuildConnectParams(params, out);
  SetThumbprint(params, out, abi::kLayoutB);
}

CVddkLib65::CVddkLib65(const std::wstring& libDir, const std::wstring& modulePath, const std::wstring& configPath,
                       bool quiet)
    : CVddkLibBase(libDir, modulePath, configPath, quiet) {
  // A failure here leaves the base's destructor to shut the library down.
  try {
    m_readAsync = Resolve<abi::ReadAsync_t>("VixDiskLib_ReadAsync");
    m_writeAsync = Resolve<abi::WriteAsync_t>("VixDiskLib_WriteAsync");
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to initialize VDDK 6.5 (async I/O)", e);
  }
}

void CVddkLib65::BuildConnectParams(const SVddkConnectParams& params, abi::connect_bytes_t& out) {
  CVddkLibBase::BuildConnectParams(params, out);
  SetThumbprint(params, out, abi::kLayoutC);
}

void CVddkLib65::ReadAsync(vddk_disk_handle_t disk, std::uint64_t startSector, std::uint64_t sectorCount,
                           std::uint8_t* buffer, std::shared_ptr<io::disk::IAsyncIoTask> task) {
  RunAsync(false, m_readAsync, m_writeAsync, disk, startSector, sectorCount, buffer, std::move(task));
}

void CVddkLib65::WriteAsync(vddk_disk_handle_t disk, std::uint64_t startSector, std::uint64_t sectorCount,
                            const std::uint8_t* buffer, std::shared_ptr<io::disk::IAsyncIoTask> task) {
  RunAsync(true, m_readAsync, m_writeAsync, disk, startSector, sectorCount, const_cast<std::uint8_t*>(buffer),
           std::move(task));
}

CVddkLib67::CVddkLib67(const std::wstring& libDir, const std::wstring& modulePath, const std::wstring& configPath,
                       bool quiet)
    : CVddkLibBase(libDir, modulePath, configPath, quiet) {
  try {
    m_readAsync = Resolve<abi::ReadAsync_t>("VixDiskLib_ReadAsync");
    m_writeAsync = Resolve<abi::WriteAsync_t>("VixDiskLib_WriteAsync");
    m_queryAllocatedBlocks = Resolve<abi::QueryAllocatedBlocks_t>("VixDiskLib_QueryAllocatedBlocks");
    m_freeBlockList = Resolve<abi::FreeBlockList_t>("VixDiskLib_FreeBlockList");
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to initialize VDDK 6.7 (async I/O)", e);
  }
}

void CVddkLib67::BuildConnectParams(const SVddkConnectParams& params, abi::connect_bytes_t& out) {
  CVddkLibBase::BuildConnectParams(params, out);
  SetThumbprint(params, out, abi::kLayoutD);
}

void CVddkLib67::ReadAsync(vddk_disk_handle_t disk, std::uint64_t startSector, std::uint64_t sectorCount,
                           std::uint8_t* buffer, std::shared_ptr<io::disk::IAsyncIoTask> task) {
  RunAsync(false, m_readAsync, m_writeAsync, disk, startSector, sectorCount, buffer, std::move(task));
}

void CVddkLib67::WriteAsync(vddk_disk_handle_t disk, std::uint64_t startSector, std::uint64_t sectorCount,
                            const std::uint8_t* buffer, std::shared_ptr<io::disk::IAsyncIoTask> task) {
  RunAsync(true, m_readAsync, m_writeAsync, disk, startSector, sectorCount, const_cast<std::uint8_t*>(buffer),
           std::move(task));
}

std::vector<vddk_extent_t> CVddkLib67::GetAllocatedBlocks(vddk_disk_handle_t disk, std::uint64_t startSector,
                                                          std::uint64_t sectorCount, std::uint64_t chunkSectors) {
  try {
    void* list = nullptr;
    const abi::vix_error_t result = Timed(kQueryAllocatedBlocks, [&] {
      return m_queryAllocatedBlocks(ToLibDisk(disk), startSector, sectorCount, chunkSectors, &list);
    });
    if (result != 0) ThrowLibError(result);
    if (!list) throw exc::runtime_exc_t("The virtual disk library returned no block list.");
    const auto* bytes = static_cast<const std::uint8_t*>(list);
    std::uint32_t count = 0;
    std::memcpy(&count, bytes, sizeof(count));
    // The query asked for at most one extent per chunk; more is a damaged list.
    const std::uint64_t limit = chunkSectors == 0 ? 0 : sectorCount / chunkSectors + 1;
    if (count > limit) {
      m_freeBlockList(list);
      throw exc::runtime_exc_t("The allocated block list holds %1 extents, more than the %2 chunks asked for.",
                               util::to_str(count), util::to_str(limit));
    }
    std::vector<vddk_extent_t> extents(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t* extent = bytes + abi::kBlockListCountSize + std::size_t(i) * abi::kBlockListExtentSize;
      std::memcpy(&extents[i].offset, extent, sizeof(std::uint64_t));
      std::memcpy(&extents[i].length, extent + sizeof(std::uint64_t), sizeof(std::uint64_t));
    }
    m_freeBlockList(list);
    return extents;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to get allocated blocks list for a virtual disk", e);
  }
}

bool CVddkLib67::IsAsyncIoEnabled(vddk_disk_handle_t disk) {
  try {
    const std::string mode = GetTransportMode(disk);
    return mode == "nbd" || mode == "nbdssl";
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to check if asynchronous I/O is available for a virtual disk", e);
  }
}

std::shared_ptr<IVddkApi> CreateVddkLib50(const std::wstring& libDir, const std::wstring& modulePath,
                                          const std::wstring& configPath, bool quiet) {
  return std::make_shared<CVddkLib50>(libDir, modulePath, configPath, quiet);
}
std::shared_ptr<IVddkApi> CreateVddkLib55(const std::wstring& libDir, const std::wstring& modulePath,
                                          const std::wstring& configPath, bool quiet) {
  return std::make_shared<CVddkLib55>(libDir, modulePath, configPath, quiet);
}
std::shared_ptr<IVddkApi> CreateVddkLib60(const std::wstring& libDir, const std::wstring& modulePath,
                                          const std::wstring& configPath, bool quiet) {
  return std::make_shared<CVddkLib60>(libDir, modulePath, configPath, quiet);
}
std::shared_ptr<IVddkApi> CreateVddkLib65(const std::wstring& libDir, const std::wstring& modulePath,
                                          const std::wstring& configPath, bool quiet) {
  return std::make_shared<CVddkLib65>(libDir, modulePath, configPath, quiet);
}
std::shared_ptr<IVddkApi> CreateVddkLib67(const std::wstring& libDir, const std::wstring& modulePath,
                                          const std::wstring& configPath, bool quiet) {
  return std::make_shared<CVddkLib67>(libDir, modulePath, configPath, quiet);
}

}  // namespace disklib::vddk::api::impl
