// The lobby operations' hot paths against named anchors in the same run:
// - a FilterLobbies answer of about 1 MB (1,000 sessions with attributes) read into its model,
//   against RapidJSON's own DOM parse of the same bytes;
// - the filter body written by the operation, against rapidjson::Writer writing an equivalent
//   document into a StringBuffer;
// - lobby WebSocket answers and pushes classified and matched against 1,000 pending requests,
//   against RapidJSON's DOM parse of the same texts;
// - a "lobbydata" request with 64 attributes written as its envelope, against rapidjson::Writer
//   writing the same text;
// - a "lobbyinfo" answer of 64 members with 64 attributes each classified, matched and applied to
//   a lobby record, and a 64-attribute "lobbydatachange" push read and applied, each against
//   RapidJSON's DOM parse of the same text;
// - FAttributeMap Put and Find at 64 and 1,000 keys, against std::unordered_map with a hash and
//   equality that ignore ASCII case.
#define RAPIDJSON_ASSERT(x) static_cast<void>(0)

#include "Backend/LobbyOperations.h"
#include "Containers/HashMap.h"
#include "Lobby/LobbyDetails.h"
#include "Lobby/LobbyWire.h"
#include "Misc/AccountIdRegistry.h"
#include "String/CharConversion.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

using namespace Zelk::Farlink;
using namespace Zelk::Farlink::Lobby::Schema;

namespace
{
// Builds the answer text. The index goes into the id and several attribute values so that sessions
// differ, while the rest repeats. The closing count must follow the loop's 1000.
std::string FilterAnswerJson()
{
	std::string Text = "{\"sessions\":[";
	for (int Index = 0; Index < 1000; ++Index)
	{
		const std::string N = std::to_string(Index);
		Text += Index ? "," : "";
		Text += "{\"deployment\":\"0123456789abcdef0123456789abcdef\",\"id\":\"lobby-" + N
			+ "-5f2d8e1c9a7b4e3f\",\"bucket\":\"gamemode:deathmatch|region:eu-west\",\"settings\":{\"maxPublicPlayers\":16,"
			  "\"allowInvites\":true,\"shouldAdvertise\":true,\"allowReadById\":true,\"allowJoinViaPresence\":true,"
			  "\"allowJoinInProgress\":false,\"allowConferenceRoom\":false,\"allowMigration\":true,\"rejoinAfterKick\":\"invite_only\"},"
			  "\"totalPlayers\":4,\"openPublicPlayers\":12,\"publicPlayers\":[\"a1b2c3d4e5f60718293a4b5c6d7e8f90\","
			  "\"b1b2c3d4e5f60718293a4b5c6d7e8f90\",\"c1b2c3d4e5f60718293a4b5c6d7e8f90\",\"d1b2c3d4e5f60718293a4b5c6d7e8f90\"],"
			  "\"started\":false,\"lastUpdated\":\"2026-12-01T10:00:00.000Z\",\"attributes\":{\"LEVEL_s\":\"forest-"
			+ N + "\",\"MODE_s\":\"deathmatch\",\"RANK_i\":" + N + ",\"SKILL_d\":1532.75,\"RANKED_b\":true,\"REGION_s\":\"eu-west\","
			+ "\"MAP_s\":\"map_" + N + "_large\",\"TAGS_s\":\"casual,voice,mods\",\"VERSION_s\":\"1.2.3-build." + N
			+ "\",\"PING_i\":42,\"HOST_s\":\"host-" + N + ".example\",\"NOTE_s\":\"Welcome to lobby number " + N
			+ ", friendly players only\"},\"owner\":\"a1b2c3d4e5f60718293a4b5c6d7e8f90\"}";
	}
	return Text + "],\"count\":1000}";
}

void BM_Anchor_RapidJsonDom_FilterAnswer(benchmark::State& State)
{
	// Built before the loop, so only the parse is timed; the document and its allocator are made
	// and freed within each iteration.
	const std::string Text = FilterAnswerJson();
	for (auto _ : State)
	{
		rapidjson::Document Document;
		Document.Parse(Text.data(), Text.size());
		benchmark::DoNotOptimize(Document.IsObject());
	}
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Text.size()));
	State.counters["bytes"] = static_cast<double>(Text.size());
}

