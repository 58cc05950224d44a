// The services dialog over a real engine's registry, the types registered
// as the window program registers them: the ISDN-only types only with ISDN
// support, "Schließen" handing every check mark as one batch and any other
// close none, the access-number dialog's keys, its "&Standard", its refusal
// of what is no dial string and its read-only fields, the list's tab stop,
// and the screenshots.
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QListWidget>
#include <QPushButton>
#include <QTranslator>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "server/app/moltrane_app.h"
#include "server/engine/page_engine.h"
#include "server/setup/services_dialog.h"
#include "server/setup/tests/provider_page_test_support.h"
#include "widgets/tests/support/screenshot_writer.h"

using namespace provider_page_test;

namespace {

// Holds two engines, one with ISDN support and one without, each with its types registered, so a
// test can open the dialog over either and compare. Page settings and saves come from the base
// fixture.
class SetupProviderDlg : public ProviderPageTest {
protected:
    SetupProviderDlg() {
        for (const bool isdn : {false, true}) {
            CPageEngine& engine = Engine(isdn);
            // ISDN support is set first, because the list of offered types in the next statement
            // is built from what the engine then reports.
            engine.SetCapiDetected(isdn, false);
            engine.RegisterProviderTypes(CMoltraneApp::BuildOfferedProviderTypes(
                engine.HasCapi(), engine.HasCapiFax(), folder.Path("no-company.inf")));
        }
    }
    // The engine with or without ISDN support, its types offered as the
    // window program offers them.
    CPageEngine& Engine(bool isdn) { return isdn ? withIsdn : withoutIsdn; }
    // Display texts are looked up in the engine without ISDN, which suffices for types offered
    // either way, such as 7, 63 and 83.
    CServiceProviderInfoArray& Registry() { return Engine(false).GetProviders(); }
    ServicesDialogContext Services(bool isdn) {
        ServicesDialogContext context;
        context.providers = &Engine(isdn).GetProviders();
        context.isdnSupport = Engine(isdn).HasCapi();
        context.lineAccess = "0";
        context.lineAccessIsdn = "9";
        context.pages = Context();
        // The pages must use the same registry as the dialog, so the one from the base fixture is
        // replaced by the chosen engine's.
        context.pages.providers = context.providers;
        // Goes through the fixture's normal save and takes its count back afterwards, so that
        // access numbers are counted apart from the pages' saves.
        context.saveAccessNumber = [this](SettingChanges changes) {
            ++accessNumberSaves;
            Context().save(std::move(changes));
            --saves;
        };
        return context;
    }
    // The batch as the settings writer applies it.
    void Apply(const SettingChanges& changes) {
        Context().save(changes);
        --saves;
    }
    // Searches by the beginning of the text, since an entry goes on with its access number behind
    // the service's name. The result is null if no entry fits, and the item belongs to the list,
    // so it must not be used after the dialog is gone.
    static QListWidgetItem* Entry(CSetupProviderDlg& dialog, const std::string& start) {
        auto* list = dialog.findChild<QListWidget*>(QStringLiteral("c1130"));
        for (int row = 0; row < list->count(); ++row) {
            if (list->item(row)->text().startsWith(QString::fromStdString(start))) {
                return list->item(row);
            }
        }
        return nullptr;
    }
    // The access-number command works on the current entry, so a test selects one before it calls
    // OnAccessNumber().
    static void Select(CSetupProviderDlg& dialog, QListWidgetItem* item) {
        dialog.findChild<QListWidget*>(QStringLiteral("c1130"))->setCurrentItem(item);
    }
    int accessNumberSaves = 0;
    // The providers read their settings through the installed setup.
    ScopedSetup installed{setup};
    // Each engine installs itself for the providers: the later one first gone.
    CPageEngine withoutIsdn;
    CPageEngine withIsdn;
};

// Adds nothing to its base. It gives the tests of the access-number dialog a suite name of their
// own with the same engines.
class EditAccessNumberDlg : public SetupProviderDlg {};

// Reading /proc/self/fd needs a descriptor itself, which is counted along. This happens at each
// call alike, so two results can be compared although neither is the bare number.
int CountEntries(const char* folder) {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) {
        ++count;
    }
    return count;
}

} // namespace

