// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/vmdk/monolithic_flat_vmdk.h"

#include <algorithm>
#include <cwctype>
#include <exception>

#include "core/exc/exceptions.h"
#include "core/util/fs_helpers.h"
#include "core/util/host_path_separator.h"
#include "core/util/str_helpers.h"
#include "core/util/text_conv.h"
#include "disks/hosted/host_file_io.h"
#include "io/disk/vmdk_desc.h"
#include "io/file/host_file_ops.h"
#include "io/filesys/host_file_object.h"

namespace disklib::vmdk {
namespace {

constexpr std::size_t kPrefixLength = 17;
constexpr std::uint64_t kSector = 512;
constexpr std::uint64_t kMaxDescriptorSize = 1048576;
// Sectors whose byte count still fits in 64 bits.
constexpr std::int64_t kMaxSectors = std::int64_t{1} << 54;
constexpr std::uint64_t kMaxCapacity = static_cast<std::uint64_t>(kMaxSectors) * kSector;
constexpr const char* kFlatType = "FLAT";

std::string Strip(const std::string& text, const char* chars) {
  const auto first = text.find_first_not_of(chars);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(chars) - first + 1);
}

bool StartsNoCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && util::str_is_equal_no_case(text.substr(0, prefix.size()), prefix);
}

std::string Value(const std::string& line, std::size_t number) {
  const auto eq = line.rfind('=');
  if (eq == std::string::npos)
    throw exc::runtime_exc_t("Failed to parse VMDK descriptor: Line " + util::to_str(number) +
                             ": Character '=' is missing");
  return Strip(line.substr(eq + 1), " \t\"");
}

exc::runtime_exc_t UnsupportedType(const std::string& type) {
  return exc::runtime_exc_t("Failed to parse VMDK descriptor: Extent type [%1] is not supported", type);
}

// A file name that a Windows path names a device by, whatever the folder.
bool IsDeviceName(const std::wstring& name) {
  std::wstring base = name.substr(0, name.find(L'.'));
  base.erase(base.find_last_not_of(L' ') + 1);
  for (auto& c : base) c = static_cast<wchar_t>(std::towlower(c));
  static const wchar_t* const kDevices[] = {L"con", L"prn", L"aux", L"nul", L"conin$", L"conout$"};
  for (const wchar_t* device : kDevices)
    if (base == device) return true;
  return base.size() == 4 && (base.compare(0, 3, L"com") == 0 || base.compare(0, 3, L"lpt") == 0) && base[3] >= L'1' &&
         base[3] <= L'9';
}

std::int64_t ToInt(const std::string& text, const char* failure) {
  try {
    return util::str_to_int64(text);
  } catch (const std::exception&) {
    throw exc::runtime_exc_t(failure);
  }
}

class host_flat_vmdk_files_t : public flat_vmdk_files_i {
 public:
  std::shared_ptr<filesys::filesys_object_i> Open(const std::wstring& path, bool readOnly) override {
    return std::make_shared<filesys::host_file_object_t>(path, readOnly);
  }
  std::shared_ptr<filesys::filesys_object_i> Create(const std::wstring& path) override {
    io::host_file_ptr_t file = io::hostfile::create_exclusive(util::wstr_to_utf8(path));
    if (!file)
      throw exc::runtime_exc_t("Failed to create file '%1': something is already there", util::wstr_to_utf8_safe(path));
    return std::make_shared<filesys::host_file_object_t>(path, std::move(file));
  }
  void Rename(const std::wstring& from, const std::wstring& to) override { util::fs_rename_write_through(from, to); }
  void Remove(const std::wstring& path) override { util::fs_remove(path); }
  void SyncFolder(const std::wstring& folder) override { util::fs_sync_folder(folder); }
};

}  // namespace

std::shared_ptr<flat_vmdk_files_i> HostFlatVmdkFiles() { return std::make_shared<host_flat_vmdk_files_t>(); }

