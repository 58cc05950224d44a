// CRasConnection dials and hangs up a dial-up entry, so that a provider can
// bring its network link up before it talks TCP. An entry is a pppd peer;
// dialling starts pppd and returns at once, the link comes up in the
// background, and GetState tells how far it got (in the state numbers of
// the dial-up service the providers were written for).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ppp_dialer.h"

enum RasConnState : std::uint32_t {
    RASCS_OpenPort = 0,
    RASCS_DeviceConnected = 3,
    RASCS_AllDevicesConnected = 4,
    RASCS_Authenticated = 14,
    RASCS_Interactive = 0x1000,
    RASCS_PasswordExpired = 0x1003,
    RASCS_Connected = 0x2000,
    RASCS_Disconnected = 0x2001,
};

class CRasConnection {
public:
    // pppd and its peers where Debian keeps them.
    CRasConnection();
    explicit CRasConnection(platform::PppSetup setup);
    CRasConnection(const CRasConnection&) = delete;
    CRasConnection& operator=(const CRasConnection&) = delete;
    // Hangs up a connection still held: nobody could end it afterwards.
    virtual ~CRasConnection();

    // pppd can be run.
    [[nodiscard]] bool IsRasInstalled() const;
    // Appends the name of every entry; returns how many.
    int GetEntries(std::vector<std::string>& entries) const;
    // Starts dialling `entry`; a non-empty password replaces the entry's
    // own. False at once while an earlier entry is still recorded.
    bool Dial(const std::string& entry, const std::string& password);
    [[nodiscard]] std::uint32_t GetState();
    // True when the connection cannot be read (it ended, or was never made).
    [[nodiscard]] bool IsStalled();
    // Hangs up, clears the entry and forgets the connection; true when a
    // connection was held.
    bool HangUp();

    [[nodiscard]] const std::string& GetEntryName() const { return m_strEntry; }
    // Why dialling failed or how the link ended.
    [[nodiscard]] std::string GetLastErrorText();

private:
    platform::PppSetup m_setup;
    std::string m_strEntry;
    std::unique_ptr<platform::PppDialer> m_pConnection;
    std::string m_strLastError;
};
