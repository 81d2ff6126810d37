// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/disk/decorator_base.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "io/disk/async_io_task.h"
#include "tests/support/exception_text.h"

namespace {

using io::disk::decorator_base_t;
using testing::ElementsAre;
using testsupport::what_of;

// A distinct shared pointer of any type that nothing dereferences: the
// decorator only passes it along.
template <class T>
std::shared_ptr<T> Token() {
  const auto owner = std::make_shared<int>(0);
  return std::shared_ptr<T>(owner, reinterpret_cast<T*>(owner.get()));
}

// Records every call with its arguments and answers with values of its own.
class recording_disk_t : public io::disk::disk_t {
 public:
  std::vector<std::string> calls;
  std::vector<const void*> pointers;

  std::shared_ptr<io::ctk::ctk_tracker_cursor_t> cursor = Token<io::ctk::ctk_tracker_cursor_t>();
  std::shared_ptr<std::vector<util::rangeset_t>> matrix = Token<std::vector<util::rangeset_t>>();
  std::shared_ptr<io::area::area_read_dev_t> reader = Token<io::area::area_read_dev_t>();
  std::shared_ptr<io::area::area_write_dev_t> writer = Token<io::area::area_write_dev_t>();
  std::shared_ptr<cnt::CBlocksBitMask> mask = Token<cnt::CBlocksBitMask>();

  void Read(std::uint64_t offset, std::uint64_t size, void* buffer) override {
    Record("Read " + std::to_string(offset) + " " + std::to_string(size), buffer);
  }
  void Write(std::uint64_t offset, std::uint64_t size, const void* buffer) override {
    Record("Write " + std::to_string(offset) + " " + std::to_string(size), buffer);
  }
  std::uint64_t GetDiskSize() override {
    Record("GetDiskSize");
    return 1u << 20;
  }
  std::string GetPath4Log() override {
    Record("GetPath4Log");
    return "inner.vhd";
  }
  std::uint64_t SafeGetDiskSize4Log() override {
    Record("SafeGetDiskSize4Log");
    return 77;
  }
  std::shared_ptr<io::ctk::ctk_tracker_cursor_t> TryCreateTracker(
      std::uint64_t dataSize, std::uint64_t blockSize, const std::shared_ptr<io::ctk::ICtkSpec>& spec,
      const std::shared_ptr<io::CCoutMultiplexor>& sink) override {
    Record("TryCreateTracker " + std::to_string(dataSize) + " " + std::to_string(blockSize), spec.get());
    pointers.push_back(sink.get());
    return cursor;
  }
  std::shared_ptr<std::vector<util::rangeset_t>> TryCreateUnaccountedChangesMatrix(
      const std::shared_ptr<io::ctk::ICtkSpec>& spec) override {
    Record("TryCreateUnaccountedChangesMatrix", spec.get());
    return matrix;
  }
  std::shared_ptr<io::area::area_read_dev_t> TryCreateReader(std::uint64_t start, std::uint64_t blockSize,
                                                             const std::shared_ptr<void>& companion,
                                                             bool& flag) override {
    Record("TryCreateReader " + std::to_string(start) + " " + std::to_string(blockSize), companion.get());
    flag = true;
    return reader;
  }
  std::shared_ptr<io::area::area_write_dev_t> TryCreateAreaWriter() override {
    Record("TryCreateAreaWriter");
    return writer;
  }
  void OnUpdateFailed(const std::shared_ptr<synch::i_completion_port>& port) override {
    Record("OnUpdateFailed", port.get());
  }
  void Resize(std::uint64_t size) override { Record("Resize " + std::to_string(size)); }
  bool IsManualExpandRequired() override {
    Record("IsManualExpandRequired");
    return true;
  }
  std::uint32_t GetLogicalSectorSize() override {
    Record("GetLogicalSectorSize");
    return 4096;
  }
  std::shared_ptr<cnt::CBlocksBitMask> TryCreateDefinedBlockMask(std::uint64_t blockSize) override {
    Record("TryCreateDefinedBlockMask " + std::to_string(blockSize));
    return mask;
  }

 protected:
  void Record(const std::string& call, const void* pointer = nullptr) {
    calls.push_back(call);
    pointers.push_back(pointer);
  }
};

class recording_flushable_disk_t : public io::disk::flushable_disk_t, public io::disk::IAsyncIoDisk {
 public:
  explicit recording_flushable_disk_t(bool flushSupported) : m_flushSupported(flushSupported) {}
  std::vector<std::string> calls;

  void Read(std::uint64_t, std::uint64_t, void*) override {}
  void Write(std::uint64_t, std::uint64_t, const void*) override {}
  std::uint64_t GetDiskSize() override { return 0; }
  std::string GetPath4Log() override { return "flushable"; }
  void Resize(std::uint64_t) override {}
  bool IsFlushSupported() override {
    calls.push_back("IsFlushSupported");
    return m_flushSupported;
  }
  void Flush() override { calls.push_back("Flush"); }
  std::uint64_t GetAsyncReadSize(std::uint64_t requested) override {
    calls.push_back("GetAsyncReadSize " + std::to_string(requested));
    return 3 * requested;
  }
  std::uint64_t GetPreReadBufSize() override {
    calls.push_back("GetPreReadBufSize");
    return 1u << 20;
  }
  std::uint64_t GetPreReadQueueDepth() override {
    calls.push_back("GetPreReadQueueDepth");
    return 8;
  }
  bool IsAsyncIoEnabled() override { return true; }
  void ReadAsync(std::uint64_t, std::uint64_t, void*, const std::shared_ptr<io::disk::IAsyncIoTask>&) override {
    calls.push_back("ReadAsync");
  }

