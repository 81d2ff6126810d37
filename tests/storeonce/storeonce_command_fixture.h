// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/util/le_coding.h"
#include "core/util/text_conv.h"
#include "logging/log.h"
#include "storeonce/storeonce_cmd_connection.h"
#include "storeonce/storeonce_creds.h"
#include "storeonce/storeonce_lib_ctx.h"
#include "tests/storeonce/storeonce_test_support.h"
#include "tests/support/shell_helpers.h"
#include "tests/support/standin_calls.h"

namespace sotest {

// A library context over the stand-in, the process log in a file of a
// temporary folder, waits on a fake clock, and helpers that put servers,
// stores and objects in place.
// How many lines of the stand-in's call record start with the name.
inline std::size_t CountCalls(const std::string& calls, const std::string& name) {
  return standin::calls_of(calls, name).size();
}

// SetUp swaps the process log's receiver for a file and TearDown swaps the old one back, so a
// derived SetUp calls this one before it puts anything in place. Derived fixtures assemble a
// server from the helpers: Store makes the folder that Object needs, ServerProperties sets the
// limits, and Credentials fills the current library context.
class StoreOnceCommand : public testing::Test {
 protected:
  void SetUp() override {
    // The process log outlives the test, so its receiver is kept for TearDown; otherwise later
    // tests would go on writing to this test's file.
    m_previousLog = logging::get_process_log()->get_receiver();
    std::filesystem::create_directories(m_logs.path());
    m_log = std::make_shared<sotest::path_log_file_t>(m_logs.path() + "/Job.log");
    logging::get_process_log()->set_receiver(m_log);
  }
  void TearDown() override { logging::get_process_log()->set_receiver(m_previousLog); }

