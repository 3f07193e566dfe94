// The PVQ operations against the emulator's parental-consent service: a platform made by
// QNV_Platform_Create with the settings file pointing "PVQ" at the emulator, each operation run by
// a backend task, the wire checked in the emulator's request log.
#include "Backend/PVQOperations.h"
#include "BackendEmulatorSupport.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/CalendarTime.h"

#include <gtest/gtest.h>

#include <ctime>

using namespace BackendEmulatorSupport;
using namespace Zelk::Farlink::PVQ::Schema;

namespace
{
// Midnight UTC of this day, Years years ago (the 28th at the latest, so every month has it).
int64 YearsAgo(int32 Years)
{
	// The tm fields count years from 1900 and months from 0, hence the two offsets. On 31 March
	// 2025 with Years = 10, tm_year 125 gives 2015, tm_mon 2 gives 3 and day 31 becomes 28.
	// Lowering the day can't put the birthday after today, so the age comes out as exactly Years.
	const std::time_t Now = std::time(nullptr);
	std::tm Utc{};
	gmtime_r(&Now, &Utc);
	return FCalendarTime(Utc.tm_year + 1900 - Years, Utc.tm_mon + 1, Utc.tm_mday > 28 ? 28 : Utc.tm_mday).GetTicks();
}

// Writes ticks in the wire form of a date, such as 2016-05-04T00:00:00.000Z, for the seed data and
// for the bodies and query expected in the log.
std::string DateText(int64 Ticks)
{
	return Utf8Of(FCalendarTime(Ticks).ToString(u"%Y-%m-%dT%H:%M:%S.%sZ"));
}

// The first members of a user answer, without the opening brace and with a trailing comma, so a
// script has to append at least one more member to get valid JSON.
const std::string User = R"("qnvUserId":"u","pvqUserId":"p","dateOfBirth":"2016-05-04T00:00:00.000Z",)";
} // namespace