 private:
  bool m_flushSupported;
};

TEST(DiskDecorator, EveryDiskOperationGoesToTheInnerDisk) {
  const auto inner = std::make_shared<recording_disk_t>();
  decorator_base_t decorator(inner);
  char buffer[16];
  const auto spec = Token<io::ctk::ICtkSpec>();
  const auto sink = Token<io::CCoutMultiplexor>();
  const auto companion = Token<void>();
  const auto port = Token<synch::i_completion_port>();
  bool flag = false;

  decorator.Read(10, 16, buffer);
  decorator.Write(20, 8, buffer);
  EXPECT_EQ(decorator.GetDiskSize(), 1u << 20);
  EXPECT_EQ(decorator.GetPath4Log(), "inner.vhd");
  EXPECT_EQ(decorator.SafeGetDiskSize4Log(), 77u);
  EXPECT_EQ(decorator.TryCreateTracker(4096, 512, spec, sink), inner->cursor);
  EXPECT_EQ(decorator.TryCreateUnaccountedChangesMatrix(spec), inner->matrix);
  EXPECT_EQ(decorator.TryCreateReader(512, 64, companion, flag), inner->reader);
  EXPECT_TRUE(flag);
  decorator.OnUpdateFailed(port);
  decorator.Resize(2048);
  EXPECT_TRUE(decorator.IsManualExpandRequired());
  EXPECT_EQ(decorator.GetLogicalSectorSize(), 4096u);
  EXPECT_EQ(decorator.TryCreateDefinedBlockMask(1024), inner->mask);
  // Not forwarded: an area writer of the inner disk would pass by the wrapper.
  EXPECT_EQ(decorator.TryCreateAreaWriter(), nullptr);

  EXPECT_THAT(inner->calls,
              ElementsAre("Read 10 16", "Write 20 8", "GetDiskSize", "GetPath4Log", "SafeGetDiskSize4Log",
                          "TryCreateTracker 4096 512", "TryCreateUnaccountedChangesMatrix", "TryCreateReader 512 64",
                          "OnUpdateFailed", "Resize 2048", "IsManualExpandRequired", "GetLogicalSectorSize",
                          "TryCreateDefinedBlockMask 1024"));
  // The buffers and shared arguments reach the inner disk themselves.
  EXPECT_THAT(inner->pointers,
              ElementsAre(buffer, buffer, nullptr, nullptr, nullptr, spec.get(), sink.get(), spec.get(),
                          companion.get(), port.get(), nullptr, nullptr, nullptr, nullptr));
}

TEST(DiskDecorator, FlushAndPreReadFollowTheInnerDisksKind) {
  const struct {
    const char* name;
    std::shared_ptr<io::disk::disk_t> inner;
    bool flushSupported;
    std::uint64_t asyncReadSize;
    std::uint64_t bufSize;
    std::uint64_t depth;
    std::vector<std::string> calls;
  } cases[] = {
      {"plain disk", std::make_shared<recording_disk_t>(), false, 0, 0, 0, {}},
      {"flushable asynchronous disk",
       std::make_shared<recording_flushable_disk_t>(true),
       true,
       300,
       1u << 20,
       8,
       {"IsFlushSupported", "Flush", "GetAsyncReadSize 100", "GetPreReadBufSize", "GetPreReadQueueDepth"}},
      {"flushable disk that cannot flush",
       std::make_shared<recording_flushable_disk_t>(false),
       false,
       300,
       1u << 20,
       8,
       {"IsFlushSupported", "Flush", "GetAsyncReadSize 100", "GetPreReadBufSize", "GetPreReadQueueDepth"}},
  };
  for (const auto& c : cases) {
    decorator_base_t decorator(c.inner);
    EXPECT_EQ(decorator.IsFlushSupported(), c.flushSupported) << c.name;
    decorator.Flush();
    EXPECT_EQ(decorator.GetAsyncReadSize(100), c.asyncReadSize) << c.name;
    EXPECT_EQ(decorator.GetPreReadBufSize(), c.bufSize) << c.name;
    EXPECT_EQ(decorator.GetPreReadQueueDepth(), c.depth) << c.name;
    EXPECT_FALSE(decorator.IsAsyncIoEnabled()) << c.name;
    if (const auto flushable = std::dynamic_pointer_cast<recording_flushable_disk_t>(c.inner)) {
      EXPECT_EQ(flushable->calls, c.calls) << c.name;
    } else {
      EXPECT_TRUE(std::static_pointer_cast<recording_disk_t>(c.inner)->calls.empty()) << c.name;
    }
  }
}

TEST(DiskDecorator, ReadsNothingAsynchronouslyItself) {
  const auto inner = std::make_shared<recording_flushable_disk_t>(true);
  decorator_base_t decorator(inner);
  char buffer[8];
  const std::string text = what_of<exc::CNotImplExc>([&] { decorator.ReadAsync(0, 8, buffer, nullptr); });
  EXPECT_EQ(text, "Method decorator_base_t::ReadAsync is not implemented.");
  EXPECT_TRUE(inner->calls.empty());
  // Found as asynchronous through the disk, as callers look for it.
  std::shared_ptr<io::disk::disk_t> disk = std::make_shared<decorator_base_t>(inner);
  EXPECT_NE(std::dynamic_pointer_cast<io::disk::IAsyncIoDisk>(disk), nullptr);
  EXPECT_EQ(what_of([] { decorator_base_t(nullptr); }), "decorator_base_t: Incorrect parameter <inner: {null}>");
}

}  // namespace
