// SPDX-License-Identifier: GPL-2.0-or-later
// What learn proposes for a form, on small hand-made pages: each rule of the proposal (code,
// number, message, transliteration, picture, button) and what it says it could not guess.
#include "operators/Proposal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace {

using operators::Control;
using operators::Form;
using operators::Image;
using operators::PageForms;
using operators::Proposal;
using ::testing::HasSubstr;

// Builds a page in document order: each control or image takes the next position.
class Page {
public:
    // Adds to the newest form, making one if the page has none yet. A maxLength of -1 stands for a
    // field without a limit. The order is raised before it is used, so the first element of a page
    // has position 1.
    Page& control(std::string tag, std::string type, std::string name, int maxLength = -1,
                  std::string label = "", std::string id = "", std::string value = "") {
        Control c;
        c.order = ++order_;
        c.tag = std::move(tag);
        c.type = std::move(type);
        c.name = std::move(name);
        c.id = std::move(id);
        c.maxLength = maxLength;
        c.label = std::move(label);
        c.value = std::move(value);
        form().controls.push_back(std::move(c));
        return *this;
    }
    Page& text(std::string name, int maxLength = -1, std::string label = "") {
        return control("input", "text", std::move(name), maxLength, std::move(label));
    }
    Page& codes(std::string name, std::vector<std::string> values) {
        control("select", "select-one", std::move(name));
        // Each value serves as both halves of its option. control() has just appended the select,
        // so back() is that list.
        for (auto& v : values) form().controls.back().options.push_back({v, v});
        return *this;
    }
    Page& message(int maxLength = 140) {
        return control("textarea", "textarea", "message", maxLength);
    }
    Page& submit(std::string name, std::string caption) {
        // The caption goes in as the control's value, which is what a browser shows on a submit
        // input.
        return control("input", "submit", std::move(name), -1, "", "", std::move(caption));
    }
    Page& image(std::string src, bool clickable = false) {
        Image i;
        i.order = ++order_;
        // Images share the host of the address that proposeFor() passes, and the tests expect a
        // picture's name without it: "picture?s=1" becomes "/picture".
        i.src = "http://127.0.0.1:8/" + src;
        i.clickable = clickable;
        // A browser reports a natural width of 0 for an image that has not loaded, so these images
        // get a width above zero.
        i.naturalWidth = 100;
        page_.images.push_back(std::move(i));
        return *this;
    }
    // Changes the last control: the hints a page gives beside the label.
    Page& with(const std::function<void(Control&)>& change) {
        // A control must have been added to the current form before this call, because back() on
        // an empty list is undefined. The same holds for placeholder().
        change(form().controls.back());
        return *this;
    }
    Page& link(std::string id, std::string text) {
        form().links.push_back({++order_, std::move(id), std::move(text), 1});
        return *this;
    }
    Page& rawImage(std::string src) {
        // Takes a position and a width through image(), then replaces the whole address, so that a
        // data: address does not get the host put in front of it.
        image("");
        page_.images.back().src = std::move(src);
        return *this;
    }
    Page& placeholder(std::string hint) {
        form().controls.back().placeholder = std::move(hint);
        return *this;
    }
    Page& newForm() {
        page_.forms.emplace_back();
        // Kept equal to the number of forms, since the two are separate fields of the page.
        ++page_.formCount;
        return *this;
    }
    // The plug-in's lookup counts, as the page function reports them.
    PageForms done() {
        // Counted over every form before any control is given its count, because a later form can
        // repeat an earlier name. Two submits named "send" both end with a nameCount of 2.
        std::map<std::string, int> counts;
        for (auto& f : page_.forms)
            for (auto& c : f.controls) {
                if (!c.name.empty()) ++counts[c.name];
                // A control whose id equals its name is one element for that word, so it is
                // counted once.
                if (!c.id.empty() && c.id != c.name) ++counts[c.id];
            }
        for (auto& f : page_.forms)
            for (auto& c : f.controls) {
                c.nameCount = c.name.empty() ? 0 : counts[c.name];
                c.idCount = c.id.empty() ? 0 : counts[c.id];
            }
        // The proposed name comes from this title: "Operator", or "Operator 2" when the file
        // already has an operator of that name.
        page_.title = "Operator";
        return page_;
    }

private:
    Form& form() {
        // Lets a test with a single form start adding controls without calling newForm().
        if (page_.forms.empty()) newForm();
        return page_.forms.back();
    }
    PageForms page_;
    int order_ = 0;
};

