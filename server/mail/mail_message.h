// The mail that the SMTP client sends: sender, optional Reply-To, subject,
// body, X-Mailer and the To, Cc and Bcc lists. Compose builds the header
// text and makes the body ready; the client then sends both as they stand.
// The MIME message derives from it and builds a multipart body instead.
//
// Every header value goes in without CR and LF, so that no text of a caller
// adds a header line; display names with specials are quoted and names and
// subjects outside ASCII go as encoded words. Bcc is never written. A body
// that is not ASCII goes quoted-printable with its charset declared, so no
// 8-bit byte leaves undeclared.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/ole_date.h"

// The recipient lists.
enum RecipientKind : int { RECIPIENT_TO = 0, RECIPIENT_CC = 1, RECIPIENT_BCC = 2 };

struct CRecipient {
    std::string m_address;
    std::string m_displayName;
    friend bool operator==(const CRecipient&, const CRecipient&) = default;
};

// One address text taken apart: "Name <address>" or a bare address.
struct CMailAddress {
    // Display name before "<" and address between "<" and ">", both trimmed;
    // without both brackets in that order the whole text is the address.
    void Parse(std::string_view text);
    // "Name <address>" or the address alone, ready for a header: the name
    // quoted when it holds specials, encoded when it is not ASCII, CR and LF
    // removed from both.
    [[nodiscard]] std::string Format() const;

    std::string m_displayName;
    std::string m_address;
};

class CMailMessage {
public:
    CMailMessage() = default;
    CMailMessage(const CMailMessage&) = default;
    CMailMessage& operator=(const CMailMessage&) = default;
    virtual ~CMailMessage() = default;

    // Empties sender, subject, header, body, HTML body and the lists and
    // resets the date; Reply-To, X-Mailer, transfer encoding and line length stay.
    virtual void Clear();

    // Appends to the list of `kind`; another kind adds nothing. Always 1.
    int AddRecipient(std::string_view address, std::string_view displayName, int kind);
    // Adds each entry of a list separated by ";" (an empty entry adds an
    // empty recipient); 0 at the first entry with "<" but no ">" after it,
    // the entries before staying added.
    int AddRecipientList(std::string_view list, int kind);
    [[nodiscard]] int GetRecipientCount(int kind) const;
    // 1 with both texts for an index from 0 to the count minus 1, else 0
    // with the outputs unchanged.
    int GetRecipient(std::string& address, std::string& displayName, int index, int kind) const;

    void SetLineLength(int length) { m_lineLength = length; }
    [[nodiscard]] int GetLineLength() const { return m_lineLength; }

    // StartHeader, PrepareHeader, EndHeader, PrepareBody. Composing again
    // builds the same message.
    void Compose();

    // The received-mail parser (received_mail.cpp), on the header and body
    // texts that the POP3 client fills. 1 when From, To, Date and Subject
    // were all found; every field found is set either way.
    int ParseHeader();
    // Removes the POP3 byte-stuffing, then reads a multipart body into the
    // body and HTML body, or decodes a single one.
    void ParseBody();
    void ParseMultipart();

    // The fields, filled by the owner directly.
    std::string m_sender;  // address, or display name and bracketed address
    std::string m_replyTo; // empty: no Reply-To line
    std::string m_subject;
    std::string m_mailer = "Valdrin Mail";
    std::string m_header;           // built by Compose, ends with the empty line
    COleDateTime m_date;            // set whenever the header is prepared
    std::string m_transferEncoding; // of a received message
    std::string m_body;             // after Compose: as sent, ending with CR LF
    std::string m_htmlBody;         // of a received message; not sent
    int m_lineLength = 76;          // of text parts
    std::vector<CRecipient> m_to;
    std::vector<CRecipient> m_cc;
    std::vector<CRecipient> m_bcc;
    // Empty, or what a bound of the parser stopped (the rest kept as text).
    std::string m_parseStatus;

protected:
    // From, Reply-To, To, Cc, Date, Subject, X-Mailer, then the declaration
    // of a body that is not ASCII.
    virtual void PrepareHeader();
    // The body ends with CR LF; one that is not ASCII becomes quoted-printable.
    virtual void PrepareBody();
    virtual void EndHeader();
    virtual void StartHeader();
    // Appends `line` and CR LF to the header text.
    virtual void AddHeaderLine(std::string_view line);

    // The lines From to X-Mailer alone, for a derived message that declares
    // its own body.
    void AddStandardHeaderLines();

private:
    [[nodiscard]] std::vector<CRecipient>* List(int kind);
    [[nodiscard]] const std::vector<CRecipient>* List(int kind) const;
    [[nodiscard]] bool BodyIsComposed() const;

    // The body as the last Compose left it and its charset ("" for ASCII),
    // so that composing again does not encode it twice.
    std::string m_composedBody;
    std::string m_bodyCharset;
};
