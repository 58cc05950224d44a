// The group tool's dialogs: login, settings and the about box.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>

#include <cstdint>
#include <functional>
#include <string>

class CLoginDlg : public QDialog {
    Q_OBJECT

public:
    CLoginDlg(const std::string& user, const std::string& password, QWidget* parent = nullptr);
    [[nodiscard]] std::string GetUserName() const;
    [[nodiscard]] std::string GetPassword() const;
    QLineEdit* UserEdit() { return m_user; }
    QLineEdit* PasswordEdit() { return m_password; }

private:
    QLineEdit* m_user;
    QLineEdit* m_password;
};

class CSettingsDlg : public QDialog {
    Q_OBJECT

public:
    CSettingsDlg(QWidget* parent = nullptr);
    void SetValues(const std::string& host, std::uint32_t port, const std::string& groups,
                   const std::string& receivers, bool autoUpdate);
    // False, with the framework's message, for a port that is no number of
    // 1 to 65535.
    bool TakeValues();
    void accept() override;

    std::string host;
    std::uint32_t port = 0;
    std::string groups;
    std::string receivers;
    bool autoUpdate = false;

    QLineEdit* HostEdit() { return m_host; }
    QLineEdit* PortEdit() { return m_port; }
    [[nodiscard]] const QString& GetRefusal() const { return m_refusal; }
    // Shows the refusal; tests replace it.
    std::function<void(const QString&)> showRefusal;

private:
    QLineEdit* m_host;
    QLineEdit* m_port;
    QLineEdit* m_groups;
    QLineEdit* m_receivers;
    QCheckBox* m_autoUpdate;
    QString m_refusal;
};

class CAboutDlg : public QDialog {
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};
