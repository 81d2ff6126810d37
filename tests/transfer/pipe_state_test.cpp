// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/pipe_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "logging/channels.h"
#include "tests/support/exception_text.h"
#include "tests/transfer/transfer_test_support.h"
#include "transfer/areas_processing_sink.h"

namespace {

using namespace alglib::transmission;
using testing::HasSubstr;
using testsupport::first_msg_of;

// Records every state a trigger reports.
class state_log_t : public synch::trigger_sink_t {
 public:
  void notify(bool state) override { states.push_back(state); }
  // Repeats are kept, so a notification sent twice shows up as an extra entry.
  std::vector<bool> states;
};

// The offset holder made here is reachable only through the state; tests that check offsets build
// their own holder and keep a pointer to it.
std::shared_ptr<pipe_state_t> make_state(std::uint64_t tokens) {
  return std::make_shared<pipe_state_t>(tokens, std::make_shared<processed_offset_holder_t>());
}

// Lines of the captured log from the first that contains `from`, without
// their time, thread and tag columns.
std::vector<std::string> texts_from(const std::string& log, const std::string& from) {
  std::vector<std::string> lines;
  bool started = false;
  std::size_t at = 0;
  while (at < log.size()) {
    std::size_t end = log.find('\n', at);
    // The last line may lack a newline. It then runs to the end of the log, and the next start,
    // end + 1, lies past the size and ends the loop.
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    at = end + 1;
    // "[time] <thread> " and, on a tagged channel, "tag| ".
    const std::size_t thread = line.find("> ");
    // A line without the "> " column is kept whole, not dropped.
    std::string text = thread == std::string::npos ? line : line.substr(thread + 2);
    const std::size_t bar = text.find("| ");
    // Only a bar within the first four positions ends a tag, as in "alg| ", where it stands at
    // position 3. A later "| " belongs to the message and stays.
    if (bar != std::string::npos && bar <= 3) text = text.substr(bar + 2);
    // The filter applies only until the first match. After that every line is kept, so the line
    // counts in the tests include all that was logged later.
    if (!started && text.find(from) == std::string::npos) continue;
    started = true;
    lines.push_back(text);
  }
  return lines;
}

TEST(ProcessingToken, StartsIdleWithoutAreaAndResets) {
  area_processing_token_t token(5);
  EXPECT_EQ(token.GetId(), 5u);
  EXPECT_EQ(token.GetState(), EFTransToken_None);
  EXPECT_EQ(token.GetScheduledState(), EFTransToken_None);
  // Asking for a missing area throws; callers that can do without one have to test HasArea first.
  EXPECT_EQ(first_msg_of([&] { token.GetArea(); }), "There is no buffer attached to the fsend token.");

  token.SetState(EFTransToken_DeliveryDone);
  token.SetScheduledState(EFTransToken_ReadDone);
  token.SetArea(transfertest::plain_area(0, 0, 4, "abcd"));
  EXPECT_TRUE(token.HasArea());
  // Reset must undo all three changes, or a reused token would carry its last area and states into
  // the next round.
  token.Reset();
  EXPECT_EQ(token.GetState(), EFTransToken_None);
  EXPECT_EQ(token.GetScheduledState(), EFTransToken_None);
  EXPECT_FALSE(token.HasArea());
}

TEST(ProcessingToken, StateTexts) {
  // The idle state is 1, so 0 is not a state with a text. Values without a text, negative ones
  // included, print as plain numbers.
  const std::pair<std::int32_t, const char*> cases[] = {
      {1, "EFTransToken_None"},
      {2, "EFTransToken_ReadDone"},
      {3, "3"},
      {4, "EFTransToken_CalcDone"},
      {5, "EFTransToken_CompressionDone"},
      {6, "EFTransToken_OutpCryptoDone"},
      {7, "7"},
      {8, "EFTransToken_DeliveryDone"},
      {0, "0"},
      {-3, "-3"},
  };
  for (const auto& [state, text] : cases) EXPECT_EQ(TokenStateToString(state), text);
}

TEST(ProcessingToken, DescriptionHasAnOffsetLineOnlyWithAnArea) {
  transfertest::log_capture_t log;
  area_processing_token_t token(3);
  // This state has no text of its own, so the description below shows it as 7.
  token.SetState(EFTransToken_OrderingDone);
  token.Describe(logging::channels::alg());
  auto lines = texts_from(log.text(), "Token ID: [3]");
  ASSERT_EQ(lines.size(), 3u);
  // std::regex: the Windows build's GoogleTest knows only simple patterns.
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(Current state: \[7\], elapsed: [0-9]+\.[0-9]{4})"))) << lines[1];
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(Scheduled state: \[EFTransToken_None\], elapsed: [0-9]+\.[0-9]{4})")))
      << lines[2];

  token.SetArea(transfertest::plain_area(9, 9, 4096, std::string(4096, 'x')));
  token.Describe(logging::channels::alg());
  // The capture still holds the first description, and the search starts at its first line: 3 old
  // lines and 4 new ones make 7, with the offset line last.
  lines = texts_from(log.text(), "Token ID: [3]");
  ASSERT_EQ(lines.size(), 7u);
  // The offset is in bytes: block 9 times the block size 4096 is 36864.
  EXPECT_EQ(lines[6], "Area offset: [36864]");
}

TEST(ProcessingQueue, FirstInFirstOutAndEmptyPopRefused) {
  processing_queue_t queue;
  // An empty queue throws at once and does not wait for a push, so a consumer needs the trigger or
  // size() to know when to pop.
  EXPECT_EQ(first_msg_of([&] { queue.pop(); }), "Processing queue is empty.");
  auto a = std::make_shared<area_processing_token_t>(1);
  auto b = std::make_shared<area_processing_token_t>(2);
  queue.push(a);
  queue.push(b);
  EXPECT_EQ(queue.size(), 2u);
  // Pointers are compared, so the queue must hand back the very token that was pushed, not a copy.
  EXPECT_EQ(queue.pop(), a);
  EXPECT_EQ(queue.pop(), b);
  EXPECT_EQ(queue.size(), 0u);
}

TEST(ProcessingQueue, TriggerReportsOnlyChangesOfEmptiness) {
  processing_queue_t queue;
  queue.push(std::make_shared<area_processing_token_t>(1));
  auto sink = std::make_shared<state_log_t>();
  // Subscribing reports the present state straight away, here true because one token is already
  // queued.
  queue.subscribe(sink);
  queue.push(std::make_shared<area_processing_token_t>(2));
  queue.pop();
  queue.pop();
  queue.push(std::make_shared<area_processing_token_t>(3));
  // The first true comes from subscribing. The push to two tokens and the pop back to one are
  // silent, the pop to zero gives false and the last push gives true.
  EXPECT_EQ(sink->states, (std::vector<bool>{true, false, true}));

  processing_queue_t empty;
  auto emptySink = std::make_shared<state_log_t>();
  empty.subscribe(emptySink);
  EXPECT_EQ(first_msg_of([&] { empty.pop(); }), "Processing queue is empty.");
  // The single false is the report made on subscribing; the refused pop adds none.
  EXPECT_EQ(emptySink->states, std::vector<bool>{false});
}

TEST(ProcessingQueue, DumpListsQueuedStates) {
  processing_queue_t queue;
  auto a = std::make_shared<area_processing_token_t>(1);
  a->SetState(EFTransToken_CalcDone);
  queue.push(a);
  queue.push(std::make_shared<area_processing_token_t>(2));
  transfertest::log_capture_t log;
  queue.Dump("queue");
  // Each token appears as the number of its current state followed by a bar, front of the queue
  // first: 4 for the finished calculation, 1 for the idle token.
  EXPECT_THAT(log.text(), HasSubstr("alg| queue=4|1|"));
}

TEST(PipeState, HoldsEveryTokenQueuedInIdOrder) {
  auto state = make_state(32);
  EXPECT_EQ(state->GetReadBlocks(), 0u);
  EXPECT_EQ(state->GetSentBlocks(), 0u);
  EXPECT_EQ(state->GetProcessingQueue()->size(), 32u);
  for (std::uint32_t id = 0; id < 32; ++id) {
    const token_ptr_t token = state->GetProcessingQueue()->pop();
    EXPECT_EQ(token->GetId(), id);
    // The state keeps its own reference to each token, so one that has been popped can still be
    // found by its id.
    EXPECT_EQ(state->GetToken(static_cast<std::int32_t>(id)), token);
  }
  // Ids start at 0, so 32 is the first one out of range.
  EXPECT_EQ(first_msg_of([&] { state->GetToken(32); }),
            "The specified token index exceeds the number of initialized fsend tokens. Token index: [32]. Number of "
            "initialized tokens: [32].");
  EXPECT_FALSE(state->IsFSendTokenIndex(31));
  // The answer depends only on the index: the 32 initial tokens end at 31, and 32 already counts
  // as an fsend index although no such token has been added.
  EXPECT_TRUE(state->IsFSendTokenIndex(32));
}

TEST(PipeState, ConstructionRefusesNoHolderAndNoTokens) {
  EXPECT_EQ(first_msg_of([] { pipe_state_t(4, nullptr); }), "Processed offset holder is null.");
  // The helper supplies a valid holder, so the token count alone is what gets refused here.
  EXPECT_EQ(first_msg_of([] { make_state(0); }), "Invalid initial state.");
}

TEST(PipeState, RetiringTheLastTokenCompletesThePort) {
  auto state = make_state(32);
  // Retires 31 of the 32 tokens; the port must stay open for the one left.
  for (std::int32_t id = 0; id <= 30; ++id) state->RetireToken(id);
  EXPECT_FALSE(state->GetCompletionPort()->is_completed());
  // A retired id is still in range, so it fails with a message of its own and not with the one
  // about the index.
  EXPECT_EQ(first_msg_of([&] { state->GetToken(7); }),
            "FSend token with the specified index is retired from processing. Token index: [7].");
  state->RetireToken(30);  // again: nothing changes
  // Counting calls instead of tokens would reach 32 here and complete the port while token 31 is
  // still in work.
  EXPECT_FALSE(state->GetCompletionPort()->is_completed());
  state->RetireToken(31);
  EXPECT_TRUE(state->GetCompletionPort()->is_completed());
  // Completion and failure are separate outcomes, and running out of tokens is the good one.
  EXPECT_FALSE(state->GetCompletionPort()->is_failed());
}

TEST(PipeState, FSendTokensGrowByEightAndReuseRetiredSlots) {
  auto state = make_state(4);
  // The four initial tokens fill ids 0 to 3. The first fsend token finds no free slot, so eight
  // are added and it takes the first of them, id 4.
  const token_ptr_t first = state->AddFSendToken();
  EXPECT_EQ(first->GetId(), 4u);
  EXPECT_EQ(state->GetToken(4), first);
  // Slots 5 to 11 exist but are empty.
  EXPECT_EQ(first_msg_of([&] { state->GetToken(11); }),
            "FSend token with the specified index is retired from processing. Token index: [11].");
  EXPECT_THAT(first_msg_of([&] { state->GetToken(12); }), HasSubstr("Token index: [12]"));
  // Fsend tokens are not queued when they are added; the queue still holds just the four initial
  // ones.
  EXPECT_EQ(state->GetProcessingQueue()->size(), 4u);
  EXPECT_EQ(state->AddFSendToken()->GetId(), 5u);
  state->RetireToken(4);
  // The freed slot 4 is taken before the untouched slot 6, so an id can come to stand for a new
  // token after its old one retires.
  EXPECT_EQ(state->AddFSendToken()->GetId(), 4u);
  // Retiring an id twice is harmless, but an id beyond the slots throws.
  EXPECT_THAT(first_msg_of([&] { state->RetireToken(40); }), HasSubstr("exceeds the number of initialized fsend"));
  // The port waits for the fsend tokens too.
  for (std::int32_t id = 0; id < 4; ++id) state->RetireToken(id);
  // Tokens 4 and 5 are still live, 4 being the one added after the first was retired.
  EXPECT_FALSE(state->GetCompletionPort()->is_completed());
  state->RetireToken(4);
  state->RetireToken(5);
  // Slots 6 to 11 never held a token and so do not hold the port back.
  EXPECT_TRUE(state->GetCompletionPort()->is_completed());
}

TEST(PipeState, DumpOfARetiredStateShowsCountersAndAnEmptySummary) {
  auto state = make_state(2);
  state->IncrementReadBlocks();
  state->IncrementReadBlocks();
  state->IncrementSentBlocks();
  state->RetireToken(0);
  state->RetireToken(1);
  transfertest::log_capture_t log;
  state->Dump(logging::channels::general());
  // Retired tokens vanish from the listing and the total, while the block counters keep their
  // values.
  EXPECT_EQ(texts_from(log.text(), "Pipe state:"),
            (std::vector<std::string>{"Pipe state: 'blocks were read: [2], blocks were sent: [1]'.",
                                      "Summary:", "  Tokens, total: 0"}));
}

TEST(PipeState, DumpSummaryCountsTokensByStatePair) {
  auto state = make_state(3);
  for (std::int32_t id : {1, 2}) {
    state->GetToken(id)->SetState(EFTransToken_ReadDone);
    state->GetToken(id)->SetScheduledState(EFTransToken_CompressionDone);
  }
  // Only the scheduled state differs from idle, which puts token 0 in a group apart from tokens 1
  // and 2.
  state->GetToken(0)->SetScheduledState(EFTransToken_ReadDone);
  state->GetToken(2)->SetArea(transfertest::plain_area(2, 2, 4, "abcd"));
  transfertest::log_capture_t log;
  state->Dump(logging::channels::general());
  const auto lines = texts_from(log.text(), "Pipe state:");
  // One heading, three lines for each of three tokens, an offset line for token 2, the summary
  // heading, two state pairs and the total: 1 + 9 + 1 + 1 + 2 + 1 = 15.
  ASSERT_EQ(lines.size(), 15u);
  EXPECT_EQ(lines[1], "  Token ID: [0]");
  EXPECT_EQ(lines[10], "  Area offset: [8]");
  EXPECT_EQ(lines[11], "Summary:");
  EXPECT_EQ(lines[12], "  Tokens, state EFTransToken_None -> EFTransToken_ReadDone: 1");
  EXPECT_EQ(lines[13], "  Tokens, state EFTransToken_ReadDone -> EFTransToken_CompressionDone: 2");
  EXPECT_EQ(lines[14], "  Tokens, total: 3");
}

TEST(ProcessedOffsetHolder, KeepsTheLargestOffset) {
  processed_offset_holder_t holder;
  EXPECT_EQ(holder.get_offset(), 0u);
  holder.set_offset(100);
  // A smaller offset is ignored, so writes that finish out of order cannot move the recorded
  // position back.
  holder.set_offset(40);
  EXPECT_EQ(holder.get_offset(), 100u);
  holder.set_offset(100);
  EXPECT_EQ(holder.get_offset(), 100u);
}

class AreasProcessingSink : public testing::Test {
 protected:
  std::shared_ptr<processed_offset_holder_t> m_holder = std::make_shared<processed_offset_holder_t>();
  // Must stay below m_holder: members are initialized in the order they are declared, and this one
  // passes the holder on.
  std::shared_ptr<pipe_state_t> m_state = std::make_shared<pipe_state_t>(2, m_holder);

