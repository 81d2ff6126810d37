// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <any>
#include <exception>
#include <memory>
#include <string>
#include <typeinfo>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"

namespace util {

// The manager is missing, or busy being created or disposed.
class CSingletonManagerIsNotInitializedExc : public exc::exc_base_t {
 public:
  explicit CSingletonManagerIsNotInitializedExc(const std::string& text) : exc::exc_base_t(text) {}
  std::shared_ptr<exc::exc_base_t> clone() const override;
  [[noreturn]] void rethrow() const override;
};

// The manager exists, but the requested singleton could not be created.
class CSingletonIsNotInitializedExc : public exc::exc_base_t {
 public:
  explicit CSingletonIsNotInitializedExc(const std::string& text) : exc::exc_base_t(text) {}
  std::shared_ptr<exc::exc_base_t> clone() const override;
  [[noreturn]] void rethrow() const override;
};

// One shared instance per type, created on first request and released
// together by Dispose. Init and Dispose exclude every request; a request
// never waits for them but fails at once. Creation is serialised, and a
// constructor may request other singletons on the same thread; one that
// requests its own type, or throws, leaves the type uncreatable until the
// manager is disposed. Dispose releases in no promised order.
class CSingletonManager {
 public:
  static void Init();
  // Init with the trace line "Failed to init singleton manager".
  static void InitChecked();
  static void Dispose();

  template <class T>
  static std::shared_ptr<T> GetSingleton() {
    try {
      const std::any value = GetSingletonValue(typeid(T), &Create<T>);
      return std::any_cast<std::shared_ptr<T>>(value);
    } catch (const std::exception& e) {
      exc::rethrow_with_trace("Failed to get singleton. Type: [%1]", typeid(T).name(), e);
    }
  }

 private:
  using factory_t = std::any (*)();

  template <class T>
  static std::any Create() {
    return std::any(std::make_shared<T>());
  }

  // The stored value for `type`, made with `factory` on the first request.
  static std::any GetSingletonValue(const std::type_info& type, factory_t factory);
};

// Brackets the manager's life: Init when made, Dispose (failures ignored)
// when it goes. main keeps one for its whole run.
class CSingletonManagerHolder {
 public:
  CSingletonManagerHolder();
  ~CSingletonManagerHolder();
  CSingletonManagerHolder(const CSingletonManagerHolder&) = delete;
  CSingletonManagerHolder& operator=(const CSingletonManagerHolder&) = delete;
};

}  // namespace util
