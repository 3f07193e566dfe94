// Lobby search through the C interface against the emulator's lobby service, with two product
// users on one platform: the lookups by id and by user (the request each one sends, the results
// read through details handles, the answers that give none), filter searches (their bodies and
// what the service finds with them), and the refusals, the search in flight and the release
// before the answer. One scenario per child process.
#include "ConnectEmulatorSupport.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/PlatformComponent.h"
#include "qnv_lobby.h"

#include <string>
#include <vector>

using namespace ConnectEmulatorSupport;

namespace
{
constexpr const char* SearchDeployment = "deployment-1";

struct FFindRecord
{
	std::vector<QNV_EResult> Results;
	int Calls() const { return static_cast<int>(Results.size()); }
};

void QNV_CALL OnSearchFound(const QNV_LobbySearch_FindCallbackInfo* Info)
{
	static_cast<FFindRecord*>(Info->ClientData)->Results.push_back(Info->ResultCode);
}

// A lobby document as the service stores it, its first player the owner.
std::string SearchLobbyDocument(const std::string& Id, const std::vector<std::string>& Players, const std::string& Attributes,
	const std::string& Deployment = SearchDeployment, int OpenSlots = 2)
{
	std::string PlayerList;
	for (const std::string& Player : Players)
	{
		PlayerList += (PlayerList.empty() ? "\"" : ",\"") + Player + "\"";
	}
	return "{\"publicData\":{\"deployment\":\"" + Deployment + "\",\"id\":\"" + Id
		+ "\",\"bucket\":\"eu\",\"settings\":{\"maxPublicPlayers\":4,\"allowInvites\":true,\"shouldAdvertise\":true,"
		  "\"allowReadById\":true,\"allowJoinViaPresence\":true,\"allowJoinInProgress\":false,\"allowConferenceRoom\":false,"
		  "\"allowMigration\":true,\"rejoinAfterKick\":\"open\"},\"totalPlayers\":"
		+ std::to_string(Players.size()) + ",\"openPublicPlayers\":" + std::to_string(OpenSlots) + ",\"publicPlayers\":[" + PlayerList
		+ "],\"started\":false,\"attributes\":" + Attributes + ",\"owner\":\"" + Players.front() + "\"},\"name\":\"" + Id + "\"}";
}

struct FSearchPair
{
	// ProductSections: the "client" sections of the product's configuration document ("" none).
	explicit FSearchPair(const std::string& ProductSections = std::string())
		: Running(StartLoginPlatform(std::string(), ProductSections))
	{
		ServiceCall(Running, "lobby/reset");
		P1 = LogInProductUser(Running, "openid-p1").User;
		P2 = LogInProductUser(Running, "openid-p2").User;
		P1Text = UserText(P1);
		P2Text = UserText(P2);
		Lobby = QNV_Platform_GetLobbyInterface(Running.Handle);
	}
	~FSearchPair() { StopPlatform(Running); }
	FSearchPair(const FSearchPair&) = delete;
	FSearchPair& operator=(const FSearchPair&) = delete;

	// Stores the document under the platform's deployment, whatever its public part says.
	void Seed(const std::string& Document) const
	{
		const std::string Answer =
			ServiceCall(Running, "lobby/put", "{\"document\":" + Document + ",\"deployment\":\"" + SearchDeployment + "\"}");
		EXPECT_NE(Answer.find("\"lobby\""), std::string::npos) << Answer;
	}

	QNV_HLobbySearch NewSearch(uint32_t MaxResults = 10) const
	{
		const QNV_Lobby_CreateLobbySearchOptions Options{1, MaxResults};
		QNV_HLobbySearch Search = nullptr;
		EXPECT_EQ(QNV_Lobby_CreateLobbySearch(Lobby, &Options, &Search), QNV_Success);
		return Search;
	}

	// Starts a search; its completion never runs inside the call.
	void Start(QNV_HLobbySearch Search, QNV_ProductUserId User, FFindRecord& Record) const
	{
		const int Before = Record.Calls();
		const QNV_LobbySearch_FindOptions Options{1, User};
		QNV_LobbySearch_Find(Search, &Options, &Record, OnSearchFound);
		EXPECT_EQ(Record.Calls(), Before) << "never inside the call";
	}