TEST(PVQAgainstEmulator, UsersPermissionsAgeGateAndTheirEdges)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartPlatform({"PVQ=/pvq"}, RetryOn503("PVQClient"));
		ASSERT_TRUE(Running.Platform);
		// The wire checks read the log by index, so it is reset before the first operation; a
		// request added among the first seven would shift them.
		ResetEmulatorLog(Running);
		FLoopbackRequests Requests;
		const std::string Kid = RunId() + "-kid";
		const std::string Bearer = MintBearer(Running, "user", "\"user\":\"" + Kid + "\"");
		const QNV_ProductUserId KidId = ProductUserIdFromString(FStringOf(Kid));
		const int64 Born = YearsAgo(10);

		// A new child with a date of birth; then a new parent email without one.
		FPVQCreateUserRequest Create;
		Create.UserId = KidId;
		Create.ParentEmail = FString(u"parent@example.test");
		Create.DateOfBirth = Born;
		const auto Created = RunOperation(Running, Create, Bearer);
		ASSERT_TRUE(Created.IsSuccess()) << Created.GetResultCode();
		EXPECT_EQ(Utf8Of(Created.GetModel()->QnvUserId), Kid);
		EXPECT_EQ(Created.GetModel()->DateOfBirth, Born);
		EXPECT_TRUE(Created.GetModel()->IsMinor);
		EXPECT_EQ(Created.GetModel()->Permissions.Num(), 0);
		// DateOfBirth stays unset here; the logged body must then leave the member out, not send
		// it as null or zero.
		FPVQCreateUserRequest NewEmail;
		NewEmail.UserId = KidId;
		NewEmail.ParentEmail = FString(u"other@example.test");
		EXPECT_TRUE(RunOperation(Running, NewEmail, Bearer).IsSuccess());

		// Permissions: none asked (the member still sent), then two; a parent grants one.
		EXPECT_TRUE(RunOperation(Running, FPVQRequestPermissionsRequest{KidId, TArray<FString>()}, Bearer).IsSuccess());
		TArray<FString> Keys;
		Keys.Add(FString(u"chat"));
		Keys.Add(FString(u"voice"));
		EXPECT_TRUE(RunOperation(Running, FPVQRequestPermissionsRequest{KidId, Keys}, Bearer).IsSuccess());
		// The grant goes straight to the service, not through an operation, so the read that
		// follows has to fetch it: chat turns GRANTED while voice stays PENDING.
		ServiceCall(Running, "pvq/permission", R"({"userId":")" + Kid + R"(","permission":"chat","status":"GRANTED"})");
		const auto Read = RunOperation(Running, FPVQGetPermissionsRequest{KidId}, Bearer);
		ASSERT_TRUE(Read.IsSuccess()) << Read.GetResultCode();
		ASSERT_EQ(Read.GetModel()->Permissions.Num(), 2);
		EXPECT_EQ(Utf8Of(Read.GetModel()->Permissions[0].Key), "chat");
		EXPECT_EQ(Read.GetModel()->Permissions[0].Status, EPermissionEnum::Granted);
		EXPECT_EQ(Utf8Of(Read.GetModel()->Permissions[1].Key), "voice");
		EXPECT_EQ(Read.GetModel()->Permissions[1].Status, EPermissionEnum::Pending);

		// The age gate, without and with a date of birth.
		const auto Bare = RunOperation(Running, FPVQGetAgeGateInfoRequest{}, Bearer);
		ASSERT_TRUE(Bare.IsSuccess()) << Bare.GetResultCode();
		EXPECT_EQ(Utf8Of(Bare.GetModel()->Country), "US");
		EXPECT_EQ(Bare.GetModel()->ConsentAgeForCountry, 13);
		// Passes only if both optionals are unset: without a date of birth there is no age to
		// report.
		EXPECT_FALSE(Bare.GetModel()->Age.HasValue() || Bare.GetModel()->IsMinor.HasValue());
		EXPECT_EQ(BuiltUrl(Running, FPVQGetAgeGateInfoRequest{}), Running.Base + "/pvq/v1/country/ageGateInfo");
		const auto Gate = RunOperation(Running, FPVQGetAgeGateInfoRequest{TMaybe<int64>(Born)}, Bearer);
		ASSERT_TRUE(Gate.IsSuccess()) << Gate.GetResultCode();
		EXPECT_EQ(Gate.GetModel()->Age.Get(), 10);
		EXPECT_TRUE(Gate.GetModel()->IsMinor.Get());

		// The service's own errors through the error table.
		FPVQCreateUserRequest NoEmail = NewEmail;
		NoEmail.ParentEmail = FString();
		EXPECT_EQ(RunOperation(Running, NoEmail, Bearer).GetResultCode(), QNV_PVQ_ParentEmailMissing);
		const std::string Adult = RunId() + "-adult";
		// The adult is seeded under deployment d-1, and the bearer below names the same user and
		// deployment. At 30 years old this user no longer takes a parent email, so the create must
		// answer with the graduated code.
		ServiceCall(Running, "pvq/seed",
			R"({"deployment":"d-1","userId":")" + Adult + R"(","dateOfBirth":")" + DateText(YearsAgo(30)) + R"("})");
		FPVQCreateUserRequest Graduated = NewEmail;
		Graduated.UserId = ProductUserIdFromString(FStringOf(Adult));
		EXPECT_EQ(
			RunOperation(Running, Graduated, MintBearer(Running, "user", "\"user\":\"" + Adult + "\",\"deployment\":\"d-1\"")).GetResultCode(),
			QNV_PVQ_UserGraduated);
		EXPECT_EQ(RunOperation(Running, FPVQGetPermissionsRequest{KidId}, "Bearer forged").GetResultCode(), QNV_InvalidCredentials);

		// Log order is call order: 0 and 1 are the two creates, 2 and 3 the permission requests, 4
		// the read, 5 and 6 the age gate. The refused calls come later and are not indexed, hence
		// at least seven instead of an exact count.
		const std::vector<FLoggedRequest> Sent = LoggedRequests(Running, "/pvq/v1/");
		ASSERT_GE(Sent.size(), 7u);
		EXPECT_EQ(Sent[0].Path, "/pvq/v1/users/" + Kid);
		EXPECT_EQ(Sent[0].Body, R"({"parentEmail":"parent@example.test","dateOfBirth":")" + DateText(Born) + R"("})");
		EXPECT_EQ(Sent[0].Header("Content-Type"), "application/json");
		EXPECT_EQ(Sent[0].Header("Accept"), "application/json");
		EXPECT_EQ(Sent[1].Body, R"({"parentEmail":"other@example.test"})");
		EXPECT_EQ(Sent[2].Path, "/pvq/v1/users/" + Kid + "/permissions/request");
		EXPECT_EQ(Sent[2].Body, R"({"permissions":[]})");
		EXPECT_EQ(Sent[2].Header("Content-Type"), "application/json");
		EXPECT_NE(Sent[2].Header("Accept"), "application/json");
		EXPECT_EQ(Sent[3].Body, R"({"permissions":["chat","voice"]})");
		EXPECT_EQ(Sent[4].Method, "GET");
		EXPECT_EQ(Sent[4].Path, "/pvq/v1/users/" + Kid + "/permissions");
		EXPECT_EQ(Sent[5].Query, "");
		std::string Encoded = DateText(Born);
		// The colons sit at 13 and 16. Replacing the first by three characters moves the second to
		// 18, so 2016-05-04T00:00:00.000Z becomes 2016-05-04T00%3A00%3A00.000Z. The second index
		// is right only after the first replacement.
		Encoded.replace(13, 1, "%3A").replace(18, 1, "%3A");
		EXPECT_EQ(Sent[6].Query, "dateOfBirth=" + Encoded);

		// The edges, on the completions of scripted answers.
		const std::string UserPath = "/pvq/v1/users/" + Kid;
		const std::string PermissionsPath = UserPath + "/permissions";
		const std::string GatePath = "/pvq/v1/country/ageGateInfo";
		// Three answers are queued and each GET takes the next one, so the reads below depend on
		// their order: a lower-case status is accepted, an unknown word fails the whole answer,
		// and an empty object gives zero permissions.
		Script(Running, "GET", PermissionsPath,
			"[" + std::string(R"({"json":{)") + User + R"("permissions":{"chat":"granted"},"isMinor":true}},)" + R"({"json":{)" + User
				+ R"("permissions":{"chat":"ALLOWED"},"isMinor":true}},)" + R"({"json":{)" + User + R"("permissions":{},"isMinor":false}}])");
		const auto LowerCase = RunOperation(Running, FPVQGetPermissionsRequest{KidId}, Bearer);
		ASSERT_TRUE(LowerCase.IsSuccess()) << LowerCase.GetResultCode();
		ASSERT_EQ(LowerCase.GetModel()->Permissions.Num(), 1);
		EXPECT_EQ(LowerCase.GetModel()->Permissions[0].Status, EPermissionEnum::Granted);
		EXPECT_EQ(RunOperation(Running, FPVQGetPermissionsRequest{KidId}, Bearer).GetResultCode(), QNV_UnrecognizedResponse);
		const auto Empty = RunOperation(Running, FPVQGetPermissionsRequest{KidId}, Bearer);
		ASSERT_TRUE(Empty.IsSuccess());
		EXPECT_EQ(Empty.GetModel()->Permissions.Num(), 0);
		// The second answer differs from a good one just by PENDINGS, so a status has to match as
		// a whole word and not by its first letters.
		Script(Running, "POST", UserPath,
			R"([{"json":{)" + User + R"("permissions":{"x":"REJECTED"},"isMinor":null}},{"json":{)" + User
				+ R"("permissions":{"x":"PENDINGS"},"isMinor":true}}])");
		EXPECT_EQ(RunOperation(Running, NewEmail, Bearer).GetResultCode(), QNV_UnrecognizedResponse);
		EXPECT_EQ(RunOperation(Running, NewEmail, Bearer).GetResultCode(), QNV_UnrecognizedResponse);
		// A null isMinor counts as unset, but the second answer is refused: it lacks
		// consentAgeForCountry, while a missing isMinor was accepted in the bare answer above.
		Script(Running, "GET", GatePath,
			R"([{"json":{"country":"DE","consentAgeForCountry":16,"isMinor":null}},{"json":{"country":"DE","age":3}}])");
		const auto NullMinor = RunOperation(Running, FPVQGetAgeGateInfoRequest{}, Bearer);
		ASSERT_TRUE(NullMinor.IsSuccess()) << NullMinor.GetResultCode();
		EXPECT_FALSE(NullMinor.GetModel()->IsMinor.HasValue());
		EXPECT_EQ(RunOperation(Running, FPVQGetAgeGateInfoRequest{}, Bearer).GetResultCode(), QNV_UnrecognizedResponse);
		// RequestPermissions never reads its body.
		Script(Running, "POST", PermissionsPath + "/request", R"([{"status":200,"body":"not json"}])");
		EXPECT_TRUE(RunOperation(Running, FPVQRequestPermissionsRequest{KidId, Keys}, Bearer).IsSuccess());

		const std::string GoodUser = R"({"json":{)" + User + R"("permissions":{},"isMinor":true}})";
		ExpectFrameFailurePaths(Running, "POST", PermissionsPath + "/request", FPVQRequestPermissionsRequest{KidId, Keys}, Bearer, R"({"status":204})");
		ExpectFrameFailurePaths(Running, "POST", UserPath, NewEmail, Bearer, GoodUser);
		ExpectFrameFailurePaths(Running, "GET", PermissionsPath, FPVQGetPermissionsRequest{KidId}, Bearer, GoodUser);
		ExpectFrameFailurePaths(Running, "GET", GatePath, FPVQGetAgeGateInfoRequest{}, Bearer, R"({"json":{"country":"US","consentAgeForCountry":13}})");

		// Skips the 7 characters of "Bearer ", so the token is found even if it was logged without
		// its prefix.
		EXPECT_FALSE(Requests.Captured.HasLineContaining(Bearer.substr(7)));
		Requests.ExpectOnlyLoopback();
		StopPlatform(Running);
	});
}
