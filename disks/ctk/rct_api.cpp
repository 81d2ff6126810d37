// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/ctk/rct_api.h"

#include <mutex>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/exc/win_sys_exc.h"
#include "core/util/text_conv.h"
#include "disks/ctk/virt_disk_library.h"
#include "logging/channels.h"
#include "logging/context/common_lib_ctx.h"
#include "logging/cout_multiplexor.h"

namespace rctapi {

namespace {

// Asks the virtual disk library which bytes of a disk changed since an RCT point, and answers with
// the whole disk when that fails. GetChanges checks the point and the system version, opens the
// disk, settles its capacity, then queries piece by piece and merges the ranges. The point comes
// from identifier::Parse, which turns the written form into the text the query takes. The library
// is one shared object behind a lock, created on first use unless a caller installed one.
constexpr std::size_t kXLength = 50;
constexpr std::size_t kCLength = 41;
// Indexes of the separators, the first one ending the four-character prefix. Eight digits fill 5
// to 12, so the next colon is at 13; the X form adds one at 41 before its last eight digits.
constexpr std::size_t kXColons[] = {4, 13, 18, 23, 28, 41};
constexpr std::size_t kCColons[] = {4, 13, 18, 23, 28};
// ERROR_MOD_NOT_FOUND
constexpr std::int32_t kModuleNotFound = 126;

std::string narrow(const std::wstring& text) { return util::wstr_to_utf8_safe(text); }

// Every character a hexadecimal digit and the value within 64 bits.
std::uint64_t parse_hex(const std::wstring& text, std::size_t from, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    const wchar_t c = text[i];
    std::uint64_t digit = 0;
    if (c >= L'0' && c <= L'9')
      digit = static_cast<std::uint64_t>(c - L'0');
    else if (c >= L'a' && c <= L'f')
      digit = static_cast<std::uint64_t>(c - L'a' + 10);
    else if (c >= L'A' && c <= L'F')
      digit = static_cast<std::uint64_t>(c - L'A' + 10);
    else
      throw exc::runtime_exc_t("Invalid hexadecimal number: '%1'.", narrow(text.substr(from, count)));
    // The highest digit comes first: "1A" gives 1, then 1 * 16 + 10 = 26. Parse asks for at most
    // eight digits and casts to a type of matching width, so no bits are lost.
    value = value * 16 + digit;
  }
  return value;
}

// Indexes the text without a bounds test, so the length must be checked first; Parse does that on
// the left of its || operators.
template <std::size_t N>
bool colons_at(const std::wstring& text, const std::size_t (&positions)[N]) {
  for (std::size_t at : positions) {
    if (text[at] != L':') return false;
  }
  return true;
}

// Takes the library's place when the system one cannot be created. Version 0 fails the check in
// GetChanges, so a query ends in the whole-disk answer; the non-zero codes count as failures there
// too.
class unbound_library_t : public IVirtDiskLibrary {
 public:
  void Bind() override { throw exc::win_sys_exc_t("Failed to load module virtdisk.dll", kModuleNotFound); }
  std::uint32_t GetOsMajorVersion() override { return 0; }
  std::string GetOsDescription() override { return "This operating system"; }
  std::uint32_t Open(const std::wstring&, std::uint32_t, const util::guid_t&, handle_t&) override { return 1; }
  std::uint32_t GetVirtualSize(handle_t, std::uint64_t&) override { return 1; }
  std::uint32_t QueryChanges(handle_t, const std::wstring&, std::uint64_t, std::uint64_t,
                             std::vector<query_range_t>&, std::uint64_t&) override {
    return 1;
  }
  void Close(handle_t) override {}
};

// Guards the pointer only. It is not held while a library is in use, so long queries do not block
// each other here.
std::mutex g_libraryLock;
std::shared_ptr<IVirtDiskLibrary> g_library;

// Closes the disk on every way out of the query.
class open_disk_t {
 public:
  open_disk_t(IVirtDiskLibrary& library, const std::wstring& path, IVirtDiskLibrary::handle_t handle)
      : m_library(library), m_path(path), m_handle(handle) {}
  ~open_disk_t() {
    logging::channels::cli().info("[RctAPI] Closing disk '" + narrow(m_path) + "'");
    m_library.Close(m_handle);
  }
  open_disk_t(const open_disk_t&) = delete;
  open_disk_t& operator=(const open_disk_t&) = delete;

 private:
  IVirtDiskLibrary& m_library;
  // Kept by reference, like the library, so the guard must not outlive the caller's path.
  const std::wstring& m_path;
  IVirtDiskLibrary::handle_t m_handle;
};

}  // namespace