void BM_FilterLobbies_Read1000(benchmark::State& State)
{
	const std::string Text = FilterAnswerJson();
	// The reader takes a byte array, so the text is copied into one ahead of the timing. The
	// length comes from the string, and no terminator is added.
	TArray<uint8> Bytes;
	Bytes.Append(reinterpret_cast<const uint8*>(Text.data()), static_cast<int32>(Text.size()));
	for (auto _ : State)
	{
		FFilterResultDTO Model;
		benchmark::DoNotOptimize(ReadBackendModel(Bytes, Model));
	}
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Text.size()));
}

// A search as the lobby client makes one: a bucket, a few attribute comparisons of each value
// kind, a list, a sort and the player counts.
constexpr int CriterionCount = 12;

// Makes 13 criteria: the bucket and three of each of the four kinds. The anchor
// BM_Anchor_RapidJsonWriter_FilterBody spells out the same criteria, sort and limits by hand, so a
// change here needs the same change there.
FLobbyFilterLobbiesRequest FilterRequest()
{
	FLobbyFilterLobbiesRequest Request;
	Request.Deployment = FString(u"0123456789abcdef0123456789abcdef");
	// The index tag names which alternative of the variant to fill: 3 is used for strings here and
	// 2 for the bool below.
	Request.Criteria.Add(FLobbyFilterCriterion{FString(u"bucket"), ELobbyFilterOp::Equal, FJsonVariant(TOneOfIndex<3>{}, FString(u"gamemode:deathmatch|region:eu-west"))});
	for (int Index = 0; Index < CriterionCount; ++Index)
	{
		const FString Key = FString::Printf(u"ATTRIBUTE_%d_s", Index);
		// Index 0, 4 and 8 compare a string, 1, 5 and 9 the numbers 1501, 1505 and 1509, 2, 6 and
		// 10 a bool, and 3, 7 and 11 a list. Each key ends in "_s" whatever the kind of its value.
		switch (Index % 4)
		{
		case 0:
			Request.Criteria.Add(FLobbyFilterCriterion{Key, ELobbyFilterOp::Equal, FJsonVariant(TOneOfIndex<3>{}, FString(u"forest-large"))});
			break;
		case 1:
			Request.Criteria.Add(FLobbyFilterCriterion{Key, ELobbyFilterOp::GreaterThanOrEqual, FJsonVariant(int64(1500 + Index))});
			break;
		case 2:
			Request.Criteria.Add(FLobbyFilterCriterion{Key, ELobbyFilterOp::NotEqual, FJsonVariant(TOneOfIndex<2>{}, true)});
			break;
		default:
		{
			FJsonVariant List;
			ParseJsonText(FString(u"[\"eu-west\",\"eu-central\",\"us-east\"]"), List);
			Request.Criteria.Add(FLobbyFilterCriterion{Key, ELobbyFilterOp::OneOf, List});
			break;
		}
		}
	}
	Request.SortBy = FLobbySortBy{FString(u"SKILL_d"), ELobbySortOp::Distance, FJsonVariant(1532.75)};
	Request.OpenPlayersRequired = 2;
	Request.MinCurrentPlayers = 1;
	Request.SeeAllSessions = false;
	Request.MaxResults = 50;
	Request.Count = true;
	return Request;
}

// Leaves the object open right after the "value" key. The caller must write exactly one value,
// which may be a whole array, and then call EndObject, or the writer's nesting goes wrong.
void WriteRapidCriterion(rapidjson::Writer<rapidjson::StringBuffer>& Writer, const std::string& Key, const char* Op)
{
	Writer.StartObject();
	Writer.Key("key");
	Writer.String(Key.c_str(), static_cast<rapidjson::SizeType>(Key.size()));
	Writer.Key("op");
	Writer.String(Op);
	Writer.Key("value");
}

