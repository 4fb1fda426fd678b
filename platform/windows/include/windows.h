// SPDX-License-Identifier: GPL-2.0-or-later
// The real <windows.h> of the toolchain, plus the portable helpers that the sources use on
// every platform and that the Linux stand-in defines beside the Win32 names.
#pragma once

#include_next <windows.h>

// Labels without an identifier in resource scripts (the SDK keeps this in an MFC header).
#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

#ifndef RC_INVOKED

// Wide literals: L"..." here, u"..." where WCHAR is char16_t.
#ifndef TEXTW
#define TEXTW(s) L##s
#endif
#ifndef WIDE
#define WIDE(s) TEXTW(s)
#endif

#ifdef __cplusplus
#include <string_view>
// A borrowed wide text, on every platform.
using WView = std::basic_string_view<WCHAR>;
#endif

// What a module exports to the host.
#define HOST_EXPORT extern "C" __declspec(dllexport)

#endif
