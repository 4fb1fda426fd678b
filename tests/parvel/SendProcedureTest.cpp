// SPDX-License-Identifier: GPL-2.0-or-later
// The send procedure: its pure steps as tables, then the whole press of Send on a scripted
// operator form.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "parvel/SendProcedure.h"
#include "parvel/webform/WebFormDriver.h"
#include "tests/parvel/CapturingFrontEnd.h"
#include "tests/parvel/TestOperator.h"

namespace {

using parvel::InputProblem;
using parvel::SendInput;

// Compared with the box text in full, so the runs of tabs and the line breaks count as much as the
// words.
const char* const kLongError =
    "Error sending sms. Check that:\n"
    "1. Your code is 3-digit (916, 926, 495, etc)\t\t\t\t\t\t\n"
    "2. Your phone number is 7-digit\n"
    "3. Yor message is not empty\n"
    "4. Your picture code is correct\t\t\t\t\t\t\n"
    "5. You chose the right SMS-operator\n"
    "6. You are not trying to send messages too frequently\t\t\t\t\t\t\n"
    "\n"
    "And of course it can be my plug-in's or SMS-server's bug :)";

SendInput makeInput(const std::u16string& code, const std::u16string& phone,
                    const std::u16string& message, const std::u16string& picCode = u"",
                    bool translit = false) {
    // The copies below write no terminator. The zeros set here stay behind each text and end it,
    // and the counts keep the texts to 3, 7, 499 and 10 characters.
    SendInput input{};
    code.copy(input.codeText, 3);
    phone.copy(input.phoneText, 7);
    message.copy(input.messageText, 499);
    picCode.copy(input.picCodeText, 10);
    input.translitChecked = translit;
    return input;
}

// The longest value the code field takes: seven phone numbers, 49 characters.
std::u16string sevenNumbers() {
    std::u16string out;
    for (int i = 0; i < 7; ++i) out += u"1234567";
    return out;
}

std::u16string expand(const std::u16string& formula, const std::u16string& code,
                      const std::u16string& phone) {
    // The buffer has exactly the size the procedure works with, so the overlong formulas below
    // test its limit and not a roomier one.
    WCHAR out[parvel::kCombinedCodeSize];
    parvel::expandFormula(formula.c_str(), code.c_str(), phone.c_str(), out);
    return out;
}

// The first argument is the user's wish, the second tells whether ticking the form's box turns
// transliteration on. The box must be ticked when the two agree: with a box that turns it off, a
// user who does not want it needs "1".
TEST(SendSteps, TranslitValueIsTheStateTheFormBoxMustTake) {
    EXPECT_EQ(std::u16string(parvel::translitValue(true, 1)), u"1");
    EXPECT_EQ(std::u16string(parvel::translitValue(true, 0)), u"0");
    EXPECT_EQ(std::u16string(parvel::translitValue(false, 1)), u"0");
    EXPECT_EQ(std::u16string(parvel::translitValue(false, 0)), u"1");
}

// Each "$" gives the code and each "#" the number; other characters pass through. So "+7($)#" with
// 916 and 1234567 becomes "+7(916)1234567", and an empty formula gives an empty text instead of
// the bare code.
TEST(SendSteps, FormulaExpansion) {
    struct Case {
        std::u16string formula;
        std::u16string expected;
    } cases[] = {
        {u"8$#", u"89161234567"},
        {u"+7($)#", u"+7(916)1234567"},
        {u"", u""},
        {u"$", u"916"},
        {u"##", u"12345671234567"},
        {u"x$y", u"x916y"},
        // Seven numbers make 49 characters, the most the field takes; the eighth is cut.
        {u"########", sevenNumbers()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(expand(c.formula, u"916", u"1234567"), c.expected) << win32::narrow(c.formula);
    }
    // In full this would be 900 characters. The result stops at 49, which is sixteen codes and one
    // digit of the next, so an insertion can be cut in its middle.
    EXPECT_EQ(expand(std::u16string(300, u'$'), u"916", u"1234567").size(), 49u);
}

// The order is code length, number length, message, then the list of codes. The first row fails
// three checks and reports only the first, so the order decides what the user sees.
TEST(SendSteps, InputChecksStopAtTheFirstFailure) {
    struct Case {
        const char* label;
        SendInput input;
        std::u16string phoneNums;
        InputProblem expected;
    } cases[] = {
        {"short code, short number, no message", makeInput(u"91", u"12", u""), u"",
         InputProblem::CodeTooShort},
        {"short number", makeInput(u"916", u"123456", u""), u"", InputProblem::PhoneTooShort},
        {"no message", makeInput(u"916", u"1234567", u""), u"", InputProblem::NoMessage},
        {"a line break is a message", makeInput(u"916", u"1234567", u"\r\n"), u"",
         InputProblem::None},
        {"no codes listed: any code", makeInput(u"123", u"1234567", u"hi"), u"",
         InputProblem::None},
        {"listed code", makeInput(u"916", u"1234567", u"hi"), u"916,926", InputProblem::None},
        {"unlisted code", makeInput(u"495", u"1234567", u"hi"), u"916,926",
         InputProblem::WrongCode},
        {"substring over the separator", makeInput(u"6,9", u"1234567", u"hi"), u"916,926",
         InputProblem::None},
        {"empty picture code is fine", makeInput(u"916", u"1234567", u"hi", u""), u"916",
         InputProblem::None},
    };
    for (const Case& c : cases) {
        // The code is searched for as plain text within the list, not compared entry by entry.
        // That is why "6,9" passes for "916,926". An empty list accepts any code.
        EXPECT_EQ(parvel::checkInput(c.input, c.phoneNums.c_str()), c.expected) << c.label;
    }
    // These three texts are fixed. The wrong-code message quotes the operator's list and is
    // therefore built separately, in the next test.
    EXPECT_STREQ(parvel::problemMessage(InputProblem::CodeTooShort), "Your code is too short");
    EXPECT_STREQ(parvel::problemMessage(InputProblem::PhoneTooShort),
                 "Your phone number is too short");
    EXPECT_STREQ(parvel::problemMessage(InputProblem::NoMessage), "Enter the message");
}

TEST(SendSteps, WrongCodeMessageQuotesTheListAndCutsOneTooLong) {
    WCHAR message[parvel::kWrongCodeMessageSize];
    parvel::wrongCodeMessage(u"916, 926", message);
    EXPECT_EQ(std::u16string(message),
              u"Wrong code. Only codes 916, 926 are allowed by this operator's sms webform.");

    // The largest list that fits: 23 characters before it, 232 of its own and 44 after it make
    // 299.
    const std::u16string fits(232, u'1');
    parvel::wrongCodeMessage(fits.c_str(), message);
    EXPECT_EQ(std::u16string(message),
              u"Wrong code. Only codes " + fits + u" are allowed by this operator's sms webform.");

    // A longer list loses its own end, not the end of the sentence: of the 499 characters the
    // first 232 stay.
    const std::u16string tooLong(499, u'2');
    parvel::wrongCodeMessage(tooLong.c_str(), message);
    EXPECT_EQ(std::u16string(message), u"Wrong code. Only codes " + std::u16string(232, u'2') +
                                           u" are allowed by this operator's sms webform.");
}

// Runs the send procedure with a real driver over a scripted browser, without the send window.
// Each test starts with the operator's form already open, as the procedure expects.
class SendFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        script->clock = &clock;
        // The page has to be scripted before the driver opens it. The driver is therefore made
        // here and not where it is declared.
        scriptTestForm(*script);
        driver = std::make_unique<WebFormDriver>();
        // Starting the browser reports through lastResult. A fatal failure in SetUp keeps the test
        // body from running with a driver that has no browser.
        ASSERT_GE(driver->lastResult, 0);
        ASSERT_EQ(driver->openForm(op.url, op.buttonName, op.buttonText, op.buttonType, true),
                  S_OK);
    }

