// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of what a Glacier peer sends: one small body per record reader and
// the byte ranges of a parts list.
#include <cstdint>
#include <string>

#include "fuzz/seeds/seed_registry.h"

namespace fuzzseeds {
namespace {

// Supplies JSON bodies and plain byte ranges for one fuzz target, each filed under a name and a
// number from 0 to 13 that goes with the kind of record. Four sample records, two here and two
// local to the writer, are used twice: alone, and as the single element of a list body. An edit to
// one of them therefore changes two seeds. The registration at the end ties the writer to its
// target name.
constexpr const char* kJob =
    "{\"Action\":\"ArchiveRetrieval\",\"ArchiveId\":\"a1\",\"ArchiveSizeInBytes\":-1,\"Completed\":true,"
    "\"CreationDate\":\"2024-01-01T00:00:00.000Z\",\"JobId\":\"j1\",\"StatusCode\":\"Succeeded\",\"Tier\":\"Bulk\","
    "\"InventorySizeInBytes\":12.9,\"InventoryRetrievalParameters\":{\"Marker\":\"m1\"}}";

constexpr const char* kArchive =
    "{\"ArchiveId\":\"a1\",\"ArchiveDescription\":\"d\",\"CreationDate\":\"2024-01-01T00:00:00Z\",\"Size\":3,"
    "\"SHA256TreeHash\":\"h1\"}";

void glacier_documents_seeds(const seeds_t& seeds) {
  seeds.add("job", 0, kJob);
  // The left operand has to be a std::string, since two character pointers cannot be added.
  seeds.add("job-list", 1, std::string("{\"Marker\":\"next\",\"JobList\":[") + kJob + "]}");
  seeds.add("archive", 2, kArchive);
  seeds.add("inventory", 3,
            std::string("{\"VaultARN\":\"arn:v\",\"InventoryDate\":\"2024-01-03T00:00:00Z\",\"ArchiveList\":[") +
                kArchive + "]}");
  seeds.add("byte-range", 4, "0-1048575");
  // Start lies above end here, under the same number 4 as the ordered pair before it.
  seeds.add("byte-range-reversed", 4, "10-3");
  constexpr const char* kUpload =
      "{\"ArchiveDescription\":\"first\",\"CreationDate\":\"2024-01-01T00:00:00.000Z\",\"MultipartUploadId\":\"u1\","
      "\"PartSizeInBytes\":4194304,\"VaultARN\":\"arn:v\"}";
  seeds.add("upload", 5, kUpload);
  seeds.add("upload-list", 6, std::string("{\"Marker\":\"m\",\"UploadsList\":[") + kUpload + "]}");
  // The ranges include both ends: the first covers 1048576 bytes, and the second starts right
  // after it and covers a single byte.
  seeds.add("parts-list", 7,
            "{\"Marker\":\"m2\",\"Parts\":[{\"RangeInBytes\":\"0-1048575\",\"SHA256TreeHash\":\"aa\"},"
            "{\"RangeInBytes\":\"1048576-1048576\",\"SHA256TreeHash\":\"bb\"}]}");
  constexpr const char* kVault =
      "{\"CreationDate\":\"2024-01-01T00:00:00.000Z\",\"LastInventoryDate\":null,\"NumberOfArchives\":-1,"
      "\"SizeInBytes\":-1,\"VaultARN\":\"arn:v\",\"VaultName\":\"v1\"}";
  seeds.add("vault", 8, kVault);
  seeds.add("vault-list", 9, std::string("{\"Marker\":\"m\",\"VaultList\":[") + kVault + "]}");
  // The keys stand out of alphabetical order, b before a.
  seeds.add("tags", 10, "{\"Tags\":{\"b\":\"2\",\"a\":\"1\"}}");
  seeds.add("policy", 11, "{\"Policy\":{\"Rules\":[{\"BytesPerHour\":1073741824,\"Strategy\":\"BytesPerHour\"}]}}");
  seeds.add("capacity", 12,
            "{\"ProvisionedCapacityList\":[{\"CapacityId\":\"c1\",\"StartDate\":\"s\",\"ExpirationDate\":\"e\"}]}");
  seeds.add("error", 13, "{\"code\":\"ResourceNotFoundException\",\"message\":\"m\",\"type\":\"Client\"}");
}

const registration_t registration{{"glacier_documents_fuzz", glacier_documents_seeds}};

}  // namespace
}  // namespace fuzzseeds
