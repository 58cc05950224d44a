// The services dialog: every provider type the registry can make an object
// of, with its access number and its check mark ("Enabled"); the
// access-number dialog; and the settings page of the selected type.
//
// Nothing is written by the dialog itself: "Schließen" leaves the check
// marks of every entry as one batch (TakeEnabledChanges) for the opener's
// settings writer, an access number's OK hands its three keys as one batch
// to `saveAccessNumber`, and a page's OK its own keys to the page context's
// save. The provider objects live as long as the dialog.
//
// Thread contract: the GUI thread only.
#pragma once

#include <QDialog>
#include <QStyledItemDelegate>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/config/phone_number.h"
#include "server/setup/provider_page.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class ServiceProvider;

class CEditAccessNumberDlg final : public CSetupDialog {
public:
    static constexpr const char* kRefused = "Die Zugangsnummer ist keine gültige Rufnummer.";

    explicit CEditAccessNumberDlg(SetupDialogServices services, QWidget* parent = nullptr);

    void SetServiceName(const std::string& name);
    // 0 no line, 1 modem lines, 2 ISDN.
    void SetDialMode(int mode) { m_mode = mode; }
    void SetNumber(const CPhoneNumber& number);
    // The outside-line prefixes of modem lines and of ISDN.
    void SetPrefixes(std::string modem, std::string isdn);
    [[nodiscard]] const CPhoneNumber& GetNumber() const { return m_number; }

    void accept() override;
    // "&Standard": the empty number, closed with OK.
    void OnDefault();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void TakeTexts();
    void ShowDialled();

    int m_mode = 1;
    CPhoneNumber m_number;
    std::string m_modemPrefix;
    std::string m_isdnPrefix;
    QLabel* m_pService = nullptr;
    QLineEdit* m_pCountry = nullptr;
    QLineEdit* m_pArea = nullptr;
    QLineEdit* m_pSubscriber = nullptr;
    QLabel* m_pDialled = nullptr;
};

// Draws the provider list's entries, check mark included, with one tab
// stop at four fifths of the list's width (its multiples further right).
class CProviderListDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    [[nodiscard]] static int TabStop(int width) { return width * 4 / 5; }
    // The text from `textLeft`, a tab going on to the next multiple of
    // `stop` measured from `left`.
    static void DrawTabbedText(QPainter& painter, int left, int stop, const QRect& textRect,
                               const QString& text);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

struct ServicesDialogContext {
    const CServiceProviderInfoArray* providers = nullptr;
    // ISDN-only types are listed only with ISDN support.
    bool isdnSupport = false;
    std::string lineAccess;     // "LineAccess" of section "Modem"
    std::string lineAccessIsdn; // "LineAccessIsdn"
    // The pages' context; its save is the settings writer's.
    ProviderPageContext pages;
    // The three keys of an access number, one batch.
    std::function<void(SettingChanges)> saveAccessNumber;
};

class CSetupProviderDlg final : public CSetupDialog {
public:
    static constexpr int kHighestType = 119;

    explicit CSetupProviderDlg(ServicesDialogContext context);
    ~CSetupProviderDlg() override;
    CSetupProviderDlg(const CSetupProviderDlg&) = delete;
    CSetupProviderDlg& operator=(const CSetupProviderDlg&) = delete;

    // After "Schließen": "Enabled" of every entry (checked: no key); none
    // when the dialog closed any other way.
    [[nodiscard]] std::optional<SettingChanges> TakeEnabledChanges();
    [[nodiscard]] int GetEntryCount() const { return static_cast<int>(m_entries.size()); }

    void OnSelChangeProviderList();
    void OnAccessNumber();
    void OnProviderSettings();
    void OnEnableAll();
    void OnDisableAll();

    // The access-number dialog and the pages run here; tests replace them.
    std::function<int(CEditAccessNumberDlg&)> runAccessNumber;
    std::function<void(ServiceProvider&)> runSettings;

    void accept() override;
    void done(int result) override;

private:
    struct Entry {
        std::unique_ptr<ServiceProvider> provider;
        CPhoneNumber number;
    };

    void Fill();
    [[nodiscard]] std::string EntryText(const ServiceProvider& provider,
                                        const CPhoneNumber& number) const;
    [[nodiscard]] Entry* Selected();

    ServicesDialogContext m_context;
    std::vector<Entry> m_entries;
    QListWidget* m_pList = nullptr;
    QPushButton* m_pAccessNumber = nullptr;
    QPushButton* m_pSettings = nullptr;
    std::optional<SettingChanges> m_enabled;
};