// The demo operator's form, as the browser shows it.
Page demoForm() {
    Page p;
    p.codes("prefix", {"901", "902", "916"})
        .text("phone", 7, "Number: +7")
        .message()
        .control("input", "checkbox", "translit", -1, "Write Cyrillic in Latin letters")
        .image("picture?s=1")
        .text("piccode", -1, "Code from the picture:")
        .submit("send", "Send SMS");
    return p;
}

// With no second load, again is null and no image can be seen to change. The empty last argument
// is a file without sections or names, so nothing clashes.
Proposal proposeFor(const PageForms& page, const PageForms* again = nullptr) {
    return operators::propose(page, again, "http://127.0.0.1:8/form", {});
}

// Joins the notes so that a test can look for a phrase without knowing which note holds it or how
// many there are.
std::string notes(const Proposal& p) {
    std::string all;
    for (const auto& n : p.notes) all += n + "\n";
    return all;
}

TEST(Proposal, DemoFormGivesEveryKeyOfAWorkingSection) {
    PageForms first = demoForm().done();
    PageForms again = first;
    // Only the query differs between the two loads. The name expected is "/picture", not the
    // longer common start "/picture?s=", so the query is cut off.
    again.images[0].src = "http://127.0.0.1:8/picture?s=2";
    Proposal p = proposeFor(first, &again);
    // Sixteen keys are compared here; the seventeenth, name, is checked by its place below. The
    // formula is "$" alone because the number has a field of its own, and successStr is present
    // though empty.
    const std::map<std::string, std::string> expected = {
        {"phoneNums", "901, 902, 916"},    {"url", "http://127.0.0.1:8/form"},
        {"refreshAfterSend", "1"},         {"buttonName", "send"},
        {"buttonText", "Send SMS"},        {"buttonType", "1"},
        {"picName", "/picture"},           {"codeFieldName", "prefix"},
        {"combineFormula", "$"},           {"phoneFieldName", "phone"},
        {"textFieldName", "message"},      {"maxChars", "140"},
        {"translitFieldName", "translit"}, {"boxEnablesTranslit", "1"},
        {"picCodeFieldName", "piccode"},   {"successStr", ""},
    };
    for (const auto& [key, value] : expected) EXPECT_EQ(p.value(key), value) << key;
    // An assertion and not an expectation, since keys[16] is read next. The order counts as well:
    // name comes first and successStr last.
    ASSERT_EQ(p.keys.size(), 17u);
    EXPECT_EQ(p.keys[0].key, "name");
    EXPECT_EQ(p.keys[16].key, "successStr");
}

struct FormulaCase {
    const char* hint;
    const char* formula;
};

TEST(Proposal, FormulaFollowsTheHintOfACombinedField) {
    // In a formula $ stands for the three-digit code and # for the seven digits after it. "8 (999)
    // 123-45-67" gives "8 ($) #": the leading 8, the spaces and the parentheses stay, while the
    // hyphens inside the seven digits vanish into #. Ten digits in a row split into "$#". The 160
    // of "up to 160 characters" is no number to dial, so that hint gives nothing.
    const FormulaCase cases[] = {
        {"+7(XXX)XXXXXXX", "+7($)#"},
        {"8 (999) 123-45-67", "8 ($) #"},
        {"Number: 9161234567", "$#"},
        {"+7 ___ _______", "+7 $ #"},
        {"up to 160 characters", ""},
        {"", ""},
        // Parentheses around the whole hint are the page's, not the formula's.
        {"Number (8XXXXXXXXXX):", "8$#"},
        {"(XXX) (XXXXXXX)", "($) (#"},
    };
    for (const FormulaCase& c : cases)
        EXPECT_EQ(operators::formulaFromHint(c.hint), c.formula) << c.hint;
}

