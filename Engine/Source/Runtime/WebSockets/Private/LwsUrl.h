// The reading of a WebSocket URL into what the connect needs: scheme, host, port and path. Pure;
// any thread.
#pragma once

#include "String/FString.h"

#include <string>

struct FLwsUrl
{
	std::string Scheme;
	// The host connected to, which the allow-list and the pins judge.
	std::string Host;
	int Port = 0;
	// Always starts with "/".
	std::string Path;
};

// False for a URL that cannot be connected to as written: no "://", no host, a NUL, or user
// information before the host (so that the host judged is the host connected to). The scheme is
// not judged here.
bool ParseLwsUrl(const FString& Url, FLwsUrl& Out);
