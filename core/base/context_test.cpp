/*
 * Checks how cancellation and deadlines travel between contexts: down from parent to child, also
 * through dropped intermediates, but not upwards. The sleep tests ask for far longer than they
 * should wait, so a missed wake-up fails a check without relying on exact timing. Callbacks are
 * counted to show that they run once, and not after their registration is gone.
 */
#include "core/base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace vornak {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelReachesChildrenNotParent) {
  auto root = Context::Background();
  auto [parent, cancel_parent] = WithCancel(root);
  auto [child, cancel_child] = WithCancel(parent);
  auto [grandchild, cancel_grandchild] = WithCancel(child);
  cancel_child();
  EXPECT_FALSE(parent.Done());
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(grandchild.Done());
  EXPECT_TRUE(Is(*grandchild.Err(), ErrCancelled));
  cancel_parent();
  EXPECT_TRUE(parent.Done());
  EXPECT_FALSE(root.Done());
  // A child of a cancelled context starts cancelled.
  auto [late, cancel_late] = WithCancel(parent);
  EXPECT_TRUE(late.Done());
}

// Contexts made through a temporary one: the temporary's cancel function and the outer parent
// still reach the context that is kept.
TEST(Context, CancelReachesThroughDroppedIntermediates) {
  auto [root, cancel_root] = WithCancel(Context::Background());
  std::function<void()> cancel_middle;
  Context kept = [&] {
    auto [middle, cancel] = WithCancel(root);
    cancel_middle = cancel;
    // The returned context's state owns middle's, so the weak reference inside cancel_middle still
    // finds it after the lambda ends.
    return WithTimeout(middle, 1h);
  }();
  cancel_middle();
  EXPECT_TRUE(kept.Done());

  Context orphan = WithTimeout(WithCancel(root).first, 1h);
  EXPECT_FALSE(orphan.Done());
  cancel_root();
  EXPECT_TRUE(orphan.Done());
}

TEST(Context, DeadlineEndsSleepAndReportsTimeout) {
  auto ctx = WithTimeout(Context::Background(), 30ms);
  auto start = Context::Clock::now();
  EXPECT_FALSE(ctx.Sleep(10s));
  EXPECT_LT(Context::Clock::now() - start, 5s);
  ASSERT_TRUE(ctx.Err());
  EXPECT_TRUE(Is(*ctx.Err(), ErrDeadline));
  EXPECT_TRUE(IsCancellation(Wrap(*ctx.Err(), "upload")));
  // A child cannot extend its parent's deadline.
  auto child = WithTimeout(ctx, 1h);
  // The child copies the parent's deadline, which has passed, and an hour from now is later, so it
  // is not taken.
  EXPECT_TRUE(child.Done());
}

TEST(Context, SleepWakesOnCancelFromAnotherThread) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread t([cancel] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  EXPECT_FALSE(ctx.Sleep(30s));
  t.join();
  // Nothing cancels this context and it has no deadline, so the full 1ms passes and Sleep returns
  // true.
  EXPECT_TRUE(WithCancel(Context::Background()).first.Sleep(1ms));
}

TEST(Context, CallbacksRunOnceAndUnregister) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::atomic<int> ran = 0, removed = 0;
  auto keep = ctx.OnCancel([&] { ++ran; });
  {
    auto gone = ctx.OnCancel([&] { ++removed; });
  }
  // The registration gone has left its scope, so its callback is already out of the map here.
  cancel();
  cancel();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(removed, 0);
  auto late = ctx.OnCancel([&] { ++ran; });  // already cancelled: runs at once
  EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace vornak