  // The token handed to a stage: out of the queue, scheduled for `next`.
  token_ptr_t handed(std::int32_t id, std::int32_t next, io::area::area_ptr_t area = nullptr) {
    while (m_state->GetProcessingQueue()->size() != 0) m_state->GetProcessingQueue()->pop();
    // The queue was drained first, so whatever a test finds in it later was put there by the sink.
    // The token itself is still reachable by id.
    token_ptr_t token = m_state->GetToken(id);
    token->SetScheduledState(next);
    if (area) token->SetArea(std::move(area));
    return token;
  }
};

TEST_F(AreasProcessingSink, ReadAttachesTheAreaAndQueuesTheToken) {
  areas_processing_sink_t sink(m_state, false);
  const token_ptr_t token = handed(1, EFTransToken_ReadDone);
  const auto area = transfertest::plain_area(0, 0, 4, "abcd");
  sink.OnAreaRead(1, area);
  EXPECT_EQ(token->GetState(), EFTransToken_ReadDone);
  EXPECT_EQ(token->GetArea(), area);
  // Popping gives the token back only if the sink queued it; from the drained queue the pop would
  // throw.
  EXPECT_EQ(m_state->GetProcessingQueue()->pop(), token);
}

TEST_F(AreasProcessingSink, WrittenAreaRecordsItsEndWhenAskedAndStillQueues) {
  struct case_t {
    bool record;
    io::area::area_ptr_t area;
    // The holder value expected after the write. The first case gives 12288 + 100 = 12388, the end
    // of the data and not of its 4096-byte block; a filler area, or recording turned off, leaves
    // 0.
    std::uint64_t offset;
  } cases[] = {
      {true, transfertest::plain_area(3, 3, 4096, std::string(100, 'x')), 3 * 4096 + 100},
      {true, io::area::CFillerArea::CreateShared(4, 8192, 8192, 4096, {}), 0},
      {false, transfertest::plain_area(3, 3, 4096, std::string(100, 'x')), 0},
  };
  for (const case_t& c : cases) {
    // Each case needs a new holder, because it keeps the largest offset and the first case's 12388
    // would hide the zeros expected later. The state and the sink are rebuilt to match.
    m_holder = std::make_shared<processed_offset_holder_t>();
    m_state = std::make_shared<pipe_state_t>(2, m_holder);
    areas_processing_sink_t sink(m_state, c.record);
    const token_ptr_t token = handed(0, EFTransToken_DeliveryDone, c.area);
    sink.OnAreaWritten(0);
    EXPECT_EQ(m_holder->get_offset(), c.offset);
    EXPECT_EQ(token->GetState(), EFTransToken_DeliveryDone);
    EXPECT_EQ(m_state->GetProcessingQueue()->size(), 1u);
  }
}

TEST_F(AreasProcessingSink, WrittenFSendTokenIsRetiredNotQueued) {
  areas_processing_sink_t sink(m_state, true);
  const token_ptr_t fsend = m_state->AddFSendToken();
  fsend->SetArea(transfertest::plain_area(0, 0, 4, "abcd"));
  // Called only to empty the queue, so that the size check below would reveal the fsend token if
  // it were queued.
  handed(0, EFTransToken_ReadDone);
  sink.OnAreaWritten(2);
  // Recording is on and the area holds four bytes, yet the offset stays 0: areas of fsend tokens
  // do not count towards the processed offset.
  EXPECT_EQ(m_holder->get_offset(), 0u);
  EXPECT_EQ(m_state->GetProcessingQueue()->size(), 0u);
  EXPECT_THAT(first_msg_of([&] { m_state->GetToken(2); }), HasSubstr("retired from processing"));
}

TEST_F(AreasProcessingSink, EndOfAreasRetiresAndTheLastCompletesThePort) {
  areas_processing_sink_t sink(m_state, false);
  handed(0, EFTransToken_ReadDone);
  sink.OnEndOfAreas(0);
  EXPECT_FALSE(m_state->GetCompletionPort()->is_completed());
  // Token 1 was never given an area or a scheduled state. The end of areas retires it all the
  // same, and as the last token it completes the port.
  sink.OnEndOfAreas(1);
  EXPECT_TRUE(m_state->GetCompletionPort()->is_completed());
  EXPECT_EQ(m_state->GetProcessingQueue()->size(), 0u);
}

TEST_F(AreasProcessingSink, FailuresNameTheNotification) {
  areas_processing_sink_t sink(m_state, true);
  m_state->RetireToken(1);
  // The full text is needed here, since it carries both the cause and the sink's own message about
  // which notification failed.
  const std::string processed = testsupport::what_of([&] { sink.OnAreaProcessed(1); });
  EXPECT_THAT(processed,
              HasSubstr("FSend token with the specified index is retired from processing. Token index: [1]."));
  EXPECT_THAT(processed, HasSubstr("Cannot handle notification about a completed block-processing operation."));
  EXPECT_THAT(testsupport::what_of([&] { sink.OnAreaRead(1, nullptr); }),
              HasSubstr("--tr:Cannot handle notification about a completed read operation."));
  // A written token without an area cannot give its offset.
  handed(0, EFTransToken_DeliveryDone);
  const std::string written = testsupport::what_of([&] { sink.OnAreaWritten(0); });
  EXPECT_THAT(written, HasSubstr("There is no buffer attached to the fsend token."));
  EXPECT_THAT(written, HasSubstr("Cannot handle notification about a written block."));
}

}  // namespace
