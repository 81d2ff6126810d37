// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backup/recorders/fib_record_handle.h"

namespace stglib::tstg {
class IFib;
class IPatch;
}  // namespace stglib::tstg

namespace backup {

class CSbFibRecorder;

// The record of one item straight into a FIB of the target storage, optionally saving every
// block it replaces into a rollback patch first.
class CSbFibRecordHandle : public IFibRecordHandle {
 public:
  ~CSbFibRecordHandle() override;

  // No patch: a full backup (not incremental) or an update in place without rollback.
  static std::shared_ptr<CSbFibRecordHandle> Create(std::shared_ptr<stglib::tstg::IFib> fib, bool incremental,
                                                    std::uint64_t stdBlockSize);
  // With a rollback patch: always incremental. `sameStorage`: the FIB and the patch lie in one
  // storage, so a replaced block is linked into the patch instead of copied.
  static std::shared_ptr<CSbFibRecordHandle> Create(std::shared_ptr<stglib::tstg::IFib> fib,
                                                    std::shared_ptr<stglib::tstg::IPatch> patch, bool sameStorage,
                                                    std::uint64_t stdBlockSize);

  bool IsIncremental() override { return m_incremental; }
  // "FIB backup is not incremental. Digests vector is unavailable." unless incremental.
  std::shared_ptr<digest::digests_array_t> GetDigests() override;
  std::shared_ptr<IFibRecorder> GetRecorder() override;
  std::shared_ptr<io::area::area_write_dev_t> GetAreaWriter() override;
  // The FIB's, asked anew at every call.
  std::uint64_t GetStdBlockSize() override;
  io::block::compression_spec_t GetCompressionSpec() override;
  void SetProps(const std::shared_ptr<cnt::CPropsDictionary>& props) override;
  void Flush() override;

  // Finishing the record then never shrinks the FIB below its current size.
  void SetKeepFibSize();
  // Finishing the record never ends the FIB below the source's size (0: unknown).
  void SetSourceSize(std::uint64_t size);
  // Keeps the object alive while the record runs: until the recorder is finalized or released.
  void HoldWhileRecording(std::shared_ptr<void> held);
  // The FIB names the items of its run now, and keeps them whatever properties are set later.
  void SetRunItems(std::vector<std::string> names);

 private:
  CSbFibRecordHandle(std::shared_ptr<stglib::tstg::IFib> fib, std::shared_ptr<stglib::tstg::IPatch> patch,
                     bool incremental, bool sameStorage, std::uint64_t stdBlockSize);

  std::shared_ptr<stglib::tstg::IFib> m_fib;
  std::shared_ptr<stglib::tstg::IPatch> m_patch;
  bool m_incremental;
  std::vector<std::string> m_runItems;
  // Declared last, so it is released first.
  std::shared_ptr<CSbFibRecorder> m_recorder;
};

}  // namespace backup
