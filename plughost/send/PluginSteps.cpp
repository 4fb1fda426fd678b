// SPDX-License-Identifier: GPL-2.0-or-later
#include "plughost/send/PluginSteps.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace plughost::send {

namespace {

// The prefixes include the space after the colon, so what follows them starts directly with the
// step's words.
constexpr std::string_view kDriver = "webform: ";
constexpr std::string_view kBinding = "browser: ";

// The text between the first pair of double quotes after `from`, or empty.
std::string quoted(std::string_view line, size_t from = 0) {
    // A start of npos finds nothing and gives an empty string, so callers may pass the result of a
    // failed find().
    size_t open = line.find('"', from);
    if (open == std::string_view::npos) return {};
    size_t close = line.find('"', open + 1);
    if (close == std::string_view::npos) return {};
    return std::string(line.substr(open + 1, close - open - 1));
}

// The caller must have matched the prefix already; it is cut off by length alone.
std::string afterPrefix(std::string_view line, std::string_view prefix) {
    return std::string(line.substr(prefix.size()));
}

// Reads the steps in order: what earlier steps said (the address loaded, the button looked
// for, whether the click came) decides what a later one means.
class CauseReader {
public:
    // Lines with neither prefix are passed over and change no state.
    void read(std::string_view line) {
        if (line.starts_with(kBinding)) {
            binding(line.substr(kBinding.size()));
        } else if (line.starts_with(kDriver)) {
            driver(line.substr(kDriver.size()));
        }
    }
    // Moves the list out, so it is called once, after the last step.
    std::vector<std::string> take() { return std::move(causes_); }

private:
    // A cause that several steps repeat stays once, at the place where it first came up.
    void add(std::string cause) {
        if (std::find(causes_.begin(), causes_.end(), cause) == causes_.end()) {
            causes_.push_back(std::move(cause));
        }
    }
    // A step of the browser binding.
    void binding(std::string_view what);
    // A step of the web form driver.
    void driver(std::string_view what);
    // The driver's "field NAME: outcome".
    void field(std::string_view rest);