flat_descriptor_t ParseFlatDescriptor(const std::string& text) {
  flat_descriptor_t out;
  bool version = false, createType = false, extent = false;
  std::size_t number = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = Strip(text.substr(start, end - start), " \t\r\n");
    start = end + 1;
    ++number;
    if (StartsNoCase(line, "version")) {
      if (ToInt(Value(line, number), "Failed to parse VMDK descriptor: Only [version] = 1 is supported") != 1)
        throw exc::runtime_exc_t("Failed to parse VMDK descriptor: Only [version] = 1 is supported");
      version = true;
    } else if (StartsNoCase(line, "createType")) {
      if (Value(line, number) != "monolithicFlat")
        throw exc::runtime_exc_t("Failed to parse VMDK descriptor: Only [createType] = \"monolithicFlat\" is supported");
      createType = true;
    } else if (StartsNoCase(line, "RW")) {
      if (extent) throw exc::runtime_exc_t("Failed to parse VMDK descriptor: Only disks with one extent is supported");
      extent = true;
      std::string rest = line.substr(2);
      std::replace(rest.begin(), rest.end(), '\t', ' ');
      rest = Strip(rest, " ");
      const auto open = rest.find('"');
      const auto close = rest.rfind('"');
      const auto space = rest.find(' ');
      // "<sectors> <type> "<name>" <offset>": the type is the word after the
      // sectors. A sparse or zero extent read as flat data would be the
      // wrong bytes, so any type but FLAT fails before the rest is read.
      std::string type;
      if (space != std::string::npos) {
        const auto typeEnd = rest.find_first_of(" \"", space + 1);
        type = rest.substr(space + 1, (typeEnd == std::string::npos ? rest.size() : typeEnd) - space - 1);
      }
      if (!type.empty() && type != kFlatType) throw UnsupportedType(type);
      if (open == std::string::npos || close == open)
        throw exc::runtime_exc_t("Failed to parse VMDK descriptor: Disk layout doesn't contain \"quoted\" flat-data file name");
      out.extentFileName = util::utf8_to_wstr(rest.substr(open + 1, close - open - 1));
      if (space == std::string::npos)
        throw exc::runtime_exc_t("Failed to parse VMDK descriptor: Disk layout doesn't contain capacity");
      const std::int64_t sectors =
          ToInt(rest.substr(0, space), "Failed to parse VMDK descriptor: Disk layout doesn't contain capacity");
      // A negative or huge count would wrap the byte capacity.
      if (sectors < 0 || sectors > kMaxSectors)
        throw exc::runtime_exc_t("Failed to parse VMDK descriptor: Invalid capacity [%1] sectors", util::to_str(sectors));
      out.capacity = static_cast<std::uint64_t>(sectors) * kSector;
      if (type != kFlatType) throw UnsupportedType(type);
      // The data is read and resized from the start of the flat file; a
      // line without an offset, as older writers left it, means 0 too.
      const std::string offset = Strip(rest.substr(close + 1), " ");
      if (!offset.empty() && offset.find_first_not_of('0') != std::string::npos)
        throw exc::runtime_exc_t(
            "Failed to parse VMDK descriptor: Extent offset [%1] is not supported, the extent must start its file",
            offset);
    }
  }
  if (!version) throw exc::runtime_exc_t("Failed to parse VMDK descriptor: Mandatory key 'version' has not been found");
  if (!createType)
    throw exc::runtime_exc_t("Failed to parse VMDK descriptor: Mandatory key 'createType' has not been found");
  if (!extent) throw exc::runtime_exc_t("Failed to parse VMDK descriptor: Mandatory key 'RW' has not been found");
  return out;
}

std::string MakeFlatDescriptor(std::uint64_t sectors, const std::wstring& extentFileName) {
  std::string text;
  vmdk_desc::append_line(text, "# Disk DescriptorFile");
  vmdk_desc::append_pair(text, "version", "1", false);
  vmdk_desc::append_pair(text, "encoding", "UTF-8", true);
  vmdk_desc::append_pair(text, "CID", "fffffffe", false);
  vmdk_desc::append_pair(text, "parentCID", "ffffffff", false);
  // Quoted: readers refuse the bare word as an unknown image type.
  vmdk_desc::append_pair(text, "createType", "monolithicFlat", true);
  vmdk_desc::append_empty_line(text);
  vmdk_desc::append_line(text, "# Extent description");
  vmdk_desc::append_line(text, "RW " + util::to_str(sectors) + " FLAT \"" + util::wstr_to_utf8(extentFileName) + "\" 0");
  return text;
}

void CheckExtentFileName(const std::wstring& descriptorPath, const std::wstring& name) {
  // Both builds' separators, a drive or stream colon, and names that are
  // only dots and blanks ("..", or what Windows trims to the folder itself).
  const bool plain = name.find_first_of(L"/\\:") == std::wstring::npos &&
                     name.find_first_not_of(L". ") != std::wstring::npos &&
                     std::none_of(name.begin(), name.end(), [](wchar_t c) { return c < L' '; }) && !IsDeviceName(name);
  if (!plain)
    throw exc::runtime_exc_t("Failed to open Monolithic Flat VMDK file '" + util::wstr_to_utf8_safe(descriptorPath) +
                             "': the extent file name \"" + util::wstr_to_utf8_safe(name) +
                             "\" does not name a file in the descriptor's folder");
}

