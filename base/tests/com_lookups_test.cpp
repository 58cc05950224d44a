// The class lookups over class files the test writes: the server path's
// cleaning with a folder macro, the CurVer fall-back, unknown names, a long
// path and a class file whose id is broken.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/com_lookups.h"
#include "platform/com_class_registry.h"
#include "platform/tests/support/temp_folder.h"

namespace {

using platform::ComClassInfo;
using platform::ComClassRegistry;

// Builds one registry entry in a single expression, so the fixture can list its classes as a
// table. An empty argument leaves that value blank, which is how the rows below get a class
// without a CurVer or a location.
ComClassInfo Class(const char* id, const char* progId, const char* independent, const char* curVer,
                   const std::string& location, platform::ComServerKind kind) {
    ComClassInfo info;
    info.classId = id;
    info.progId = progId;
    info.versionIndependentProgId = independent;
    info.curVer = curVer;
    info.kind = kind;
    info.location = location;
    return info;
}

class ComLookups : public ::testing::Test {
protected:
    // A class that is refused here is a fatal failure, and GoogleTest then skips the test body
    // instead of running lookups against a half-filled registry.
    void SetUp() override {
        using platform::ComServerKind;
        // Classes 1 and 2 share one version-independent ProgID, and the CurVer of class 1 names
        // class 2. Their locations differ on purpose: one has outer blanks, quotes, a macro and a
        // switch after a space, the other has the switch twice with no space before it. The last
        // id ends in a letter so that its case can be varied.
        for (const ComClassInfo& info : {
                 Class("{00000000-0000-4000-8000-000000000001}", "Vendor.Server.1", "Vendor.Server",
                       "Vendor.Server.2", "  \"%ProgramFiles%/a b/srv\" /Automation ",
                       ComServerKind::LocalServer),
                 Class("{00000000-0000-4000-8000-000000000002}", "Vendor.Server.2", "Vendor.Server",
                       "", "/opt/srv2/Automation/Automation", ComServerKind::LocalServer),
                 Class("{00000000-0000-4000-8000-000000000003}", "Lone.Server.1", "", "", "",
                       ComServerKind::InProcess),
                 Class("{00000000-0000-4000-8000-000000000004}", "Old.Server.3", "Old.Server", "",
                       "/usr/lib/old.so", ComServerKind::InProcess),
                 Class("{00000000-0000-4000-8000-00000000000A}", "Long.Server.1", "", "",
                       LongPath(), ComServerKind::InProcess),
             }) {
            ASSERT_TRUE(m_registry.Register(info).ok());
        }
    }
    // 5 + 300 + 7 = 312 characters, well past the 254 that the long-path row is about.
    static std::string LongPath() { return "/opt/" + std::string(300, 'x') + "/lib.so"; }

    // Must stay declared before the registry, which takes the folder's root in its initializer and
    // is destroyed first.
    TempFolder m_folder;
    ComClassRegistry m_registry{m_folder.Root()};
};

TEST_F(ComLookups, ServerPathsCurrentAndVersionIndependentProgIds) {
    struct Row {
        const char* what;
        const char* name;
        bool found;
        // In the path table this value is compared only for rows with found set; in the ProgID
        // table a miss compares it too.
        std::string expected;
    };
    // The first row loses its blanks, quotes and switch, and its macro becomes /opt; the second
    // shrinks from /opt/srv2/Automation/Automation to /opt/srv2.
    const std::vector<Row> paths = {
        {"quoted local server with the switch and a macro", "Vendor.Server.1", true,
         "/opt/a b/srv"},
        {"by class id, every switch removed", "{00000000-0000-4000-8000-000000000002}", true,
         "/opt/srv2"},
        {"class id in lower case", "{00000000-0000-4000-8000-00000000000a}", true, LongPath()},
        {"a path longer than 254 characters is read whole", "Long.Server.1", true, LongPath()},
        {"no location", "Lone.Server.1", false, ""},
        {"unknown ProgID", "No.Server", false, ""},
        {"unknown class id", "{00000000-0000-4000-8000-0000000000FF}", false, ""},
        {"broken class id", "{0000-0000}", false, ""},
    };
    for (const Row& row : paths) {
        // A marker value, so that a failed lookup which still writes to its output is noticed.
        std::string path = "unchanged";
        EXPECT_EQ(GetComServerPath(m_registry, row.name, path), row.found) << row.what;
        EXPECT_EQ(path, row.found ? row.expected : "unchanged") << row.what;
    }
    // The first row also asks in lower case. Old.Server belongs to class 4, whose CurVer is blank,
    // so the answer is that class's own ProgID.
    const std::vector<Row> current = {
        {"CurVer", "vendor.server", true, "Vendor.Server.2"},
        {"CurVer missing: the class's ProgID", "Old.Server", true, "Old.Server.3"},
        {"a versioned ProgID stands for itself", "Lone.Server.1", true, "Lone.Server.1"},
        {"unknown", "Lone.Server", false, ""},
    };
    for (const Row& row : current) {
        std::string result;
        EXPECT_EQ(GetCurrentProgID(m_registry, row.name, result), row.found) << row.what;
        EXPECT_EQ(result, row.expected) << row.what;
    }
    std::string independent;
    EXPECT_TRUE(GetVersionIndependentProgID(m_registry, "Vendor.Server.2", independent));
    EXPECT_EQ(independent, "Vendor.Server");
    // Emptied so that the last check proves that neither failed call wrote anything.
    independent.clear();
    // This class exists but has no version-independent ProgID; the answer is the same as for an
    // unknown name.
    EXPECT_FALSE(GetVersionIndependentProgID(m_registry, "Lone.Server.1", independent));
    EXPECT_FALSE(GetVersionIndependentProgID(m_registry, "No.Server", independent));
    EXPECT_EQ(independent, "");
}

TEST_F(ComLookups, AClassFileWithABrokenIdIsNeverHalfRead) {
    // Each id breaks one rule: 11 digits in the last group, 13 digits there, a plus for a hyphen,
    // no braces, and a G among the hex digits.
    for (const char* id :
         {"{00000000-0000-4000-8000-00000000000}", "{00000000-0000-4000-8000-0000000000066}",
          "{00000000+0000-4000-8000-000000000006}", "00000000-0000-4000-8000-000000000006",
          "{0000000G-0000-4000-8000-000000000006}"}) {
        {
            // The file name carries a well-formed id in each pass, so only the ClassId line can
            // cause the refusal. The inner block closes the stream, and so flushes the text,
            // before the lookups read the file.
            std::ofstream out(m_folder.Path("{00000000-0000-4000-8000-000000000006}.class"));
            out << "[Class]\nClassId=" << id
                << "\nProgId=Broken.Server.1\nKind=inproc\nLocation=/opt/broken.so\n";
        }
        std::string path;
        EXPECT_FALSE(GetComServerPath(m_registry, "Broken.Server.1", path)) << id;
        EXPECT_FALSE(m_registry.FindByClassId("{00000000-0000-4000-8000-000000000006}").has_value())
            << id;
        // The recorded reason tells a refused file from a class that simply is not there.
        EXPECT_NE(m_registry.GetLastRefusal().find("is no class id"), std::string::npos)
            << m_registry.GetLastRefusal();
    }
    // Registering applies the same rule, so a short id is turned down before it can become a class
    // file.
    EXPECT_FALSE(
        ComClassRegistry(m_folder.Root())
            .Register(Class("{1234}", "Short.1", "", "", "/x", platform::ComServerKind::InProcess))
            .ok());
}

} // namespace
