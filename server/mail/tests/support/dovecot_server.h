// Debian's dovecot as the real POP3 peer of the tests: started by the test
// with "dovecot -F -c" on a private configuration in a temporary folder (a
// passwd-file with one user, a maildir that Python's email package fills,
// a loopback port, STLS with a certificate made by openssl, or no TLS at
// all), stopped when it goes. Under root, dovecot's own users run the login
// and the mailbox, as dovecot refuses root for both; otherwise the test's
// user runs everything.
#pragma once

#include <cstdint>
#include <string>

#include "platform/child_process.h"
#include "platform/tests/support/temp_folder.h"
#include "server/mail/tests/support/smtp_peers.h"

class DovecotServer {
public:
    static constexpr const char* kUser = "alarm";
    static constexpr const char* kPassword = "Pumpe-3-geheim";

    explicit DovecotServer(bool stls);
    DovecotServer(const DovecotServer&) = delete;
    DovecotServer& operator=(const DovecotServer&) = delete;
    ~DovecotServer();

    // 0 when the server did not start; StartError tells why.
    [[nodiscard]] std::uint16_t Port() const { return m_port; }
    [[nodiscard]] const std::string& StartError() const { return m_startError; }
    [[nodiscard]] const std::string& CertificateFile() const { return m_tls.certificate; }
    // What Python put into the mail of case `name`: "from", "subject",
    // "to", "cc", "body", "html".
    [[nodiscard]] std::string Expected(const std::string& name, const std::string& what) const;

private:
    bool Start(bool stls);

    TempFolder m_folder;
    TestCertificate m_tls;
    platform::ChildProcess m_child;
    std::uint16_t m_port = 0;
    std::string m_startError;
};
