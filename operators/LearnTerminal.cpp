// SPDX-License-Identifier: GPL-2.0-or-later
// What learn shows and asks on the terminal: the page's facts, the proposal, the review of
// its keys, the inputs that nothing on the page told apart.
#include "operators/LearnTerminal.h"

#include "operators/PageForms.h"
#include "operators/Proposal.h"

#include "terminal/Arguments.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <iostream>
#include <ostream>
#include <sstream>

namespace operators::learn {

namespace {

std::string controlLine(const Control& c) {
    std::ostringstream s;
    s << "    " << c.tag;
    if (c.tag == "input" || c.tag == "button") s << " (" << c.type << ")";
    if (!c.name.empty()) s << " name=\"" << terminal::printable(c.name) << "\"";
    if (c.nameCount > 1) s << " [shared by " << c.nameCount << "]";
    if (!c.id.empty()) s << " id=\"" << terminal::printable(c.id) << "\"";
    if (c.maxLength >= 0) s << " maxlength=" << c.maxLength;
    if (isButton(c) && !c.value.empty()) s << " caption \"" << terminal::printable(c.value) << "\"";
    if (c.hidden) s << " hidden";
    if (!c.options.empty()) {
        s << " options:";
        size_t n = 0;
        for (const SelectOption& o : c.options) {
            if (++n > 12) {
                s << " ... (" << c.options.size() << ")";
                break;
            }
            s << " " << terminal::printable(o.value);
        }
    }
    if (!c.label.empty()) s << "  \"" << terminal::printable(c.label) << "\"";
    return s.str();
}

}  // namespace

LearnDialog terminalDialog(std::istream& in, std::ostream& out, bool canPrompt) {
    LearnDialog d;
    d.tell = [&out](const std::string& line) { out << line << "\n" << std::flush; };
    if (!canPrompt) return d;
    d.ask = [&in, &out](const std::string& question,
                        const std::string& proposal) -> std::optional<std::string> {
        out << question;
        if (!proposal.empty()) out << " [" << terminal::printable(proposal) << "]";
        out << ": " << std::flush;
        std::string line;
        if (!std::getline(in, line)) {
            out << "\n";
            return std::nullopt;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) return proposal;
        if (line == "-") return std::string();
        return line;
    };
    d.confirm = [&in, &out](const std::string& question) {
        out << question << " [y/N] " << std::flush;
        std::string line;
        if (!std::getline(in, line)) return false;
        return line == "y" || line == "Y" || line == "yes";
    };
    return d;
}

void printFacts(const PageForms& facts, std::ostream& out) {
    out << "Page: " << terminal::printable(facts.location) << "\n";
    if (!facts.title.empty()) out << "Title: " << terminal::printable(facts.title) << "\n";
    out << "Forms: " << facts.formCount << "\n";
    int n = 0;
    for (const Form& f : facts.forms) {
        out << "  form " << ++n;
        if (!f.name.empty()) out << " name=\"" << terminal::printable(f.name) << "\"";
        if (!f.action.empty()) out << " action " << terminal::printable(f.action);
        if (f.name.empty() && f.action.empty()) out << " (controls outside any form)";
        out << "\n";
        for (const Control& c : f.controls) {
            if (c.type == "hidden") continue;
            out << controlLine(c) << "\n";
        }
    }
    out << "Images: " << facts.images.size() << "\n";
    for (const Image& i : facts.images) {
        out << "    " << terminal::printable(i.src) << " " << i.width << "x" << i.height;
        if (i.naturalWidth == 0) out << " (not loaded)";
        if (i.clickable) out << " clickable";
        out << "\n";
    }
    out << "Possible buttons:\n";
    for (const Form& f : facts.forms) {
        for (const Control& c : f.controls) {
            if (isButton(c) && !c.hidden) out << controlLine(c) << "\n";
        }
    }
    for (const Image& i : facts.images) {
        if (i.clickable) out << "    image " << terminal::printable(i.src) << "\n";
    }
}

bool review(Proposal& p, const LearnDialog& dialog, std::ostream& out) {
    out << "Proposed section [" << p.section << "] (Enter keeps a value, - empties it):\n";
    for (ProposedKey& k : p.keys) {
        std::string question = k.key;
        if (!k.why.empty()) question += "  (" + terminal::printable(k.why) + ")";
        std::optional<std::string> answer = dialog.ask(question, k.value);
        if (!answer) return false;
        k.value = *answer;
    }
    return true;
}

void printProposal(const Proposal& p, std::ostream& out) {
    out << "[" << terminal::printable(p.section) << "]\n";
    for (const ProposedKey& k : p.keys) {
        out << k.key << "=" << terminal::printable(k.value);
        if (!k.why.empty()) out << "    ; " << terminal::printable(k.why);
        out << "\n";
    }
}

int terminalColumns() {
    winsize ws{};
    if (!isatty(STDOUT_FILENO)) return 0;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

// Inputs that nothing on the page told apart: the user says which is which.
bool askUnassigned(Proposal& p, const LearnDialog& dialog, std::ostream& out) {
    std::string names;
    for (const std::string& n : p.unassigned) names += (names.empty() ? "" : ", ") + n;
    out << "\nNothing on the page tells these inputs apart: " << terminal::printable(names)
        << ".\n";
    std::optional<std::string> code = dialog.ask(
        "Which input takes the area code? (" + names + "; - for none)", p.value("codeFieldName"));
    if (!code) return false;
    std::optional<std::string> phone =
        dialog.ask("Which input takes the seven-digit number? (" + names + "; - for none)",
                   p.value("phoneFieldName"));
    if (!phone) return false;
    p.set("codeFieldName", *code, "the input you named");
    p.set("phoneFieldName", *phone, "the input you named");
    p.set("combineFormula", phone->empty() ? "$#" : "$",
          phone->empty() ? "code and number in one input" : "the code alone");
    return true;
}

}  // namespace operators::learn