TEST_F(SetupProviderDlg, IsdnOnlyTypesOnlyWithIsdnSupport) {
    const std::string voiceIsdn = Engine(true).GetProviders().GetDisplayText(66);
    // An empty text would be the beginning of any entry, and the search below would find something
    // in both dialogs.
    ASSERT_FALSE(voiceIsdn.empty());
    ASSERT_TRUE(Engine(true).GetProviders().IsIsdn(66));
    CSetupProviderDlg without(Services(false));
    CSetupProviderDlg with(Services(true));
    EXPECT_EQ(Entry(without, voiceIsdn), nullptr);
    EXPECT_NE(Entry(with, voiceIsdn), nullptr);
    EXPECT_GT(with.GetEntryCount(), without.GetEntryCount());
    // Type 83 is present without ISDN as well, so the missing entry above is not due to an empty
    // list.
    EXPECT_NE(Entry(without, Registry().GetDisplayText(83)), nullptr);
}

TEST_F(SetupProviderDlg, SchliessenHandsEveryCheckMarkAsOneBatchAndEscapeNone) {
    Seed("[ascom]\nEnabled=0\n");
    {
        CSetupProviderDlg dialog(Services(false));
        QListWidgetItem* ascom = Entry(dialog, Registry().GetDisplayText(83));
        ASSERT_NE(ascom, nullptr);
        EXPECT_EQ(ascom->checkState(), Qt::Unchecked);
        // The marks are changed before Escape, so there is something to discard. Without this step
        // the missing batch would prove little.
        dialog.OnDisableAll();
        dialog.show();
        // The key itself is sent and reject() is not called, so the dialog's own handling of
        // Escape is part of the test.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&dialog, &escape);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_EQ(dialog.TakeEnabledChanges(), std::nullopt);
        EXPECT_EQ(dialog.GetEntryCount(), 0) << "the objects go with the dialog";
    }
    EXPECT_EQ(ReadBack(folder, file, "ascom"), (Keys{{"Enabled", "0"}}));
    CSetupProviderDlg dialog(Services(false));
    // Read while the dialog is open, as the count falls to 0 when a dialog closes, seen in the
    // block above.
    const int entries = dialog.GetEntryCount();
    dialog.OnEnableAll();
    Entry(dialog, Registry().GetDisplayText(63))->setCheckState(Qt::Unchecked);
    dialog.accept();
    const std::optional<SettingChanges> changes = dialog.TakeEnabledChanges();
    ASSERT_TRUE(changes.has_value());
    // The batch has one change for each entry, including those whose mark is the same as in the
    // file.
    EXPECT_EQ(static_cast<int>(changes->size()), entries);
    Apply(*changes);
    // A check mark is the default and is stored as a missing key, so the Enabled=0 of ascom
    // disappears. Only a cleared mark, as for multitone, leaves a line.
    EXPECT_EQ(ReadBack(folder, file, "ascom"), Keys{});
    EXPECT_EQ(ReadBack(folder, file, "multitone"), (Keys{{"Enabled", "0"}}));
}

