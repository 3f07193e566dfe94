/*
 * Drives the emulator through HTTP requests, records socket events and pumps the core ticker while
 * a test waits. SetUp loads the emulator state first, because the control object, the CA path and
 * the URLs all come from it. A test then binds a recorder to its socket and passes TickUntil a
 * condition on what was recorded, or reads the emulator's own log of the frames it got.
 */
#include "WebSocketEmulatorSupport.h"

#include "EmulatorFetch.h"

#include "HttpModule.h"
#include "Misc/CoreTicker.h"
#include "Modules/ModuleManager.h"
#include "WebSocketsModule.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <chrono>
#include <csignal>

namespace
{
// A value that is not a string, such as null, gives "-", so a real text of "-" looks the same.
std::string TextOf(const rapidjson::Value& Value)
{
	return Value.IsString() ? std::string(Value.GetString(), Value.GetStringLength()) : std::string("-");
}
} // namespace

// A failed exchange marks the test failed but does not stop it, and Status is not looked at.
// Callers that parse the answer therefore check its shape first.
std::string FEmulatorControl::Request(const char* Method, const std::string& Path, const std::string& Body)
{
	long Status = 0;
	std::string Response;
	std::string Error;
	EXPECT_TRUE(FetchFromEmulator(State, Method, Path, Body, Status, Response, Error)) << Error;
	return Response;
}

// Any status other than 200 also counts as failure, though OutResponse may then have been written.
bool FEmulatorControl::TryRequest(const char* Method, const std::string& Path, const std::string& Body, std::string& OutResponse)
{
	long Status = 0;
	std::string Error;
	return FetchFromEmulator(State, Method, Path, Body, Status, OutResponse, Error) && Status == 200;
}

void FEmulatorControl::Reset()
{
	Request("POST", "/__control/reset");
}

// OutConnection points into OutDocument, so the caller must keep that document alive and unchanged
// while using it.
bool FEmulatorControl::FindConnection(
	const std::string& Name, rapidjson::Document& OutDocument, const rapidjson::Value*& OutConnection)
{
	OutDocument.Parse(Request("GET", "/__control/ws").c_str());
	OutConnection = nullptr;
	if (!OutDocument.IsObject() || !OutDocument.HasMember("connections"))
	{
		return false;
	}
	for (const rapidjson::Value& Connection : OutDocument["connections"].GetArray())
	{
		if (TextOf(Connection["name"]) == Name)
		{
			// The search goes on after a match, so of several connections with one name the last
			// listed is taken.
			OutConnection = &Connection;
		}
	}
	return OutConnection != nullptr;
}

std::vector<std::string> FEmulatorControl::Frames(const std::string& Name)
{
	rapidjson::Document Document;
	const rapidjson::Value* Connection = nullptr;
	std::vector<std::string> Result;
	if (!FindConnection(Name, Document, Connection))
	{
		return Result;
	}
	for (const rapidjson::Value& Frame : (*Connection)["frames"].GetArray())
	{
		// An unfragmented text frame "hello" with opcode 1 becomes "1/1/5/hello".
		std::string Text = std::to_string(Frame["opcode"].GetInt()) + "/" + (Frame["fin"].GetBool() ? "1" : "0") + "/"
			+ std::to_string(Frame["size"].GetInt()) + "/" + TextOf(Frame["text"]);
		// Only entries with a code get two more parts: code 1000 with reason "bye" appends
		// "/1000/bye", and a code that is not an integer appends "-" in its place.
		if (Frame.HasMember("code"))
		{
			Text += "/" + (Frame["code"].IsInt() ? std::to_string(Frame["code"].GetInt()) : std::string("-")) + "/"
				+ TextOf(Frame["reason"]);
		}
		Result.push_back(Text);
	}
	return Result;
}

std::vector<std::vector<std::string>> FEmulatorControl::UpgradeRequests(const std::string& PathPrefix)
{
	rapidjson::Document Document;
	Document.Parse(Request("GET", "/__control/requests").c_str());
	std::vector<std::vector<std::string>> Result;
	if (!Document.IsObject())
	{
		return Result;
	}
	for (const rapidjson::Value& Entry : Document["requests"].GetArray())
	{
		// Searching backwards from position 0 can match only at the start, so this is a prefix
		// test; an empty prefix keeps every request.
		if (TextOf(Entry["path"]).rfind(PathPrefix, 0) != 0)
		{
			continue;
		}
		std::vector<std::string> Headers;
		for (const rapidjson::Value& Pair : Entry["headers"].GetArray())
		{
			Headers.push_back(TextOf(Pair[0]) + ": " + TextOf(Pair[1]));
		}
		Result.push_back(Headers);
	}
	return Result;
}

// FramesJson goes into the body as it stands, so it must already be a JSON array; JsonString
// quotes the texts inside it.
void FEmulatorControl::Send(const std::string& Name, const std::string& FramesJson)
{
	Request("POST", "/__control/ws/" + Name + "/send", "{\"frames\": " + FramesJson + "}");
}

