// The loss rule of the gateway's devices and the panel's loss monitor.

#include "device/loss_rule.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(LossRule, LostOnlyWhenAskedAndSilentForAWholeWindow) {
    struct Case {
        const char* what;
        int asked;
        int reads;
        bool linkDown;
        uint64_t checkAtMs;
        bool lost;
    };
    const std::vector<Case> cases = {
        {"asked, never answered", 2, 0, false, 1201, true},
        {"answered once", 3, 1, false, 1201, false},
        {"not asked: its line was busy", 0, 0, false, 1201, false},
        {"link down", 0, 0, true, 1201, true},
        {"window not over yet", 2, 0, false, 1200, false},
    };
    for (const Case& c : cases) {
        device::LossRule rule(1000, 0);  // 1.2 s window from 0
        for (int i = 0; i < c.asked; ++i) rule.Asked();
        for (int i = 0; i < c.reads; ++i) rule.Read();
        EXPECT_EQ(rule.Check(c.checkAtMs, c.linkDown), c.lost) << c.what;
    }
    // A window of 1.2 poll periods for slow devices; each check starts the next window.
    device::LossRule slow(5000, 0);
    slow.Asked();
    EXPECT_FALSE(slow.Check(5999, false));
    EXPECT_TRUE(slow.Check(6001, false));
    EXPECT_EQ(slow.DeadlineMs(), 6001u + 6000u);
    EXPECT_FALSE(slow.Check(6001u + 6001u, false));  // not asked since
}

// The panel's rule: its first check is due at once, then every 1.2 s.
TEST(LossRule, PanelRuleChecksAtOnceThenEveryWindow) {
    device::LossRule rule;
    EXPECT_TRUE(rule.Due(1));
    rule.Asked();
    EXPECT_TRUE(rule.Check(1, false));
    EXPECT_EQ(rule.DeadlineMs(), 1u + device::kLossCheckMs);
    EXPECT_FALSE(rule.Due(1 + device::kLossCheckMs));
    rule.Asked();
    rule.Read();
    EXPECT_FALSE(rule.Check(2 + device::kLossCheckMs, false));
}

}  // namespace
