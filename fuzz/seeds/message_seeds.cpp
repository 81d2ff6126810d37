// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of property bags, messages and message values.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/restorepoint/run_marks.h"
#include "core/io/mem_stream.h"
#include "core/util/guid.h"
#include "fuzz/seeds/seed_registry.h"
#include "fuzz/seeds/seed_samples.h"
#include "io/cnt/blocks_bit_mask.h"
#include "io/cnt/defined_blocks_mask.h"
#include "io/cnt/props_dictionary.h"
#include "io/message/blob.h"
#include "io/message/exception_message.h"
#include "io/message/generic_message.h"
#include "io/message/values.h"

namespace fuzzseeds {
namespace {

// Fills property bags, messages and single values with fixed samples, serializes them through
// their own classes and adds the resulting bytes as seeds. The three writers share no state and
// can run in any order. The bag writer goes through blobs and the message writer through a stream,
// while the value writer puts each sample through both a buffer and a device.
void props_bag_seeds(const seeds_t& seeds) {
  cnt::CPropsDictionary bag;
  bag.SetBool("enabled", true);
  bag.SetInt("count", -42);
  bag.SetUInt64("size", 0x123456789ULL);
  bag.SetMbs("name", "disk-0.vmdk");
  bag.SetWcs("title", L"T\u00e4gliche Sicherung");
  bag.SetBin("blob", std::make_shared<cnt::CPropsDictionary::bin_t>(20, '\x7E'));
  seeds.add("all-types", str(*bag.SerializeToBlob()));
  cnt::CPropsDictionary masks;
  auto mask = std::make_shared<cnt::CBlocksBitMask>(40 * 4096, 4096, false);
  mask->SetRange(1, 9, true);
  backup::CDefinedBlocksMask(mask).StoreInProps(masks);
  seeds.add("defined-blocks-mask", str(*masks.SerializeToBlob()));
  seeds.add("empty", str(*cnt::CPropsDictionary().SerializeToBlob()));
  // The explicit length 5 keeps the zero byte inside the last item; built from the literal alone,
  // the string would stop after a:1. The temporary behind get() lives until the full expression
  // ends, so the pointer holds for the call.
  const auto marked = stglib::shared::WithRunItems(stglib::shared::ItemAddedByRunProps().get(),
                                                   {"disk-0.vmdk", "summary.xml", std::string("a:1\0b", 5)});
  seeds.add("run-marks", str(*marked->SerializeToBlob()));
}

void generic_message_seeds(const seeds_t& seeds) {
  using namespace io::message;
  const auto message = CGenericMessage::Create();
  message->Set(1, fixed_value_tt<std::int32_t, kTypeInt32>::Create(-7));
  // The ULL suffix matters: the shift by 40 needs a 64-bit operand, and the result does not fit in
  // 32 bits.
  message->Set(2, fixed_value_tt<std::uint64_t, kTypeUInt64>::Create(1ULL << 40));
  message->Set(3, String::Create("restore"));
  message->Set(4, WString::Create(L"Wiederherstellung"));
  message->Set(5, Guid::Create(util::guid_t("0f8fad5b-d9cb-469f-a165-70867728950e")));
  message->Set(6, fixed_value_tt<bool, kTypeBoolean>::Create(true));
  // The length is passed by hand and must follow the text: 14 bytes, without the terminating zero.
  message->Set(7, Blob::Create("attached bytes", 14));
  message->Set(8, fixed_value_tt<double, kTypeFloat64>::Create(2.5));
  seeds.add("generic", 0, written([&](auto& out) { message->Serialize(out); }));
  const auto exception = CExceptionMessage::CreateFromText("Storage is damaged.", 1);
  // The target's header byte: class 1, sequence 1.
  seeds.add("exception", 3, written([&](auto& out) { exception->Serialize(out); }));
}

// The first byte: the value type, plus 0x10 for the device form.
void message_values_seeds(const seeds_t& seeds) {
  using namespace io::message;
  // Each sample has a different type, which keeps the seed names below distinct, as they are built
  // from the type number.
  const std::vector<std::shared_ptr<IMessageData>> samples = {
      Blob::Create("blob bytes", 10),
      fixed_value_tt<std::int8_t, kTypeInt8>::Create(-3),
      fixed_value_tt<std::uint16_t, kTypeUInt16>::Create(0xBEEF),
      fixed_value_tt<std::int64_t, kTypeInt64>::Create(-1234567890123LL),
      fixed_value_tt<float, kTypeFloat32>::Create(1.5F),
      String::Create("value text"),
      WString::Create(L"\u20ac wide"),
      Guid::Create(util::guid_t("0f8fad5b-d9cb-469f-a165-70867728950e")),
  };
  for (const auto& value : samples) {
    // The buffer is sized from GetSize() before writing, and the same size bounds the bytes copied
    // into the seed.
    auto blob = std::make_shared<Blob>(value->GetSize(), true);
    CSerializationStream stream(blob);
    value->Serialize(stream);
    const std::string type = std::to_string(value->GetType());
    seeds.add("buffer-" + type, value->GetType(),
              std::string(reinterpret_cast<const char*>(blob->GetData()), value->GetSize()));
    // The device form takes whatever the device's buffer holds after Write, with no use of
    // GetSize().
    auto device = std::make_shared<io::mem_dev_tt<>>();
    value->Write(*device);
    // The flag is joined with a bitwise or, so type numbers must leave bit 0x10 clear; a type of 3
    // would give 0x13.
    seeds.add("device-" + type, value->GetType() | 0x10, str(*device->get_buffer()));
  }
}

// Each target name is paired with its own writer, so a new writer yields seeds only once it is
// listed here.
const registration_t registration{{"props_bag_fuzz", props_bag_seeds},
                                  {"generic_message_fuzz", generic_message_seeds},
                                  {"message_values_fuzz", message_values_seeds}};

}  // namespace
}  // namespace fuzzseeds
