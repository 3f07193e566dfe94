// The sessions client's own work against plain code in the same run:
// - the body of an update: FillSessionModelFromSession of a record with 64 advertised attributes
//   and 100 registered players, then FSessionModel::ToJsonString, against rapidjson::Writer writing
//   the same document (the same members, in the same order) straight from the same values;
// - a tick over 1,000 owned records none of which is due, against a loop over their due times in a
//   std::vector<double>;
// - a modification of 64 attributes applied to a record without attributes (ApplyToSession),
//   against inserting the same keys and values into a std::unordered_map.
// The ratios against the anchors are the figures to watch.
#define RAPIDJSON_ASSERT(x) static_cast<void>(0)

#include "Sessions/SessionsClient.h"
#include "Sessions/SessionsTasks.h"

#include <benchmark/benchmark.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>
#include <unordered_map>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
// The length passed on is a count of UTF-8 bytes, not of characters, and no terminator is looked
// for.
FString Text(const std::string& Utf8)
{
	return Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Utf8.data()), static_cast<int32>(Utf8.size()));
}

// The time that ReadNow hands to the code under test. Nothing here changes it, so a due time set
// 30 seconds ahead is never reached, however long the benchmark runs.
double GNow = 1000.0;
double ReadNow()
{
	return GNow;
}

struct FPlainAttribute
{
	std::string Key;
	int64_t Value;
};

// The values both writers start from.
struct FPlainSession
{
	std::string Id = "4f6e8c1b7a3d5e9f2c4a0b5f3e7c2d9a";
	std::string Bucket = "GameMode:Ranked:Region:EU-West";
	std::vector<std::string> Players;
	std::vector<FPlainAttribute> Attributes;
};

// Built on the first call and shared from then on, so the anchors and MakeRecord start from the
// same strings and numbers and no benchmark pays for making them.
const FPlainSession& Plain()
{
	static const FPlainSession Session = [] {
		FPlainSession Out;
		for (int Index = 0; Index < 100; ++Index)
		{
			// Starting at 1000 keeps the suffix at four digits for all 100 players (1000 to 1099),
			// so each id has the same length: 28 fixed characters and 4 digits make 32.
			Out.Players.push_back("0002c3f5a1b84e7d9f6c00000000" + std::to_string(1000 + Index));
		}
		for (int Index = 0; Index < 64; ++Index)
		{
			Out.Attributes.push_back(FPlainAttribute{"ATTRIBUTE" + std::to_string(Index), 1000 + Index});
		}
		return Out;
	}();
	return Session;
}

// Copies Plain() into a session record through the client's own types. The counts have to agree
// with the literals in the rapidjson anchor: 128 public places less 100 registered players leave
// 28 open.
TStrongPtr<FActiveSessionDetails> MakeRecord()
{
	const TStrongPtr<FActiveSessionDetails> Record =
		MakeStrong<FActiveSessionDetails>(TWeakRef<IPlatformInterface>(), FString(u"Game"), 30.0, FSessionClock(&ReadNow));
	const FPlainSession& Source = Plain();
	Record->Details.SessionId = Text(Source.Id);
	Record->Details.Settings.BucketId = Text(Source.Bucket);
	Record->Details.Settings.NumPublicConnections = 128;
	Record->Details.NumOpenPublicConnections = 28;
	for (const std::string& Player : Source.Players)
	{
		Record->RegisteredPlayers.Add(Text(Player));
	}
	for (const FPlainAttribute& Attribute : Source.Attributes)
	{
		// Each attribute is marked for advertising. A change to the number or type of the
		// attributes here must be matched in the anchor, or the two bodies no longer hold the same
		// members.
		Record->Details.Settings.Attributes.Put(Text(Attribute.Key), FAttributeEntry{FAttributeValue(Attribute.Value), QNV_SAAT_Advertise});
	}
	return Record;
}

void BM_Anchor_RapidJsonWriter_UpdateBody(benchmark::State& State)
{
	const FPlainSession& Source = Plain();
	for (auto _ : State)
	{
		// Buffer and writer are made anew in each iteration, so the growth of the output is part
		// of the measured time, as it is for the FString in BM_FillSessionModel_ToJsonString.
		rapidjson::StringBuffer Buffer;
		rapidjson::Writer<rapidjson::StringBuffer> Writer(Buffer);
		Writer.StartObject();
		Writer.Key("deployment");
		Writer.String("");
		Writer.Key("id");
		Writer.String(Source.Id.c_str());
		Writer.Key("bucket");
		Writer.String(Source.Bucket.c_str());
		Writer.Key("settings");
		Writer.StartObject();
		Writer.Key("maxPublicPlayers");
		Writer.Int(128);
		for (const char* Flag : {"allowInvites", "shouldAdvertise", "allowReadById", "allowJoinViaPresence", "allowJoinInProgress",
				 "allowConferenceRoom", "checkSanctions", "allowMigration"})
		{
			Writer.Key(Flag);
			Writer.Bool(true);
		}
		Writer.Key("rejoinAfterKick");
		Writer.String("");
		Writer.EndObject();
		Writer.Key("totalPlayers");
		Writer.Int(100);
		Writer.Key("openPublicPlayers");
		Writer.Int(28);
		Writer.Key("publicPlayers");
		Writer.StartArray();
		for (const std::string& Player : Source.Players)
		{
			Writer.String(Player.c_str());
		}
		Writer.EndArray();
		Writer.Key("started");
		Writer.Bool(false);
		Writer.Key("attributes");
		Writer.StartObject();
		for (const FPlainAttribute& Attribute : Source.Attributes)
		{
			// The member name is the key with a type suffix, so ATTRIBUTE0 is written as
			// ATTRIBUTE0_l. Joining the two is part of the measured work.
			const std::string Member = Attribute.Key + "_l";
			Writer.Key(Member.c_str());
			Writer.Int64(Attribute.Value);
		}
		Writer.EndObject();
		Writer.EndObject();
		benchmark::DoNotOptimize(Buffer.GetString());
	}
}

