// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Devices on files for the tests of the Windows device code: a handle that
// reads and writes a file, answers the queries from a table and fails
// chosen reads with a system error code, a platform that opens such handles
// by path, and a fake disk service. Header only, so that other disks tests
// can use it.

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <iterator>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "core/exc/win_sys_exc.h"
#include "core/util/le_coding.h"
#include "disks/devices/device_handle.h"
#include "io/file/async_file_reader.h"

namespace testdev {

using disklib::win_dev::volume_cluster_facts_t;

// A read that touches [begin, end) fails with code; times < 0 is always,
// else that many times.
struct bad_read_t {
  // The range is half-open: an entry over [4096, 8192) fails a 200-byte read at 4000 but not a
  // 4096-byte read at 0. With both bounds left at 0 the entry matches no read.
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  std::uint32_t code = disklib::win_dev::kErrorCrc;
  // TakeBadRead counts a positive value down; an entry that has reached 0 stays in the list and is
  // skipped.
  int times = -1;
};

// One bad-cluster extent as the retrieval pointers list it.
struct bad_extent_t {
  // The VCN just past this extent. Its length is this value less the nextVcn of the extent before
  // it, or less the answer's starting VCN for the first one.
  std::uint64_t nextVcn = 0;
  // Signed, because -1 stands for an extent that has no place on the volume; such an extent still
  // moves the VCN on for the next one.
  std::int64_t lcn = 0;
};

// What the handle answers. Error codes 0 mean success.
struct device_answers_t {
  // No descriptor: the query fails with this code.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> alignment;  // logical, physical
  // Used while alignment is empty; once a pair is set, the query succeeds whatever this holds.
  std::uint32_t alignmentError = disklib::win_dev::kErrorNotSupported;
  std::uint32_t bytesPerSector = 512;
  // Checked before geometryWants, so with both set the query fails with this code and reports no
  // wanted size.
  std::uint32_t geometryError = 0;
  // Not 0: the first geometry query wants this many bytes.
  std::uint32_t geometryWants = 0;
  // Empty: the file's size.
  std::optional<std::uint64_t> length;
  std::uint32_t lengthError = 0;
  // The answer of CheckWritable alone. Whether WriteAt works depends on the readOnly flag the
  // handle was opened with.
  std::uint32_t writableError = 0;
  std::uint32_t extendedAccessError = 0;
  std::uint32_t lockError = 0;
  std::uint32_t dismountError = 0;
  // Bad clusters: an answer of StartingVcn and these extents, or the error.
  std::uint32_t retrievalError = 0;
  // Where the first extent begins: with 5 here and a first nextVcn of 7, that extent is two
  // clusters long.
  std::uint64_t retrievalStartingVcn = 0;
  std::vector<bad_extent_t> badExtents;
  // Empty makes the handle act as a device without a file system: GetVolumeBitmap returns an error
  // code and GetClusterFacts throws.
  std::optional<volume_cluster_facts_t> clusters;
  // Kept sorted, since GetVolumeBitmap finds its first cluster with lower_bound and stops at the
  // first one past the window.
  std::set<std::uint64_t> usedClusters;
  std::vector<bad_read_t> badReads;
};

// A reader that runs the reads in order on a thread of its own, or on the
// caller's thread when inline.
class test_async_reader_t;

// Must be owned by a shared_ptr, since CreateAsyncReader hands shared_from_this() to the reader,
// which keeps the handle alive. The public vectors and counters record the calls for the tests to
// check, failed calls included.
class test_device_handle_t : public disklib::win_dev::IDeviceHandle,
                             public std::enable_shared_from_this<test_device_handle_t> {
 public:
  test_device_handle_t(std::string path, const std::string& file, device_answers_t answers, bool readOnly)
      : m_path(std::move(path)), m_answers(std::move(answers)), m_readOnly(readOnly) {
    // Neither mode creates or empties the file: in|out without trunc needs an existing one, so a
    // missing file ends in the exception below.
    m_file.open(file, std::ios::in | std::ios::binary | (readOnly ? std::ios::openmode() : std::ios::out));
    if (!m_file) throw exc::win_sys_exc_t("Failed to open I/O device", 2);
  }

  std::string GetPath() const override { return m_path; }

  // Logs the request first, so reads that fail or lie past the end show up in reads as well. The
  // count is cut at the end of the file: 200 bytes asked at 900 of a 1000-byte file give 100. The
  // lock is needed because callers and the asynchronous reader's thread share one stream position.
  std::uint32_t ReadAt(std::uint64_t offset, void* buffer, std::uint32_t size) override {
    std::lock_guard<std::mutex> guard(m_lock);
    reads.emplace_back(offset, size);
    // Comes before the size check, so a bad range past the end of the file fails too instead of
    // reading 0 bytes.
    if (const std::uint32_t code = TakeBadRead(offset, size)) throw exc::win_sys_exc_t(static_cast<std::int32_t>(code));
    const std::uint64_t fileSize = FileSize();
    if (offset >= fileSize) return 0;
    const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, fileSize - offset));
    m_file.clear();
    // The seek can't be dropped even for sequential reads, as FileSize has just moved the position
    // to the end.
    m_file.seekg(static_cast<std::streamoff>(offset));
    m_file.read(static_cast<char*>(buffer), count);
    return static_cast<std::uint32_t>(m_file.gcount());
  }

  void WriteAt(std::uint64_t offset, const void* buffer, std::uint32_t size) override {
    std::lock_guard<std::mutex> guard(m_lock);
    // Logged before the read-only check, so a refused write can still be seen by a test.
    writes.emplace_back(offset, size);
    if (m_readOnly) throw exc::win_sys_exc_t(5);
    m_file.clear();
    m_file.seekp(static_cast<std::streamoff>(offset));
    m_file.write(static_cast<const char*>(buffer), size);
    // Puts the bytes into the file at once, where a second stream such as the one in
    // scratch_file_t::bytes() can see them.
    m_file.flush();
  }

  // Defined further down, because it creates a test_async_reader_t, which is still an incomplete
  // type here.
  std::shared_ptr<io::IAsyncFileReader> CreateAsyncReader(std::uint16_t) override;

  // Builds the descriptor by hand in little-endian form: the logical sector size goes to byte 16
  // and the physical one to byte 20; what isn't stored stays zero.
  std::uint32_t QueryAccessAlignment(
      std::array<std::uint8_t, disklib::win_dev::kAccessAlignmentDescriptorSize>& out) override {
    if (!m_answers.alignment) return m_answers.alignmentError;
    out.fill(0);
    util::store_le<std::uint32_t>(out.data(), 28);
    util::store_le<std::uint32_t>(out.data() + 4, 28);
    util::store_le<std::uint32_t>(out.data() + 16, m_answers.alignment->first);
    util::store_le<std::uint32_t>(out.data() + 20, m_answers.alignment->second);
    return 0;
  }
  std::uint32_t QueryLength(std::uint64_t& length) override {
    ++lengthQueries;
    if (m_answers.lengthError != 0) return m_answers.lengthError;
    // FileSize moves the stream position that ReadAt and WriteAt use, so the lock is needed even
    // for a plain length query.
    std::lock_guard<std::mutex> guard(m_lock);
    length = m_answers.length ? *m_answers.length : FileSize();
    return 0;
  }
  // Lets a test drive the caller's retry. With geometryWants at 64, a 32-byte buffer gets
  // "insufficient buffer" and 64 in returned; a second call with 64 bytes succeeds. Each size
  // asked is kept in geometrySizes.
  std::uint32_t QueryGeometry(std::uint8_t* out, std::uint32_t size, std::uint32_t& returned) override {
    geometrySizes.push_back(size);
    if (m_answers.geometryError != 0) return m_answers.geometryError;
    const std::uint32_t wants = m_answers.geometryWants != 0 ? m_answers.geometryWants : 24;
    if (size < wants) {
      returned = wants;
      return disklib::win_dev::kErrorInsufficientBuffer;
    }
    std::memset(out, 0, size);
    util::store_le<std::uint32_t>(out + 20, m_answers.bytesPerSector);
    // The filled part is 24 bytes even when geometryWants asked for a larger buffer.
    returned = 24;
    return 0;
  }
  std::uint32_t CheckWritable() override { return m_answers.writableError; }
  std::uint32_t AllowExtendedAccess() override {
    ++extendedAccessCalls;
    return m_answers.extendedAccessError;
  }
  std::uint32_t LockVolume() override {
    ++lockCalls;
    return m_answers.lockError;
  }
  std::uint32_t DismountVolume() override {
    ++dismountCalls;
    return m_answers.dismountError;
  }
  // Answers the whole list or nothing: a buffer that is too small gets "more data" with neither
  // out nor returned touched. For 1500 extents the need is 16 + 16 * 1500 = 24016 bytes, so 16384
  // fails and 32768 succeeds.
  std::uint32_t GetRetrievalPointers(std::uint64_t startingVcn, std::uint8_t* out, std::uint32_t size,
                                     std::uint32_t& returned) override {
    retrievalSizes.push_back(size);
    // Continuing from a later VCN is refused, so a caller has to come back with a larger buffer
    // and start from 0 again.
    if (startingVcn != 0) return 87;
    if (m_answers.retrievalError != 0) return m_answers.retrievalError;
    const std::size_t wants = 16 + 16 * m_answers.badExtents.size();
    if (size < wants) return disklib::win_dev::kErrorMoreData;
    // The extent count is at byte 0, the starting VCN at byte 8 and the extents follow from byte
    // 16, 16 bytes each: next VCN, then LCN.
    util::store_le<std::uint32_t>(out, static_cast<std::uint32_t>(m_answers.badExtents.size()));
    util::store_le<std::uint64_t>(out + 8, m_answers.retrievalStartingVcn);
    for (std::size_t i = 0; i < m_answers.badExtents.size(); ++i) {
      util::store_le<std::uint64_t>(out + 16 + 16 * i, m_answers.badExtents[i].nextVcn);
      util::store_le<std::int64_t>(out + 24 + 16 * i, m_answers.badExtents[i].lcn);
    }
    returned = static_cast<std::uint32_t>(wants);
    return 0;
  }
  // As the system does: from the asked cluster rounded down to 8, as many
  // bits as fit, "more data" when not all do.
  std::uint32_t GetVolumeBitmap(std::uint64_t cluster, std::uint8_t* buffer, std::size_t size) override {
    if (!m_answers.clusters) return disklib::win_dev::kErrorNotSupported;
    const auto& facts = *m_answers.clusters;
    const std::uint64_t start = cluster / 8 * 8;
    // Counted from the rounded start, not from the asked cluster: asking for 13 of 100 clusters
    // starts at 8 and leaves 92. The comparison keeps the unsigned difference from wrapping when
    // the start is past the end.
    const std::uint64_t left = facts.totalClusters > start ? facts.totalClusters - start : 0;
    // The first 16 bytes hold the start and the count, and the rest holds bits. The caller must
    // pass at least 16 bytes, or the subtraction wraps.
    const std::uint64_t room = (size - 16) * 8;
    util::store_le<std::uint64_t>(buffer, start);
    util::store_le<std::uint64_t>(buffer + 8, left);
    std::memset(buffer + 16, 0, size - 16);
    // lower_bound makes *it - start non-negative, and the limit keeps the bit inside both the
    // volume and the buffer. With start 8, cluster 13 becomes bit 5 of the first bitmap byte.
    for (auto it = m_answers.usedClusters.lower_bound(start);
         it != m_answers.usedClusters.end() && *it - start < std::min(left, room); ++it)
      buffer[16 + (*it - start) / 8] |= static_cast<std::uint8_t>(1u << ((*it - start) % 8));
    // The buffer is filled in both cases; an exact fit counts as success.
    return left > room ? disklib::win_dev::kErrorMoreData : 0;
  }
  // Unlike the queries around it, this one reports failure by an exception instead of a returned
  // code.
  volume_cluster_facts_t GetClusterFacts() override {
    if (!m_answers.clusters) throw exc::win_sys_exc_t("Failed to get volume information", 50);
    return *m_answers.clusters;
  }

  // Changes apply to this handle's next queries. The platform keeps its own copy of the answers,
  // so a later open of the same path does not see them.
  device_answers_t& Answers() { return m_answers; }
  // Whether the read of the asynchronous reader runs on the caller's thread.
  bool inlineAsync = false;

  // Filled under m_lock but read by tests without it, so a test should first wait for its
  // asynchronous requests to finish.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> reads;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> writes;
  std::vector<std::uint32_t> geometrySizes;
  std::vector<std::uint32_t> retrievalSizes;
  int lengthQueries = 0;
  int extendedAccessCalls = 0;
  int lockCalls = 0;
  int dismountCalls = 0;

 private:
  // Needs m_lock held and leaves the read position at the end, so callers must seek afterwards.
  // Clearing first lets the seek work after an earlier read that hit the end of the file.
  std::uint64_t FileSize() {
    m_file.clear();
    m_file.seekg(0, std::ios::end);
    return static_cast<std::uint64_t>(m_file.tellg());
  }
  // Needs m_lock held, as it changes the counters. The first matching entry decides: two entries
  // over the same range, the first with times 1, give the first code once and the second code from
  // then on. A result of 0 means the read may go on.
  std::uint32_t TakeBadRead(std::uint64_t offset, std::uint32_t size) {
    for (auto& bad : m_answers.badReads) {
      if (bad.times == 0 || offset >= bad.end || offset + size <= bad.begin) continue;
      if (bad.times > 0) --bad.times;
      return bad.code;
    }
    return 0;
  }

  std::string m_path;
  device_answers_t m_answers;
  bool m_readOnly;
  std::fstream m_file;
  // Guards the stream, the reads and writes logs and the countdown of the bad reads; the other
  // counters are changed without it.
  std::mutex m_lock;
};

