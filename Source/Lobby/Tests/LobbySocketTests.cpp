// The lobby socket and its connect task on a fake WebSocket: the upgrade it asks for, the results
// of the socket's events, the joining of fragments under the bound, and what happens to a socket
// nobody receives.
#include "CapturedLogLines.h"
#include "FakePlatformFrame.h"
#include "FakeWebSocket.h"
#include "Lobby/LobbySocket.h"
#include "Misc/AccountIdRegistry.h"
#include "String/CharConversion.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
// What the socket asked the factory for, and the fake it handed out.
struct FFactoryLog
{
	// Accumulates over the life of the log, while the other fields hold only the latest call, so a
	// test can tell that a second start created no second WebSocket.
	int Calls = 0;
	std::string Url;
	std::vector<std::string> Protocols;
	std::vector<std::pair<std::string, std::string>> Headers;
	// Shared with the socket under test. The log's own strong reference lets a test fire events
	// and read the close counters even after that socket has been released.
	TStrongPtr<FFakeWebSocket> Fake;
};

// The returned factory captures Log by reference, so the log has to outlive whatever may still
// call the factory. The tests declare it before the socket for that reason.
FLobbyWebSocketFactory RecordingFactory(FFactoryLog& Log)
{
	return FLobbyWebSocketFactory(
		[&Log](const FString& Url, const TArray<FString>& Protocols, const THashMap<FString, FString>& Headers) -> TStrongPtr<IWebSocket> {
			++Log.Calls;
			Log.Url = Utf8Of(Url);
			Log.Protocols.clear();
			for (const FString& Protocol : Protocols)
			{
				Log.Protocols.push_back(Utf8Of(Protocol));
			}
			Log.Headers.clear();
			for (const auto& Entry : Headers)
			{
				Log.Headers.emplace_back(Utf8Of(Entry.Key), Utf8Of(Entry.Value));
			}
			Log.Fake = MakeStrong<FFakeWebSocket>();
			return Log.Fake;
		});
}

// The clock and completion callables capture this, so a fixture must outlive its tasks and stay at
// one address. Declaring it before the task gives the right order of destruction.
struct FTaskFixture
{
	FTaskFixture()
	{
		Frame = MakeStrong<FFakePlatformFrame>();
		User = ProductUserIdFromString(FString(u"0123456789abcdef0123456789abcdef"));
	}

	TStrongPtr<FWebSocketConnectTask> MakeTask(const char16_t* Url = u"wss://lobby.test/ws", int64 MaxBytes = DefaultMaxLobbyMessageBytes)
	{
		// The task gets the frame weakly, and the fixture's strong reference keeps it alive; the
		// platform interface is an empty weak reference. Time comes from Now, so a test moves the
		// clock by changing that field instead of sleeping. 15.0 is the bound on waiting for the
		// network, in seconds.
		return MakeBackendTask<FWebSocketConnectTask>(TWeakRef<IPlatformFrame>(Frame), TWeakRef<IPlatformInterface>(), User, FString(Url),
			15.0, TCallable<double()>([this]() { return Now; }), RecordingFactory(Factory), MaxBytes,
			TCallable<void(const FLobbySocketResult&)>([this](const FLobbySocketResult& Result) {
				++Completions;
				Delivered = Result;
			}));
	}

	// Needs a task that is already done. A failed ASSERT here returns from this helper only, so
	// the calling test runs on and fails on its own checks. Completions and Delivered are read
	// after this call, once the completion queue has been drained.
	void Finish(FWebSocketConnectTask& Task)
	{
		ASSERT_TRUE(Task.IsDone());
		Task.TriggerCompletion();
		Frame->TaskManager.DrainCompletions();
	}

	// Alternative 0 of the result is the connected socket and reads as success; alternative 1
	// holds the error code, such as QNV_Canceled for a cancelled task.
	QNV_EResult DeliveredCode() const { return Delivered.ActiveIndex() == 0 ? QNV_Success : *Delivered.GetIf<1>(); }

	TStrongPtr<FFakePlatformFrame> Frame;
	QNV_ProductUserId User = nullptr;
	FFactoryLog Factory;
	double Now = 100.0;
	int Completions = 0;
	// Starts with a code that none of these tests expects, so a callback that never ran cannot
	// pass for a success or for an expected error.
	FLobbySocketResult Delivered{QNV_NotFound};
};
} // namespace

