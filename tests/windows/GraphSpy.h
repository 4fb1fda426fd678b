// SPDX-License-Identifier: GPL-2.0-or-later
// A spy on Wrenfall's DirectShow graphs: the FilterGraph class of this process answered by
// objects of ours that pass every call on to a real graph of quartz.dll (so sounds still
// play) and write down, graph by graph, the calls the player makes and its last release.
#pragma once

#include <string>
#include <vector>

namespace graphspy {

// One graph's calls in order: "put_Volume", "RenderFile", "Run", "Stop", "released".
using Calls = std::vector<std::string>;

// Registers the class object (COM must be initialised on this thread); false when quartz.dll
// or the registration is missing. Graphs made before it are real ones, not watched.
bool install();
void uninstall();

// Every graph made since install, in the order made.
const std::vector<Calls>& graphs();

}  // namespace graphspy
