// The receivers-and-groups sheet and its two editors. The pages change the
// engine's target list in place; the editors change no target, they only
// read the list for their checks. The target under edit keeps its name:
// the editors skip it by identity.
//
// Thread contract: everything here runs on the GUI thread, which is the
// engine's thread, between turns.
#pragma once

#include <QIcon>
#include <QWidget>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "server/setup/setup_dialog.h"

class CCallTarget;
class CGroup;
class CReceiver;
class CServiceProviderInfoArray;
class CTargetList;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class CTargetRowIndex;

// What the editors read beside their values.
struct TargetEditorContext {
    CTargetList* targets = nullptr;
    const CServiceProviderInfoArray* providers = nullptr;
    // The union of the lines' kinds (all 16 bits without a status document).
    std::uint32_t lineKinds = 0xFFFF;
    std::string lineAccess;
    std::string lineAccessIsdn;
    std::string ownCountryCode;
    std::string ownAreaCode;
};

// Name, or name "." shift when the shift is not empty.
[[nodiscard]] std::string MakeTargetFullName(const std::string& name, const std::string& shift);
// None of "~", ";", ",", "|", "/" and "\".
[[nodiscard]] bool IsValidTargetName(const std::string& name);

namespace target_texts {
inline constexpr const char* kNoName = "Es muß eine Bezeichnung eingegeben werden.";
inline constexpr const char* kBadName =
    "Die Bezeichnung darf die Zeichen ',' (Komma), '|' ung '/' nicht enthalten.";
inline constexpr const char* kDuplicate =
    "Ein Empfänger oder eine Gruppe mit diesem Namen existiert bereits !\n"
    "Bitte wählen Sie einen anderen namen.";
inline constexpr const char* kNoNumber = "Es muß eine Rufnummer eingegeben werden.";
inline constexpr const char* kNoType = "Es muß eine Empfängerart ausgewählt werden.";
inline constexpr const char* kBadNumber = "Die Rufnummer enthält ungültige Zeichen.";
} // namespace target_texts

// "Empfänger einrichten" (dialog 117).
class CEditReceiverDlg : public CSetupDialog {
public:
    static constexpr const char* kHelpTopic = "page0006.htm#EinrichtenEmpfängerNeu";

    struct Values {
        std::string name;
        std::string comment;
        std::string shift;
        std::uint32_t color = 0xFFFFFF;
        std::string costCentre;
        std::optional<std::uint16_t> type;
        std::string countryCode;
        std::string areaCode;
        std::string number;
        bool internal = false;
        std::string priority = "0";
        std::string sign;
        std::string condition;
        std::string delay = "0";
        std::string length = "160";
        std::string expression;
    };
    enum class NumberForm { Plain, Full, Prefix };

    // `editing`: the receiver whose values these are (skipped by the checks).
    CEditReceiverDlg(TargetEditorContext context, const CCallTarget* editing, QWidget* parent,
                     SetupDialogServices services = {});

    void FillFrom(const CReceiver& receiver);
    void CopyInto(CReceiver& receiver) const;
    [[nodiscard]] Values& GetValues() { return m_values; }

    // The controls from the values; runs once before the dialog shows.
    void OnInitDialog();
    int exec() override;
    void accept() override;

    [[nodiscard]] NumberForm GetNumberForm() const { return m_form; }
    [[nodiscard]] std::string GetDialedNumber() const;

private:
    void OnTypeChanged();
    void UpdateDialedNumber();
    void ReadControls();
    void ShowValues();
    void OnChooseColor();
    void PaintColor();
    [[nodiscard]] std::optional<std::uint16_t> SelectedType() const;

    TargetEditorContext m_context;
    const CCallTarget* m_pEditing;
    Values m_values;
    NumberForm m_form = NumberForm::Plain;
    // The typed number while the service's access number stands in for it.
    std::string m_savedNumber;
    bool m_initialised = false;
    QLineEdit* m_pName;
    QLineEdit* m_pComment;
    QLineEdit* m_pShift;
    QLabel* m_pColor;
    QLineEdit* m_pCostCentre;
    QComboBox* m_pType;
    QLineEdit* m_pCountry;
    QLineEdit* m_pArea;
    QComboBox* m_pPrefix;
    QLineEdit* m_pNumber;
    QCheckBox* m_pInternal;
    QLabel* m_pDialedLabel;
    QLabel* m_pDialed;
    QComboBox* m_pPriority;
    QLineEdit* m_pSign;
    QLineEdit* m_pCondition;
    QLineEdit* m_pDelay;
    QLineEdit* m_pLength;
    QLineEdit* m_pExpression;
};

// "Gruppe einrichten" (dialog 118).
class CEditGroupDlg : public CSetupDialog {
public:
    static constexpr const char* kHelpTopic = "page0006.htm#EinrichtenGruppe";

    struct Values {
        std::string name;
        int type = 0;
        std::string shift;
        std::uint32_t color = 0xFFFFFF;
        std::string condition;
        std::string priority = "0";
        std::string delay = "0";
        std::string length = "160";
        std::vector<std::string> members;
    };