// Checks prefix, length and separators before reading a digit, which keeps the fixed indexes below
// within the text. The prefix is case-sensitive, the digits are not. After a throw some fields may
// already be changed.
void identifier::Parse(const std::wstring& value) {
  const std::string shown = narrow(value);
  if (value.size() < 4) throw exc::runtime_exc_t("Incorrect RCT identifier format <descriptor: \"" + shown + "\">");
  isX = value.compare(0, 4, L"rctX") == 0;
  isC = value.compare(0, 4, L"rctC") == 0;
  if (!isX && !isC) throw exc::runtime_exc_t("Incorrect RCT identifier format <descriptor: \"" + shown + "\">");
  if (isX && (value.size() != kXLength || !colons_at(value, kXColons)))
    throw exc::runtime_exc_t("Incorrect RCT (rctX) identifier format <descriptor: \"" + shown + "\">");
  if (isC && (value.size() != kCLength || !colons_at(value, kCColons)))
    throw exc::runtime_exc_t("Incorrect RCT (rctC) identifier format <descriptor: \"" + shown + "\">");
  util::windows_guid_t guid{};
  guid.Data1 = static_cast<std::uint32_t>(parse_hex(value, 5, 8));
  guid.Data2 = static_cast<std::uint16_t>(parse_hex(value, 14, 4));
  guid.Data3 = static_cast<std::uint16_t>(parse_hex(value, 19, 4));
  // The fourth group is read as a 16-bit value whose low byte comes first.
  guid.Data4[0] = static_cast<std::uint8_t>(parse_hex(value, 26, 2));
  // For the group "A1B2", Data4[0] gets B2 and Data4[1] gets A1; the six bytes that follow keep
  // the order of the text.
  guid.Data4[1] = static_cast<std::uint8_t>(parse_hex(value, 24, 2));
  for (std::size_t k = 0; k < 6; ++k) guid.Data4[2 + k] = static_cast<std::uint8_t>(parse_hex(value, 29 + 2 * k, 2));
  id = util::guid_t(guid);
  if (isX) {
    number = static_cast<std::uint32_t>(parse_hex(value, 42, 8));
    text = value;
  } else {
    number = 0;
    // Built from the input characters, not from id, so the byte swap above does not show and the
    // case of the digits stays. The result has 36 characters, dashes included.
    text = value.substr(5, 8) + L"-" + value.substr(14, 4) + L"-" + value.substr(19, 4) + L"-" + value.substr(24, 4) +
           L"-" + value.substr(29, 12);
  }
}

// Creating under the lock gives concurrent callers the same object. The fallback is stored as
// well, so creation is not tried again until a null library is installed.
std::shared_ptr<IVirtDiskLibrary> GetVirtDiskLibrary() {
  std::lock_guard<std::mutex> guard(g_libraryLock);
  if (!g_library) g_library = CreateSystemVirtDiskLibrary();
  if (!g_library) g_library = std::make_shared<unbound_library_t>();
  return g_library;
}

// Affects later lookups only: a caller that already holds the old pointer keeps that library
// alive. Installing null makes the next lookup create the system library again.
void InstallVirtDiskLibrary(std::shared_ptr<IVirtDiskLibrary> library) {
  std::lock_guard<std::mutex> guard(g_libraryLock);
  g_library = std::move(library);
}

range_set_t GetChanges(const std::wstring& path, const parameters& params) {
  // The temporary shared pointer lives until the full expression ends, so the library outlasts the
  // query even if another one is installed meanwhile.
  return GetChanges(*GetVirtDiskLibrary(), path, params);
}

