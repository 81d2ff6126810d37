// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/demo/demo_chain.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "StgLib/stglib/cache/stgs_cache.h"
#include "StgLib/stglib/stg_open_routines.h"
#include "StgLib/stglib/stg_open_ticket.h"
#include "StgLib/stglib/stg_path.h"
#include "StgLib/stglib/tstg/fib_record_options.h"
#include "StgLib/stglib/tstg/folder.h"
#include "StgLib/stglib/tstg/increment.h"
#include "StgLib/stglib/tstg/int_fib.h"
#include "StgLib/stglib/tstg/stg.h"
#include "cli/demo/demo_image.h"
#include "cli/demo/demo_key_sets.h"
#include "cli/demo/demo_summary.h"
#include "compression/compressor.h"
#include "compression/digest_engine.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/fs_dirs.h"
#include "core/util/fs_helpers.h"
#include "core/util/path_text.h"
#include "crypto/crypter/block_crypter.h"
#include "crypto/crypto_factories.h"
#include "crypto/keyset_collection.h"
#include "crypto/runtime_key_store.h"
#include "io/block/compression_spec.h"
#include "io/block/content_buf.h"
#include "io/block/data_block.h"
#include "io/block/fib_block.h"
#include "io/digest/digests_array.h"
#include "io/throttling.h"
#include "StgLib/stglib/shared/restorepoint/base_version.h"
#include "logging/context/common_lib_ctx.h"

namespace demo {

namespace {

constexpr const char* kSummaryItem = "summary.xml";
constexpr const char* kPasswordHint = "The password given to extract_demo_chain (see the README)";
// The full backup's day; the increments follow one day apart.
constexpr std::chrono::year_month_day kFirstBackupDay{std::chrono::year{2026}, std::chrono::month{12},
                                                      std::chrono::day{1}};

struct backup_time_t {
  // "2026-12-01T220000", as the file name carries it.
  std::string nameStamp;
  // "2026-12-01T22:00:00", as the summary carries it.
  std::string creationTime;
};

// Each job backs up at its own hour (its seed tells the jobs apart), one day after the other.
backup_time_t BackupTime(const SDemoMachine& machine, std::uint32_t point) {
  const std::chrono::year_month_day day{std::chrono::sys_days{kFirstBackupDay} + std::chrono::days{point}};
  const unsigned hour = static_cast<unsigned>(18 + machine.seed % 6);
  char date[16];
  std::snprintf(date, sizeof(date), "%04d-%02u-%02u", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                static_cast<unsigned>(day.day()));
  char stamp[32];
  std::snprintf(stamp, sizeof(stamp), "%sT%02u0000", date, hour);
  char creation[32];
  std::snprintf(creation, sizeof(creation), "%sT%02u:00:00", date, hour);
  return {stamp, creation};
}

std::string StemOf(const std::string& fileName) { return fileName.substr(0, fileName.rfind('.')); }

// The machine's configuration file as of a chain point: it grows by a line at every point.
std::string ConfigFile(const SDemoMachine& machine, std::uint32_t point, std::uint64_t imageSize) {
  std::string text = "name = " + machine.name + "\nhost = " + machine.hostName + "\ndisk0 = " + machine.name +
                     ".img\ndisk0.size = " + std::to_string(imageSize) + "\n";
  for (std::uint32_t k = 0; k <= point; ++k) text += "backup." + std::to_string(k) + " = done\n";
  return text;
}

bool IsAllZero(const std::string& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == '\0'; });
}

std::uint8_t BlockCompression(EDemoCodecs codecs, std::uint64_t index) {
  if (codecs == EDemoCodecs::kLz4) return io::block::kCompressionLz4;
  static constexpr std::uint8_t kByPosition[] = {io::block::kCompressionNone, io::block::kCompressionLz4,
                                                 io::block::kCompressionZlibHigh};
  return kByPosition[index % 3];
}

// Turns the plain bytes of one block into what the storage keeps: an all-zero block into a
// sparse one, any other into a block of the codec its position gets, with the MD5 digest of its
// plain bytes, encrypted when the chain has a key set.
// The block digests of one version of a file, as a restore point of the chain gives them (a sparse
// block's digest is that of its zeros): the fingerprint the next increment of the file records.
class CVersionDigests {
 public:
  void Set(std::uint64_t index, const alglib::calc::digest_t& md5) {
    if (index >= m_blocks.size()) m_blocks.resize(index + 1);
    m_blocks[index] = md5;
  }
  // Blocks past the new end leave the version, as a restore point ends at its file's size.
  void SetSize(std::uint64_t size, std::uint64_t blockSize) {
    m_size = size;
    m_blocks.resize((size + blockSize - 1) / blockSize);
  }

