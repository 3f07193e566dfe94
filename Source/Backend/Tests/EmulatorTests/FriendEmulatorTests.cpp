// The Friend operations against the emulator's friends service: a platform made by
// QNV_Platform_Create with the settings file pointing "FriendZelkId" at the emulator, each
// operation run by a backend task, the wire checked in the emulator's request log.
#include "Backend/FriendOperations.h"
#include "BackendEmulatorSupport.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/CalendarTime.h"

#include <gtest/gtest.h>

using namespace BackendEmulatorSupport;
using namespace Zelk::Farlink::Friend::Schema;

namespace
{
// A scripted summary answer, whether the operation reads it, and what the model then holds.
struct FSummaryCase
{
	// Printed when a case fails, as the loop would otherwise not show which answer was at fault.
	const char* Name;
	std::string Answer;
	QNV_EResult Expected;
	// Optional, null when the result code says enough. Being a plain function pointer it takes
	// only lambdas without captures.
	void (*Check)(const FGetSummaryExtractedResult200&) = nullptr;
};
} // namespace

TEST(FriendAgainstEmulator, SummaryBlockListAndTheirEdges)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartPlatform({"FriendZelkId=/friend"}, RetryOn503("FriendZelkId"));
		ASSERT_TRUE(Running.Platform);
		// The wire checks below use the first two log entries by index, so the log must start out
		// empty.
		ResetEmulatorLog(Running);
		FLoopbackRequests Requests;
		const std::string Account = RunId() + "-acct";
		// Issued for this one account; the token minted later for "someone-else" is valid but is
		// denied access to it.
		const std::string Bearer = MintBearer(Running, "account", "\"account\":\"" + Account + "\"");
		// f2 is given by its id alone and no incoming list is seeded, so the summary also covers
		// defaults filled in by the service.
		ServiceCall(Running, "friend/seed",
			R"({"accountId":")" + Account + R"(","friends":[{"accountId":"f1","nickname":"Nick","created":"2026-01-02T03:04:05.678Z",)"
				R"("favorite":true},{"accountId":"f2"}],"outgoing":[{"accountId":"o1","created":"2026-03-01T00:00:00Z"}],)"
				R"("blockList":["b1","b2"],"settings":{"privacy":{"receiveInvites":"NONE"}}})");
		const QNV_ZelkAccountId AccountId = ZelkAccountIdFromString(FStringOf(Account));

		const auto Summary = RunOperation(Running, FFriendGetSummaryRequest{AccountId}, Bearer);
		ASSERT_TRUE(Summary.IsSuccess()) << Summary.GetResultCode();
		// A reference into Summary, which has to stay alive as long as Model is read.
		const FGetSummaryExtractedResult200& Model = *Summary.GetModel();
		ASSERT_EQ(Model.Friends.Num(), 2);
		EXPECT_EQ(Utf8Of(Model.Friends[0].Nickname.Get()), "Nick");
		// Compared in ticks, so the fraction .678 must survive the parsing as 678 milliseconds.
		EXPECT_EQ(Model.Friends[0].Created, FCalendarTime(2026, 1, 2, 3, 4, 5, 678).GetTicks());
		EXPECT_TRUE(Model.Friends[0].Favorite);
		EXPECT_FALSE(Model.Friends[1].Nickname.HasValue());
		// The optionals tell a list that was sent empty from one that was not sent. Incoming is
		// the first kind here: it has a value, with zero entries.
		ASSERT_TRUE(Model.Incoming.HasValue() && Model.Outgoing.HasValue() && Model.BlockList.HasValue());
		EXPECT_EQ(Model.Incoming.Get().Num(), 0);
		EXPECT_EQ(Utf8Of(Model.Outgoing.Get()[0].AccountId), "o1");
		EXPECT_EQ(Model.BlockList.Get().Num(), 2);
		EXPECT_EQ(Model.Settings.Get().Privacy.Get().ReceiveInvites.Get(), EFriendReceiveInvites::None);

		const auto Blocked = RunOperation(Running, FFriendGetBlockListRequest{AccountId}, Bearer);
		ASSERT_TRUE(Blocked.IsSuccess()) << Blocked.GetResultCode();
		// The block list answer is itself an array, so the model is the list and its size is
		// checked before an entry is read.
		ASSERT_EQ(Blocked.GetModel()->Num(), 2);
		EXPECT_EQ(Utf8Of((*Blocked.GetModel())[1].AccountId), "b2");

		// Another account's token, and none the emulator issued.
		const std::string Other = MintBearer(Running, "account", "\"account\":\"someone-else\"");
		EXPECT_EQ(RunOperation(Running, FFriendGetSummaryRequest{AccountId}, Other).GetResultCode(), QNV_AccessDenied);
		EXPECT_EQ(RunOperation(Running, FFriendGetBlockListRequest{AccountId}, "Bearer forged").GetResultCode(), QNV_InvalidCredentials);

		// The wire: GET with Accept, no body, the account id as the one segment.
		const std::vector<FLoggedRequest> Sent = LoggedRequests(Running, "/friend/v1/");
		// The calls with the wrong tokens are logged too, so there may be more than two; only the
		// first two are looked at.
		ASSERT_GE(Sent.size(), 2u);
		EXPECT_EQ(Sent[0].Method, "GET");
		EXPECT_EQ(Sent[0].Path, "/friend/v1/" + Account);
		EXPECT_EQ(Sent[0].Query, "");
		EXPECT_EQ(Sent[0].Header("Accept"), "application/json");
		EXPECT_FALSE(Sent[0].HasHeader("Content-Type"));
		EXPECT_EQ(Sent[1].Path, "/friend/v1/" + Account + "/blocklist");

		// The edges, on the completions of scripted answers.
		const FSummaryCase Cases[] = {
			{"friends only", R"({"json":{"friends":[]}})", QNV_Success,
				[](const FGetSummaryExtractedResult200& Bare) {
					// With "friends" as its one member the answer is still complete; the other
					// parts stay unset instead of becoming empty lists.
					EXPECT_EQ(Bare.Friends.Num(), 0);
					EXPECT_FALSE(Bare.Incoming.HasValue() || Bare.Outgoing.HasValue() || Bare.BlockList.HasValue() || Bare.Settings.HasValue());
				}},
			{"friend without nickname", R"({"json":{"friends":[{"accountId":"a","created":"2026-01-01T00:00:00Z","favorite":false}]}})",
				QNV_Success},
			{"friend without favorite", R"({"json":{"friends":[{"accountId":"a","created":"2026-01-01T00:00:00Z"}]}})",
				QNV_UnrecognizedResponse},
			{"receiveInvites in lower case", R"({"json":{"friends":[],"settings":{"privacy":{"receiveInvites":"friend_of_friend"}}}})",
				QNV_Success,
				[](const FGetSummaryExtractedResult200& Read) {
					// Letter case is ignored when this value is read, whereas a word that is not
					// known, as in the next case, rejects the whole answer.
					EXPECT_EQ(Read.Settings.Get().Privacy.Get().ReceiveInvites.Get(), EFriendReceiveInvites::FriendOfFriend);
				}},
			{"receiveInvites unknown", R"({"json":{"friends":[],"settings":{"privacy":{"receiveInvites":"everyone"}}}})",
				QNV_UnrecognizedResponse},
			{"settings empty object", R"({"json":{"friends":[],"settings":{}}})", QNV_Success,
				[](const FGetSummaryExtractedResult200& Read) {
					// An empty object still counts as settings, just without privacy. An array in
					// its place is an error.
					ASSERT_TRUE(Read.Settings.HasValue());
					EXPECT_FALSE(Read.Settings.Get().Privacy.HasValue());
				}},
			{"settings array", R"({"json":{"friends":[],"settings":[]}})", QNV_UnrecognizedResponse},
			{"empty body", R"({"status":200,"body":""})", QNV_UnrecognizedResponse},
		};
		const std::string SummaryPath = "/friend/v1/" + Account;
		for (const FSummaryCase& Case : Cases)
		{
			Script(Running, "GET", SummaryPath, "[" + Case.Answer + "]");
			const auto Got = RunOperation(Running, FFriendGetSummaryRequest{AccountId}, Bearer);
			EXPECT_EQ(Got.GetResultCode(), Case.Expected) << Case.Name;
			// Check may be null, and the cases expected to fail have no model to pass to it.
			if (Case.Check && Got.GetModel())
			{
				Case.Check(*Got.GetModel());
			}
		}
		const std::string BlockPath = SummaryPath + "/blocklist";
		// Two answers for the next two calls, in this order: an object around the list is refused,
		// as the root must be the array, while a bare empty array is a valid list of none.
		Script(Running, "GET", BlockPath, R"([{"json":{"blockList":[]}},{"json":[]}])");
		EXPECT_EQ(RunOperation(Running, FFriendGetBlockListRequest{AccountId}, Bearer).GetResultCode(), QNV_UnrecognizedResponse);
		const auto EmptyList = RunOperation(Running, FFriendGetBlockListRequest{AccountId}, Bearer);
		ASSERT_TRUE(EmptyList.IsSuccess());
		EXPECT_EQ(EmptyList.GetModel()->Num(), 0);

		// Ends with the smallest answer each operation accepts, an empty friends list here and a
		// bare array for the block list; swapped, neither could be read.
		ExpectFrameFailurePaths(Running, "GET", SummaryPath, FFriendGetSummaryRequest{AccountId}, Bearer, R"({"json":{"friends":[]}})");
		ExpectFrameFailurePaths(Running, "GET", BlockPath, FFriendGetBlockListRequest{AccountId}, Bearer, R"({"json":[]})");

		EXPECT_FALSE(Requests.Captured.HasLineContaining(Bearer.substr(7)));
		// Placed after the last operation, so that the requests of the failure paths are included.
		Requests.ExpectOnlyLoopback();
		StopPlatform(Running);
	});
}
