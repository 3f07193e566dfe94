// The metrics events as the backend receives them: each task's members, in the wire's order, with
// what the game's options and the heartbeat's list put in them; and how a creation answer does or
// does not give a player its backend session id.
#include "Backend/BackendOperation.h"
#include "MetricsEventTasks.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <string>

using namespace Zelk::Farlink;

namespace
{
FMetricsEventSource Source(bool bIsServer)
{
	FMetricsEventSource Result;
	Result.PlatformText = FString(u"Linux 6.1.0");
	Result.DeploymentId = FString(u"dep-1");
	Result.bIsServer = bIsServer;
	return Result;
}

// An empty BackendSessionId stands for a player whose creation has not been answered. The other
// members keep their defaults, which a heartbeat does not read.
TStrongPtr<FMetricsPlayerSession> Player(const char16_t* Account, const char16_t* BackendSessionId)
{
	const TStrongPtr<FMetricsPlayerSession> Record = MakeStrong<FMetricsPlayerSession>();
	Record->AccountKey = FString(Account);
	Record->SetBackendSessionId(FString(BackendSessionId));
	return Record;
}

// The whole serialised body is compared as UTF-8, so a changed order, name or omission of a member
// shows up as well as a changed value.
std::string Body(const TArray<Metrics::Schema::FBackendEvent>& Events)
{
	return Utf8Of(BuildMetricsEventsBody(Events));
}

// Wraps a lone event in a list, since the body holds its events in an "Events" array.
std::string Body(const Metrics::Schema::FBackendEvent& Event)
{
	TArray<Metrics::Schema::FBackendEvent> Events;
	Events.Add(Event);
	return Body(Events);
}
} // namespace

TEST(MetricsEvents, EachTaskSendsItsMembersInTheWireOrder)
{
	FMetricsPlayerSession Announced;
	Announced.AccountKey = FString(u"Player-1");
	Announced.DisplayName = FString(u"Ann");
	Announced.ControllerType = 3;
	Announced.ServerIp = FString(u"10.0.0.1");
	Announced.GameSessionId = FString(u"match-9");
	// Null options become empty texts, which are still sent; "machineId" is always empty.
	FMetricsPlayerSession Bare;
	// The rest stays at its defaults, with a controller type of 0. The row below pairs it with a
	// server source, yet expects no "source": the flag must leave no trace in a creation.
	Bare.AccountKey = FString(u"p2");
	TArray<TStrongPtr<FMetricsPlayerSession>> Two;
	Two.Add(Player(u"a", u"S-a"));
	// Its creation was never answered.
	Two.Add(Player(u"b", u""));
	struct FRow
	{
		const char* Label;
		std::string Actual;
		std::string Expected;
	};
	// The heartbeat rows show that the order does not follow assignment: "backendSessionId" is set
	// last yet stands before "source". They also tell an empty member from an absent one: player b
	// sends an empty "backendSessionId", while the empty list sends neither that nor "accountId".
	const FRow Rows[] = {
		{"creation", Body(MakeCreatePlayerSessionEvent(Announced, Source(false))),
			R"({"Events":[{"EventName":"GameCreatePlayerSession","accountId":"Player-1","playerName":"Ann","controllerType":3,)"
			R"("serverIp":"10.0.0.1","gameSessionId":"match-9","platform":"Linux 6.1.0","machineId":"","deploymentId":"dep-1"}]})"},
		{"creation from null options", Body(MakeCreatePlayerSessionEvent(Bare, Source(true))),
			R"({"Events":[{"EventName":"GameCreatePlayerSession","accountId":"p2","playerName":"","controllerType":0,)"
			R"("serverIp":"","gameSessionId":"","platform":"Linux 6.1.0","machineId":"","deploymentId":"dep-1"}]})"},
		{"heartbeat of two players", Body(MakeHeartbeatEvents(Two, Source(false))),
			R"({"Events":[{"EventName":"GameHeartbeat","accountId":"a","platform":"Linux 6.1.0","backendSessionId":"S-a","source":"client",)"
			R"("deploymentId":"dep-1"},{"EventName":"GameHeartbeat","accountId":"b","platform":"Linux 6.1.0","backendSessionId":"",)"
			R"("source":"client","deploymentId":"dep-1"}]})"},
		{"heartbeat of no players", Body(MakeHeartbeatEvents({}, Source(false))),
			R"({"Events":[{"EventName":"GameHeartbeat","platform":"Linux 6.1.0","source":"client","deploymentId":"dep-1"}]})"},
		{"heartbeat of a server", Body(MakeHeartbeatEvents({}, Source(true))),
			R"({"Events":[{"EventName":"GameHeartbeat","platform":"Linux 6.1.0","source":"server","deploymentId":"dep-1"}]})"},
		{"startup", Body(MakeStartupEvent(Source(false))),
			R"({"Events":[{"EventName":"GameStartup","platform":"Linux 6.1.0","source":"client","deploymentId":"dep-1"}]})"},
		{"startup of a server", Body(MakeStartupEvent(Source(true))),
			R"({"Events":[{"EventName":"GameStartup","platform":"Linux 6.1.0","source":"server","deploymentId":"dep-1"}]})"},
	};
	for (const FRow& Row : Rows)
	{
		SCOPED_TRACE(Row.Label);
		EXPECT_EQ(Row.Actual, Row.Expected);
	}
}

