// SPDX-License-Identifier: GPL-2.0-or-later
// The operator definitions that describe the demo's own forms, for the plug-in's parvel.ini.
#include "demo/src/DemoOperator.h"

namespace demo {

namespace {

// One section per way of finding the button, then one per form shape.
struct Section {
    // Field order matters: most rows below are filled by position, and even the named initialisers
    // must follow the order of declaration. A new field belongs at the end, or the positional
    // values after it shift.
    const char* section;
    const char* name;
    // Appended directly to the form's address, so it brings its own '?'; empty means the plain
    // form.
    const char* query;
    // Matches whatever identifies the control on the page: the name of a submit button, the id
    // "sendlink" of the link, or, for DemoImage, a part of the picture's address. DemoCaption
    // leaves it empty and relies on the caption.
    const char* buttonName = "send";
    // Tells two buttons of one name apart: with shared=1 both Preview and Send are called "send".
    // On the windows-1251 pages the caption is Russian, so those sections must override this
    // default.
    const char* buttonText = kSendCaption;
    int buttonType = 1;
    const char* codeFieldName = "prefix";
    // The three sections that change this also leave phoneFieldName empty, because their page has
    // a single box for the whole number. "8$#" goes with the box "num", which takes 11 characters.
    const char* combineFormula = "$";
    const char* phoneFieldName = "phone";
    // The two radio buttons share the name "translit", so DemoRadio gives the id "translit-latin"
    // instead.
    const char* translitFieldName = "translit";
    // Zero for DemoCyrillicBox, whose box means the opposite: ticked, it keeps the Cyrillic
    // letters.
    int boxEnablesTranslit = 1;
    // Must be the text the page shows on success, so a Russian page needs the Russian one.
    const char* successStr = kSuccessText;
    const char* picName = "/picture";
    const char* textFieldName = "message";
    const char* picCodeFieldName = "piccode";
};
// Each row pairs a query with the field names that the page built for that query uses. Renaming an
// input in PageMarkup.cpp therefore needs the same change here.
const Section kSections[] = {
    {"Demo", "Demo operator", ""},
    {"DemoCaption", "Demo operator (caption)", "", ""},
    {"DemoImage", "Demo operator (image button)", "?imagebutton=1", "send-button", "", 2},
    {"DemoShared", "Demo operator (shared button name)", "?shared=1"},
    {"DemoCombined", "Demo operator (one phone field)", "?phone=combined", "send", kSendCaption, 1,
     "number", "+7($)#", ""},
    {"DemoTypedCode", "Demo operator (typed code)", "?code=input"},
    {"DemoScript", "Demo operator (form by script)", "?script=1"},
    {"DemoRadio", "Demo operator (Latin or Cyrillic)", "?translit=radio", "send", kSendCaption, 1,
     "prefix", "$", "phone", "translit-latin"},
    {"DemoCyrillicBox", "Demo operator (Cyrillic box)", "?translit=cyrillic", "send", kSendCaption,
     1, "prefix", "$", "phone", "cyrillic", 0},
    {"Demo1251", "Demo operator (windows-1251)", "?charset=windows-1251", "send",
     kRussianSendCaption, 1, "prefix", "$", "phone", "translit", 1, kRussianSuccessText},
    // Forms whose answers and addresses must not fool the tools.
    {"DemoSimilar", "Demo operator (refusal one word apart)", "?refusal=similar", "send",
     kSendCaption, 1, "prefix", "$", "phone", "translit", 1, kSimilarSuccessText},
    {"DemoSession", "Demo operator (session address)", "?session=url"},
    // The shapes of real operators' pages; a frame's form is driven at the frame's address.
    {.section = "DemoCells",
     .name = "Demo operator (table cells, windows-1251)",
     .query = "?layout=cells&charset=windows-1251",
     .buttonText = kRussianSendCaption,
     .codeFieldName = "f1",
     .phoneFieldName = "f2",
     .translitFieldName = "f4",
     .successStr = kRussianSuccessText,
     .textFieldName = "f3",
     .picCodeFieldName = "f5"},
    {.section = "DemoBare",
     .name = "Demo operator (fields without labels)",
     .query = "?fields=bare",
     .codeFieldName = "c3",
     .phoneFieldName = "p7"},
    {"DemoFrameset", "Demo operator (frameset)", "?framed=set"},
    {"DemoIframe", "Demo operator (iframe)", "?framed=iframe"},
    {.section = "DemoDataPicture",
     .name = "Demo operator (data: picture, masked number)",
     .query = "?pic=data&phone=masked",
     .codeFieldName = "msisdn",
     .combineFormula = "+7 ($) #",
     .phoneFieldName = "",
     .picName = "data:image/png"},
    {"DemoBanners", "Demo operator (banners and a search form)", "?banners=1"},
    {.section = "DemoToken",
     .name = "Demo operator (session token, Preview and Send)",
     .query = "?token=1&shared=1"},
    {.section = "DemoEight",
     .name = "Demo operator (one field for 8XXXXXXXXXX)",
     .query = "?phone=eight",
     .codeFieldName = "num",
     .combineFormula = "8$#",
     .phoneFieldName = ""},
    {"DemoFetch", "Demo operator (form after a slow fetch)", "?script=fetch"},
    {.section = "DemoLink",
     .name = "Demo operator (sent by a link)",
     .query = "?button=link",
     .buttonName = "sendlink",
     .buttonText = ""},
};

}  // namespace

// Writes one ini section for each row of kSections, all pointing at the form on the loopback
// address and the given port. The result depends on the port alone, so it has to be produced again
// when the server moves to another one.
std::string operatorIni(std::uint16_t port) {
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/form";
    std::string ini =
        "; Operator definitions for the demo operator, a local web SMS form server.\n"
        "; Start it first: plughost-demo-operator --port " +
        std::to_string(port) + " (from a build: build/bin/demo-operator)\n";
    for (const Section& s : kSections) {
        ini += std::string("\n[") + s.section + "]\n";
        ini += std::string("name=") + s.name + "\n";
        // The same five codes that the page's prefix list offers; one missing there could not be
        // selected on the form.
        ini += "phoneNums=901, 902, 903, 916, 926\n";
        ini += "url=" + base + s.query + "\n";
        ini += "refreshAfterSend=1\n";
        ini += std::string("buttonName=") + s.buttonName + "\n";
        ini += std::string("buttonText=") + s.buttonText + "\n";
        ini += "buttonType=" + std::to_string(s.buttonType) + "\n";
        ini += std::string("picName=") + s.picName + "\n";
        ini += std::string("codeFieldName=") + s.codeFieldName + "\n";
        ini += std::string("combineFormula=") + s.combineFormula + "\n";
        ini += std::string("phoneFieldName=") + s.phoneFieldName + "\n";
        ini += std::string("textFieldName=") + s.textFieldName + "\n";
        // Equals the maxlength of the message box in the table layout.
        ini += "maxChars=140\n";
        ini += std::string("translitFieldName=") + s.translitFieldName + "\n";
        ini += "boxEnablesTranslit=" + std::to_string(s.boxEnablesTranslit) + "\n";
        ini += std::string("picCodeFieldName=") + s.picCodeFieldName + "\n";
        ini += std::string("successStr=") + s.successStr + "\n";
    }
    return ini;
}

}  // namespace demo
