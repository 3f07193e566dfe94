// The metrics answer over small JSON fixtures, and the events body the upload sends.
#include "Backend/MetricsOperations.h"
#include "ModelFixtures.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <string>

using namespace Zelk::Farlink;

namespace
{
using ModelFixtures::Reads;

// createdSessions is optional, and null counts as absent. When it is present it must be an array
// of objects, but what the objects hold does not matter: {"id":"a"} and {} count as 2.
TEST(MetricsModelReaders, CreatedSessionsTable)
{
	struct FMetricsCase
	{
		const char* Name;
		std::string Json;
		bool bReads;
		// Keeps an absent list (-1) apart from one that is there but empty (0).
		int32 Sessions; // -1: unset
	};
	const FMetricsCase Cases[] = {
		{"empty object", "{}", true, -1},
		{"null", R"({"createdSessions":null})", true, -1},
		{"empty array", R"({"createdSessions":[]})", true, 0},
		{"two objects", R"({"createdSessions":[{"id":"a"},{}],"other":1})", true, 2},
		{"a number element", R"({"createdSessions":[1]})", false, -1},
		{"an object then a string", R"({"createdSessions":[{},"s"]})", false, -1},
		{"an object", R"({"createdSessions":{}})", false, -1},
		{"root an array", "[]", false, -1},
		{"empty body", "", false, -1},
	};
	for (const FMetricsCase& Case : Cases)
	{
		Metrics::Schema::FEtEventStreamResponse Model;
		EXPECT_EQ(Reads(Case.Json, Model), Case.bReads) << Case.Name;
		// The list is looked at only after a successful read, so the -1 in the failing rows is not
		// checked.
		if (Case.bReads)
		{
			EXPECT_EQ(Model.CreatedSessions.HasValue() ? Model.CreatedSessions.Get().Num() : -1, Case.Sessions) << Case.Name;
		}
	}
}

// EventName is written for every event, even when empty; the other members appear only once they
// are set.
TEST(MetricsRequestBodies, EventsBody)
{
	EXPECT_EQ(Utf8Of(BuildMetricsEventsBody(TArray<Metrics::Schema::FBackendEvent>())), R"({"Events":[]})");

	TArray<Metrics::Schema::FBackendEvent> Events;
	// A default event, which gives just {"EventName":""}.
	Events.Add(Metrics::Schema::FBackendEvent{});
	Metrics::Schema::FBackendEvent Full;
	Full.EventName = FString(u"Start \"1\"");
	Full.AccountId = FString(u"acc");
	Full.PlayerName = FString(u"Ann");
	Full.ControllerType = -2;
	Full.ServerIp = FString(u"10.0.0.1");
	Full.GameSessionId = FString(u"g");
	Full.Platform = FString(u"Linux");
	Full.MachineId = FString(u"m");
	Full.BackendSessionId = FString(u"b");
	Full.Source = FString(u"s");
	// Set to an empty text on purpose: it is written as "deploymentId":"", unlike a member that
	// was never set.
	Full.DeploymentId = FString(u"");
	Events.Add(Full);
	EXPECT_EQ(Utf8Of(BuildMetricsEventsBody(Events)),
		R"({"Events":[{"EventName":""},{"EventName":"Start \"1\"","accountId":"acc","playerName":"Ann","controllerType":-2,)"
		R"("serverIp":"10.0.0.1","gameSessionId":"g","platform":"Linux","machineId":"m","backendSessionId":"b","source":"s",)"
		R"("deploymentId":""}]})");
}
} // namespace
