// SPDX-License-Identifier: GPL-2.0-or-later
// The operations on the elements of the page the browser layer loaded: locating and pressing
// an operator form's send button, filling fields, finding an image and copying the code
// picture to the clipboard.
#pragma once

#include <windows.h>

#include "parvel/webform/BrowserDriver.h"

class WebFormDriver : public BrowserDriver {
public:
    WebFormDriver();
    ~WebFormDriver();

    // Loads the form page and locates its button. buttonType 1 finds it by element name (or,
    // with no name, among the page's input elements) and buttonText; 2 as the first image
    // whose address contains buttonName; any other type loads the page and fails.
    HRESULT openForm(const WCHAR* url, const WCHAR* buttonName, const WCHAR* buttonText,
                     int buttonType, bool refreshAfterSend);
    // Puts value into the one input element, text area or selection list of that name. For an
    // input, "1" and "0" also set and clear its check mark.
    HRESULT setField(const WCHAR* fieldName, const WCHAR* value);
    // The first image of `document` whose address contains addressPart; on success the
    // caller owns `image`, on failure it is empty.
    HRESULT findImage(const WCHAR* addressPart, BrowserRef& image);
    // Puts the picture whose address contains picName onto the clipboard.
    HRESULT copyPicture(const WCHAR* picName);
    // Presses the located button; lastResult is left alone.
    HRESULT clickButton();

    BrowserRef button;  // the located send button

private:
    HRESULT locateByName(const WCHAR* buttonName, const WCHAR* buttonText, DWORD lookupStart);
    HRESULT locateImageButton(const WCHAR* buttonName, DWORD lookupStart);
};