	// Ticks until the record has Count completions; the last result.
	QNV_EResult WaitFor(FFindRecord& Record, int Count) const
	{
		EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Record.Calls() >= Count; }, 20.0));
		return Record.Results.empty() ? QNV_UnexpectedError : Record.Results.back();
	}

	QNV_EResult Find(QNV_HLobbySearch Search, QNV_ProductUserId User) const
	{
		FFindRecord Record;
		Start(Search, User, Record);
		return WaitFor(Record, 1);
	}

	// The results' lobby ids in order, each read through a details handle of its own.
	static std::vector<std::string> ResultIds(QNV_HLobbySearch Search)
	{
		const QNV_LobbySearch_GetSearchResultCountOptions CountOptions{1};
		const uint32_t Count = QNV_LobbySearch_GetSearchResultCount(Search, &CountOptions);
		std::vector<std::string> Ids;
		for (uint32_t Index = 0; Index < Count; ++Index)
		{
			const QNV_LobbySearch_CopySearchResultByIndexOptions Copy{1, Index};
			QNV_HLobbyDetails Details = nullptr;
			if (QNV_LobbySearch_CopySearchResultByIndex(Search, &Copy, &Details) != QNV_Success)
			{
				Ids.push_back("copy failed");
				continue;
			}
			const QNV_LobbyDetails_CopyInfoOptions InfoOptions{1};
			QNV_LobbyDetails_Info* Info = nullptr;
			EXPECT_EQ(QNV_LobbyDetails_CopyInfo(Details, &InfoOptions, &Info), QNV_Success);
			Ids.push_back(Info && Info->LobbyId ? Info->LobbyId : "no id");
			QNV_LobbyDetails_Info_Release(Info);
			QNV_LobbyDetails_Release(Details);
		}
		return Ids;
	}

	// The lobby service's requests since the log was last cleared.
	std::vector<FLoggedRequest> LobbyRequests() const { return LoggedRequests(Running, std::string("/v1/") + SearchDeployment + "/lobbies"); }

	uint32 Usage(const char16_t* Function, EApiUsageKind Kind) const
	{
		const IAnalyticsComponent* Analytics = dynamic_cast<const IAnalyticsComponent*>(Running.Platform->GetAnalytics().Get());
		const FApiUsageMetric* Metric = Analytics ? FApiUsageMetric::FindIn(Analytics, EApiUsageOwner::Lobby) : nullptr;
		return Metric ? Metric->Count(FString(u"LobbyClient"), FString(Function), Kind) : 0;
	}

	FEmulatorPlatform Running;
	QNV_ProductUserId P1 = nullptr;
	QNV_ProductUserId P2 = nullptr;
	std::string P1Text;
	std::string P2Text;
	QNV_HLobby Lobby = nullptr;
};

QNV_EResult SetSearchLobbyId(QNV_HLobbySearch Search, const char* LobbyId)
{
	const QNV_LobbySearch_SetLobbyIdOptions Options{1, LobbyId};
	return QNV_LobbySearch_SetLobbyId(Search, &Options);
}

QNV_EResult SetSearchTarget(QNV_HLobbySearch Search, QNV_ProductUserId Target)
{
	const QNV_LobbySearch_SetTargetUserIdOptions Options{1, Target};
	return QNV_LobbySearch_SetTargetUserId(Search, &Options);
}

QNV_EResult SetSearchInt(QNV_HLobbySearch Search, const char* Key, int64_t Value, QNV_EComparisonOp Op)
{
	QNV_Lobby_AttributeData Data{};
	Data.ApiVersion = 1;
	Data.Key = Key;
	Data.ValueType = QNV_AttributeType_Int64;
	Data.Value.Int64Value = Value;
	const QNV_LobbySearch_SetParameterOptions Options{1, &Data, Op};
	return QNV_LobbySearch_SetParameter(Search, &Options);
}

QNV_EResult SetSearchReal(QNV_HLobbySearch Search, const char* Key, double Value, QNV_EComparisonOp Op)
{
	QNV_Lobby_AttributeData Data{};
	Data.ApiVersion = 1;
	Data.Key = Key;
	Data.ValueType = QNV_AttributeType_Double;
	Data.Value.DoubleValue = Value;
	const QNV_LobbySearch_SetParameterOptions Options{1, &Data, Op};
	return QNV_LobbySearch_SetParameter(Search, &Options);
}

