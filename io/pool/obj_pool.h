// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

// Process-wide recycling of the small objects every block travels in.
//
// Two families, both with a fixed free list of 12 entries per pool:
// - TObjPoolEx keeps records that hold the count and the object in one
//   allocation (content buffers); references are TObjPoolExPtr.
// - CObjPool keeps separately allocated objects with a separate counter
//   (data blocks, FIB blocks, byte vectors); references are CObjPool::CObjRef.
//
// Every reference also owns a share of its pool, so a pool outlives all
// that was taken from it. Reference counts are atomic: copying and dropping
// a reference takes no lock. Each pool has a free-list lock, held only to
// take or give back a free entry. Lock order across pools follows the
// object graph: FIB blocks, data blocks, content buffers and byte vectors,
// then the block buffer pool.

namespace pool {

inline constexpr std::size_t kFreeListSlots = 12;

namespace detail {
[[noreturn]] void throw_pool_error(const char* text);
// Release paths that must not throw (destructors) report here.
void log_release_failure(const std::exception& e) noexcept;
}  // namespace detail

template <class T>
class TObjPoolExPtr;

// Record pool: one allocation per record holds the count and the object
// built in place. A record on the free list has count 0 and no object.
template <class T>
class TObjPoolEx : public std::enable_shared_from_this<TObjPoolEx<T>> {
 public:
  struct TPoolRec {
    std::atomic<std::int64_t> count{0};
    alignas(T) unsigned char storage[sizeof(T)];
    T* object = nullptr;
  };

  TObjPoolEx() = default;
  TObjPoolEx(const TObjPoolEx&) = delete;
  TObjPoolEx& operator=(const TObjPoolEx&) = delete;

  ~TObjPoolEx() {
    for (std::uint64_t i = 0; i < m_freeCount; ++i) DestroyRecord(m_free[i]);
  }

  // A record from the free list (last returned first) or a new one, with
  // the object built from `args` and count 1. When the object cannot be
  // built the record goes back to the free list and the failure passes on.
  template <class... A>
  TObjPoolExPtr<T> Alloc(A&&... args) {
    std::unique_lock<std::mutex> lock(m_freeLock);
    TPoolRec* rec = nullptr;
    if (m_freeCount > 0) {
      --m_freeCount;
      rec = m_free[m_freeCount];
      m_free[m_freeCount] = nullptr;
      if (rec->count.load(std::memory_order_relaxed) != 0) {
        m_free[m_freeCount++] = rec;
        detail::throw_pool_error("Object already initialized");
      }
    } else {
      rec = new TPoolRec();
      m_live.fetch_add(1, std::memory_order_relaxed);
    }
    try {
      rec->object = new (rec->storage) T(std::forward<A>(args)...);
    } catch (...) {
      rec->object = nullptr;
      if (m_freeCount < kFreeListSlots) {
        m_free[m_freeCount++] = rec;
      } else {
        delete rec;
        m_live.fetch_sub(1, std::memory_order_relaxed);
      }
      throw;
    }
    rec->count.store(1, std::memory_order_relaxed);
    lock.unlock();
    return TObjPoolExPtr<T>(rec, this->shared_from_this());
  }

  // Only a holder of a reference adds one, so the count it sees is never 0
  // unless the record was already given up; that is refused, not revived.
  void Increment(TPoolRec* rec) {
    std::int64_t count = rec->count.load(std::memory_order_relaxed);
    do {
      if (count == 0) detail::throw_pool_error("Increment failed: Pool record is empty");
    } while (!rec->count.compare_exchange_weak(count, count + 1, std::memory_order_relaxed));
  }

  // At the last reference the object is destroyed (a content buffer gives
  // its storage back) before the count reaches 0. A count of 1 seen by a
  // holder means it is the only one: nobody else can add a reference then.
  // Dropping releases what this holder wrote; the last one acquires all of
  // it before the object goes.
  std::int64_t Decrement(TPoolRec* rec) {
    std::int64_t count = rec->count.load(std::memory_order_acquire);
    for (;;) {
      if (count == 0) detail::throw_pool_error("Decrement failed: Pool record is empty");
      if (count == 1) {
        if (rec->object != nullptr) DestroyObject(rec);
        rec->count.store(0, std::memory_order_relaxed);
        return 0;
      }
      if (rec->count.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel, std::memory_order_acquire))
        return count - 1;
    }
  }