range_set_t GetChanges(IVirtDiskLibrary& library, const std::wstring& path, const parameters& params) {
  const logging::channel_t& log = logging::channels::cli();
  const std::wstring pointText = params.point ? params.point->text : std::wstring();
  const std::string diskName = narrow(path);
  // These two stand outside the try block so that the handler can size its answer.
  bool capacityFound = false;
  std::uint64_t capacity = 0;
  log.info("[RctAPI] Get changes for point " + narrow(pointText));
  try {
    if (!params.point) throw exc::runtime_exc_t("Failed to get RCT changes: no RCT point is given");
    if (library.GetOsMajorVersion() < 10)
      throw exc::runtime_exc_t("Failed to get RCT changes: " + library.GetOsDescription() +
                               " doesn't support Native CBT");
    log.info("[RctAPI] Opening disk '" + diskName + "' for getting information");
    library.Bind();
    // A disk type outside the three known ones throws here, and so also ends in the whole-disk
    // answer.
    std::uint32_t openVersion = 0;
    if (params.diskType == kDiskTypeVhd || params.diskType == kDiskTypeVhdx)
      openVersion = 2;
    else if (params.diskType == kDiskTypeVhdSet)
      openVersion = 3;
    else
      throw exc::runtime_exc_t("Failed to open VHD/VHDX/VHDS disk '" + diskName +
                               "' in readonly mode: Incorrect <parameters.diskType> value");
    IVirtDiskLibrary::handle_t handle = 0;
    if (const std::uint32_t code = library.Open(path, openVersion, params.snapshotId, handle); code != 0)
      throw exc::win_sys_exc_t("Failed to open VHD/VHDX/VHDS disk '" + diskName + "' in readonly mode",
                               static_cast<std::int32_t>(code));
    range_set_t changes = MakeEmptyRangeSet();
    {
      // Built only after Open returned 0, so a failed open closes nothing. The inner scope closes
      // the disk before the ranges are merged.
      open_disk_t disk(library, path, handle);
      log.info("[RctAPI] Querying disk '" + diskName + "' capacity");
      if (params.capacityKnown) {
        capacity = params.capacity;
        log.info(util::str_format("[RctAPI] Disk '%1' capacity is %2 bytes (retrieved from parameters)", diskName,
                                  capacity));
      } else {
        library.Bind();
        if (const std::uint32_t code = library.GetVirtualSize(handle, capacity); code != 0)
          throw exc::win_sys_exc_t(
              "Failed to get virtual disk info {GET_VIRTUAL_DISK_INFO_SIZE} for disk '" + diskName + "'",
              static_cast<std::int32_t>(code));
        log.info(util::str_format("[RctAPI] Disk '%1' capacity is %2 bytes", diskName, capacity));
      }
      // Set only when the capacity has been obtained, so a failed size query cannot lend its value
      // to the handler.
      capacityFound = true;
      log.info("[RctAPI] Querying changes " + narrow(pointText) + " for disk '" + diskName + "'");
      std::vector<IVirtDiskLibrary::query_range_t> ranges;
      // One query may cover only part of what remains, so the next starts where it stopped: with
      // capacity 1000000 and 600000 processed, the second asks for 400000 bytes at 600000. A
      // capacity of 0 makes no query and gives an empty set.
      for (std::uint64_t offset = 0; offset < capacity;) {
        ranges.clear();
        std::uint64_t processed = 0;
        library.Bind();
        if (const std::uint32_t code =
                library.QueryChanges(handle, pointText, offset, capacity - offset, ranges, processed);
            code != 0)
          throw exc::win_sys_exc_t("Failed to query changes for disk '" + diskName + "'",
                                   static_cast<std::int32_t>(code));
        // The library's word alone must not loop for ever or run past the disk.
        if (processed == 0 || processed > capacity - offset)
          throw exc::runtime_exc_t(
              "Failed to query changes for disk '%1': the query at offset %2 processed %3 bytes of the %4 that remain",
              diskName, offset, processed, capacity - offset);
        if (ranges.size() > IVirtDiskLibrary::kMaxRangesPerQuery)
          throw exc::runtime_exc_t("Failed to query changes for disk '%1': %2 ranges came back from one query",
                                   diskName, ranges.size());
        for (const auto& r : ranges) {
          // Capped at 2^64 - 1: a wrapped end would fall below the begin, and MergeRanges would
          // silently drop the range.
          const std::uint64_t end =
              r.byteLength > ~std::uint64_t{0} - r.byteOffset ? ~std::uint64_t{0} : r.byteOffset + r.byteLength;
          changes->push_back({r.byteOffset, end});
        }
        offset += processed;
      }
    }
    // Ranges from neighbouring queries may touch or overlap; merging joins them and keeps the
    // logged total from counting bytes twice.
    changes = MergeRanges(changes);
    log.info("[RctAPI] Total changes for point " + narrow(pointText) + ": " + util::to_str(GetRangesLength(changes)) +
             " bytes");
    return changes;
  } catch (const std::exception& e) {
    // The capacity found during the query comes first, then a non-zero one from the parameters;
    // otherwise the range runs to 2^64 - 1.
    std::uint64_t size = ~std::uint64_t{0};
    if (capacityFound)
      size = capacity;
    else if (params.capacityKnown && params.capacity != 0)
      size = params.capacity;
    try {
      CCommonLibCtx::Instance()->GetCoutMultiplexor()->WriteAsyncNotification(
          "--ct:" + exc::get_user_text(e), io::kConsoleNotification);
    } catch (const std::exception&) {
      // The console is a courtesy; the whole-disk answer stands.
    }
    log.warning("[RctAPI] Failed to get changes for point " + narrow(pointText) + ": Forcing full disk changes");
    log.warning(std::string("[RctAPI] Reason:\n") + e.what());
    return std::make_shared<std::vector<util::rangeset_t>>(1, util::rangeset_t{0, size});
  }
}

}  // namespace rctapi
