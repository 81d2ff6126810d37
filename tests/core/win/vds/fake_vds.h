// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Fake objects of the disk service, which wine lacks: reference counted
// as COM objects are, each counted while alive, so that a test can see
// that the wrappers release what they were given.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "core/win/vds/vds_interfaces.h"

namespace test::vds {

// The static in an inline function is one object for the whole program, so each source file that
// includes this header works on the same count.
inline std::atomic<int>& live_fakes() {
  static std::atomic<int> count{0};
  return count;
}

// The reference count and the answer to QueryInterface for the interfaces
// an object lists; E_NOINTERFACE for any other.
class fake_ref_t {
 public:
  fake_ref_t() { ++live_fakes(); }
  // Virtual because release() deletes through this base. The derived destructor has to run, since
  // it gives back the references the object holds.
  virtual ~fake_ref_t() { --live_fakes(); }
  fake_ref_t(const fake_ref_t&) = delete;
  fake_ref_t& operator=(const fake_ref_t&) = delete;

 protected:
  ULONG add_ref() { return ++m_refs; }
  ULONG release() {
    // The count is kept in a local because the member is gone after the delete. An object that is
    // released to zero must have been made with new.
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }
  // Each entry pairs an interface id with a pointer already cast to that interface. The cast must
  // come before the conversion to void*, because each base of an object with several interfaces
  // has its own address. A match adds a reference that the caller has to release; otherwise the
  // caller gets a null pointer.
  HRESULT query(REFIID iid, void** out, std::initializer_list<std::pair<const IID*, void*>> offered) {
    *out = nullptr;
    for (const auto& [id, pointer] : offered) {
      if (IsEqualIID(iid, *id)) {
        *out = pointer;
        add_ref();
        return S_OK;
      }
    }
    return E_NOINTERFACE;
  }

 private:
  // A new object starts with one reference, which belongs to whoever made it and is handed on or
  // released from there.
  std::atomic<ULONG> m_refs{1};
};

// Joins the COM interface's pure virtual AddRef and Release to the counter in fake_ref_t. In a
// class with several interfaces the one pair overrides them for each base, so its interfaces share
// a single count.
#define FAKE_VDS_REFS                                             \
  ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); } \
  ULONG STDMETHODCALLTYPE Release() override { return release(); }

// An object that offers none of the service's interfaces.
class fake_plain_t : public IUnknown, public fake_ref_t {
 public:
  FAKE_VDS_REFS
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // A query for a disk, pack or provider interface ends in E_NOINTERFACE, which makes this the
    // object a walk has to skip.
    return query(iid, out, {{&IID_IUnknown, static_cast<IUnknown*>(this)}});
  }
};

// Hands out its objects one per Next, then S_FALSE; fails with `failure`
// at position `failAt`; with `endless`, answers S_OK with nothing forever.
class fake_enum_t : public IEnumVdsObject, public fake_ref_t {
 public:
  // Takes a reference of each object.
  explicit fake_enum_t(std::vector<IUnknown*> objects) : m_objects(std::move(objects)) {}
  // The constructor took over the caller's references without an AddRef, so they are given back
  // here, also for objects that Next did not reach.
  ~fake_enum_t() override {
    for (IUnknown* object : m_objects) object->Release();
  }
  FAKE_VDS_REFS
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return query(iid, out, {{&IID_IUnknown, static_cast<IUnknown*>(this)}, {&win::vds::kIEnumVdsObject, this}});
  }
  HRESULT STDMETHODCALLTYPE Next(ULONG count, IUnknown** objects, ULONG* fetched) override {
    // Counted before the checks, so refused and failing calls are included.
    ++nextCalls;
    *fetched = 0;
    if (count != 1) return E_INVALIDARG;
    // The cap ends a walk that keeps asking after empty answers: call 100001 fails with
    // E_UNEXPECTED instead of letting the test hang.
    if (endless) return nextCalls > 100000 ? E_UNEXPECTED : S_OK;
    // The position does not move on a failure, so the next call fails again. With two objects and
    // failAt 1, the first call hands out an object and the second fails. This check precedes the
    // end check, so failAt equal to the number of objects fails where S_FALSE would come.
    if (m_position == failAt) return failure;
    if (m_position >= m_objects.size()) return S_FALSE;
    objects[0] = m_objects[m_position++];
    // The caller gets a reference of its own, and the enumeration keeps the one it releases in its
    // destructor.
    objects[0]->AddRef();
    *fetched = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reset() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Clone(IEnumVdsObject**) override { return E_NOTIMPL; }

  // The default is a position no list reaches, so no call fails unless a test sets it.
  std::size_t failAt = SIZE_MAX;
  HRESULT failure = E_FAIL;
  bool endless = false;
  int nextCalls = 0;

 private:
  std::vector<IUnknown*> m_objects;
  std::size_t m_position = 0;
};