class test_async_reader_t : public io::IAsyncFileReader {
 public:
  explicit test_async_reader_t(std::shared_ptr<test_device_handle_t> handle) : m_handle(std::move(handle)) {
    // Started in the constructor's body, when the lock, the condition and the queue that Run uses
    // have all been built.
    m_worker = std::thread([this] { Run(); });
  }
  ~test_async_reader_t() override {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      // Set under the lock, so the worker can't test its condition, miss the flag and then sleep
      // through the notification. The branches below keep a reader released from its own worker
      // thread from joining itself, which would throw.
      m_stop = true;
      m_wake.notify_all();
    }
    // What is queued is served before the worker ends.
    if (m_worker.get_id() == std::this_thread::get_id())
      m_worker.detach();
    else
      m_worker.join();
  }

  // The buffer must stay valid until the task is told of the result. When inlineAsync is set that
  // happens before this call returns, and the request does not wait for those already queued.
  void ReadAsync(std::uint64_t offset, std::uint32_t length, void* buffer,
                 const std::shared_ptr<io::disk::IAsyncIoTask>& task) override {
    if (m_handle->inlineAsync) {
      Serve({offset, length, buffer, task});
      return;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_queue.push_back({offset, length, buffer, task});
    m_wake.notify_all();
  }

 private:
  struct request_t {
    std::uint64_t offset;
    std::uint32_t length;
    void* buffer;
    std::shared_ptr<io::disk::IAsyncIoTask> task;
  };
  // Turns an exception from ReadAt into OnFailed. The byte count is dropped, so a read cut short
  // by the end of the file completes as well. OnCompleted stands outside the try, so an exception
  // it throws can't lead to a second callback for the same task.
  void Serve(const request_t& request) {
    try {
      m_handle->ReadAt(request.offset, request.buffer, request.length);
    } catch (const std::exception& e) {
      request.task->OnFailed(e);
      return;
    }
    request.task->OnCompleted();
  }
  void Run() {
    std::unique_lock<std::mutex> guard(m_lock);
    for (;;) {
      m_wake.wait(guard, [this] { return m_stop || !m_queue.empty(); });
      // Woken with an empty queue means m_stop is set. Testing the queue rather than the flag lets
      // requests queued before the stop be served first.
      if (m_queue.empty()) return;
      request_t request = std::move(m_queue.front());
      m_queue.pop_front();
      // The lock is released while serving, since a task's callback may queue another read and
      // ReadAsync takes the same lock.
      guard.unlock();
      Serve(request);
      // Drops the task reference while the lock is still free, because releasing the last one may
      // run code that comes back to this reader.
      request = {};
      guard.lock();
    }
  }

  std::shared_ptr<test_device_handle_t> m_handle;
  std::mutex m_lock;
  std::condition_variable m_wake;
  std::deque<request_t> m_queue;
  bool m_stop = false;
  std::thread m_worker;
};

