// The registry's look-ups with provider classes of each base:
// a sample object gives mask and capabilities, a class that cannot be made
// or whose constructor throws is registered with 0, the highest id follows
// created samples only, the first entry of an id answers, display texts
// come from the code texts of group 10 where the catalogue has one, and
// the image table covers every id, registered or not.
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/base/tests/support/test_providers.h"

namespace {

using provider_test::CTestIsdnProvider;
using provider_test::CTestModemProvider;
using provider_test::CTestOfflineProvider;

// A provider whose constructor fails.
class CThrowingProvider : public CTestOfflineProvider {
    DECLARE_CREATABLE_CLASS(CThrowingProvider)

public:
    CThrowingProvider() { throw std::runtime_error("no memory for the provider"); }
};
IMPLEMENT_CREATABLE_CLASS(CThrowingProvider, CTestOfflineProvider)

// A GSM type that offers "<<Gone>>" follow-ups and logs in and out.
class CGsmProvider : public CTestModemProvider {
    DECLARE_CREATABLE_CLASS(CGsmProvider)

public:
    std::uint16_t GetTypeId() const override { return 44; }
    std::string GetName() const override { return "SMS GSM"; }
    std::string GetDisplayName() const override { return "SMS GSM"; }
    std::uint32_t GetLineKindMask() const override { return kLineKindGsm; }
    std::uint32_t GetCapabilities() const override { return 1 | 8; }
};
IMPLEMENT_CREATABLE_CLASS(CGsmProvider, CTestModemProvider)

TEST(ProviderInfoArray, SamplesGiveMaskAndCapabilities) {
    provider_test::ProviderLineRig rig;
    CServiceProviderInfoArray registry;
    registry.Add(86, RUNTIME_CLASS(CTestModemProvider));
    registry.Add(82, RUNTIME_CLASS(CTestIsdnProvider));
    registry.Add(44, RUNTIME_CLASS(CGsmProvider));
    registry.Add(119, RUNTIME_CLASS(CThrowingProvider));
    registry.Add(115, nullptr);                        // class not built yet
    registry.Add(70, RUNTIME_CLASS(CServiceProviderAutomat)); // abstract: not creatable
    registry.Add(86, RUNTIME_CLASS(CTestOfflineProvider));    // a second entry of 86
    ASSERT_EQ(registry.GetSize(), 7);
    EXPECT_EQ(registry.Find(86), 0);
    EXPECT_EQ(registry.Find(44), 2);
    EXPECT_EQ(registry.Find(33), -1);

    EXPECT_EQ(registry.GetLineKindMask(86), 26U); // the first entry answers
    EXPECT_EQ(registry.GetName(86), "DialUpPager");
    EXPECT_TRUE(registry.IsIsdn(82));
    EXPECT_FALSE(registry.IsIsdn(86));
    EXPECT_TRUE(registry.IsGsm(44));
    EXPECT_FALSE(registry.IsGsm(82));
    EXPECT_TRUE(registry.HasCapability(44, 8));
    EXPECT_TRUE(registry.HasCapability(44, 2 | 1));
    EXPECT_FALSE(registry.HasCapability(44, 4));
    // Created samples only raise the highest id.
    EXPECT_EQ(registry.GetHighestId(), 86);
    for (const int type : {119, 115, 70}) {
        const CServiceProviderInfo entry = registry.GetAt(registry.Find(type));
        EXPECT_EQ(entry.m_nLineKindMask, 0) << type;
        EXPECT_EQ(entry.m_nCapabilities, 0U) << type;
        EXPECT_EQ(registry.Create(static_cast<std::uint16_t>(type)), nullptr) << type;
        EXPECT_EQ(registry.GetName(static_cast<std::uint16_t>(type)), "") << type;
        EXPECT_FALSE(registry.IsEnabled(static_cast<std::uint16_t>(type))) << type;
    }
    const auto made = registry.Create(82);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetTypeId(), 82);
    EXPECT_TRUE(made->IsKindOf(RUNTIME_CLASS(CServiceProviderAutomatIsdn)));
    EXPECT_EQ(registry.GetAt(-1).m_nTypeId, 0);
    EXPECT_EQ(registry.GetAt(7).m_pRuntimeClass, nullptr);
}

TEST(ProviderInfoArray, DisplayTextsPreferTheCodeTextsOfGroupTen) {
    provider_test::ProviderLineRig rig;
    CServiceProviderInfoArray registry;
    registry.Add(86, RUNTIME_CLASS(CTestModemProvider));
    registry.Add(53, RUNTIME_CLASS(CTestOfflineProvider));
    rig.Engine().codeTexts[{10, 53}] = "Meldungsdatei";
    rig.Engine().codeTexts[{10, 33}] = "Europolitan";
    EXPECT_EQ(registry.GetDisplayText(86), "DialUp Pager");
    EXPECT_EQ(registry.GetDisplayText(53), "Meldungsdatei");
    EXPECT_EQ(registry.GetDisplayText(33), ""); // not registered
    EXPECT_TRUE(registry.IsEnabled(53));
    rig.SetSetting("MessageFile", "Enabled", "0");
    EXPECT_FALSE(registry.IsEnabled(53));
}

TEST(ProviderInfoArray, TheImageTableCoversEveryId) {
    const std::map<int, int> listed = {
        {5, 1},   {6, 1},   {9, 1},   {10, 1},  {11, 1},  {12, 1},  {15, 1},  {17, 1},
        {18, 1},  {19, 1},  {22, 1},  {23, 1},  {24, 1},  {28, 1},  {31, 1},  {38, 1},
        {42, 1},  {59, 1},  {63, 1},  {65, 1},  {73, 1},  {74, 1},  {77, 1},  {83, 1},
        {85, 1},  {86, 1},  {87, 1},  {90, 1},  {91, 1},  {92, 1},  {2, 3},   {20, 3},
        {3, 4},   {4, 5},   {66, 5},  {16, 6},  {82, 6},  {35, 7},  {72, 7},  {37, 8},
        {43, 9},  {79, 9},  {88, 9},  {52, 10}, {80, 10}, {89, 10}, {97, 10}, {51, 11},
        {53, 12}, {54, 13}, {70, 14}, {78, 15}, {105, 15}, {100, 16}, {101, 16}, {106, 17},
        {107, 17}, {108, 17}, {0, 0},  {13, 0},
    };
    for (int id = -5; id <= 125; ++id) {
        const auto found = listed.find(id);
        const int expected = id < 0 || id > 119 ? 0 : found != listed.end() ? found->second : 2;
        EXPECT_EQ(CServiceProviderInfoArray::GetTypeImage(id), expected) << id;
    }
}

TEST(ProviderInfoArray, RegisteredValuesStandBesideRunTimeClasses) {
    CServiceProviderInfoArray registry;
    EXPECT_FALSE(registry.Register(0, {}));
    EXPECT_TRUE(registry.Register(7, {"Stand-in", 4, 2, {}}));
    EXPECT_TRUE(registry.Register(7, {"Stand-in 2", 8, 16, {}})); // replaces
    EXPECT_EQ(registry.GetSize(), 1);
    EXPECT_EQ(registry.GetDisplayText(7), "Stand-in 2");
    EXPECT_EQ(registry.GetLineKindMask(7), 16U);
    EXPECT_EQ(registry.Create(7), nullptr);
    registry.RemoveAll();
    EXPECT_EQ(registry.GetSize(), 0);
    EXPECT_EQ(registry.GetHighestId(), 0);
}

} // namespace
