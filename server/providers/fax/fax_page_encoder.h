// `FaxPageEncoder`: a message text drawn with one of two built-in bitmap
// fonts (fax_fonts.h) into 1728-pixel scan lines and written as one page
// of ITU-T T.4 one-dimensional (Modified Huffman) code: an EOL, 78 white
// lines, the text, 78 white lines, optionally 4 more EOLs; every line
// filled to the minimum line length (192 bits for 20 ms) before its EOL;
// bits least significant first. No header or framing: the fax providers
// send the file's bytes as page data.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

class FaxPageEncoder {
public:
    static constexpr int kLineWidth = 1728;
    static constexpr int kMargin = 78;
    static constexpr int kWrapColumn = 1634;
    static constexpr int kRows = 16;

    FaxPageEncoder();
    ~FaxPageEncoder();
    FaxPageEncoder(const FaxPageEncoder&) = delete;
    FaxPageEncoder& operator=(const FaxPageEncoder&) = delete;

    // 2 the fixed font, any other value the proportional one.
    void SelectFont(int font);
    // 1 to 4; any other value 2.
    void SetScale(int scale);
    [[nodiscard]] int GetFont() const { return m_nFont; }
    [[nodiscard]] int GetScale() const { return m_nScale; }

    // The page of a UTF-8 text. False only when the file cannot be created.
    bool EncodeText(const std::string& path, std::string_view text, bool addEndMarks);
    // The same page with every line of a text file rendered as a text of
    // its own. False when either file cannot be opened (the target is then
    // left created and empty).
    bool EncodeTextFile(const std::string& path, const std::string& textPath, bool addEndMarks);

    // 0 "", 1 "FAX", 2 "SFF", others "".
    [[nodiscard]] static std::string GetFaxFileExtension(int index);

    // The glyph record of a UTF-16 code unit (its low 8 bits; codes below
    // 32 the blank), without its terminator.
    [[nodiscard]] std::vector<std::uint16_t> Glyph(std::uint16_t unit) const;

private:
    bool Create(const std::string& path);
    void Close();
    void RenderText(std::string_view text);
    void WriteLine(const std::array<std::uint16_t, kLineWidth>& columns, int row);
    void WriteWhiteLines(int count);
    void WriteSeparatorLine();
    void EndLine();
    void PutRun(int length, bool black);
    void PutBits(std::uint32_t code, int length);
    void PutEol();
    void FlushLine();

    int m_nBitCount = 0;
    std::uint8_t m_partial = 0;
    std::FILE* m_file = nullptr;
    std::vector<std::uint8_t> m_line;
    int m_nFont = 1;
    int m_nScale = 2;
    int m_nMinLineTimeMs = 20;
    // Start of each glyph record of the two fonts.
    std::array<const std::uint16_t*, 224> m_proportional{};
    std::array<const std::uint16_t*, 224> m_fixed{};
};