// Each call makes a reader with its own thread and queue. The handle holds no reference back to
// it, so the two don't keep each other alive. The argument is ignored.
inline std::shared_ptr<io::IAsyncFileReader> test_device_handle_t::CreateAsyncReader(std::uint16_t) {
  return std::make_shared<test_async_reader_t>(shared_from_this());
}

// A disk of the fake disk service; calls is what was done to it.
class fake_vds_disk_t : public disklib::win_dev::IVdsDiskAccess {
 public:
  fake_vds_disk_t(std::uint32_t status, std::uint32_t flags) : status(status), flags(flags) {}
  void GetStatusAndFlags(std::uint32_t& s, std::uint32_t& f) override {
    s = status;
    f = flags;
  }
  // Changes the status as well as logging the call, so a caller that asks again sees the disk
  // offline.
  void TakeOffline() override {
    calls.push_back("offline");
    status = kStatusOffline;
  }
  // Removes just the given bits: flags 5 with 1 cleared leaves 4 and logs "clear 1".
  void ClearFlags(std::uint32_t cleared) override {
    calls.push_back("clear " + std::to_string(cleared));
    flags &= ~cleared;
  }
  std::uint32_t status;
  std::uint32_t flags;
  std::vector<std::string> calls;
};

// The disk service's view: disks by device number.
struct fake_vds_t {
  disklib::win_dev::vds_disk_map_t packDisks;
  disklib::win_dev::vds_disk_map_t unallocatedDisks;
  // Counts attempts, including those that connectFailure makes fail.
  int connections = 0;
  // Not empty: connecting fails with this text.
  std::string connectFailure;
};

