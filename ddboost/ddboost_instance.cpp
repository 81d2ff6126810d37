// SPDX-License-Identifier: GPL-3.0-or-later
#include "ddboost/ddboost_instance.h"

#include <cstring>
#include <exception>

#include "core/util/format.h"
#include "core/util/le_coding.h"
#include "core/util/path_text.h"
#include "core/util/text_conv.h"
#include "core/util/win_module.h"
#include "ddboost/ddboost_exc.h"
#include "ddboost/ddboost_call.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace ddboost {
namespace {

using call::ContextApi;
using call::Log;
using call::ToError;

// Brings up the DD Boost library for the lifetime of one object and takes it down again.
// Construction initializes the library, logs its version, creates a named instance and last
// registers the log callback; destruction destroys the instance and then shuts the library down.
// The library's messages come back through the callback, which finds the object through its
// context pointer and filters by the object's log level. Failures while starting throw, while
// failures during the teardown are only logged.
const char* LevelName(std::int32_t level) {
  switch (level) {
    case 0: return "NONE";
    case 1: return "ERROR";
    case 2: return "WARN";
    case 3: return "INFO";
    case 4: return "DEBUG";
    default: return "n/a";
  }
}

}  // namespace

std::string MakeInstanceName() {
  const std::wstring executable = win::GetExecutablePathW();
  win::fixed_file_info_t info;
  win::win_module_t::GetFileVersion(executable, info);
  std::wstring folder;
  std::wstring file;
  util::fs_split_last_w(executable, folder, file);
  std::string name = util::str_format_numbered("%1_%2", util::wstr_to_utf8(file), win::FormatFileVersion(info));
  // The limit includes the terminating zero, so at most one byte less is kept. The length is
  // counted in UTF-8 bytes, not characters.
  if (name.size() >= kClientNameSize) name.resize(kClientNameSize - 1);
  return name;
}

std::array<std::uint8_t, kClientRecordSize> MakeClientRecord(const std::string& name) {
  // Zero-filled, so the name stays terminated: the copy below stops one byte before the end of the
  // name field, even for a longer name.
  std::array<std::uint8_t, kClientRecordSize> record{};
  util::store_le(record.data() + kClientKindOffset, kClientKind);
  std::memcpy(record.data() + kClientNameOffset, name.data(), std::min(name.size(), kClientNameSize - 1));
  return record;
}

// Called by the library, with the context registered in the constructor.
void DDBoostLogCallback(void* context, const char* message, std::int32_t level) {
  const auto* instance = static_cast<const CDDBoostInstance*>(context);
  // With a log level of 2, levels 0 to 2 pass and 3 is dropped. Negative levels are refused before
  // the cast, which would turn them into huge unsigned numbers.
  if (!instance || level < 0 || static_cast<std::uint64_t>(level) > instance->GetLogLevel()) return;
  // Written as information whatever the library's level, which survives only as the name in the
  // text. A null message becomes an empty one.
  Log().info(util::str_format_numbered("[DDP][%1] %2", LevelName(level), message ? message : ""));
}

CDDBoostInstance::CDDBoostInstance(const std::string& libraryName, std::uint64_t logLevel,
                                   std::shared_ptr<CDDBoostDllApi> api)
    : m_api(std::move(api)), m_logLevel(logLevel) {
  logging::trace_t scope(Log(), util::str_format_numbered("Initializing DD Boost Library. LogLevel: '%1'. ",
                                                          util::to_str(m_logLevel)));
  {
    logging::trace_t init(Log(), "Initializing DDBoost .");
    const ddp_status_t status = m_api->Get<ddp_init_fn>(L"ddp_init")(libraryName.c_str());
    // Thrown outside the try below, so a library that did not initialize is not shut down.
    if (status != 0) throw ddboost_exc_t(static_cast<std::uint32_t>(status), "Failed to initialize DDBoost Library");
    init.finish_quietly();
  }
  try {
    LogLibraryVersion();
    CreateInstance();
    logging::trace_t logInit(Log(), "Initializing DDBoost Library logging.");
    // The library keeps this object's address as the callback context, so the object has to stay
    // where it is. The log level is already set by now, should a message arrive before the
    // constructor ends.
    const ddp_status_t status =
        m_api->Get<ddp_log_init_fn>(L"ddp_log_init")(m_handle, this, &DDBoostLogCallback);
    if (status != 0) {
      throw ddboost_exc_t(static_cast<std::uint32_t>(status), "Failed to initialize DDBoost Library logging.");
    }
    logInit.finish_quietly();
  } catch (const std::exception&) {
    // The destructor does not run for an object whose constructor threw, so the successful
    // initialization has to be undone here before the error goes on.
    Shutdown();
    throw;
  }
  scope.finish_quietly();
}