// Allocated with CoTaskMemAlloc because a COM caller frees returned texts with CoTaskMemFree. The
// extra character is the terminator: "Fake disk" has 9 characters and is copied as 10.
inline LPWSTR co_text(const std::wstring& text) {
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return copy;
}

class fake_disk_t : public IVdsDisk, public IVdsDisk2, public IVdsDiskOnline, public fake_ref_t {
 public:
  explicit fake_disk_t(std::wstring diskName = L"", bool hasName = true) : name(std::move(diskName)), named(hasName) {}
  FAKE_VDS_REFS
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // Hides the interface from the query although the class implements it. The comma expression
    // clears the output and returns the error in one statement.
    if (IsEqualIID(iid, win::vds::kIVdsDisk2) && !hasDisk2) return *out = nullptr, E_NOINTERFACE;
    if (IsEqualIID(iid, win::vds::kIVdsDiskOnline) && !hasOnline) return *out = nullptr, E_NOINTERFACE;
    // The disk has an IUnknown in each of its three interfaces, so a direct cast would be
    // ambiguous. Going through IVdsDisk each time also keeps COM's rule that an object answers
    // IUnknown with one and the same pointer.
    return query(iid, out,
                 {{&IID_IUnknown, static_cast<IVdsDisk*>(this)},
                  {&win::vds::kIVdsDisk, static_cast<IVdsDisk*>(this)},
                  {&win::vds::kIVdsDisk2, static_cast<IVdsDisk2*>(this)},
                  {&win::vds::kIVdsDiskOnline, static_cast<IVdsDiskOnline*>(this)}});
  }
  HRESULT STDMETHODCALLTYPE GetProperties(VDS_DISK_PROP* properties) override {
    // Lets a test tell a fresh read from a remembered one.
    ++propertyReads;
    *properties = VDS_DISK_PROP{};
    properties->status = status;
    properties->ulFlags = flags;
    // A failing service may leave texts behind for the caller to free.
    if (named) properties->pwszName = co_text(name);
    // Allocated anew on each call, so the caller owes a free for this text after each read, and
    // one more when the disk is named.
    properties->pwszFriendlyName = co_text(L"Fake disk");
    return propertiesResult;
  }
  HRESULT STDMETHODCALLTYPE GetPack(IVdsPack**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIdentificationData(VDS_LUN_INFORMATION*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryExtents(VDS_DISK_EXTENT**, LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ConvertStyle(VDS_PARTITION_STYLE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetFlags(ULONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ClearFlags(ULONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetSANMode(BOOL enable) override {
    // The requested mode is recorded even when the answer is a failure, so a test can see that the
    // attempt was made.
    sanModes.push_back(enable);
    return sanModeResult;
  }
  HRESULT STDMETHODCALLTYPE Online() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Offline() override {
    ++offlineCalls;
    return offlineResult;
  }

  std::wstring name;
  // When false, pwszName stays null, which is a different case from a name that is empty.
  bool named;
  VDS_DISK_STATUS status = VDS_DS_ONLINE;
  ULONG flags = 0;
  HRESULT propertiesResult = S_OK;
  int propertyReads = 0;
  // These two flags take an interface out of QueryInterface, for the paths where the system's
  // object lacks it.
  bool hasDisk2 = true;
  bool hasOnline = true;
  HRESULT sanModeResult = S_OK;
  HRESULT offlineResult = S_OK;
  std::vector<BOOL> sanModes;
  int offlineCalls = 0;
};

// Its disks come as a fresh enumeration on each QueryDisks.
class fake_pack_t : public IVdsPack, public fake_ref_t {
 public:
  ~fake_pack_t() override {
    for (IUnknown* disk : disks) disk->Release();
  }
  FAKE_VDS_REFS
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return query(iid, out, {{&IID_IUnknown, static_cast<IUnknown*>(this)}, {&win::vds::kIVdsPack, this}});
  }
  HRESULT STDMETHODCALLTYPE GetProperties(VDS_PACK_PROP*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetProvider(IVdsProvider**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryVolumes(IEnumVdsObject**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryDisks(IEnumVdsObject** out) override {
    *out = nullptr;
    // On a failure the output stays null and no enumeration is made, so there is nothing for the
    // caller to release.
    if (FAILED(queryDisksResult)) return queryDisksResult;
    *out = enumerate(disks);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateVolume(VDS_VOLUME_TYPE, VDS_INPUT_DISK*, LONG, ULONG, IVdsAsync**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE AddDisk(VDS_OBJECT_ID, VDS_PARTITION_STYLE, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE MigrateDisks(VDS_OBJECT_ID*, LONG, VDS_OBJECT_ID, BOOL, BOOL, HRESULT*, BOOL*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ReplaceDisk(VDS_OBJECT_ID, VDS_OBJECT_ID, IVdsAsync**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveMissingDisk(VDS_OBJECT_ID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Recover(IVdsAsync**) override { return E_NOTIMPL; }

  // The new enumeration releases its objects when it dies, so each gets an extra reference first.
  // A disk held once by its pack goes to two and back to one. Without the extra reference, the
  // first enumeration to end would take away the owner's. The provider and the service use this
  // function too.
  static IEnumVdsObject* enumerate(const std::vector<IUnknown*>& objects) {
    for (IUnknown* object : objects) object->AddRef();
    return new fake_enum_t(objects);
  }

  std::vector<IUnknown*> disks;  // owned references
  HRESULT queryDisksResult = S_OK;
};

class fake_sw_provider_t : public IVdsSwProvider, public IVdsProvider, public fake_ref_t {
 public:
  ~fake_sw_provider_t() override {
    for (IUnknown* pack : packs) pack->Release();
  }
  FAKE_VDS_REFS
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // A software provider that lacks the general provider interface, for the test of a refused
    // wrapper.
    if (IsEqualIID(iid, win::vds::kIVdsProvider) && !hasProvider) return *out = nullptr, E_NOINTERFACE;
    return query(iid, out,
                 {{&IID_IUnknown, static_cast<IVdsSwProvider*>(this)},
                  {&win::vds::kIVdsSwProvider, static_cast<IVdsSwProvider*>(this)},
                  {&win::vds::kIVdsProvider, static_cast<IVdsProvider*>(this)}});
  }
  HRESULT STDMETHODCALLTYPE GetProperties(VDS_PROVIDER_PROP*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryPacks(IEnumVdsObject** out) override {
    *out = nullptr;
    if (FAILED(queryPacksResult)) return queryPacksResult;
    *out = fake_pack_t::enumerate(packs);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreatePack(IVdsPack**) override { return E_NOTIMPL; }

  // The provider releases these in its destructor, so a test hands over the reference from new and
  // does not release the pack itself.
  std::vector<IUnknown*> packs;  // owned references
  HRESULT queryPacksResult = S_OK;
  bool hasProvider = true;
};

class fake_service_t : public IVdsService, public fake_ref_t {
 public:
  ~fake_service_t() override {
    for (IUnknown* object : providers) object->Release();
    for (IUnknown* object : unallocated) object->Release();
  }
  FAKE_VDS_REFS
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return query(iid, out, {{&IID_IUnknown, static_cast<IUnknown*>(this)}, {&win::vds::kIVdsService, this}});
  }
  HRESULT STDMETHODCALLTYPE IsServiceReady() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE WaitForServiceReady() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetProperties(VDS_SERVICE_PROP*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryProviders(DWORD masks, IEnumVdsObject** out) override {
    // Noted before the result is chosen, so a failing query leaves its mask here as well.
    providerMasks.push_back(masks);
    *out = nullptr;
    if (FAILED(queryProvidersResult)) return queryProvidersResult;
    *out = fake_pack_t::enumerate(providers);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryMaskedDisks(IEnumVdsObject**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryUnallocatedDisks(IEnumVdsObject** out) override {
    *out = nullptr;
    if (FAILED(queryUnallocatedResult)) return queryUnallocatedResult;
    *out = fake_pack_t::enumerate(unallocated);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetObject(VDS_OBJECT_ID, VDS_OBJECT_TYPE, IUnknown**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryDriveLetters(WCHAR, DWORD, VDS_DRIVE_LETTER_PROP*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryFileSystemTypes(VDS_FILE_SYSTEM_TYPE_PROP**, LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reenumerate() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Refresh() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CleanupObsoleteMountPoints() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Advise(IVdsAdviseSink*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reboot() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetFlags(ULONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ClearFlags(ULONG) override { return E_NOTIMPL; }

  std::vector<IUnknown*> providers;    // owned references
  std::vector<IUnknown*> unallocated;  // owned references
  std::vector<DWORD> providerMasks;
  // Success by default; a test sets a failure code to make just that query fail.
  HRESULT queryProvidersResult = S_OK;
  HRESULT queryUnallocatedResult = S_OK;
};

#undef FAKE_VDS_REFS

// The one IUnknown of an object with several interfaces.
inline IUnknown* unknown(fake_disk_t* disk) { return static_cast<IVdsDisk*>(disk); }
// The provider has two IUnknown bases, so the conversion has to name the one that QueryInterface
// also answers with.
inline IUnknown* unknown(fake_sw_provider_t* provider) { return static_cast<IVdsSwProvider*>(provider); }
inline IUnknown* unknown(IUnknown* object) { return object; }

}  // namespace test::vds
