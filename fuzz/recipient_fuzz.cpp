// The stored recipient form as other tools might have written it: whatever the bytes, reading
// stays inside the value and the slots, and writing the entry back gives a value of at most
// 99 characters that reads back as the same numbers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "parvel/Recipients.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view stored(reinterpret_cast<const char*>(data), size);
    parvel::StoredRecipient recipient = parvel::parseRecipient(stored);
    if (std::strlen(recipient.name) > 100 || std::strlen(recipient.operatorName) > 100) abort();

    static parvel::RecipientBook book;
    book.count = 0;
    book.add(recipient.name, recipient.areaCode, recipient.phoneNumber, recipient.operatorName);
    char written[parvel::storedFormSize];
    parvel::formatRecipient(book, 0, written);
    if (std::strlen(written) > 99) abort();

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
