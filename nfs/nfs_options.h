// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

namespace win {
class reg_key_t;
}

namespace nfs {

// The most entries one listing of a folder may bring (NfsDirListingMaxEntries):
// far beyond the folders a backup lives in, and short of a server that
// never ends a listing. 0 in the registry stands for this default too.
inline constexpr std::uint32_t kDefaultNfsDirListingMaxEntries = 1000000;

// Every tunable value of the NFS client, read once per process from the
// defaults and the REG_DWORD values of the same names under the product's
// registry key (in the Linux build the memory registry that tests fill). A
// value read is stored as it is: none is checked against bounds here, the
// code that uses a value bounds it.
struct SNfsOptions {
  std::uint32_t NfsConnectRetryCount = 2;            // attempts
  std::uint32_t NfsConnectRetryMaxTimeoutSec = 30;   // seconds
  std::uint32_t NfsConnectRetryCooldownTimeoutSec = 60;
  std::uint32_t NFSClientsThreadsNum = 1;
  bool NfsMultipleWriteEnabled = false;
  std::uint32_t NfsPrereadMaxSizeMb = 4;
  std::uint32_t NfsPrereadQueueDepth = 25;
  std::uint32_t NfsAsyncPrereadBlockSizeMb = 2;
  std::uint32_t NfsAsyncPrereadQueueDepthChunks = 64;
  std::uint32_t NfsTintryAsyncPrereadBlockSizeMb = 1;
  std::uint32_t NfsTintryAsyncPrereadQueueDepthChunks = 4;
  std::uint32_t NfsClientMinPort = 300;  // local TCP ports of every connection
  std::uint32_t NfsClientMaxPort = 999;
  std::uint32_t NfsDefaultMountTcpPort = 2049;
  std::uint32_t NfsRecvTimeoutSec = 30;  // each silent stretch of a reply
  std::uint32_t NfsSyncTaskTimeoutSec = 180;
  std::uint32_t NfsReadCacheSizeMb2 = 0;
  std::uint32_t NfsFileCommandRetryCount = 30;
  bool NfsAsyncSessionEnabled = true;
  bool NfsAsyncWriteEnabled = true;
  std::uint32_t NfsAsyncRpcRecvThreadsNum = 1;  // the processor count, at most 8, when loaded
  std::uint32_t NfsAsyncIoTimeoutSec = 180;
  bool NfsSessionCacheEnabled = true;
  std::uint32_t NfsProtocolVersion = 0;
  std::uint32_t NfsCommandRetryNumber = 5;
  std::uint32_t NfsDirCacheTimeoutSec = 60;
  std::uint32_t NfsDirCacheSize = 256;
  std::uint32_t NfsDirListingMaxEntries = kDefaultNfsDirListingMaxEntries;
  // The subkey "NFS" of the product key, where the XID starts per local port
  // are kept; empty when it could not be opened.
  std::shared_ptr<win::reg_key_t> nfsSubKey;

  // The first XID of a new session on this local port: the value stored
  // under "XID_<port>" plus 4096 (0 when none is stored), and that result
  // plus 4096 stored back, so sessions of one port start 8192 apart. Without
  // the subkey a random start; a value that cannot be read or stored logs
  // the warning "Failed load XID. Port: [%1]" and gives 0. Never throws; no
  // lock, so two sessions made at the same moment may start alike.
  std::uint32_t GetInitialXid(std::uint16_t localPort) const;
};

// The record, loaded on the first call (concurrent first calls wait for the
// one load) and never again.
const SNfsOptions& GetNfsOptions();

// Fills the record from the defaults and the registry, logging each value
// present as "Non-default option [%1] : [%2]". A failure of the registry is
// logged as "Failed to load NFS registry options." and keeps what was read
// so far. Never throws a std::exception.
void LoadNfsOptions(SNfsOptions& options);

// The processor count the options and the dispatcher pool are sized by: the
// machine's, unless a test set another (0 brings the machine's back).
unsigned GetNfsProcessorCount();
// Returns the count set before (0 for the machine's).
unsigned SetNfsProcessorCount(unsigned count);

// Loads the process's record again from the registry as it is now: tests
// fill the registry, then call it. No other thread may use the record meanwhile.
void ReloadNfsOptions();

}  // namespace nfs