QNV_EResult SetSearchText(QNV_HLobbySearch Search, const char* Key, const char* Value, QNV_EComparisonOp Op)
{
	QNV_Lobby_AttributeData Data{};
	Data.ApiVersion = 1;
	Data.Key = Key;
	Data.ValueType = QNV_AttributeType_String;
	Data.Value.StringValue = Value;
	const QNV_LobbySearch_SetParameterOptions Options{1, &Data, Op};
	return QNV_LobbySearch_SetParameter(Search, &Options);
}

// The one request of the log, or a failure naming what was logged.
const FLoggedRequest* OnlyRequest(const std::vector<FLoggedRequest>& Requests)
{
	if (Requests.size() == 1)
	{
		return &Requests.front();
	}
	std::string Seen;
	for (const FLoggedRequest& Request : Requests)
	{
		Seen += Request.Method + " " + Request.Path + "\n";
	}
	ADD_FAILURE() << "expected one lobby request, got " << Requests.size() << ":\n" << Seen;
	return nullptr;
}

TEST(LobbySearchAgainstEmulator, LookupsByIdAndByUserSendOneRequestEachAndReadThroughDetailsHandles)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		FSearchPair Pair;
		Pair.Seed(SearchLobbyDocument("a/b", {Pair.P1Text}, "{\"LEVEL_l\":7}"));
		Pair.Seed(SearchLobbyDocument("both", {Pair.P1Text, Pair.P2Text}, "{\"LEVEL_l\":12}"));
		// Stored under the platform's deployment, though its public part names another.
		Pair.Seed(SearchLobbyDocument("stray", {Pair.P1Text}, "{}", "Other-Deployment"));
		Pair.Seed(SearchLobbyDocument("mixed-case", {Pair.P2Text}, "{}", "DEPLOYMENT-1"));

		// The limits at creation.
		for (const uint32_t Refused : {0u, 201u})
		{
			const QNV_Lobby_CreateLobbySearchOptions Options{1, Refused};
			QNV_HLobbySearch Search = reinterpret_cast<QNV_HLobbySearch>(&Pair);
			EXPECT_EQ(QNV_Lobby_CreateLobbySearch(Pair.Lobby, &Options, &Search), QNV_InvalidParameters) << Refused;
			EXPECT_EQ(Search, nullptr);
		}
		EXPECT_TRUE(Log.Contains("LogQNVLobby: Error: Invalid parameter range QNV_Lobby_CreateLobbySearchOptions.MaxResults (201), "
								 "expected (1) to (200) "));

		// By id: the "/" stays inside one path segment.
		const QNV_HLobbySearch ById = Pair.NewSearch();
		ASSERT_EQ(SetSearchLobbyId(ById, "a/b"), QNV_Success);
		ClearRequestLog(Pair.Running);
		ASSERT_EQ(Pair.Find(ById, Pair.P1), QNV_Success);
		const std::vector<FLoggedRequest> Logged0 = Pair.LobbyRequests();
		if (const FLoggedRequest* Get = OnlyRequest(Logged0))
		{
			EXPECT_EQ(Get->Method + " " + Get->Path, "GET /v1/deployment-1/lobbies/a%2Fb");
			EXPECT_EQ(Get->Header("Accept"), "application/json");
			EXPECT_EQ(Get->Header("Authorization"), "Bearer " + AccessTokenOf(Pair.Running, Pair.P1));
			EXPECT_FALSE(Get->HasHeader("x-zelk-locks"));
		}
		EXPECT_EQ(FSearchPair::ResultIds(ById), std::vector<std::string>{"a/b"});
		{
			const QNV_LobbySearch_CopySearchResultByIndexOptions Copy{1, 0};
			QNV_HLobbyDetails Details = nullptr;
			ASSERT_EQ(QNV_LobbySearch_CopySearchResultByIndex(ById, &Copy, &Details), QNV_Success);
			const QNV_LobbyDetails_GetLobbyOwnerOptions Owner{1};
			EXPECT_EQ(QNV_LobbyDetails_GetLobbyOwner(Details, &Owner), Pair.P1);
			const QNV_LobbyDetails_GetMemberCountOptions Members{1};
			EXPECT_EQ(QNV_LobbyDetails_GetMemberCount(Details, &Members), 1u);
			// Past the end, by the signed comparison too.
			for (const uint32_t Index : {1u, 0x80000000u})
			{
				const QNV_LobbySearch_CopySearchResultByIndexOptions Past{1, Index};
				QNV_HLobbyDetails None = nullptr;
				EXPECT_EQ(QNV_LobbySearch_CopySearchResultByIndex(ById, &Past, &None), QNV_NotFound) << Index;
			}
			// The result outlives its search.
			QNV_LobbySearch_Release(ById);
			const QNV_LobbyDetails_CopyInfoOptions InfoOptions{1};
			QNV_LobbyDetails_Info* Info = nullptr;
			ASSERT_EQ(QNV_LobbyDetails_CopyInfo(Details, &InfoOptions, &Info), QNV_Success);
			EXPECT_STREQ(Info->LobbyId, "a/b");
			QNV_LobbyDetails_Info_Release(Info);
			QNV_LobbyDetails_Release(Details);
		}

		// By id, the answers that give no results: not allowed (as success), not found, another
		// deployment (a failure, so the count warns).
		const QNV_HLobbySearch Lookup = Pair.NewSearch();
		Script(Pair.Running, "GET", "/v1/deployment-1/lobbies/forbidden",
			R"([{"status": 403, "json": {"errorCode": "errors.com.zelkgames.lobbies.operation_not_allowed", "errorMessage": "no", "numericErrorCode": 9016}}])");
		ASSERT_EQ(SetSearchLobbyId(Lookup, "forbidden"), QNV_Success);
		EXPECT_EQ(Pair.Find(Lookup, Pair.P1), QNV_Success);
		EXPECT_TRUE(FSearchPair::ResultIds(Lookup).empty());
		ASSERT_EQ(SetSearchLobbyId(Lookup, "gone"), QNV_Success);
		EXPECT_EQ(Pair.Find(Lookup, Pair.P1), QNV_NotFound);
		{
			const FCapturedLogLines Reads;
			EXPECT_TRUE(FSearchPair::ResultIds(Lookup).empty());
			EXPECT_FALSE(Reads.HasLineContaining("Search is not complete")) << "not found completes the search";
		}
		ASSERT_EQ(SetSearchLobbyId(Lookup, "stray"), QNV_Success);
		EXPECT_EQ(Pair.Find(Lookup, Pair.P1), QNV_Invalid_Deployment);
		{
			const FCapturedLogLines Reads;
			EXPECT_TRUE(FSearchPair::ResultIds(Lookup).empty());
			EXPECT_TRUE(Reads.Contains("LogQNVLobby: Warning: Search is not complete, unable to get result count"));
		}
		ASSERT_EQ(SetSearchLobbyId(Lookup, "mixed-case"), QNV_Success);
		EXPECT_EQ(Pair.Find(Lookup, Pair.P1), QNV_Success);
		EXPECT_EQ(FSearchPair::ResultIds(Lookup), std::vector<std::string>{"mixed-case"});
		QNV_LobbySearch_Release(Lookup);

		// P1 for itself: the service's list of P1's lobbies, without the other deployment's.
		const QNV_HLobbySearch ByUser = Pair.NewSearch();
		ASSERT_EQ(SetSearchTarget(ByUser, Pair.P1), QNV_Success);
		ClearRequestLog(Pair.Running);
		ASSERT_EQ(Pair.Find(ByUser, Pair.P1), QNV_Success);
		const std::vector<FLoggedRequest> Logged1 = Pair.LobbyRequests();
		if (const FLoggedRequest* Get = OnlyRequest(Logged1))
		{
			EXPECT_EQ(Get->Method + " " + Get->Path, "GET /v1/deployment-1/lobbies/find/" + Pair.P1Text);
		}
		EXPECT_EQ(FSearchPair::ResultIds(ByUser), (std::vector<std::string>{"a/b", "both"}));

		// P2 for P1: one filter criterion on the players, sent with P2's token.
		ClearRequestLog(Pair.Running);
		ASSERT_EQ(Pair.Find(ByUser, Pair.P2), QNV_Success);
		const std::vector<FLoggedRequest> Logged2 = Pair.LobbyRequests();
		if (const FLoggedRequest* Post = OnlyRequest(Logged2))
		{
			EXPECT_EQ(Post->Method + " " + Post->Path, "POST /v1/deployment-1/lobbies/filter");
			EXPECT_EQ(Post->Body, "{\"criteria\":[{\"key\":\"publicPlayers\",\"op\":\"ONE_OF\",\"value\":\"" + Pair.P1Text
									  + "\"}],\"maxResults\":10}");
			EXPECT_EQ(Post->Header("Content-Type"), "application/json");
			EXPECT_EQ(Post->Header("Authorization"), "Bearer " + AccessTokenOf(Pair.Running, Pair.P2));
		}
		EXPECT_EQ(FSearchPair::ResultIds(ByUser), (std::vector<std::string>{"a/b", "both"}));
		QNV_LobbySearch_Release(ByUser);

		EXPECT_EQ(Pair.Usage(u"QNV_LobbySearch_Find", EApiUsageKind::Success), 6u) << "not found counts as a success";
		EXPECT_EQ(Pair.Usage(u"QNV_LobbySearch_Find", EApiUsageKind::Failure), 1u);
		EXPECT_EQ(Pair.Usage(u"QNV_Lobby_CreateLobbySearch", EApiUsageKind::InvalidUsage), 2u);
		for (const QNV_ProductUserId User : {Pair.P1, Pair.P2})
		{
			const std::string Token = AccessTokenOf(Pair.Running, User);
			ASSERT_FALSE(Token.empty());
			EXPECT_EQ(Log.Text().find(Token), std::string::npos) << "no line holds a token";
		}
	});
}

