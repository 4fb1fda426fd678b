// SPDX-License-Identifier: GPL-2.0-or-later
// The learn window's Record step with the real Chromium: the user types the code, the number and
// the message only in the browser, and the window reads them back from there. The page plays the
// user once it is watched: its first post carries 0 as the picture code, which it refuses as an
// operator would; the second waits for the form to come back filled and types only the picture
// code, which it accepts. A post without the values filled again gets a page of its own.
#include <gtest/gtest.h>
#include <win32layer.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>

#include <fstream>

#include "platform/qt/QtFrontEnd.h"
#include "plughost/desktop/LearnWindow.h"
#include "tests/chromium/TestServer.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

const char* const kShopForm =
    "<html><body><form action=\"/sent\">"
    "<p>Code <select name=\"pre\"><option>916</option><option>903</option></select>"
    " Number <input name=\"num\" maxlength=\"9\"></p>"
    "<p>Text <textarea name=\"msg\"></textarea></p>"
    "<p><img src=\"/pic.png\"> <input name=\"pc\" size=\"5\"></p>"
    "<p><input type=\"submit\" name=\"go\" value=\"Send\"></p></form><script>"
    "const el = (n) => document.getElementsByName(n)[0];"
    "const put = (n, v, kind) => { el(n).value = v;"
    "  el(n).dispatchEvent(new Event(kind || 'input', {bubbles: true})); };"
    "document.forms[0].addEventListener('submit', (e) => {"
    "  if (el('pc').value !== '4711') e.target.action = '/refused';"
    "  else if (el('pre').value !== '903' || el('num').value !== '1234567' ||"
    "           el('msg').value !== 'Hi there') e.target.action = '/unfilled'; });"
    "let tries = 0;"
    "const wait = setInterval(() => {"
    "  if (!window.__parvelWatching) return;"
    "  if (!sessionStorage.getItem('refused')) {"
    "    clearInterval(wait); sessionStorage.setItem('refused', '1');"
    "    put('pre', '903', 'change'); put('num', '123-45-67'); put('msg', 'Hi there');"
    "    put('pc', '0'); el('go').click(); return; }"
    // The user waits for the whole form to come back filled (learn fills it field by field).
    "  if ((el('pre').value !== '903' || !el('num').value || !el('msg').value) &&"
    "      ++tries < 100) return;"
    "  clearInterval(wait); put('pc', '4711'); el('go').click();"
    "}, 100);</script></body></html>";

TEST(LearnWindowRecord, CodeNumberAndMessageAreTypedOnlyInTheBrowserAndReadBackFromIt) {
    testing_support::TempFolder temp{"learn-record-test"};
    win32::setExecutablePath((temp.path() / "plughost").string());
    qtfront::QtFrontEnd frontEnd;
    const fs::path file = temp.path() / "parvel.ini";
    std::ofstream(file) << "";
    TestServer pages;
    pages.route("/pic.png",
                {200, "image/png", encodePng(40, 20, std::vector<unsigned>(800, 0xFF336699u))});
    pages.page("/form", kShopForm);
    pages.page("/refused", "<html><body><p>Wrong code: nothing was sent</p></body></html>");
    pages.page("/unfilled", "<html><body><p>Please give the number</p></body></html>");
    pages.page("/sent", "<html><body><p>Message queued for delivery</p></body></html>");

    operators::CheckOptions offline;
    offline.offline = true;
    plughost::LearnWindow window(file, offline);
    window.show();
    window.address()->setText(QString::fromStdString(pages.url("/form")));
    QSignalSpy read(&window, &plughost::LearnWindow::stepFinished);
    window.readPage();
    ASSERT_TRUE(read.wait(60000));
    auto value = [&](const char* key) {
        for (int row = 0; row < window.keys()->rowCount(); ++row)
            if (window.keys()->item(row, 0)->text() == key)
                return window.keys()->item(row, 1)->text().toStdString();
        return std::string("(no row)");
    };
    ASSERT_TRUE(window.recordButton()->isEnabled())
        << window.account()->toPlainText().toStdString();

    QSignalSpy recorded(&window, &plughost::LearnWindow::stepFinished);
    window.recordButton()->click();
    ASSERT_TRUE(recorded.wait(120000));
    std::string account = window.account()->toPlainText().toStdString();
    EXPECT_NE(account.find("Read back from the browser: code 903, number 1234567, message "
                           "\"Hi there\"; pre took the code, num the number, msg the message."),
              std::string::npos)
        << account;
    EXPECT_EQ(value("codeFieldName"), "pre") << account;
    EXPECT_EQ(value("combineFormula"), "$");
    EXPECT_EQ(value("phoneFieldName"), "num");
    EXPECT_EQ(value("textFieldName"), "msg");
    EXPECT_EQ(value("picCodeFieldName"), "pc");
    EXPECT_EQ(value("successStr"), "Message queued for delivery") << account;
    EXPECT_EQ(pages.hits("/refused"), 1) << "the user's first post is the refusal";
    EXPECT_EQ(pages.hits("/unfilled"), 0) << "the form came back filled";
    EXPECT_EQ(pages.hits("/sent"), 1);
}

}  // namespace