TEST(Proposal, CodeFieldIsAListOfCodesATypedCodeOrOneFieldForTheWholeNumber) {
    {
        SCOPED_TRACE("typed code of three characters");
        Page p;
        // No label or hint here: the lengths 3 and 7 alone mark the code and the number. A typed
        // code has no list to copy, so phoneNums stays empty and a note names it.
        p.text("code", 3).text("num", 7).message().submit("go", "Send");
        Proposal r = proposeFor(p.done());
        EXPECT_EQ(r.value("codeFieldName"), "code");
        EXPECT_EQ(r.value("phoneFieldName"), "num");
        EXPECT_EQ(r.value("phoneNums"), "");
        EXPECT_THAT(notes(r), HasSubstr("phoneNums"));
    }
    {
        SCOPED_TRACE("one field with a hint");
        Page p;
        // The limit of 14 is exactly the length of the placeholder "+7(XXX)XXXXXXX". The single
        // field is expected under codeFieldName with phoneFieldName empty, since the formula puts
        // the whole number into one field.
        p.text("number", 14, "Number:")
            .placeholder("+7(XXX)XXXXXXX")
            .message()
            .submit("go", "Send");
        Proposal r = proposeFor(p.done());
        EXPECT_EQ(r.value("codeFieldName"), "number");
        EXPECT_EQ(r.value("combineFormula"), "+7($)#");
        EXPECT_EQ(r.value("phoneFieldName"), "");
    }
    {
        SCOPED_TRACE("one field of eleven, no hint: a guess, and said so");
        Page p;
        // Eleven characters fit "8$#": one for the 8, three for the code and seven for the rest.
        // Nothing on the page confirms the 8, so the note must call it a guess.
        p.text("msisdn", 11).message().submit("go", "Send");
        Proposal r = proposeFor(p.done());
        EXPECT_EQ(r.value("combineFormula"), "8$#");
        EXPECT_THAT(notes(r), HasSubstr("guessed from the field's length"));
    }
    {
        SCOPED_TRACE("a list whose entries are not codes is no code list");
        Page p;
        // The list comes first and is a select, yet its entries are words, so the text field of
        // three characters after it is taken as the code.
        p.codes("region", {"north", "south"})
            .text("prefix", 3)
            .text("phone", 7)
            .message()
            .submit("s", "Send");
        Proposal r = proposeFor(p.done());
        EXPECT_EQ(r.value("codeFieldName"), "prefix");
    }
}

