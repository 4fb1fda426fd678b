// SPDX-License-Identifier: GPL-2.0-or-later
// Which operator file the plug-in reads, on Windows: always plugins\parvel.ini beside the
// host's executable, as parvel.dll builds the path itself. There is no installed copy shared
// by several users and no file of one's own, as on Linux (plughost/OperatorFilePlace.cpp).
#include "operators/OperatorFilePlace.h"

#include "parvel/Operators.h"

#include <win32layer.h>

namespace operators {

std::filesystem::path OperatorFilePlace::edited() const {
    return inUse();
}

std::filesystem::path OperatorFilePlace::ownExecutable() const {
    return {};
}

OperatorFilePlace currentOperatorFilePlace() {
    WCHAR path[parvel::kOperatorPathSize];
    parvel::operatorFilePath(path);
    OperatorFilePlace place;
    place.beside = win32::narrow(std::u16string(path));
    return place;
}

OperatorFilePlace arrangeOperatorFile() {
    return currentOperatorFilePlace();
}

std::string operatorFileNote(const OperatorFilePlace&) {
    return {};
}

bool wantsOwnOperatorFile(const OperatorFilePlace&) {
    return false;
}

bool startOwnOperatorFile(const OperatorFilePlace&, std::string* problem) {
    if (problem) *problem = "Windows has no operator file of one's own: edit plugins\\parvel.ini";
    return false;
}

}  // namespace operators
