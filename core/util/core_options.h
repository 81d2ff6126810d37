// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace util {

// Defaults of the options core reads; the options table takes its defaults
// for these rows from here.
inline constexpr std::uint32_t kDefaultBufReaderMaxDataSize = 524288000u;
inline constexpr std::int32_t kDefaultMaxRwFlushCntr = 1000;
inline constexpr std::int32_t kDefaultMtaThreadMaxIdleDays = 14;
inline constexpr std::uint32_t kDefaultPosixFileWriteRetryCount = 0u;
inline constexpr std::uint32_t kDefaultWinFileWriteRetryCount = 50u;
inline constexpr std::uint32_t kDefaultWinFileWriteRetryMaxTimeoutMsec = 1000u;
inline constexpr bool kDefaultOutOfProcDumpGen = true;
inline constexpr char kDefaultMiniDumpModeType[] = "Normal";
inline constexpr std::uint32_t kDefaultMiniDumpModeMask = 0u;

// The tunable settings core reads. core lies below the options object
// (CAgentOptions) and cannot name it: the logging library installs it as
// the source at start-up (logging::InstallCoreServices). Until a source is
// installed core reads the defaults above. Getters may be called from any
// thread.
class i_core_options_t {
 public:
  virtual ~i_core_options_t() = default;
  // "BufReaderMaxDataSize": the largest data size a buffer reader accepts.
  virtual std::uint32_t GetBufReaderMaxDataSize() const = 0;
  // "MaxRwFlushCntr": file reads and writes between flushes of the performance log.
  virtual std::int32_t GetMaxRwFlushCntr() const = 0;
  // "MtaThreadMaxIdleDays" in milliseconds.
  virtual std::int32_t GetMtaThreadMaxIdleMs() const = 0;
  // "PosixFileWriteRetryCount": extra write attempts after EIO.
  virtual std::uint32_t GetPosixFileWriteRetryCount() const = 0;
  // "WinFileWriteRetryCount": write attempts of the Windows file after a
  // lock violation or an invalid user buffer.
  virtual std::uint32_t GetWinFileWriteRetryCount() const { return kDefaultWinFileWriteRetryCount; }
  // "WinFileWriteRetryMaxTimeoutMsec": the longest pause between those attempts.
  virtual std::uint32_t GetWinFileWriteRetryMaxTimeoutMsec() const { return kDefaultWinFileWriteRetryMaxTimeoutMsec; }
  // "OutOfProcDumpGen": crash dumps are written by the dump recorder program.
  virtual bool IsOutOfProcDumpGen() const { return kDefaultOutOfProcDumpGen; }
  // "MiniDumpModeType": "Full" selects the full minidump type.
  virtual std::string GetMiniDumpModeType() const { return kDefaultMiniDumpModeType; }
  // "MiniDumpModeMask": when not 0, the minidump type bits themselves.
  virtual std::uint32_t GetMiniDumpModeMask() const { return kDefaultMiniDumpModeMask; }
};

// Returns the previous source; null puts back the defaults.
std::shared_ptr<const i_core_options_t> set_core_options(std::shared_ptr<const i_core_options_t> options);
// The installed source, or the defaults.
std::shared_ptr<const i_core_options_t> get_core_options();

}  // namespace util