void BM_FillSessionModel_ToJsonString(benchmark::State& State)
{
	const TStrongPtr<FActiveSessionDetails> Record = MakeRecord();
	for (auto _ : State)
	{
		// Inside this loop Text names the string and hides the helper function of the same name.
		FString Text;
		FSessionModel::ToJsonString(Text, FillSessionModelFromSession(*Record));
		benchmark::DoNotOptimize(*Text);
	}
}

void BM_Anchor_VectorOfDueTimes(benchmark::State& State)
{
	// Every due time is 1000 + 30 = 1030 while GNow stays at 1000, so the comparison below fails
	// for each entry and Sent ends at 0.
	std::vector<double> Due(1000, GNow + 30.0);
	for (auto _ : State)
	{
		int Sent = 0;
		for (const double Time : Due)
		{
			Sent += GNow >= Time ? 1 : 0;
		}
		benchmark::DoNotOptimize(Sent);
	}
}

void BM_SessionsTick_1000Idle(benchmark::State& State)
{
	const TStrongPtr<FSessionsClient> Client = MakeStrong<FSessionsClient>();
	Client->SetClock(&ReadNow);
	for (int Index = 0; Index < 1000; ++Index)
	{
		// The names run from Game0 to Game999, so each record is added under a name of its own.
		// All of this setup lies outside the timed loop.
		const TStrongPtr<FActiveSessionDetails> Record = Client->MakeNamedSession(Text("Game" + std::to_string(Index)));
		Record->SessionState = QNV_OSS_InProgress;
		Record->SessionLock = FString(u"lock");
		Client->AddNamedSession(Record);
	}
	for (auto _ : State)
	{
		// Neither the zero passed here nor the fixed clock moves time forward between iterations.
		Client->Tick(0.0f);
	}
}

void BM_Anchor_UnorderedMap_64Attributes(benchmark::State& State)
{
	const FPlainSession& Source = Plain();
	for (auto _ : State)
	{
		// The map starts empty and without a reserve, so node allocations, rehashing and the final
		// destruction all count.
		std::unordered_map<std::string, int64_t> Map;
		for (const FPlainAttribute& Attribute : Source.Attributes)
		{
			Map.insert_or_assign(Attribute.Key, Attribute.Value);
		}
		benchmark::DoNotOptimize(Map.size());
	}
}

void BM_ApplyToSession_64Attributes(benchmark::State& State)
{
	// Filled once before the loop and applied again in each iteration, so building the
	// modification is not measured.
	FSessionModification Modification(FString(u"Game"), TWeakRef<FActiveSessionDetails>(), FSessionModification::EMode::Creation);
	for (const FPlainAttribute& Attribute : Plain().Attributes)
	{
		Modification.AddAttribute(Text(Attribute.Key), FAttributeEntry{FAttributeValue(Attribute.Value), QNV_SAAT_Advertise});
	}
	const TStrongPtr<FActiveSessionDetails> Record =
		MakeStrong<FActiveSessionDetails>(TWeakRef<IPlatformInterface>(), FString(u"Game"), 30.0, FSessionClock(&ReadNow));
	for (auto _ : State)
	{
		// Clears what the previous iteration applied. Without this the keys would already be
		// present from the second iteration on, and the run would measure overwriting instead of
		// inserting. The reset is inside the timed region.
		Record->Details.Settings.Attributes = FAttributeMap();
		benchmark::DoNotOptimize(Modification.ApplyToSession(*Record));
	}
}

// Each anchor is registered just before its subject, so the two figures of a pair stand next to
// each other in the report.
BENCHMARK(BM_Anchor_RapidJsonWriter_UpdateBody);
BENCHMARK(BM_FillSessionModel_ToJsonString);
BENCHMARK(BM_Anchor_VectorOfDueTimes);
BENCHMARK(BM_SessionsTick_1000Idle);
BENCHMARK(BM_Anchor_UnorderedMap_64Attributes);
BENCHMARK(BM_ApplyToSession_64Attributes);
} // namespace
