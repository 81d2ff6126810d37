// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/mem/mem_rstream.h"

#include <gtest/gtest.h>

#include <string>

#include "core/exc/exceptions.h"

namespace {

TEST(MemReadStream, ReadsInPiecesUpToTheEnd) {
  auto data = std::make_shared<fslib::mem_slot_buf_t>();
  const std::string bytes = "0123456789";
  data->assign(bytes.begin(), bytes.end());
  fslib::mem_rstream_t stream("MemFs://ten", data);
  EXPECT_EQ(stream.GetPath(), "MemFs://ten");
  EXPECT_EQ(stream.GetSize(), 10u);
  char buffer[8] = {};
  EXPECT_EQ(stream.Read(buffer, 4), 4u);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  EXPECT_EQ(stream.Read(buffer, 4), 4u);
  EXPECT_EQ(std::string(buffer, 4), "4567");
  EXPECT_EQ(stream.Read(buffer, 4), 2u);
  EXPECT_EQ(std::string(buffer, 2), "89");
  EXPECT_EQ(stream.Read(buffer, 4), 0u);
}

TEST(MemReadStream, EmptyArrayAndLiveGrowthAndShrink) {
  auto data = std::make_shared<fslib::mem_slot_buf_t>();
  fslib::mem_rstream_t stream("MemFs://e", data);
  char buffer[4];
  EXPECT_EQ(stream.GetSize(), 0u);
  EXPECT_EQ(stream.Read(buffer, 4), 0u);
  data->assign({'a', 'b', 'c'});
  EXPECT_EQ(stream.GetSize(), 3u);
  EXPECT_EQ(stream.Read(buffer, 2), 2u);
  data->clear();  // shorter than the position: nothing to read, no fault
  EXPECT_EQ(stream.Read(buffer, 4), 0u);
  stream.Close();
}

TEST(MemReadStream, SeekToIsRefusedEvenAtZero) {
  fslib::mem_rstream_t stream("MemFs://s", std::make_shared<fslib::mem_slot_buf_t>(4));
  for (std::uint64_t offset : {0ull, 2ull}) {
    try {
      stream.SeekTo(offset);
      FAIL();
    } catch (const exc::runtime_exc_t& e) {
      EXPECT_EQ(e.get_plain_text(), "mem_rstream_t::SeekTo is not implemented.");
    }
  }
}

}  // namespace
