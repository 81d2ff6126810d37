// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The disk image the backup benchmarks read: 1 MiB blocks, the first half random, the next quarter
// zeros, the last quarter text-like. Its changed version differs in 1 % of the blocks, spread over
// all three kinds, as a day's changes to a disk might be.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "bench/support/storage_bench_support.h"
#include "core/exc/exceptions.h"
#include "io/area/area_read_dev.h"

namespace benchsupport {

inline constexpr std::uint64_t kImageBlock = 1 << 20;

inline void write_all(int fd, const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) throw exc::runtime_exc_t("Cannot write the benchmark file.");
    done += static_cast<std::size_t>(n);
  }
}

inline void sync_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) throw exc::runtime_exc_t("Cannot open [%1] to sync it.", path);
  const int synced = ::fsync(fd);
  ::close(fd);
  if (synced != 0) throw exc::runtime_exc_t("Cannot sync [%1].", path);
}

// Reads a file from its start.
class fd_dev_t : public io::io_dev_t {
 public:
  explicit fd_dev_t(const std::string& path) : m_fd(::open(path.c_str(), O_RDONLY)) {
    if (m_fd < 0) throw exc::runtime_exc_t("Cannot open [%1].", path);
  }
  ~fd_dev_t() override { ::close(m_fd); }
  fd_dev_t(const fd_dev_t&) = delete;
  fd_dev_t& operator=(const fd_dev_t&) = delete;
  std::uint64_t Read(void* buffer, std::uint64_t size) override {
    std::uint64_t done = 0;
    while (done < size) {
      const ssize_t n = ::read(m_fd, static_cast<char*>(buffer) + done, size - done);
      if (n < 0) throw exc::runtime_exc_t("Read failed.");
      if (n == 0) break;
      done += static_cast<std::uint64_t>(n);
    }
    return done;
  }
  std::uint64_t Write(const void*, std::uint64_t) override { throw exc::runtime_exc_t("Read-only."); }

 private:
  int m_fd;
};

// 1 % of the blocks: those whose number ends in 50.
inline bool is_changed_block(std::uint64_t id) { return id % 100 == 50; }

// Block `id` of an image of `blocks` blocks; `changed` gives the block's changed version.
inline std::string image_block(std::uint64_t id, std::uint64_t blocks, bool changed) {
  if (id < blocks / 2) {
    std::mt19937_64 gen(id * 2 + (changed ? 1 : 0));
    std::string block(kImageBlock, '\0');
    for (std::size_t at = 0; at < kImageBlock; at += 8) {
      const std::uint64_t x = gen();
      std::memcpy(&block[at], &x, 8);
    }
    return block;
  }
  if (id < blocks * 3 / 4) return changed ? text_block(1000 + id, kImageBlock) : std::string(kImageBlock, '\0');
  return text_block(changed ? 100 + id % 64 : id % 64, kImageBlock);
}

// The image of `blocks` blocks (its changed version when `changed`) in `dir`, written once.
inline std::string image_file(const std::filesystem::path& dir, std::uint64_t blocks, bool changed) {
  const std::string path =
      (dir / ("image" + std::to_string(blocks) + "m" + (changed ? "-changed" : "") + ".bin")).string();
  if (std::filesystem::exists(path)) return path;
  const std::string partial = path + ".part";
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw exc::runtime_exc_t("Cannot create the benchmark image.");
  for (std::uint64_t id = 0; id < blocks; ++id) {
    const std::string block = image_block(id, blocks, changed && is_changed_block(id));
    write_all(fd, block.data(), block.size());
  }
  ::close(fd);
  std::filesystem::rename(partial, path);
  return path;
}

}  // namespace benchsupport