std::wstring DescriptorFolder(const std::wstring& path) {
  const std::string narrow = util::wstr_to_utf8_safe(path);
  const auto dot = path.rfind(L'.');
  if (dot == std::wstring::npos)
    throw exc::runtime_exc_t("Failed to parse VMDK disk path '" + narrow + "': No extension has been found");
  const auto separator = path.rfind(util::kHostPathSeparatorW);
  if (separator == std::wstring::npos)
    throw exc::runtime_exc_t("Failed to parse VMDK disk path '" + narrow +
                             "': No folder separator has been found, path should be absolute");
  if (separator > dot)
    throw exc::runtime_exc_t("Failed to parse VMDK disk path '" + narrow + "': No extension has been found in VMDK file name");
  return path.substr(0, separator);
}

CVmdkMonolithicFlatDisk::CVmdkMonolithicFlatDisk(const std::wstring& path, bool readOnly,
                                                 std::shared_ptr<flat_vmdk_files_i> files)
    : m_readOnly(readOnly), m_files(files ? std::move(files) : HostFlatVmdkFiles()) {
  static const std::wstring kPrefix = L"MonolithicVmdk://";
  m_descriptorPath = path;
  if (path.size() >= kPrefixLength && util::str_is_equal_no_case(path.substr(0, kPrefixLength), kPrefix))
    m_descriptorPath.erase(0, kPrefixLength);
  const std::wstring folder = DescriptorFolder(m_descriptorPath);
  m_descriptor = m_files->Open(m_descriptorPath, readOnly);
  const std::uint64_t descriptorSize = m_descriptor->GetSize();
  if (descriptorSize > kMaxDescriptorSize)
    throw exc::runtime_exc_t(
        "Failed to open Monolithic Flat VMDK file: Too big size of descriptor file, probably specified file ('" +
        util::wstr_to_utf8_safe(m_descriptorPath) + "') isn't VMDK descriptor");
  std::string text(descriptorSize, '\0');
  text.resize(hosted::ReadFully(*m_descriptor, 0, text.data(), text.size()));
  const flat_descriptor_t parsed = ParseFlatDescriptor(text);
  CheckExtentFileName(m_descriptorPath, parsed.extentFileName);
  m_extentFileName = parsed.extentFileName;
  m_capacity = parsed.capacity;
  m_flatPath = folder + util::kHostPathSeparatorW + m_extentFileName;
  m_flat = m_files->Open(m_flatPath, readOnly);
  // A longer flat file is a disk of the capacity: a resize cut between its
  // two files leaves one.
  const std::uint64_t flatSize = m_flat->GetSize();
  if (flatSize < m_capacity)
    throw exc::runtime_exc_t("Failed to open Monolithic Flat VMDK file: Incorrect capacity [descriptor capacity: " +
                             util::to_str(m_capacity) + ", flat file size: " + util::to_str(flatSize) + "]");
}

CVmdkMonolithicFlatDisk::~CVmdkMonolithicFlatDisk() = default;

void CVmdkMonolithicFlatDisk::Read(std::uint64_t offset, std::uint64_t size, void* buffer) {
  if (offset > m_capacity || size > m_capacity - offset)
    throw exc::runtime_exc_t("Failed to read from Monolithic Flat VMDK disk: Requested data is out of bounds");
  if (hosted::ReadFully(*m_flat, offset, buffer, size) != size)
    throw exc::runtime_exc_t("Failed to read from Monolithic Flat VMDK disk: the flat file ended at %1",
                             util::to_str(m_flat->GetSize()));
}

void CVmdkMonolithicFlatDisk::Write(std::uint64_t offset, std::uint64_t size, const void* buffer) {
  if (offset > m_capacity || size > m_capacity - offset)
    throw exc::runtime_exc_t("Failed to write into Monolithic Flat VMDK disk: Buffer is out of capacity bounds");
  hosted::WriteFully(*m_flat, offset, buffer, size);
}

std::string CVmdkMonolithicFlatDisk::GetPath4Log() { return util::wstr_to_utf8_safe(m_descriptorPath); }

std::shared_ptr<std::vector<util::rangeset_t>> CVmdkMonolithicFlatDisk::TryCreateUnaccountedChangesMatrix(
    const std::shared_ptr<io::ctk::ICtkSpec>&) {
  return std::make_shared<std::vector<util::rangeset_t>>();
}

