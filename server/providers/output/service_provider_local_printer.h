// `CServiceProviderLocalPrinter` (type 3): prints a call's message text on a
// printer of the server: a serial printer (COM), a parallel printer (LPT1 to
// LPT3) or a CUPS queue named by a network path ("\\host\queue"). The
// receiver's number names the printer; the settings of section
// "LocalPrinter" give the default port and the line parameters.
//
//   "ConnectToService"  selects and opens the printer (6 when it does not open)
//   "SendCall"          1 WaitForSend: the bytes leave the port (18 refused,
//                       20 not gone within 10000 ms), or
//                       2 WaitForPrintJob: `lp` hands the job to CUPS (18 with
//                       lp's error, 20 when lp has not ended within 10000 ms)
//   "DisconnectFromService"  closes the printer
//
// Names: empty, "LPT" and other names shorter than four characters that read
// as no number above 0 keep "Port"; a short number n is COM<n>; "LPT1" to
// "LPT3" in any case are the parallel ports, any other "LPT..." fails with 6;
// otherwise the number after the first three characters is COM<n>. Every
// wait is a deadline on Tambrel's clock, tested once a step.
#pragma once

#include <cstdint>
#include <string>

#include "server/providers/base/service_provider_offline.h"
#include "server/providers/output/cups_print_job.h"
#include "server/providers/output/msg_dst.h"

class CServiceProviderLocalPrinter : public CServiceProviderAutomatOffline {
    DECLARE_CREATABLE_CLASS(CServiceProviderLocalPrinter)

public:
    static constexpr std::uint16_t kTypeId = 3;
    static constexpr std::int32_t kStateWaitForSend = 1;
    static constexpr std::int32_t kStateWaitForPrintJob = 2;
    static constexpr std::uint32_t kSendWaitMs = 10000;
    static constexpr std::uint8_t kFormFeed = 0x0C;

    // Reads "Port" and "Baud".
    CServiceProviderLocalPrinter();
    ~CServiceProviderLocalPrinter() override;

    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override;
    [[nodiscard]] std::uint16_t GetTypeId() const override { return kTypeId; }
    [[nodiscard]] std::string GetName() const override { return "LocalPrinter"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "Local Printer"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return kLineKindNone; }

    void ConnectToService() override;
    void DisconnectFromService() override;
    // The printer name from the receiver's number; always true.
    bool CheckCall(CPageCall& call) override;
    void SendCall(CPageCall& call) override;
    // Ends a running print job too.
    void Stop() override;

    [[nodiscard]] const std::string& GetPrinterName() const { return m_sPrinterName; }
    [[nodiscard]] std::int32_t GetCharacterSet() const { return m_nCharacterSet; }
    [[nodiscard]] CMsgDst& GetDestination() { return m_destination; }

    // The bytes a text becomes in a character set (0 UTF-8 as it stands,
    // 1 code page 437, 2 the German 7-bit set).
    [[nodiscard]] static std::string ConvertForPrinter(const std::string& text,
                                                       std::int32_t characterSet);

private:
    friend struct LocalPrinterStates;

    void ReadSettings();
    // The destination for the printer name; false (and finished with 6)
    // when the name is refused.
    bool SelectDestination();
    void StateWaitForSend();
    void StateWaitForPrintJob();

    std::string m_sPrinterName;
    CMsgDst m_destination;
    std::int32_t m_nCharacterSet = 1;
    std::int32_t m_nDefaultPort = CMsgDst::kFirstParallelPort;
    CupsPrintJob m_printJob;
    CupsPrintJob::Target m_printTarget;
    std::uint32_t m_tSendDeadline = 0;
};
