// The class registry's ProgID lookups, the OPC variant's conversions and
// the layer's creation of servers.
#include <gtest/gtest.h>

#include "platform/com_class_registry.h"
#include "platform/opc_layer.h"
#include "platform/tests/support/temp_folder.h"

using platform::ComClassInfo;
using platform::ComClassRegistry;
using platform::OpcVariant;

namespace {

ComClassInfo Class(const char* id, const char* progId, const char* independent, const char* curVer,
                   const char* location) {
    ComClassInfo info;
    info.classId = id;
    info.progId = progId;
    info.versionIndependentProgId = independent;
    info.curVer = curVer;
    info.kind = platform::ComServerKind::InProcess;
    info.location = location;
    return info;
}

TEST(ComProgIds, CurrentAndVersionIndependentProgIds) {
    TempFolder folder;
    const ComClassRegistry registry(folder.Root());
    ASSERT_TRUE(registry
                    .Register(Class("{00000000-0000-4000-8000-000000000001}", "Vendor.Server.1",
                                    "Vendor.Server", "Vendor.Server.2", "\"/opt/a b/srv\"  "))
                    .ok());
    ASSERT_TRUE(registry
                    .Register(Class("{00000000-0000-4000-8000-000000000002}", "Vendor.Server.2",
                                    "Vendor.Server", "", "/opt/srv2/Automation"))
                    .ok());
    ASSERT_TRUE(
        registry
            .Register(Class("{00000000-0000-4000-8000-000000000003}", "Lone.Server.1", "", "", ""))
            .ok());
    EXPECT_EQ(registry.FindByProgId("Vendor.Server.1")->curVer, "Vendor.Server.2");
    EXPECT_EQ(registry.GetCurrentProgID("vendor.server"), "Vendor.Server.2");
    EXPECT_EQ(registry.GetCurrentProgID("Lone.Server.1"), "Lone.Server.1");
    EXPECT_EQ(registry.GetCurrentProgID("Lone.Server"), std::nullopt);
    EXPECT_EQ(registry.GetVersionIndependentProgID("Vendor.Server.2"), "Vendor.Server");
    EXPECT_EQ(registry.GetVersionIndependentProgID("Lone.Server.1"), std::nullopt);
    EXPECT_FALSE(
        registry.Register(Class("{00000000-0000-4000-8000-000000000004}", "A.1", "", "B\n", ""))
            .ok());
}

TEST(OpcVariantConversion, TextAndNumbersBothWays) {
    struct Case {
        OpcVariant from;
        VARTYPE to;
        const char* separator;
        HRESULT hr;
        OpcVariant expected;
    };
    const Case cases[] = {
        {OpcVariant::Text("12,5"), VT_R8, ",", S_OK, OpcVariant::Double(12.5)},
        {OpcVariant::Text("12.5"), VT_R8, ",", DISP_E_TYPEMISMATCH, {}},
        {OpcVariant::Text(" -3.25E2 "), VT_R8, ".", S_OK, OpcVariant::Double(-325)},
        {OpcVariant::Text("2,5"), VT_I4, ",", S_OK, OpcVariant::Int(VT_I4, 2)},
        {OpcVariant::Text("3,5"), VT_I4, ",", S_OK, OpcVariant::Int(VT_I4, 4)},
        {OpcVariant::Text("40000"), VT_I2, ".", DISP_E_OVERFLOW, {}},
        {OpcVariant::Text("-1"), VT_UI2, ".", DISP_E_OVERFLOW, {}},
        {OpcVariant::Text(""), VT_I4, ".", DISP_E_TYPEMISMATCH, {}},
        {OpcVariant::Text("true"), VT_BOOL, ".", S_OK, OpcVariant::Bool(true)},
        {OpcVariant::Text("0"), VT_BOOL, ".", S_OK, OpcVariant::Bool(false)},
        {OpcVariant::Text("1,25"), VT_CY, ",", S_OK, OpcVariant::Currency(12500)},
        {OpcVariant::Text("Kessel"), VT_BSTR, ",", S_OK, OpcVariant::Text("Kessel")},
        {OpcVariant::Double(12.5), VT_BSTR, ",", S_OK, OpcVariant::Text("12,5")},
        {OpcVariant::Float(0.1f), VT_BSTR, ".", S_OK, OpcVariant::Text("0.1")},
        {OpcVariant::Currency(-5), VT_BSTR, ",", S_OK, OpcVariant::Text("-0,0005")},
        {OpcVariant::Int(VT_I4, 300), VT_UI1, ".", DISP_E_OVERFLOW, {}},
        {OpcVariant::UInt(VT_UI8, 18446744073709551615ULL), VT_I8, ".", DISP_E_OVERFLOW, {}},
        {OpcVariant::Null(), VT_BSTR, ".", DISP_E_TYPEMISMATCH, {}},
        {OpcVariant::Array(VT_I4, {OpcVariant::Int(VT_I4, 1)}),
         VT_BSTR,
         ".",
         DISP_E_TYPEMISMATCH,
         {}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        OpcVariant out;
        EXPECT_EQ(cases[i].from.ChangeType(cases[i].to, out, cases[i].separator), cases[i].hr) << i;
        if (SUCCEEDED(cases[i].hr)) {
            EXPECT_EQ(out, cases[i].expected) << i;
        }
    }
}

TEST(OpcLayer, AutomationConnectsOnlyToServersWithABackend) {
    TempFolder folder;
    const ComClassRegistry registry(folder.Root());
    ASSERT_TRUE(registry
                    .Register(Class("{00000000-0000-4000-8000-0000000000A1}", "Plant.Server.1",
                                    "Plant.Server", "", "/usr/lib/plant"))
                    .ok());
    platform::ComPtr<IOPCAutoServer> automation;
    ASSERT_EQ(platform::CreateOpcAutomation(registry, automation.Out()), S_OK);
    EXPECT_EQ(automation->Connect("Plant.Server", ""), static_cast<HRESULT>(0x80080005));
    EXPECT_EQ(automation->Connect("Other.Server", ""), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(automation->Connect("Plant.Server", "far-away"), RPC_E_SERVER_UNAVAILABLE);
    OpcVariant servers;
    ASSERT_EQ(automation->GetOPCServers("", &servers), S_OK);
    EXPECT_TRUE(servers.Elements().empty()) << "a class without a backend is no server";
    platform::ComPtr<IOPCGroups> groups;
    EXPECT_EQ(automation->get_OPCGroups(groups.Out()), E_FAIL) << "not connected";
}

} // namespace
