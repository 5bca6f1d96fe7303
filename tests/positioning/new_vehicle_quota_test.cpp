#include "NewVehicleQuota.h"

#include <gtest/gtest.h>

namespace {
namespace new_vehicle_quota_test {

int admittedOf(NewVehicleQuota& quota, const std::string& address, int tries, std::int64_t at) {
    int admitted = 0;
    for (int i = 0; i < tries; ++i)
        admitted += quota.admit(address, at).admitted;
    return admitted;
}

TEST(NewVehicleQuota, AFloodStopsAtTheQuotaAndTheBucketFillsAgainOverAnHour) {
    NewVehicleQuota quota;
    quota.setPerHour(10);
    const std::int64_t t0 = 1'700'000'000;
    EXPECT_EQ(admittedOf(quota, "203.0.113.5", 50, t0), 10);
    EXPECT_EQ(admittedOf(quota, "198.51.100.7", 3, t0), 3) << "another address has a quota of its own";
    EXPECT_EQ(admittedOf(quota, "203.0.113.5", 5, t0 + 359), 0) << "a tenth of an hour not yet over";
    EXPECT_EQ(admittedOf(quota, "203.0.113.5", 5, t0 + 360), 1);
    EXPECT_EQ(admittedOf(quota, "203.0.113.5", 50, t0 + 360 + 1800), 5);
    EXPECT_EQ(admittedOf(quota, "203.0.113.5", 50, t0 + 360 + 1800 + 100 * 3600), 10)
        << "never more than the quota";
    EXPECT_EQ(admittedOf(quota, "203.0.113.5", 5, t0), 0) << "a clock set back gives nothing back";
}

TEST(NewVehicleQuota, RefusalsWriteALineAMinuteTellingHowManyItStandsFor) {
    NewVehicleQuota quota;
    quota.setPerHour(1);
    ASSERT_TRUE(quota.admit("a", 0).admitted);
    const NewVehicleQuota::Verdict first = quota.admit("a", 0);
    EXPECT_FALSE(first.admitted);
    EXPECT_TRUE(first.logLine);
    EXPECT_EQ(first.events, 1);
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(quota.admit("a", 0).logLine);
    EXPECT_TRUE(quota.admit("b", 0).admitted);
    EXPECT_TRUE(quota.admit("b", 0).logLine) << "each address has its own line";
}

TEST(NewVehicleQuota, NoQuotaAtZeroAndTheAddressesAreBounded) {
    NewVehicleQuota none;
    none.setPerHour(0);
    EXPECT_EQ(admittedOf(none, "a", 1000, 0), 1000);
    EXPECT_EQ(none.addresses(), 0u);

    NewVehicleQuota quota;
    quota.setPerHour(1);
    for (std::size_t i = 0; i < NewVehicleQuota::Addresses + 10; ++i)
        quota.admit("10.0." + std::to_string(i), 0);
    EXPECT_EQ(quota.addresses(), NewVehicleQuota::Addresses);
    // The oldest went first: the first address starts afresh, the newest keeps its count.
    EXPECT_TRUE(quota.admit("10.0.0", 0).admitted);
    EXPECT_FALSE(quota.admit("10.0." + std::to_string(NewVehicleQuota::Addresses + 9), 0).admitted);
}

} // namespace new_vehicle_quota_test
} // namespace
