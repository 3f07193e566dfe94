// The title storage metadata queries through the C interface against the emulator: the two
// requests on the wire in user mode, client mode and on a server, the cache they fill and its
// copies, and the refusals of the shared rules. One scenario per process.
#include "TitleStorageEmulatorSupport.h"

#include <string>
#include <vector>

using namespace TitleStorageEmulatorSupport;

namespace
{
void ExpectQueryHeaders(const FLoggedRequest& Request, const std::string& Bearer)
{
	EXPECT_EQ(Request.Method, "POST");
	EXPECT_EQ(Request.Header("Authorization"), Bearer);
	EXPECT_EQ(Request.Header("Content-Type"), "application/json");
	EXPECT_EQ(Request.Header("Accept"), "application/json");
	for (const char* Default : {"X-Zelk-Correlation-ID", "User-Agent", "X-QNV-Version"})
	{
		EXPECT_TRUE(Request.HasHeader(Default)) << Default;
	}
	EXPECT_EQ(Request.Query, "getDuration=3600") << "no putDuration, the configured link lifetime";
}
} // namespace

TEST(TitleStorageQueriesAgainstEmulator, UserModeQueriesFillOneCacheByNameAndReplaceItByTags)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartTitlePlatform();
		const QNV_ProductUserId User = LogIn(Running, "title-user");
		const std::string Bearer = "Bearer " + AccessTokenOf(Running, User);
		Seed(Running, "maps/A.bin", std::vector<uint8>(1042, 'a'), "", "\"tags\":[\"maps\"]");
		Seed(Running, "tiny.bin", std::vector<uint8>(42, 't'), "", "\"tags\":[\"b\"]");
		Seed(Running, "other.bin", std::vector<uint8>(7, 'o'), "", "\"tags\":[\"A\"]");

		// Asked in one letter case, listed in the backend's.
		EXPECT_EQ(QueryFile(Running, User, "maps/A.bin").Results, std::vector<QNV_EResult>({QNV_Success}));
		const std::vector<FLoggedRequest> Matches = LoggedRequests(Running, MatchPath);
		ASSERT_EQ(Matches.size(), 1u);
		ExpectQueryHeaders(Matches[0], Bearer);
		EXPECT_EQ(Matches[0].Body, R"({"files":["maps/A.bin"]})");
		const FCopied Copy = CopyByName(Running, "MAPS/a.BIN", User);
		EXPECT_EQ(Copy.Result, QNV_Success);
		EXPECT_EQ(Copy.ApiVersion, 2);
		EXPECT_EQ(Copy.Filename, "maps/A.bin");
		EXPECT_EQ((std::pair{Copy.Size, Copy.Unencrypted}), (std::pair{1042u, 1000u}));
		EXPECT_EQ(Copy.Hash.size(), 32u);

		// A name the backend does not know is an answer all the same.
		EXPECT_EQ(QueryFile(Running, nullptr, "nothing.bin").Results, std::vector<QNV_EResult>({QNV_Success}));
		EXPECT_EQ(CopyByName(Running, "nothing.bin").Result, QNV_NotFound);
		EXPECT_EQ(Count(Running), 1u);

		// The same name in another case while the first is pending is the same query.
		FDone First;
		FDone Second;
		const QNV_TitleStorage_QueryFileOptions Lower{1, User, "tiny.bin"};
		const QNV_TitleStorage_QueryFileOptions Upper{1, User, "TINY.bin"};
		QNV_TitleStorage_QueryFile(TitleOf(Running), &Lower, &First, &OnQueryFile);
		QNV_TitleStorage_QueryFile(TitleOf(Running), &Upper, &Second, &OnQueryFile);
		EXPECT_TRUE(Second.Results.empty()) << "a refusal comes on a later tick";
		EXPECT_TRUE(TickUntil(Running.Handle, [&] { return First.IsFinal() && Second.IsFinal(); }));
		EXPECT_EQ(Second.Results, std::vector<QNV_EResult>({QNV_AlreadyPending}));
		EXPECT_EQ(First.Results, std::vector<QNV_EResult>({QNV_Success}));
		EXPECT_EQ(CopyAt(Running, 1).Unencrypted, 0u) << "42 bytes are the container's header alone";

		// Tags b and A, then a and B while the first runs: one sorted caseless list.
		const char* Tags[] = {"b", "A"};
		const char* Again[] = {"a", "B"};
		const QNV_TitleStorage_QueryFileListOptions ByTags{1, User, Tags, 2};
		const QNV_TitleStorage_QueryFileListOptions ByTagsAgain{1, User, Again, 2};
		FDone Listed;
		FDone Repeated;
		QNV_TitleStorage_QueryFileList(TitleOf(Running), &ByTags, &Listed, &OnQueryFileList);
		QNV_TitleStorage_QueryFileList(TitleOf(Running), &ByTagsAgain, &Repeated, &OnQueryFileList);
		EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Listed.IsFinal() && Repeated.IsFinal(); }));
		EXPECT_EQ(Repeated.Results, std::vector<QNV_EResult>({QNV_AlreadyPending}));
		EXPECT_EQ(Listed.Results, std::vector<QNV_EResult>({QNV_Success}));
		EXPECT_EQ(Listed.FileCount, 2u);
		const std::vector<FLoggedRequest> TagQueries = LoggedRequests(Running, TagPath);
		ASSERT_EQ(TagQueries.size(), 1u);
		ExpectQueryHeaders(TagQueries[0], Bearer);
		EXPECT_EQ(TagQueries[0].Body, R"({"tags":["A","b"]})");
		// The tag answer replaced the cache: maps/A.bin is gone.
		EXPECT_EQ(Count(Running), 2u);
		EXPECT_EQ(CopyByName(Running, "maps/A.bin").Result, QNV_NotFound);
		for (const uint32_t Index : {2u, 2147483648u, 4294967295u})
		{
			EXPECT_EQ(CopyAt(Running, Index).Result, QNV_NotFound) << Index;
		}
		StopPlatform(Running);
	});
}

