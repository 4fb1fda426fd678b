// SPDX-License-Identifier: GPL-2.0-or-later
#include "plughost/send/PluginSteps.h"

#include <algorithm>
#include <string_view>

namespace plughost::send {

namespace {

constexpr std::string_view kDriver = "webform: ";
constexpr std::string_view kBinding = "browser: ";

// The text between the first pair of double quotes after `from`, or empty.
std::string quoted(std::string_view line, size_t from = 0) {
    size_t open = line.find('"', from);
    if (open == std::string_view::npos) return {};
    size_t close = line.find('"', open + 1);
    if (close == std::string_view::npos) return {};
    return std::string(line.substr(open + 1, close - open - 1));
}

std::string afterPrefix(std::string_view line, std::string_view prefix) {
    return std::string(line.substr(prefix.size()));
}

}  // namespace

std::vector<std::string> failureCauses(const std::vector<std::string>& steps) {
    std::vector<std::string> causes;
    auto add = [&](std::string cause) {
        if (std::find(causes.begin(), causes.end(), cause) == causes.end()) {
            causes.push_back(std::move(cause));
        }
    };
    std::string address, buttonName, buttonText, awaited;
    bool loadFailureNamed = false, clicked = false, answerFailed = false;
    for (const std::string& step : steps) {
        std::string_view line = step;
        if (line.starts_with(kBinding)) {
            std::string_view what = line.substr(kBinding.size());
            if (what.starts_with("no executable browser at ")) {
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
                    auto bare = std::find(causes.begin(), causes.end(), url + " did not answer");
                    if (bare != causes.end()) {
                        *bare = cause;
                    } else {
                        add(cause);
                    }
                    loadFailureNamed = true;
                }
            } else if (what.starts_with("error page for ")) {
                // The browser shows its own error page: after a click, the answer's address
                // did not answer, and no success text could be on that page.
                std::string url(what.substr(15));
                bool named = std::any_of(causes.begin(), causes.end(), [&](const std::string& c) {
                    return c.starts_with(url + " did not answer");
                });
                if (!named) add(url + " did not answer");
                loadFailureNamed = true;
                if (clicked) answerFailed = true;
            } else {
                add("the browser: " + std::string(what));
            }
            continue;
        }
        if (!line.starts_with(kDriver)) continue;
        std::string_view what = line.substr(kDriver.size());
        if (what.starts_with("navigate ") && !what.starts_with("navigate done")) {
            std::string_view rest = what.substr(9);
            address = std::string(rest.substr(0, rest.rfind(" (refresh")));
        } else if (what.starts_with("load failed")) {
            if (!loadFailureNamed) add(address + " could not be loaded");
        } else if (what.starts_with("page body never arrived")) {
            if (!loadFailureNamed) add(address + " sent no whole page in time");
        } else if (what.starts_with("wait for ")) {
            awaited = quoted(what);
        } else if (what.starts_with("button text never showed")) {
            if (!loadFailureNamed) {
                add("the page at " + address + " never showed \"" + awaited +
                    "\" (the operator's buttonName or buttonText)");
            }
        } else if (what.starts_with("button by name ")) {
            buttonName = quoted(what);
            buttonText = quoted(what, what.find(", text "));
        } else if (what.starts_with("no element answers to the button name")) {
            add("the form has no element named \"" + buttonName + "\" (the operator's buttonName)");
        } else if (what.starts_with("no input element matches the button text")) {
            add("no button of the form reads \"" + buttonText + "\" (the operator's buttonText)");
        } else if (what.starts_with("button type ")) {
            add("the operator's " + afterPrefix(what, "button ") + " (buttonType is 1 or 2)");
        } else if (what.starts_with("no image address contains ")) {
            add("no picture of the form has \"" + quoted(what) +
                "\" in its address (the operator's picName)");
        } else if (what.starts_with("field ")) {
            std::string_view rest = what.substr(6);
            size_t colon = rest.find(": ");
            if (colon == std::string_view::npos) continue;
            std::string name(rest.substr(0, colon));
            std::string_view outcome = rest.substr(colon + 2);
            if (outcome.starts_with("no element")) {
                add("the form has no field named \"" + name + "\"");
            } else if (outcome.starts_with("not a form field")) {
                add("\"" + name + "\" on the form is not a field that can be filled");
            }
        } else if (what.starts_with("click")) {
            clicked = true;
            answerFailed = false;
        } else if (what.starts_with("wait timed out")) {
            // Before the click a timed-out wait is told by the step that waited.
            if (clicked) add("no answer page came in time");
        } else if (what.starts_with("success text not found")) {
            if (!answerFailed) add("the answer page does not hold the operator's successStr");
        }
    }
    return causes;
}

std::string activityOf(const std::string& step) {
    std::string_view line = step;
    if (line.starts_with(kBinding)) return {};
    if (!line.starts_with(kDriver)) return {};
    std::string_view what = line.substr(kDriver.size());
    if (what.starts_with("navigate done")) return "reading the form";
    if (what.starts_with("navigate ")) {
        std::string_view rest = what.substr(9);
        return "loading " + std::string(rest.substr(0, rest.rfind(" (refresh")));
    }
    if (what.starts_with("wait for ")) return "waiting for the page";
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