  // Only after Decrement returned 0: no other reference exists any more.
  void Free(TPoolRec* rec) {
    std::unique_lock<std::mutex> lock(m_freeLock);
    if (rec->count.load(std::memory_order_relaxed) != 0) detail::throw_pool_error("Record has references");
    if (m_freeCount < kFreeListSlots) {
      m_free[m_freeCount++] = rec;
      return;
    }
    lock.unlock();
    DestroyRecord(rec);
  }

  std::int64_t GetCount(const TPoolRec* rec) const { return rec->count.load(std::memory_order_relaxed); }

  std::uint64_t GetFreeCount() const {
    std::lock_guard<std::mutex> lock(m_freeLock);
    return m_freeCount;
  }

  // Records allocated and not yet freed: in use plus on the free list.
  std::uint64_t GetLiveCount() const { return m_live.load(std::memory_order_relaxed); }

 private:
  static void DestroyObject(TPoolRec* rec) {
    T* object = rec->object;
    rec->object = nullptr;
    object->~T();
  }

  void DestroyRecord(TPoolRec* rec) {
    if (rec->object != nullptr) DestroyObject(rec);
    delete rec;
    m_live.fetch_sub(1, std::memory_order_relaxed);
  }

  mutable std::mutex m_freeLock;
  std::array<TPoolRec*, kFreeListSlots> m_free{};
  std::uint64_t m_freeCount = 0;
  std::atomic<std::uint64_t> m_live{0};
};

// Counted reference to a record of a TObjPoolEx.
template <class T>
class TObjPoolExPtr {
 public:
  using pool_type = TObjPoolEx<T>;
  using record_type = typename pool_type::TPoolRec;

  TObjPoolExPtr() noexcept = default;
  // Adopts a record whose count already includes this reference.
  TObjPoolExPtr(record_type* rec, std::shared_ptr<pool_type> owner) noexcept : m_rec(rec), m_owner(std::move(owner)) {}

  TObjPoolExPtr(const TObjPoolExPtr& other) : m_owner(other.m_owner) {
    if (other.m_rec != nullptr) {
      m_owner->Increment(other.m_rec);
      m_rec = other.m_rec;
    }
  }

  TObjPoolExPtr(TObjPoolExPtr&& other) noexcept : m_rec(other.m_rec), m_owner(std::move(other.m_owner)) {
    other.m_rec = nullptr;
  }

  TObjPoolExPtr& operator=(const TObjPoolExPtr& other) {
    if (this == &other || m_rec == other.m_rec) return *this;
    Release();
    if (other.m_rec != nullptr) {
      other.m_owner->Increment(other.m_rec);
      m_rec = other.m_rec;
    }
    m_owner = other.m_owner;
    return *this;
  }

  TObjPoolExPtr& operator=(TObjPoolExPtr&& other) {
    if (this == &other) return *this;
    Release();
    m_rec = other.m_rec;
    m_owner = std::move(other.m_owner);
    other.m_rec = nullptr;
    return *this;
  }

  ~TObjPoolExPtr() {
    try {
      Release();
    } catch (const std::exception& e) {
      detail::log_release_failure(e);
    }
  }

  // Drops this reference; the last one destroys the object and hands the
  // record back. The reference is empty afterwards, also after a failure.
  void Release() {
    record_type* rec = m_rec;
    std::shared_ptr<pool_type> owner = std::move(m_owner);
    m_rec = nullptr;
    m_owner.reset();
    if (rec == nullptr) return;
    if (owner->Decrement(rec) == 0) owner->Free(rec);
  }