TEST(TitleStorageQueriesAgainstEmulator, RefusalsComeOnALaterTickInTheirOrder)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartTitlePlatform();
		FCapturedLogLines Lines;
		const std::string TooLong(65, 't');
		const std::string Longest(64, 't');
		struct FCase
		{
			std::vector<const char*> Tags;
			uint32_t Count;
			QNV_EResult Expected;
			const char* Line;
		};
		const char* const NullTags = nullptr;
		const std::vector<FCase> Cases = {
			{{}, 0, QNV_InvalidParameters, "ListOfTags reason: cannot be empty"},
			{{NullTags}, 1, QNV_InvalidParameters, "Title Storage: tag name is invalid."},
			{{TooLong.c_str()}, 1, QNV_InvalidParameters, "Title Storage: tag name is too long."},
			{{"ok", "a b"}, 2, QNV_InvalidParameters, "invalid tag at index 1"},
			{{"/a"}, 1, QNV_InvalidParameters, "Title Storage: tag name is invalid."},
			{{"a*b", Longest.c_str()}, 2, QNV_Success, nullptr},
		};
		for (const FCase& Case : Cases)
		{
			const FDone Done = QueryTags(Running, nullptr, Case.Tags);
			EXPECT_EQ(Done.Results, std::vector<QNV_EResult>({Case.Expected})) << (Case.Line ? Case.Line : "accepted");
			if (Case.Line)
			{
				EXPECT_TRUE(Lines.HasLineContaining(Case.Line)) << Case.Line;
			}
		}
		// "cannot be empty" before "cannot be null".
		const QNV_TitleStorage_QueryFileListOptions NoTags{1, nullptr, nullptr, 0};
		const FDone Empty = RunCall(Running, [&](FDone& Done) { QNV_TitleStorage_QueryFileList(TitleOf(Running), &NoTags, &Done, &OnQueryFileList); });
		EXPECT_EQ(Empty.Results, std::vector<QNV_EResult>({QNV_InvalidParameters}));
		EXPECT_FALSE(Lines.HasLineContaining("ListOfTags reason: cannot be null"));
		// A name with '*' is refused where a tag with it passes; a wrong version first.
		EXPECT_EQ(QueryFile(Running, nullptr, "a*b").Results, std::vector<QNV_EResult>({QNV_InvalidParameters}));
		EXPECT_TRUE(Lines.HasLineContaining("QNV_TitleStorage_QueryFileOptions.Filename reason: is not a valid filename"));
		EXPECT_EQ(QueryFile(Running, nullptr, "a*b", 2).Results, std::vector<QNV_EResult>({QNV_IncompatibleVersion}));
		// An id that names no logged-in user is not "without a user".
		const QNV_ProductUserId Stranger = QNV_ProductUserId_FromString("00000000000000000000000000000abc");
		if (Stranger)
		{
			EXPECT_EQ(QueryFile(Running, Stranger, "a.bin").Results, std::vector<QNV_EResult>({QNV_InvalidUser}));
		}
		EXPECT_TRUE(LoggedRequests(Running, "/titlestorage/v2/match/").empty()) << "a refused call sends nothing";
		StopPlatform(Running);
	});
}

