// SPDX-License-Identifier: GPL-2.0-or-later
// The saved recipients: a fixed book of up to 100 entries in memory, read from the host's
// settings "contact1" to "contact100" at Load and written back at Unload.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace parvel {

constexpr int kMaxRecipients = 100;
// Limits count characters of the ANSI code page. Where that is UTF-8 a character takes up to
// four bytes, so the buffers hold four bytes for each character and the NUL.
constexpr int kRecipientTextChars = 100;  // a name or an operator name
constexpr int kRecipientTextSize = kRecipientTextChars * 4 + 1;
constexpr int kStoredFormChars = 99;  // a whole stored value
constexpr int kStoredFormSize = kStoredFormChars * 4 + 1;

// Narrow (ANSI) texts, compared byte for byte. Entries 0 to count - 1 are in use, in the
// order they were added; removal moves the last entry into the freed slot.
struct RecipientBook {
    int count;
    char names[kMaxRecipients][kRecipientTextSize];
    char operatorNames[kMaxRecipients][kRecipientTextSize];
    int areaCodes[kMaxRecipients];
    int phoneNumbers[kMaxRecipients];

    // 1 when added, 0 when the book is full. Texts longer than a slot are cut at a character.
    int add(const char* name, int areaCode, int phoneNumber, const char* operatorName);
    // The first slot whose name equals `name` exactly, or -1.
    int find(const char* name) const;
    // 1 when the first entry of that name was removed, 0 when there was none.
    int remove(const char* name);
};

// The field number `index` of `text` split at `separator`; empty when there are fewer fields.
std::string_view splitField(std::string_view text, int index, char separator);

// How many leading bytes of `text` make up at most `maxChars` whole characters. Text that is
// valid UTF-8 (the ANSI code page where the platform has none of its own) counts its
// characters; other text comes from a single-byte code page, where a byte is a character.
size_t ansiPrefixLength(std::string_view text, size_t maxChars);

// The stored form "%d|%d|%s|%s" of one entry, cut to 99 characters: the name and then the
// operator name lose their ends, so the separators always stay. With the send window's limits
// (three-digit code, seven-digit number) a 50-character name and 36 characters of operator
// name are kept whole, in any code page.
void formatRecipient(const RecipientBook& book, int slot, char (&out)[kStoredFormSize]);

// One recipient as read back from its stored form.
struct StoredRecipient {
    char name[kRecipientTextSize];
    char operatorName[kRecipientTextSize];
    int areaCode;
    int phoneNumber;
};

// Reads a stored value. Values written by other tools may break the form: numbers that do not
// parse read as 0, missing fields as empty texts, texts longer than a slot are cut.
StoredRecipient parseRecipient(std::string_view stored);

// Load's and Unload's steps over the module's book, the host's settings and the name list.
void loadRecipients();
void saveRecipients();

}  // namespace parvel