TEST(LobbySearchAgainstEmulator, FilterSearchesSendTheirParametersAndFindWhatTheyName)
{
	EXPECT_SCENARIO([] {
		// A filter answered 503 is sent again at once.
		FSearchPair Pair(R"({"BaseService": {"HttpRetryLimit": 2, "HttpRetryResponseCodes": [503], "HttpRetryVerbs": ["POST"],
			"HttpRetryBackoffMaxSeconds": 0.05}})");
		Pair.Seed(SearchLobbyDocument("forest", {Pair.P1Text}, R"({"LEVEL_l":7,"MODE_s":"duel","SKILL_d":1500.0})", SearchDeployment, 3));
		Pair.Seed(SearchLobbyDocument("desert", {Pair.P1Text, Pair.P2Text}, R"({"LEVEL_l":12,"MODE_s":"coop","SKILL_d":1200.0})"));
		Pair.Seed(SearchLobbyDocument("cave", {Pair.P2Text}, R"({"LEVEL_l":9,"MODE_s":"solo"})", SearchDeployment, 3));
		Pair.Seed(SearchLobbyDocument("elsewhere", {Pair.P2Text}, R"({"LEVEL_l":8,"MODE_s":"solo"})", "other"));
		const auto LastBody = [&] {
			const std::vector<FLoggedRequest> Requests = Pair.LobbyRequests();
			return Requests.empty() ? std::string("none") : Requests.back().Body;
		};

		// A range on one key, then its lower bound replaced through another spelling.
		const QNV_HLobbySearch Range = Pair.NewSearch();
		ASSERT_EQ(SetSearchInt(Range, "Level", 5, QNV_ComparisonOp_GreaterThan), QNV_Success);
		ASSERT_EQ(SetSearchInt(Range, "level", 10, QNV_ComparisonOp_LessThan), QNV_Success);
		ASSERT_EQ(Pair.Find(Range, Pair.P1), QNV_Success);
		EXPECT_EQ(LastBody(), R"({"criteria":[{"key":"attributes.LEVEL_l","op":"GREATER_THAN","value":5},)"
							  R"({"key":"attributes.LEVEL_l","op":"LESS_THAN","value":10}],"maxResults":10})");
		EXPECT_EQ(FSearchPair::ResultIds(Range), (std::vector<std::string>{"forest", "cave"})) << "the other deployment's is dropped";
		ASSERT_EQ(SetSearchInt(Range, "LEVEL", 8, QNV_ComparisonOp_GreaterThan), QNV_Success);
		ASSERT_EQ(Pair.Find(Range, Pair.P1), QNV_Success);
		EXPECT_EQ(FSearchPair::ResultIds(Range), std::vector<std::string>{"cave"});

		// The upper bound removed, a minimum of free slots added.
		const QNV_LobbySearch_RemoveParameterOptions Remove{1, "LEVEL", QNV_ComparisonOp_LessThan};
		ASSERT_EQ(QNV_LobbySearch_RemoveParameter(Range, &Remove), QNV_Success);
		ASSERT_EQ(SetSearchInt(Range, "MinSlotsAvailable", 3, QNV_ComparisonOp_Equal), QNV_Success);
		ASSERT_EQ(Pair.Find(Range, Pair.P2), QNV_Success);
		EXPECT_EQ(LastBody(), R"({"criteria":[{"key":"attributes.LEVEL_l","op":"GREATER_THAN","value":8}],"openPlayersRequired":3,"maxResults":10})");
		EXPECT_EQ(FSearchPair::ResultIds(Range), std::vector<std::string>{"cave"});
		QNV_LobbySearch_Release(Range);

		// A distance sorts; one minimum of members counts as a search; the limit cuts.
		const QNV_HLobbySearch Near = Pair.NewSearch();
		ASSERT_EQ(SetSearchReal(Near, "Skill", 1250.5, QNV_ComparisonOp_Distance), QNV_Success);
		ASSERT_EQ(Pair.Find(Near, Pair.P1), QNV_Success);
		EXPECT_EQ(LastBody(), R"({"criteria":[],"sortBy":{"key":"attributes.SKILL_d","op":"DISTANCE","value":1250.5},"maxResults":10})");
		EXPECT_EQ(FSearchPair::ResultIds(Near), (std::vector<std::string>{"desert", "forest", "cave"}));
		ASSERT_EQ(SetSearchInt(Near, "mincurrentmembers", 2, QNV_ComparisonOp_GreaterThanOrEqual), QNV_Success);
		const QNV_LobbySearch_SetMaxResultsOptions One{1, 1};
		ASSERT_EQ(QNV_LobbySearch_SetMaxResults(Near, &One), QNV_Success);
		ASSERT_EQ(Pair.Find(Near, Pair.P1), QNV_Success);
		EXPECT_EQ(LastBody(),
			R"({"criteria":[],"sortBy":{"key":"attributes.SKILL_d","op":"DISTANCE","value":1250.5},"minCurrentPlayers":2,"maxResults":1})");
		EXPECT_EQ(FSearchPair::ResultIds(Near), std::vector<std::string>{"desert"});
		QNV_LobbySearch_Release(Near);

		// Any-of sends its pieces; the bucket is a member of the lobby's public part.
		const QNV_HLobbySearch Modes = Pair.NewSearch();
		ASSERT_EQ(SetSearchText(Modes, "Mode", ";duel;;solo;", QNV_ComparisonOp_AnyOf), QNV_Success);
		ASSERT_EQ(SetSearchText(Modes, "bucket", "eu", QNV_ComparisonOp_Equal), QNV_Success);
		ASSERT_EQ(Pair.Find(Modes, Pair.P1), QNV_Success);
		EXPECT_EQ(LastBody(), R"({"criteria":[{"key":"attributes.MODE_s","op":"ANY_OF","value":["duel","solo"]},)"
							  R"({"key":"bucket","op":"EQUAL","value":"eu"}],"maxResults":10})");
		EXPECT_EQ(FSearchPair::ResultIds(Modes), (std::vector<std::string>{"forest", "cave"}));

		// A retried request: the completion hears of the retry first, then the final result once.
		Script(Pair.Running, "POST", "/v1/deployment-1/lobbies/filter", R"([{"status": 503, "json": {}}])");
		FFindRecord Retried;
		Pair.Start(Modes, Pair.P1, Retried);
		ASSERT_TRUE(TickUntil(Pair.Running.Handle, [&] { return Retried.Calls() > 0 && Retried.Results.back() != QNV_OperationWillRetry; }, 20.0));
		EXPECT_EQ(Retried.Results, (std::vector<QNV_EResult>{QNV_OperationWillRetry, QNV_Success}));
		EXPECT_EQ(FSearchPair::ResultIds(Modes), (std::vector<std::string>{"forest", "cave"}));
		EXPECT_EQ(Pair.Usage(u"QNV_LobbySearch_Find", EApiUsageKind::Retry), 1u);
		QNV_LobbySearch_Release(Modes);
	});
}