  std::string Fingerprint() const {
    digest::digests_array_t digests(16, m_blocks.size());
    for (std::size_t i = 0; i < m_blocks.size(); ++i) digests.SetElement(i, m_blocks[i].data(), m_blocks[i].size());
    return stglib::shared::CalcBaseVersionDigest(m_size, digests);
  }

 private:
  std::uint64_t m_size = 0;
  std::vector<alglib::calc::digest_t> m_blocks;
};

class CBlockMaker {
 public:
  CBlockMaker(std::uint64_t blockSize, EDemoCodecs codecs, const crypto::keyset_ptr_t& keySet)
      : m_blockSize(blockSize),
        m_codecs(codecs),
        m_lz4(io::block::kCompressionLz4, blockSize),
        m_zlib(io::block::kCompressionZlibHigh, blockSize) {
    if (!keySet) return;
    auto keySets = std::make_shared<crypto::CKeySetCollection>();
    keySets->PushBack(keySet);
    m_crypter = alglib::crypter::CreateCrypter(keySet->GetId(), keySets, 1);
  }

  std::uint64_t GetBlockSize() const { return m_blockSize; }
  // The block's digest goes to the version when one is given: the next increment records it.
  io::block::fib_block_ref_t Make(std::uint64_t index, const std::string& bytes, CVersionDigests* version);

 private:
  io::block::fib_block_ref_t MakeBlock(std::uint64_t index, const std::string& bytes,
                                       const alglib::calc::digest_t& md5) {
    const std::uint64_t offset = index * m_blockSize;
    if (IsAllZero(bytes)) return io::block::CreateSparseFibBlock(offset, index, bytes.size());
    const io::block::content_ref_t content = io::block::AllocContentBuf(bytes.size());
    std::memcpy(content->GetData(), bytes.data(), bytes.size());
    io::block::data_block_ref_t block = io::block::CDataBlock::Create(
        bytes.size(), io::block::kCompressionNone, content, io::block::digest_ref_t(md5.data(), md5.size()), nullptr);
    const std::uint8_t compression = BlockCompression(m_codecs, index);
    if (compression == m_lz4.GetCompressionType()) block->Compress(m_lz4);
    if (compression == m_zlib.GetCompressionType()) block->Compress(m_zlib);
    if (m_crypter) block->Crypt(*m_crypter);
    return io::block::CreateFibBlock(offset, index, block);
  }

  std::uint64_t m_blockSize;
  EDemoCodecs m_codecs;
  alglib::compress::CCompressorImpl m_lz4;
  alglib::compress::CCompressorImpl m_zlib;
  std::shared_ptr<io::ICrypter> m_crypter;
};

io::block::fib_block_ref_t CBlockMaker::Make(std::uint64_t index, const std::string& bytes, CVersionDigests* version) {
  const auto md5 = alglib::calc::CalcMd5Digest(bytes.data(), bytes.size());
  if (version != nullptr) version->Set(index, md5);
  return MakeBlock(index, bytes, md5);
}

// Writes what a restore of the backup must give back, when the caller asked for it.
class CSourceWriter {
 public:
  CSourceWriter(const std::string& sourcesFolder, const std::string& backupFileName) {
    if (sourcesFolder.empty()) return;
    m_folder = util::fs_path_combine(sourcesFolder, StemOf(backupFileName));
    util::fs_create_directory_path(m_folder);
  }

  bool IsOn() const { return !m_folder.empty(); }

  void Open(const std::string& fileName) {
    if (!IsOn()) return;
    const std::string path = util::fs_path_combine(m_folder, fileName);
    m_file = std::make_unique<std::ofstream>(path, std::ios::binary | std::ios::trunc);
    if (!*m_file) throw exc::runtime_exc_t("Cannot create the source file [%1].", path);
    m_path = path;
  }
  void Write(const std::string& bytes) {
    if (!m_file) return;
    m_file->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!*m_file) throw exc::runtime_exc_t("Cannot write the source file [%1].", m_path);
  }
  void Close() {
    if (!m_file) return;
    m_file->close();
    if (!*m_file) throw exc::runtime_exc_t("Cannot write the source file [%1].", m_path);
    m_file.reset();
  }

 private:
  std::string m_folder;
  std::string m_path;
  std::unique_ptr<std::ofstream> m_file;
};

std::shared_ptr<stglib::tstg::SFibRecordOptions> RecordOptions(EDemoCodecs codecs, const crypto::keyset_ptr_t& keySet) {
  auto options = std::make_shared<stglib::tstg::SFibRecordOptions>();
  // Blocks arrive compressed (and encrypted) already; the store keeps them as they are. An exact
  // type would bring every unencrypted block to it, so mixed codecs take whatever comes.
  options->Compression =
      codecs == EDemoCodecs::kLz4
          ? io::block::compression_spec_t(io::block::compression_spec_t::kExact, io::block::kCompressionLz4)
          : io::block::compression_spec_t(io::block::compression_spec_t::kAny, io::block::kCompressionNone);
  options->Dedup = false;
  if (keySet) options->CryptoPolicy = io::block::crypto_policy_t(true, keySet->GetId(), true);
  return options;
}