  T& Get() const {
    if (m_rec == nullptr || m_rec->object == nullptr) detail::throw_pool_error("nullptr");
    return *m_rec->object;
  }
  T* operator->() const { return &Get(); }
  T& operator*() const { return Get(); }
  // The object, or null for an empty reference.
  T* GetPtr() const noexcept { return m_rec != nullptr ? m_rec->object : nullptr; }

  bool IsEmpty() const noexcept { return m_rec == nullptr; }
  explicit operator bool() const noexcept { return m_rec != nullptr; }
  record_type* GetRecord() const noexcept { return m_rec; }
  const std::shared_ptr<pool_type>& GetPool() const noexcept { return m_owner; }
  // The record's reference count (0 for an empty reference).
  std::int64_t UseCount() const { return m_rec != nullptr ? m_owner->GetCount(m_rec) : 0; }

 private:
  record_type* m_rec = nullptr;
  std::shared_ptr<pool_type> m_owner;
};

// How an object pool builds a new object and re-initialises a reused one.
// The default builds with the constructor and re-initialises with Init.
template <class T>
struct obj_pool_traits {
  template <class... A>
  static T* Make(A&&... args) {
    return new T(std::forward<A>(args)...);
  }
  template <class... A>
  static void Reinit(T& object, A&&... args) {
    object.Init(std::forward<A>(args)...);
  }
  // Called as the object goes back to the free list; a type that defines OnPoolReturn lets go of
  // there what must not wait on the list.
  static void Returned(T& object) noexcept {
    if constexpr (requires { object.OnPoolReturn(); }) object.OnPoolReturn();
  }
};

// Object pool: objects and their atomic 32-bit counters are allocated
// apart, once per object. An object on the free list keeps the state it had when its
// last reference went; its type resets it when it is taken again.
template <class T>
class CObjPool : public std::enable_shared_from_this<CObjPool<T>> {
 public:
  using counter_t = std::atomic<std::int32_t>;

  struct TFreeObjRec {
    T* object = nullptr;
    counter_t* counter = nullptr;
  };

  class CObjRef {
   public:
    CObjRef() noexcept = default;
    // Adopts an object whose counter already includes this reference.
    CObjRef(counter_t* counter, T* object, std::shared_ptr<CObjPool> owner) noexcept
        : m_counter(counter), m_object(object), m_owner(std::move(owner)) {}

    CObjRef(const CObjRef& other) : m_owner(other.m_owner) {
      if (other.m_counter != nullptr) {
        m_owner->AddRef(other.m_counter);
        m_counter = other.m_counter;
        m_object = other.m_object;
      }
    }

    CObjRef(CObjRef&& other) noexcept
        : m_counter(other.m_counter), m_object(other.m_object), m_owner(std::move(other.m_owner)) {
      other.m_counter = nullptr;
      other.m_object = nullptr;
    }

    CObjRef& operator=(const CObjRef& other) {
      if (this == &other || (m_counter != nullptr && m_counter == other.m_counter)) return *this;
      Release();
      if (other.m_counter != nullptr) {
        other.m_owner->AddRef(other.m_counter);
        m_counter = other.m_counter;
        m_object = other.m_object;
      }
      m_owner = other.m_owner;
      return *this;
    }

    CObjRef& operator=(CObjRef&& other) noexcept {
      if (this == &other) return *this;
      Release();
      m_counter = other.m_counter;
      m_object = other.m_object;
      m_owner = std::move(other.m_owner);
      other.m_counter = nullptr;
      other.m_object = nullptr;
      return *this;
    }

    ~CObjRef() { Release(); }

    // Drops this reference; at the last one the object goes back to its
    // pool unchanged, or is destroyed when the free list is full.
    void Release() noexcept {
      counter_t* counter = m_counter;
      T* object = m_object;
      std::shared_ptr<CObjPool> owner = std::move(m_owner);
      m_counter = nullptr;
      m_object = nullptr;
      m_owner.reset();
      if (counter == nullptr) return;
      if (owner->DropRef(counter) == 0) owner->Return(object, counter);
    }