class fake_vds_connection_t : public disklib::win_dev::IVdsConnection {
 public:
  explicit fake_vds_connection_t(std::shared_ptr<fake_vds_t> vds) : m_vds(std::move(vds)) {}
  void EnumeratePhysicalDrives(disklib::win_dev::vds_disk_map_t& pack,
                               disklib::win_dev::vds_disk_map_t& unallocated) override {
    // Assignment replaces whatever the caller's maps held before.
    pack = m_vds->packDisks;
    unallocated = m_vds->unallocatedDisks;
  }

 private:
  std::shared_ptr<fake_vds_t> m_vds;
};

// Opens the paths it was given, each over its file with its answers.
class test_device_platform_t : public disklib::win_dev::IDevicePlatform {
 public:
  // Tests fill this as an aggregate, often with just the file and the answers, so new fields
  // should go after those two and have defaults.
  struct device_t {
    std::string file;
    device_answers_t answers;
    bool inlineAsync = false;
    // STORAGE_DEVICE_NUMBER, or the error of its query.
    std::uint32_t deviceType = 7;
    std::uint32_t deviceNumber = 0;
    // Not 0: the query returns this code and leaves type and number as the caller set them.
    std::uint32_t deviceNumberError = 0;
  };
  // One call of Open, recorded even when the path is unknown and the open fails.
  struct open_t {
    std::string path;
    bool readOnly;
    bool async;
  };