    // The result tells the caller whether to open a new form: true once the button was pressed,
    // false if a check failed or the form was only filled.
    bool send(const SendInput& input, bool notSend = false) {
        return parvel::sendForm(input, op, notSend, *driver, nullptr);
    }
    // Looks the field up in the page at each call, so a test sees its present state. The name must
    // exist on the form, since the result is dereferenced at once.
    Node& field(const char16_t* name) { return *script->page(kTestFormUrl).find(name); }

    FakeClock clock{1000};
    // Declared before the factory, whose initialiser takes this pointer; members are initialised
    // in the order of declaration.
    std::shared_ptr<BrowserScript> script = std::make_shared<BrowserScript>();
    ScriptedBrowserFactory factory{script};
    CapturingFrontEnd frontEnd;
    parvel::SmsOperator op = testOperator();
    // Declared last and so destroyed first, while the factory, the script and the clock it may use
    // still exist.
    std::unique_ptr<WebFormDriver> driver;
};

TEST_F(SendFormTest, FillsEveryNamedFieldPressesWaitsAndReportsSuccess) {
    // Opening the form in SetUp may already have slept. Only the sleeps from this mark on are
    // searched for the pause.
    const size_t sleepsBefore = clock.sleeps.size();
    EXPECT_TRUE(send(makeInput(u"916", u"1234567", u"Hello", u"AB12", true)));
    // The code goes through the operator's formula, so 916 arrives as 8916, while the number field
    // gets the plain number.
    EXPECT_EQ(field(u"prefix").value, u"8916");
    EXPECT_EQ(field(u"phone").value, u"1234567");
    EXPECT_EQ(field(u"msg").value, u"Hello");
    EXPECT_EQ(field(u"translit").value, u"1");
    // Value and tick are separate properties of the form's box, and both have to follow the user's
    // choice.
    EXPECT_TRUE(field(u"translit").checked);
    EXPECT_EQ(field(u"pic").value, u"AB12");
    EXPECT_EQ(script->count(BrowserOp::Click), 1);
    // The pause after the press, before the result is looked for.
    bool paused = false;
    for (size_t i = sleepsBefore; i < clock.sleeps.size(); ++i) paused |= clock.sleeps[i] == 3000;
    EXPECT_TRUE(paused);
    ASSERT_EQ(frontEnd.boxes.size(), 1u);
    EXPECT_EQ(frontEnd.boxes[0].text, "SMS was successfully sent.");
    EXPECT_EQ(frontEnd.boxes[0].caption, "Parvel");
    EXPECT_EQ(frontEnd.boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONINFORMATION));
}