TEST(LobbySearchAgainstEmulator, RefusalsComeOnALaterTickAndASearchInFlightHoldsItsParameters)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		FSearchPair Pair;
		Pair.Seed(SearchLobbyDocument("forest", {Pair.P1Text}, R"({"LEVEL_l":7})"));

		// The kind of search: none, both, or an id with parameters; then an unknown user.
		const QNV_HLobbySearch Empty = Pair.NewSearch();
		EXPECT_EQ(Pair.Find(Empty, Pair.P1), QNV_InvalidParameters);
		EXPECT_TRUE(Log.Contains("LogQNVLobby: Error: Search query is empty, search invalid."));
		ASSERT_EQ(SetSearchLobbyId(Empty, "forest"), QNV_Success);
		ASSERT_EQ(SetSearchTarget(Empty, Pair.P2), QNV_Success);
		EXPECT_EQ(Pair.Find(Empty, Pair.P1), QNV_InvalidParameters);
		EXPECT_TRUE(Log.Contains("LogQNVLobby: Error: Both lobby id and target user id cannot be set in the same search query."));
		QNV_LobbySearch_Release(Empty);
		const QNV_HLobbySearch Mixed = Pair.NewSearch();
		ASSERT_EQ(SetSearchLobbyId(Mixed, "forest"), QNV_Success);
		ASSERT_EQ(SetSearchInt(Mixed, "minslotsavailable", 1, QNV_ComparisonOp_Equal), QNV_Success);
		EXPECT_EQ(Pair.Find(Mixed, Pair.P1), QNV_InvalidParameters);
		EXPECT_TRUE(Log.Contains(
			"LogQNVLobby: Error: Search parameters cannot be set when a specific target user or lobby id has also been set."));
		QNV_LobbySearch_Release(Mixed);
		const QNV_HLobbySearch Stranger = Pair.NewSearch();
		ASSERT_EQ(SetSearchLobbyId(Stranger, "forest"), QNV_Success);
		EXPECT_EQ(Pair.Find(Stranger, reinterpret_cast<QNV_ProductUserId>(&Pair)), QNV_InvalidUser);
		QNV_LobbySearch_Release(Stranger);

		// A null handle completes inside the call.
		FFindRecord Inside;
		const QNV_LobbySearch_FindOptions FindOptions{1, Pair.P1};
		QNV_LobbySearch_Find(nullptr, &FindOptions, &Inside, OnSearchFound);
		EXPECT_EQ(Inside.Results, std::vector<QNV_EResult>{QNV_InvalidParameters});

		// In flight: a second Find and the setters of what it searches refuse; removal and the
		// limit still work; the first search completes as it was sent.
		const QNV_HLobbySearch Slow = Pair.NewSearch();
		ASSERT_EQ(SetSearchInt(Slow, "Level", 5, QNV_ComparisonOp_GreaterThan), QNV_Success);
		Script(Pair.Running, "POST", "/v1/deployment-1/lobbies/filter",
			R"([{"status": 200, "delay": 0.3, "json": {"sessions": [], "count": 0}}])");
		FFindRecord First;
		Pair.Start(Slow, Pair.P1, First);
		FFindRecord Second;
		Pair.Start(Slow, Pair.P1, Second);
		EXPECT_EQ(Pair.WaitFor(Second, 1), QNV_AlreadyPending);
		EXPECT_EQ(First.Calls(), 0) << "the first search still runs";
		EXPECT_EQ(SetSearchInt(Slow, "Level", 6, QNV_ComparisonOp_GreaterThan), QNV_AlreadyPending);
		EXPECT_EQ(SetSearchLobbyId(Slow, "forest"), QNV_AlreadyPending);
		EXPECT_EQ(SetSearchTarget(Slow, Pair.P2), QNV_AlreadyPending);
		const QNV_LobbySearch_RemoveParameterOptions Remove{1, "level", QNV_ComparisonOp_GreaterThan};
		EXPECT_EQ(QNV_LobbySearch_RemoveParameter(Slow, &Remove), QNV_Success);
		const QNV_LobbySearch_SetMaxResultsOptions Limit{1, 5};
		EXPECT_EQ(QNV_LobbySearch_SetMaxResults(Slow, &Limit), QNV_Success);
		EXPECT_EQ(Pair.WaitFor(First, 1), QNV_Success);
		EXPECT_TRUE(FSearchPair::ResultIds(Slow).empty());
		EXPECT_EQ(Pair.Usage(u"QNV_LobbySearch_Find", EApiUsageKind::Failure), 1u) << "the refused second Find";
		QNV_LobbySearch_Release(Slow);

		// Released before its answer: the answer comes and nothing is called.
		const QNV_HLobbySearch Dropped = Pair.NewSearch();
		ASSERT_EQ(SetSearchLobbyId(Dropped, "forest"), QNV_Success);
		ClearRequestLog(Pair.Running);
		Script(Pair.Running, "GET", "/v1/deployment-1/lobbies/forest", R"([{"status": 404, "delay": 0.2, "json": {}}])");
		FFindRecord Never;
		Pair.Start(Dropped, Pair.P1, Never);
		QNV_LobbySearch_Release(Dropped);
		EXPECT_TRUE(TickUntil(Pair.Running.Handle, [&] { return !Pair.Running.Tasks().HasPendingWork(); }, 20.0));
		QNV_Platform_Tick(Pair.Running.Handle);
		EXPECT_EQ(Pair.LobbyRequests().size(), 1u) << "the request went";
		EXPECT_EQ(Never.Calls(), 0);
	});
}

