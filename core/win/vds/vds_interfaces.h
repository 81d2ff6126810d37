// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The disk service's COM interfaces this program calls, in their slot order.
// The tool chain's <vds.h> has the property records and constants but no
// interfaces. Slots the program never calls keep their place with the
// parameter types the records header has; the tests' fakes implement them.

#include "core/win/windows_api.h"

#include <objbase.h>
// The records header defines the storage types of <vdslun.h> itself and
// then includes it, which redefines them: it is kept out, and the one
// record only it has is used by pointer alone.
#ifndef __vdslun_h__
#define __vdslun_h__
#endif
#include <vds.h>

// Describes the disk service's COM interfaces as abstract classes and gives their identifiers. The
// service is called through its table of virtual methods, so the position and signature of a
// method count, not its name; adding, removing or moving one shifts the calls after it. Control
// runs from IVdsServiceLoader to IVdsService, whose enumerators lead to providers, then packs,
// then disks. Enumerators hand out plain IUnknown pointers, and QueryInterface with the matching
// identifier turns them into the interface needed.
struct _VDS_LUN_INFORMATION;
typedef struct _VDS_LUN_INFORMATION VDS_LUN_INFORMATION;

// IVdsAsync and IVdsAdviseSink are declared here but not defined, so pointers to them can be
// passed along while no method can be called through them. IVdsPack and IVdsProvider are defined
// below and named earlier because other signatures use them.
struct IVdsAsync;
struct IVdsAdviseSink;
struct IVdsPack;
struct IVdsProvider;

// One enumerator type serves providers, packs, volumes and disks alike. Under COM's rules each
// object that Next returns carries a reference the caller must release.
struct IEnumVdsObject : public IUnknown {
  // S_FALSE with fewer objects than asked for marks the end.
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IUnknown** objects, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumVdsObject** copy) = 0;
};

// IUnknown takes slots 0 to 2, so IsServiceReady is slot 3 and QueryProviders slot 6. A method
// dropped between them would make a call to QueryProviders land in GetProperties.
struct IVdsService : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE IsServiceReady() = 0;
  // The service starts up in the background after LoadService, so this wait belongs before the
  // first query.
  virtual HRESULT STDMETHODCALLTYPE WaitForServiceReady() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProperties(VDS_SERVICE_PROP* properties) = 0;
  // The masks are bit flags choosing the kinds of provider, so one enumerator can hold several
  // kinds.
  virtual HRESULT STDMETHODCALLTYPE QueryProviders(DWORD masks, IEnumVdsObject** providers) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryMaskedDisks(IEnumVdsObject** disks) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryUnallocatedDisks(IEnumVdsObject** disks) = 0;
  // Where the Windows headers define GetObject as a macro, the method gets the macro's name here
  // and at its callers alike. The slot stays the same, so the call still arrives.
  virtual HRESULT STDMETHODCALLTYPE GetObject(VDS_OBJECT_ID id, VDS_OBJECT_TYPE type, IUnknown** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryDriveLetters(WCHAR first, DWORD count, VDS_DRIVE_LETTER_PROP* letters) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryFileSystemTypes(VDS_FILE_SYSTEM_TYPE_PROP** types, LONG* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reenumerate() = 0;
  virtual HRESULT STDMETHODCALLTYPE Refresh() = 0;
  virtual HRESULT STDMETHODCALLTYPE CleanupObsoleteMountPoints() = 0;
  // The cookie stored here is what Unadvise needs to end the same registration.
  virtual HRESULT STDMETHODCALLTYPE Advise(IVdsAdviseSink* sink, DWORD* cookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reboot() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetFlags(ULONG flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE ClearFlags(ULONG flags) = 0;
};

// The object of class kVdsLoaderClass implements this. A null machine name means the local
// computer, and the returned service is a reference the caller releases.
struct IVdsServiceLoader : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE LoadService(LPWSTR machineName, IVdsService** service) = 0;
};

struct IVdsProvider : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetProperties(VDS_PROVIDER_PROP* properties) = 0;
};

// Derives from IUnknown and not from IVdsProvider, so it must be had by QueryInterface. A cast
// would call the wrong method: slot 3 is QueryPacks here but GetProperties there.
struct IVdsSwProvider : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryPacks(IEnumVdsObject** packs) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreatePack(IVdsPack** pack) = 0;
};