TEST(LobbySocket, OffersTheSubProtocolOfTheScheme)
{
	struct FRow
	{
		const char16_t* Url;
		const char* Protocol;
	};
	// The scheme is compared without regard to case, so WSS still gives "wss". The https row shows
	// that a scheme other than wss falls back to "ws" instead of being refused.
	const FRow Rows[] = {{u"wss://lobby.test/ws", "wss"}, {u"WSS://lobby.test/ws", "wss"}, {u"ws://lobby.test/ws", "ws"}, {u"https://lobby.test", "ws"}};
	for (const FRow& Row : Rows)
	{
		SCOPED_TRACE(Utf8Of(FString(Row.Url)));
		FFactoryLog Log;
		const TStrongPtr<FLobbySocket> Socket = FLobbySocket::Create(TWeakRef<IPlatformInterface>(), RecordingFactory(Log));
		Socket->Connect(FString(Row.Url), FString(u"Bearer T"));
		ASSERT_EQ(Log.Calls, 1);
		EXPECT_EQ(Log.Protocols, std::vector<std::string>{Row.Protocol});
		// The authorization text goes into the header unchanged, so the caller has to supply the
		// "Bearer " prefix itself.
		EXPECT_EQ(Log.Headers, (std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer T"}}));
		EXPECT_EQ(Log.Fake->ConnectCalls, 1);
	}
}

TEST(LobbySocket, OpeningLogsTheRedactedUrl)
{
	const FCapturedLogLines Lines;
	FFactoryLog Log;
	const TStrongPtr<FLobbySocket> Socket = FLobbySocket::Create(TWeakRef<IPlatformInterface>(), RecordingFactory(Log));
	Socket->Connect(FString(u"wss://user:pw@lobby.test/ws?token=secret"), FString(u"Bearer T"));
	// User name and password vanish from the logged URL and the query becomes a marker, while
	// scheme, host and path stay readable.
	EXPECT_TRUE(Lines.Contains("LogQNVLobby: Log: Opening Lobby Socket To: \"wss://lobby.test/ws?<Redacted>\"")) << Lines.Text();
	EXPECT_EQ(Lines.Text().find("secret"), std::string::npos);
	EXPECT_EQ(Lines.Text().find("Bearer"), std::string::npos);
}

TEST(LobbySocket, ConnectionErrorTextsMapToResults)
{
	struct FRow
	{
		const char16_t* Text;
		QNV_EResult Expected;
	};
	// Matching looks for parts of the text and ignores case. The order of the checks matters: "got
	// 401 then 403" must give QNV_InvalidAuth, so 401 is decided before 403. 500 and 501 count as
	// denied, 502 and 503 as no connection, and a text that matches nothing becomes
	// QNV_UnexpectedError.
	const FRow Rows[] = {
		{u"HTTP 401", QNV_InvalidAuth},
		{u"UnAuthorized", QNV_InvalidAuth},
		{u"got 401 then 403", QNV_InvalidAuth},
		{u"403", QNV_AccessDenied},
		{u"Forbidden", QNV_AccessDenied},
		{u"status 500", QNV_AccessDenied},
		{u"501", QNV_AccessDenied},
		{u"connect Timed Out", QNV_NoConnection},
		{u"502", QNV_NoConnection},
		{u"503", QNV_NoConnection},
		{u"HS: ws upgrade response not 101", QNV_AccessDenied},
		{u"connection refused", QNV_UnexpectedError},
	};
	for (const FRow& Row : Rows)
	{
		SCOPED_TRACE(Utf8Of(FString(Row.Text)));
		// Each text is checked twice, first through the mapping alone and then through a whole
		// task, so a task that altered the mapped code on its way to the callback would show up.
		EXPECT_EQ(MapLobbySocketError(FString(Row.Text)), Row.Expected);
		FTaskFixture Fixture;
		const TStrongPtr<FWebSocketConnectTask> Task = Fixture.MakeTask();
		Task->ProcessWithAuthorization(FString(u"Bearer T"));
		Fixture.Factory.Fake->SimulateConnectionError(FString(Row.Text));
		Fixture.Finish(*Task);
		EXPECT_EQ(Fixture.Completions, 1);
		EXPECT_EQ(Fixture.DeliveredCode(), Row.Expected);
	}
}

TEST(LobbySocket, TheTaskDeliversTheConnectedSocketOnce)
{
	FTaskFixture Fixture;
	const TStrongPtr<FWebSocketConnectTask> Task = Fixture.MakeTask();
	Task->ProcessWithAuthorization(FString(u"Bearer T"));
	Task->ProcessWithAuthorization(FString(u"Bearer T"));
	EXPECT_EQ(Fixture.Factory.Calls, 1) << "a second start does nothing";
	EXPECT_FALSE(Task->IsDone());
	Fixture.Factory.Fake->SimulateConnected();
	Fixture.Finish(*Task);
	ASSERT_EQ(Fixture.Completions, 1);
	ASSERT_EQ(Fixture.Delivered.ActiveIndex(), 0);
	const TStrongPtr<FLobbySocket> Socket = *Fixture.Delivered.GetIf<0>();
	EXPECT_TRUE(Socket->IsConnected());
	// Delivery hands the open socket to the receiver, so the finished task must not close it.
	EXPECT_EQ(Fixture.Factory.Fake->CloseCalls, 0);
	// The task's callables are gone: a late close reaches nobody until the connection binds its own.
	Fixture.Factory.Fake->SimulateClosed(1006, FString(u"gone"), false);
	EXPECT_EQ(Fixture.Completions, 1);
}

TEST(LobbySocket, ACloseBeforeTheUpgradeIsAnUnexpectedError)
{
	FTaskFixture Fixture;
	const TStrongPtr<FWebSocketConnectTask> Task = Fixture.MakeTask();
	Task->ProcessWithAuthorization(FString(u"Bearer T"));
	// No connection error comes before this close. The close event alone has to finish the task,
	// or Finish would stop at its IsDone check.
	Fixture.Factory.Fake->SimulateClosed(1006, FString(), false);
	Fixture.Finish(*Task);
	EXPECT_EQ(Fixture.DeliveredCode(), QNV_UnexpectedError);
}

TEST(LobbySocket, ACancelledTaskDeliversCanceledAndClosesItsSocket)
{
	FTaskFixture Fixture;
	const TStrongPtr<FWebSocketConnectTask> Task = Fixture.MakeTask();
	Task->ProcessWithAuthorization(FString(u"Bearer T"));
	// Cancelled after the connect has started but before the upgrade completes, which is the
	// window in which a socket can still open with no receiver.
	Task->Cancel();
	// The upgrade still completes: the socket is open, authenticated, and nobody will read it.
	Fixture.Factory.Fake->SimulateConnected();
	Fixture.Finish(*Task);
	EXPECT_EQ(Fixture.Completions, 1);
	EXPECT_EQ(Fixture.DeliveredCode(), QNV_Canceled);
	// Delivering QNV_Canceled is not enough: the late socket must also be closed, exactly once,
	// with the normal closure code 1000.
	EXPECT_EQ(Fixture.Factory.Fake->CloseCalls, 1);
	EXPECT_EQ(Fixture.Factory.Fake->LastCloseCode, 1000);
}

TEST(LobbySocket, TheTaskWaitsForTheNetworkOnlyUpToItsBound)
{
	FTaskFixture Fixture;
	const TStrongPtr<FWebSocketConnectTask> Task = Fixture.MakeTask();
	const FCapturedLogLines Lines;
	EXPECT_TRUE(Task->RequiresNetwork());
	Fixture.Now += 15.0;
	// The comparison is strict: a wait of 115.0 - 100.0 = 15.0 seconds is not yet past the bound,
	// while the 15.5 reached by the next step is.
	EXPECT_TRUE(Task->RequiresNetwork()) << "exactly the bound still waits";
	Fixture.Now += 0.5;
	EXPECT_FALSE(Task->RequiresNetwork());
	EXPECT_TRUE(Lines.Contains("LogQNVLobby: Warning: WebSocket connect task timeouts. Not waiting for network anymore. Waited for "
							   "15.50 seconds. TaskInitializationTime=100.00, CurrentTime=115.50, MaxTaskWaitingTime=15.00"))
		<< Lines.Text();
}

TEST(LobbySocket, FragmentsJoinIntoWholeMessagesUnderTheBound)
{
	FFactoryLog Log;
	// The last argument lowers the message bound to ten bytes, so short literals can reach it and
	// pass it.
	const TStrongPtr<FLobbySocket> Socket = FLobbySocket::Create(TWeakRef<IPlatformInterface>(), RecordingFactory(Log), 10);
	std::vector<std::string> Messages;
	std::vector<std::string> Errors;
	Socket->SetOnMessage(TCallable<void(const FString&)>([&Messages](const FString& Text) { Messages.push_back(Utf8Of(Text)); }));
	Socket->SetOnConnectionError(TCallable<void(const FString&)>([&Errors](const FString& Text) { Errors.push_back(Utf8Of(Text)); }));
	Socket->Connect(FString(u"wss://lobby.test"), FString(u"Bearer T"));
	Log.Fake->SimulateConnected();
	// The flag marks the last fragment of a message. Four bytes and then three join into seven,
	// within the bound. The count must start again afterwards, or the ten bytes that follow would
	// add up to seventeen and fail.
	Log.Fake->OnTextFragment().Broadcast(FString(u"{\"a\""), false);
	Log.Fake->OnTextFragment().Broadcast(FString(u":1}"), true);
	// Exactly ten bytes is still accepted; the bound is inclusive.
	Log.Fake->OnTextFragment().Broadcast(FString(u"0123456789"), true);
	EXPECT_EQ(Messages, (std::vector<std::string>{"{\"a\":1}", "0123456789"}));
	EXPECT_TRUE(Errors.empty());

	// Two-byte characters count as two: six of them pass ten bytes before the message ends.
	Log.Fake->OnTextFragment().Broadcast(FString(u"\u00e9\u00e9\u00e9"), false);
	// Three characters make six bytes, still within ten; the next fragment brings twelve. Counting
	// characters instead would give three and then six, and the bound would never trip.
	EXPECT_TRUE(Errors.empty());
	Log.Fake->OnTextFragment().Broadcast(FString(u"\u00e9\u00e9\u00e9"), false);
	// An oversized message is reported through the connection error callback although the socket
	// was already connected, so the receiver needs no separate path for it.
	EXPECT_EQ(Errors, std::vector<std::string>{Utf8Of(FString(FLobbySocket::MessageTooLargeError()))});
	EXPECT_EQ(Messages.size(), 2u);
	EXPECT_FALSE(Socket->IsConnected());
	EXPECT_EQ(Log.Fake->LastCloseCode, 1000);
	// Unbound from the WebSocket: what still arrives reaches nobody.
	Log.Fake->OnTextFragment().Broadcast(FString(u"{}"), true);
	EXPECT_EQ(Messages.size(), 2u);
}

TEST(LobbySocket, SendsOnlyWhenConnectedAndNeverLogsTheText)
{
	const FCapturedLogLines Lines;
	FFactoryLog Log;
	const TStrongPtr<FLobbySocket> Socket = FLobbySocket::Create(TWeakRef<IPlatformInterface>(), RecordingFactory(Log));
	// Sent before Connect, when the factory has not been called yet. The next send comes after
	// Connect but before the upgrade, so both states without an open connection are covered.
	Socket->SendWebSocketMessage(FString(u"secret-before"));
	Socket->Connect(FString(u"wss://lobby.test"), FString(u"Bearer T"));
	Socket->SendWebSocketMessage(FString(u"secret-early"));
	Log.Fake->SimulateConnected();
	Socket->SendWebSocketMessage(FString(u"secret-sent"));
	// The two refused texts are dropped and not queued: opening the connection does not send them
	// later.
	EXPECT_EQ(Log.Fake->Sent(), std::vector<std::string>{"secret-sent"});
	EXPECT_TRUE(Lines.Contains("LogQNVLobby: Error: SendWebSocketMessage - Invalid state"));
	EXPECT_EQ(Lines.Text().find("secret"), std::string::npos) << Lines.Text();
}

TEST(LobbySocket, ReleasingAnOpenSocketClosesIt)
{
	FFactoryLog Log;
	TStrongPtr<FLobbySocket> Socket = FLobbySocket::Create(TWeakRef<IPlatformInterface>(), RecordingFactory(Log));
	Socket->Connect(FString(u"wss://lobby.test"), FString(u"Bearer T"));
	Log.Fake->SimulateConnected();
	// Drops the last strong reference to the lobby socket, so the close has to come from its
	// destruction and needs no explicit call by the owner.
	Socket.Reset();
	EXPECT_EQ(Log.Fake->CloseCalls, 1);
	EXPECT_EQ(Log.Fake->LastCloseCode, 1000);
}