  // Replaces a device added earlier under the same path; handles already open keep the answers
  // they were created with.
  void Add(const std::string& path, device_t device) { m_devices[path] = std::move(device); }
  // Gives access to the stored answers, which later opens will copy. A path that wasn't added
  // throws std::out_of_range.
  device_t& Device(const std::string& path) { return m_devices.at(path); }

  // Looks the path up as written, with no change of case or form. The async flag is only recorded;
  // how reads are served depends on the device's inlineAsync.
  std::shared_ptr<disklib::win_dev::IDeviceHandle> Open(const std::string& path, bool readOnly, bool async) override {
    opens.push_back({path, readOnly, async});
    auto found = m_devices.find(path);
    if (found == m_devices.end()) throw exc::win_sys_exc_t("Failed to open I/O device", 2);
    auto handle = std::make_shared<test_device_handle_t>(path, found->second.file, found->second.answers, readOnly);
    handle->inlineAsync = found->second.inlineAsync;
    // This extra reference keeps the handle after the device under test has let go of it, so its
    // logs can still be checked. Opening the path again replaces the entry.
    handles[path] = handle;
    return handle;
  }
  std::uint32_t GetVersionFamily() override { return versionFamily; }
  std::uint32_t GetArchitecture() override { return architecture; }
  std::uint32_t QueryDeviceNumber(const std::string& path, std::uint32_t& type, std::uint32_t& number) override {
    auto found = m_devices.find(path);
    if (found == m_devices.end()) return 2;
    if (found->second.deviceNumberError != 0) return found->second.deviceNumberError;
    type = found->second.deviceType;
    number = found->second.deviceNumber;
    return 0;
  }
  std::unique_ptr<disklib::win_dev::IVdsConnection> ConnectVds() override {
    ++vds->connections;
    if (!vds->connectFailure.empty()) throw exc::runtime_exc_t(vds->connectFailure);
    return std::make_unique<fake_vds_connection_t>(vds);
  }