TEST(Proposal, ButtonRuleByNameByCaptionOrByImageAddress) {
    {
        SCOPED_TRACE("shared name: the caption that sends, not the preview");
        Page p = demoForm();
        p.submit("send", "Preview");
        PageForms page = p.done();
        // The preview comes first in the page.
        auto& controls = page.forms[0].controls;
        // submit() put the preview last. This swap moves it before "Send SMS", and the next one
        // exchanges the order values back, so that positions still rise along the list. Without
        // the second swap the list and the positions would disagree about which button is first.
        std::swap(controls[controls.size() - 1], controls[controls.size() - 2]);
        std::swap(controls[controls.size() - 1].order, controls[controls.size() - 2].order);
        Proposal r = proposeFor(page);
        EXPECT_EQ(r.value("buttonType"), "1");
        EXPECT_EQ(r.value("buttonName"), "send");
        EXPECT_EQ(r.value("buttonText"), "Send SMS");
    }
    {
        SCOPED_TRACE("no name: by caption, and an earlier input holding it is named");
        Page p;
        // The hidden input's value "Send now" contains the caption "Send" and stands earlier in
        // the page, so a search by caption meets it before the button. The proposal keeps the
        // caption and warns in a note.
        p.control("input", "hidden", "note", -1, "", "", "Send now")
            .text("prefix", 3)
            .text("phone", 7);
        p.message().submit("", "Send");
        Proposal r = proposeFor(p.done());
        EXPECT_EQ(r.value("buttonName"), "");
        EXPECT_EQ(r.value("buttonText"), "Send");
        EXPECT_THAT(notes(r), HasSubstr("would be pressed instead"));
    }
    {
        SCOPED_TRACE("an image that submits");
        Page p;
        // The image is clickable and no submit input exists, so it becomes the button: type 2,
        // named by the last part of its address, without the folder "img/".
        p.text("prefix", 3).text("phone", 7).message().image("img/send-button.png", true);
        Proposal r = proposeFor(p.done());
        EXPECT_EQ(r.value("buttonType"), "2");
        EXPECT_EQ(r.value("buttonName"), "send-button.png");
    }
    {
        SCOPED_TRACE("nothing to press");
        Page p;
        // Without a button the type is left empty rather than given a default, and a note tells
        // the user.
        p.text("prefix", 3).text("phone", 7).message();
        Proposal r = proposeFor(p.done());
        EXPECT_EQ(r.value("buttonType"), "");
        EXPECT_THAT(notes(r), HasSubstr("no send button"));
    }
}