struct IVdsPack : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetProperties(VDS_PACK_PROP* properties) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProvider(IVdsProvider** provider) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryVolumes(IEnumVdsObject** volumes) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryDisks(IEnumVdsObject** disks) = 0;
  // Returns once the work has started. The outcome comes through the async object, so success here
  // does not yet mean the volume exists.
  virtual HRESULT STDMETHODCALLTYPE CreateVolume(VDS_VOLUME_TYPE type, VDS_INPUT_DISK* disks, LONG count,
                                                 ULONG stripeSize, IVdsAsync** async) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddDisk(VDS_OBJECT_ID disk, VDS_PARTITION_STYLE style, BOOL asHotSpare) = 0;
  // The results array is the caller's and needs one entry for each of the count disks. With
  // queryOnly the service checks whether the move is possible without making it.
  virtual HRESULT STDMETHODCALLTYPE MigrateDisks(VDS_OBJECT_ID* disks, LONG count, VDS_OBJECT_ID target, BOOL force,
                                                 BOOL queryOnly, HRESULT* results, BOOL* reboot) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReplaceDisk(VDS_OBJECT_ID oldDisk, VDS_OBJECT_ID newDisk, IVdsAsync** async) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveMissingDisk(VDS_OBJECT_ID disk) = 0;
  virtual HRESULT STDMETHODCALLTYPE Recover(IVdsAsync** async) = 0;
};

struct IVdsDisk : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetProperties(VDS_DISK_PROP* properties) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPack(IVdsPack** pack) = 0;
  // The record is only forward-declared in this header, so code that sees no more than that can
  // pass a pointer but cannot create a record or read its fields.
  virtual HRESULT STDMETHODCALLTYPE GetIdentificationData(VDS_LUN_INFORMATION* lun) = 0;
  // The service allocates the array and stores its length in count; the caller frees it with
  // CoTaskMemFree.
  virtual HRESULT STDMETHODCALLTYPE QueryExtents(VDS_DISK_EXTENT** extents, LONG* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE ConvertStyle(VDS_PARTITION_STYLE style) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetFlags(ULONG flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE ClearFlags(ULONG flags) = 0;
};

// A separate interface rather than more slots on IVdsDisk, because a published COM interface must
// not change. It is asked for on the disk object, which may answer that it lacks it.
struct IVdsDisk2 : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetSANMode(BOOL enable) = 0;
};

// Like IVdsDisk2, reached by QueryInterface from a disk, so callers must be ready for a refusal.
struct IVdsDiskOnline : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Online() = 0;
  virtual HRESULT STDMETHODCALLTYPE Offline() = 0;
};

namespace win::vds {

// The interface identifiers, and the loader's class.
// {9C38ED61-D565-4728-AEEE-C80952F0ECDE}
inline constexpr CLSID kVdsLoaderClass = {0x9c38ed61, 0xd565, 0x4728, {0xae, 0xee, 0xc8, 0x09, 0x52, 0xf0, 0xec, 0xde}};
// The structs above carry no identifier of their own, so these constants must be passed to
// QueryInterface explicitly. Each must match its struct: a wrong pair returns a pointer whose
// slots mean something else.
inline constexpr IID kIVdsServiceLoader = {
    0xe0393303, 0x90d4, 0x4a97, {0xab, 0x71, 0xe9, 0xb6, 0x71, 0xee, 0x27, 0x29}};
inline constexpr IID kIVdsService = {0x0818a8ef, 0x9ba9, 0x40d8, {0xa6, 0xf9, 0xe2, 0x28, 0x33, 0xcc, 0x77, 0x1e}};
inline constexpr IID kIEnumVdsObject = {0x118610b7, 0x8d94, 0x4030, {0xb5, 0xb8, 0x50, 0x08, 0x89, 0x78, 0x8e, 0x4e}};
inline constexpr IID kIVdsProvider = {0x10c5e575, 0x7984, 0x4e81, {0xa5, 0x6b, 0x43, 0x1f, 0x5f, 0x92, 0xae, 0x42}};
inline constexpr IID kIVdsSwProvider = {0x9aa58360, 0xce33, 0x4f92, {0xb6, 0x58, 0xed, 0x24, 0xb1, 0x44, 0x25, 0xb8}};
inline constexpr IID kIVdsPack = {0x3b69d7f5, 0x9d94, 0x4648, {0x91, 0xca, 0x79, 0x93, 0x9b, 0xa2, 0x63, 0xbf}};
inline constexpr IID kIVdsDisk = {0x07e5c822, 0xf00c, 0x47a1, {0x8f, 0xce, 0xb2, 0x44, 0xda, 0x56, 0xfd, 0x06}};
inline constexpr IID kIVdsDisk2 = {0x40f73c8b, 0x687d, 0x4a13, {0x8d, 0x96, 0x3d, 0x7f, 0x2e, 0x68, 0x39, 0x36}};
inline constexpr IID kIVdsDiskOnline = {0x90681b1d, 0x6a7f, 0x48e8, {0x90, 0x61, 0x31, 0xb7, 0xaa, 0x12, 0x53, 0x22}};

}  // namespace win::vds
