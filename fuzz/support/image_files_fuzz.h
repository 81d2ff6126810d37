// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Disk images of several files held in memory (a child and its parents, a
// split image's units), from small inputs:
//
//   image files := u8 count, file...    at most kMaxImageFiles are kept
//   file        := u8 name length, name bytes (UTF-8), sparse file
//
// (sparse file: fuzz/support/sparse_files.h). Every file lies in the folder
// kImageFolder under its name; a name that is empty, "." or "..", holds a
// separator or a null, or is met again leaves its file out. The browser over them throws for a file
// it does not hold, as a host browser does; wrapped by a retrying browser of
// one attempt, no open waits before failing. Pages of the files are made as
// writes reach them, so an image of tens of MiB costs what it holds. The
// disk targets read what they opened through read_through, each step
// guarded, an asynchronous read told through a counting task.

#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/util/text_conv.h"
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/sparse_files.h"
#include "io/disk/async_io_task.h"
#include "io/filesys/filesys_browser.h"
#include "io/filesys/filesys_browser_with_open_retries.h"
#include "io/filesys/filesys_object.h"

namespace fuzzsupport {

inline constexpr std::size_t kMaxImageFiles = 4;
inline const std::wstring kImageFolder = L"/img";
// What writes may make of a file: a resize or write past it fails.
inline constexpr std::uint64_t kMaxImageFileSize = 4ull << 30;
inline constexpr std::size_t kMaxImagePages = 16384;

// A file's bytes in pages; what no write reached reads as zero.
class sparse_bytes_t {
 public:
  static constexpr std::uint64_t kPage = 4096;
  using page_t = std::array<std::uint8_t, kPage>;

  explicit sparse_bytes_t(const sparse_file_t& file) : m_size(file.size) {
    for (const file_run_t& run : file.runs) write(run.offset, run.bytes.data(), run.bytes.size());
  }

  std::uint64_t size() const { return m_size; }

  // The bytes that lie before the end; the count.
  std::uint64_t read(std::uint64_t offset, void* buffer, std::uint64_t length) const {
    if (offset >= m_size) return 0;
    length = std::min(length, m_size - offset);
    auto* out = static_cast<std::uint8_t*>(buffer);
    for (std::uint64_t done = 0; done < length;) {
      const std::uint64_t at = offset + done;
      const std::uint64_t within = at % kPage;
      const std::uint64_t piece = std::min(length - done, kPage - within);
      const auto page = m_pages.find(at / kPage);
      if (page == m_pages.end())
        std::memset(out + done, 0, piece);
      else
        std::memcpy(out + done, page->second->data() + within, piece);
      done += piece;
    }
    return length;
  }

  // Zero bytes when `buffer` is null.
  void write(std::uint64_t offset, const void* buffer, std::uint64_t length) {
    if (offset > kMaxImageFileSize || length > kMaxImageFileSize - offset)
      throw exc::runtime_exc_t("Memory image file: a write up to [%1] passes the bound.", offset + length);
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    for (std::uint64_t done = 0; done < length;) {
      const std::uint64_t at = offset + done;
      const std::uint64_t within = at % kPage;
      const std::uint64_t piece = std::min(length - done, kPage - within);
      auto page = m_pages.find(at / kPage);
      if (page == m_pages.end()) {
        // Zeros where there are none yet make no page: images are mostly zeros.
        if (in == nullptr || is_zero(in + done, piece)) {
          done += piece;
          continue;
        }
        if (m_pages.size() >= kMaxImagePages)
          throw exc::runtime_exc_t("Memory image file: no more than %1 pages are written.", kMaxImagePages);
        page = m_pages.emplace(at / kPage, std::make_unique<page_t>()).first;
        page->second->fill(0);
      }
      if (in == nullptr)
        std::memset(page->second->data() + within, 0, piece);
      else
        std::memcpy(page->second->data() + within, in + done, piece);
      done += piece;
    }
    m_size = std::max(m_size, offset + length);
  }