TEST_F(SetupProviderDlg, AccessNumberOkWritesThreeKeysStandardRemovesThemCheckMarkKept) {
    CSetupProviderDlg dialog(Services(false));
    const std::string d1 = Registry().GetDisplayText(7);
    QListWidgetItem* item = Entry(dialog, d1);
    ASSERT_NE(item, nullptr);
    const QString builtIn = item->text();
    EXPECT_TRUE(builtIn.contains(QStringLiteral(",    "))) << builtIn.toStdString();
    // The mark is cleared before the access number is edited, to see that rewriting the entry's
    // text does not reset it. It reaches the file only with the batch at the end.
    item->setCheckState(Qt::Unchecked);
    Select(dialog, item);
    EXPECT_TRUE(dialog.findChild<QPushButton*>(QStringLiteral("c1131"))->isEnabled());
    EXPECT_TRUE(dialog.findChild<QPushButton*>(QStringLiteral("c1132"))->isEnabled());

    // OK unchanged: the built-in number written all the same.
    dialog.runAccessNumber = [](CEditAccessNumberDlg& edit) {
        edit.accept();
        return edit.result();
    };
    dialog.OnAccessNumber();
    EXPECT_EQ(accessNumberSaves, 1);
    const Keys written = ReadBack(folder, file, "SMS D1");
    EXPECT_EQ(written.count("AccessNumber"), 1U);

    // A new number: the entry shows it and stays unchecked.
    dialog.runAccessNumber = [](CEditAccessNumberDlg& edit) {
        auto* number = edit.findChild<QLineEdit*>(QStringLiteral("c1123"));
        number->setText(QStringLiteral("2092599"));
        // Qt sends textEdited for typing but not for setText(), so the signal is sent by hand to
        // let the dialog treat the number as entered.
        Q_EMIT number->textEdited(number->text());
        edit.accept();
        return edit.result();
    };
    dialog.OnAccessNumber();
    EXPECT_TRUE(item->text().endsWith(QStringLiteral("2092599"))) << item->text().toStdString();
    EXPECT_EQ(item->checkState(), Qt::Unchecked);
    EXPECT_EQ(ReadBack(folder, file, "SMS D1").at("AccessNumber"), "2092599");

    // "&Standard": the keys removed and the built-in number shown again.
    dialog.runAccessNumber = [](CEditAccessNumberDlg& edit) {
        // The button closes the dialog by itself, so no accept() follows and its result is
        // returned as it stands.
        edit.findChild<QPushButton*>(QStringLiteral("c1125"))->click();
        return edit.result();
    };
    dialog.OnAccessNumber();
    EXPECT_EQ(ReadBack(folder, file, "SMS D1"), Keys{});
    EXPECT_EQ(item->text(), builtIn);

    dialog.accept();
    // What remains is Enabled=0 alone. The batch of check marks must not bring back the
    // access-number keys that were just removed.
    Apply(*dialog.TakeEnabledChanges());
    EXPECT_EQ(ReadBack(folder, file, "SMS D1"), (Keys{{"Enabled", "0"}}));
}

TEST_F(SetupProviderDlg, ADashAreaStaysReadOnlyAndStoredAndANoDialStringIsRefused) {
    // A dash as area code is a special value. The dialog shows it as an empty, read-only field,
    // and the dash itself has to survive a change of the number.
    Seed("[SMS D1]\nAccessCountryCode=49\nAccessAreaCode=-\nAccessNumber=1712092522\n");
    CSetupProviderDlg dialog(Services(false));
    QListWidgetItem* item = Entry(dialog, Registry().GetDisplayText(7));
    ASSERT_NE(item, nullptr);
    Select(dialog, item);
    // The first two start with values that contradict what is expected below, so the test fails if
    // the dialog is never run.
    bool areaReadOnly = false;
    QString areaShown = QStringLiteral("not opened");
    int refusedResult = -1;
    dialog.runAccessNumber = [&](CEditAccessNumberDlg& edit) {
        auto* area = edit.findChild<QLineEdit*>(QStringLiteral("c1122"));
        areaReadOnly = area->isReadOnly();
        areaShown = area->text();
        auto* number = edit.findChild<QLineEdit*>(QStringLiteral("c1123"));
        number->setText(QStringLiteral("12;AT"));
        Q_EMIT number->textEdited(number->text());
        // This first OK must be refused and leave the dialog open. Its result is noted at once,
        // because the second OK with a proper number overwrites it.
        edit.accept();
        refusedResult = edit.result();
        number->setText(QStringLiteral("2092599"));
        Q_EMIT number->textEdited(number->text());
        edit.accept();
        return edit.result();
    };
    dialog.OnAccessNumber();
    EXPECT_TRUE(areaReadOnly);
    EXPECT_EQ(areaShown, QString());
    EXPECT_NE(refusedResult, QDialog::Accepted);
    EXPECT_EQ(messages, (std::vector<std::string>{CEditAccessNumberDlg::kRefused}));
    // Two attempts were made within one run of the dialog, and only the second may reach the file.
    EXPECT_EQ(accessNumberSaves, 1) << "the refused number is not stored";
    EXPECT_EQ(
        ReadBack(folder, file, "SMS D1"),
        (Keys{{"AccessCountryCode", "49"}, {"AccessAreaCode", "-"}, {"AccessNumber", "2092599"}}));
    EXPECT_TRUE(item->text().endsWith(QStringLiteral("2092599"))) << item->text().toStdString();
}

