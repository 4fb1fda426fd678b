// SPDX-License-Identifier: GPL-2.0-or-later
#include "parvel/Recipients.h"

#include <charconv>
#include <cstring>
#include <limits>

#include "host/HostLink.h"
#include "parvel/Plugin.h"

namespace parvel {

namespace {

// Copies the longest whole-character prefix of `text` that fits into a slot.
void copyToSlot(char (&slot)[kRecipientTextSize], std::string_view text) {
    size_t length = ansiPrefixLength(text, kRecipientTextChars);
    if (length > 0) std::memcpy(slot, text.data(), length);
    slot[length] = 0;
}

// Length of the UTF-8 sequence that starts with `lead` in text already found to be UTF-8.
size_t utf8SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead < 0xE0) return 2;
    return lead < 0xF0 ? 3 : 4;
}

// By the platform's rules (no overlong form, no surrogate, nothing past U+10FFFF), which the
// operator file's reader decides by too.
bool isUtf8(std::string_view text) {
    if (text.empty()) return true;
    if (text.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return false;
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                               static_cast<int>(text.size()), nullptr, 0) > 0;
}

// Characters of a text as ansiPrefixLength counts them.
size_t characterCount(std::string_view text) {
    if (!isUtf8(text)) return text.size();
    size_t chars = 0;
    // Each character has exactly one byte that is not of the form 10xxxxxx, so counting those
    // bytes counts characters. An accented letter stored in two bytes adds one.
    for (char c : text) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return chars;
}

// Reads a decimal integer with optional sign after optional white space, as "%d" would.
// False when there is no number or it does not fit into an int.
bool readInt(std::string_view text, size_t& pos, int& value) {
    while (pos < text.size() && (text[pos] == ' ' || (text[pos] >= '\t' && text[pos] <= '\r')))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) {
        negative = text[pos] == '-';
        ++pos;
    }
    if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return false;
    long long number = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        number = number * 10 + (text[pos] - '0');
        // Leaves the loop long before a long long could overflow. One past the maximum is let
        // through because it may belong to the minimum: 2147483648 is accepted below only with a
        // minus sign.
        if (number > static_cast<long long>(std::numeric_limits<int>::max()) + 1) return false;
        ++pos;
    }
    if (negative) number = -number;
    if (number > std::numeric_limits<int>::max() || number < std::numeric_limits<int>::min())
        return false;
    // Set only on success, while pos may have moved even when the result is false.
    value = static_cast<int>(number);
    return true;
}

const char* moduleName() {
    return kPluginInfo.shortName;
}

// "contact%d", written without a formatted print: 200 of them (a Load's and an Unload's)
// cost more that way than the rest of the Load's recipients' parsing.
void settingName(int number, char (&name)[16]) {
    constexpr std::string_view kPrefix = "contact";
    kPrefix.copy(name, kPrefix.size());
    auto [end, error] = std::to_chars(name + kPrefix.size(), name + sizeof name - 1, number);
    if (error != std::errc()) end = name + kPrefix.size();  // no such numbers are asked for
    *end = 0;
}

INT_PTR callHost(const char* service, const void* record) {
    return state.link->callService(service, 0, reinterpret_cast<LPARAM>(record));
}

}  // namespace

int RecipientBook::add(const char* name, int areaCode, int phoneNumber, const char* operatorName) {
    if (count >= kMaxRecipients) return 0;
    copyToSlot(names[count], name ? name : "");
    copyToSlot(operatorNames[count], operatorName ? operatorName : "");
    areaCodes[count] = areaCode;
    phoneNumbers[count] = phoneNumber;
    ++count;
    return 1;
}

int RecipientBook::find(const char* name) const {
    std::string_view wanted(name ? name : "");
    for (int i = 0; i < count && i < kMaxRecipients; ++i) {
        if (wanted == names[i]) return i;
    }
    return -1;
}

int RecipientBook::remove(const char* name) {
    if (count <= 0) return 0;
    int i = find(name);
    if (i < 0) return 0;
    int last = count - 1;
    if (i != last) {
        std::memcpy(names[i], names[last], kRecipientTextSize);
        std::memcpy(operatorNames[i], operatorNames[last], kRecipientTextSize);
        areaCodes[i] = areaCodes[last];
        phoneNumbers[i] = phoneNumbers[last];
    }
    --count;
    return 1;
}