  // Options are read by a new context; credentials go into it afterwards.
  void Options(const std::vector<std::pair<const wchar_t*, std::uint32_t>>& values) {
    for (const auto& [name, value] : values) sotest::SetOption(name, value);
    sotest::standin_scope_t::Reload();
  }
  void Credentials() { storeonce::CStoreOnceLibCtx::Instance()->GetCredsMngr()->Add(L"h", L"S", L"u", L"p"); }
  // A store folder, with the dedup modes it allows (1, 2, 0 flags).
  void Store(const std::string& name, bool mode1 = true, bool mode2 = false, bool mode0 = false,
             std::uint32_t capability = 0) {
    std::filesystem::create_directories(m_standin.Servers() + "/h/" + name);
    std::vector<std::uint8_t> record(storeonce::OSCMN_sObjectStoreInfoType::kSize);
    util::store_le<std::uint64_t>(record.data(), 77);
    record[storeonce::sdk::kStoreAllowsMode1] = mode1;
    record[storeonce::sdk::kStoreAllowsMode2] = mode2;
    record[storeonce::sdk::kStoreAllowsMode0] = mode0;
    util::store_le<std::uint32_t>(record.data() + storeonce::sdk::kStoreCapabilities, capability);
    util::store_le<std::uint64_t>(record.data() + storeonce::sdk::kStoreValue17880, 17880);
    record[storeonce::sdk::kStoreByte632] = 6;
    // The function is found by a string, so the compiler cannot compare this signature with the
    // real one; a change there has to be repeated here.
    m_standin.Call<void (*)(const char*, const char*, const void*)>("standin_storeonce_set_store_record")(
        "h", name.c_str(), record.data());
  }
  void Object(const std::string& store, const std::string& key, const std::string& content = "data") {
    // An existing object is overwritten. The store's folder has to exist: a stream that cannot
    // open its file throws nothing by default, and the object would simply be missing.
    std::ofstream(ObjectFile(store, key), std::ios::binary) << content;
  }
  // Where the stand-in keeps the object.
  std::string ObjectFile(const std::string& store, const std::string& key) const {
    std::string name;
    // Only the bar is encoded, so the key |dir|f becomes the file name %7Cdir%7Cf. Keys() undoes
    // this, and the two have to change together.
    for (char c : key) name += c == '|' ? std::string("%7C") : std::string(1, c);
    return m_standin.Servers() + "/h/" + store + "/" + name;
  }
  // The keys of the store's objects, sorted.
  std::vector<std::string> Keys(const std::string& store = "S") const {
    std::vector<std::string> keys;
    for (const auto& entry : std::filesystem::directory_iterator(m_standin.Servers() + "/h/" + store)) {
      std::string name = entry.path().filename().string(), key;
      for (std::size_t i = 0; i < name.size(); ++i) {
        // Near the end of the name compare() sees fewer than three characters and finds no match,
        // so no bounds check is needed. The loop's own step adds one to the two characters skipped
        // here.
        if (name.compare(i, 3, "%7C") == 0) {
          key += '|';
          i += 2;
        } else {
          key += name[i];
        }
      }
      keys.push_back(key);
    }
    // Directory iteration has no defined order; sorting lets tests compare with a fixed list.
    std::sort(keys.begin(), keys.end());
    return keys;
  }
  // A missing object reads as an empty string, just like an object without content.
  std::string Content(const std::string& store, const std::string& key) const {
    std::ifstream in(ObjectFile(store, key), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void ServerProperties(std::uint64_t maxListObjects = 0, std::uint64_t freeSpace = 1ULL << 40) {
    std::vector<std::uint8_t> p(storeonce::OSCMN_sServerPropertiesType::kSize);
    // Nine characters, so the terminating zero is not copied; the zeroed buffer supplies it. The
    // same holds for the four characters of the serial.
    std::memcpy(p.data() + storeonce::sdk::kServerOsName, "StandinOS", 9);
    std::memcpy(p.data() + storeonce::sdk::kServerSerial, "SN-1", 4);
    // The four session counts differ from one another, so a test that reads the wrong field sees a
    // wrong number.
    util::store_le<std::uint64_t>(p.data() + storeonce::sdk::kServerFreeDataSessions, 3);
    util::store_le<std::uint64_t>(p.data() + storeonce::sdk::kServerMaxDataSessions, 8);
    util::store_le<std::uint64_t>(p.data() + storeonce::sdk::kServerFreeCmdSessions, 5);
    util::store_le<std::uint64_t>(p.data() + storeonce::sdk::kServerMaxCmdSessions, 9);
    util::store_le<std::uint64_t>(p.data() + storeonce::sdk::kServerFreeSpace, freeSpace);
    util::store_le<std::uint64_t>(p.data() + storeonce::sdk::kServerCopiedValue, 880);
    util::store_le<std::uint64_t>(p.data() + storeonce::sdk::kServerMaxListObjects, maxListObjects);
    util::store_le<std::uint64_t>(p.data() + storeonce::sdk::kServerMaxOpenParents, 40);
    m_standin.Call<void (*)(const char*, const void*)>("standin_storeonce_set_server_properties")("h", p.data());
  }
  std::shared_ptr<storeonce::CStoreOnceCmdConnection> Connect() {
    return std::make_shared<storeonce::CStoreOnceCmdConnection>(L"h", L"S");
  }
  std::string Meta(const std::string& store, const std::string& key) {
    auto meta = m_standin.Call<std::size_t (*)(const char*, const char*, const char*, char*, std::size_t)>(
        "standin_storeonce_object_meta");
    // The first call passes no buffer and only asks for the length; the extra byte makes room for
    // the terminating zero. The returned string ends at the first zero byte.
    std::vector<char> buffer(meta("h", store.c_str(), key.c_str(), nullptr, 0) + 1);
    meta("h", store.c_str(), key.c_str(), buffer.data(), buffer.size());
    return buffer.data();
  }

  // Members are destroyed in reverse order, so the folder, declared first, goes after m_log has
  // let go of its file.
  testsupport::temp_dir_t m_logs;
  std::shared_ptr<sotest::path_log_file_t> m_log;
  std::shared_ptr<logging::receiver::log_file_t> m_previousLog;
  sotest::standin_scope_t m_standin;
  sotest::fake_clock_t m_clock;
};

}  // namespace sotest
