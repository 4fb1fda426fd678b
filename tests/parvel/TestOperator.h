// SPDX-License-Identifier: GPL-2.0-or-later
// Operator records and pages for the tests: a small operator form with every field the send
// procedure fills, a submit button and a result page.
#pragma once

#include <string>

#include "parvel/Operators.h"
#include "tests/support/ScriptedBrowser.h"

inline void put(WCHAR (&field)[parvel::kOperatorTextSize], const std::u16string& text) {
    text.copy(field, parvel::kOperatorTextSize - 1);
    field[std::min<size_t>(text.size(), parvel::kOperatorTextSize - 1)] = 0;
}

inline const WCHAR kTestFormUrl[] = u"http://operator.test/form";
inline const WCHAR kTestResultUrl[] = u"http://operator.test/sent";

// Every field named, button by name, a picture, success text "Accepted".
inline parvel::SmsOperator testOperator() {
    parvel::SmsOperator op{};
    put(op.name, u"Test Operator");
    put(op.url, kTestFormUrl);
    op.refreshAfterSend = 1;
    put(op.buttonName, u"go");
    op.buttonType = 1;
    put(op.picName, u"code.php");
    put(op.codeFieldName, u"prefix");
    put(op.combineFormula, u"8$");
    put(op.phoneFieldName, u"phone");
    put(op.textFieldName, u"msg");
    op.maxChars = 100;
    put(op.translitFieldName, u"translit");
    op.boxEnablesTranslit = 1;
    put(op.picCodeFieldName, u"pic");
    put(op.successStr, u"Accepted");
    return op;
}

inline void scriptTestForm(BrowserScript& script, bool accepts = true) {
    Page& form = script.page(kTestFormUrl);
    form.body.children = {input(u"prefix"),
                          input(u"phone"),
                          textArea(u"msg"),
                          checkBox(u"translit"),
                          input(u"pic"),
                          image(u"http://operator.test/code.php?s=1").withId(u"picture"),
                          submit(u"go", u"Send", kTestResultUrl).withId(u"go")};
    Page& result = script.page(kTestResultUrl);
    result.body.children = {element(u"p").withText(accepts ? u"Accepted" : u"Refused")};
}