// For "916|1234567|Ann|Op" and index 2, start moves to 4 and then to 12, which gives "Ann". The
// result points into the given text and must not outlive it.
std::string_view splitField(std::string_view text, int index, char separator) {
    size_t start = 0;
    for (int skipped = 0; skipped < index; ++skipped) {
        size_t found = text.find(separator, start);
        if (found == std::string_view::npos) return {};
        start = found + 1;
    }
    size_t end = text.find(separator, start);
    return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

size_t ansiPrefixLength(std::string_view text, size_t maxChars) {
    // A character takes at least one byte, so a text with no more bytes than maxChars fits without
    // being examined.
    if (text.size() <= maxChars) return text.size();
    if (!isUtf8(text)) return maxChars;
    size_t length = 0;
    // isUtf8 has ruled out a sequence length of 0, so each turn advances and ends on a character
    // boundary.
    for (size_t chars = 0; length < text.size() && chars < maxChars; ++chars)
        length += utf8SequenceLength(static_cast<unsigned char>(text[length]));
    return length;
}

void formatRecipient(const RecipientBook& book, int slot, char (&out)[kStoredFormSize]) {
    // "%d|%d|": two numbers of at most 11 characters each always fit.
    char* end = std::to_chars(out, out + sizeof out, book.areaCodes[slot]).ptr;
    *end++ = '|';
    end = std::to_chars(end, out + sizeof out, book.phoneNumbers[slot]).ptr;
    *end++ = '|';
    size_t used = static_cast<size_t>(end - out);
    // Characters left for the name, the separator behind it and the operator name; the
    // numbers and separators are one byte each.
    size_t room = kStoredFormChars - used - 1;
    std::string_view name(book.names[slot]);
    size_t nameLength = ansiPrefixLength(name, room);
    std::memcpy(out + used, name.data(), nameLength);
    room -= characterCount(name.substr(0, nameLength));
    used += nameLength;
    out[used++] = '|';
    std::string_view operatorName(book.operatorNames[slot]);
    size_t operatorLength = ansiPrefixLength(operatorName, room);
    std::memcpy(out + used, operatorName.data(), operatorLength);
    used += operatorLength;
    out[used] = 0;
}

StoredRecipient parseRecipient(std::string_view stored) {
    StoredRecipient recipient{};
    copyToSlot(recipient.name, splitField(stored, 2, '|'));
    copyToSlot(recipient.operatorName, splitField(stored, 3, '|'));
    // "%d|%d|": reading stops at the first number that is missing or too large.
    size_t pos = 0;
    // For "x|1234567|Ann|Op" the first read fails, so both numbers are 0, while the two texts are
    // still taken.
    if (!readInt(stored, pos, recipient.areaCode)) {
        recipient.areaCode = 0;
    } else if (pos < stored.size() && stored[pos] == '|') {
        ++pos;
        if (!readInt(stored, pos, recipient.phoneNumber)) recipient.phoneNumber = 0;
    }
    return recipient;
}

void loadRecipients() {
    for (int k = 1; k <= kMaxRecipients; ++k) {
        char setting[16];
        settingName(k, setting);
        SettingValue value{};
        SettingRequest request{moduleName(), setting, &value};
        if (callHost(SERVICE_GET_SETTING, &request) != 0) continue;
        // Another tool may have stored something else under the name: read it as empty.
        std::string_view stored;
        if (value.type == SettingString && value.stringValue) stored = value.stringValue;
        StoredRecipient recipient = parseRecipient(stored);
        recipients.add(recipient.name, recipient.areaCode, recipient.phoneNumber,
                       recipient.operatorName);
        SendMessageA(state.nameList, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(recipient.name));
        callHost(SERVICE_FREE_VARIANT, &value);
    }
}

void saveRecipients() {
    for (int k = 1; k <= kMaxRecipients; ++k) {
        char setting[16];
        settingName(k, setting);
        if (k <= recipients.count) {
            char stored[kStoredFormSize];
            formatRecipient(recipients, k - 1, stored);
            SettingWrite write{};
            write.module = moduleName();
            write.setting = setting;
            write.value.type = SettingString;
            write.value.stringValue = stored;
            callHost(SERVICE_WRITE_SETTING, &write);
        } else {
            SettingValue value{};
            SettingRequest request{moduleName(), setting, &value};
            if (callHost(SERVICE_GET_SETTING, &request) == 0) {
                callHost(SERVICE_DELETE_SETTING, &request);
                callHost(SERVICE_FREE_VARIANT, &value);
            }
        }
    }
}

}  // namespace parvel
