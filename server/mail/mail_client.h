// What the SMTP and POP3 clients share: the server and login they are
// given, the CA file, the connection, the bytes received and not yet read,
// and the operation's deadline. Each client keeps its own dialogue.
//
// Thread contract: one caller thread drives a client; Cancel may come from
// any other thread and only ends the wait in progress.
#pragma once

#include <string>

#include "server/mail/mail_connection.h"

class CMailClient {
public:
    CMailClient(const char* serverName, int port, const char* userName = nullptr,
                const char* password = nullptr);
    CMailClient(const CMailClient&) = delete;
    CMailClient& operator=(const CMailClient&) = delete;
    virtual ~CMailClient() = default;

    // A null name changes nothing.
    void SetServer(const char* serverName, int port);
    // Nothing changes when either is null.
    void SetLogin(const char* userName, const char* password);
    // The CA certificates a TLS server's certificate is checked against;
    // empty: the system's CA store.
    void SetCAFile(std::string path) { m_caFile = std::move(path); }
    [[nodiscard]] std::string GetServerName() const { return m_serverName; }

    // From any thread: ends the wait in progress; the call fails and the
    // connection is closed on the caller's thread.
    void Cancel() { m_connection.Cancel(); }

    [[nodiscard]] const std::string& GetReplyText() const { return m_replyText; }
    [[nodiscard]] bool IsConnected() const { return m_connected; }
    // Connected without TLS (the server offered none): a login, if any,
    // went in clear and the caller warns.
    [[nodiscard]] bool IsClearText() const { return m_connected && !m_connection.IsTls(); }

protected:
    std::string m_replyText;
    bool m_connected = false;
    int m_port = 0;
    std::string m_serverName;
    std::string m_userName;
    std::string m_password;
    std::string m_caFile;
    mail::MailServerConnection m_connection;
    // Bytes received and not yet read as lines.
    std::string m_received;
    // The deadline of the operation that runs.
    const mail::Deadline* m_operation = nullptr;
};