TEST(Proposal, TransliterationFromABoxOrOneChoiceOfARadioGroup) {
    struct Case {
        const char* name;
        std::vector<Control> controls;
        const char* field;
        const char* enables;
        // Null where the case expects no particular note; the loop then skips that check.
        const char* note;
    };
    // Both choices of a group share the name "translit", so an id is what can single one out.
    auto radio = [](const char* id, const char* value, const char* label) {
        Control c;
        c.tag = "input";
        c.type = "radio";
        c.name = "translit";
        c.id = id;
        c.value = value;
        c.label = label;
        return c;
    };
    auto box = [](const char* name, const char* label) {
        Control c;
        c.tag = "input";
        c.type = "checkbox";
        c.name = name;
        c.label = label;
        return c;
    };
    // boxEnablesTranslit says what ticking the field does: "1" for a box that writes Latin
    // letters, "0" for one that keeps Cyrillic. A radio group is named by the id of its Latin
    // choice. Without ids no choice can be named, so the field is empty, the value is "0" and a
    // note gives the reason.
    const Case cases[] = {
        {"box for Latin", {box("tr", "Write Cyrillic in Latin letters")}, "tr", "1", nullptr},
        {"box for Cyrillic", {box("cyr", "Keep Cyrillic letters")}, "cyr", "0", nullptr},
        {"radio with ids",
         {radio("t-lat", "1", "Latin"), radio("t-cyr", "0", "Cyrillic")},
         "t-lat",
         "1",
         nullptr},
        {"radio without ids",
         {radio("", "1", "Latin"), radio("", "0", "Cyrillic")},
         "",
         "0",
         "cannot choose one"},
        {"no choice at all", {box("agree", "I accept the terms")}, "", "0", "no transliteration"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Page p;
        p.codes("prefix", {"916"}).text("phone", 7).message();
        PageForms page = p.submit("send", "Send").done();
        // These controls are added after done(), so their positions and counts are set by hand.
        // Starting at 100 puts them behind the four controls the builder numbered.
        int order = 100;
        for (Control control : c.controls) {
            control.order = ++order;
            // Right because the controls of one case share a single name: 2 for a radio pair, 1
            // for a box.
            control.nameCount = static_cast<int>(c.controls.size());
            control.idCount = control.id.empty() ? 0 : 1;
            page.forms[0].controls.push_back(control);
        }
        Proposal r = proposeFor(page);
        EXPECT_EQ(r.value("translitFieldName"), c.field);
        EXPECT_EQ(r.value("boxEnablesTranslit"), c.enables);
        if (c.note) {
            EXPECT_THAT(notes(r), HasSubstr(c.note));
        }
    }
}

TEST(Proposal, PictureIsTheImageThatChangesOrTheOneBesideAShortInput) {
    {
        SCOPED_TRACE("changes between loads; a logo before it does not");
        Page p;
        p.image("logo.png").codes("prefix", {"916"}).text("phone", 7).message();
        p.image("captcha/81723.png").text("code", 6).submit("send", "Send");
        PageForms first = p.done();
        PageForms again = first;
        // Index 1 is the captcha, as the logo was added first. The two addresses agree up to
        // "/captcha/" and differ from the file name on, so that common part becomes the name.
        again.images[1].src = "http://127.0.0.1:8/captcha/99120.png";
        Proposal r = proposeFor(first, &again);
        EXPECT_EQ(r.value("picName"), "/captcha/");
        EXPECT_EQ(r.value("picCodeFieldName"), "code");
    }
    {
        SCOPED_TRACE("the same address both times: the one beside a short input");
        Page p;
        p.codes("prefix", {"916"}).text("phone", 7).message().image("pic.php?sid=1").text("c", 5);
        PageForms page = p.submit("send", "Send").done();
        // The same page serves as both loads, so no image changes and the picture has to be found
        // by the input of five characters that follows it.
        Proposal r = proposeFor(page, &page);
        EXPECT_EQ(r.value("picName"), "/pic.php");
        EXPECT_EQ(r.value("picCodeFieldName"), "c");
    }
    {
        SCOPED_TRACE("an earlier image's address holds the picture's path too");
        Page p;
        // The logo's address contains "/pic.php", so that name would match the logo first. The
        // query is kept this time, because "/pic.php?n=1" does not occur in the logo's address.
        p.image("pic.php/logo").codes("prefix", {"916"}).text("phone", 7).message();
        p.image("pic.php?n=1").text("c", 5).submit("send", "Send");
        PageForms page = p.done();
        Proposal r = proposeFor(page);
        EXPECT_EQ(r.value("picName"), "/pic.php?n=1");
        EXPECT_THAT(notes(r), HasSubstr("picName"));
    }
    {
        SCOPED_TRACE("no picture at all");
        Page p;
        p.codes("prefix", {"916"}).text("phone", 7).message().submit("send", "Send");
        Proposal r = proposeFor(p.done());
        EXPECT_EQ(r.value("picName"), "");
        EXPECT_EQ(r.value("picCodeFieldName"), "");
        EXPECT_THAT(notes(r), HasSubstr("No picture code"));
    }
}

TEST(Proposal, AmongManyFormsTheSmsFormIsChosenAndSaid) {
    Page p;
    // These forms take indexes 0 to 48, so the SMS form added next has index 49, while the note
    // counts all 50.
    for (int i = 0; i < 49; ++i) p.newForm().text("q" + std::to_string(i)).submit("", "Search");
    p.newForm().codes("prefix", {"916"}).text("phone", 7).message().submit("send", "Send");
    Proposal r = proposeFor(p.done());
    EXPECT_EQ(r.formIndex, 49);
    EXPECT_EQ(r.value("codeFieldName"), "prefix");
    EXPECT_THAT(notes(r), HasSubstr("The page has 50 forms"));
}

TEST(Proposal, PageWithoutAFormProposesNothing) {
    // A page with neither forms nor frames; an index of -1 means that no form was chosen.
    PageForms empty;
    Proposal r = proposeFor(empty);
    EXPECT_EQ(r.formIndex, -1);
    EXPECT_THAT(notes(r), HasSubstr("no form"));
}

TEST(Proposal, SectionAndNameDoNotClashWithTheFile) {
    operators::ExistingFile existing{{"learned-127.0.0.1"}, {"operator"}};
    Proposal r =
        operators::propose(demoForm().done(), nullptr, "http://127.0.0.1:8/form", existing);
    EXPECT_EQ(r.section, "Learned-127.0.0.1-2");
    EXPECT_EQ(r.value("name"), "Operator 2");
}

TEST(Proposal, RedirectedAddressIsUsedAndSaid) {
    PageForms page = demoForm().done();
    // done() leaves the location unset, so the other tests get the address they asked for. Once it
    // differs from that address, it becomes the url and a note says so.
    page.location = "http://127.0.0.1:8/redirected/form";
    Proposal r = proposeFor(page);
    EXPECT_EQ(r.value("url"), "http://127.0.0.1:8/redirected/form");
    EXPECT_THAT(notes(r), HasSubstr("led to"));
}

TEST(Proposal, HintsTellTheNumberFieldWhereNoLabelDoes) {
    struct Row {
        const char* what;
        std::function<void(Control&)> hint;
        const char* formula;
    };
    // Each field has no label and no length limit, so the one hint has to decide. A telephone type
    // names no format and gives plain "$#", while a mask or title that shows the digits also gives
    // the prefix: "8XXXXXXXXXX" becomes "8$#".
    const Row rows[] = {
        {"type=tel", [](Control& c) { c.type = "tel"; }, "$#"},
        {"inputmode=tel", [](Control& c) { c.inputMode = "tel"; }, "$#"},
        {"autocomplete=tel-national", [](Control& c) { c.autocomplete = "tel-national"; }, "$#"},
        {"a mask", [](Control& c) { c.mask = "+7 (900) 000-00-00"; }, "+7 ($) #"},
        {"a title", [](Control& c) { c.title = "8XXXXXXXXXX"; }, "8$#"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Page p;
        p.text("n1").with(row.hint).message().submit("send", "Send");
        Proposal r = proposeFor(p.done());
        EXPECT_EQ(r.value("codeFieldName"), "n1");
        EXPECT_EQ(r.value("combineFormula"), row.formula);
        EXPECT_EQ(r.value("phoneFieldName"), "");
        // A hint that settles the field leaves nothing to ask the user about.
        EXPECT_TRUE(r.unassigned.empty());
    }
    SCOPED_TRACE("patterns of three and seven digits");
    Page p;
    // The repeat counts in the patterns do the work of a length limit: {3} marks the code and {7}
    // the number, written with a digit range or with \d.
    p.text("a").with([](Control& c) { c.pattern = "[0-9]{3}"; });
    p.text("b").with([](Control& c) { c.pattern = "\\d{7}"; }).message().submit("send", "Send");
    Proposal r = proposeFor(p.done());
    EXPECT_EQ(r.value("codeFieldName"), "a");
    EXPECT_EQ(r.value("phoneFieldName"), "b");
}

TEST(Proposal, InputsNothingTellsApartAreListedAndGuessedInOrder) {
    Page p;
    // The digits in the names c3 and p7 do not count as hints, so both fields are listed and taken
    // in page order, code first. The last input has a label and follows the picture, so it is not
    // among them.
    p.text("c3").text("p7").message().image("picture?s=1").text("piccode", -1, "Code:");
    Proposal r = proposeFor(p.submit("send", "Send").done());
    EXPECT_EQ(r.unassigned, (std::vector<std::string>{"c3", "p7"}));
    EXPECT_EQ(r.value("codeFieldName"), "c3");
    EXPECT_EQ(r.value("combineFormula"), "$");
    EXPECT_EQ(r.value("phoneFieldName"), "p7");
    EXPECT_EQ(r.value("picCodeFieldName"), "piccode");
    EXPECT_THAT(notes(r), HasSubstr("tells these inputs apart: c3, p7"));
    // Labelled fields are not asked about.
    EXPECT_TRUE(proposeFor(demoForm().done()).unassigned.empty());
}

TEST(Proposal, PictureAmongBannersAndAsADataAddress) {
    {
        SCOPED_TRACE("a banner above the form rotates too; the picture in the form wins");
        Page p;
        p.image("ads/banner1.gif").newForm().text("q", -1, "Search").submit("", "Search");
        p.newForm().codes("prefix", {"916"}).text("phone", 7).message();
        p.image("captcha?n=1").text("code", 6).submit("send", "Send");
        PageForms first = p.done();
        PageForms again = first;
        // Both images change between the loads, so change alone cannot decide. The banner stands
        // before the first form, while the captcha stands among the fields of the SMS form.
        again.images[0].src = "http://127.0.0.1:8/ads/banner2.gif";
        again.images[1].src = "http://127.0.0.1:8/captcha?n=2";
        Proposal r = proposeFor(first, &again);
        EXPECT_EQ(r.value("picName"), "/captcha");
        EXPECT_EQ(r.value("picCodeFieldName"), "code");
    }
    {
        SCOPED_TRACE("a data: picture is named by its kind, not by its bytes");
        Page p;
        p.codes("prefix", {"916"}).text("phone", 7).message();
        p.rawImage("data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAIo").text("code", 6);
        PageForms first = p.submit("send", "Send").done();
        PageForms again = first;
        // The two addresses share more than the kind, since their data begins alike. The name
        // still ends before ";base64", so it does not depend on the bytes of one picture.
        again.images[0].src = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAF4";
        EXPECT_EQ(proposeFor(first, &again).value("picName"), "data:image/png");
        // Beside a short input, with no second load.
        EXPECT_EQ(proposeFor(first).value("picName"), "data:image/png");
    }
    {
        SCOPED_TRACE("an earlier data: image of the same kind is said");
        Page p;
        // Both images are PNG data, and a name made of the kind cannot tell them apart. The name
        // stays the same and a note mentions the earlier image.
        p.rawImage("data:image/png;base64,AAAA").codes("prefix", {"916"}).text("phone", 7);
        p.message().rawImage("data:image/png;base64,BBBB").text("code", 6);
        Proposal r = proposeFor(p.submit("send", "Send").done());
        EXPECT_EQ(r.value("picName"), "data:image/png");
        EXPECT_THAT(notes(r), HasSubstr("an earlier image is a data:image/png picture too"));
    }
}

TEST(Proposal, ALinkSendsByItsIdOrIsRefusedWithTheReason) {
    Page withId;
    // There is no submit input, so the link is the send control. It is proposed like a named
    // button, type 1, with its id as the name.
    withId.codes("prefix", {"916"}).text("phone", 7).message().link("go", "Send SMS");
    Proposal r = proposeFor(withId.done());
    EXPECT_EQ(r.value("buttonType"), "1");
    EXPECT_EQ(r.value("buttonName"), "go");
    EXPECT_THAT(notes(r), HasSubstr("sent by a link"));

    Page noId;
    // Without an id there is nothing to name the link by, so the type stays empty and the note
    // quotes its text.
    noId.codes("prefix", {"916"}).text("phone", 7).message().link("", "Send SMS");
    r = proposeFor(noId.done());
    EXPECT_EQ(r.value("buttonType"), "");
    EXPECT_THAT(notes(r), HasSubstr("only send control is a link (\"Send SMS\") with no id"));
}

TEST(Proposal, PageOfFramesSaysWhereTheFormMayBe) {
    PageForms page;
    // The page has no form of its own, only a frame that holds one. No form is chosen, and the
    // note gives the frame's address so that the user can try it.
    page.frames.push_back({"http://127.0.0.1:8/sms/form", 1});
    Proposal r = proposeFor(page);
    EXPECT_EQ(r.formIndex, -1);
    EXPECT_THAT(notes(r), HasSubstr("1 frame(s); the form may be in one (first: "
                                    "http://127.0.0.1:8/sms/form)"));
}

TEST(LowerText, FoldsLatinAndCyrillicCapitals) {
    EXPECT_EQ(operators::lowerText("Send SMS"), "send sms");
    // Ё lies outside the run of letters from А to Я in Unicode, so it needs folding of its own and
    // is tested beside them.
    EXPECT_EQ(operators::lowerText("ОТПРАВИТЬ Ёлку"), "отправить ёлку");
}

}  // namespace
