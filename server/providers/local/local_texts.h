// What the local providers share: the text file a message text may name.
#pragma once

#include <string>

namespace local_texts {

// A message text ending in ".TXT" (any case) that names a readable file in
// the own folder's "Texts" is replaced by the file's first 102400 bytes, as
// the gateway providers read it. True when the text was replaced.
bool ReplaceTextFileReference(std::string& text);

} // namespace local_texts
