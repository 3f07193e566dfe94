// What the HTTP tests against the backend emulator share: the emulator's state (ports, CA, pins),
// a fixture that points the HTTP module at the emulator's CA and gives each test a freshly started
// module (so no connection or pin outlives its test), and a driver that ticks the core ticker until
// a request completes.
//
// The test program also checks, over its whole run, that every request the transport sent went to
// 127.0.0.1 (the transport's Verbose line for each request, redirects included, names the address
// it is sent to).
#pragma once

#include "BackendEmulatorState.h"
#include "Http/HttpRequest.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

// What a request's completion delegate saw.
struct FCompletion
{
	int32 Calls = 0;
	bool bSucceeded = false;
	TStrongPtr<IHttpResponse> Response;
	// The response headers as the header delegate received them, "name=value".
	std::vector<std::string> ReceivedHeaders;
};

class HttpAgainstEmulator : public testing::Test
{
protected:
	void SetUp() override;
	void TearDown() override;

	// "https://127.0.0.1:<port of Listener><Path>".
	FString HttpsUrl(const std::string& Path, const std::string& Listener = "rsa2048") const;
	// "http://127.0.0.1:<http port><Path>".
	FString HttpUrl(const std::string& Path) const;

	// A new request for Url with the completion and header delegates recording into Completion.
	TStrongPtr<IHttpRequest> MakeRequest(const FString& Url, FCompletion& Completion, const FString& Verb = u"GET");

	// Ticks the core ticker (about every 5 ms) until Completion has a call or MaxSeconds passed.
	static bool TickUntilComplete(const FCompletion& Completion, double MaxSeconds = 20.0);

	// Starts the module again over a configuration of "[SDKConfig]" and IniText (the configuration
	// is removed again at TearDown), pointed at the emulator's CA.
	void RestartModuleWith(const std::string& IniText);

	// Text percent-encoded for a query value (everything but unreserved characters).
	static std::string EscapeQueryValue(const std::string& Text);

	FBackendEmulatorState State;
};