void BM_Anchor_RapidJsonWriter_FilterBody(benchmark::State& State)
{
	// The keys are formatted before the loop so that the anchor is not charged for building
	// strings.
	std::string Keys[CriterionCount];
	for (int Index = 0; Index < CriterionCount; ++Index)
	{
		Keys[Index] = "ATTRIBUTE_" + std::to_string(Index) + "_s";
	}
	size_t Bytes = 0;
	for (auto _ : State)
	{
		rapidjson::StringBuffer Buffer;
		rapidjson::Writer<rapidjson::StringBuffer> Writer(Buffer);
		Writer.StartObject();
		Writer.Key("criteria");
		Writer.StartArray();
		WriteRapidCriterion(Writer, "bucket", "EQUAL");
		Writer.String("gamemode:deathmatch|region:eu-west");
		Writer.EndObject();
		for (int Index = 0; Index < CriterionCount; ++Index)
		{
			// The same choice by remainder as in FilterRequest, with the operator given as its
			// text instead of the enum value.
			switch (Index % 4)
			{
			case 0:
				WriteRapidCriterion(Writer, Keys[Index], "EQUAL");
				Writer.String("forest-large");
				break;
			case 1:
				WriteRapidCriterion(Writer, Keys[Index], "GREATER_THAN_OR_EQUAL");
				Writer.Int64(1500 + Index);
				break;
			case 2:
				WriteRapidCriterion(Writer, Keys[Index], "NOT_EQUAL");
				Writer.Bool(true);
				break;
			default:
				WriteRapidCriterion(Writer, Keys[Index], "ONE_OF");
				Writer.StartArray();
				Writer.String("eu-west");
				Writer.String("eu-central");
				Writer.String("us-east");
				Writer.EndArray();
				break;
			}
			Writer.EndObject();
		}
		Writer.EndArray();
		Writer.Key("sortBy");
		// The sort has the same three fields as a criterion, so the helper serves here too and
		// gives {"key":"SKILL_d","op":"DISTANCE","value":1532.75}.
		WriteRapidCriterion(Writer, "SKILL_d", "DISTANCE");
		Writer.Double(1532.75);
		Writer.EndObject();
		Writer.Key("openPlayersRequired");
		Writer.Int(2);
		Writer.Key("minCurrentPlayers");
		Writer.Int(1);
		Writer.Key("seeAllSessions");
		Writer.Bool(false);
		Writer.Key("maxResults");
		Writer.Int(50);
		Writer.Key("count");
		Writer.Bool(true);
		Writer.EndObject();
		// Taken while the buffer still exists, for the counter after the loop. Each iteration
		// writes the same text, so the last size stands for all.
		Bytes = Buffer.GetSize();
		benchmark::DoNotOptimize(Buffer.GetString());
	}
	State.counters["bytes"] = static_cast<double>(Bytes);
}

void BM_FilterLobbies_WriteBody(benchmark::State& State)
{
	const FLobbyFilterLobbiesRequest Request = FilterRequest();
	int32 Units = 0;
	for (auto _ : State)
	{
		const FString Body = BuildLobbyFilterBody(Request);
		// Len counts UTF-16 units, which equal the anchor's UTF-8 bytes only as long as the body
		// is plain ASCII, as the texts in FilterRequest are.
		Units = Body.Len();
		benchmark::DoNotOptimize(*Body);
	}
	State.counters["bytes"] = static_cast<double>(Units);
}

