// SPDX-License-Identifier: GPL-2.0-or-later
// What learn sees of a form page: every form's controls, the images and the elements that
// could be the send button, read in one look from the live document (so a form that a script
// wrote is there too). The facts themselves are in PageInspection.h.
#pragma once

#include "operators/PageInspection.h"

class BrowserDriver;

namespace operators {

// One look at the document the driver took last. E_NOTIMPL when the browser cannot be asked
// (a browser without an inspection of its binding's).
HRESULT readPageForms(BrowserDriver& driver, PageForms& facts);
// The same look at the document the browser shows, for a page the driver did not take (a
// frameset, which has no body).
HRESULT readShownPage(BrowserDriver& driver, PageForms& facts);

// The kinds of control a send can fill, and the ones it cannot.
bool isTextInput(const Control& c);  // text, tel, number, no type ...
bool isButton(const Control& c);     // submit, image, button

}  // namespace operators