    T* get() const noexcept { return m_object; }
    T& operator*() const noexcept { return *m_object; }
    T* operator->() const noexcept { return m_object; }
    bool IsEmpty() const noexcept { return m_counter == nullptr; }
    explicit operator bool() const noexcept { return m_counter != nullptr; }
    const std::shared_ptr<CObjPool>& GetPool() const noexcept { return m_owner; }
    // The object's reference count (0 for an empty reference).
    std::int32_t UseCount() const { return m_counter != nullptr ? m_owner->GetCount(m_counter) : 0; }

   private:
    counter_t* m_counter = nullptr;
    T* m_object = nullptr;
    std::shared_ptr<CObjPool> m_owner;
  };

  CObjPool() = default;
  CObjPool(const CObjPool&) = delete;
  CObjPool& operator=(const CObjPool&) = delete;

  ~CObjPool() {
    for (auto& slot : m_free) DestroyEntry(slot);
  }

  // A free object re-initialised from `args`, or a new one built from them.
  template <class... A>
  CObjRef Take(A&&... args) {
    TFreeObjRec entry;
    {
      std::lock_guard<std::mutex> lock(m_freeLock);
      if (m_freeCount > 0) {
        --m_freeCount;
        entry = m_free[m_freeCount];
        m_free[m_freeCount] = TFreeObjRec();
        if (entry.object == nullptr || entry.counter == nullptr) {
          DestroyEntry(entry);
          detail::throw_pool_error("TFreeObjRec is not initialized.");
        }
      }
    }
    if (entry.object != nullptr) {
      entry.counter->store(1, std::memory_order_relaxed);
      CObjRef ref(entry.counter, entry.object, this->shared_from_this());
      // A failed re-initialisation lets the reference go, so the object
      // returns to the free list before the failure passes on.
      obj_pool_traits<T>::Reinit(*entry.object, std::forward<A>(args)...);
      return ref;
    }
    auto counter = std::make_unique<counter_t>(1);
    T* object = obj_pool_traits<T>::Make(std::forward<A>(args)...);
    m_live.fetch_add(1, std::memory_order_relaxed);
    return CObjRef(counter.release(), object, this->shared_from_this());
  }

  // Takes back an object whose counter has reached 0.
  void Return(T* object, counter_t* counter) noexcept {
    if (object == nullptr) return;
    // Outside the lock: what the object lets go of may return objects to this pool.
    obj_pool_traits<T>::Returned(*object);
    TFreeObjRec dropped{object, counter};
    {
      std::lock_guard<std::mutex> lock(m_freeLock);
      if (m_freeCount < kFreeListSlots) {
        TFreeObjRec& slot = m_free[m_freeCount++];
        std::swap(slot, dropped);
      }
    }
    // Destroyed outside the lock: an object's destructor releases the
    // references it holds into other pools.
    DestroyEntry(dropped);
  }

  std::int32_t GetCount(const counter_t* counter) const { return counter->load(std::memory_order_relaxed); }

  std::uint64_t GetFreeCount() const {
    std::lock_guard<std::mutex> lock(m_freeLock);
    return m_freeCount;
  }

  // Objects made and not yet destroyed: in use plus on the free list.
  std::uint64_t GetLiveCount() const { return m_live.load(std::memory_order_relaxed); }

 private:
  // Only a holder of a reference adds one, so the object cannot be on its
  // way back to the free list meanwhile.
  void AddRef(counter_t* counter) { counter->fetch_add(1, std::memory_order_relaxed); }

  // Releases what this holder wrote; the last one acquires all of it before
  // the object is handed back.
  std::int32_t DropRef(counter_t* counter) noexcept { return counter->fetch_sub(1, std::memory_order_acq_rel) - 1; }

  void DestroyEntry(TFreeObjRec& entry) noexcept {
    if (entry.object != nullptr) {
      delete entry.object;
      m_live.fetch_sub(1, std::memory_order_relaxed);
    }
    delete entry.counter;
    entry = TFreeObjRec();
  }

  mutable std::mutex m_freeLock;
  std::array<TFreeObjRec, kFreeListSlots> m_free{};
  std::uint64_t m_freeCount = 0;
  std::atomic<std::uint64_t> m_live{0};
};

}  // namespace pool
