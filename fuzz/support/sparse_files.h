// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Whole files from small inputs. Storage files and disk images are mostly
// zeros (reserved metadata banks, unused pages, empty logs and tables), so
// an input gives only the stretches that are not:
//
//   file  := u32 size, u16 run count, run...
//   run   := u32 gap, u16 length, length bytes
//
// A run starts `gap` zero bytes after the previous run's end (the first one
// after offset 0); what lies beyond `size` is cut, and `size` is bounded by
// kMaxSparseFileSize. Past the end of the input every field reads as zero.
// Targets that need files on disk write them sparse into a folder of the
// process's own.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "fuzz/support/fuzz_support.h"

namespace fuzzsupport {

inline constexpr std::uint64_t kMaxSparseFileSize = 64ull << 20;
inline constexpr std::size_t kMaxRunLength = 0xFFFF;

struct file_run_t {
  std::uint64_t offset = 0;
  std::string bytes;
};

struct sparse_file_t {
  std::uint64_t size = 0;
  std::vector<file_run_t> runs;
};

inline sparse_file_t read_sparse_file(input_t& input) {
  sparse_file_t file;
  file.size = std::min<std::uint64_t>(input.u32(), kMaxSparseFileSize);
  const std::uint32_t count = input.byte() | (std::uint32_t{input.byte()} << 8);
  std::uint64_t end = 0;
  for (std::uint32_t i = 0; i < count && !input.empty(); ++i) {
    const std::uint64_t offset = end + input.u32();
    const std::size_t length = input.byte() | (std::size_t{input.byte()} << 8);
    std::string bytes = input.bytes(length);
    end = offset + bytes.size();
    if (offset >= file.size) continue;
    bytes.resize(std::min<std::uint64_t>(bytes.size(), file.size - offset));
    file.runs.push_back({offset, std::move(bytes)});
  }
  return file;
}

// The input form of a file's bytes: zero stretches shorter than `minGap`
// stay inside the runs around them.
inline std::string encode_sparse_file(const std::string& bytes, std::size_t minGap = 32) {
  std::string out;
  const auto put = [&out](std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  std::vector<std::pair<std::size_t, std::size_t>> runs;  // [begin, end)
  std::size_t at = 0;
  while (at < bytes.size()) {
    while (at < bytes.size() && bytes[at] == '\0') ++at;
    if (at == bytes.size()) break;
    std::size_t end = at;
    std::size_t zeros = 0;
    while (end + zeros < bytes.size() && end + zeros - at < kMaxRunLength) {
      if (bytes[end + zeros] != '\0') {
        end += zeros + 1;
        zeros = 0;
      } else if (++zeros >= minGap) {
        break;
      }
    }
    runs.emplace_back(at, end);
    at = end;
  }
  check(bytes.size() <= kMaxSparseFileSize && runs.size() <= 0xFFFF);
  put(bytes.size(), 4);
  put(runs.size(), 2);
  std::size_t previous = 0;
  for (const auto& [begin, end] : runs) {
    put(begin - previous, 4);
    put(end - begin, 2);
    out.append(bytes, begin, end - begin);
    previous = end;
  }
  return out;
}

// The scratch folder of the process, made once.
inline const std::string& scratch_folder(const char* target) {
  static const scratch_folder_t folder(target, "/tmp");
  static const std::string path = folder.path().string();
  return path;
}

// The same in memory (/dev/shm) where the system has it, for targets that
// write small files for every input: no input waits for a disk.
inline const std::string& memory_scratch_folder(const char* target) {
  static const scratch_folder_t folder(target, ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
  static const std::string path = folder.path().string();
  return path;
}

// A file of the scratch folder made anew: on ext4 the close of a file
// truncated and written again waits for its data to reach the disk (some
// milliseconds an input), while a new file's stays in the page cache.
inline int create_scratch_file(const std::string& path) {
  ::unlink(path.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  check(fd != -1);
  return fd;
}

inline void write_scratch_file(const std::string& path, const void* bytes, std::size_t size) {
  const int fd = create_scratch_file(path);
  check(::write(fd, bytes, size) == static_cast<ssize_t>(size));
  ::close(fd);
}

inline void write_sparse_file(const std::string& path, const sparse_file_t& file) {
  const int fd = create_scratch_file(path);
  check(::ftruncate(fd, static_cast<off_t>(file.size)) == 0);
  for (const file_run_t& run : file.runs) {
    check(::pwrite(fd, run.bytes.data(), run.bytes.size(), static_cast<off_t>(run.offset)) ==
          static_cast<ssize_t>(run.bytes.size()));
  }
  ::close(fd);
}

}  // namespace fuzzsupport
