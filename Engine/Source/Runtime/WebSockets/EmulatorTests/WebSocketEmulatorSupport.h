// What the WebSocket tests against the backend emulator share: the emulator's state and control
// interface (its request log and its per-connection frame logs), a fixture that points the HTTP
// module's CA setting at the emulator's CA and starts a fresh "WebSockets" module for each test,
// and a recorder of every event of a socket.
#pragma once

#include "BackendEmulatorState.h"
#include "IWebSocket.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"
#include "TestText.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

// Text as a JSON string (quoted and escaped), for what goes to the control interface.
std::string JsonString(const std::string& Text);

// The emulator's control interface over a blocking HTTPS client of its own.
class FEmulatorControl
{
public:
	explicit FEmulatorControl(const FBackendEmulatorState& InState)
		: State(InState)
	{
	}

	void Reset();
	// The connection's record from GET /__control/ws (an object), or a null value when absent.
	bool FindConnection(const std::string& Name, rapidjson::Document& OutDocument, const rapidjson::Value*& OutConnection);
	// The received frames of the connection: "opcode/fin/size/text" each ("-" for no text).
	std::vector<std::string> Frames(const std::string& Name);
	// The logged upgrade requests whose path starts with PathPrefix: their headers "Name: value".
	std::vector<std::vector<std::string>> UpgradeRequests(const std::string& PathPrefix);
	void Send(const std::string& Name, const std::string& FramesJson);
	void CloseConnection(const std::string& Name, int Code, const std::string& Reason);

	std::string Request(const char* Method, const std::string& Path, const std::string& Body = std::string());
	// The same without failing the test: false when no answer came within the request's bound.
	bool TryRequest(const char* Method, const std::string& Path, const std::string& Body, std::string& OutResponse);

private:
	const FBackendEmulatorState& State;
};

// Everything a socket reported, in order.
struct FSocketEvents
{
	int32 Connected = 0;
	std::thread::id ConnectedThread;
	std::vector<std::string> ConnectionErrors;
	struct FClose
	{
		int32 Code;
		std::string Reason;
		bool bWasClean;
	};
	std::vector<FClose> Closes;
	std::vector<std::string> Messages;
	std::vector<std::pair<std::string, bool>> Fragments;
	std::vector<std::string> Sent;
	uint64 RawBytes = 0;

	int32 FinalEvents() const { return static_cast<int32>(ConnectionErrors.size() + Closes.size()); }
	// The received messages joined, as UTF-16 text.
	std::u16string JoinedMessages() const;

	// Binds recorders to every event of Socket (the events hold a raw pointer to this record).
	void Bind(IWebSocket& Socket, bool bRawData = false);
};

class WebSocketsAgainstEmulator : public testing::Test
{
protected:
	void SetUp() override;
	void TearDown() override;

	// "wss://127.0.0.1:<port of Listener><Path>".
	FString WssUrl(const std::string& Path, const std::string& Listener = "rsa2048") const;

	// Ticks the core ticker (about every 2 ms) until Done is true or MaxSeconds passed.
	static bool TickUntil(const std::function<bool()>& Done, double MaxSeconds = 10.0);
	// Ticks the core ticker for Seconds.
	static void TickFor(double Seconds);

	FBackendEmulatorState State;
	std::unique_ptr<FEmulatorControl> Control;
};
