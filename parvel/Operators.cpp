// SPDX-License-Identifier: GPL-2.0-or-later
#include "parvel/Operators.h"

#include <new>
#include <string_view>

#include "parvel/Plugin.h"

namespace parvel {

namespace {

constexpr int kSectionNamesSize = 10000;

void readText(const WCHAR* section, const WCHAR* key, WCHAR (&value)[kOperatorTextSize],
              const WCHAR* path) {
    GetPrivateProfileStringW(section, key, WIDE(""), value, kOperatorTextSize, path);
    value[kOperatorTextSize - 1] = 0;
}

int readInt(const WCHAR* section, const WCHAR* key, int fallback, const WCHAR* path) {
    return static_cast<int>(GetPrivateProfileIntW(section, key, fallback, path));
}

BYTE readFlag(const WCHAR* section, const WCHAR* key, int fallback, const WCHAR* path) {
    return readInt(section, key, fallback, path) != 0 ? 1 : 0;
}

// A key missing from the section gives an empty text or the number passed here, such as 100 for
// maxChars. An empty form field name matters later: the send procedure skips that field.
void readSection(const WCHAR* section, SmsOperator& op, const WCHAR* path) {
    readText(section, WIDE("name"), op.name, path);
    readText(section, WIDE("phoneNums"), op.phoneNums, path);
    readText(section, WIDE("url"), op.url, path);
    op.refreshAfterSend = readFlag(section, WIDE("refreshAfterSend"), 1, path);
    readText(section, WIDE("buttonName"), op.buttonName, path);
    readText(section, WIDE("buttonText"), op.buttonText, path);
    op.buttonType = readInt(section, WIDE("buttonType"), 0, path);
    readText(section, WIDE("picName"), op.picName, path);
    readText(section, WIDE("codeFieldName"), op.codeFieldName, path);
    readText(section, WIDE("combineFormula"), op.combineFormula, path);
    readText(section, WIDE("phoneFieldName"), op.phoneFieldName, path);
    readText(section, WIDE("textFieldName"), op.textFieldName, path);
    op.maxChars = readInt(section, WIDE("maxChars"), 100, path);
    readText(section, WIDE("translitFieldName"), op.translitFieldName, path);
    op.boxEnablesTranslit = readFlag(section, WIDE("boxEnablesTranslit"), 0, path);
    readText(section, WIDE("picCodeFieldName"), op.picCodeFieldName, path);
    readText(section, WIDE("successStr"), op.successStr, path);
}

}  // namespace

void OperatorList::clear() {
    for (int i = 0; i < count && i < kMaxOperators; ++i) {
        delete entries[i];
        entries[i] = nullptr;
    }
    count = 0;
}

void operatorFilePath(WCHAR (&path)[kOperatorPathSize]) {
    constexpr WView fileName = WIDE("plugins\\parvel.ini");
    WCHAR executable[300] = {};
    DWORD length = GetModuleFileNameW(nullptr, executable, 300);
    path[0] = 0;
    if (length == 0 || length >= 300) return;
    WView full(executable, length);
    size_t slash = full.rfind(WCHAR('\\'));
    size_t folderLength = slash == WView::npos ? 0 : slash + 1;
    full.copy(path, folderLength);
    fileName.copy(path + folderLength, fileName.size());
    path[folderLength + fileName.size()] = 0;
}

void readOperatorFile(const WCHAR* path, OperatorList& list, HWND listControl) {
    // The two units past what the platform may fill stay zero, so that the walk below always
    // meets an empty name, even if the platform filled the buffer to its very end; an empty
    // list stands in front for a platform that writes nothing. Only what the platform writes
    // is touched: the rest of the buffer's pages are never faulted in.
    static WCHAR names[kSectionNamesSize + 2];
    names[0] = names[1] = 0;
    GetPrivateProfileSectionNamesW(names, kSectionNamesSize, path);

    list.count = 0;
    const WCHAR* section = names;
    while (*section != 0 && section < names + kSectionNamesSize) {
        // Sections after the hundredth have no room in the list and are left out.
        if (list.count >= kMaxOperators) break;
        SmsOperator* op = new (std::nothrow) SmsOperator{};
        if (!op) break;
        readSection(section, *op, path);
        list.entries[list.count] = op;
        SendMessageW(listControl, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(op->name));
        ++list.count;
        section += std::char_traits<WCHAR>::length(section) + 1;
    }
}

}  // namespace parvel