TEST(ProviderListDelegate, ATabGoesOnToTheStopAtFourFifthsAndItsMultiples) {
    // The stop is four fifths of the width, rounded down: 400 gives 320, and 361 gives 288.8 and
    // so 288.
    EXPECT_EQ(CProviderListDelegate::TabStop(400), 320);
    EXPECT_EQ(CProviderListDelegate::TabStop(361), 288);
    QImage image(800, 20, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        // The painter lives in this block so that it has finished with the image before the pixels
        // are read.
        QPainter painter(&image);
        painter.setPen(Qt::black);
        CProviderListDelegate::DrawTabbedText(painter, 0, 320, image.rect(),
                                              QStringLiteral("Ab\tC\tD"));
    }
    // Finds the first column from the given one on that has a dark pixel, which is the left edge
    // of the next letter, or -1 if there is none. Light grey from smoothed edges does not count.
    const auto firstInk = [&](int from) {
        for (int x = from; x < image.width(); ++x) {
            for (int y = 0; y < image.height(); ++y) {
                if (qGray(image.pixel(x, y)) < 128) {
                    return x;
                }
            }
        }
        return -1;
    };
    // The search starts at 100 to pass over "Ab". The second tab leads to twice the stop, 640, and
    // not to 320 behind the C.
    const int second = firstInk(100);
    EXPECT_GE(second, 320);
    // Four pixels are allowed, as a letter's ink may begin slightly to the right of the position
    // it is drawn at.
    EXPECT_LE(second, 324);
    const int third = firstInk(second + 20);
    EXPECT_GE(third, 640);
    EXPECT_LE(third, 644);
}

TEST_F(SetupProviderDlg, TheListDrawsATabAtFourFifthsOfItsWidth) {
    CSetupProviderDlg dialog(Services(false));
    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("c1130"));
    ASSERT_NE(dynamic_cast<CProviderListDelegate*>(list->itemDelegate()), nullptr);
    dialog.show();
    QApplication::processEvents();
    // The entry at index 1 is used and the selection is put on the last one, so they have to be
    // different entries.
    ASSERT_GT(list->count(), 2);
    QListWidgetItem* item = list->item(1);
    // Sorted in first; the selection away from it.
    item->setText(QStringLiteral("0X\tY"));
    list->setCurrentRow(list->count() - 1);
    list->scrollToItem(item);
    QApplication::processEvents();
    const QRect row = list->visualItemRect(item);
    const int width = list->viewport()->width();
    // The picture covers just the visible part of the list. A row outside it would make the pixel
    // search read beyond the image.
    ASSERT_TRUE(list->viewport()->rect().contains(QPoint(0, row.top())) &&
                list->viewport()->rect().contains(QPoint(0, row.bottom())))
        << "the entry in view";
    const QImage image = list->viewport()->grab().toImage();
    const int stop = row.left() + CProviderListDelegate::TabStop(width);
    int ink = -1;
    // The first 60 pixels are skipped, as the check box and the "0X" before the tab are dark too.
    // The search ends at the first dark column.
    for (int x = row.left() + 60; x < width && ink < 0; ++x) {
        for (int y = row.top(); y <= row.bottom(); ++y) {
            if (qGray(image.pixel(x, y)) < 128) {
                ink = x;
                break;
            }
        }
    }
    EXPECT_GE(ink, stop);
    EXPECT_LE(ink, stop + 4);
}

TEST_F(EditAccessNumberDlg, ANumberThatIsNoDialStringIsRefusedAndADashAreaStaysReadOnly) {
    CEditAccessNumberDlg dialog(Context().services);
    // The dialog is used by itself here, so the test supplies what the services dialog would
    // otherwise hand over: dial mode, prefixes and number.
    dialog.SetDialMode(1);
    dialog.SetPrefixes("0", "9");
    dialog.SetNumber(CPhoneNumber("49", "-", "12345", false));
    auto* area = dialog.findChild<QLineEdit*>(QStringLiteral("c1122"));
    EXPECT_TRUE(area->isReadOnly());
    EXPECT_EQ(area->text(), QString());
    // With the dash the country code is locked along with the area code.
    EXPECT_TRUE(dialog.findChild<QLineEdit*>(QStringLiteral("c1121"))->isReadOnly());
    dialog.show();
    auto* number = dialog.findChild<QLineEdit*>(QStringLiteral("c1123"));
    number->setText(QStringLiteral("12;AT"));
    Q_EMIT number->textEdited(number->text());
    dialog.accept();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(messages, (std::vector<std::string>{CEditAccessNumberDlg::kRefused}));
    // A blank within the number is allowed, unlike the text in "12;AT", and it is returned
    // unchanged.
    number->setText(QStringLiteral("12 34"));
    Q_EMIT number->textEdited(number->text());
    dialog.accept();
    EXPECT_FALSE(dialog.isVisible());
    // The field shows nothing, but the dash has been kept and is given back, so saving does not
    // turn it into an empty area code.
    EXPECT_EQ(dialog.GetNumber().GetAreaCode(), "-");
    EXPECT_EQ(dialog.GetNumber().GetNumber(), "12 34");
}