// 1,000 pending requests (a join for every fourth, leaves otherwise) and one incoming text per
// request: its answer, every tenth a push instead.
struct FLobbyTraffic
{
	// Gives 250 joins and 750 leaves. Every tenth text, at Index 9, 19 and so on, is a push; those
	// indexes are odd, so a push takes the place of a leave's answer and never of a join's. That
	// makes 250 "lobbyinfo" answers, 650 "success" answers and 100 pushes.
	FLobbyTraffic()
	{
		for (int Index = 0; Index < 1000; ++Index)
		{
			TStrongPtr<FLobbyRequest> Request;
			if (Index % 4 == 0)
			{
				Request = MakeStrong<FLobbyJoinRequest>();
			}
			else
			{
				Request = MakeStrong<FLobbyLeaveRequest>();
			}
			// The request already has its id when it is made; nothing here sets it. The id is
			// copied into the answer as UTF-8, so the text can later be matched to this request.
			const FWideToUtf8 Id(*Request->RequestId);
			const std::string IdText(Id.Get(), Id.Length());
			if (Index % 10 == 9)
			{
				// A push carries no request id, so the request made in this round stays in Pending
				// without an answer.
				Texts.push_back("{\"name\":\"memberjoined\",\"payload\":{\"lobbyId\":\"lobby-5f2d8e1c9a7b4e3f\",\"puid\":"
								"\"a1b2c3d4e5f60718293a4b5c6d7e8f90\"}}");
			}
			else if (Index % 4 == 0)
			{
				Texts.push_back("{\"name\":\"lobbyinfo\",\"requestId\":\"" + IdText + "\",\"payload\":" + Document() + "}");
			}
			else
			{
				Texts.push_back("{\"name\":\"success\",\"requestId\":\"" + IdText + "\"}");
			}
			// Every request is stored, also the hundred whose answer was replaced by a push, so
			// lookups run against the full table.
			Pending.Put(Request->RequestId, Request);
		}
		for (const std::string& Text : Texts)
		{
			// The classifier takes an FString while RapidJSON reads the UTF-8 bytes, so both forms
			// are prepared here, outside the timed loops. Entry i of Wide is entry i of Texts.
			Wide.push_back(Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Text.c_str())));
		}
	}

	// The payload of a "lobbyinfo" answer, the same for each join. Unlike the filter answer's
	// sessions, the lobby sits under "publicData", with "privateData" and "name" beside it.
	static std::string Document()
	{
		return "{\"publicData\":{\"deployment\":\"0123456789abcdef0123456789abcdef\",\"id\":\"lobby-5f2d8e1c9a7b4e3f\","
			   "\"bucket\":\"gamemode:deathmatch\",\"settings\":{\"maxPublicPlayers\":16,\"allowInvites\":true,\"shouldAdvertise\":true,"
			   "\"allowReadById\":true,\"allowJoinViaPresence\":true,\"allowJoinInProgress\":false,\"allowConferenceRoom\":false,"
			   "\"allowMigration\":true,\"rejoinAfterKick\":\"open\"},\"totalPlayers\":2,\"openPublicPlayers\":14,\"publicPlayers\":"
			   "[\"a1b2c3d4e5f60718293a4b5c6d7e8f90\",\"b1b2c3d4e5f60718293a4b5c6d7e8f90\"],\"started\":false,\"attributes\":"
			   "{\"MODE_s\":\"deathmatch\",\"RANK_i\":7,\"SKILL_d\":1532.75},\"owner\":\"a1b2c3d4e5f60718293a4b5c6d7e8f90\"},"
			   "\"privateData\":{\"index\":0,\"lock\":\"k-9a7b4e3f\",\"invites\":[],\"historicalPlayers\":[]},\"name\":\"lobby\"}";
	}

	std::vector<std::string> Texts;
	std::vector<FString> Wide;
	// Keyed by the request's own id. The benchmark only looks requests up and never removes them,
	// so each iteration meets the same table.
	THashMap<FString, TStrongPtr<FLobbyRequest>> Pending;
};

void BM_Anchor_RapidJsonDom_LobbyMessages(benchmark::State& State)
{
	const FLobbyTraffic Traffic;
	for (auto _ : State)
	{
		for (const std::string& Text : Traffic.Texts)
		{
			rapidjson::Document Document;
			Document.Parse(Text.data(), Text.size());
			benchmark::DoNotOptimize(Document.IsObject());
		}
	}
	// An item is one text, pushes included, as in the row it is compared with; one iteration
	// covers all 1,000.
	State.SetItemsProcessed(static_cast<int64_t>(State.iterations() * Traffic.Texts.size()));
}

void BM_Lobby_ClassifyAndMatch1000Pending(benchmark::State& State)
{
	const FLobbyTraffic Traffic;
	int64_t Matched = 0;
	for (auto _ : State)
	{
		for (const FString& Text : Traffic.Wide)
		{
			const FLobbyIncomingMessage Message = ClassifyLobbyMessage(Text);
			if (Message.Kind != ELobbyMessageKind::Response)
			{
				// Pushes cost their classification only, since there is no request to find for
				// them.
				continue;
			}
			// Find gives a pointer to the stored strong pointer, or null for an unknown id, hence
			// the two dereferences below.
			if (const TStrongPtr<FLobbyRequest>* Request = Traffic.Pending.Find(Message.RequestId))
			{
				const FLobbyResponseOrResult Outcome = MatchLobbyResponse(**Request, Message);
				// Counts the outcomes that hold alternative 0, the one
				// BM_Lobby_LobbyInfo64x64_ParseAndApply reads its response from. The total is
				// handed to DoNotOptimize after the loop so that the matching is not dropped as
				// unused.
				Matched += Outcome.ActiveIndex() == 0;
			}
		}
	}
	benchmark::DoNotOptimize(Matched);
	State.SetItemsProcessed(static_cast<int64_t>(State.iterations() * Traffic.Wide.size()));
}