  void resize(std::uint64_t size) {
    if (size > kMaxImageFileSize) throw exc::runtime_exc_t("Memory image file: a size of [%1] passes the bound.", size);
    if (size < m_size) {
      // What a later growth exposes again must read as zero.
      m_pages.erase(m_pages.lower_bound((size + kPage - 1) / kPage), m_pages.end());
      if (size % kPage != 0) {
        const auto page = m_pages.find(size / kPage);
        if (page != m_pages.end()) std::memset(page->second->data() + size % kPage, 0, kPage - size % kPage);
      }
    }
    m_size = size;
  }

 private:
  static bool is_zero(const std::uint8_t* bytes, std::uint64_t length) {
    static const page_t zeros{};
    return std::memcmp(bytes, zeros.data(), length) == 0;
  }

  std::map<std::uint64_t, std::unique_ptr<page_t>> m_pages;
  std::uint64_t m_size = 0;
};

// One open of a memory file; a read-only open refuses writes.
class mem_file_t : public filesys::filesys_object_t {
 public:
  mem_file_t(std::shared_ptr<sparse_bytes_t> bytes, bool readOnly, std::wstring path)
      : m_bytes(std::move(bytes)), m_readOnly(readOnly), m_path(std::move(path)) {}

  std::uint64_t GetSize() override { return m_bytes->size(); }
  std::int32_t ReadAt(std::uint64_t offset, void* buffer, std::int32_t length) override {
    if (length <= 0) return 0;
    return static_cast<std::int32_t>(m_bytes->read(offset, buffer, static_cast<std::uint64_t>(length)));
  }
  std::int32_t WriteAt(std::uint64_t offset, const void* buffer, std::int32_t length) override {
    RequireWritable();
    if (length <= 0) return 0;
    m_bytes->write(offset, buffer, static_cast<std::uint64_t>(length));
    return length;
  }
  std::int32_t WriteZeroesAt(std::uint64_t offset, std::int32_t length) override {
    RequireWritable();
    if (length <= 0) return 0;
    m_bytes->write(offset, nullptr, static_cast<std::uint64_t>(length));
    return length;
  }
  void Resize(std::uint64_t size) override {
    RequireWritable();
    m_bytes->resize(size);
  }
  std::string ToString() const override { return "MemImageFile{" + util::wstr_to_utf8_safe(m_path) + "}"; }

 private:
  void RequireWritable() const {
    if (m_readOnly)
      throw exc::runtime_exc_t("Memory image file '%1' is opened read-only.", util::wstr_to_utf8_safe(m_path));
  }

  std::shared_ptr<sparse_bytes_t> m_bytes;
  bool m_readOnly;
  std::wstring m_path;
};

using image_file_map_t = std::map<std::wstring, std::shared_ptr<sparse_bytes_t>>;

// The files of kImageFolder by full path. A bare name is taken under the
// folder, any other name as it is, as the host browser takes them.
class mem_browser_t : public filesys::filesys_browser_t {
 public:
  mem_browser_t(std::shared_ptr<image_file_map_t> files, bool readOnly)
      : m_files(std::move(files)), m_readOnly(readOnly) {}

  std::int32_t GetItemKind(const std::wstring& name) override {
    const std::wstring path = FullPath(name);
    if (path == kImageFolder) return 1;
    return m_files->count(path) != 0 ? 2 : 0;
  }
  filesys::filesys_object_ptr_t OpenFile(const std::wstring& name) override {
    return OpenFileByFullPath(FullPath(name));
  }
  filesys::filesys_object_ptr_t OpenFileByFullPath(const std::wstring& path) override {
    const auto found = m_files->find(path);
    if (found == m_files->end())
      throw exc::runtime_exc_t("Memory image file '%1' does not exist.", util::wstr_to_utf8_safe(path));
    return std::make_shared<mem_file_t>(found->second, m_readOnly, path);
  }
  std::wstring GetName() override { return L"Memory image browser"; }
  bool IsReadOnly() override { return m_readOnly; }
  std::shared_ptr<filesys::filesys_browser_i> CloneReadOnly() override {
    return std::make_shared<mem_browser_t>(m_files, true);
  }

 private:
  static std::wstring FullPath(const std::wstring& name) {
    return name.find_first_of(L"/\\") == std::wstring::npos ? kImageFolder + L"/" + name : name;
  }

