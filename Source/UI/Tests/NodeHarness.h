// Runs OverlayPageHarness.js under node as a child process: writes the input to a file of its own,
// runs the harness in the given mode and returns what it printed, one entry per line. node is a
// package of the project's setup; a missing node fails the test rather than skipping it.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> RunNodeHarness(const std::string& Mode, const std::string& Input);
