// The control-mode reply parser: blocks, notifications, and bytes that come
// in any pieces.
#include "velkor/host/tmux_control.hpp"

#include <gtest/gtest.h>

namespace velkor::host::tmux_control {
namespace {

const std::string STREAM =
    "%begin 1700000000 12 0\r\n"  // the attach's own block, not flagged ours
    "%end 1700000000 12 0\r\n"
    "%client-session-changed /dev/pts/3 $1 other\n"
    "%begin 1700000001 13 1\n"
    "line one\n"
    "%end 1700000001 99 1\n"  // another number: part of the output
    "\n"
    "%end 1700000001 13 1\n"
    "%begin 1700000002 14 1\n"
    "can't find pane: %9\n"
    "%error 1700000002 14 1\n"
    "%exit\n";

const std::vector<Event> EXPECTED = {
    Reply{"12", false, false, {}},
    Notification{"%client-session-changed /dev/pts/3 $1 other"},
    Reply{"13", true, false, {"line one", "%end 1700000001 99 1", ""}},
    Reply{"14", true, true, {"can't find pane: %9"}},
    Notification{"%exit"},
};

TEST(TmuxControl, ParsesBlocksAndNotificationsInAnyPieces) {
  for (size_t piece : {STREAM.size(), size_t{1}, size_t{7}, size_t{64}}) {
    SCOPED_TRACE(piece);
    Parser parser;
    std::vector<Event> events;
    for (size_t at = 0; at < STREAM.size(); at += piece)
      for (Event& e : parser.feed(std::string_view(STREAM).substr(at, piece)))
        events.push_back(std::move(e));
    EXPECT_EQ(events, EXPECTED);
  }
}

TEST(TmuxControl, OddLinesNeitherCrashNorGrow) {
  Parser parser;
  // A short %begin, a flag that is not a number, an unterminated line.
  EXPECT_EQ(parser.feed("%begin 1\n").size(), 0u);
  auto events = parser.feed("%begin 1 2 x\n%end 1 2 x\n");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_FALSE(std::get<Reply>(events[0]).ours);
  EXPECT_TRUE(parser.feed(std::string(3 * MAX_LINE_BYTES, 'a')).empty());
  events = parser.feed("\n");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<Notification>(events[0]).line.size(), MAX_LINE_BYTES);
  EXPECT_EQ(fields("a b c d", 3), (std::vector<std::string>{"a", "b", "c d"}));
}

}  // namespace
}  // namespace velkor::host::tmux_control