// A new storage of the current format at the path, open for writing.
std::shared_ptr<stglib::tstg::IStg> CreateStorage(const std::string& path, std::uint64_t blockSize) {
  if (util::fs_exists(path)) util::fs_remove(path);
  const stglib::CStgPath storagePath(path);
  const auto ticket = std::make_shared<stglib::SStgOpenTicket>(storagePath, false);
  ticket->blockSize = blockSize;
  stglib::cache::CStgsCache cache;
  stglib::OpenStoragesBatch(std::make_shared<io::CRepositoryThrottlingCtx>(), {ticket}, cache.GetFilesCache(),
                            cache.GetConnectionsCache());
  if (!ticket->writeResult) throw exc::runtime_exc_t("Storage [%1] was not opened for writing.", path);
  return ticket->writeResult;
}

// A file of the full backup: every block, in order.
template <class ReadBlock>
void WriteFullFile(stglib::tstg::IFolder& folder, const std::string& name, std::uint64_t size, std::uint64_t blockSize,
                   const std::shared_ptr<stglib::tstg::SFibRecordOptions>& options, CBlockMaker& maker,
                   CSourceWriter& sources, ReadBlock readBlock, CVersionDigests* version = nullptr) {
  const std::shared_ptr<stglib::tstg::IIntFib> fib = folder.BeginIntFIBWrite(name, nullptr, options);
  if (version != nullptr) version->SetSize(size, blockSize);
  sources.Open(name);
  for (std::uint64_t index = 0; index * blockSize < size; ++index) {
    const std::string bytes = readBlock(index);
    fib->AppendBlock(maker.Make(index, bytes, version));
    sources.Write(bytes);
    if (fib->IsFlushNeeded()) fib->Flush();
  }
  fib->Complete();
  sources.Close();
}

// A file of an increment: only the given blocks.
template <class ReadBlock>
void WriteIncrementFile(stglib::tstg::IFolder& folder, const std::string& name, std::uint64_t size,
                        const std::vector<std::uint64_t>& blocks,
                        const std::shared_ptr<stglib::tstg::SFibRecordOptions>& options, CBlockMaker& maker,
                        ReadBlock readBlock, CVersionDigests& version) {
  const std::shared_ptr<stglib::tstg::IIncrement> increment = folder.BeginIncrementWrite(name, options);
  increment->SetProps(stglib::shared::WithBaseVersionDigest(nullptr, version.Fingerprint()));
  version.SetSize(size, maker.GetBlockSize());
  for (const std::uint64_t index : blocks) {
    increment->WriteBlock(maker.Make(index, readBlock(index), &version));
    if (increment->IsFlushNeeded()) increment->Flush();
  }
  increment->Complete(size);
}

std::string BlockOf(const std::string& content, std::uint64_t index, std::uint64_t blockSize) {
  return content.substr(index * blockSize, blockSize);
}

void WriteSmallFile(stglib::tstg::IFolder& folder, const std::string& name, const std::string& content,
                    std::uint64_t blockSize, const std::shared_ptr<stglib::tstg::SFibRecordOptions>& options,
                    CBlockMaker& maker, CSourceWriter& sources) {
  WriteFullFile(folder, name, content.size(), blockSize, options, maker, sources,
                [&](std::uint64_t index) { return BlockOf(content, index, blockSize); });
}

// What the chain written so far holds of each file of the machine.
struct SMachineVersions {
  CVersionDigests image;
  CVersionDigests config;
};

