// SPDX-License-Identifier: GPL-2.0-or-later
// Adding a section to the user's operator file without harming it: in the file's own encoding
// and line ends, after a backup beside it, through a new file that replaces the old one only
// once the plug-in's own reader has read the new section back exactly as meant. One writer at a
// time, whichever tool it is: the terminal's learn and the desktop's both come through here.
#pragma once

#include <win32layer.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace operators {

using IniEncoding = win32::ProfileEncoding;

const char* encodingName(IniEncoding encoding);

// The file's text, encoding and section names as the plug-in's reader decodes them, and the
// line end the file uses: the first one of the file; "\n" for a new file.
struct IniText : win32::ProfileText {
    std::u16string lineEnd = u"\n";
};

IniText decodeIni(const std::string& bytes);

struct SectionToAdd {
    std::string name;                                       // UTF-8
    std::vector<std::pair<std::string, std::string>> keys;  // key, value (UTF-8)
};

// The text of the file with the section appended; false with the reason when the section
// cannot be written so that the plug-in reads it back (a hundred sections already, a value
// with a line break or longer than 499 characters, a name the file already has...).
bool appendedText(const IniText& file, const SectionToAdd& section, std::u16string& result,
                  std::string& why);

struct AppendOutcome {
    bool ok = false;
    std::string message;            // what went wrong, for the user
    std::filesystem::path written;  // the file written (a link's target)
    std::filesystem::path backup;   // empty when the file was new
    IniEncoding encoding = IniEncoding::Utf8;
    std::vector<std::string> notes;  // what was done besides, for the user, failed or not
};

// Why a section cannot be added to `file` (through its links), or "" when it can: it is
// missing, or a regular file that may be written and that the plug-in reads as operators.
std::string checkTarget(const std::filesystem::path& file);

// Control characters in the section's texts are written as "?", as the tools print them. Waits
// a bounded time for another writer of the file's folder; ok only when the section is in the
// file that was put in place.
AppendOutcome appendSection(const std::filesystem::path& file, const SectionToAdd& section);

}  // namespace operators
