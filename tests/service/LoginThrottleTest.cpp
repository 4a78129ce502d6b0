/*
 * Drives LoginThrottle and PasswordResets with a hand-moved clock set a day past Clock's epoch, so
 * every time is exact and nothing really waits. The first test replays tables of failed and
 * successful logins, one second apart. For each table it checks what admit returns for the next
 * try: whether that try is refused, and the wait it reports. The second shows that failures are
 * forgotten over time, and that a flood of peers far beyond maxTracked does not push out the
 * newest guesser. The last shows that a reset code belongs to one user, expires, works once, is
 * replaced by the next code, and is limited per user.
 */
#include "LoginThrottle.h"
#include "PasswordReset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = LoginThrottle::Clock;

// Steps of failed (F) and successful (S) logins, each from a peer on an account, one
// second apart; then what the next login of (peer, user) meets.
struct Step { char what; const char *peer; const char *user; };
// One table row: the history, then the peer and user of the login that is checked.
struct Case
{
    const char *name;
    std::vector<Step> steps;
    const char *peer;
    const char *user;
    bool refused;
    LoginThrottle::Millis wait;   // refused: still to wait; else: how long the check is held
};

TEST(LoginThrottleTest, FailuresSlowThePeerMoreAndMoreAndTheAccountOnlyALittle)
{
    // Builds n identical failed steps for one peer and one account.
    const auto failures = [](int n, const char *peer, const char *user) {
        return std::vector<Step>(size_t(n), Step{'F', peer, user});
    };
    // Takes a by value, so the caller's vector is left as it was.
    auto plus = [](std::vector<Step> a, const std::vector<Step> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Worked waits: the sixth failure costs 1 s, the seventh 2 s, the eighth 4 s and the ninth 8
    // s. The check comes 1 s after the last failure, so seven failures leave 1000 ms and nine
    // leave 7000 ms. Eight failures across accounts a and b leave 3000 ms. In the last case, 5 + 2
    // failures on victim leave 1000 ms, because the success on mine removed none of them.
    const Case cases[] = {
        {"a few typing errors cost nothing", failures(5, "10.0.0.1", "demo"), "10.0.0.1", "demo", false, 0ms},
        // The last failure was 1 s before the next login: what is left of its wait.
        {"the sixth failure makes the peer wait", failures(6, "10.0.0.1", "demo"), "10.0.0.1", "demo", true, 0ms},
        {"the seventh a second", failures(7, "10.0.0.1", "demo"), "10.0.0.1", "demo", true, 1000ms},
        {"each further one doubles it", failures(9, "10.0.0.1", "demo"), "10.0.0.1", "demo", true, 7000ms},
        {"up to a cap", failures(30, "10.0.0.1", "demo"), "10.0.0.1", "demo", true, 15min - 1s},
        {"a wait is the peer's, not the account's owner's", failures(30, "10.0.0.1", "demo"), "10.0.0.2", "demo",
         false, 2000ms},
        {"the account's checks are held a little", failures(7, "10.0.0.1", "demo"), "10.0.0.2", "demo", false, 500ms},
        {"guesses at other accounts count for the peer", plus(failures(4, "10.0.0.1", "a"), failures(4, "10.0.0.1", "b")),
         "10.0.0.1", "c", true, 3000ms},
        {"a success forgives the peer's failures on that account",
         plus(failures(5, "10.0.0.1", "demo"), {{'S', "10.0.0.1", "demo"}, {'F', "10.0.0.1", "demo"}}), "10.0.0.1",
         "demo", false, 0ms},
        {"but not those on other accounts, so a guesser's own login wipes out nothing",
         plus(plus(failures(5, "10.0.0.1", "victim"), {{'S', "10.0.0.1", "mine"}}), failures(2, "10.0.0.1", "victim")),
         "10.0.0.1", "victim", true, 1000ms},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LoginThrottle throttle;
        Clock::time_point now{};
        // The clock starts a day past its epoch, and every case begins from the same point.
        now += 24h;
        for (const Step &s : c.steps) {
            now += 1s;
            // Failures carry their time; a success is recorded without one.
            if (s.what == 'F')
                throttle.failed(QString::fromLatin1(s.peer), QString::fromLatin1(s.user), now);
            else
                throttle.succeeded(QString::fromLatin1(s.peer), QString::fromLatin1(s.user));
        }
        // The checked login comes one second after the last step, like the steps themselves.
        now += 1s;
        const auto a = throttle.admit(QString::fromLatin1(c.peer), QString::fromLatin1(c.user), now);
        // A refused case with 0 ms means the one-second wait of the sixth failure has just run
        // out, so admit must already let the login through.
        if (c.refused && c.wait == 0ms) {
            EXPECT_FALSE(a.refused);   // the one-second wait has just run out
            continue;
        }
        EXPECT_EQ(a.refused, c.refused);
        EXPECT_EQ(a.wait.count(), c.wait.count());
    }
}

TEST(LoginThrottleTest, FailuresAreForgottenAfterAWhileAndTheTablesStayBounded)
{
    LoginThrottlePolicy policy;
    // A small cap, so the 5000 peers below overflow the tables many times over.
    policy.maxTracked = 100;
    LoginThrottle throttle(policy);
    Clock::time_point now{};
    now += 24h;
    // Eight failures at one instant give a 4 s wait, so a login 1 s later is refused.
    for (int i = 0; i < 8; ++i)
        throttle.failed(QStringLiteral("10.0.0.1"), QStringLiteral("demo"), now);
    EXPECT_TRUE(throttle.admit(QStringLiteral("10.0.0.1"), QStringLiteral("demo"), now + 1s).refused);
    // Past its wait and the memory, the peer starts again with free failures.
    now += 31min;
    EXPECT_FALSE(throttle.admit(QStringLiteral("10.0.0.1"), QStringLiteral("demo"), now).refused);
    // The count has started again, and a single failure is within the five that cost nothing.
    throttle.failed(QStringLiteral("10.0.0.1"), QStringLiteral("demo"), now);
    EXPECT_FALSE(throttle.admit(QStringLiteral("10.0.0.1"), QStringLiteral("demo"), now).refused);

    // Thousands of addresses at once: the recent guesser is still held back.
    for (int i = 0; i < 5000; ++i)
        throttle.failed(QStringLiteral("10.1.%1.%2").arg(i / 256).arg(i % 256), QStringLiteral("x%1").arg(i), now);
    // Seven failures at +1 s give a 2 s wait; at +2 s, 1 s of it is left, so the login is refused
    // even after the flood.
    for (int i = 0; i < 7; ++i)
        throttle.failed(QStringLiteral("10.0.0.9"), QStringLiteral("demo"), now + 1s);
    EXPECT_TRUE(throttle.admit(QStringLiteral("10.0.0.9"), QStringLiteral("demo"), now + 2s).refused);
}

TEST(PasswordResetsTest, ACodeWorksOnceForItsUserBeforeItExpires)
{
    // The test below shows the two arguments at work: a code expires after one hour, and one user
    // gets at most three codes per hour.
    PasswordResets resets(std::chrono::hours(1), 3);
    Clock::time_point now{};
    now += 24h;
    const auto code = resets.issue(QStringLiteral("demo"), now);
    ASSERT_TRUE(code);
    // A code has at least 32 characters; the cut-short probe of 31 characters must fail.
    EXPECT_GE(code->size(), 32);
    const auto other = resets.issue(QStringLiteral("ann"), now);
    ASSERT_TRUE(other);
    EXPECT_NE(*code, *other);

    struct Probe { const char *what; QString user; QString code; Clock::time_point at; bool valid; };
    const Probe probes[] = {
        {"its own", QStringLiteral("demo"), *code, now + 59min, true},
        {"as typed, in capitals", QStringLiteral("demo"), code->toUpper() + QLatin1Char(' '), now, true},
        {"expired", QStringLiteral("demo"), *code, now + 1h, false},
        {"another user's", QStringLiteral("demo"), *other, now, false},
        {"for another user", QStringLiteral("ann"), *code, now, false},
        {"empty", QStringLiteral("demo"), QString(), now, false},
        {"cut short", QStringLiteral("demo"), code->left(31), now, false},
    };
    for (const Probe &p : probes)
        EXPECT_EQ(resets.valid(p.user, p.code, p.at), p.valid) << p.what;

    // Redeeming uses the code up, so the second redeem fails, while ann's code stays valid.
    EXPECT_TRUE(resets.redeem(QStringLiteral("demo"), *code, now + 1min));
    EXPECT_FALSE(resets.redeem(QStringLiteral("demo"), *code, now + 2min)) << "used twice";
    EXPECT_TRUE(resets.valid(QStringLiteral("ann"), *other, now + 2min));

    // A new code replaces the one before; the owner's mailbox gets three an hour at most.
    const auto second = resets.issue(QStringLiteral("ann"), now + 3min);
    ASSERT_TRUE(second);
    EXPECT_FALSE(resets.valid(QStringLiteral("ann"), *other, now + 3min));
    EXPECT_TRUE(resets.issue(QStringLiteral("ann"), now + 4min));
    EXPECT_FALSE(resets.issue(QStringLiteral("ann"), now + 5min));
    EXPECT_TRUE(resets.issue(QStringLiteral("ann"), now + 61min));
}

} // namespace