void WriteBackup(const SDemoChainSpec& spec, const SDemoMachine& machine, std::uint32_t point, CDemoImage& image,
                 const SDemoKeySets* keySets, const std::string& path, SMachineVersions& versions) {
  const std::uint64_t blockSize = spec.blockSize;
  const crypto::keyset_ptr_t keySet = keySets != nullptr ? keySets->storage : nullptr;
  const auto options = RecordOptions(spec.codecs, keySet);
  CBlockMaker maker(blockSize, spec.codecs, keySet);
  CSourceWriter sources(spec.sourcesFolder, util::fs_get_file_name(path));

  const std::shared_ptr<stglib::tstg::IStg> storage = CreateStorage(path, blockSize);
  // Leased while the storage is written: every commit encrypts the metadata under its key.
  const auto store = CCommonLibCtx::Instance()->GetRuntimeKeyStore();
  struct meta_lease_t {
    std::shared_ptr<crypto::CRuntimeKeyStore> store;
    crypto::keyset_ptr_t keySet;
    ~meta_lease_t() {
      if (keySet) store->Release(*keySet->GetId());
    }
  } metaLease{store, nullptr};
  try {
    // Storing the key sets commits the metadata, encrypted under the meta key set among them.
    if (keySets != nullptr && keySets->meta) {
      store->Lease(keySets->meta);
      metaLease.keySet = keySets->meta;
    }
    // The key sets first: a reader needs them for every encrypted block.
    if (keySets != nullptr) storage->UpdateKeySet(keySets->stored);
    if (metaLease.keySet) storage->ActivateMetaKeySet();
    const std::shared_ptr<stglib::tstg::IFolder> folder = storage->CreateFolder(machine.name);

    const std::string imageName = machine.name + ".img";
    const std::string configName = machine.name + ".cfg";
    const std::string config = ConfigFile(machine, point, image.GetSize());
    const auto readImage = [&](std::uint64_t index) { return image.ReadBlock(point, index); };
    if (point == 0) {
      WriteFullFile(*folder, imageName, image.GetSize(), blockSize, options, maker, sources, readImage,
                    &versions.image);
      WriteFullFile(*folder, configName, config.size(), blockSize, options, maker, sources,
                    [&](std::uint64_t index) { return BlockOf(config, index, blockSize); }, &versions.config);
    } else {
      WriteIncrementFile(*folder, imageName, image.GetSize(), image.ChangedBlocks(point), options, maker, readImage,
                         versions.image);
      // The configuration file is small: the increment holds it whole.
      std::vector<std::uint64_t> configBlocks;
      for (std::uint64_t index = 0; index * blockSize < config.size(); ++index) configBlocks.push_back(index);
      WriteIncrementFile(*folder, configName, config.size(), configBlocks, options, maker,
                         [&](std::uint64_t index) { return BlockOf(config, index, blockSize); }, versions.config);
      if (sources.IsOn()) {
        sources.Open(imageName);
        for (std::uint64_t index = 0; index < image.GetBlockCount(); ++index) sources.Write(readImage(index));
        sources.Close();
        sources.Open(configName);
        sources.Write(config);
        sources.Close();
      }
    }

    SDemoSummary summary;
    summary.vmName = machine.name;
    summary.objectId = machine.objectId;
    summary.hostName = machine.hostName;
    summary.creationTime = BackupTime(machine, point).creationTime;
    summary.files = {{imageName, image.GetSize()}, {configName, config.size()}};
    std::string document;
    if (keySets != nullptr) {
      const auto cipher = crypto::CreateCipherContext(keySets->storage, 1);
      document = MakeOibSummaryEncrypted(summary, *cipher);
    } else {
      document = MakeOibSummary(summary);
    }
    // The summary is the reader's way in, not a file of the machine: no source of its own.
    CSourceWriter noSources("", "");
    WriteSmallFile(*folder, kSummaryItem, document, blockSize, options, maker, noSources);
  } catch (...) {
    try {
      storage->Close();
    } catch (...) {
      // The first failure is the one to report.
    }
    throw;
  }
  storage->Close();
}

}  // namespace

std::string DemoBackupFileName(const SDemoMachine& machine, std::uint32_t point) {
  return machine.jobName + "D" + BackupTime(machine, point).nameStamp + (point == 0 ? ".ksf" : ".ksi");
}

std::vector<std::string> WriteDemoChain(const SDemoChainSpec& spec, const SDemoMachine& machine,
                                        const std::function<void(const std::string&)>& report) {
  try {
    util::fs_create_directory_path(spec.folder);
    CDemoImage image = spec.imagePath.empty() ? CDemoImage(spec.imageSize, spec.blockSize, machine.seed)
                                              : CDemoImage(spec.imagePath, spec.blockSize, machine.seed);
    // Key sets of each file's own also encrypt its metadata under a meta key set of the file, as
    // other writers' files do.
    const auto makeKeySets = [&] {
      return std::make_unique<SDemoKeySets>(spec.keySetsPerFile
                                                ? MakePasswordKeySetsWithMeta(machine.password, kPasswordHint)
                                                : MakePasswordKeySets(machine.password, kPasswordHint));
    };
    std::unique_ptr<SDemoKeySets> keySets;
    if (!machine.password.empty()) keySets = makeKeySets();

    std::vector<std::string> paths;
    SMachineVersions versions;
    for (std::uint32_t point = 0; point <= spec.increments; ++point) {
      if (keySets && spec.keySetsPerFile && point > 0) keySets = makeKeySets();
      const std::string path = util::fs_path_combine(spec.folder, DemoBackupFileName(machine, point));
      WriteBackup(spec, machine, point, image, keySets.get(), path, versions);
      paths.push_back(path);
      if (report) report(path);
    }
    return paths;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to write the demo backup chain of machine [%1].", machine.name, e);
  }
}

}  // namespace demo
