/*
 * Drives the brake on wrong access codes and the guard that logs them, both on a manual clock, so
 * no test really waits. The brake is told an address, whether its code was right and the time, and
 * returns how long the answer is to be held. Its state carries over from call to call, so the
 * order of tries and clock steps decides every expected wait.
 */
#include "remote/code_guard.hpp"

#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace qor {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Addresses are plain numbers with the first octet in the highest byte.
constexpr std::uint32_t kGuesser = 0x7F000002;  // 127.0.0.2
constexpr std::uint32_t kTablet = 0x7F000003;

// How long each try waits when each comes as soon as the one before was answered: `wrong`
// tries with a wrong code from the guesser, then the right code from `right_from`.
std::vector<milliseconds> one_after_another(GuessBrake& brake, int wrong, std::uint32_t right_from,
                                            ManualClock& clock) {
    // Ends with wrong + 1 entries, the last being the right code's wait.
    std::vector<milliseconds> waits;
    for (int i = 0; i <= wrong; ++i) {
        const bool right = i == wrong;
        const auto wait = brake.hold(right ? right_from : kGuesser, right, clock.now());
        waits.push_back(std::chrono::duration_cast<milliseconds>(wait));
        // Steps past the hold just given, so the next try does not queue behind it and its wait
        // shows the penalty alone.
        clock.advance(wait + milliseconds(1));
    }
    return waits;
}

TEST(GuessBrake, HoldsAnAddressAfterTenWrongCodesDoublingUpToFiveSeconds) {
    const std::vector<milliseconds> ten(10, milliseconds(0));
    auto then = [&](std::vector<milliseconds> more) {
        std::vector<milliseconds> all = ten;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    using ms = milliseconds;
    struct Case {
        const char* name;
        int wrong;
        std::uint32_t right_from;
        std::vector<milliseconds> waits;  // of each wrong try, then of the right one
    };
    // The first ten wrong codes are free. After that the wait is 250 ms doubled for each further
    // wrong one: 250, 500, 1000, 2000, 4000, then 5000 instead of 8000. The right code from the
    // same address is held as well, so after twelve wrong it waits 1000 ms. The longest run takes
    // under 18 seconds, so no wrong code gets a minute old on the way.
    const Case cases[] = {
        {"right at once", 0, kGuesser, {ms(0)}},
        {"nine wrong", 9, kGuesser, std::vector<ms>(10, ms(0))},
        {"ten wrong: the next try waits", 10, kGuesser, then({ms(250)})},
        {"twelve wrong", 12, kGuesser, then({ms(250), ms(500), ms(1000)})},
        {"sixteen wrong: five seconds at most", 16, kGuesser,
         then({ms(250), ms(500), ms(1000), ms(2000), ms(4000), ms(5000), ms(5000)})},
        {"the right code from another address", 16, kTablet,
         then({ms(250), ms(500), ms(1000), ms(2000), ms(4000), ms(5000), ms(0)})},
    };
    for (const Case& c : cases) {
        ManualClock clock;
        GuessBrake brake;
        EXPECT_EQ(one_after_another(brake, c.wrong, c.right_from, clock), c.waits) << c.name;
        // The right code forgets the guesser's wrong ones; another address had none.
        EXPECT_EQ(brake.hold(kGuesser, false, clock.now()),
                  c.right_from == kGuesser || c.wrong < 10 ? Clock::Duration{}
                                                           : Clock::Duration(milliseconds(5000)))
            << c.name;
    }
}

TEST(GuessBrake, TriesAtOnceAreAnsweredOneAfterAnother) {
    ManualClock clock;
    GuessBrake brake;
    // Uses up the free tries without moving the clock, so the following ones all arrive at the
    // same moment.
    for (int i = 0; i < 10; ++i) brake.hold(kGuesser, false, clock.now());
    std::vector<milliseconds> waits;
    for (int i = 0; i < 4; ++i) {
        waits.push_back(
            std::chrono::duration_cast<milliseconds>(brake.hold(kGuesser, false, clock.now())));
    }
    // Each hold starts where the one before ends: 250, then 250 + 500 = 750, then 750 + 1000 =
    // 1750, then 1750 + 2000 = 3750. Sending tries in parallel therefore gains nothing.
    EXPECT_EQ(waits, (std::vector<milliseconds>{milliseconds(250), milliseconds(750),
                                                milliseconds(1750), milliseconds(3750)}));
    // The queue belongs to the guesser's address, so the tablet is answered at once.
    EXPECT_EQ(brake.hold(kTablet, true, clock.now()), Clock::Duration{});
}

TEST(GuessBrake, WrongCodesOverMoreThanAMinuteAreNotHeld) {
    ManualClock clock;
    GuessBrake brake;
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(brake.hold(kGuesser, false, clock.now()), Clock::Duration{}) << i;
        clock.advance(milliseconds(6100));
    }
    // The clock stands at 10 * 6.1 = 61 seconds, so the first wrong code is over a minute old and
    // nine remain. This try makes ten again, which is why the next one waits 250 ms.
    EXPECT_EQ(brake.hold(kGuesser, false, clock.now()), Clock::Duration{});
    EXPECT_EQ(brake.hold(kGuesser, false, clock.now()), Clock::Duration(milliseconds(250)));
    // A quiet minute, and the address starts afresh.
    clock.advance(seconds(61));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(brake.hold(kGuesser, false, clock.now()), Clock::Duration{});
}

TEST(GuessBrake, FollowsABoundedNumberOfAddresses) {
    ManualClock clock;
    GuessBrake brake;
    for (int i = 0; i < 10; ++i) brake.hold(kGuesser, false, clock.now());
    // Ten more distinct addresses than the limit, a millisecond apart, on top of the guesser; the
    // table must drop entries rather than grow.
    for (std::uint32_t a = 0; a < kGuessAddresses + 10; ++a) {
        clock.advance(milliseconds(1));
        brake.hold(0x0A000000 + a, false, clock.now());
    }
    EXPECT_LE(brake.addresses(), kGuessAddresses);
}

TEST(CodeGuard, WritesFiveWrongCodeLinesASecondAndTellsWhatItLeftOut) {
    boost::asio::io_context io;
    ManualClock clock;
    // Declared before the guard because the guard's callback writes into it by reference.
    std::vector<std::string> lines;
    auto guard = std::make_shared<CodeGuard>(
        io.get_executor(), clock, [&](std::string_view line) { lines.emplace_back(line); });
    // Twelve wrong codes at one instant, spread over three addresses: five lines are written and
    // seven are counted, so the limit applies to all addresses together. The right code's line
    // still appears although the wrong ones have used up their share.
    for (int i = 0; i < 12; ++i) guard->judged(kGuesser + static_cast<std::uint32_t>(i % 3), false);
    guard->judged(kTablet, true);
    const std::string wrong = "[remote] WebSocket, Code falsch";
    std::vector<std::string> expected(5, wrong);
    expected.push_back("[remote] WebSocket, Code richtig");
    EXPECT_EQ(lines, expected);
    // With the next second the first wrong code reports the seven left out before writing its own
    // line. The io_context is not run here, so the lines come from within judged itself.
    clock.advance(seconds(1));
    guard->judged(kGuesser, false);
    expected.push_back(wrong + ": 7 weitere ausgelassen");
    expected.push_back(wrong);
    EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace qor