// Each step is durable before the next one relies on it, so that a cut
// anywhere leaves the old disk or the new one: a growth extends the flat
// file before the descriptor tells the larger capacity, a shrink tells the
// smaller one before it cuts the flat file. In between the flat file is
// longer than the capacity, which opens as a disk of the capacity.
void CVmdkMonolithicFlatDisk::Resize(std::uint64_t newSize) {
  if (m_readOnly) throw exc::runtime_exc_t("Failed to resize Monolithic Flat VMDK file opened in read only mode");
  // Rounding a larger size up wraps the capacity, at the very top to zero,
  // and the descriptor would tell a count its own open refuses.
  if (newSize > kMaxCapacity)
    throw exc::runtime_exc_t("Failed to resize Monolithic Flat VMDK file: Size [%1] is beyond the largest capacity [%2]",
                             util::to_str(newSize), util::to_str(kMaxCapacity));
  const std::uint64_t sectors = newSize / kSector + (newSize % kSector != 0 ? 1 : 0);
  const std::uint64_t capacity = sectors * kSector;
  if (capacity > m_capacity) GrowFlatFile(capacity);
  ReplaceDescriptor(MakeFlatDescriptor(sectors, m_extentFileName), capacity);
  if (m_flat->GetSize() > capacity) {
    m_flat->Resize(capacity);
    m_flat->Flush();
  }
}

void CVmdkMonolithicFlatDisk::GrowFlatFile(std::uint64_t capacity) {
  // What an earlier cut shrink left above the capacity goes first: the
  // grown range reads as zeroes.
  if (m_flat->GetSize() > m_capacity) m_flat->Resize(m_capacity);
  try {
    for (std::uint64_t at = m_capacity; at < capacity;) {
      const auto piece = static_cast<std::int32_t>(std::min<std::uint64_t>(capacity - at, 1u << 30));
      const std::int32_t done = m_flat->WriteZeroesAt(at, piece);
      if (done <= 0) throw exc::runtime_exc_t("No zeroes written.");
      at += static_cast<std::uint64_t>(done);
    }
  } catch (const std::exception&) {
    // Where zero ranges are not available, a longer file reads as zeroes too.
    m_flat->Resize(capacity);
  }
  // Zero ranges that keep the file's size leave it short of the capacity.
  if (m_flat->GetSize() < capacity) m_flat->Resize(capacity);
  m_flat->Flush();
}

// The text goes to a file beside the descriptor, synced, and is renamed
// over it; an in-place rewrite cut half-way left a descriptor no reader
// opens. The capacity follows the descriptor once the rename is done.
void CVmdkMonolithicFlatDisk::ReplaceDescriptor(const std::string& text, std::uint64_t capacity) {
  const std::wstring temp = ReplacementPath();
  m_files->Remove(temp);
  try {
    const auto file = m_files->Create(temp);
    hosted::WriteFully(*file, 0, text.data(), text.size());
    file->Flush();
    file->Close();
  } catch (const std::exception&) {
    RemoveQuietly(temp);
    throw;
  }
  // An open file cannot be replaced in the Windows build. Without a handle
  // (its reopen failed) the disk still reads, writes and resizes.
  if (m_descriptor) m_descriptor->Close();
  m_descriptor.reset();
  try {
    m_files->Rename(temp, m_descriptorPath);
  } catch (const std::exception&) {
    try {
      m_descriptor = m_files->Open(m_descriptorPath, false);
    } catch (const std::exception&) {
      // The rename's failure is the one to tell.
    }
    RemoveQuietly(temp);
    throw;
  }
  m_capacity = capacity;
  m_descriptor = m_files->Open(m_descriptorPath, false);
  m_files->SyncFolder(DescriptorFolder(m_descriptorPath));
}

// The descriptor's name with a suffix, never the flat file's name.
std::wstring CVmdkMonolithicFlatDisk::ReplacementPath() const {
  std::wstring temp = m_descriptorPath + L".new";
  while (util::str_is_equal_no_case(temp, m_flatPath)) temp += L"~";
  return temp;
}

void CVmdkMonolithicFlatDisk::RemoveQuietly(const std::wstring& path) noexcept {
  try {
    m_files->Remove(path);
  } catch (const std::exception&) {
    // The next resize removes it first.
  }
}

void CVmdkMonolithicFlatDisk::Flush() {
  if (m_readOnly) return;
  m_flat->Flush();
  if (m_descriptor) m_descriptor->Flush();
}

}  // namespace disklib::vmdk