TEST_F(SendFormTest, NoSuccessTextGivesTheLongErrorAndStillAsksForANewForm) {
    // Scripts the page again, this time with a result that lacks the success text.
    scriptTestForm(*script, false);
    // Still true: the button was pressed, so the form is used up whether or not the message went
    // out.
    EXPECT_TRUE(send(makeInput(u"916", u"1234567", u"Hello")));
    ASSERT_EQ(frontEnd.boxes.size(), 1u);
    EXPECT_EQ(frontEnd.boxes[0].text, kLongError);
    EXPECT_EQ(frontEnd.boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONERROR));
}

TEST_F(SendFormTest, EmptySuccessTextCountsAnyResultPage) {
    // The result page still lacks the usual text, so the success reported below can only come from
    // the empty setting.
    put(op.successStr, u"");
    scriptTestForm(*script, false);
    EXPECT_TRUE(send(makeInput(u"916", u"1234567", u"Hello")));
    ASSERT_EQ(frontEnd.boxes.size(), 1u);
    EXPECT_EQ(frontEnd.boxes[0].text, "SMS was successfully sent.");
}

TEST_F(SendFormTest, AFailedCheckShowsItsMessageAndTouchesNothing) {
    // Each browser call is recorded. The same number at the end shows that both refusals came
    // before the form was touched.
    const size_t mark = script->calls.size();
    EXPECT_FALSE(send(makeInput(u"91", u"", u"")));
    ASSERT_EQ(frontEnd.boxes.size(), 1u);
    EXPECT_EQ(frontEnd.boxes[0].text, "Your code is too short");
    EXPECT_EQ(frontEnd.boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONERROR));

    // With a list set, a complete input can still be refused; the box then quotes the list just as
    // the operator has it.
    put(op.phoneNums, u"916,926");
    EXPECT_FALSE(send(makeInput(u"495", u"1234567", u"Hi")));
    ASSERT_EQ(frontEnd.boxes.size(), 2u);
    EXPECT_EQ(frontEnd.boxes[1].text,
              "Wrong code. Only codes 916,926 are allowed by this operator's sms webform.");
    EXPECT_EQ(script->calls.size(), mark) << "the browser was used";
}

TEST_F(SendFormTest, NotSendFillsTheFormOnlyAndSaysNothing) {
    // False although the fields were filled: without a press there is no result to show, and the
    // caller must keep the filled form.
    EXPECT_FALSE(send(makeInput(u"916", u"1234567", u"Hello"), true));
    EXPECT_EQ(field(u"phone").value, u"1234567");
    EXPECT_EQ(script->count(BrowserOp::Click), 0);
    EXPECT_TRUE(frontEnd.boxes.empty());
}

TEST_F(SendFormTest, UnnamedFieldsAreLeftAloneAndAnEmptyFormulaFillsAnEmptyCode) {
    put(op.translitFieldName, u"");
    put(op.picCodeFieldName, u"");
    put(op.combineFormula, u"");
    // The old values make a write visible. The code field has a name and is overwritten even with
    // an empty text, while the picture field has lost its name and must keep what it had.
    field(u"prefix").value = u"old";
    field(u"pic").value = u"untouched";
    const WString translitBefore = field(u"translit").value;
    EXPECT_TRUE(send(makeInput(u"916", u"1234567", u"Hello", u"AB12", true)));
    EXPECT_EQ(field(u"prefix").value, u"");
    EXPECT_EQ(field(u"translit").value, translitBefore);
    EXPECT_FALSE(field(u"translit").checked);
    EXPECT_EQ(field(u"pic").value, u"untouched");
}

}  // namespace