// Fills the request through the parser, since LobbyData and MemberData are JSON trees. Entry 3
// reads "ATTR_3_s":{"value":"value-3","visibility":"public"}. The lock, the lobby id and the
// entries must stay equal to those the anchor writes.
FLobbyDataRequest LobbyData64()
{
	FLobbyDataRequest Request;
	Request.Lock = FString(u"k-9a7b4e3f");
	Request.LobbyId = FString(u"lobby-5f2d8e1c9a7b4e3f");
	std::string Attributes = "{";
	for (int Index = 0; Index < 64; ++Index)
	{
		Attributes += (Index ? "," : "") + std::string("\"ATTR_") + std::to_string(Index) + "_s\":{\"value\":\"value-"
			+ std::to_string(Index) + "\",\"visibility\":\"public\"}";
	}
	Attributes += "}";
	ParseJsonUtf8(Attributes.data(), static_cast<int32>(Attributes.size()), Request.LobbyData);
	// The 2 is the length in bytes of the empty object. The anchor writes the same empty object
	// for "memberData".
	ParseJsonUtf8("{}", 2, Request.MemberData);
	return Request;
}

void BM_Anchor_RapidJsonWriter_LobbyData64(benchmark::State& State)
{
	// The texts exist before the writer runs, as the subject's record holds them.
	std::vector<std::string> Keys;
	std::vector<std::string> Values;
	for (int Index = 0; Index < 64; ++Index)
	{
		Keys.push_back("ATTR_" + std::to_string(Index) + "_s");
		Values.push_back("value-" + std::to_string(Index));
	}
	size_t Bytes = 0;
	for (auto _ : State)
	{
		// A fresh buffer each time puts its growth into the measurement, as the subject's row also
		// makes a new string per iteration.
		rapidjson::StringBuffer Buffer;
		rapidjson::Writer<rapidjson::StringBuffer> Writer(Buffer);
		Writer.StartObject();
		Writer.Key("name");
		Writer.String("lobbydata");
		Writer.Key("requestId");
		Writer.String("AAECAwQFBgcICQoLDA0ODw");
		Writer.Key("payload");
		Writer.StartObject();
		Writer.Key("lock");
		Writer.String("k-9a7b4e3f");
		Writer.Key("lobbyId");
		Writer.String("lobby-5f2d8e1c9a7b4e3f");
		Writer.Key("lobbyData");
		Writer.StartObject();
		for (int Index = 0; Index < 64; ++Index)
		{
			const std::string& Key = Keys[Index];
			const std::string& Value = Values[Index];
			Writer.Key(Key.c_str(), static_cast<rapidjson::SizeType>(Key.size()));
			Writer.StartObject();
			Writer.Key("value");
			Writer.String(Value.c_str(), static_cast<rapidjson::SizeType>(Value.size()));
			Writer.Key("visibility");
			Writer.String("public");
			Writer.EndObject();
		}
		Writer.EndObject();
		Writer.Key("memberData");
		Writer.StartObject();
		Writer.EndObject();
		Writer.EndObject();
		Writer.EndObject();
		Bytes = Buffer.GetSize();
		benchmark::DoNotOptimize(Buffer.GetString());
	}
	State.counters["bytes"] = static_cast<double>(Bytes);
}

// The request and its trees are built once, so the loop times only the writing of the envelope. As
// with the filter body, the counter holds UTF-16 units, equal to bytes for ASCII text.
void BM_Lobby_WriteLobbyData64(benchmark::State& State)
{
	const FLobbyDataRequest Request = LobbyData64();
	int32 Units = 0;
	for (auto _ : State)
	{
		const FString Text = Request.ToJson();
		Units = Text.Len();
		benchmark::DoNotOptimize(*Text);
	}
	State.counters["bytes"] = static_cast<double>(Units);
}
// Initialised before the BENCHMARK lines further down register anything, so the registry exists by
// the time a benchmark turns a text into a product user id. An existing registry is kept.
const bool GRegistry = FAccountIdRegistry::Get() || FAccountIdRegistry::Create();

