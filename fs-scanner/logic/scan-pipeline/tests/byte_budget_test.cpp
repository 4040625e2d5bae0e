// The budget of whole-file bytes held ahead: what fits is held at once, what does not waits for room, a file
// larger than the whole budget is refused at once, and a wait ends when its question turns true or the
// budget closes.

#include "../src/byte_budget.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace std::chrono_literals;
using scan_pipeline::detail::BudgetShare;
using scan_pipeline::detail::ByteBudget;

namespace {

const std::function<bool()> never = [] { return false; };

// Starts reserve(n) on another thread; the future answers what it returned.
std::future<bool> reserve_later(ByteBudget& budget, std::uint64_t n, std::function<bool()> give_up = never) {
    return std::async(std::launch::async, [&budget, n, give_up = std::move(give_up)] { return budget.reserve(n, give_up); });
}

bool still_waiting(std::future<bool>& f) { return f.wait_for(50ms) == std::future_status::timeout; }

}  // namespace

TEST(ByteBudget, HoldsWhatFitsAndWaitsForRoom) {
    ByteBudget budget(100);
    EXPECT_TRUE(budget.reserve(60, never));
    EXPECT_TRUE(budget.reserve(40, never));
    EXPECT_EQ(budget.held(), 100u);

    auto waiting = reserve_later(budget, 30);
    EXPECT_TRUE(still_waiting(waiting));
    budget.release(20);
    EXPECT_TRUE(still_waiting(waiting));  // 80 + 30 is still too much
    budget.release(40);
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(waiting.get());
    EXPECT_EQ(budget.held(), 70u);
}

TEST(ByteBudget, AFileLargerThanTheWholeBudgetIsRefusedAtOnce) {
    ByteBudget budget(100);
    EXPECT_FALSE(budget.reserve(101, never));
    EXPECT_EQ(budget.held(), 0u);
    EXPECT_TRUE(budget.reserve(100, never));
}

TEST(ByteBudget, AWaitEndsWhenItsQuestionTurnsTrueOrTheBudgetCloses) {
    ByteBudget budget(10);
    budget.hold(25);  // what the chain's thread reads itself goes over the capacity
    EXPECT_EQ(budget.held(), 25u);

    std::atomic<bool> turn{false};
    auto given_up = reserve_later(budget, 5, [&turn] { return turn.load(); });
    EXPECT_TRUE(still_waiting(given_up));
    budget.poke();
    EXPECT_TRUE(still_waiting(given_up));  // poked, but its question still answers false
    turn = true;
    budget.poke();
    ASSERT_EQ(given_up.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(given_up.get());

    auto closed = reserve_later(budget, 5);
    EXPECT_TRUE(still_waiting(closed));
    budget.close();
    ASSERT_EQ(closed.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(closed.get());
    EXPECT_FALSE(budget.reserve(0, never));
    EXPECT_EQ(budget.held(), 25u);
}

TEST(ByteBudget, ASharesBytesGoBackWhenItEnds) {
    auto budget = std::make_shared<ByteBudget>(100);
    {
        ASSERT_TRUE(budget->reserve(30, never));
        BudgetShare share(budget, 30);
        share.grow(20);
        EXPECT_EQ(budget->held(), 50u);
        BudgetShare moved = std::move(share);
        share.reset();  // moved from: holds nothing
        EXPECT_EQ(budget->held(), 50u);
        EXPECT_EQ(moved.bytes(), 50u);
    }
    EXPECT_EQ(budget->held(), 0u);
}