TEST(TitleStorageQueriesAgainstEmulator, WithoutAUserAndOnAServerTheClientTokenAsks)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartTitlePlatform(true);
		Seed(Running, "a.bin", std::vector<uint8>(10, 'a'), "");
		EXPECT_EQ(QueryFile(Running, nullptr, "a.bin").Results, std::vector<QNV_EResult>({QNV_Success}));
		const std::vector<FLoggedRequest> Matches = LoggedRequests(Running, MatchPath);
		ASSERT_EQ(Matches.size(), 1u);
		const TStrongPtr<FConnectAuthToken> ClientToken = Component(Running).GetClientAuthToken();
		ASSERT_TRUE(ClientToken);
		ExpectQueryHeaders(Matches[0], "Bearer " + Utf8Of(ClientToken->Fields.AccessToken));

		// A user on a server: the server-mode refusal (DeleteCache's is an invalid user).
		FCapturedLogLines Lines;
		const QNV_ProductUserId User = LogIn(Running, "server-user");
		EXPECT_EQ(QueryFile(Running, User, "a.bin").Results, std::vector<QNV_EResult>({QNV_InvalidParameters}));
		EXPECT_TRUE(Lines.HasLineContaining(
			"Invalid parameter QNV_TitleStorage_QueryFileOptions.LocalUserId reason: should not be set while in server mode"));
		const QNV_TitleStorage_DeleteCacheOptions Delete{1, User};
		FDone Deleted;
		EXPECT_EQ(QNV_TitleStorage_DeleteCache(TitleOf(Running), &Delete, &Deleted, &OnDeleteCache), QNV_InvalidUser);
		EXPECT_EQ(Count(Running, User), 0u);
		EXPECT_EQ(LoggedRequests(Running, MatchPath).size(), 1u);
		StopPlatform(Running);
	});
}

// The backend takes at most 1000 tags in one listing: 5,000 go out as one request and the game
// gets the backend's refusal as it is, with nothing cached.
TEST(TitleStorageQueriesAgainstEmulator, ATagListTooLongForTheBackendEndsAsItsRefusal)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartTitlePlatform();
		const QNV_ProductUserId User = LogIn(Running, "title-user");
		Seed(Running, "a.bin", std::vector<uint8>(10, 'a'), "", "\"tags\":[\"t1\"]");
		std::vector<std::string> Texts;
		for (int Index = 0; Index < 5000; ++Index)
		{
			Texts.push_back("t" + std::to_string(Index));
		}
		std::vector<const char*> Tags;
		for (const std::string& Text : Texts)
		{
			Tags.push_back(Text.c_str());
		}
		const QNV_TitleStorage_QueryFileListOptions Options{1, User, Tags.data(), static_cast<uint32_t>(Tags.size())};
		FDone Listed;
		QNV_TitleStorage_QueryFileList(TitleOf(Running), &Options, &Listed, &OnQueryFileList);
		EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Listed.IsFinal(); }));
		EXPECT_EQ(Listed.Results, std::vector<QNV_EResult>({QNV_InvalidRequest}));
		EXPECT_EQ(Listed.FileCount, 0u);
		EXPECT_EQ(LoggedRequests(Running, TagPath).size(), 1u);
		EXPECT_EQ(Count(Running), 0u);
		StopPlatform(Running);
	});
}
