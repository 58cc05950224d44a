// Header texts in and out of encoded words (RFC 2047, "Q" encoding): the
// Subject and display names that are sent, and the headers of received
// mail. A word whose charset is unknown, whose encoding is not "Q" or that
// lacks its closing "?=" is not decoded: it stays in the text as it stands.
#pragma once

#include <string>

// Replaces `text` by its encoded words, in ISO-8859-1 when every character
// exists there, else in UTF-8. Returns 1.
int EncodeHeaderText(std::string& text);

// Decodes the first encoded word of `text` (of 8 characters or more) in
// place, the text before and after staying. 1 when a word was decoded.
int DecodeHeaderWord(std::string& text);

// One pass over `text`: removes the double quotes of quoted strings and the
// backslashes that protect a character in them, and decodes the encoded
// words outside them; blanks between two decoded words go (RFC 2047).
// True when the pass removed a quote or decoded a word.
bool DecodeHeaderWordsOnce(std::string& text);

// Passes until one finds nothing more to do (or no longer shortens the
// text), 16 at most.
void DecodeHeaderWords(std::string& text);