  // A fixed text, so expected messages don't depend on the system's language: code 5 gives "System
  // error 5.".
  std::string GetErrorText(std::uint32_t code) override { return "System error " + std::to_string(code) + "."; }

  std::uint32_t versionFamily = 10000;
  std::uint32_t architecture = 2;
  std::shared_ptr<fake_vds_t> vds = std::make_shared<fake_vds_t>();
  std::vector<open_t> opens;
  // The last handle opened for each path.
  std::map<std::string, std::shared_ptr<test_device_handle_t>> handles;

 private:
  std::map<std::string, device_t> m_devices;
};

// Installs a platform while it lives.
class scoped_device_platform_t {
 public:
  // m_previous is initialized from m_platform, so m_platform has to stay the first of the two
  // members. Nested scopes must end in reverse order for the right platform to come back.
  explicit scoped_device_platform_t(std::shared_ptr<test_device_platform_t> platform)
      : m_platform(std::move(platform)), m_previous(disklib::win_dev::SetDevicePlatform(m_platform)) {}
  ~scoped_device_platform_t() { disklib::win_dev::SetDevicePlatform(m_previous); }
  scoped_device_platform_t(const scoped_device_platform_t&) = delete;
  scoped_device_platform_t& operator=(const scoped_device_platform_t&) = delete;

  test_device_platform_t& operator*() const { return *m_platform; }
  test_device_platform_t* operator->() const { return m_platform.get(); }

 private:
  std::shared_ptr<test_device_platform_t> m_platform;
  std::shared_ptr<disklib::win_dev::IDevicePlatform> m_previous;
};

// A scratch file of the given bytes, removed when it goes.
class scratch_file_t {
 public:
  // The test's name keeps processes apart and the counter keeps files within one process apart.
  // The stream closes when the constructor ends, so the bytes are in the file before a handle
  // opens it.
  explicit scratch_file_t(const std::vector<std::uint8_t>& bytes, const std::string& tag = "dev") {
    // Named after the running test: CTest runs the tests of one program in
    // several processes at once.
    static int counter = 0;
    // Null when no test is running, for example in a static initializer; the name then uses
    // "none".
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string owner = test ? std::string(test->test_suite_name()) + "." + test->name() : "none";
    m_path = std::string(testing::TempDir()) + "test_device_" + owner + "_" + tag + "_" + std::to_string(++counter) +
             ".img";
    std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  ~scratch_file_t() { std::remove(m_path.c_str()); }
  // A copy would remove the same file a second time, while the other object still needs it.
  scratch_file_t(const scratch_file_t&) = delete;
  scratch_file_t& operator=(const scratch_file_t&) = delete;
  const std::string& path() const { return m_path; }
  std::vector<std::uint8_t> bytes() const {
    std::ifstream in(m_path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::string m_path;
};

// Bytes whose value tells their offset.
inline std::vector<std::uint8_t> pattern_bytes(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  // i * 7 alone repeats every 256 bytes; the i / 4096 term tells pages apart: offset 0 gives 0 and
  // offset 4096 gives 1. The pattern repeats after 1 MiB, so a mix-up of exactly that distance
  // would go unnoticed.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 4096) & 0xFF);
  return bytes;
}

}  // namespace testdev
