// The about box: what it shows for each picture text and version block, the
// company file beside its picture, hostile files, and its light colours.
#include <QImage>

#include <gtest/gtest.h>

#include "components/panterin/about_dlg.h"
#include "components/panterin/panterin.h"
#include "components/panterin/pictures.h"
#include "components/panterin/tests/panterin_test_support.h"
#include "platform/tests/support/temp_folder.h"
#include "widgets/label.h"
#include "widgets/tests/support/screenshot_writer.h"

namespace {

using panterin::AboutContent;
using panterin::DialogMethods;
using panterin::Environment;
using panterin_test::MakeBitmap;
using panterin_test::WriteText;

// A version block of the test's own: ProductName, FileDescription,
// ProductVersion, FileVersion, LegalCopyright, CompanyName, Comments.
Environment WithVersionBlock(const std::string& libraryFolder, std::vector<std::string> block) {
    // Everything but the version reader comes from the library folder's own environment, so the
    // rest of the lookup runs as it normally does.
    Environment environment = Environment::ForLibrary(libraryFolder);
    // The reader holds its own copy of the block, so it stays valid after this function has
    // returned. It ignores the file name: whatever file is asked about has the same block.
    environment.versionReader = [block](const char*, std::vector<std::string>& names) {
        // Returning 0 with the names untouched plays a file without version data, the case that
        // falls back to file name and folder.
        if (block.empty())
            return 0;
        names = block;
        return static_cast<int>(block.size());
    };
    return environment;
}

// Each test gets a fresh folder, so a picture or company file that one test writes is not found by
// another.
class AboutDlg : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return m_folder.Path(name); }
    TempFolder m_folder;
};

// Checks how the picture text is read: the digits after "#" become the resource number, and a
// closing "!" asks for light colours. "#103!" gives 103 and light, "#5" gives 5 without light, and
// both "#" and the empty text give 0.
TEST_F(AboutDlg, PictureTextsChooseThePicture) {
    struct Case {
        const char* altImagePath;
        int resource;
        bool light;
    };
    const Case cases[] = {
        {"#0!", 2, true}, {"#", 0, false}, {"#5", 5, false}, {"#103!", 103, true}, {"", 0, false},
    };
    // Neither the program nor an ABOUT.BMP is written in this test, so the text alone decides and
    // the picture file stays empty.
    const DialogMethods methods(Environment::ForLibrary(Path("lib")), false);
    for (const Case& c : cases) {
        const AboutContent content = methods.BuildAboutContent(Path("prog"), c.altImagePath);
        EXPECT_TRUE(content.pictureFile.empty()) << c.altImagePath;
        EXPECT_EQ(content.pictureResource, c.resource) << c.altImagePath;
        EXPECT_EQ(content.lightColors, c.light) << c.altImagePath;
    }
    // "#0!" is the calling program's bitmap 2; "#" alone the own picture.
    AboutContent content = methods.BuildAboutContent(Path("prog"), "#0!");
    EXPECT_EQ(panterin::AboutPicture(content, 2), panterin::LoadResourcePicture(2));
    // Two null images compare equal, so without this check the comparison above would also pass if
    // the resource failed to load.
    EXPECT_FALSE(panterin::LoadResourcePicture(2).isNull());
    content = methods.BuildAboutContent(Path("prog"), "#");
    EXPECT_EQ(panterin::AboutPicture(content, 2), panterin::OwnPicture(2));
}

TEST_F(AboutDlg, VersionBlockLines) {
    // The program file is written first because the version line checked below ends in a date.
    WriteText(Path("prog"), "x");
    const DialogMethods methods(
        WithVersionBlock(Path("lib"), {"Moltrane", "Moltrane", "4.8", "4.8.0.1",
                                       "(c) Valdrin\\nAlle", "Valdrin", "Kommentar"}),
        false);
    const AboutContent content = methods.BuildAboutContent(Path("prog"), "");
    // The product line joins the name with the product version 4.8, while the version line further
    // down uses the file version 4.8.0.1.
    EXPECT_EQ(content.product, "Moltrane 4.8");
    // A description equal to the product name is left out.
    EXPECT_EQ(content.description, "");
    EXPECT_EQ(content.version.rfind("Version 4.8.0.1 * ", 0), 0U) << content.version;
    // The date is not compared, only its length: 18 characters up to and including the blank after
    // the star, and 11 for a date like 01-Jan-2026, make 29.
    EXPECT_EQ(content.version.size(), std::string("Version 4.8.0.1 * 01-Jan-2026").size());
    // The block holds a backslash followed by the letter n, two characters and not a line feed.
    // They come out as one CR LF.
    EXPECT_EQ(content.copyright, "(c) Valdrin\r\nAlle");
    EXPECT_EQ(content.company, "Valdrin");
    EXPECT_EQ(content.comment, "Kommentar");
    EXPECT_EQ(content.title, "Info über");
    // A program with a version block gets a mail link even without a company file; the test
    // without a block expects an empty one.
    EXPECT_EQ(content.mail.rfind("mailto:", 0), 0U);

    const DialogMethods other(
        WithVersionBlock(Path("lib"), {"Moltrane", "Der Server", "4.8", "4.8.0.1", "", "", ""}),
        false);
    EXPECT_EQ(other.BuildAboutContent(Path("prog"), "").description, "Der Server");
}