CDDBoostInstance::~CDDBoostInstance() {
  // Reverse order of construction: the instance is destroyed while the library is still
  // initialized.
  DestroyInstance();
  Shutdown();
}

void CDDBoostInstance::LogLibraryVersion() {
  logging::trace_t scope(Log(), "Logging DDBoost Library version info.");
  std::array<std::uint8_t, kVersionRecordSize> record{};
  const ddp_status_t status = m_api->Get<ddp_get_version_fn>(L"ddp_get_version")(record.data());
  if (status != 0) throw ddboost_exc_t(static_cast<std::uint32_t>(status), "Failed to get DDBoost Library Version");
  const std::string numbers = util::str_format_numbered("%1.%2.%3.%4", util::to_str(std::uint32_t{record[0]}),
                                                        util::to_str(std::uint32_t{record[1]}),
                                                        util::to_str(std::uint32_t{record[2]}),
                                                        util::to_str(std::uint32_t{record[3]}));
  const char* text = reinterpret_cast<const char*>(record.data() + kVersionTextOffset);
  // The text ends at its first zero, or one byte before the end of the record if there is none, so
  // the read stays inside the record even when the text is unterminated.
  const std::string version(text, strnlen(text, kVersionRecordSize - kVersionTextOffset - 1));
  Log().info(util::str_format_numbered("DD Boost Library version is '%1.%2'.", numbers, version));
  scope.finish_quietly();
}

void CDDBoostInstance::CreateInstance() {
  logging::trace_t scope(Log(), "Creating DDBoost Library instance.");
  const auto record = MakeClientRecord(MakeInstanceName());
  // The library fills in m_handle, which registering the log callback and destroying the instance
  // both need, so this has to come before them.
  const ddp_status_t status =
      m_api->Get<ddp_instance_create_fn>(L"ddp_instance_create")(kInstanceCreateFlags, record.data(), &m_handle);
  if (status != 0) {
    throw ddboost_exc_t(static_cast<std::uint32_t>(status), "Failed to create instance of DDBoost Library.");
  }
  scope.finish_quietly();
}

// Runs from the destructor and from the constructor's catch block. An exception escaping here
// would end the process, and in the second case the original error would be lost with it, so
// failures are only logged.
void CDDBoostInstance::Shutdown() noexcept {
  try {
    logging::trace_t scope(Log(), "Shut downing DDBoost Library.");
    const ddp_status_t status = m_api->Get<ddp_shutdown_fn>(L"ddp_shutdown")();
    if (status != 0) {
      Log().error(util::str_format_numbered("Failed to call shutdown function. Err: '%1'.", util::to_str(status)));
    }
    scope.finish_quietly();
  } catch (const std::exception& e) {
    Log().error_exc(e);
  }
}

void CDDBoostInstance::DestroyInstance() noexcept {
  try {
    logging::trace_t scope(Log(), "Destroying DDBoost Library instance.");
    const ddp_status_t status = m_api->Get<ddp_instance_destroy_fn>(L"ddp_instance_destroy")(m_handle);
    // Logged without throwing, so the destructor still goes on to shut down the library.
    if (status != 0) {
      Log().error(util::str_format_numbered("Failed to destroy instance of DD Boost Lib. Err: '%1'.",
                                            util::to_str(status)));
    }
    scope.finish_quietly();
  } catch (const std::exception& e) {
    Log().error_exc(e);
  }
}

}  // namespace ddboost
