/*
 * Exercises RegistryStore, which keeps registry-like keys and values in files under a folder, and
 * GetRegistryPathValue, which turns one full path into text. Each test gets a fresh store in its
 * own temporary folder. Values are written through the store and read back, or written to the
 * store's file by hand and then read, so both the interface and the file format are covered.
 */
#include "base/registry_values.h"

#include <gtest/gtest.h>

#include "platform/tests/support/temp_folder.h"

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class RegistryValuesTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_store = std::make_unique<RegistryStore>((m_folder / "registry").string());
    }

    // The order of the members matters: m_folder is initialized from m_temp, and m_store, declared
    // last, is destroyed before the folder object.
    TempFolder m_temp;
    const fs::path m_folder{m_temp.Root()};
    std::unique_ptr<RegistryStore> m_store;
};

TEST_F(RegistryValuesTest, ValuesRoundTripInEveryForm) {
    auto& store = *m_store;
    const auto root = RegistryRoot::LocalMachine;
    const std::string key = "Software\\Valdrin\\Moltrane";
    // The empty name addresses the key's default value.
    ASSERT_TRUE(store.SetString(root, key, "", "default text"));
    ASSERT_TRUE(store.SetString(root, key, "Padded", "  blanks around  "));
    // In the store's file a number is written with the prefix "dword:", so a string that starts
    // the same way must come back as a string.
    ASSERT_TRUE(store.SetString(root, key, "Tricky", "dword:looks like a number"));
    ASSERT_TRUE(store.SetString(root, key, "Path", "%HOME%/x", RegistryValueType::ExpandString));
    ASSERT_TRUE(store.SetDword(root, key, "Count", 0xFFFFFFFF));

    // Key and value names are found regardless of case, as "padded" shows below.
    EXPECT_TRUE(store.KeyExists(root, "software\\valdrin\\MOLTRANE"));
    EXPECT_FALSE(store.KeyExists(RegistryRoot::CurrentUser, key));
    EXPECT_EQ(store.GetValue(root, key, "")->text, "default text");
    EXPECT_EQ(store.GetValue(root, key, "padded")->text, "  blanks around  ");
    EXPECT_EQ(store.GetValue(root, key, "Tricky")->text, "dword:looks like a number");
    EXPECT_EQ(store.GetValue(root, key, "Tricky")->type, RegistryValueType::String);
    EXPECT_EQ(store.GetValue(root, key, "Path")->type, RegistryValueType::ExpandString);
    EXPECT_EQ(store.GetValue(root, key, "Count")->number, 0xFFFFFFFFu);
    EXPECT_FALSE(store.GetValue(root, key, "Missing"));

    ASSERT_TRUE(store.DeleteValue(root, key, "Count"));
    EXPECT_FALSE(store.GetValue(root, key, "Count"));
    ASSERT_TRUE(store.DeleteKey(root, key));
    EXPECT_FALSE(store.KeyExists(root, key));
}

TEST_F(RegistryValuesTest, PathValuesAsText) {
    auto& store = *m_store;
    const auto root = RegistryRoot::ClassesRoot;
    ASSERT_TRUE(store.SetString(root, "Valdrin.Moltrane.1\\CLSID", "", "{1234}"));
    ASSERT_TRUE(store.SetString(root, "Valdrin.Moltrane.1", "Name", "Moltrane"));
    ASSERT_TRUE(store.SetDword(root, "Valdrin.Moltrane.1", "Count", 42));
    ASSERT_TRUE(store.SetDword(root, "Valdrin.Moltrane.1", "All", 0xFFFFFFFF));
    // 126 characters are the longest text a path query returns. With 127 the result is empty, not
    // cut off.
    ASSERT_TRUE(store.SetString(root, "Valdrin.Moltrane.1", "Fits", std::string(126, 'a')));
    ASSERT_TRUE(store.SetString(root, "Valdrin.Moltrane.1", "TooLong", std::string(127, 'a')));
    ASSERT_TRUE(store.SetString(root, "Valdrin.Moltrane.1", "Vars", "%PATH%",
                                RegistryValueType::ExpandString));
    ASSERT_TRUE(store.SetString(RegistryRoot::LocalMachine, "Software\\X", "Name", "machine"));

    struct Case {
        const char* path;
        std::string expected;
    };
    // The last part of a path may name a value or a key; for a key its default value is given. A
    // slash may stand before the value name. Numbers read as signed, so 0xFFFFFFFF becomes "-1".
    // The root must be spelled in capitals, although key names in the store ignore case.
    const Case cases[] = {
        {"HKEY_CLASSES_ROOT\\Valdrin.Moltrane.1\\CLSID", "{1234}"}, // a key's default value
        {"HKEY_CLASSES_ROOT\\Valdrin.Moltrane.1\\Name", "Moltrane"},
        {"HKEY_CLASSES_ROOT\\Valdrin.Moltrane.1/Name", "Moltrane"},
        {"HKEY_CLASSES_ROOT\\Valdrin.Moltrane.1\\Count", "42"},
        {"HKEY_CLASSES_ROOT\\Valdrin.Moltrane.1\\All", "-1"},
        {"HKEY_CLASSES_ROOT\\Valdrin.Moltrane.1\\Fits", std::string(126, 'a')},
        {"HKEY_CLASSES_ROOT\\Valdrin.Moltrane.1\\TooLong", ""},
        {"HKEY_CLASSES_ROOT\\Valdrin.Moltrane.1\\Vars", "%PATH%"},
        {"HKEY_CLASSES_ROOT\\Valdrin.Moltrane.1\\Missing", ""},
        {"HKEY_CLASSES_ROOT\\Valdrin.Moltrane.1", ""}, // the key has no default value
        {"HKEY_LOCAL_MACHINE\\Software\\X\\Name", "machine"},
        {"hkey_local_machine\\Software\\X\\Name", ""},
        {"HKEY_CURRENT_CONFIG\\Software\\X\\Name", ""},
        {"HKEY_LOCAL_MACHINE", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetRegistryPathValue(store, c.path), c.expected) << c.path;
}

TEST_F(RegistryValuesTest, HandWrittenStoreIsRead) {
    fs::create_directories(m_folder / "registry");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the first query. The store was constructed earlier, in SetUp, and must still see it.
    std::ofstream(m_folder / "registry" / "HKEY_CURRENT_USER.ini")
        << "; written by hand\n"
           "[Software\\Valdrin\\Maltrow]\n"
           "@ = viewer\n"
           "Server=host1\n"
           "Blob=hex:01,02\n"
           "Bad=dword:xyz\n";
    const RegistryStore& store = *m_store;
    EXPECT_EQ(GetRegistryPathValue(store, "HKEY_CURRENT_USER\\Software\\Valdrin\\Maltrow"),
              "viewer");
    EXPECT_EQ(GetRegistryPathValue(store, "HKEY_CURRENT_USER\\Software\\Valdrin\\Maltrow\\Server"),
              "host1");
    // Binary data has no text form here, but the store still reports its type.
    EXPECT_EQ(GetRegistryPathValue(store, "HKEY_CURRENT_USER\\Software\\Valdrin\\Maltrow\\Blob"),
              "");
    EXPECT_EQ(store.GetValue(RegistryRoot::CurrentUser, "Software\\Valdrin\\Maltrow", "Blob")->type,
              RegistryValueType::Binary);
    // A malformed number counts as a missing value, not as 0.
    EXPECT_FALSE(store.GetValue(RegistryRoot::CurrentUser, "Software\\Valdrin\\Maltrow", "Bad"));
}

} // namespace
