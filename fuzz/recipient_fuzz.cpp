// SPDX-License-Identifier: GPL-2.0-or-later
// The stored recipient form as other tools might have written it: whatever the bytes, reading
// stays inside the value and the slots, and writing the entry back gives a value of at most
// 99 characters that reads back as the same numbers. Characters are counted as the book
// counts them: of UTF-8 where a text is valid UTF-8, else bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "parvel/Recipients.h"

namespace {

size_t characters(std::string_view text) {
    size_t n = 0;
    while (parvel::ansiPrefixLength(text, n) < text.size()) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view stored(reinterpret_cast<const char*>(data), size);
    parvel::StoredRecipient recipient = parvel::parseRecipient(stored);
    if (characters(recipient.name) > parvel::kRecipientTextChars ||
        characters(recipient.operatorName) > parvel::kRecipientTextChars)
        abort();

    static parvel::RecipientBook book;
    book.count = 0;
    book.add(recipient.name, recipient.areaCode, recipient.phoneNumber, recipient.operatorName);
    char written[parvel::kStoredFormSize];
    parvel::formatRecipient(book, 0, written);
    std::string_view value(written);
    size_t total = 3;  // the separators
    for (int index = 0; index < 4; ++index)
        total += characters(parvel::splitField(value, index, '|'));
    if (value.size() >= sizeof written || total > parvel::kStoredFormChars) abort();

    parvel::StoredRecipient again = parvel::parseRecipient(written);
    if (again.areaCode != recipient.areaCode || again.phoneNumber != recipient.phoneNumber) {
        // A name with "|" would shift the fields; names read from the form never hold one.
        abort();
    }
    // Only a value too long for the form loses the end of the name.
    if (std::strncmp(again.name, recipient.name, std::strlen(again.name)) != 0) abort();
    for (int index = 0; index < 6; ++index) (void)parvel::splitField(stored, index, '|');
    return 0;
}
