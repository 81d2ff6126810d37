// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

namespace fslib::blobfs {

// Names the blob files of one blob store, says in which folder they go and
// is told about each one once it is complete. Derived classes decide what
// a completed blob means (ship it, index it); this class keeps only the
// naming. Used by one thread at a time; no lock.
class CBlobFsConnnection {
 public:
  // `folder` receives the blob files; the other two texts are kept for
  // derived classes (the second is readable through GetSecondText).
  CBlobFsConnnection(std::string folder, std::string secondText, std::string thirdText);
  virtual ~CBlobFsConnnection() = default;
  CBlobFsConnnection(const CBlobFsConnnection&) = delete;
  CBlobFsConnnection& operator=(const CBlobFsConnnection&) = delete;

  // The prefix without its "://" followed by the counter in decimal
  // ("blobfs0", "blobfs1", ...); the counter then grows by one, so names
  // never repeat within one connection.
  std::string NextBlobName();

  const std::string& GetFolder() const { return m_folder; }
  const std::string& GetSecondText() const { return m_secondText; }
  const std::string& GetThirdText() const { return m_thirdText; }
  const std::string& GetPrefix() const { return m_prefix; }

  // Called once for every blob file written, after it is complete.
  virtual void OnBlobCreated(const std::string& blobName) = 0;

 private:
  std::string m_folder;
  std::string m_secondText;
  std::string m_thirdText;
  std::string m_prefix;
  std::int32_t m_counter = 0;
};

}  // namespace fslib::blobfs
