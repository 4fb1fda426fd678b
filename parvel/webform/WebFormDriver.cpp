// SPDX-License-Identifier: GPL-2.0-or-later
#include "parvel/webform/WebFormDriver.h"

#include "host/Debug.h"
#include "parvel/webform/Texts.h"

using webform::isEmpty;
using webform::orEmpty;

namespace {

constexpr DWORD kLookupLimitMs = 10000;
constexpr DWORD kPictureLimitMs = 10000;
constexpr int kButtonWaitSeconds = 10;

// The transliteration check box is filled with these two texts.
constexpr WCHAR kCheckedValue[] = WIDE("1");
constexpr WCHAR kUncheckedValue[] = WIDE("0");

// The cast gives the %08lX of the log lines the unsigned long it expects; E_FAIL, a negative
// HRESULT, prints as 80004005.
unsigned long code(HRESULT hr) {
    return static_cast<unsigned long>(hr);
}

}  // namespace

WebFormDriver::WebFormDriver() = default;

WebFormDriver::~WebFormDriver() {
    // Before the browser layer lets go of the collection, the document and the instance.
    button.reset();
}

HRESULT WebFormDriver::openForm(const WCHAR* url, const WCHAR* buttonName, const WCHAR* buttonText,
                                int buttonType, bool refreshAfterSend) {
    buttonName = orEmpty(buttonName);
    buttonText = orEmpty(buttonText);
    button.reset();

    lastResult = navigate(url, refreshAfterSend);
    if (FAILED(lastResult)) return lastResult;

    // The button's name (or text) in the markup says the form has arrived that far.
    const WCHAR* awaited = !isEmpty(buttonName) ? buttonName : buttonText;
    lastResult = waitForText(awaited, webform::kEmptyText, kButtonWaitSeconds);
    if (FAILED(lastResult)) {
        debug::step(debug::Topic::Webform, "button text never showed: 0x%08lX", code(lastResult));
        return lastResult;
    }

    const DWORD lookupStart = GetTickCount();
    switch (buttonType) {
        case 1:
            return locateByName(buttonName, buttonText, lookupStart);
        case 2:
            return locateImageButton(buttonName, lookupStart);
        default:
            debug::step(debug::Topic::Webform, "button type %d is not known", buttonType);
            return lastResult = E_FAIL;
    }
}

HRESULT WebFormDriver::locateByName(const WCHAR* buttonName, const WCHAR* buttonText,
                                    DWORD lookupStart) {
    if (!allElements) return lastResult = E_FAIL;
    {
        debug::Text name(buttonName), text(buttonText);
        debug::step(debug::Topic::Webform, "button by name \"%s\", text \"%s\"", name.c_str(),
                    text.c_str());
    }

    // Scripts may still be adding the button: retry until it answers, at least once.
    BrowserRef found;
    for (CallLimit bound(*browser, lookupStart, kLookupLimitMs);;) {
        found.reset();
        if (!isEmpty(buttonName))
            lastResult = browser->itemByName(allElements, buttonName, found);
        else
            lastResult = browser->tags(allElements, webform::kInputTag, found);
        if (SUCCEEDED(lastResult) && found) break;
        if (elapsedSince(lookupStart) >= kLookupLimitMs) {
            debug::step(debug::Topic::Webform, "no element answers to the button name");
            return lastResult = E_FAIL;
        }
    }

    // One element of that name is the button, whatever its kind.
    BrowserRef element;
    HRESULT hr = browser->convert(found, BrowserKind::Element, element);
    if (SUCCEEDED(hr) && element) {
        button = std::move(element);
        return lastResult = hr;
    }

    BrowserRef list;
    hr = browser->convert(found, BrowserKind::List, list);
    found.reset();
    if (FAILED(hr) || !list) return lastResult = FAILED(hr) ? hr : E_FAIL;

    LONG count = 0;
    if (FAILED(browser->length(list, count))) count = 0;
    for (LONG index = 0; index < count; ++index) {
        BrowserRef entry;
        hr = browser->itemAt(list, index, entry);
        if (FAILED(hr) || !entry) {
            debug::step(debug::Topic::Webform, "entry %ld cannot be taken: 0x%08lX",
                        static_cast<long>(index), code(hr));
            return lastResult = E_FAIL;
        }
        BrowserRef input;
        if (FAILED(browser->convert(entry, BrowserKind::Input, input)) || !input) continue;

        bool matches = isEmpty(buttonText);
        if (!matches) {
            WString value;
            bool present = false;
            matches = SUCCEEDED(browser->inputValue(input, value, present)) && present &&
                      textContains(value.c_str(), buttonText) == S_OK;
        }
        if (!matches) continue;

        element.reset();
        hr = browser->convert(entry, BrowserKind::Element, element);
        if (SUCCEEDED(hr) && element) {
            debug::step(debug::Topic::Webform, "button is entry %ld", static_cast<long>(index));
            button = std::move(element);
            return lastResult = hr;
        }
    }
    debug::step(debug::Topic::Webform, "no input element matches the button text");
    return lastResult = E_FAIL;
}