// Writes 32 hexadecimal digits with leading zeros; the buffer's 33rd place is for the terminator.
// Counting from 1 keeps the first id from being all zeros: Index 0 ends in 1 and Index 63 in 40.
std::string MemberId(int Index)
{
	char Text[33];
	std::snprintf(Text, sizeof(Text), "%032x", Index + 1);
	return Text;
}

// Even indexes give strings and odd ones integers, 32 of each, with the key's ending to match.
// With the salt "m3", index 2 gives "ATTR_2_s":"m3-value-2" and index 3 gives "ATTR_3_l":21. The
// salt sets the strings of one member apart from another's; the integers are the same for all.
std::string Attributes64(const std::string& Salt)
{
	std::string Text = "{";
	for (int Index = 0; Index < 64; ++Index)
	{
		Text += (Index ? "," : "") + std::string("\"ATTR_") + std::to_string(Index)
			+ (Index % 2 ? "_l\":" + std::to_string(Index * 7) : "_s\":\"" + Salt + "-value-" + std::to_string(Index) + "\"");
	}
	return Text + "}";
}

// A "lobbyinfo" answer: 64 members, each with 64 attributes, and 64 lobby attributes.
std::string LobbyInfo64x64()
{
	std::string Players;
	std::string Members;
	for (int Index = 0; Index < 64; ++Index)
	{
		// The list of players and the member objects are built from the same ids in the same
		// order, so each listed player has its data below.
		Players += (Index ? "," : "") + std::string("\"") + MemberId(Index) + "\"";
		Members += (Index ? "," : "") + std::string("\"") + MemberId(Index) + "\":{\"data\":" + Attributes64("m" + std::to_string(Index))
			+ ",\"platform\":\"playstation\"}";
	}
	// The player counts agree with the 64 members made above, and the owner is the first of them.
	// Member entries sit two levels deep, in a "memberData" object inside another. In all the text
	// holds 64 * 64 + 64 = 4160 attributes.
	return "{\"name\":\"lobbyinfo\",\"requestId\":\"r-1\",\"payload\":{\"publicData\":{\"deployment\":\"d\",\"id\":\"lobby-5f2d8e1c\","
		   "\"bucket\":\"eu\",\"settings\":{\"maxPublicPlayers\":64,\"allowInvites\":true,\"shouldAdvertise\":true,\"allowReadById\":true,"
		   "\"allowJoinViaPresence\":true,\"allowJoinInProgress\":false,\"allowConferenceRoom\":false,\"allowMigration\":true,"
		   "\"rejoinAfterKick\":\"open\"},\"totalPlayers\":64,\"openPublicPlayers\":0,\"publicPlayers\":["
		+ Players + "],\"started\":false,\"attributes\":" + Attributes64("lobby") + ",\"owner\":\"" + MemberId(0)
		+ "\",\"lastUpdated\":\"2026-12-01T10:00:00.000Z\"},\"memberData\":{\"memberData\":{" + Members + "}},\"name\":\"lobby\"}}";
}

// Being a push, it has no request id. Its attributes are bare values, as in the "lobbyinfo" text,
// not the value and visibility pairs of LobbyData64.
std::string DataChange64()
{
	return "{\"name\":\"lobbydatachange\",\"payload\":{\"lobbyId\":\"lobby-5f2d8e1c\",\"attributes\":" + Attributes64("pushed") + "}}";
}

// The loop shared by the two DOM anchors below. They pass a temporary string, which is built
// before the timing starts and lives until this call returns.
void RapidJsonDom(benchmark::State& State, const std::string& Text)
{
	for (auto _ : State)
	{
		rapidjson::Document Document;
		Document.Parse(Text.data(), Text.size());
		benchmark::DoNotOptimize(Document.IsObject());
	}
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Text.size()));
}

void BM_Anchor_RapidJsonDom_LobbyInfo64x64(benchmark::State& State)
{
	RapidJsonDom(State, LobbyInfo64x64());
}