    CEditGroupDlg(TargetEditorContext context, const CCallTarget* editing, QWidget* parent,
                  SetupDialogServices services = {});

    void FillFrom(const CGroup& group);
    void CopyInto(CGroup& group) const;
    [[nodiscard]] Values& GetValues() { return m_values; }

    void OnInitDialog();
    int exec() override;
    void accept() override;

    void OnAdd();
    void OnRemove();
    void OnMoveUp();
    void OnMoveDown();
    void UpdateControls(const std::string& text);
    [[nodiscard]] std::vector<std::string> GetAvailable() const;
    [[nodiscard]] std::vector<std::string> GetMemberList() const;
    [[nodiscard]] std::string GetInformation() const;

private:
    void ReadControls();
    void PaintColor();

    TargetEditorContext m_context;
    const CCallTarget* m_pEditing;
    Values m_values;
    std::string m_initialFullName;
    bool m_initialised = false;
    QLineEdit* m_pName;
    QRadioButton* m_pTypes[3];
    QLineEdit* m_pShift;
    QLabel* m_pColor;
    QLineEdit* m_pCondition;
    QComboBox* m_pPriority;
    QLineEdit* m_pDelay;
    QLineEdit* m_pLength;
    QListWidget* m_pAvailable;
    QListWidget* m_pMembers;
    QPushButton* m_pAdd;
    QPushButton* m_pRemove;
    QPushButton* m_pUp;
    QPushButton* m_pDown;
    QLabel* m_pInformation;
};

class CSetupTargetsDlg;

// One page of the sheet: receivers (dialog 107) or groups (dialog 30756).
class CSetupTargetsPage : public QWidget {
public:
    CSetupTargetsPage(CSetupTargetsDlg& sheet, bool groups);

    void FillList(int select);
    void OnNew();
    void OnEdit();
    void OnDelete();
    // The check boxes that differ from the targets' active flags.
    void ApplyChecks();
    void SetReadOnly(bool readOnly);
    // 1: edit the start name's row; 2: a new target named by it.
    void SetStartMode(int mode, const std::string& name);
    // Runs the start mode once the sheet shows.
    void RunStartMode();
    [[nodiscard]] bool IsGroups() const { return m_groups; }
    [[nodiscard]] QTreeWidget& GetList() { return *m_pList; }
    [[nodiscard]] const std::string& GetStartName() const { return m_startName; }

private:
    QTreeWidgetItem* MakeRow(CCallTarget& target, CTargetRowIndex& index);
    void AddRow(CCallTarget& target, bool select);
    void UpdateButtons();
    [[nodiscard]] CCallTarget* SelectedTarget() const;
    void EndWhenStarted();

    CSetupTargetsDlg& m_sheet;
    const bool m_groups;
    bool m_readOnly = false;
    int m_startMode = 0;
    std::string m_startName;
    QTreeWidget* m_pList;
    QPushButton* m_pNew;
    QPushButton* m_pEdit;
    QPushButton* m_pDelete;
    QLabel* m_pCount = nullptr;
    std::map<int, QIcon> m_icons;
};

// "Empfängerverwaltung" (caption 26).
class CSetupTargetsDlg : public CSetupDialog {
public:
    static constexpr const char* kReceiversTopic = "page0006.htm#EinrichtenEmpfänger";
    static constexpr const char* kGroupsTopic = "page0006.htm#EinrichtenGruppe";

    CSetupTargetsDlg(TargetEditorContext context, QWidget* parent,
                     SetupDialogServices services = {});

    // "G", "GO", "RO", "RA"; any other code shows both pages, receivers first.
    int OpenPage(const std::string& code);
    // One-target mode: the target's final full name, the reference after
    // Cancel (without its marker), empty for an unknown name (no sheet).
    std::string OpenTarget(const std::string& reference);

    [[nodiscard]] CSetupTargetsPage& GetReceiversPage() { return *m_pReceivers; }
    [[nodiscard]] CSetupTargetsPage& GetGroupsPage() { return *m_pGroups; }
    [[nodiscard]] QTabWidget& GetTabs() { return *m_pTabs; }
    [[nodiscard]] const TargetEditorContext& GetContext() const { return m_context; }
    [[nodiscard]] const SetupDialogServices& GetServices() const { return m_services; }
    [[nodiscard]] bool IsOneTarget() const { return m_oneTarget; }
    // Whether a page made, changed or deleted a target.
    [[nodiscard]] bool IsChanged() const { return m_changed; }
    void MarkChanged() { m_changed = true; }
    // The one-target mode's final full name.
    void SetResult(std::string fullName) { m_result = std::move(fullName); }

    void accept() override;
    void reject() override;

private:
    void OnPageChanged(int index);
    void OnHelp();
    int Run();

    TargetEditorContext m_context;
    QTabWidget* m_pTabs;
    CSetupTargetsPage* m_pReceivers;
    CSetupTargetsPage* m_pGroups;
    int m_current = -1;
    bool m_oneTarget = false;
    bool m_changed = false;
    std::optional<std::string> m_result;
};