    std::vector<std::string> causes_;
    // Taken from steps that announce an action, because the later failure steps do not repeat
    // these names.
    std::string address_, buttonName_, buttonText_, awaited_;
    // loadFailureNamed_ and clicked_ stay set once they are true; answerFailed_ is cleared by each
    // new click.
    bool loadFailureNamed_ = false, clicked_ = false, answerFailed_ = false;
};

void CauseReader::binding(std::string_view what) {
    if (what.starts_with("no executable browser at ")) {
        // The quoted text of the step is the path that was tried.
        add("no browser at \"" + quoted(what) +
            "\": install chromium, or name the browser in PARVEL_CHROMIUM");
    } else if (what.starts_with("load of ")) {
        // "load of URL failed: net::ERR_...": the reason replaces a bare "did not
        // answer" of the same address.
        std::string_view rest = what.substr(8);
        size_t failed = rest.rfind(" failed: ");
        if (failed != std::string_view::npos) {
            std::string url(rest.substr(0, failed));
            std::string cause =
                url + " did not answer (" + std::string(rest.substr(failed + 9)) + ")";
            auto bare = std::find(causes_.begin(), causes_.end(), url + " did not answer");
            if (bare != causes_.end()) {
                *bare = cause;
            } else {
                add(cause);
            }
            loadFailureNamed_ = true;
        }
    } else if (what.starts_with("error page for ")) {
        // The browser shows its own error page: after a click, the answer's address
        // did not answer, and no success text could be on that page.
        std::string url(what.substr(15));
        // Compared by prefix, so a cause that already carries the reason in parentheses counts as
        // well and no bare one is added after it.
        bool named = std::any_of(causes_.begin(), causes_.end(), [&](const std::string& c) {
            return c.starts_with(url + " did not answer");
        });
        if (!named) add(url + " did not answer");
        loadFailureNamed_ = true;
        // Lets driver() leave out the missing success text, which would only be a result of this
        // failure.
        if (clicked_) answerFailed_ = true;
    } else {
        // An unknown browser step is shown as it is, so a new kind of message is not lost.
        add("the browser: " + std::string(what));
    }
}

// Steps that announce something fill the remembered names, and steps that fail use them in a
// cause. Steps that match no branch are ignored.
void CauseReader::driver(std::string_view what) {
    if (what.starts_with("navigate ") && !what.starts_with("navigate done")) {
        std::string_view rest = what.substr(9);
        // Cuts off a trailing " (refresh..." note; without one, rfind() gives npos and substr()
        // keeps the whole address.
        address_ = std::string(rest.substr(0, rest.rfind(" (refresh")));
    } else if (what.starts_with("load failed")) {
        // The browser's own reason says more, so this general cause is added only when binding()
        // has named none before it.
        if (!loadFailureNamed_) add(address_ + " could not be loaded");
    } else if (what.starts_with("page body never arrived")) {
        if (!loadFailureNamed_) add(address_ + " sent no whole page in time");
    } else if (what.starts_with("wait for ")) {
        awaited_ = quoted(what);
    } else if (what.starts_with("button text never showed")) {
        if (!loadFailureNamed_) {
            add("the page at " + address_ + " never showed \"" + awaited_ +
                "\" (the operator's buttonName or buttonText)");
        }
    } else if (what.starts_with("button by name ")) {
        buttonName_ = quoted(what);
        // The search starts at ", text ", past the quoted name; when the step has no such part the
        // text is empty.
        buttonText_ = quoted(what, what.find(", text "));
    } else if (what.starts_with("no element answers to the button name")) {
        add("the form has no element named \"" + buttonName_ + "\" (the operator's buttonName)");
    } else if (what.starts_with("no input element matches the button text")) {
        add("no button of the form reads \"" + buttonText_ + "\" (the operator's buttonText)");
    } else if (what.starts_with("button type ")) {
        // Only "button " is removed, so "button type 3" reads "the operator's type 3 (buttonType
        // is 1 or 2)".
        add("the operator's " + afterPrefix(what, "button ") + " (buttonType is 1 or 2)");
    } else if (what.starts_with("no image address contains ")) {
        add("no picture of the form has \"" + quoted(what) +
            "\" in its address (the operator's picName)");
    } else if (what.starts_with("field ")) {
        field(what.substr(6));
    } else if (what.starts_with("click")) {
        clicked_ = true;
        // A failure of an earlier answer must not excuse the answer to this click.
        answerFailed_ = false;
    } else if (what.starts_with("wait timed out")) {
        // Before the click a timed-out wait is told by the step that waited.
        if (clicked_) add("no answer page came in time");
    } else if (what.starts_with("success text not found")) {
        if (!answerFailed_) add("the answer page does not hold the operator's successStr");
    }
}

void CauseReader::field(std::string_view rest) {
    // Splits at the first ": ". A step without it, or with an outcome other than the two below, is
    // no cause.
    size_t colon = rest.find(": ");
    if (colon == std::string_view::npos) return;
    std::string name(rest.substr(0, colon));
    std::string_view outcome = rest.substr(colon + 2);
    if (outcome.starts_with("no element")) {
        add("the form has no field named \"" + name + "\"");
    } else if (outcome.starts_with("not a form field")) {
        add("\"" + name + "\" on the form is not a field that can be filled");
    }
}

}  // namespace

// Each call starts with a new reader, so nothing carries over between sends. The steps must come
// oldest first, since later ones are read by what earlier ones set.
std::vector<std::string> failureCauses(const std::vector<std::string>& steps) {
    CauseReader reader;
    for (const std::string& step : steps) reader.read(step);
    return reader.take();
}

// Looks at this one step alone and keeps no state, unlike failureCauses().
std::string activityOf(const std::string& step) {
    std::string_view line = step;
    if (line.starts_with(kBinding)) return {};
    if (!line.starts_with(kDriver)) return {};
    std::string_view what = line.substr(kDriver.size());
    // Must stand before the "navigate " test, which would match too and report "loading done".
    if (what.starts_with("navigate done")) return "reading the form";
    if (what.starts_with("navigate ")) {
        std::string_view rest = what.substr(9);
        return "loading " + std::string(rest.substr(0, rest.rfind(" (refresh")));
    }
    if (what.starts_with("wait for ")) return "waiting for the page";
    // Covers all the button steps, also the failed ones; their causes come from failureCauses().
    if (what.starts_with("button")) return "finding the button";
    if (what.starts_with("picture")) return "taking the picture";
    if (what.starts_with("field ")) return "filling the form";
    if (what.starts_with("click")) return "waiting after the click";
    if (what.starts_with("complete page") || what.starts_with("success text")) {
        return "reading the answer";
    }
    return {};
}

}  // namespace plughost::send
