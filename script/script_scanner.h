// The scanner of the script language: turns a script text into tokens for
// `CScriptParser`, longest match first and, at equal length, the rule listed
// first. It works on code points, so a UTF-8 and a UTF-16 text scan alike and
// every position counts code points; a byte that is not valid UTF-8 is an
// illegal character with that byte's code.
//
// The scanner keeps the first error of an evaluation (text and position, the
// number of characters taken from the input including the look-ahead that
// revealed it); scanning goes on after an error that is not fatal.
//
// The value of the current token (number, text, name, address) stands in the
// scanner's own record: evaluations on several threads and nested ones each
// read their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "script/script_value.h"

// Token codes: a character token is the character's own code.
enum ScriptToken : int {
    kTokenEnd = 0,
    kTokenFatal = -2,
    kTokenGE = 258,
    kTokenLE,
    kTokenNE,
    kTokenPower,
    kTokenAssign,
    kTokenInteger,
    kTokenReal,
    kTokenText,
    kTokenIdentifier,
    kTokenInBit,
    kTokenInAnalog,
    kTokenOutBit,
    kTokenOutAnalog,
    // keywords
    kTokenCLRVAR,
    kTokenVAR,
    kTokenEVAL,
    kTokenMOD,
    kTokenNOT,
    kTokenAND,
    kTokenOR,
    kTokenXOR,
    kTokenLEN,
    kTokenLEFT,
    kTokenRIGHT,
    kTokenCONCAT,
    kTokenFIND,
    kTokenMID,
    kTokenFORMAT,
    kTokenGETCSV,
    kTokenREPLACE,
    kTokenREPLACEALL,
    kTokenREGEXP,
    kTokenSEL,
    kTokenINILOOKUP,
    kTokenINIWRITE,
    kTokenQIMPULSE,
    kTokenSHL,
    kTokenSHR,
    kTokenDBLOOKUP,
    kTokenDBFIELD,
    kTokenDBREAD,
    kTokenDBWRITE,
    kTokenDBUPDATE,
    kTokenDBEXEC,
    kTokenDBCOUNT,
    kTokenDBTABLE,
    kTokenDBXML,
    kTokenEXECUTE,
    kTokenIF,
    kTokenTHEN,
    kTokenELSIF,
    kTokenELSE,
    kTokenEND_IF,
    kTokenDDE,
    kTokenDDEEXEC,
    kTokenOPC,
    kTokenSNMP,
    kTokenPING,
    kTokenWAKEONLAN,
    kTokenUPPERCASE,
    kTokenLOWERCASE,
    kTokenMESSAGEBOX,
    kTokenFILETEXT,
};

// The name of a token for messages and tests ("IDENTIFIER", "MID", "'('").
[[nodiscard]] std::string ScriptTokenName(int token);

// One record of the keyword table: a token, or else a text or integer literal.
struct ScriptKeyword {
    const char* keyword;
    int token;           // 0: a literal
    std::int32_t number; // the integer literal
    const char* text;    // the text literal, or none
};
// The 56 records in table order.
[[nodiscard]] const std::vector<ScriptKeyword>& ScriptKeywords();

// Where the scanner shows an error when its message-box flag is set. A window
// program installs one; with none installed nothing is shown.
class IScriptMessageBox {
public:
    virtual ~IScriptMessageBox() = default;
    virtual void ShowError(const std::string& text) noexcept = 0;
    // MESSAGEBOX: a modal box with the text and the style bits; the id of
    // the button pressed, 0 when nothing was shown.
    virtual int ShowMessage(const std::string& /*text*/, std::uint32_t /*style*/) noexcept {
        return 0;
    }
};
void InstallScriptMessageBox(IScriptMessageBox* messageBox) noexcept;
[[nodiscard]] IScriptMessageBox* InstalledScriptMessageBox() noexcept;

class yy_scan {
public:
    // `capacity`: the longest token (characters plus the look-ahead held with
    // it, or decoded text characters) before "Token buffer overflow".
    explicit yy_scan(int capacity);
    yy_scan(const yy_scan&) = delete;
    yy_scan& operator=(const yy_scan&) = delete;
    virtual ~yy_scan() = default;

    // Binds the text and resets every position, counter and error field.
    // Throws ScriptInternalError for a text too long to index.
    void SetInput(CDataValueStorage* store, CStringStorage* strings, std::string_view text,
                  bool messageBox);
    void SetInput(CDataValueStorage* store, CStringStorage* strings, std::u16string_view text,
                  bool messageBox);
    void SetCapacity(int capacity) { m_capacity = capacity; }
    // The clock of DT#NOW; none: the store's, else the system clock.
    void SetClock(const ScriptClock* clock) { m_clock = clock; }

    // The next token (> 0), 0 at the end of the text, -2 after a fatal error.
    [[nodiscard]] int Lex();
    // The value of the token Lex returned last.
    [[nodiscard]] const CScriptValue& TokenValue() const { return m_value; }

    // For the rule actions that read past their match.
    [[nodiscard]] int Input();
    void Unput();

    virtual int GetChar();
    [[nodiscard]] virtual bool IsInputEnd() { return true; }
    virtual void Error(const std::string& text);
    virtual void Echo(char32_t character) { (void)character; }
    virtual void FatalError(const std::string& text);
    virtual void Restart() {}

    [[nodiscard]] bool HasError() const { return m_error; }
    [[nodiscard]] int ErrorPosition() const { return m_errorPosition; }
    [[nodiscard]] const std::string& ErrorText() const { return m_errorText; }
    [[nodiscard]] bool IsFatal() const { return m_fatal; }
    // Characters taken from the input so far.
    [[nodiscard]] int InputPosition() const { return m_taken; }
    [[nodiscard]] int TextLength() const { return static_cast<int>(m_text.size()); }
    [[nodiscard]] CDataValueStorage* Store() const { return m_store; }
    [[nodiscard]] CStringStorage* Strings() const { return m_strings; }

private:
    struct Match {
        int length = 0;
        int rule = 0;
    };

    void Reset();
    [[nodiscard]] char32_t At(int index);
    [[nodiscard]] bool IsDigitAt(int index);
    [[nodiscard]] int CountDigits(int from, int radix);
    [[nodiscard]] int MatchExponent(int at);
    [[nodiscard]] Match MatchAt(int start);
    [[nodiscard]] int TokenAction(const Match& match, int start);
    [[nodiscard]] int IdentifierToken(const std::string& name);
    [[nodiscard]] int ReadStringLiteral();
    void SkipComment();
    [[nodiscard]] std::string TokenText(int start, int length) const;
    void SetTextValue(std::string&& text);
    [[nodiscard]] COleDateTime Now() const;

    int m_capacity;
    std::vector<char32_t> m_text;
    int m_cursor = 0; // next character to match
    int m_taken = 0;  // characters taken from the input (look-ahead included)
    bool m_fatal = false;
    bool m_messageBox = false;
    bool m_error = false;
    int m_errorPosition = -1;
    std::string m_errorText;
    CDataValueStorage* m_store = nullptr;
    CStringStorage* m_strings = nullptr;
    const ScriptClock* m_clock = nullptr;
    CScriptValue m_value;
};
