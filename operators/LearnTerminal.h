// SPDX-License-Identifier: GPL-2.0-or-later
// What learn shows and asks on the terminal (LearnTerminal.cpp), for its run in Learn.cpp.
#pragma once

#include "operators/Learn.h"

#include <iosfwd>

namespace operators::learn {

// The questions asked on the terminal; without `canPrompt` every question goes unanswered.
LearnDialog terminalDialog(std::istream& in, std::ostream& out, bool canPrompt);
// Every form's controls, the buttons and the clickable images, as learn read them.
void printFacts(const PageForms& facts, std::ostream& out);
void printProposal(const Proposal& p, std::ostream& out);
// The user's look at the proposed keys; false when the user turns it down.
bool review(Proposal& p, const LearnDialog& dialog, std::ostream& out);
// The terminal's width, for the picture; 0 when it is not a terminal.
int terminalColumns();
// Inputs that nothing on the page told apart: the user says which is which.
bool askUnassigned(Proposal& p, const LearnDialog& dialog, std::ostream& out);

}  // namespace operators::learn
