#pragma once
// The viewer's texts: looked up by key in the panel's language file, the one
// the program folder's settings.bin names.

#include <QString>
#include <string>

#include "archive/archive_reader.h"

namespace viewer {

// GetText of the key as a QString.
QString Text(const char16_t* key);

// The reader's reason for a fault in the language of the texts (its English
// text when the language file lacks the key).
QString FaultText(archive::ReaderError error);

// The viewer runs from "<program folder>/ArcLog/": reads the language named by
// the program folder's settings.bin (without writing that file when it is
// absent) and loads it. False when the language file cannot be read.
bool LoadLanguage(const std::string& viewerFolder);

}  // namespace viewer
