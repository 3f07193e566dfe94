// The backend emulator's request log (GET /__control/requests), read with libcurl directly rather
// than through the library's HTTP client, so a fault of the client under test cannot hide in what
// the test reads back. See Tools/BackendEmulator/README.md for the record.
#pragma once

#include "BackendEmulatorState.h"
#include "CoreTypes.h"

#include <functional>

#include <string>
#include <utility>
#include <vector>

struct FEmulatorRequestRecord
{
	std::string Method;
	// As sent: percent-escapes kept.
	std::string Path;
	std::string Query;
	std::vector<std::pair<std::string, std::string>> Headers;

	// The first header of that name (ASCII case ignored); empty when there is none.
	std::string Header(const std::string& Name) const;
};

// Every request the emulator received since its last reset, in order; false (with the reason)
// when the log could not be read. Asks over plain HTTP when the emulator serves it, else over TLS
// trusting only the emulator's CA.
bool ReadEmulatorRequestLog(const FBackendEmulatorState& State, std::vector<FEmulatorRequestRecord>& OutRecords,
	std::string& OutError);

// How many requests since the emulator's last reset Counted takes; -1 (with the reason) when the
// log could not be read.
int32 CountEmulatorRequests(const FBackendEmulatorState& State,
	const std::function<bool(const FEmulatorRequestRecord&)>& Counted, std::string& OutError);

// Prefix followed by a text no other call of any process makes (the process id, a count of the
// calls and the time): a path or query value that marks one test's requests, so that the
// emulator's shared log can be searched and its scripted answers kept apart without a reset.
std::string UniqueRunMarker(const std::string& Prefix);