void BM_Lobby_LobbyInfo64x64_ParseAndApply(benchmark::State& State)
{
	const std::string Bytes = LobbyInfo64x64();
	const FString Text = Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Bytes.c_str()));
	// Index 5 is one of the members in the answer, so the document also describes the local user.
	const QNV_ProductUserId Local = ProductUserIdFromString(Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(MemberId(5).c_str())));
	const FLobbyJoinRequest Join;
	for (auto _ : State)
	{
		const FLobbyIncomingMessage Message = ClassifyLobbyMessage(Text);
		// The request is passed in directly, with no search among pending ones, so the text's
		// "r-1" need not be the id of Join.
		const FLobbyResponseOrResult Outcome = MatchLobbyResponse(Join, Message);
		// A new record for each iteration, holding just the local member, so that every apply
		// starts from the same state instead of updating members it added before.
		const TStrongPtr<FLobbyDetails> Record = FLobbyDetails::Create(Local);
		Record->AddMember(Local, ELobbyMemberPlatform::Other);
		// The cast rests on a "lobbyinfo" answer to a join giving an FLobbyInfoResponse in
		// alternative 0. Using another request type or message above means changing this line as
		// well.
		ApplyLobbyDocument(static_cast<const FLobbyInfoResponse&>(**Outcome.GetIf<0>()).Document, *Record, ELobbyDocumentSource::Joined);
		benchmark::DoNotOptimize(Record->GetMemberCount());
	}
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Bytes.size()));
}

void BM_Anchor_RapidJsonDom_DataChange64(benchmark::State& State)
{
	RapidJsonDom(State, DataChange64());
}

void BM_Lobby_DataChange64_ParseAndApply(benchmark::State& State)
{
	const std::string Bytes = DataChange64();
	const FString Text = Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Bytes.c_str()));
	const FString Name(u"lobbydatachange");
	// One record lasts for the whole run, since a push changes a lobby that is already known. It
	// is made without a local user.
	const TStrongPtr<FLobbyDetails> Record = FLobbyDetails::Create(nullptr);
	for (auto _ : State)
	{
		const FLobbyIncomingMessage Message = ClassifyLobbyMessage(Text);
		// The name is given separately and must be the one in the text, as it tells the reader
		// which push it has.
		const TStrongPtr<FJsonObject> Payload = ReadPushedLobbyChange(Name, *Message.Message);
		FAttributeMap Received;
		ReadAttributesJson(JsonObjectGetField(*Payload, FStringView(u"attributes")), Received);
		// The received map replaces the old one whole, so attributes do not pile up over the
		// iterations. Moving it spares a copy of the entries; Received is not used afterwards.
		Record->GetSettings().Attributes = std::move(Received);
		benchmark::DoNotOptimize(Record->GetSettings().Attributes.Num());
	}
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Bytes.size()));
}

// Turns a to z into A to Z by subtracting 32, so 97 becomes 65. Other units, accented letters
// among them, stay as they are, which makes the anchor caseless for ASCII only.
char16_t FoldUnit(char16_t Unit)
{
	return Unit >= u'a' && Unit <= u'z' ? static_cast<char16_t>(Unit - 32) : Unit;
}

// Mixes in each folded unit by exclusive or, then multiplies; the product wraps around, as
// unsigned arithmetic does. Folding first is what gives "Attribute_1" and "ATTRIBUTE_1" one hash,
// which the map needs because FCaselessEqual calls them equal.
struct FCaselessHash
{
	size_t operator()(const std::u16string& Text) const
	{
		size_t Hash = 1469598103934665603ull;
		for (const char16_t Unit : Text)
		{
			Hash = (Hash ^ static_cast<size_t>(FoldUnit(Unit))) * 1099511628211ull;
		}
		return Hash;
	}
};

struct FCaselessEqual
{
	bool operator()(const std::u16string& A, const std::u16string& B) const
	{
		// Folding maps one unit to one unit, so texts of different length can never be equal and
		// are turned away before the loop.
		if (A.size() != B.size())
		{
			return false;
		}
		for (size_t At = 0; At < A.size(); ++At)
		{
			if (FoldUnit(A[At]) != FoldUnit(B[At]))
			{
				return false;
			}
		}
		return true;
	}
};

