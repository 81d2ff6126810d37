// SPDX-License-Identifier: GPL-3.0-or-later
#include "storeonce/storeonce_host.h"

#include <mutex>
#include <utility>

namespace storeonce {
namespace {

std::mutex& FactsLock() {
  static std::mutex lock;
  return lock;
}

host_facts_t& Facts() {
  static host_facts_t facts;
  return facts;
}

}  // namespace

host_facts_t SetHostFacts(host_facts_t facts) {
  std::lock_guard<std::mutex> guard(FactsLock());
  return std::exchange(Facts(), std::move(facts));
}

std::string GetOsDescription() {
  std::function<std::string()> set;
  {
    std::lock_guard<std::mutex> guard(FactsLock());
    set = Facts().osDescription;
  }
  return set ? set() : platform::OsDescription();
}

std::wstring GetLogFolderFile(const std::wstring& relative) {
  std::function<std::wstring(const std::wstring&)> set;
  {
    std::lock_guard<std::mutex> guard(FactsLock());
    set = Facts().logFolderFile;
  }
  return set ? set(relative) : platform::LogFolderFile(relative);
}

}  // namespace storeonce
