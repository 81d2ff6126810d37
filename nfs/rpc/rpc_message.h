// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "nfs/rpc/xdr.h"

// The ONC RPC version 2 call and reply as the client's sessions carry them,
// and the XIDs of one connection.
//
// A call, as the request holds it once completed (big-endian units):
//   0 record mark (bit 31: last fragment; the length of the rest)
//   4 xid            8 message type 0 (call)   12 RPC version 2
//  16 program       20 program version         24 procedure
//  28 credential flavour, 32 its length, 36 its body (AUTH_SYS only:
//     stamp 0, machine name as a string, uid 0, gid 0, no further groups)
//     then verifier flavour 0 and length 0, then the arguments.
namespace nfs {

inline constexpr std::uint32_t kPortMapperProgram = 100000;
inline constexpr std::uint32_t kNfsProgram = 100003;
inline constexpr std::uint32_t kMountProgram = 100005;

inline constexpr std::uint32_t kAuthNone = 0;
inline constexpr std::uint32_t kAuthSys = 1;

// Byte offsets of the call header in a request's buffer.
inline constexpr std::uint64_t kCallXidOffset = 4;
inline constexpr std::uint64_t kCallProgramOffset = 16;
inline constexpr std::uint64_t kCallVersionOffset = 20;
inline constexpr std::uint64_t kCallProcedureOffset = 24;

// One call: the bytes exactly as they go on the wire, record mark included.
// The caller appends the procedure's arguments to GetData(); the session
// fills in the record mark and the XID just before it sends.
class CRpcRequest {
 public:
  // The header up to the verifier. A flavour other than AUTH_NONE (0) and
  // AUTH_SYS (1) throws "Unknown auth type [%1]".
  CRpcRequest(std::uint32_t program, std::uint32_t version, std::uint32_t procedure, std::uint32_t flavour,
              const std::string& machineName);
  CRpcRequest(const CRpcRequest&) = delete;
  CRpcRequest& operator=(const CRpcRequest&) = delete;

  const std::shared_ptr<CXDRData>& GetData() const { return m_data; }
  // Writes the record mark for the current length and the XID. A failure
  // gets the line "Failed to complete Rpc request".
  void Complete(std::uint32_t xid);
  // "XID %1, Program: %2, Program version: %3, Procedure: %4" from the header.
  std::string Describe() const;

 private:
  void WriteAuth(std::uint32_t flavour, const std::string& machineName);

  std::shared_ptr<CXDRData> m_data;
};

std::shared_ptr<CRpcRequest> MakeRpcRequest(std::uint32_t program, std::uint32_t version, std::uint32_t procedure,
                                            std::uint32_t flavour, const std::string& machineName);
// NFS version 3.
std::shared_ptr<CRpcRequest> MakeNfs3Request(std::uint32_t procedure, std::uint32_t flavour,
                                             const std::string& machineName);

// One reply. Building it reads and checks the reply header; afterwards the
// reader stands at the first byte of the procedure's results.
class CRpcResponse {
 public:
  explicit CRpcResponse(std::shared_ptr<CXDRReader> reader);

  std::uint32_t GetXid() const { return m_xid; }
  const std::shared_ptr<CXDRReader>& GetReader() const { return m_reader; }

 private:
  std::shared_ptr<CXDRReader> m_reader;
  std::uint32_t m_xid;
};

// Reads the reply header from the first byte of a fragment and returns its
// XID. An accepted call leaves the reader at its results; every other
// outcome throws (an AUTH_ERROR as nfs::CRpcAuthExc), each failure with the
// trace line "Failed to read RPC header". Neither the message type nor the
// verifier is examined.
std::uint32_t ReadRpcReplyHeader(CXDRReader& reader);

// The XIDs of one connection, shared by everything that sends on it: Next
// returns the current value and adds 1, atomically, wrapping at 2^32.
class CXidGenerator {
 public:
  explicit CXidGenerator(std::uint32_t initial) : m_next(initial) {}
  std::uint32_t Next() { return m_next.fetch_add(1); }

 private:
  std::atomic<std::uint32_t> m_next;
};

}  // namespace nfs
