/*
 * Checks that a lock let go by an exception refuses later callers while a normal release does not,
 * and that trying a lock already held fails and says why.
 */
#include "core/guarded.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quorvel {
namespace {

TEST(Guarded, AnExceptionWhileHoldingTheLockPoisonsIt) {
  Guarded<int> value(1);
  {
    auto lock = value.lock();
    ASSERT_TRUE(lock.ok());
    **lock = 2;
  }
  EXPECT_FALSE(value.poisoned());
  try {
    auto lock = value.lock();
    **lock = 3;
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(value.poisoned());
  auto again = value.lock();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), kPoisonedLock);
}

TEST(Guarded, TryLockReportsABusyLockWithoutWaiting) {
  Guarded<int> value;
  // Stays alive to the end of the test, so the value is still locked when try_lock runs.
  auto held = value.lock();
  ASSERT_TRUE(held.ok());
  bool busy = false;
  EXPECT_FALSE(value.try_lock(&busy).ok());
  EXPECT_TRUE(busy);
}

}  // namespace
}  // namespace quorvel