void FEmulatorControl::CloseConnection(const std::string& Name, int Code, const std::string& Reason)
{
	Request("POST", "/__control/ws/" + Name + "/close",
		"{\"code\": " + std::to_string(Code) + ", \"reason\": \"" + Reason + "\"}");
}

std::u16string FSocketEvents::JoinedMessages() const
{
	std::string Joined;
	for (const std::string& Message : Messages)
	{
		Joined += Message;
	}
	const FString Text = FStringOf(Joined);
	// The explicit length keeps the copy from stopping at a NUL inside the text.
	return std::u16string(*Text, static_cast<size_t>(Text.Len()));
}

// The record must stay at its address for as long as the socket can fire events. Nothing locks it,
// so events have to arrive on the thread that reads it. Bind before Connect, or early events may
// be missed.
void FSocketEvents::Bind(IWebSocket& Socket, bool bRawData)
{
	FSocketEvents* Record = this;
	FWebSocketConnectedEvent::FDelegate Connected;
	Connected.BindLambda([Record]() {
		++Record->Connected;
		Record->ConnectedThread = std::this_thread::get_id();
	});
	Socket.OnConnected().Add(Connected);
	FWebSocketConnectionErrorEvent::FDelegate Error;
	Error.BindLambda([Record](const FString& Text) { Record->ConnectionErrors.push_back(Utf8Of(Text)); });
	Socket.OnConnectionError().Add(Error);
	FWebSocketClosedEvent::FDelegate Closed;
	Closed.BindLambda([Record](int32 Code, const FString& Reason, bool bClean) {
		Record->Closes.push_back({Code, Utf8Of(Reason), bClean});
	});
	Socket.OnClosed().Add(Closed);
	FWebSocketMessageEvent::FDelegate Message;
	Message.BindLambda([Record](const FString& Text) { Record->Messages.push_back(Utf8Of(Text)); });
	Socket.OnTextMessage().Add(Message);
	FWebSocketTextFragmentEvent::FDelegate Fragment;
	Fragment.BindLambda([Record](const FString& Text, bool bLast) { Record->Fragments.emplace_back(Utf8Of(Text), bLast); });
	Socket.OnTextFragment().Add(Fragment);
	FWebSocketMessageSentEvent::FDelegate Sent;
	Sent.BindLambda([Record](const FString& Text) { Record->Sent.push_back(Utf8Of(Text)); });
	Socket.OnTextSent().Add(Sent);
	// Raw data is recorded only on request and only as a byte total; otherwise RawBytes stays 0.
	if (bRawData)
	{
		FWebSocketRawMessageEvent::FDelegate Raw;
		Raw.BindLambda([Record](const void*, uint64 Size, uint64) { Record->RawBytes += Size; });
		Socket.OnRawData().Add(Raw);
	}
}

void WebSocketsAgainstEmulator::SetUp()
{
	// Writing to a connection the peer has closed would otherwise raise SIGPIPE and end the whole
	// test process.
	std::signal(SIGPIPE, SIG_IGN);
	std::string Error;
	ASSERT_TRUE(LoadBackendEmulatorState(State, Error)) << Error;
	Control = std::make_unique<FEmulatorControl>(State);
	Control->Reset();
	LoadHttpModule()->SetCaCertificateFile(FStringOf(State.CaCertificatePath));
	LoadWebSocketsModule();
}

void WebSocketsAgainstEmulator::TearDown()
{
	// The order is the reverse of loading: SetUp loads HTTP before WebSockets, and a test adds the
	// threaded-tick module later.
	FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("ThreadedTickWebSocket"));
	FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("WebSockets"));
	FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("HTTP"));
}

FString WebSocketsAgainstEmulator::WssUrl(const std::string& Path, const std::string& Listener) const
{
	return FStringOf("wss://127.0.0.1:" + std::to_string(State.Ports.at(Listener)) + Path);
}

// Done is asked before the first tick, so a condition that already holds returns at once without
// ticking. It is asked again after the loop, so it must not have side effects.
bool WebSocketsAgainstEmulator::TickUntil(const std::function<bool()>& Done, double MaxSeconds)
{
	const auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(MaxSeconds);
	while (!Done() && std::chrono::steady_clock::now() < Deadline)
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
		FCoreTicker::GetCoreTicker()->Tick(0.002f);
	}
	// Asking again counts what the last tick delivered, even if the deadline passed during it.
	return Done();
}

void WebSocketsAgainstEmulator::TickFor(double Seconds)
{
	const auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
	// The extra second lets the condition, not the limit, end the wait: for 0.5 seconds the limit
	// is 1.5.
	TickUntil([Deadline] { return std::chrono::steady_clock::now() >= Deadline; }, Seconds + 1.0);
}

std::string JsonString(const std::string& Text)
{
	rapidjson::StringBuffer Buffer;
	rapidjson::Writer<rapidjson::StringBuffer> Writer(Buffer);
	// With the size given, a NUL in Text is written as an escape, so the C string returned below
	// is still complete.
	Writer.String(Text.data(), static_cast<rapidjson::SizeType>(Text.size()));
	return Buffer.GetString();
}
