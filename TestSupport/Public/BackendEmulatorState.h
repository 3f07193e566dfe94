// The backend emulator's state file, as the integration tests read it: the ports of its listeners
// (one per key kind, plus "untrusted"), the CA certificate it trusts, the pins of its leaves and
// its plain-HTTP port. Each test program's emulator is started for it (qnv_add_test_program's
// EMULATOR), which names the file in $QNV_BACKEND_EMULATOR_STATE.
#pragma once

#include <map>
#include <string>

struct FBackendEmulatorState
{
	std::string CaCertificatePath;
	std::map<std::string, int> Ports;
	std::map<std::string, std::string> Pins;
	// 0 when the emulator serves no plain HTTP.
	int HttpPort = 0;
	// The text values that service modules wrote under "services", by their dotted path
	// ("oauth.client.id", "oauth.account.password", ...).
	std::map<std::string, std::string> ServiceValues;
};

// Reads $QNV_BACKEND_EMULATOR_STATE; false (with the reason) when it cannot.
bool LoadBackendEmulatorState(FBackendEmulatorState& OutState, std::string& OutError);