TEST_F(SetupProviderDlg, Screenshots) {
    QTranslator english;
    ASSERT_TRUE(english.load(QString::fromLatin1(
        MOLTRANE_BINARY_DIR "/server/app/window/program/translations/vaskUK.qm")));
    for (const char* language : {"de", "en"}) {
        if (std::string(language) == "en") {
            QCoreApplication::installTranslator(&english);
        }
        // Both dialogs are built inside the loop, after the translator is installed, because their
        // texts are set on construction.
        CSetupProviderDlg dialog(Services(true));
        dialog.show();
        QApplication::processEvents();
        EXPECT_FALSE(
            ScreenshotWriter::Write(dialog, QStringLiteral("services_%1").arg(language)).isEmpty());
        CEditAccessNumberDlg edit(Context().services);
        edit.SetServiceName(Registry().GetDisplayText(7));
        edit.SetNumber(CPhoneNumber("49", "171", "2092522", false));
        edit.show();
        QApplication::processEvents();
        EXPECT_FALSE(ScreenshotWriter::Write(edit, QStringLiteral("access_number_%1").arg(language))
                         .isEmpty());
    }
    // Takes the translator out again, so that later tests in the same program get the German
    // texts.
    QCoreApplication::removeTranslator(&english);
}

TEST_F(SetupProviderDlg, OpeningWithEveryTypeOpensNoDescriptorAndStartsNoThread) {
    // Takes each registration that has a class, without regard to what the engines offer, so types
    // left out of the usual list are tested as well. It is declared before the dialog that points
    // to it and outlives it.
    CServiceProviderInfoArray every;
    for (const ProviderTypeRegistration& row : GetProviderTypeRegistrations()) {
        if (row.runtimeClass != nullptr) {
            every.Add(row.typeId, row.runtimeClass);
        }
    }
    ServicesDialogContext context = Services(true);
    context.providers = &every;
    {
        // Qt's own first-use allocations.
        ServicesDialogContext empty = Services(true);
        CServiceProviderInfoArray none;
        empty.providers = &none;
        CSetupProviderDlg warmUp(std::move(empty));
    }
    // The starting values are taken after the trial dialog, so what Qt opens once and keeps is
    // already included and not blamed on a provider.
    const int descriptors = CountEntries("/proc/self/fd");
    const int threads = CountEntries("/proc/self/task");
    // The types whose object holds a descriptor or a thread while it lives.
    std::vector<int> holding;
    // The objects are made one at a time, and each is destroyed before the next, so a difference
    // belongs to the type just created. Numbers without a provider give a null object and are
    // passed over. Collecting the types names the culprits in the failure message.
    for (int type = 0; type <= CSetupProviderDlg::kHighestType; ++type) {
        const auto object = every.Create(static_cast<std::uint16_t>(type));
        if (object && (CountEntries("/proc/self/fd") != descriptors ||
                       CountEntries("/proc/self/task") != threads)) {
            holding.push_back(type);
        }
    }
    EXPECT_EQ(holding, std::vector<int>{});
    {
        CSetupProviderDlg dialog(std::move(context));
        // More than 60 entries show that the dialog really created the objects, without which the
        // equal counts would mean nothing.
        EXPECT_GT(dialog.GetEntryCount(), 60);
        EXPECT_EQ(CountEntries("/proc/self/fd"), descriptors);
        EXPECT_EQ(CountEntries("/proc/self/task"), threads);
        dialog.reject();
    }
    // Counted once more after the dialog is gone, since closing it and destroying the objects must
    // not leave anything open either.
    EXPECT_EQ(CountEntries("/proc/self/fd"), descriptors);
    EXPECT_EQ(CountEntries("/proc/self/task"), threads);
}