  std::shared_ptr<image_file_map_t> m_files;
  bool m_readOnly;
};

// The files an input gives: by full path, and their paths, names and
// contents in the input's order.
struct image_set_t {
  std::shared_ptr<image_file_map_t> files = std::make_shared<image_file_map_t>();
  std::vector<std::wstring> paths;
  std::vector<std::string> names;
  std::vector<sparse_file_t> contents;
};

// A name a folder can hold as a file of its own.
inline bool is_plain_file_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

inline image_set_t read_image_files(input_t& input) {
  image_set_t set;
  const std::size_t count = input.byte();
  for (std::size_t i = 0; i < count && !input.empty(); ++i) {
    const std::string name = input.short_run();
    sparse_file_t file = read_sparse_file(input);
    if (set.paths.size() >= kMaxImageFiles || !is_plain_file_name(name)) continue;
    const std::wstring path = kImageFolder + L"/" + util::utf8_to_wstr_safe(name);
    if (!set.files->emplace(path, std::make_shared<sparse_bytes_t>(file)).second) continue;
    set.paths.push_back(path);
    set.names.push_back(name);
    set.contents.push_back(std::move(file));
  }
  return set;
}

// The input of the targets over one disk image: a choice byte, four bytes
// of offset, the image files.
struct disk_input_t {
  std::uint8_t choice = 0;
  std::uint32_t where = 0;
  image_set_t image;
};

inline disk_input_t read_disk_input(const std::uint8_t* data, std::size_t size) {
  input_t input(data, size);
  disk_input_t read;
  read.choice = input.byte();
  read.where = input.u32();
  read.image = read_image_files(input);
  return read;
}

// The input form of named files, the first the one a target opens.
inline std::string encode_image_files(const std::vector<std::pair<std::string, std::string>>& files) {
  check(files.size() <= kMaxImageFiles);
  std::string out(1, static_cast<char>(files.size()));
  for (const auto& [name, bytes] : files) {
    check(!name.empty() && name.size() <= 0xFF);
    out += static_cast<char>(name.size());
    out += name;
    out += encode_sparse_file(bytes);
  }
  return out;
}

// The browser the disks open their files through: a retrying browser of one
// attempt, so that a missing file fails at once. The disks wrap a browser
// that retries already no further.
inline filesys::filesys_browser_ptr_t image_browser(const std::shared_ptr<image_file_map_t>& files, bool readOnly) {
  return filesys::filesys_browser_with_open_retries_t::create(std::make_shared<mem_browser_t>(files, readOnly), 1, 0);
}

// Reads a disk of `size` bytes through `read(offset, length, buffer)` in
// pieces of at most kReadPiece bytes, each a multiple of `sector`: the whole
// disk when it is at most kReadBudget bytes, else pieces spread evenly over
// it, the last ending at the disk's end.
inline constexpr std::uint64_t kReadPiece = 65536;
inline constexpr std::uint64_t kReadBudget = 2u << 20;

template <class Read>
void read_through(std::uint64_t size, std::uint32_t sector, Read&& read) {
  static std::vector<std::uint8_t> buffer(kReadPiece);
  if (sector == 0 || sector > kReadPiece) return;
  const std::uint64_t piece = kReadPiece / sector * sector;
  const std::uint64_t whole = size / sector * sector;
  if (whole <= kReadBudget) {
    for (std::uint64_t at = 0; at < whole; at += piece) read(at, std::min(piece, whole - at), buffer.data());
    return;
  }
  const std::uint64_t pieces = kReadBudget / piece;
  for (std::uint64_t i = 0; i < pieces; ++i) {
    const std::uint64_t at = i + 1 == pieces ? whole - piece : (whole - piece) / (pieces - 1) * i / sector * sector;
    read(at, piece, buffer.data());
  }
}

// A step on an opened disk: damage the disk refuses (one of the program's
// exceptions) lets the next step go on; anything else stops the target.
inline void guarded(const std::function<void()>& body) {
  try {
    body();
  } catch (const exc::exc_base_t&) {
  }
}

// The task of an asynchronous read, which must be told once how it ended.
class counting_task_t : public io::disk::IAsyncIoTask {
 public:
  void OnCompleted() override { ++completed; }
  void OnFailed(const std::exception&) override { ++failed; }
  int completed = 0;
  int failed = 0;
};

}  // namespace fuzzsupport
