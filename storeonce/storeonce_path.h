// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// A "storeonce://" path: the appliance, the Catalyst object store on it and
// the object's path inside the store. The appliance stores an object under
// its key, the object path with "|" for every "/". Paths never change after
// construction and are shared between threads without locks.
namespace storeonce {

inline constexpr wchar_t kStoreOncePathPrefix[] = L"storeonce://";
// The separators of object keys and object paths, in both widths.
inline constexpr wchar_t kListSeparatorW = L'|';
inline constexpr char kListSeparator = '|';
inline constexpr wchar_t kPathSeparatorW = L'/';
inline constexpr char kPathSeparator = '/';

class CStoreOncePath : public std::enable_shared_from_this<CStoreOncePath> {
 public:
  // "storeonce://" in any letter case, the host up to the first ":", the
  // store up to the first "@/" after it, the object path from that "/" on.
  // Anything else: "Invalid HP StoreOnce path: %1." with the whole text.
  static std::shared_ptr<CStoreOncePath> Parse(const std::wstring& text);
  // From the locale's multibyte text.
  static std::shared_ptr<CStoreOncePath> Parse(const std::string& text);
  static std::shared_ptr<CStoreOncePath> Create(const std::wstring& host, const std::wstring& store,
                                                const std::wstring& objectPath);

  const std::wstring& GetHost() const { return m_host; }
  const std::wstring& GetStore() const { return m_store; }
  const std::wstring& GetObjectPath() const { return m_objectPath; }

  // "storeonce://host:store@/object/path".
  std::wstring ToString() const;
  std::string ToStringA() const;
  // The object path with "|" for every "/".
  std::wstring GetObjectKey() const;
  std::string GetObjectKeyA() const;
  static std::wstring ObjectKeyToPath(const std::wstring& key);
  // "[host] store:object path", the form log lines and messages show.
  std::string ToLogText() const;

  // The last component; a final "/" starts no empty one.
  std::wstring GetFileName() const;
  // The "/" of the object path once trailing ones are cut.
  std::uint32_t GetDepth() const;
  // Parents taken while the depth is above the level; a parent is cut
  // before the last "/" or "\".
  std::shared_ptr<CStoreOncePath> GetAncestor(std::uint32_t level) const;
  // The same path when the object path ends with "/", else one with "/" appended.
  std::shared_ptr<const CStoreOncePath> AsDirectory() const;

  // Use Create: AsDirectory hands out the path's own shared pointer.
  CStoreOncePath(std::wstring host, std::wstring store, std::wstring objectPath)
      : m_host(std::move(host)), m_store(std::move(store)), m_objectPath(std::move(objectPath)) {}

 private:
  std::wstring m_host;
  std::wstring m_store;
  std::wstring m_objectPath;
};

}  // namespace storeonce
