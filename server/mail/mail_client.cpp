/*
 * Holds the server address and login for a mail client: null strings become empty ones in the
 * constructor, while a null given to a setter leaves the stored values alone.
 */
#include "server/mail/mail_client.h"

CMailClient::CMailClient(const char* serverName, int port, const char* userName,
                         const char* password)
    : m_port(port), m_serverName(serverName != nullptr ? serverName : ""),
      m_userName(userName != nullptr ? userName : ""),
      m_password(password != nullptr ? password : "") {}

void CMailClient::SetServer(const char* serverName, int port) {
    if (serverName == nullptr) {
        return;
    }
    m_serverName = serverName;
    m_port = port;
}

// Both are checked before either is stored, so a new name never meets an old password.
void CMailClient::SetLogin(const char* userName, const char* password) {
    if (userName == nullptr || password == nullptr) {
        return;
    }
    m_userName = userName;
    m_password = password;
}
