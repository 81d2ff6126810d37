// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "StgLib/stglib/tstg/internal/meta/store/metavecs/fib_descriptor_accessor.h"

// References to one FIB block descriptor, as the FIB block containers hand
// them out, and the counted handles that carry them. None of them locks;
// a handle and its copies stay on one thread (the use count is plain).
namespace stglib::tstg {

class IFibDescriptorConstRef {
 public:
  virtual ~IFibDescriptorConstRef() = default;
  virtual CAccessor4FibBlockDescriptor Get() = 0;
};

class IFibDescriptorRef : public IFibDescriptorConstRef {
 public:
  // The descriptor for writing.
  virtual CAccessor4FibBlockDescriptorRW GetMutable() = 0;
  // Delivers what was written through GetMutable where the reference does
  // not write in place. May throw; call it before the reference goes.
  virtual void Commit() = 0;
};

// Where a cached reference's change goes (the sparse table: its SetBlock).
class IFibDescriptorUpdateSink {
 public:
  virtual ~IFibDescriptorUpdateSink() = default;
  virtual void Update(const CAccessor4FibBlockDescriptor& descriptor) = 0;
};

// A record inside a metadata page, for reading.
class CFibDescriptorDirectConstRef : public IFibDescriptorConstRef {
 public:
  explicit CFibDescriptorDirectConstRef(CAccessor4FibBlockDescriptor view) : m_view(std::move(view)) {}
  CAccessor4FibBlockDescriptor Get() override { return m_view; }

 private:
  CAccessor4FibBlockDescriptor m_view;
};

// A record inside a metadata page, written in place.
class CFibDescriptorDirectRef : public IFibDescriptorRef {
 public:
  explicit CFibDescriptorDirectRef(CAccessor4FibBlockDescriptorRW accessor) : m_accessor(std::move(accessor)) {}
  CAccessor4FibBlockDescriptor Get() override { return m_accessor; }
  CAccessor4FibBlockDescriptorRW GetMutable() override { return m_accessor; }
  void Commit() override {}

 private:
  CAccessor4FibBlockDescriptorRW m_accessor;
};

// A descriptor that has no stored record (a block of a sparse run).
class CFibDescriptorFakeRef : public IFibDescriptorConstRef {
 public:
  explicit CFibDescriptorFakeRef(fib_descriptor_copy_t copy) : m_copy(std::move(copy)) {}
  CAccessor4FibBlockDescriptor Get() override { return *m_copy; }

 private:
  fib_descriptor_copy_t m_copy;
};

// A copy whose change reaches its container through the sink on Commit.
// The write may allocate and fail, so it is never made by the destructor: a
// reference changed and dropped without Commit logs the lost change.
class CFibDescriptorCachedRef : public IFibDescriptorRef {
 public:
  CFibDescriptorCachedRef(fib_descriptor_copy_t copy, std::shared_ptr<IFibDescriptorUpdateSink> sink)
      : m_copy(std::move(copy)), m_sink(std::move(sink)) {}
  ~CFibDescriptorCachedRef() override;

  CAccessor4FibBlockDescriptor Get() override { return *m_copy; }
  CAccessor4FibBlockDescriptorRW GetMutable() override;
  // Hands the copy to the sink once per change; nothing when unchanged.
  void Commit() override;
  bool IsModified() const { return m_modified; }

 private:
  fib_descriptor_copy_t m_copy;
  std::shared_ptr<IFibDescriptorUpdateSink> m_sink;
  bool m_modified = false;
};

namespace detail {

// A reference object shared by counted handles; the count is not atomic.
template <class Ref>
class CFibDescriptorHandle {
 public:
  CFibDescriptorHandle() = default;
  explicit CFibDescriptorHandle(Ref* ref) : m_ref(ref), m_count(ref ? new std::uint32_t(1) : nullptr) {}
  CFibDescriptorHandle(const CFibDescriptorHandle& other) : m_ref(other.m_ref), m_count(other.m_count) {
    if (m_count) ++*m_count;
  }
  CFibDescriptorHandle& operator=(const CFibDescriptorHandle& other) {
    if (this == &other || m_count == other.m_count) return *this;
    Release();
    m_ref = other.m_ref;
    m_count = other.m_count;
    if (m_count) ++*m_count;
    return *this;
  }
  virtual ~CFibDescriptorHandle() { Release(); }

  bool IsEmpty() const { return m_count == nullptr; }
  CAccessor4FibBlockDescriptor Get() const { return m_ref->Get(); }
  std::uint32_t GetUseCount() const { return m_count ? *m_count : 0; }

 protected:
  Ref* m_ref = nullptr;

 private:
  void Release() {
    if (m_count && --*m_count == 0) {
      delete m_ref;
      delete m_count;
    }
    m_ref = nullptr;
    m_count = nullptr;
  }

  std::uint32_t* m_count = nullptr;
};

}  // namespace detail

class CFibDescriptorConstPtr : public detail::CFibDescriptorHandle<IFibDescriptorConstRef> {
 public:
  using CFibDescriptorHandle::CFibDescriptorHandle;
};

class CFibDescriptorPtr : public detail::CFibDescriptorHandle<IFibDescriptorRef> {
 public:
  using CFibDescriptorHandle::CFibDescriptorHandle;
  CAccessor4FibBlockDescriptorRW GetMutable() const { return m_ref->GetMutable(); }
  void Commit() const { m_ref->Commit(); }
};

}  // namespace stglib::tstg