// In one process, so that a search handle may land where a released one lay: a filter search after
// a search for the user's own lobbies still goes out as a filter; and a search keeps no more
// lobbies than it asked for, whatever the service sends.
TEST(LobbySearchAgainstEmulator, ASearchGoesAsItsOwnSettingsSayAndKeepsAtMostItsMaximum)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		FSearchPair Pair;
		for (const char* Id : {"first", "second", "third"})
		{
			Pair.Seed(SearchLobbyDocument(Id, {Pair.P1Text}, "{}"));
		}
		for (int Round = 0; Round < 3; ++Round)
		{
			const QNV_HLobbySearch Mine = Pair.NewSearch(2);
			ASSERT_EQ(SetSearchTarget(Mine, Pair.P1), QNV_Success);
			ClearRequestLog(Pair.Running);
			ASSERT_EQ(Pair.Find(Mine, Pair.P1), QNV_Success);
			const std::vector<FLoggedRequest> ByUser = Pair.LobbyRequests();
			if (const FLoggedRequest* Get = OnlyRequest(ByUser))
			{
				EXPECT_EQ(Get->Method + " " + Get->Path, "GET /v1/deployment-1/lobbies/find/" + Pair.P1Text);
			}
			// The service lists all three of P1's lobbies; the search asked for two.
			EXPECT_EQ(FSearchPair::ResultIds(Mine), (std::vector<std::string>{"first", "second"})) << Round;
			QNV_LobbySearch_Release(Mine);

			const QNV_HLobbySearch Filter = Pair.NewSearch(2);
			ASSERT_EQ(SetSearchText(Filter, "bucket", "eu", QNV_ComparisonOp_Equal), QNV_Success);
			ClearRequestLog(Pair.Running);
			ASSERT_EQ(Pair.Find(Filter, Pair.P1), QNV_Success);
			const std::vector<FLoggedRequest> Filtered = Pair.LobbyRequests();
			if (const FLoggedRequest* Post = OnlyRequest(Filtered))
			{
				EXPECT_EQ(Post->Method + " " + Post->Path, "POST /v1/deployment-1/lobbies/filter") << Round;
			}
			EXPECT_EQ(FSearchPair::ResultIds(Filter).size(), 2u) << Round;
			QNV_LobbySearch_Release(Filter);
		}
		EXPECT_TRUE(Log.Contains("LogQNVLobby: Warning: Lobby search answered 3 lobbies, more than the 2 asked for; the rest are dropped"))
			<< Log.Text();
	});
}
} // namespace