TEST(MetricsEvents, HeartbeatReadsEachPlayersBackendSessionIdWhenItIsBuilt)
{
	TArray<TStrongPtr<FMetricsPlayerSession>> One;
	One.Add(Player(u"a", u""));
	EXPECT_EQ(MakeHeartbeatEvents(One, Source(false))[0].BackendSessionId.Get(), FString());
	// The record is changed in place and the same list is used again, so the second call can give
	// "late" only by reading the record anew.
	One[0]->SetBackendSessionId(FString(u"late"));
	EXPECT_EQ(Utf8Of(MakeHeartbeatEvents(One, Source(false))[0].BackendSessionId.Get()), "late");
}

TEST(MetricsEvents, OnlyATextIdInTheFirstCreatedSessionIsTaken)
{
	struct FRow
	{
		const char* Answer;
		std::string Expected;
	};
	// The second row has two usable ids and takes B-1; in the third the first object has none, and
	// B-2 is not used instead. An empty expectation means that the record kept its initial state.
	const FRow Rows[] = {
		{R"({"createdSessions":[{"backendSessionId":"B-1"}]})", "B-1"},
		{R"({"createdSessions":[{"backendSessionId":"B-1","other":1},{"backendSessionId":"B-2"}]})", "B-1"},
		{R"({"createdSessions":[{},{"backendSessionId":"B-2"}]})", ""},
		{R"({"createdSessions":[{"backendSessionId":7}]})", ""},
		{R"({"createdSessions":[{"backendSessionId":null}]})", ""},
		{R"({"createdSessions":[]})", ""},
		{R"({})", ""},
	};
	for (const FRow& Row : Rows)
	{
		SCOPED_TRACE(Row.Answer);
		const std::string Text(Row.Answer);
		TArray<uint8> Bytes;
		Bytes.Append(reinterpret_cast<const uint8*>(Text.data()), static_cast<int32>(Text.size()));
		Metrics::Schema::FEtEventStreamResponse Model;
		// Every row must parse, the 7 and the null included, so their refusal is tested in
		// ApplyCreatedSession and not in the reader.
		ASSERT_TRUE(ReadBackendModel(Bytes, Model));
		// Index 0 of the union holds the model; index 1, used in the next test, holds a result
		// code. The response can be null because ApplyCreatedSession looks only at the model.
		const FMetricsEventResult Result(FMetricsEventResult::FResultUnion(TOneOfIndex<0>{}, std::move(Model)), TStrongPtr<IHttpResponse>());
		FMetricsPlayerSession Record;
		ApplyCreatedSession(Record, Result);
		EXPECT_EQ(Utf8Of(Record.GetBackendSessionId()), Row.Expected);
	}
}

TEST(MetricsEvents, AFailedCreationLeavesTheIdEmpty)
{
	// A completion can run with QNV_OperationWillRetry before its final result. Neither that nor a
	// final error brings a model, so the early return has to leave the record as it was.
	for (const QNV_EResult Code : {QNV_OperationWillRetry, QNV_UnrecognizedResponse, QNV_Canceled})
	{
		const FMetricsEventResult Result(FMetricsEventResult::FResultUnion(TOneOfIndex<1>{}, static_cast<int32>(Code)), TStrongPtr<IHttpResponse>());
		FMetricsPlayerSession Record;
		ApplyCreatedSession(Record, Result);
		EXPECT_TRUE(Record.GetBackendSessionId().IsEmpty()) << Code;
	}
}
