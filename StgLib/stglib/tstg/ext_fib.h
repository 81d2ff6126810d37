// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/tstg/ext_fib_importer.h"
#include "StgLib/stglib/tstg/fib.h"
#include "StgLib/stglib/tstg/fib_block_preparer.h"
#include "StgLib/stglib/tstg/fib_layer.h"

namespace io {
class IInOut;
}
namespace stglib::shared {
class IExtFile;
}

namespace stglib::tstg {

class CExtFibFingerprintProvider;
class CExtFibMeta;
class CStgFormat;
class CStgInternal;

// What an external FIB is built from once its record and its replicated file agree.
struct SExtFibObjects {
  std::shared_ptr<shared::IExtFile> file;
  std::shared_ptr<CExtFibMeta> record;
  std::shared_ptr<CStgInternal> internals;
};

// A file in backup whose bytes live in a replicated file beside the storage; the storage keeps
// only its record (size, state word, one descriptor per block with size and digest). Block i
// lies at i x the standard block size in the file, uncompressed.
//
// Appends and tail cuts write the file first, then the record. Replacements are queued and
// committed in one batch: the queued blocks are marked commit-pending and the metadata committed
// before the file is written, so that an opening after a crash re-indexes exactly those blocks
// from the file. Destruction drops queued replacements unwritten.
//
// Built only by the static opening operations, which first bring record and file into
// agreement. One thread at a time; the queue takes no lock.
class CExtFib final : public CFibLayer<IFib, CExtFibMeta, CExtFibFingerprintProvider> {
 public:
  // IsFlushNeeded asks for a commit at this many queued replacements.
  static constexpr std::size_t kReplacesFlushThreshold = 20;

  explicit CExtFib(const SExtFibObjects& objects);
  ~CExtFib() override;
  CExtFib(const CExtFib&) = delete;
  CExtFib& operator=(const CExtFib&) = delete;

  void ExportFileBase(const std::shared_ptr<shared::IFileRestorePoint>& restorePoint, bool forceExport) override;
  void ReplaceArchBlocksByGroundBlocks(const std::shared_ptr<shared::IFileRestorePoint>& restorePoint) override;

  io::block::compression_spec_t GetCompressionSpec() override;
  bool IsFlushNeeded() override;
  void Flush() override;
  void GetBlockStat(std::uint64_t blockId, bool& exist, bool& overwritten) override;
  io::block::fib_block_ref_t ReadBlockEx(std::uint64_t blockId) override;
  void DelTailBlocks(std::uint64_t firstBlockId, std::uint64_t blocksNum) override;
  bool CanReplaceWithoutFlush(const io::block::fib_block_ref_t& blockDesc) override;
  void ReplaceBlock(const io::block::fib_block_ref_t& blockDesc, bool enableFlush) override;
  void AppendBlock(const io::block::fib_block_ref_t& blockDesc) override;
  void AppendSparseArea(std::uint64_t blocksCount, std::uint64_t blockSize) override;
  void AppendArchBlocks(std::uint64_t firstFibBlockId, const std::vector<CFibBlockInfo>& blocks) override;
  void OnUpdateFail(const std::shared_ptr<synch::i_completion_port>& completionPort) override;
  void Complete() override;

  // Replacements not yet committed.
  std::size_t GetPendingReplacesCount() const { return m_replaces.size(); }

  // Opening and updating (state word of the record: 0 no replicated file, 1 creation begun,
  // 2 attached and synchronised).

  // Refuses a record in another state than 2; repairs an interrupted update first.
  static std::shared_ptr<IFib> Open(const std::shared_ptr<CExtFibMeta>& record,
                                    const std::shared_ptr<CStgInternal>& internals, const SExtFibAttachSpec& spec,
                                    bool readOnly);
  // Attaches (creating the file in state 0), sets the update mark and commits.
  static std::shared_ptr<IFib> BeginUpdate(const std::shared_ptr<CExtFibMeta>& record,
                                           const std::shared_ptr<CStgInternal>& internals,
                                           const SExtFibAttachSpec& spec);
  static void Resync(const std::shared_ptr<CExtFibMeta>& record, const std::shared_ptr<CStgInternal>& internals);
  // Indexes the whole file read-only; progressKind as progress::create_progress takes it.
  static void FullResync(const std::shared_ptr<CExtFibMeta>& record, const std::shared_ptr<CStgInternal>& internals,
                         std::int32_t progressKind, io::IInOut* console);
  static void ImportMeta(const std::shared_ptr<CExtFibMeta>& record,
                         const std::shared_ptr<cnt::CPropsDictionary>& props, std::uint64_t fibSize,
                         const std::shared_ptr<digest::digests_array_t>& digests,
                         const std::shared_ptr<CStgInternal>& internals);
  // State 0; the descriptors stay.
  static void ClearMeta(const std::shared_ptr<CExtFibMeta>& record, const std::shared_ptr<CStgInternal>& internals);
  static void DeleteReplicatedFile(const std::shared_ptr<CExtFibMeta>& record,
                                   const std::shared_ptr<CStgInternal>& internals);

 private:
  static SExtFibObjects Attach(const std::shared_ptr<CExtFibMeta>& record,
                               const std::shared_ptr<CStgInternal>& internals, const SExtFibAttachSpec& spec);
  static SExtFibObjects Create(const std::shared_ptr<CExtFibMeta>& record,
                               const std::shared_ptr<CStgInternal>& internals, const SExtFibAttachSpec& spec);
  static SExtFibObjects SyncOnOpen(const std::shared_ptr<CExtFibMeta>& record,
                                   const std::shared_ptr<CStgInternal>& internals, const SExtFibAttachSpec& spec,
                                   bool readOnly);
  static void RepairUncommitted(const std::shared_ptr<CExtFibMeta>& record,
                                const std::shared_ptr<CStgInternal>& internals,
                                const std::shared_ptr<shared::IExtFile>& file);
  static void CheckSizeOnOpen(const std::shared_ptr<CExtFibMeta>& record,
                              const std::shared_ptr<CStgInternal>& internals,
                              const std::shared_ptr<shared::IExtFile>& file, const SExtFibAttachSpec& spec);
  static bool IsCtrlFile(std::uint64_t fileSize, const std::shared_ptr<CExtFibMeta>& record,
                         const std::shared_ptr<CStgInternal>& internals, std::list<std::uint64_t>& blocks);

  std::string FileName() const;
  void WriteAppendedBlock(const io::block::fib_block_ref_t& block);
  void CheckBlockPlace(const io::block::block_identity_t& identity);
  void WriteBlockBytes(const io::block::fib_block_ref_t& block);
  void ExportBlockDescriptors(const std::shared_ptr<shared::IFileRestorePoint>& restorePoint, std::uint16_t layerIndex);
  void CommitPendingReplaces();
  void DropDeletedReplacements();
  void WriteReplacement(const io::block::fib_block_ref_t& block);
  bool WriteDataReplacement(const io::block::fib_block_ref_t& block);
  bool WriteSparseReplacement(const io::block::fib_block_ref_t& block);

  std::shared_ptr<CStgFormat> m_format;
  std::shared_ptr<shared::IExtFile> m_file;
  CFibBlockPreparer m_preparer;
  // Ascending block order; one prepared block per index.
  std::map<std::uint64_t, io::block::fib_block_ref_t> m_replaces;
};

}  // namespace stglib::tstg
