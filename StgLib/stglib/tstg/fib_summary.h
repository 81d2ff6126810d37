// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace stglib::shared {
class CExtFibIdentity;
struct SExtFibCaps;
}  // namespace stglib::shared

namespace stglib::tstg {

class CExtFibMeta;
class CIntFibMeta;

// What a folder tells about one FIB found by name, without opening it. Immutable once built;
// may be shared between threads.
class IFibSummary {
 public:
  virtual bool IsIntFib() const = 0;
  virtual std::string GetName() const = 0;
  // As recorded in the item record.
  virtual std::uint64_t GetFibSize() const = 0;
  // False while the record carries the update-in-progress mark.
  virtual bool IsUpdateCompleted() const = 0;
  virtual ~IFibSummary() = default;
};

class CExtFibSummary final : public IFibSummary {
 public:
  // Copies what it needs from the record: the identity as a copy of its own; the capabilities are
  // shared with the caller.
  CExtFibSummary(const std::shared_ptr<CExtFibMeta>& record, std::shared_ptr<shared::SExtFibCaps> caps);

  bool IsIntFib() const override { return false; }
  std::string GetName() const override { return m_name; }
  std::uint64_t GetFibSize() const override { return m_fibSize; }
  bool IsUpdateCompleted() const override { return m_updateCompleted; }

  std::shared_ptr<shared::CExtFibIdentity> GetExtFibIdentity() const { return m_identity; }
  std::shared_ptr<shared::SExtFibCaps> GetExtFibCaps() const { return m_caps; }

 private:
  std::string m_name;
  std::uint64_t m_fibSize = 0;
  bool m_updateCompleted = false;
  std::shared_ptr<shared::CExtFibIdentity> m_identity;
  std::shared_ptr<shared::SExtFibCaps> m_caps;
};

class CIntFibSummary final : public IFibSummary {
 public:
  explicit CIntFibSummary(const std::shared_ptr<CIntFibMeta>& record);
  CIntFibSummary(std::string name, std::uint64_t fibSize, bool updateCompleted, bool hasUndirInfo)
      : m_name(std::move(name)), m_fibSize(fibSize), m_updateCompleted(updateCompleted), m_hasUndirInfo(hasUndirInfo) {}

  bool IsIntFib() const override { return true; }
  std::string GetName() const override { return m_name; }
  std::uint64_t GetFibSize() const override { return m_fibSize; }
  bool IsUpdateCompleted() const override { return m_updateCompleted; }

  // The internal FIB is a full backup copy that rollback restores: its record holds restore
  // information, with the identity of the replicated file when it copies an external FIB.
  bool HasUndirInfo() const { return m_hasUndirInfo; }

 private:
  std::string m_name;
  std::uint64_t m_fibSize = 0;
  bool m_updateCompleted = false;
  bool m_hasUndirInfo = false;
};

}  // namespace stglib::tstg