HRESULT WebFormDriver::locateImageButton(const WCHAR* buttonName, DWORD lookupStart) {
    BrowserRef image;
    HRESULT hr;
    for (CallLimit bound(*browser, lookupStart, kLookupLimitMs);;) {
        hr = findImage(buttonName, image);
        if (SUCCEEDED(hr)) break;
        if (elapsedSince(lookupStart) >= kLookupLimitMs) return hr;
    }
    BrowserRef element;
    hr = browser->convert(image, BrowserKind::Element, element);
    image.reset();
    if (SUCCEEDED(hr) && element) {
        button = std::move(element);
        return lastResult = hr;
    }
    return lastResult = FAILED(hr) ? hr : E_FAIL;
}

HRESULT WebFormDriver::setField(const WCHAR* fieldName, const WCHAR* value) {
    fieldName = orEmpty(fieldName);
    value = orEmpty(value);
    debug::Text name(fieldName);
    if (!browser || !allElements) return lastResult = E_FAIL;

    BrowserRef found;
    HRESULT hr = browser->itemByName(allElements, fieldName, found);
    if (FAILED(hr) || !found) {
        debug::step(debug::Topic::Webform, "field %s: no element", name.c_str());
        return lastResult = E_FAIL;
    }

    // A name borne by several elements yields a list, which none of these accept: nothing is
    // written then.
    BrowserRef field;
    lastResult = browser->convert(found, BrowserKind::Input, field);
    if (SUCCEEDED(lastResult) && field) {
        browser->setInputValue(field, value);
        if (textEquals(value, kUncheckedValue) == S_OK)
            browser->setInputChecked(field, false);
        else if (textEquals(value, kCheckedValue) == S_OK)
            browser->setInputChecked(field, true);
        debug::step(debug::Topic::Webform, "field %s: input filled", name.c_str());
        return lastResult;
    }
    field.reset();
    lastResult = browser->convert(found, BrowserKind::TextArea, field);
    if (SUCCEEDED(lastResult) && field) {
        browser->setTextAreaValue(field, value);
        debug::step(debug::Topic::Webform, "field %s: text area filled", name.c_str());
        return lastResult;
    }
    field.reset();
    lastResult = browser->convert(found, BrowserKind::Select, field);
    if (SUCCEEDED(lastResult) && field) {
        browser->setSelectValue(field, value);
        debug::step(debug::Topic::Webform, "field %s: selection list set", name.c_str());
        return lastResult;
    }
    if (SUCCEEDED(lastResult)) lastResult = E_FAIL;
    debug::step(debug::Topic::Webform, "field %s: not a form field: 0x%08lX", name.c_str(),
                code(lastResult));
    return lastResult;
}

HRESULT WebFormDriver::findImage(const WCHAR* addressPart, BrowserRef& image) {
    addressPart = orEmpty(addressPart);
    image.reset();
    if (!browser || !document) return lastResult = E_FAIL;

    BrowserRef images;
    lastResult = browser->images(document, images);
    if (FAILED(lastResult)) return lastResult;
    if (!images) return lastResult = E_FAIL;

    LONG count = 0;
    if (FAILED(browser->length(images, count))) count = 0;
    for (LONG index = 0; index < count; ++index) {
        BrowserRef entry;
        HRESULT hr = browser->itemAt(images, index, entry);
        if (FAILED(hr) || !entry) return lastResult = E_FAIL;
        lastResult = browser->convert(entry, BrowserKind::Image, image);
        if (SUCCEEDED(lastResult) && !image) lastResult = E_FAIL;
        if (FAILED(lastResult)) {
            image.reset();
            return lastResult;
        }
        WString source;
        if (SUCCEEDED(browser->imageSource(image, source)) &&
            textContains(source.c_str(), addressPart) == S_OK) {
            return lastResult = S_OK;
        }
        image.reset();
    }
    debug::Text part(addressPart);
    debug::step(debug::Topic::Webform, "no image address contains \"%s\"", part.c_str());
    return lastResult = E_FAIL;
}

HRESULT WebFormDriver::copyPicture(const WCHAR* picName) {
    BrowserRef image;
    if (FAILED(findImage(picName, image))) return lastResult;

    BrowserRef target;
    lastResult = browser->convert(image, BrowserKind::CopyTarget, target);
    if (SUCCEEDED(lastResult) && !target) lastResult = E_FAIL;
    if (FAILED(lastResult)) return lastResult;

    // A picture still loading is copied all the same once the limit has passed.
    const DWORD start = GetTickCount();
    for (CallLimit bound(*browser, start, kPictureLimitMs);;) {
        bool complete = false;
        if (SUCCEEDED(browser->imageComplete(image, complete)) && complete) break;
        if (elapsedSince(start) >= kPictureLimitMs) {
            debug::step(debug::Topic::Webform, "picture never completed; copying anyway");
            break;
        }
    }
    browser->copyImage(target);
    debug::step(debug::Topic::Webform, "picture copied: 0x%08lX", code(lastResult));
    return lastResult;
}

HRESULT WebFormDriver::clickButton() {
    if (!browser || !button) return E_FAIL;
    HRESULT hr = browser->click(button);
    debug::step(debug::Topic::Webform, "click: 0x%08lX", code(hr));
    return hr;
}
