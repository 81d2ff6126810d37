// SPDX-License-Identifier: GPL-3.0-or-later
#include "nfs/rpc/rpc_message.h"

#include <exception>
#include <utility>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "logging/trace.h"
#include "nfs/rpc/rpc_errors.h"

namespace nfs {

// Builds RPC calls in wire form and parses the head of replies. A request is written in one pass:
// two zero units to be filled in later, the call header, then the credential and verifier, after
// which the caller appends the arguments. Complete has to run after the last argument, because it
// takes the record mark from the buffer's size at that moment. On the reply side, constructing a
// response consumes the header, so a refused call surfaces as an exception and not as a response
// object.
CRpcRequest::CRpcRequest(std::uint32_t program, std::uint32_t version, std::uint32_t procedure,
                         std::uint32_t flavour, const std::string& machineName)
    : m_data(std::make_shared<CXDRData>()) {
  constexpr std::uint32_t kCall = 0;
  constexpr std::uint32_t kRpcVersion = 2;
  m_data->WriteUInt(0);  // record mark, written by Complete
  m_data->WriteUInt(0);  // xid, likewise
  m_data->WriteUInt(kCall);
  m_data->WriteUInt(kRpcVersion);
  m_data->WriteUInt(program);
  m_data->WriteUInt(version);
  m_data->WriteUInt(procedure);
  WriteAuth(flavour, machineName);
}

void CRpcRequest::WriteAuth(std::uint32_t flavour, const std::string& machineName) {
  logging::trace_fail_t scope(logging::channels::nfs(), "Writing RPC auth");
  if (flavour == kAuthNone) {
    m_data->WriteUInt(kAuthNone);
    m_data->WriteUInt(0);
  } else if (flavour == kAuthSys) {
    m_data->WriteUInt(kAuthSys);
    // Remembers where the credential's length belongs; it is known only once the body with the
    // name has been written.
    const std::uint64_t lengthAt = m_data->GetSize();
    m_data->WriteUInt(0);
    m_data->WriteUInt(0);  // stamp
    // The name ends at its first NUL, as a C string would.
    const std::string name(machineName.c_str());
    m_data->WriteUInt(static_cast<std::uint32_t>(name.size()));
    m_data->WriteRaw(name.data(), name.size());
    m_data->WriteUInt(0);  // uid
    m_data->WriteUInt(0);  // gid
    m_data->WriteUInt(0);  // no further group ids
    // The 4 subtracted is the length unit itself. With a four-byte name the unit stands at 32 and
    // the buffer ends at 60, so the length is 60 - 32 - 4 = 24.
    m_data->RewriteUInt(lengthAt, static_cast<std::uint32_t>(m_data->GetSize() - lengthAt - 4));
  } else {
    throw exc::runtime_exc_t("Unknown auth type [%1]", flavour);
  }
  // Both flavours end with an empty AUTH_NONE verifier; the procedure's arguments follow it
  // directly.
  m_data->WriteUInt(kAuthNone);
  m_data->WriteUInt(0);
  scope.finish_ok();
}

// Overwrites both units in place, so a request that is sent again can be completed again with a
// new XID.
void CRpcRequest::Complete(std::uint32_t xid) {
  try {
    const std::uint64_t size = m_data->GetSize();
    // The mark counts the bytes after itself. An AUTH_NONE call without arguments takes 44 bytes,
    // so its mark is 0x80000000 | 40 = 0x80000028.
    m_data->RewriteUInt(0, 0x80000000u | static_cast<std::uint32_t>((size - 4) & 0x7FFFFFFFu));
    m_data->RewriteUInt(kCallXidOffset, xid);
  } catch (const exc::runtime_exc_t& e) {
    exc::rethrow_with_msg("Failed to complete Rpc request", e);
  }
}

// Reads the fields back from the buffer, so the XID shows as 0 until Complete has run.
std::string CRpcRequest::Describe() const {
  return util::str_format("XID %1, Program: %2, Program version: %3, Procedure: %4",
                          m_data->ReadUIntAt(kCallXidOffset), m_data->ReadUIntAt(kCallProgramOffset),
                          m_data->ReadUIntAt(kCallVersionOffset), m_data->ReadUIntAt(kCallProcedureOffset));
}

std::shared_ptr<CRpcRequest> MakeRpcRequest(std::uint32_t program, std::uint32_t version, std::uint32_t procedure,
                                            std::uint32_t flavour, const std::string& machineName) {
  return std::make_shared<CRpcRequest>(program, version, procedure, flavour, machineName);
}

std::shared_ptr<CRpcRequest> MakeNfs3Request(std::uint32_t procedure, std::uint32_t flavour,
                                             const std::string& machineName) {
  return MakeRpcRequest(kNfsProgram, 3, procedure, flavour, machineName);
}

// The reads whose value is dropped still matter: they move the reader on to the next field.
std::uint32_t ReadRpcReplyHeader(CXDRReader& reader) {
  try {
    const std::uint32_t xid = reader.UInt();
    reader.UInt();  // message type
    const std::uint32_t replyStat = reader.UInt();
    if (replyStat == 0) {
      reader.UInt();  // verifier flavour
      std::vector<std::uint8_t> verifier;
      // The verifier has to be consumed whole, or its bytes would be taken for the accept status.
      reader.VarLenData(verifier);
      const std::uint32_t acceptStat = reader.UInt();
      switch (acceptStat) {
        case 0:
          return xid;
        case 1:
          throw exc::runtime_exc_t(
              "RPC error, server return: [Accept State: remote hasn't exported program (Code 1)]");
        case 2: {
          const std::uint32_t low = reader.UInt();
          const std::uint32_t high = reader.UInt();
          throw exc::runtime_exc_t("Program mismatch. Low: %1, High: %2", low, high);
        }
        case 4:
          throw exc::runtime_exc_t("RPC error, server return: [Accept State: procedure can't decode params (Code 4)]");
        default:
          throw exc::runtime_exc_t("Unknown accept status: %1", acceptStat);
      }
    }
    if (replyStat == 1) {
      const std::uint32_t rejectStat = reader.UInt();
      if (rejectStat == 0) {
        const std::uint32_t low = reader.UInt();
        const std::uint32_t high = reader.UInt();
        throw exc::runtime_exc_t("RCP mismatch. Low: %1, High: %2", low, high);
      }
      // The auth code is the unit after the reject status: reply state 1, reject status 1 and code
      // 5 end as "Authentication error: [AUTH_TOOWEAK], Code: [5]".
      if (rejectStat == 1) throw CRpcAuthExc(reader.UInt());
      throw exc::runtime_exc_t("Unknown reject status: %1", rejectStat);
    }
    throw exc::runtime_exc_t("Unknown reply state: %1", replyStat);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to read RPC header", e);
  }
}

// The header is read through m_reader, as the parameter has been moved from by then. This relies
// on m_reader being declared before m_xid in the class.
CRpcResponse::CRpcResponse(std::shared_ptr<CXDRReader> reader)
    : m_reader(std::move(reader)), m_xid(ReadRpcReplyHeader(*m_reader)) {}

}  // namespace nfs
