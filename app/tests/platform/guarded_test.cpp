/*
 * Tests a value that can be reached only through with(), which runs a callable under the lock and
 * answers its result or an error. An exception in a section marks the value as broken, since it
 * may be half changed, and later sections are refused.
 */
#include "platform/guarded.hpp"

#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace qor {
namespace {

TEST(Guarded, SectionsRunUnderTheLockAndAnswerTheirResult) {
    Guarded<std::map<std::string, int>> names;
    // A section without a result still answers whether it ran.
    EXPECT_TRUE(names.with([](auto& m) { m["a"] = 1; }));
    EXPECT_EQ(names.with([](const auto& m) { return m.at("a"); }), 1);
    const auto& shared = names;
    EXPECT_EQ(shared.with([](const auto& m) { return m.size(); }), 1u);

    Guarded<int> counter(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) (void)counter.with([](int& n) { ++n; });
        });
    }
    for (auto& thread : threads) thread.join();
    // Four threads of 1000 increments; an unlocked ++n could lose some and end below 4000.
    EXPECT_EQ(counter.with([](int n) { return n; }), 4000);
}

TEST(Guarded, AnExceptionBreaksItForGood) {
    Guarded<std::vector<int>> values;
    auto thrown = values.with([](std::vector<int>& v) {
        v.push_back(1);
        throw std::runtime_error("half done");
    });
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error().reason, "half done");
    EXPECT_TRUE(values.broken());

    bool ran = false;
    auto later = values.with([&](const std::vector<int>& v) {
        ran = true;
        return v.size();
    });
    ASSERT_FALSE(later);
    // The refusal repeats the first failure's reason, so a later caller sees the cause.
    EXPECT_EQ(later.error().reason, "half done");
    EXPECT_FALSE(ran);

    Guarded<int> odd(0);
    // An int has no what() text, so a fixed reason stands in.
    EXPECT_EQ(odd.with([](int&) -> int { throw 42; }).error().reason, "unknown exception");
}

}  // namespace
}  // namespace qor
