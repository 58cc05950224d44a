// The TELEPAGEswiss paging providers: alphanumeric and numeric, over a
// modem line and over ISDN. They run the UCP dialogue with operation 01 and
// differ from the plain operator variants in four points:
//
// - the text goes out through the Swiss character table (`MapSwissText`)
//   instead of the UCP table, the numeric classes sending the call's
//   numeric message; the message reference is still made from the
//   UCP-converted text;
// - the recipient address is filled with leading "0" to seven characters;
// - over a modem the service has two dial-in numbers: when the configured
//   access number is a placeholder (its subscriber number begins with
//   "1111"), recipients of certain number ranges are reached through the
//   same number ending in "2222" instead, and the address is sent unfilled;
// - over ISDN the call's attribute "MSN" is the calling number presented,
//   when it is one of the line's own numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/providers/ucp/ucp_variants.h"

// The text converted in place for the service: each character by the
// first row of the Swiss table that holds it; a character outside the table
// below 0x20 or above 0x7F (every one above U+00FF) becomes a blank, the
// rest stay.
void MapSwissText(std::u32string& text);

// The number-range rule of the modem classes, as plain functions.
// A placeholder access number: its subscriber number begins with "1111".
[[nodiscard]] bool IsSwissPlaceholder(const CPhoneNumber& accessNumber);
// The address with "0" in front until it has seven characters.
[[nodiscard]] std::string FillSwissRecipient(std::string address);
// The number dialled for a recipient address: for a placeholder and an
// address read as a decimal number in one of the service's ranges, the
// configured number with its last four digits "2222"; else the configured
// number.
[[nodiscard]] CPhoneNumber ChooseSwissAccessNumber(const CPhoneNumber& configured,
                                                   std::string_view recipient);

// What the modem and ISDN classes share over their UCP variant base.
template <typename Base> class TelepageSwissOf : public Base {
public:
    // The core's send, then the text through the Swiss table.
    void SendCall(CPageCall& call) override;

protected:
    // The text the service gets: the call's message text.
    [[nodiscard]] virtual std::string SwissText(CPageCall& call) const;
};

extern template class TelepageSwissOf<CUcpModemVariant>;
extern template class TelepageSwissOf<CUcpIsdnVariant>;

class CServiceProviderTELEPAGEswissAlpha : public TelepageSwissOf<CUcpModemVariant> {
    DECLARE_CREATABLE_CLASS(CServiceProviderTELEPAGEswissAlpha)

public:
    [[nodiscard]] const UcpVariantRow& Row() const override;
    // The base check, then the choice of the access number.
    bool CheckCall(CPageCall& call) override;
    // The number chosen by the last check; the configured one before any.
    [[nodiscard]] CPhoneNumber GetAccessNumber() const override;

protected:
    // Filled to seven characters unless the access number is a placeholder.
    [[nodiscard]] std::string MakeRecipientAddress(CPageCall& call) override;

private:
    std::optional<CPhoneNumber> m_chosenAccessNumber;
};

class CServiceProviderTELEPAGEswissNumeric : public CServiceProviderTELEPAGEswissAlpha {
    DECLARE_CREATABLE_CLASS(CServiceProviderTELEPAGEswissNumeric)

public:
    [[nodiscard]] const UcpVariantRow& Row() const override;

protected:
    // The call's numeric message.
    [[nodiscard]] std::string SwissText(CPageCall& call) const override;
};

class CServiceProviderTELEPAGEswissAlphaIsdn : public TelepageSwissOf<CUcpIsdnVariant> {
    DECLARE_CREATABLE_CLASS(CServiceProviderTELEPAGEswissAlphaIsdn)

public:
    [[nodiscard]] const UcpVariantRow& Row() const override;
    // The calling number goes back to none, then the base check, then the
    // call's allowed "MSN" becomes the calling number.
    bool CheckCall(CPageCall& call) override;

protected:
    // Always filled to seven characters.
    [[nodiscard]] std::string MakeRecipientAddress(CPageCall& call) override;
};

class CServiceProviderTELEPAGEswissNumericIsdn : public CServiceProviderTELEPAGEswissAlphaIsdn {
    DECLARE_CREATABLE_CLASS(CServiceProviderTELEPAGEswissNumericIsdn)

public:
    [[nodiscard]] const UcpVariantRow& Row() const override;

protected:
    [[nodiscard]] std::string SwissText(CPageCall& call) const override;
};
