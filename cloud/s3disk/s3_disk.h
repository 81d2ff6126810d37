// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cloud/s3disk/s3_disk_path.h"
#include "disks/disk_blocks_writer.h"
#include "disks/disk_path_dispatcher.h"
#include "io/disk/disk.h"

namespace amazon_rest::s3 {
class CAmazonS3RestApiClient;
}

namespace disklib::amazon_s3 {

class CAmazonS3RestApiWriteStream;

// Ranged reads and the size of one object, each a request waited for.
class CAmazonS3RestApiReadStream {
 public:
  CAmazonS3RestApiReadStream(std::shared_ptr<amazon_rest::s3::CAmazonS3RestApiClient> client, std::string bucket,
                             std::string key);

  // Exactly `size` bytes at `offset`, or an exception.
  void Read(void* buffer, std::uint64_t size, std::uint64_t offset);
  std::uint64_t GetSize();

 private:
  std::shared_ptr<amazon_rest::s3::CAmazonS3RestApiClient> m_client;
  std::string m_bucket;
  std::string m_key;
};

// A disk whose content is one object of a bucket. Reads are ranged GETs of
// the stored object, also on a writable disk. A writable disk is written
// front to back into a new multipart upload (a gap becomes zeros, a write
// behind the written end breaks the disk); only Finalize completes it, after
// padding to the size Resize set, and only then does the new object replace
// the old one. A disk that is broken, or released without Finalize, aborts
// its upload and leaves the object as it was. Held by shared pointers; one
// thread at a time.
class CAmazonS3Disk : public io::disk::flushable_disk_t, public std::enable_shared_from_this<CAmazonS3Disk> {
 public:
  CAmazonS3Disk(const CAmazonS3DiskPath& path, bool readOnly, disk_open_context_t context);
  ~CAmazonS3Disk() override;

  void Read(std::uint64_t offset, std::uint64_t size, void* buffer) override;
  void Write(std::uint64_t offset, std::uint64_t size, const void* buffer) override;
  // A writable disk's size is open: all ones.
  std::uint64_t GetDiskSize() override;
  std::string GetPath4Log() override;
  std::uint64_t SafeGetDiskSize4Log() override;
  std::shared_ptr<io::area::area_write_dev_t> TryCreateAreaWriter() override;
  // The job failed: the upload is given up.
  void OnUpdateFailed(const std::shared_ptr<synch::i_completion_port>& port) override;
  // The size the object is padded to at Finalize; no I/O.
  void Resize(std::uint64_t newSize) override;
  bool IsFlushSupported() override { return true; }
  // Waits for the parts already sent.
  void Flush() override;

  // Pads and completes the upload once; does nothing on a read-only disk.
  // A broken disk, also one whose Finalize failed, fails every call with
  // the cause that broke it: its object was not stored.
  void Finalize();
  // Gives the upload up: it is aborted, nothing is completed. `why` goes
  // into the warning when there is an upload to give up, and is the cause
  // Finalize names unless an earlier one broke the disk. A completed upload
  // has nothing to give up.
  void Break(const std::string& why);
  bool IsBroken() const { return m_broken; }
  // Throws, naming the disk and the cause, when the disk is broken.
  void CheckNotBroken() const;

 private:
  CAmazonS3RestApiWriteStream& GetWriteStream();
  void WriteZeros(std::uint64_t size);
  // The first cause is kept: later failures follow from it.
  void SetBroken(const std::string& cause);

  const util::guid_t m_clientId;
  const std::string m_bucket;
  const std::string m_object;
  std::unique_ptr<CAmazonS3RestApiReadStream> m_readStream;
  std::unique_ptr<CAmazonS3RestApiWriteStream> m_writeStream;
  const bool m_readOnly;
  bool m_broken = false;
  std::string m_brokenCause;
  bool m_finalized = false;
  std::uint64_t m_writtenOffset = 0;
  std::uint64_t m_targetSize = 0;
  disk_open_context_t m_context;
};

// Writes the areas of a restore into the S3 disk in ascending order; its
// Finalize completes the object only when the job did not fail.
class CAmazonS3DiskAreaWriter : public disk_blocks_writer_t {
 public:
  explicit CAmazonS3DiskAreaWriter(const std::shared_ptr<CAmazonS3Disk>& disk);
  ~CAmazonS3DiskAreaWriter() override;

  void Finalize(const std::shared_ptr<synch::i_completion_port>& port) override;

 private:
  std::shared_ptr<CAmazonS3Disk> m_s3Disk;
  bool m_finalized = false;
};

}  // namespace disklib::amazon_s3