TEST_F(AboutDlg, WithoutAVersionBlockTheFileNameAndFolder) {
    const DialogMethods methods(WithVersionBlock(Path("lib"), {}), false);
    // Neither the folder nor the file exists here. The product is still the name after the last
    // slash, with its case and extension kept, and the version line holds the folder.
    const AboutContent content = methods.BuildAboutContent(Path("bin/Prog.Name"), "#");
    EXPECT_EQ(content.product, "Prog.Name");
    EXPECT_EQ(content.version, Path("bin"));
    EXPECT_EQ(content.mail, "");
}

TEST_F(AboutDlg, AboutBitmapBesideTheProgramBringsTheCompanyFile) {
    ::mkdir(Path("bin").c_str(), 0700);
    // The program gets a folder of its own, since the bitmap and the company file are looked for
    // beside it.
    WriteText(Path("bin/prog"), "x");
    WriteText(Path("bin/ABOUT.BMP"), MakeBitmap(64, 48, 200, 40, 40));
    WriteText(Path("bin/company.inf"),
              "[Info]\nCompany1=Valdrin GmbH\nCompany2=Werk 2\n"
              "Copyright=(c) 2026\nComment=Hallo\nEMail=mailto:a@b.example\n"
              "WWW=https://b.example\n");
    const DialogMethods methods(Environment::ForLibrary(Path("lib")), false);
    // The text asks for a resource picture, yet the bitmap file beside the program is still
    // reported.
    const AboutContent content = methods.BuildAboutContent(Path("bin/prog"), "#0!");
    EXPECT_EQ(content.pictureFile, Path("bin/ABOUT.BMP"));
    // Company lines that the file does not set still add their CR LF, so the empty lines at the
    // end belong to the expected text.
    EXPECT_EQ(content.company, "Valdrin GmbH\r\nWerk 2\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n");
    EXPECT_EQ(content.copyright, "(c) 2026");
    EXPECT_EQ(content.comment, "Hallo");
    EXPECT_EQ(content.mail, "mailto:a@b.example");
    EXPECT_EQ(content.web, "https://b.example");
    // The name is looked for as written: a lower-case file is another file.
    ::rename(Path("bin/ABOUT.BMP").c_str(), Path("bin/about.bmp").c_str());
    // This relies on a file system that tells upper case from lower case.
    EXPECT_TRUE(methods.BuildAboutContent(Path("bin/prog"), "").pictureFile.empty());
}

TEST_F(AboutDlg, HostileCompanyFileAndBitmapGiveDefaults) {
    ::mkdir(Path("bin").c_str(), 0700);
    WriteText(Path("bin/prog"), "x");
    // A header that claims more pixels than the file holds.
    std::string lying = MakeBitmap(16, 16, 1, 2, 3);
    // Bytes 18 and 22 hold width and height. 8000 by 8000 pixels of 3 bytes would need 192,000,000
    // bytes, while the file has 54 for the header and 16 rows of 48, 822 in all.
    panterin_test::Put32(lying, 18, 8000);
    panterin_test::Put32(lying, 22, 8000);
    WriteText(Path("bin/ABOUT.BMP"), lying);
    WriteText(Path("bin/company.inf"), "[Info]\nCompany1=" + std::string(1024 * 1024, 'A') + "\n");
    EXPECT_TRUE(panterin::LoadBitmapFile(Path("bin/ABOUT.BMP")).isNull());
    std::string truncated = MakeBitmap(16, 16, 1, 2, 3);
    // Byte 2 holds the file size: the header now says 1,000,000 for 822 bytes.
    panterin_test::Put32(truncated, 2, 1000000);
    EXPECT_FALSE(panterin::IsConsistentBitmap(QByteArray::fromStdString(truncated)));
    EXPECT_FALSE(panterin::IsConsistentBitmap(QByteArray("BM")));
    // The good case has padded rows: 3 pixels take 9 bytes, filled up to 12, so the check must
    // count whole rows.
    EXPECT_TRUE(panterin::IsConsistentBitmap(QByteArray::fromStdString(MakeBitmap(3, 2, 1, 2, 3))));

    const DialogMethods methods(Environment::ForLibrary(Path("lib")), false);
    const AboutContent content = methods.BuildAboutContent(Path("bin/prog"), "");
    // The oversized company line, 1 MiB long, is dropped as a whole and not cut to a shorter text.
    EXPECT_EQ(content.company, "");
    EXPECT_EQ(content.copyright, "");
    EXPECT_EQ(panterin::AboutPicture(content, 2), panterin::OwnPicture(2));
    // The box opens all the same.
    CAboutDlg dialog(content);
    dialog.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.Label(212)->text(), QString());
}

