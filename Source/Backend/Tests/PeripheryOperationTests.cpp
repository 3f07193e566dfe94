// The operations of StatsIngest, Telemetry, TitleStorage, ProgressionSnapshot, Reports, RTC and
// Sanctions over their fixture answers and variants, each fed through the operation's completion
// handler: the bodiless ones never read, the model ones read whole or give 12; and the parser's
// depth limit in front of every model of these services and of StatsAchievements.
#include "Backend/ProgressionSnapshotOperations.h"
#include "Backend/ReportsOperations.h"
#include "Backend/RtcOperations.h"
#include "Backend/SanctionsOperations.h"
#include "Backend/StatsAchievementsOperations.h"
#include "Backend/StatsIngestOperations.h"
#include "Backend/TelemetryOperations.h"
#include "Backend/TitleStorageOperations.h"
#include "CapturedLogLines.h"
#include "OperationFixtureSupport.h"

#include <gtest/gtest.h>

using namespace OperationFixtures;
using namespace Zelk::Farlink::TitleStorage::Schema;
using namespace Zelk::Farlink::RTC::Schema;
using namespace Zelk::Farlink::Sanctions::Schema;

namespace
{
// Every success status with any body completes a bodiless operation; its body is never parsed, so
// nothing is logged for it.
template <const auto& Operation>
void ExpectBodilessSuccess()
{
	struct FCase
	{
		int32 Status;
		const char* Body;
	};
	// Three of these bodies, the plain text, the empty text and the cut-off "[1,2", would fail as
	// JSON, and the third case is well-formed but looks like an error answer. Success for each of
	// them shows that the status alone decides.
	const FCase Cases[] = {{200, ""}, {200, "not JSON at all {"}, {200, "{\"errorCode\":\"x\"}"}, {204, ""}, {206, "[1,2"}};
	for (const FCase& Case : Cases)
	{
		// The operation's name is part of the trace because the same cases run for several
		// operations from a single test.
		SCOPED_TRACE(Utf8Of(FString(Operation.OperationName)) + " " + std::to_string(Case.Status) + " " + Case.Body);
		// The capture is made anew for each case and before the completion runs, so a logged line
		// is charged to the case that caused it.
		FCapturedLogLines Log;
		// Complete itself expects exactly one delivery, so every case also checks that the
		// completion ran once.
		const FBackendResultHolder Holder = Complete<Operation>(Case.Status, Case.Body);
		EXPECT_TRUE(Holder.IsSuccess());
		EXPECT_EQ(Holder.GetResultCode(), QNV_Success);
		EXPECT_TRUE(Log.Lines().empty()) << Log.Text();
	}
	// Failures are the classification's alone.
	EXPECT_EQ(Complete<Operation>(500, "").GetResultCode(), QNV_UnrecognizedResponse);
	// The HTML body must not turn the failure into an unreadable answer: the 404 keeps its own
	// code.
	EXPECT_EQ(Complete<Operation>(404, "<html/>").GetResultCode(), QNV_NotFound);
	// 304 carries no error, yet it is not a success here as 204 and 206 are; callers get
	// QNV_NoChange.
	EXPECT_EQ(Complete<Operation>(304, "").GetResultCode(), QNV_NoChange);
}

TEST(PeripheryOperations, BodilessOperationsSucceedWhateverTheBody)
{
	// Each line runs five successes and three failures for its operation. An operation belongs
	// here only if its answer has no model; one with a model needs a table of its own.
	ExpectBodilessSuccess<StatsIngestOperations::IngestStats>();
	ExpectBodilessSuccess<TelemetryOperations::SendEvents>();
	ExpectBodilessSuccess<ProgressionSnapshotOperations::PostSnapshot>();
	ExpectBodilessSuccess<ProgressionSnapshotOperations::DeleteSnapshot>();
	ExpectBodilessSuccess<ReportsOperations::PlayerBehaviorReport>();
	ExpectBodilessSuccess<RtcOperations::RemoveParticipant>();
	ExpectBodilessSuccess<RtcOperations::ModifyParticipant>();
}

// Both match operations answer with the same model, so they share these rows. The checks take
// FTitleStorageMatchResultModel, so the template fits only operations whose holder has that model.
template <const auto& Operation>
void MatchTable()
{
	// The failing rows are made by replacing exact pieces of this text, blanks included, so a new
	// layout or new values in the fixture file must be carried over to the rows below.
	const std::string Good = Fixture("title-storage-match.json");
	RunTable<Operation>({
		{"fixture", Good, QNV_Success,
			[](const FTitleStorageMatchResultModel& Model) {
				// A failed ASSERT leaves just this lambda; it guards the indexing below, and
				// RunTable still goes on to the next row.
				ASSERT_EQ(Model.Files.Num(), 2);
				const FTitleStorageFileModel& First = Model.Files[0];
				EXPECT_EQ(Utf8Of(First.FullPath), "app/folder/maps/level1.bin");
				EXPECT_EQ(Utf8Of(First.FilePath), "maps/level1.bin");
				ASSERT_TRUE(First.GetLink.HasValue());
				EXPECT_EQ(Utf8Of(First.GetLink.Get().Url), "https://cdn.invalid/get/level1?sig=x");
				EXPECT_FALSE(First.PutLink.HasValue());
				ASSERT_TRUE(First.Metadata.HasValue());
				// The row "size beyond 64 bits" replaces 4096 with 9223372036854775808, one more
				// than a signed 64-bit integer can hold. The whole answer is then refused rather
				// than the number being wrapped or clipped.
				EXPECT_EQ(First.Metadata.Get().Size, 4096);
				EXPECT_TRUE(First.bFileLocked);
				// The second file holds the sparse case: no link to get, no metadata and an empty
				// full path still make a valid file.
				const FTitleStorageFileModel& Second = Model.Files[1];
				EXPECT_TRUE(Second.FullPath.IsEmpty());
				EXPECT_FALSE(Second.GetLink.HasValue());
				EXPECT_FALSE(Second.Metadata.HasValue());
				// This false was sent, not filled in: the row that drops "fileLocked" from a file
				// fails the whole read.
				EXPECT_FALSE(Second.bFileLocked);
				ASSERT_TRUE(Model.Throttling.HasValue());
				EXPECT_EQ(Model.Throttling.Get().MaxFileSizeBytes, 1000);
				// The three limits have different values, so two fields read into each other's
				// place would show.
				EXPECT_EQ(Model.Throttling.Get().MaxFolderSizeBytes, 1048576);
				EXPECT_EQ(Model.Throttling.Get().MaxFileCount, 100);
			}},
		{"no files", R"({"files":[]})", QNV_Success,
			[](const FTitleStorageMatchResultModel& Model) {
				// An empty list is a valid answer, while a missing "files" gives 12. "throttling"
				// is looser: missing, as here, and null both read as no value.
				EXPECT_EQ(Model.Files.Num(), 0);
				EXPECT_FALSE(Model.Throttling.HasValue());
			}},
		{"throttling null", R"({"files":[],"throttling":null})", QNV_Success,
			[](const FTitleStorageMatchResultModel& Model) { EXPECT_FALSE(Model.Throttling.HasValue()); }},
		{"files missing", R"({"throttling":null})", QNV_UnrecognizedResponse, nullptr},
		{"files an object", R"({"files":{}})", QNV_UnrecognizedResponse, nullptr},
		{"root an array", "[]", QNV_UnrecognizedResponse, nullptr},
		// One bad file after a good one: no files at all.
		{"second file without fileLocked", Replace(Good, R"("metadata": null, "fileLocked": false)", R"("metadata": null)"),
			QNV_UnrecognizedResponse, nullptr},
		{"getLink an empty object", Replace(Good, "\"putLink\": null", "\"putLink\": {}"), QNV_UnrecognizedResponse, nullptr},
		{"getLink a text", Replace(Good, "\"putLink\": null", "\"putLink\": \"https://x\""), QNV_UnrecognizedResponse, nullptr},
		{"metadata without lastModified", Replace(Good, R"("lastModified": "2026-12-01T08:00:00Z", )", ""), QNV_UnrecognizedResponse,
			nullptr},
		{"expiresAt not a date", Replace(Good, "2026-12-13T11:00:00.000Z", "tomorrow"), QNV_UnrecognizedResponse, nullptr},
		{"throttling an array", R"({"files":[],"throttling":[]})", QNV_UnrecognizedResponse, nullptr},
		{"maxFileCount a text", Replace(Good, "\"maxFileCount\": 100", "\"maxFileCount\": \"100\""), QNV_UnrecognizedResponse, nullptr},
		{"size beyond 64 bits", Replace(Good, "\"size\": 4096", "\"size\": 9223372036854775808"), QNV_UnrecognizedResponse, nullptr},
		{"empty body", "", QNV_UnrecognizedResponse, nullptr},
	});
}

TEST(PeripheryOperations, MatchBulkPathLinkTable)
{
	// The row names are the same for both operations, so separate tests tell which one failed.
	MatchTable<TitleStorageOperations::MatchBulkPathLink>();
}

TEST(PeripheryOperations, MatchTagTable)
{
	MatchTable<TitleStorageOperations::MatchTag>();
}

// The rows pin what a join needs: "participants" and "clientBaseUrl" must be there, "roomId" may
// be missing but must be a text if sent, and one bad participant fails the whole answer.
TEST(PeripheryOperations, JoinRoomTable)
{
	const std::string Good = Fixture("rtc-join-room.json");
	RunTable<RtcOperations::JoinRoom>({
		{"fixture", Good, QNV_Success,
			[](const FRtcJoinRoomResponse& Model) {
				ASSERT_TRUE(Model.RoomId.HasValue());
				EXPECT_EQ(Utf8Of(Model.RoomId.Get()), "room-1");
				EXPECT_FALSE(Model.DeploymentId.HasValue());
				EXPECT_EQ(Utf8Of(Model.ClientBaseUrl), "wss://rtc.invalid/room-1");
				ASSERT_EQ(Model.Participants.Num(), 2);
				EXPECT_EQ(Utf8Of(Model.Participants[0].Puid), "0002a1b2c3d4e5f60718293a4b5c6d7e");
				EXPECT_EQ(Utf8Of(Model.Participants[0].Token.Get()), "join-token-1");
				EXPECT_EQ(Utf8Of(Model.Participants[0].ClientIp.Get()), "203.0.113.7");
				// The fixture sends 1 here and the model reads true; the row with 0 reads false.
				// Numbers thus stand in for booleans, but null does not and fails the read.
				EXPECT_TRUE(Model.Participants[0].HardMuted);
				EXPECT_FALSE(Model.Participants[1].Token.HasValue());
				EXPECT_FALSE(Model.Participants[1].HardMuted);
			}},
		{"no clientBaseUrl", Replace(Good, R"("clientBaseUrl": "wss://rtc.invalid/room-1")", R"("url": "wss://x")"),
			QNV_UnrecognizedResponse, nullptr},
		{"no participants, an empty list", R"({"participants":[],"clientBaseUrl":"wss://x"})", QNV_Success,
			[](const FRtcJoinRoomResponse& Model) {
				EXPECT_EQ(Model.Participants.Num(), 0);
				EXPECT_FALSE(Model.RoomId.HasValue());
			}},
		{"participants missing", R"({"clientBaseUrl":"wss://x"})", QNV_UnrecognizedResponse, nullptr},
		{"hardMuted 0", Replace(Good, "\"hardMuted\": 1", "\"hardMuted\": 0"), QNV_Success,
			[](const FRtcJoinRoomResponse& Model) { EXPECT_FALSE(Model.Participants[0].HardMuted); }},
		{"hardMuted null", Replace(Good, "\"hardMuted\": false", "\"hardMuted\": null"), QNV_UnrecognizedResponse, nullptr},
		{"puid a number", Replace(Good, R"("puid": "0002ffffffffffffffffffffffffffff")", R"("puid": 2)"), QNV_UnrecognizedResponse,
			nullptr},
		{"roomId a number", Replace(Good, R"("roomId": "room-1")", R"("roomId": 1)"), QNV_UnrecognizedResponse, nullptr},
		{"participant not an object", R"({"participants":["p"],"clientBaseUrl":"wss://x"})", QNV_UnrecognizedResponse, nullptr},
	});
}

// Unlike the two tables above, nothing at the top level is required, so "{}" is a success. A
// member that is sent with the wrong type still fails the read.
TEST(PeripheryOperations, PublicGetCompactPlayerSanctionsTable)
{
	const std::string Good = Fixture("sanctions.json");
	RunTable<SanctionsOperations::PublicGetCompactPlayerSanctions>({
		{"fixture", Good, QNV_Success,
			[](const FCompactPlayerSanctionsResponse& Model) {
				ASSERT_TRUE(Model.Elements.HasValue());
				ASSERT_EQ(Model.Elements.Get().Num(), 2);
				const FCompactPlayerSanction& First = Model.Elements.Get()[0];
				EXPECT_EQ(Utf8Of(First.ReferenceId.Get()), "ref-1");
				// The value does not fit 32 bits, so a narrower field would show here. The same
				// digits sent as a string are refused, not converted.
				EXPECT_EQ(First.Timestamp.Get(), 1700000000000);
				EXPECT_EQ(Utf8Of(First.Action.Get()), "RESTRICT_MATCHMAKING");
				// A floating number without a fraction reads as that integer.
				EXPECT_EQ(First.ExpirationTimestamp.Get(), 1700003600000);
				// No member of a sanction is required: an element without any stays in the list
				// with four unset values.
				const FCompactPlayerSanction& Empty = Model.Elements.Get()[1];
				EXPECT_FALSE(Empty.ReferenceId.HasValue() || Empty.Timestamp.HasValue() || Empty.Action.HasValue()
					|| Empty.ExpirationTimestamp.HasValue());
				ASSERT_TRUE(Model.Paging.HasValue());
				// The four are offset, limit, total and next; "next" is null and still counts as a
				// member.
				EXPECT_EQ(Model.Paging.Get().Num(), 4);
				int64 Total = 0;
				// The fixture spells it "total", so finding it as "TOTAL" shows that the lookup
				// ignores case. Total starts at 0, so the 2 below can only come from the read.
				EXPECT_TRUE(JsonReadInt64(JsonObjectGetField(Model.Paging.Get(), FString(u"TOTAL")), Total));
				EXPECT_EQ(Total, 2);
			}},
		{"empty object", "{}", QNV_Success,
			[](const FCompactPlayerSanctionsResponse& Model) {
				EXPECT_FALSE(Model.Elements.HasValue());
				EXPECT_FALSE(Model.Paging.HasValue());
			}},
		{"empty elements", R"({"elements":[],"paging":null})", QNV_Success,
			[](const FCompactPlayerSanctionsResponse& Model) {
				// An empty list is a set value with no elements, distinct from the unset value
				// that a missing "elements" gives.
				ASSERT_TRUE(Model.Elements.HasValue());
				EXPECT_EQ(Model.Elements.Get().Num(), 0);
			}},
		{"elements an object", R"({"elements":{}})", QNV_UnrecognizedResponse, nullptr},
		{"element not an object", R"({"elements":[1]})", QNV_UnrecognizedResponse, nullptr},
		{"timestamp digits in a string", Replace(Good, "\"timestamp\": 1700000000000", "\"timestamp\": \"1700000000000\""),
			QNV_UnrecognizedResponse, nullptr},
		{"referenceId a number", Replace(Good, "\"referenceId\": \"ref-1\"", "\"referenceId\": 1"), QNV_UnrecognizedResponse, nullptr},
		{"paging a number", Replace(Good, R"("paging": {"offset": 0, "limit": 100, "total": 2, "next": null})", R"("paging": 5)"),
			QNV_UnrecognizedResponse, nullptr},
		{"paging a text", R"({"elements":[],"paging":"next"})", QNV_UnrecognizedResponse, nullptr},
		{"root an array", "[]", QNV_UnrecognizedResponse, nullptr},
	});
}
// The fixture with an unknown member holding Depth nested arrays in its first object.
std::string WithNesting(const std::string& Body, int32 Depth)
{
	const size_t At = Body.find('{');
	// This is EXPECT because ASSERT cannot be used in a function that returns a value. Without a
	// brace, At + 1 wraps to 0, so the line below still builds a text and does not throw.
	EXPECT_NE(At, std::string::npos);
	// With Depth 2, {"a":1} becomes {"deep": [[]], "a":1}. The comma after the arrays needs a
	// member to follow, so the fixture's first object must not be empty.
	return Body.substr(0, At + 1) + R"("deep": )" + std::string(Depth, '[') + std::string(Depth, ']') + ", " + Body.substr(At + 1);
}

// Hostile nesting fails at the parser's depth limit, before any reader recurses; the same nesting
// within the limit is an unknown member like any other.
template <const auto& Operation>
void ExpectNestingLimit(const std::string& FixtureName)
{
	SCOPED_TRACE(FixtureName);
	const std::string Good = Fixture(FixtureName);
	// The arrays sit inside at least one object, so this many of them reach at least one level
	// past the limit.
	EXPECT_EQ(Complete<Operation>(200, WithNesting(Good, MaxJsonNestingDepth)).GetResultCode(), QNV_UnrecognizedResponse);
	// Three arrays fewer leave three levels for whatever encloses them in the fixture. Success
	// also shows that the refusal above came from the depth, not from the unknown member.
	EXPECT_EQ(Complete<Operation>(200, WithNesting(Good, MaxJsonNestingDepth - 3)).GetResultCode(), QNV_Success);
}

TEST(PeripheryOperations, NestingStopsAtTheParserDepthLimitForEveryModel)
{
	// Each operation is paired with its own fixture, since the shallow half of the check needs a
	// body that its model accepts. Operations without a model are absent because their bodies are
	// never parsed.
	ExpectNestingLimit<StatsAchievementsOperations::GetPlayerAchievements>("player-achievements.json");
	ExpectNestingLimit<StatsAchievementsOperations::UnlockPlayerAchievements>("unlock-player-achievements.json");
	ExpectNestingLimit<StatsAchievementsOperations::GetAchievementDefinitionsV2>("achievement-definitions.json");
	ExpectNestingLimit<StatsAchievementsOperations::GetPlayerStats>("player-stats.json");
	ExpectNestingLimit<StatsAchievementsOperations::QueryBulkPlayerStats>("bulk-player-stats.json");
	ExpectNestingLimit<TitleStorageOperations::MatchTag>("title-storage-match.json");
	ExpectNestingLimit<RtcOperations::JoinRoom>("rtc-join-room.json");
	ExpectNestingLimit<SanctionsOperations::PublicGetCompactPlayerSanctions>("sanctions.json");
	// "paging" is kept as sent: a deep value inside it lives and dies with the model.
	const std::string Deep = R"({"paging":{"deep":)" + std::string(MaxJsonNestingDepth - 3, '[') + std::string(MaxJsonNestingDepth - 3, ']') + "}}";
	// Two objects around MaxJsonNestingDepth - 3 arrays make MaxJsonNestingDepth - 1 levels, just
	// within the limit. The holder comes back by value, after the request that filled it is gone,
	// so the model must live on through the holder.
	const auto Holder = Complete<SanctionsOperations::PublicGetCompactPlayerSanctions>(200, Deep);
	ASSERT_NE(Holder.GetModel(), nullptr);
	// Num counts the direct members of "paging", here just "deep", however much is nested below
	// it.
	EXPECT_EQ(Holder.GetModel()->Paging.Get().Num(), 1);
}
} // namespace
