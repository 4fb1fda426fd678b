// SPDX-License-Identifier: GPL-2.0-or-later
// Resource and control numbers of the plug-in; shared by parvel.rc and the sources.
#pragma once

#define IDI_PARVEL 102
#define IDD_SEND 103
#define IDD_OPTIONS 105

// Send window.
#define IDC_SEND 1002
#define IDC_CODE 1003
#define IDC_PHONE 1004
#define IDC_MESSAGE 1005
#define IDC_PICTURE_CODE 1006
#define IDC_PICTURE 1010
#define IDC_ADD 1011
#define IDC_NAME 1012
#define IDC_DELETE 1013
#define IDC_OPERATOR 1016
#define IDC_TRANSLIT 1017
#define IDC_COUNTER 1018

// Options page.
#define IDC_SHOW_IE 1017
#define IDC_NOT_SEND 1019