TEST_F(AboutDlg, LightColoursAndLinks) {
    // The content is filled in by hand, so the colours and links are tested without any file
    // lookup.
    AboutContent content;
    content.title = "Info über";
    content.product = "Moltrane 4.8";
    content.mail = "mailto:support@valdrin.example";
    content.web = "https://www.valdrin.example";
    content.pictureResource = 2;
    content.lightColors = true;
    CAboutDlg light(content);
    EXPECT_EQ(light.Label(209)->GetTextColor(), 0xFFFFFFu);
    EXPECT_EQ(light.Label(216)->GetTextColor(), 0xFFFFFFu);
    // The two link labels, 206 for mail and 207 for the web, have a light colour of their own,
    // apart from the white of the other labels.
    EXPECT_EQ(light.Label(206)->GetTextColor(), 0x80FFFFu);
    EXPECT_EQ(light.Label(207)->GetTextColor(), 0x80FFFFu);
    EXPECT_TRUE(light.Label(209)->IsHollow());
    // The light box has been checked completely before the shared content changes for the dark
    // one.
    content.lightColors = false;
    CAboutDlg dark(content);
    EXPECT_EQ(dark.Label(206)->GetTextColor(), 0x800000u);
    EXPECT_EQ(dark.Label(206)->GetOpenTarget(), "mailto:support@valdrin.example");
    EXPECT_EQ(dark.Label(207)->cursor().shape(), Qt::PointingHandCursor);
    // The picture is stretched over the whole window: a corner shows it.
    dark.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dark));
    const QImage shot = dark.grab().toImage();
    const QImage picture = panterin::LoadResourcePicture(2);
    EXPECT_EQ(shot.pixelColor(1, 1), picture.pixelColor(0, 0));
}

TEST_F(AboutDlg, Screenshots) {
    ::mkdir(Path("bin").c_str(), 0700);
    WriteText(Path("bin/prog"), "x");
    const DialogMethods own(
        WithVersionBlock(Path("lib"), {"Moltrane", "Nachrichtenserver", "4.8", "4.8.0.1",
                                       "(c) Valdrin", "Valdrin GmbH", "Industrie"}),
        false);
    // The first two boxes are built before the bitmap and company file exist. Written earlier,
    // those files would replace the pictures that these two screenshots are meant to show.
    CAboutDlg plain(own.BuildAboutContent(Path("bin/prog"), "#"));
    EXPECT_FALSE(ScreenshotWriter::Write(plain, QStringLiteral("about_own_picture")).isEmpty());
    CAboutDlg light(own.BuildAboutContent(Path("bin/prog"), "#0!"));
    EXPECT_FALSE(ScreenshotWriter::Write(light, QStringLiteral("about_resource_light")).isEmpty());
    WriteText(Path("bin/ABOUT.BMP"), MakeBitmap(64, 48, 240, 220, 160));
    WriteText(Path("bin/company.inf"),
              "[Info]\nCompany1=Valdrin GmbH\nCompany2=Werk 2\nCopyright=(c) 2026\n"
              "Comment=Aus company.inf\nEMail=mailto:a@b.example\nWWW=https://b.example\n");
    CAboutDlg file(own.BuildAboutContent(Path("bin/prog"), ""));
    EXPECT_FALSE(ScreenshotWriter::Write(file, QStringLiteral("about_bitmap_company")).isEmpty());
}

} // namespace