std::vector<std::u16string> AttributeKeys(int64_t Count)
{
	std::vector<std::u16string> Keys;
	for (int64_t Index = 0; Index < Count; ++Index)
	{
		const std::string Key = "Attribute_" + std::to_string(Index);
		// Widens each char to one char16_t, which is right because the keys are ASCII. They are in
		// mixed case, so the upper-case copies differ from them and the lookups depend on folding.
		Keys.emplace_back(Key.begin(), Key.end());
	}
	return Keys;
}

// Puts every key, then finds each spelled in upper case.
void BM_Anchor_UnorderedMapCaseless_PutFind(benchmark::State& State)
{
	const std::vector<std::u16string> Keys = AttributeKeys(State.range(0));
	std::vector<std::u16string> Upper = Keys;
	for (std::u16string& Key : Upper)
	{
		for (char16_t& Unit : Key)
		{
			Unit = FoldUnit(Unit);
		}
	}
	for (auto _ : State)
	{
		// Built empty in each iteration, so growth and freeing are timed along with the puts and
		// finds.
		std::unordered_map<std::u16string, FAttributeEntry, FCaselessHash, FCaselessEqual> Map;
		for (const std::u16string& Key : Keys)
		{
			Map[Key] = FAttributeEntry{FAttributeValue(int64{1}), 0};
		}
		int64_t Found = 0;
		for (const std::u16string& Key : Upper)
		{
			// Each lookup should hit, so Found ends at the number of keys; passing it on keeps the
			// finds from being removed as unused.
			Found += Map.find(Key) != Map.end();
		}
		benchmark::DoNotOptimize(Found);
	}
	// The factor 2 counts one put and one find for each key.
	State.SetItemsProcessed(static_cast<int64_t>(State.iterations() * State.range(0) * 2));
}

// The same steps as the anchor, with the same keys. Both spellings are made before the loop, so
// neither the conversion to FString nor ToUpper is timed.
void BM_AttributeMap_PutFind(benchmark::State& State)
{
	std::vector<FString> Keys;
	std::vector<FString> Upper;
	for (const std::u16string& Key : AttributeKeys(State.range(0)))
	{
		Keys.emplace_back(FString(Key.c_str()));
		Upper.push_back(Keys.back().ToUpper());
	}
	for (auto _ : State)
	{
		FAttributeMap Map;
		for (const FString& Key : Keys)
		{
			Map.Put(Key, FAttributeEntry{FAttributeValue(int64{1}), 0});
		}
		int64_t Found = 0;
		for (const FString& Key : Upper)
		{
			// A null result means the key is absent, so this adds 1 for a hit, just as the
			// anchor's comparison with end() does.
			Found += Map.Find(Key) != nullptr;
		}
		benchmark::DoNotOptimize(Found);
	}
	State.SetItemsProcessed(static_cast<int64_t>(State.iterations() * State.range(0) * 2));
}
} // namespace

// Each anchor is registered just ahead of the row it is compared with, and shares its time unit so
// the two can be read side by side.
BENCHMARK(BM_Anchor_RapidJsonDom_FilterAnswer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterLobbies_Read1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Anchor_RapidJsonWriter_FilterBody);
BENCHMARK(BM_FilterLobbies_WriteBody);
BENCHMARK(BM_Anchor_RapidJsonDom_LobbyMessages);
BENCHMARK(BM_Lobby_ClassifyAndMatch1000Pending);
BENCHMARK(BM_Anchor_RapidJsonWriter_LobbyData64);
BENCHMARK(BM_Lobby_WriteLobbyData64);
BENCHMARK(BM_Anchor_RapidJsonDom_LobbyInfo64x64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Lobby_LobbyInfo64x64_ParseAndApply)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Anchor_RapidJsonDom_DataChange64);
BENCHMARK(BM_Lobby_DataChange64_ParseAndApply);
// The argument is the number of keys. Both rows need the same sizes, as each pair is compared at
// equal counts.
BENCHMARK(BM_Anchor_UnorderedMapCaseless_PutFind)->Arg(64)->Arg(1000);
BENCHMARK(BM_AttributeMap_PutFind)->Arg(64)->Arg(1000);
