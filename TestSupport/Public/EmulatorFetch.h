// One request to the backend emulator with libcurl directly, apart from the library's HTTP client,
// for tests that need the emulator's answer as a fixed input (its request log, its published keys,
// a token it signs). Over plain HTTP when the emulator serves it, else over TLS trusting only the
// emulator's CA. Blocking; any thread. A thread's calls share one connection while the emulator keeps
// it open.
#pragma once

#include "BackendEmulatorState.h"

#include <string>
#include <utility>
#include <vector>

// Sends Method to Path (with its query) and a Body when not empty; OutStatus and OutBody receive
// the answer, and OutHeaders (when given) its header lines as (name, value) in order. Redirects are
// not followed. False (with the reason) when no answer came back; any status counts as an answer.
bool FetchFromEmulator(const FBackendEmulatorState& State, const std::string& Method, const std::string& Path,
	const std::string& Body, long& OutStatus, std::string& OutBody, std::string& OutError,
	std::vector<std::pair<std::string, std::string>>* OutHeaders = nullptr);
