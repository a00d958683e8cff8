// FocusCache: which control-mode notifications forget the clients kept, and
// that a list asked for before a client moved is never kept after it.
#include "velkor/host/tmux_focus.hpp"

#include <gtest/gtest.h>

namespace velkor::host {
namespace {

const std::vector<TmuxClient> ONE = {
    {.activity = 100, .created = 50, .pid = 7, .session = "$0", .window = "@0", .pane = "%0"}};

TEST(FocusCache, NotificationsThatMayChangeTheClientsForgetThem) {
  struct Case {
    const char* line;
    bool forgets;
  };
  const Case cases[] = {
      {"%client-session-changed /dev/pts/3 $1 other", true},
      {"%client-detached /dev/pts/3", true},
      {"%sessions-changed", true},
      {"%session-changed $1 other", true},
      {"%something-new-from-a-later-tmux", true},
      // What a client shows is never kept: its changes leave the list be.
      {"%window-pane-changed @1 %2", false},
      {"%session-window-changed $1 @2", false},
      {"%layout-change @0 ae5d,80x23,0,0,0 ae5d,80x23,0,0,0 *", false},
      {"%unlinked-window-close @2", false},
      {"%window-add @3", false},
      {"%output %0 abc", false},
      {"%window-renamed @0 vim", false},
      {"%unlinked-window-renamed @1 dd", false},
      {"%subscription-changed bell $0 @0 0 %0 : 1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    FocusCache cache;
    cache.keep(ONE, cache.generation());
    ASSERT_NE(cache.clients(), nullptr);
    cache.note(c.line);
    EXPECT_EQ(cache.clients() == nullptr, c.forgets);
  }
}

TEST(FocusCache, AListAskedBeforeAMoveIsNotKept) {
  FocusCache cache;
  EXPECT_EQ(cache.clients(), nullptr);
  const auto asked_at = cache.generation();
  cache.note("%client-session-changed /dev/pts/3 $1 b");  // came while the list was on its way
  cache.keep(ONE, asked_at);
  EXPECT_EQ(cache.clients(), nullptr);
  cache.keep(ONE, cache.generation());
  ASSERT_NE(cache.clients(), nullptr);
  EXPECT_EQ(cache.clients()->front().pid, 7);
  cache.invalidate();  // a request of ours that moves a client
  EXPECT_EQ(cache.clients(), nullptr);
}

TEST(FocusCache, SeveralClientsServeOnlyWhenTheDesktopNamesOne) {
  std::vector<TmuxClient> two = ONE;
  two.push_back(ONE.front());
  EXPECT_TRUE(kept_clients_suffice({}, {}));
  EXPECT_TRUE(kept_clients_suffice(ONE, {}));
  EXPECT_FALSE(kept_clients_suffice(two, {}));  // typing is never reported
  EXPECT_TRUE(kept_clients_suffice(two, {1}));
  EXPECT_FALSE(kept_clients_suffice(two, {0, 1}));
}

}  // namespace
}  // namespace velkor::host
