// Presence end to end through the C interface against the emulator: accounts logged in with the
// presence scope on one platform, their push connections to the messaging service, the presence
// service's PATCH and DELETE requests (read back through its documents control) and the updates
// it pushes to the publisher's friends. One scenario per child process.
#include "MessagingEmulatorSupport.h"
#include "Json/JsonVariant.h"
#include "Platform/RateLimiter.h"
#include "Platform/SubscriptionBroker.h"
#include "Presence/PresenceFeatureTypes.h"
#include "TestText.h"
#include "qnv_friends.h"
#include "qnv_presence.h"

#include <cstring>

using namespace MessagingEmulatorSupport;

namespace
{
// Short waits: a query is answered half a second after the connection is announced.
constexpr const char* PresenceSettings = "[PresenceClient]\nZelkConnectNotificationWaitTime=0.5\nPresenceQueryTimeoutSeconds=5\n";

// Starts each scenario from the same state: services are reset before the platform exists, and the
// request log is cleared after the configuration has arrived. A ProductSections text goes into the
// product document before the wait, so that the fetched configuration contains it.
FEmulatorPlatform StartPresencePlatform(const std::string& ExtraSettings = PresenceSettings, const std::string& ProductSections = std::string())
{
	UsePrivateDataHome();
	EmulatorControl("service/qnvauth/reset");
	EmulatorControl("service/presence/reset");
	EmulatorControl("service/friend/reset");
	FEmulatorPlatform Running = StartPlatform({"AccountsZelkId", "FriendZelkId=/friend"}, ExtraSettings, false, &MakeDefaultComponentFactory);
	if (!ProductSections.empty())
	{
		EmulatorControl("service/sdkconfig/set", "{\"document\": \"product\", \"client\": " + ProductSections + "}");
	}
	EXPECT_TRUE(WaitForSdkConfig(Running));
	// Requests made during start-up are dropped, so the scenarios can count from zero.
	ClearRequestLog(Running);
	return Running;
}

QNV_HPresence PresenceOf(const FEmulatorPlatform& Running)
{
	return QNV_Platform_GetPresenceInterface(Running.Handle);
}

// The friends service makes Other and Local friends through its invite and acceptance, as it
// would, and pushes its messages; ticks until Local's friends cache (and, with OtherId, Other's)
// shows the friendship.
void Befriend(const FEmulatorPlatform& Running, const std::string& Local, const std::string& Other, QNV_ZelkAccountId OtherId = nullptr)
{
	// Both calls take the same pair: Other invites Local, and the acceptance names that same
	// invitation.
	const std::string Pair = "{\"from\": \"" + Other + "\", \"to\": \"" + Local + "\"}";
	ServiceCall(Running, "friend/invite", Pair);
	ServiceCall(Running, "friend/accept", Pair);
	const QNV_ZelkAccountId LocalId = QNV_ZelkAccountId_FromString(Local.c_str());
	const QNV_ZelkAccountId TargetId = QNV_ZelkAccountId_FromString(Other.c_str());
	const QNV_Friends_GetStatusOptions Forward{QNV_FRIENDS_GETSTATUS_API_LATEST, LocalId, TargetId};
	const QNV_Friends_GetStatusOptions Backward{QNV_FRIENDS_GETSTATUS_API_LATEST, TargetId, LocalId};
	const QNV_HFriends Friends = QNV_Platform_GetFriendsInterface(Running.Handle);
	// The services push their messages, so the caches change only through ticks. Without OtherId
	// the backward check is left out; that is for a friend who has no login on this platform and
	// so no friends cache here. On a timeout ASSERT_TRUE leaves this helper, not the calling
	// scenario.
	ASSERT_TRUE(TickUntil(Running.Handle, [&] {
		return QNV_Friends_GetStatus(Friends, &Forward) == QNV_FS_Friends && (!OtherId || QNV_Friends_GetStatus(Friends, &Backward) == QNV_FS_Friends);
	}));
}

// The raw bodies of the account's presence requests in order ("" for a DELETE).
std::vector<std::string> PresenceBodies(const FEmulatorPlatform& Running, const std::string& Account)
{
	// Asks the emulator anew on every call, so it can be polled inside TickUntil. The answer holds
	// an object "bodies" with a list of texts per account, and the texts are appended in the order
	// given.
	const std::string Answer = ServiceCall(Running, "presence/documents", "{\"accountId\": \"" + Account + "\"}");
	FJsonVariant Root;
	std::vector<std::string> Bodies;
	// An answer that cannot be parsed gives an empty list, which a polling caller sees as "nothing
	// published yet".
	if (!ParseJsonUtf8(Answer.data(), static_cast<int32>(Answer.size()), Root))
	{
		return Bodies;
	}
	TStrongPtr<FJsonObject> Object;
	FJsonVariant::TryGetAlternative4(Root, Object);
	TStrongPtr<FJsonObject> ByAccount;
	FJsonVariant::TryGetAlternative4(JsonObjectGetField(*Object, FStringView(u"bodies")), ByAccount);
	FJsonVariant::VisitFields(*ByAccount, [&](FStringView, const FJsonVariant& List) {
		TArray<FString> Texts;
		JsonArrayToStringArray(List, Texts);
		for (const FString& Text : Texts)
		{
			Bodies.push_back(Utf8Of(Text));
		}
		return true;
	});
	return Bodies;
}

// Keeps every result in order instead of the last one. A single call can report twice
// (QNV_OperationWillRetry, then the outcome), and several calls may share one recorder. It must
// live until the awaited callbacks have run.
struct FSetPresenceRecorder
{
	std::vector<QNV_EResult> Results;
	static void QNV_CALL OnDone(const QNV_Presence_SetPresenceCallbackInfo* Info)
	{
		static_cast<FSetPresenceRecorder*>(Info->ClientData)->Results.push_back(Info->ResultCode);
	}
};

struct FChangedRecorder
{
	// The first id is the account that was told, the second the account whose presence changed:
	// (B, A) means that B heard of A.
	std::vector<std::pair<QNV_ZelkAccountId, QNV_ZelkAccountId>> Pairs;
	static void QNV_CALL OnChanged(const QNV_Presence_PresenceChangedCallbackInfo* Info)
	{
		static_cast<FChangedRecorder*>(Info->ClientData)->Pairs.emplace_back(Info->LocalUserId, Info->PresenceUserId);
	}
};

// Sets the status, rich text and data records of Account's presence in one modification.
void SetPresence(const FEmulatorPlatform& Running, QNV_ZelkAccountId Account, FSetPresenceRecorder& Recorder, int32_t Status,
	const char* RichText, std::vector<QNV_Presence_DataRecord> Records = {})
{
	// Runs the whole sequence of a change: create a modification, fill it, hand it over and
	// release it. The outcome arrives later through Recorder, which the caller has to keep alive
	// and wait on.
	QNV_Presence_CreatePresenceModificationOptions CreateOptions{1, Account};
	QNV_HPresenceModification Modification = nullptr;
	ASSERT_EQ(QNV_Presence_CreatePresenceModification(PresenceOf(Running), &CreateOptions, &Modification), QNV_Success);
	QNV_PresenceModification_SetStatusOptions StatusOptions{1, static_cast<QNV_Presence_EStatus>(Status)};
	EXPECT_EQ(QNV_PresenceModification_SetStatus(Modification, &StatusOptions), QNV_Success);
	// Null leaves the rich text out of the modification, so the text set earlier stays in force.
	// That is not the same as setting an empty one.
	if (RichText)
	{
		QNV_PresenceModification_SetRawRichTextOptions TextOptions{1, RichText};
		EXPECT_EQ(QNV_PresenceModification_SetRawRichText(Modification, &TextOptions), QNV_Success);
	}
	// Records are added to those the account already has, so an empty list means "no change", not
	// "remove them".
	if (!Records.empty())
	{
		QNV_PresenceModification_SetDataOptions DataOptions{1, static_cast<int32_t>(Records.size()), Records.data()};
		EXPECT_EQ(QNV_PresenceModification_SetData(Modification, &DataOptions), QNV_Success);
	}
	QNV_Presence_SetPresenceOptions Options{1, Account, Modification};
	QNV_Presence_SetPresence(PresenceOf(Running), &Options, &Recorder, &FSetPresenceRecorder::OnDone);
	// Released straight after the call, before the callback: the client does not need the handle
	// once QNV_Presence_SetPresence has returned.
	QNV_PresenceModification_Release(Modification);
}

// The raw string keeps the backslashes, because this text stands inside a JSON string of the body,
// where its quotes are escaped. It equals JoinText() without arguments.
const std::string EmptyJoin = R"({\"version\":2})";

// The whole body of the first update an account publishes: online, no text, no records, and the
// reserved members of the platform, whose name goes out upper-cased as PlatformName.
std::string FirstUpdateBody(const FEmulatorPlatform& Running, const std::string& PlatformName)
{
	// The result is compared as text, not as parsed JSON, so the order of the members and the
	// absence of spaces are part of what is checked. The store, version and product name are read
	// from the running platform instead of being written out here.
	return R"({"status":"online","activity":{"value":""},"props":{"QNV_Platform":")" + PlatformName + R"(","QNV_IntegratedPlatform":")"
		+ Utf8Of(Running.Platform->GetStoreIdentifierText()) + R"(","QNV_ProductVersion":")" + Utf8Of(Running.Platform->GetProductVersion())
		+ R"(","QNV_ProductName":")" + Utf8Of(Running.Platform->GetProductName()) + R"(","QNV_Session":")" + EmptyJoin
		+ R"(","QNV_Lobby":")" + EmptyJoin + R"("},"conn":{"props":{}}})";
}

// The platform name of the account's own presence, as the game copies it.
std::string OwnPlatformName(const FEmulatorPlatform& Running, QNV_ZelkAccountId Account)
{
	// The account is both the one asking and the one asked about, so this reads the locally kept
	// presence, not a request body.
	QNV_Presence_CopyPresenceOptions CopyOptions{3, Account, Account};
	QNV_Presence_Info* Info = nullptr;
	if (QNV_Presence_CopyPresence(PresenceOf(Running), &CopyOptions, &Info) != QNV_Success)
	{
		// The placeholder texts here and for a null name let a comparison fail with a readable
		// reason instead of crashing on a null pointer.
		return "<no presence>";
	}
	const std::string Name = Info->Platform ? Info->Platform : "<null>";
	QNV_Presence_Info_Release(Info);
	return Name;
}

// Two accounts share one platform, so the same process can act for A and look through B's eyes.
// The steps build on each other: first publications, friendship, A's change reaching B, B going
// offline, and the release.
TEST(PresenceAgainstEmulator, TwoFriendsSeeEachOthersPresence)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartPresencePlatform();
		FLoginRecorder RecorderA;
		FLoginRecorder RecorderB;
		const std::string A = LogInScopedAccount(Running, RecorderA, "presence-a");
		const std::string B = LogInScopedAccount(Running, RecorderB, "presence-b");
		const QNV_ZelkAccountId IdA = QNV_ZelkAccountId_FromString(A.c_str());
		const QNV_ZelkAccountId IdB = QNV_ZelkAccountId_FromString(B.c_str());
		FChangedRecorder Changed;
		QNV_Presence_AddNotifyOnPresenceChangedOptions NotifyOptions{1};
		// 0 is the id of a failed registration.
		ASSERT_NE(QNV_Presence_AddNotifyOnPresenceChanged(PresenceOf(Running), &NotifyOptions, &Changed, &FChangedRecorder::OnChanged), 0u);

		// Each connected message publishes once, on the account's own connection.
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return PresenceBodies(Running, A).size() == 1 && PresenceBodies(Running, B).size() == 1; }));
		const std::string First = PresenceBodies(Running, A)[0];
		EXPECT_EQ(First, FirstUpdateBody(Running, "LINUX"));
		EXPECT_EQ(OwnPlatformName(Running, IdA), "LINUX");
		// Each went to the account's own connection with the account's own token.
		for (const auto& [Text, Id] : {std::make_pair(A, IdA), std::make_pair(B, IdB)})
		{
			std::vector<FLoggedRequest> Own;
			for (const FLoggedRequest& Request : LoggedRequests(Running, "/presence/"))
			{
				// The account id is matched with the slashes around it and the word that follows,
				// so one account's text cannot match elsewhere in the path.
				if (Request.Path.find("/" + Text + "/presence/") != std::string::npos)
				{
					Own.push_back(Request);
				}
			}
			ASSERT_EQ(Own.size(), 1u) << Text;
			EXPECT_EQ(Own[0].Method, "PATCH");
			const std::string Connection = ConnectionIdOf(Running, Id);
			ASSERT_FALSE(Connection.empty());
			// Takes the last characters of the path, one more than the connection id has, so the
			// slash is compared too. A longer id that merely ends in the same characters would
			// fail.
			EXPECT_EQ(Own[0].Path.substr(Own[0].Path.size() - Connection.size() - 1), "/" + Connection);
			EXPECT_EQ(Own[0].Header("Authorization"), "Bearer " + CopyToken(Running, Id).Access);
		}
		// Friends from now on, so that A's next update is the first B hears of.
		Befriend(Running, B, A, IdA);
		// Drops what was recorded while the accounts connected and became friends, so that the
		// pairs below can come only from A's next change.
		Changed.Pairs.clear();

		// A: Away, a rich text and a record; B hears of it on a later tick.
		FSetPresenceRecorder Done;
		SetPresence(Running, IdA, Done, QNV_PS_Away, "In a match", {{1, "level", "7"}});
		EXPECT_TRUE(Done.Results.empty()) << "the result comes from the update cycle";
		// The result and the notification are awaited together because the scenario does not
		// depend on which comes first.
		ASSERT_TRUE(TickUntil(Running.Handle, [&] {
			return !Done.Results.empty()
				&& std::find(Changed.Pairs.begin(), Changed.Pairs.end(), std::make_pair(IdB, IdA)) != Changed.Pairs.end();
		}));
		EXPECT_EQ(Done.Results, std::vector<QNV_EResult>{QNV_Success});
		// A's own listener entry is checked as well: an account is told about changes to its own
		// presence.
		ASSERT_TRUE(TickUntil(Running.Handle,
			[&] { return std::find(Changed.Pairs.begin(), Changed.Pairs.end(), std::make_pair(IdA, IdA)) != Changed.Pairs.end(); }));
		const std::vector<std::string> Bodies = PresenceBodies(Running, A);
		// One body from connecting and one from this change, so becoming friends published
		// nothing.
		ASSERT_EQ(Bodies.size(), 2u);
		// rfind with position 0 looks at the start alone and is 0 on a match, which makes it a
		// starts-with test. The game's own record comes before the reserved QNV_ members.
		EXPECT_EQ(Bodies[1].rfind(R"({"status":"away","activity":{"value":"In a match"},"props":{"level":"7","QNV_Platform":"LINUX","QNV_)", 0), 0u)
			<< Bodies[1];

		QNV_Presence_CopyPresenceOptions CopyOptions{3, IdB, IdA};
		QNV_Presence_Info* Info = nullptr;
		ASSERT_EQ(QNV_Presence_CopyPresence(PresenceOf(Running), &CopyOptions, &Info), QNV_Success);
		EXPECT_EQ(Info->Status, QNV_PS_Away);
		EXPECT_STREQ(Info->RichText, "In a match");
		// One record, although the body carried the reserved QNV_ members too: those are not
		// listed as records, and some of them show up as fields such as ProductName.
		ASSERT_EQ(Info->RecordsCount, 1);
		EXPECT_STREQ(Info->Records[0].Key, "level");
		EXPECT_STREQ(Info->Records[0].Value, "7");
		EXPECT_STRNE(Info->ProductName, "");
		EXPECT_STRNE(Info->IntegratedPlatform, "");
		QNV_Presence_Info_Release(Info);
		// The same copy requested as version 1 leaves the two later fields null, so a caller with
		// the older options must not read them.
		CopyOptions.ApiVersion = 1;
		ASSERT_EQ(QNV_Presence_CopyPresence(PresenceOf(Running), &CopyOptions, &Info), QNV_Success);
		EXPECT_EQ(Info->ProductName, nullptr);
		EXPECT_EQ(Info->IntegratedPlatform, nullptr);
		QNV_Presence_Info_Release(Info);

		// B goes offline; the release then deletes A's presence alone.
		FSetPresenceRecorder Offline;
		// B's presence is deleted here, while the platform is still running, so the release has
		// nothing left to delete for B.
		SetPresence(Running, IdB, Offline, QNV_PS_Offline, nullptr);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Offline.Results.empty(); }));
		const auto Deletes = [&](const std::string& Account) {
			size_t Count = 0;
			for (const FLoggedRequest& Request : LoggedRequests(Running, "/presence/"))
			{
				// The comparison is added as 0 or 1, so Count grows by one for each DELETE on the
				// account's path.
				Count += Request.Method == "DELETE" && Request.Path.find("/" + Account + "/presence/") != std::string::npos;
			}
			return Count;
		};
		EXPECT_EQ(Deletes(B), 1u);
		EXPECT_EQ(Deletes(A), 0u);
		// The shutdown is spelled out instead of using StopPlatform, because the request log has
		// to be read between the release and QNV_Shutdown. The clock and the scenario's own
		// platform reference are let go before the handle is released.
		Running.Platform->SetClock(nullptr);
		Running.Platform.Reset();
		QNV_Platform_Release(Running.Handle);
		EXPECT_EQ(Deletes(A), 1u);
		EXPECT_EQ(Deletes(B), 1u);
		EXPECT_EQ(QNV_Shutdown(), QNV_Success);
		std::remove(Running.SettingsPath.c_str());
	});
}

TEST(PresenceAgainstEmulator, EqualPresenceIsSkippedAndACaseChangeIsSent)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartPresencePlatform();
		FCapturedLogLines Log;
		FLoginRecorder Recorder;
		const std::string A = LogInScopedAccount(Running, Recorder, "presence-skip");
		const QNV_ZelkAccountId IdA = QNV_ZelkAccountId_FromString(A.c_str());
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return PresenceBodies(Running, A).size() == 1; }));

		// Two calls in one tick: one PATCH, both callers answered together.
		FSetPresenceRecorder Both;
		// No tick runs between the two calls, so they fall into one update cycle. The second
		// passes no text and must not wipe the first one's. Two bodies in total are then the
		// publication at connecting and this joint one.
		SetPresence(Running, IdA, Both, QNV_PS_Online, "In a match");
		SetPresence(Running, IdA, Both, QNV_PS_Online, nullptr, {{1, "map", "harbour"}});
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Both.Results.size() == 2; }));
		EXPECT_EQ(Both.Results, (std::vector<QNV_EResult>{QNV_Success, QNV_Success}));
		EXPECT_EQ(PresenceBodies(Running, A).size(), 2u);

		FSetPresenceRecorder Same;
		// Status and text equal what is already published, and the record "map" is untouched, so
		// nothing is sent. The caller still gets QNV_Success, and the number of bodies stays at 2.
		SetPresence(Running, IdA, Same, QNV_PS_Online, "In a match");
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Same.Results.empty(); }));
		EXPECT_EQ(Same.Results, std::vector<QNV_EResult>{QNV_Success});
		EXPECT_EQ(PresenceBodies(Running, A).size(), 2u);
		EXPECT_TRUE(Log.Contains("LogQNVPresence: Log: Skipping updating Presence to Online. Requested Presence is the same as the current one."))
			<< Log.Text();

		FSetPresenceRecorder Lower;
		// Only the first letter differs from the published text. A comparison without regard to
		// case would skip this update and leave two bodies instead of three.
		SetPresence(Running, IdA, Lower, QNV_PS_Online, "in a match");
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Lower.Results.empty(); }));
		EXPECT_EQ(Lower.Results, std::vector<QNV_EResult>{QNV_Success});
		const std::vector<std::string> Bodies = PresenceBodies(Running, A);
		ASSERT_EQ(Bodies.size(), 3u);
		EXPECT_NE(Bodies[2].find(R"("activity":{"value":"in a match"})"), std::string::npos) << Bodies[2];

		// A record "QNV_PlatformPresence" stays in the cache and never goes out.
		FSetPresenceRecorder Hidden;
		// The change does lead to a request, the fourth body, but that body leaves the record out.
		// The copy further down shows that the local presence has it.
		SetPresence(Running, IdA, Hidden, QNV_PS_Online, nullptr, {{1, "QNV_PlatformPresence", "console"}});
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Hidden.Results.empty(); }));
		for (const std::string& Body : PresenceBodies(Running, A))
		{
			EXPECT_EQ(Body.find("QNV_PlatformPresence"), std::string::npos) << Body;
		}
		QNV_Presence_CopyPresenceOptions CopyOptions{3, IdA, IdA};
		QNV_Presence_Info* Info = nullptr;
		ASSERT_EQ(QNV_Presence_CopyPresence(PresenceOf(Running), &CopyOptions, &Info), QNV_Success);
		bool bFound = false;
		for (int32_t Index = 0; Index < Info->RecordsCount; ++Index)
		{
			bFound = bFound || std::strcmp(Info->Records[Index].Key, "QNV_PlatformPresence") == 0;
		}
		EXPECT_TRUE(bFound);
		QNV_Presence_Info_Release(Info);

		// Offline deletes once; again it is already offline.
		FSetPresenceRecorder Offline;
		SetPresence(Running, IdA, Offline, QNV_PS_Offline, nullptr);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Offline.Results.empty(); }));
		// The second call finds the presence already offline. It is answered with QNV_Success like
		// the first but sends no request.
		SetPresence(Running, IdA, Offline, QNV_PS_Offline, nullptr);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Offline.Results.size() == 2; }));
		EXPECT_EQ(Offline.Results, (std::vector<QNV_EResult>{QNV_Success, QNV_Success}));
		const std::vector<std::string> AfterOffline = PresenceBodies(Running, A);
		// The five entries are the publication at connecting, the joint update, the change of
		// case, the hidden record's update and one DELETE. A second DELETE would make six.
		ASSERT_EQ(AfterOffline.size(), 5u);
		EXPECT_EQ(AfterOffline[4], "");
		EXPECT_TRUE(Log.HasLineContaining("LogQNVPresence: Log: Attempted to set Presence to Offline, but was already offline.")) << Log.Text();
		StopPlatform(Running);
	});
}

TEST(PresenceAgainstEmulator, LogoutDeletesAndTheNextLoginPublishesAtOnce)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartPresencePlatform();
		FCapturedLogLines Log;
		FLoginRecorder Recorder;
		const std::string A = LogInScopedAccount(Running, Recorder, "presence-logout");
		const QNV_ZelkAccountId IdA = QNV_ZelkAccountId_FromString(A.c_str());
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return PresenceBodies(Running, A).size() == 1; })) << Log.Text();
		// The DELETE went out before the logout's callback.
		ASSERT_TRUE(Logout(Running, Recorder, IdA));
		// Read without another tick after the logout's callback, so the DELETE must already have
		// reached the service.
		std::vector<std::string> Bodies = PresenceBodies(Running, A);
		ASSERT_EQ(Bodies.size(), 2u);
		EXPECT_EQ(Bodies[1], "");
		StopPlatform(Running);
	});
}

// An override of the platform name, typed in mixed case, is published and kept upper-cased, as the
// configuration fetch sends it.
TEST(PresenceAgainstEmulator, AnOverriddenPlatformNameIsPublishedUpperCased)
{
	EXPECT_SCENARIO([] {
		// PresenceSettings ends in a newline, so further text can be appended: here a new section,
		// in other scenarios more keys of its last section, [PresenceClient].
		FEmulatorPlatform Running = StartPresencePlatform(std::string(PresenceSettings) + "[DEVERE]\nPlatformNameOverride=Arcade-x1\n");
		FLoginRecorder Recorder;
		const std::string A = LogInScopedAccount(Running, Recorder, "presence-platform-name");
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return PresenceBodies(Running, A).size() == 1; }));
		// The override has to show up in two places: in the published body and in the account's
		// own copy of its presence.
		EXPECT_EQ(PresenceBodies(Running, A)[0], FirstUpdateBody(Running, "ARCADE-X1"));
		EXPECT_EQ(OwnPlatformName(Running, QNV_ZelkAccountId_FromString(A.c_str())), "ARCADE-X1");
		StopPlatform(Running);
	});
}

TEST(PresenceAgainstEmulator, AConnectionIdTravelsAsOnePathSegment)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartPresencePlatform();
		// Has to be set before the login, which opens the connection that receives this id.
		Messaging(Running, "next-connection-id", R"({"connectionId": "conn/with?odd"})");
		FLoginRecorder Recorder;
		const std::string A = LogInScopedAccount(Running, Recorder, "presence-segment");
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return PresenceBodies(Running, A).size() == 1; }));
		const std::string Documents = ServiceCall(Running, "presence/documents", "{\"accountId\": \"" + A + "\"}");
		// Unescaped, the slash would split the id into two path segments and the question mark
		// would start the query. The service finding the whole id under "id" shows that both were
		// escaped.
		EXPECT_NE(Documents.find(R"("id": "conn/with?odd")"), std::string::npos) << Documents;
		StopPlatform(Running);
	});
}

TEST(PresenceAgainstEmulator, AQueryAnswersAFriendOfflineAndANonFriendNotFound)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartPresencePlatform();
		FLoginRecorder Recorder;
		const std::string A = LogInScopedAccount(Running, Recorder, "presence-query");
		const QNV_ZelkAccountId IdA = QNV_ZelkAccountId_FromString(A.c_str());
		// A friend the service knows, who never logged in.
		const std::string FriendText = "0a0b0c0d0e0f0a0b0c0d0e0f0a0b0c0d";
		// Neither id belongs to an account logged in here. The difference is the friendship made
		// below with Friend, and it alone decides between the two answers.
		const QNV_ZelkAccountId Friend = QNV_ZelkAccountId_FromString(FriendText.c_str());
		const QNV_ZelkAccountId Stranger = QNV_ZelkAccountId_FromString("0d0c0b0a0d0c0b0a0d0c0b0a0d0c0b0a");
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return PresenceBodies(Running, A).size() == 1; }));
		// OtherId is left out because Friend has no login on this platform, so waiting for that
		// side's cache would run into the timeout.
		Befriend(Running, A, FriendText);
		struct FQuery
		{
			std::vector<QNV_EResult> Results;
			static void QNV_CALL OnDone(const QNV_Presence_QueryPresenceCallbackInfo* Info)
			{
				static_cast<FQuery*>(Info->ClientData)->Results.push_back(Info->ResultCode);
			}
		} FriendQuery, StrangerQuery;
		// The same options object serves both queries. Changing the target after the first call
		// works because the call has read it by the time it returns.
		QNV_Presence_QueryPresenceOptions Options{1, IdA, Friend};
		QNV_Presence_QueryPresence(PresenceOf(Running), &Options, &FriendQuery, &FQuery::OnDone);
		Options.TargetUserId = Stranger;
		QNV_Presence_QueryPresence(PresenceOf(Running), &Options, &StrangerQuery, &FQuery::OnDone);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !FriendQuery.Results.empty() && !StrangerQuery.Results.empty(); }));
		// Nothing is known about the friend's presence, and that is answered as success with an
		// offline presence, not as an error. A stranger gets QNV_NotFound.
		EXPECT_EQ(FriendQuery.Results, std::vector<QNV_EResult>{QNV_Success});
		EXPECT_EQ(StrangerQuery.Results, std::vector<QNV_EResult>{QNV_NotFound});
		QNV_Presence_CopyPresenceOptions CopyOptions{1, IdA, Friend};
		QNV_Presence_Info* Info = nullptr;
		ASSERT_EQ(QNV_Presence_CopyPresence(PresenceOf(Running), &CopyOptions, &Info), QNV_Success);
		EXPECT_EQ(Info->Status, QNV_PS_Offline);
		EXPECT_EQ(Info->RecordsCount, 0);
		// With no records the array pointer is null, so a caller has to go by RecordsCount before
		// it reads.
		EXPECT_EQ(Info->Records, nullptr);
		QNV_Presence_Info_Release(Info);
		// No presence query reaches the service: its one request is the connected message's PATCH.
		const std::vector<FLoggedRequest> Requests = LoggedRequests(Running, "/presence/");
		ASSERT_EQ(Requests.size(), 1u);
		EXPECT_EQ(Requests[0].Method, "PATCH");
		StopPlatform(Running);
	});
}

// The requests of the presence service in order, as the emulator logged them: "PATCH" or "DELETE".
std::vector<std::string> PresenceVerbs(const FEmulatorPlatform& Running)
{
	// Counts the requests of all accounts together, unlike PresenceBodies, which asks for one
	// account. A scenario with two accounts therefore waits for two entries after connecting.
	std::vector<std::string> Verbs;
	for (const FLoggedRequest& Request : LoggedRequests(Running, "/presence/"))
	{
		Verbs.push_back(Request.Method);
	}
	return Verbs;
}

// A fresh account of the account service and its password login, which a scenario may repeat.
struct FAccountLogin
{
	// Kept together so that a scenario can log the same account in twice. Account is the id text
	// that the service gave out.
	std::string Username;
	std::string Password;
	std::string Account;
};

FAccountLogin AddAccount(const FEmulatorPlatform& Running, const std::string& Name)
{
	// The client is registered before the account is added. RunId() in the username keeps the
	// accounts of separate runs apart.
	AccountService(Running, "clients/add", R"({"id": "client-id", "secret": "client-secret"})");
	FAccountLogin Login;
	Login.Username = Name + "-" + RunId() + "@example.invalid";
	Login.Password = Name + "-pass";
	Login.Account = JsonMember(
		AccountService(Running, "accounts/add", "{\"username\": \"" + Login.Username + "\", \"password\": \"" + Login.Password + "\"}"), u"id");
	return Login;
}

bool LogIn(const FEmulatorPlatform& Running, FLoginRecorder& Recorder, const FAccountLogin& Account)
{
	// Asks for the presence scope besides the basic profile, since these scenarios need a login
	// that may publish presence.
	return Login(Running, Recorder, Credentials(QNV_LCT_Password, Account.Username.c_str(), Account.Password.c_str()),
		QNV_AUTH_LOGIN_API_LATEST, QNV_AS_BasicProfile | QNV_AS_Presence);
}

TEST(PresenceAgainstEmulator, ASecondLoginPublishesAtItsConnectedMessage)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartPresencePlatform();
		FLoginRecorder Recorder;
		// Uses AddAccount and LogIn because the same credentials are needed twice.
		const FAccountLogin A = AddAccount(Running, "presence-relogin");
		ASSERT_TRUE(LogIn(Running, Recorder, A));
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return PresenceVerbs(Running).size() == 1; }));
		// The callback of the logout comes after its DELETE, so the second login below starts from
		// a deleted presence and the order of the three requests is fixed.
		ASSERT_TRUE(Logout(Running, Recorder, QNV_ZelkAccountId_FromString(A.Account.c_str())));
		ASSERT_TRUE(LogIn(Running, Recorder, A));
		// The logout deleted the presence: the new connection publishes it at once, not a minute later.
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return PresenceVerbs(Running).size() == 3; }));
		EXPECT_EQ(PresenceVerbs(Running), (std::vector<std::string>{"PATCH", "DELETE", "PATCH"}));
		StopPlatform(Running);
	});
}

TEST(PresenceAgainstEmulator, AFailedUpdateIsSentAgainBySameRequest)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartPresencePlatform();
		FLoginRecorder Recorder;
		const std::string A = LogInScopedAccount(Running, Recorder, "presence-failed");
		const QNV_ZelkAccountId IdA = QNV_ZelkAccountId_FromString(A.c_str());
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return PresenceVerbs(Running).size() == 1; }));
		// The list holds one answer, so the next PATCH gets the 500 and later ones are handled
		// normally.
		Script(Running, "PATCH", "/presence/v1/{ns}/{accountId}/presence/{connectionId}",
			R"([{"status": 500, "json": {"errorCode": "errors.com.zelkgames.common.server_error", "errorMessage": "down", "numericErrorCode": 1000}}])");
		FSetPresenceRecorder Failed;
		SetPresence(Running, IdA, Failed, QNV_PS_Away, "In a match");
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Failed.Results.empty(); }));
		// One result and no announcement of a retry: with the settings of this scenario, a 500
		// ends the update at once.
		ASSERT_EQ(Failed.Results.size(), 1u);
		EXPECT_NE(Failed.Results[0], QNV_Success);
		FSetPresenceRecorder Again;
		// The same values as in the failed call. They must not be taken for the current presence
		// and skipped, because the service did not accept them.
		SetPresence(Running, IdA, Again, QNV_PS_Away, "In a match");
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Again.Results.empty(); }));
		EXPECT_EQ(Again.Results, std::vector<QNV_EResult>{QNV_Success});
		// The requests are the one at connecting, the failed one and the repeated one. A hidden
		// retry or a skipped repeat would change the number.
		EXPECT_EQ(PresenceVerbs(Running), (std::vector<std::string>{"PATCH", "PATCH", "PATCH"}));

		// The same for a deletion: Offline answered 500 is deleted again when Offline is set again.
		Script(Running, "DELETE", "/presence/v1/{ns}/{accountId}/presence/{connectionId}",
			R"([{"status": 500, "json": {"errorCode": "errors.com.zelkgames.common.server_error", "errorMessage": "down", "numericErrorCode": 1000}}])");
		FSetPresenceRecorder FailedOffline;
		// A deletion answered with an error must not leave the account counted as offline.
		// Otherwise the next call would be treated as "already offline" and send nothing.
		SetPresence(Running, IdA, FailedOffline, QNV_PS_Offline, nullptr);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !FailedOffline.Results.empty(); }));
		ASSERT_EQ(FailedOffline.Results.size(), 1u);
		EXPECT_NE(FailedOffline.Results[0], QNV_Success);
		FSetPresenceRecorder OfflineAgain;
		SetPresence(Running, IdA, OfflineAgain, QNV_PS_Offline, nullptr);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !OfflineAgain.Results.empty(); }));
		EXPECT_EQ(OfflineAgain.Results, std::vector<QNV_EResult>{QNV_Success});
		EXPECT_EQ(PresenceVerbs(Running), (std::vector<std::string>{"PATCH", "PATCH", "PATCH", "DELETE", "DELETE"}));
		StopPlatform(Running);
	});
}

TEST(PresenceAgainstEmulator, ARetriedUpdateAnnouncesTheRetryFirst)
{
	EXPECT_SCENARIO([] {
		// Retries are switched on for a 503 on PATCH. The small backoff limit here and the
		// "Retry-After" of 0 in the scripted answer keep the wait short.
		FEmulatorPlatform Running = StartPresencePlatform(PresenceSettings,
			R"({"BaseService": {"HttpRetryLimit": 2, "HttpRetryResponseCodes": [503], "HttpRetryVerbs": ["PATCH"], "HttpRetryBackoffMaxSeconds": 0.05}})");
		FLoginRecorder Recorder;
		const std::string A = LogInScopedAccount(Running, Recorder, "presence-retry");
		const QNV_ZelkAccountId IdA = QNV_ZelkAccountId_FromString(A.c_str());
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return PresenceVerbs(Running).size() == 1; }));
		Script(Running, "PATCH", "/presence/v1/{ns}/{accountId}/presence/{connectionId}",
			R"([{"status": 503, "headers": {"Retry-After": "0"}, "body": "busy"}])");
		FSetPresenceRecorder Done;
		SetPresence(Running, IdA, Done, QNV_PS_Away, nullptr);
		// A single call is answered twice: first that the operation will be retried, then with the
		// outcome. Code that frees its client data at the first callback would be wrong here, so
		// the recorder stays until both have come.
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Done.Results.size() == 2; }));
		EXPECT_EQ(Done.Results, (std::vector<QNV_EResult>{QNV_OperationWillRetry, QNV_Success}));
		StopPlatform(Running);
	});
}

// Payloads pushed raw to B about A, after A's own publication reached B: each row's exact log line
// (or none) and whether B's cached record of A is replaced.
TEST(PresenceAgainstEmulator, PushedPayloadsTable)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartPresencePlatform();
		FLoginRecorder RecorderA;
		FLoginRecorder RecorderB;
		const std::string A = LogInScopedAccount(Running, RecorderA, "presence-pushed-a");
		const std::string B = LogInScopedAccount(Running, RecorderB, "presence-pushed-b");
		const QNV_ZelkAccountId IdA = QNV_ZelkAccountId_FromString(A.c_str());
		const QNV_ZelkAccountId IdB = QNV_ZelkAccountId_FromString(B.c_str());
		// Both connected (each published once) before A's update goes to B.
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return PresenceVerbs(Running).size() == 2; }));
		Befriend(Running, B, A, IdA);
		FSetPresenceRecorder Done;
		SetPresence(Running, IdA, Done, QNV_PS_Away, "Kept");
		// Asks from B's side whether a presence of A is known, so the table starts with an entry
		// for its payloads to replace.
		QNV_Presence_HasPresenceOptions HasOptions{1, IdB, IdA};
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return QNV_Presence_HasPresence(PresenceOf(Running), &HasOptions) == QNV_TRUE; }));

		// Reads A's text as B sees it. A failed copy gives "?", which matches none of the expected
		// texts, so TickUntil goes on waiting. The text is copied out before Info is released.
		const auto RichTextOfA = [&] {
			QNV_Presence_CopyPresenceOptions Options{3, IdB, IdA};
			QNV_Presence_Info* Info = nullptr;
			std::string Text = QNV_Presence_CopyPresence(PresenceOf(Running), &Options, &Info) == QNV_Success ? Info->RichText : "?";
			QNV_Presence_Info_Release(Info);
			return Text;
		};
		EXPECT_EQ(RichTextOfA(), "Kept");
		// Shared by three rows and also used below as a marker: a row with another LogLine, or
		// none, must not log that the message could not be read.
		const std::string Deserialize = "LogQNVPresence: Warning: FPresenceClient::HandlePresenceMessage - Unable to deserialize presence message.";
		// Ends inside the open quotes of the rich text. A row appends its text and then closes the
		// string, the objects and the list itself.
		const std::string Entry = R"({"ns": "d", "status": "away", "activity": {"value": ")";
		struct FPushRow
		{
			const char* Name;
			std::string Payload;
			std::string LogLine;
			std::string RichTextAfter;
		};
		// 256 characters, one more than the 255 units that the row's name gives as the limit.
		const std::string Long(256, 'x');
		// The rows run in order on one cached record, so RichTextAfter depends on the rows before.
		// Refused payloads leave "Kept". The lobby row logs an error but still replaces the text,
		// because only the lobby part is dropped. The last row tells B about B itself, so A's text
		// stays "Capitals".
		const std::vector<FPushRow> Rows = {
			{"a status word outside the list", "{\"accountId\": \"" + A + R"(", "status": "busy", "perNs": []})", Deserialize, "Kept"},
			{"not JSON", "not json", Deserialize, "Kept"},
			{"a rich text over 255 units", "{\"accountId\": \"" + A + R"(", "status": "away", "perNs": [)" + Entry + Long + R"("}}]})",
				Deserialize, "Kept"},
			{"a lobby of version 3",
				"{\"accountId\": \"" + A + R"(", "status": "away", "perNs": [)" + Entry + R"(Lobby"}, "props": {"QNV_Lobby": "{\"version\":3}"}}]})",
				R"(LogQNVPresence: Error: Unable to parse Lobby data from presence: {"version":3})", "Lobby"},
			{"Away in capitals", "{\"accountId\": \"" + A + R"(", "status": "Away", "perNs": [)" + Entry + R"(Capitals"}}]})",
				"", "Capitals"},
			{"about B itself", "{\"accountId\": \"" + B + R"(", "status": "away", "perNs": [)" + Entry + R"(Self"}}]})", "", "Capitals"},
		};
		for (const FPushRow& Row : Rows)
		{
			SCOPED_TRACE(Row.Name);
			FCapturedLogLines Log;
			// The push request is JSON itself, so the row that is not JSON has to travel as a
			// quoted string. The other payloads are inserted as objects.
			const std::string Sent = Messaging(Running, "push",
				"{\"kind\": \"account\", \"user\": \"" + B + "\", \"type\": \"presence.v1.UPDATE\", \"payload\": "
					+ (Row.Payload == "not json" ? std::string("\"not json\"") : Row.Payload) + "}");
			// One connection received the message. Without this check, a payload that went nowhere
			// could look like one that was ignored.
			EXPECT_NE(Sent.find("\"sent\": 1"), std::string::npos) << Sent;
			// A refused payload leaves the text unchanged, so for those rows the log line is what
			// shows that the message has been handled.
			ASSERT_TRUE(TickUntil(Running.Handle, [&] { return RichTextOfA() == Row.RichTextAfter && (Row.LogLine.empty() || Log.Contains(Row.LogLine)); }))
				<< RichTextOfA() << "\n"
				<< Log.Text();
			if (Row.LogLine != Deserialize)
			{
				EXPECT_FALSE(Log.HasLineContaining("Unable to deserialize")) << Log.Text();
			}
		}
		StopPlatform(Running);
	});
}

TEST(PresenceAgainstEmulator, AutoUpdateJoinInfoAndReleaseDeletes)
{
	EXPECT_SCENARIO([] {
		// Appended to PresenceSettings, so the key falls into its [PresenceClient] section. One
		// second makes the automatic update happen within the scenario.
		FEmulatorPlatform Running = StartPresencePlatform(std::string(PresenceSettings) + "PresenceAutoUpdateInSeconds=1\n");
		FCapturedLogLines Log;
		FLoginRecorder Recorder;
		const std::string A = LogInScopedAccount(Running, Recorder, "presence-auto");
		const QNV_ZelkAccountId IdA = QNV_ZelkAccountId_FromString(A.c_str());
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return PresenceVerbs(Running).size() == 1; }));
		// Nothing changed, and still it goes out again once the connected second has passed.
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return PresenceVerbs(Running).size() == 2; }));
		EXPECT_TRUE(Log.Contains("LogQNVPresence: Log: Didn't update Presence for a while. Forcing Presence auto-update.")) << Log.Text();

		QNV_Presence_CreatePresenceModificationOptions CreateOptions{1, IdA};
		QNV_HPresenceModification Modification = nullptr;
		ASSERT_EQ(QNV_Presence_CreatePresenceModification(PresenceOf(Running), &CreateOptions, &Modification), QNV_Success);
		// The shared SetPresence helper does not set join information, so the modification is
		// built by hand here.
		QNV_PresenceModification_SetJoinInfoOptions JoinOptions{1, "room=7"};
		ASSERT_EQ(QNV_PresenceModification_SetJoinInfo(Modification, &JoinOptions), QNV_Success);
		FSetPresenceRecorder Done;
		QNV_Presence_SetPresenceOptions SetOptions{1, IdA, Modification};
		QNV_Presence_SetPresence(PresenceOf(Running), &SetOptions, &Done, &FSetPresenceRecorder::OnDone);
		QNV_PresenceModification_Release(Modification);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Done.Results.empty(); }));
		QNV_Presence_GetJoinInfoOptions JoinInfoOptions{1, IdA, IdA};
		char Buffer[16] = {};
		// "room=7" has 6 characters and needs 7 with its terminator. A stated size of 6 is thus
		// one too small: the call returns QNV_LimitExceeded and writes 7 into Length, and the
		// second call succeeds with that value.
		int32_t Length = 6;
		EXPECT_EQ(QNV_Presence_GetJoinInfo(PresenceOf(Running), &JoinInfoOptions, Buffer, &Length), QNV_LimitExceeded);
		EXPECT_EQ(Length, 7);
		EXPECT_EQ(QNV_Presence_GetJoinInfo(PresenceOf(Running), &JoinInfoOptions, Buffer, &Length), QNV_Success);
		EXPECT_STREQ(Buffer, "room=7");

		// The release deletes the presence of every account that is not offline.
		const size_t Before = PresenceVerbs(Running).size();
		// As in the scenario with two friends, the shutdown is written out so that the log can be
		// read after the release and before QNV_Shutdown.
		Running.Platform->SetClock(nullptr);
		Running.Platform.Reset();
		QNV_Platform_Release(Running.Handle);
		const std::vector<std::string> Verbs = PresenceVerbs(Running);
		ASSERT_EQ(Verbs.size(), Before + 1);
		EXPECT_EQ(Verbs.back(), "DELETE");
		EXPECT_EQ(QNV_Shutdown(), QNV_Success);
		std::remove(Running.SettingsPath.c_str());
	});
}

TEST(PresenceAgainstEmulator, LogoutWithoutOfflineSendsNoDelete)
{
	EXPECT_SCENARIO([] {
		// With this key switched off the logout leaves the published presence standing, so the
		// single PATCH from connecting remains the whole log.
		FEmulatorPlatform Running = StartPresencePlatform(std::string(PresenceSettings) + "bSetOfflineOnLogoutEnabled=false\n");
		FLoginRecorder Recorder;
		const std::string A = LogInScopedAccount(Running, Recorder, "presence-keep");
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return PresenceVerbs(Running).size() == 1; }));
		ASSERT_TRUE(Logout(Running, Recorder, QNV_ZelkAccountId_FromString(A.c_str())));
		EXPECT_EQ(PresenceVerbs(Running), std::vector<std::string>{"PATCH"});
		StopPlatform(Running);
	});
}
// A join data text as it stands inside the body's "props" (a JSON string's content).
std::string JoinText(const std::string& Id = std::string(), const std::string& Joinable = std::string())
{
	// Adds "id" and "joinable" only when they are given, in that fixed order after the version,
	// because the bodies are compared as text. Without arguments it gives the join text of an
	// account that is in no lobby or session.
	std::string Text = R"({\"version\":2)";
	if (!Id.empty())
	{
		Text += R"(,\"id\":\")" + Id + R"(\")";
	}
	if (!Joinable.empty())
	{
		Text += R"(,\"joinable\":\")" + Joinable + R"(\")";
	}
	return Text + "}";
}

// The lobby and session events of a product user linked to A change the join texts of A's next
// body, each change published once; the join-information warnings come with the publication that
// makes the information ambiguous, and not otherwise.
TEST(PresenceAgainstEmulator, LobbyAndSessionEventsChangeTheNextBodysJoinTexts)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartPresencePlatform();
		FLoginRecorder Recorder;
		const std::string A = LogInScopedAccount(Running, Recorder, "presence-joins");
		const QNV_ZelkAccountId IdA = QNV_ZelkAccountId_FromString(A.c_str());
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return PresenceBodies(Running, A).size() == 1; }));
		const FConnectRecorder Product = LogInProductUser(Running, "openid-presence-joins");
		ASSERT_EQ(Product.Result, QNV_Success);
		// The events name a product user while presence belongs to a Zelk account. Without this
		// link the events below could not be tied to A.
		LinkZelkAccount(Running, Product.User, UserText(Product.User), A);
		FSubscriptionBroker& Broker = *Running.Platform->GetSubscriptionBroker();
		// Returns a function to be run when its row is reached, not now. Id and Joinable are
		// captured by value because they end with this call, while the broker and the product user
		// outlive the rows and are captured by reference.
		const auto Session = [&](TMaybe<FString> Id, TMaybe<EPresenceJoinable> Joinable) {
			return [&Broker, &Product, Id, Joinable] {
				// Broadcast gives the number of subscribers reached, so 1 shows that the presence
				// client was listening.
				EXPECT_EQ(Broker.Broadcast(FPresenceFeatureTypes::FUpdateSessionMessageType{Product.User, Id, Joinable}), 1u);
			};
		};
		const auto Lobby = [&](TMaybe<FString> Id, TMaybe<EPresenceJoinable> Joinable) {
			return [&Broker, &Product, Id, Joinable] {
				EXPECT_EQ(Broker.Broadcast(FPresenceFeatureTypes::FUpdateLobbyMessageType{Product.User, Id, Joinable}), 1u);
			};
		};
		const std::string BothWarning = "LogQNVPresence: Error: Using `bPresenceEnabled` property set to QNV_TRUE for both a session and a lobby "
										"is ambiguous. The Social Overlay Join and Invite button will only use the Lobbies service. LocalUserId=[";
		const std::string JoinInfoWarning =
			"LogQNVPresence: Error: Using `QNV_PresenceModification_SetJoinInfo` and any session or lobby connected with `bPresenceEnabled` "
			"property set to QNV_TRUE is ambiguous. The Social Overlay Join button will only work using the `JoinInfo` value. The Social "
			"Overlay Invite button will not be accessible. LocalUserId=[";
		FSetPresenceRecorder JoinInfoDone;
		// Works like the shared helper but sets nothing except join information. Its result goes
		// to JoinInfoDone, which lies outside the rows and is checked after the loop.
		const auto SetJoinInfo = [&] {
			QNV_Presence_CreatePresenceModificationOptions CreateOptions{1, IdA};
			QNV_HPresenceModification Modification = nullptr;
			ASSERT_EQ(QNV_Presence_CreatePresenceModification(PresenceOf(Running), &CreateOptions, &Modification), QNV_Success);
			QNV_PresenceModification_SetJoinInfoOptions JoinOptions{1, "room=7"};
			ASSERT_EQ(QNV_PresenceModification_SetJoinInfo(Modification, &JoinOptions), QNV_Success);
			QNV_Presence_SetPresenceOptions Options{1, IdA, Modification};
			QNV_Presence_SetPresence(PresenceOf(Running), &Options, &JoinInfoDone, &FSetPresenceRecorder::OnDone);
			QNV_PresenceModification_Release(Modification);
		};
		struct FRow
		{
			const char* Name;
			std::function<void()> Change;
			std::string SessionText;
			std::string LobbyText;
			std::string Warning;
		};
		// The rows build on each other: the session from the first is still there in the next
		// three. Unset values in a lobby event remove the lobby. In the last row the id is unset
		// and only the joinability is left. No warning is expected there although the join
		// information set one row earlier still stands, since that ambiguity was already reported.
		const std::vector<FRow> Rows = {
			{"a joinable session", Session(FString(u"session-1"), EPresenceJoinable::Joinable), JoinText("session-1", "Joinable"), JoinText(), ""},
			{"a full lobby besides", Lobby(FString(u"lobby-9"), EPresenceJoinable::GameIsFull), JoinText("session-1", "Joinable"),
				JoinText("lobby-9", "GameIsFull"), BothWarning},
			{"the lobby gone", Lobby(TMaybe<FString>(), TMaybe<EPresenceJoinable>()), JoinText("session-1", "Joinable"), JoinText(), ""},
			{"join information besides the session", SetJoinInfo, JoinText("session-1", "Joinable"), JoinText(), JoinInfoWarning},
			{"the session's joinability alone", Session(TMaybe<FString>(), EPresenceJoinable::JoinDisabled), JoinText("", "JoinDisabled"),
				JoinText(), ""},
		};
		for (const FRow& Row : Rows)
		{
			SCOPED_TRACE(Row.Name);
			FCapturedLogLines Log;
			// Taken before the change, so the wait below asks for exactly one further body per
			// row.
			const size_t Before = PresenceBodies(Running, A).size();
			Row.Change();
			ASSERT_TRUE(TickUntil(Running.Handle, [&] { return PresenceBodies(Running, A).size() == Before + 1; }));
			const std::string Body = PresenceBodies(Running, A).back();
			// The closing quote and brace are part of the text searched for, so the session must
			// come directly before the lobby and the lobby must be the last member of "props".
			EXPECT_NE(Body.find("\"QNV_Session\":\"" + Row.SessionText + "\",\"QNV_Lobby\":\"" + Row.LobbyText + "\"}"), std::string::npos)
				<< Body;
			if (Row.Warning.empty())
			{
				EXPECT_FALSE(Log.HasLineContaining("is ambiguous")) << Log.Text();
			}
			else
			{
				// The expected text stops at the opening bracket of LocalUserId, so only the start
				// of the line is compared.
				EXPECT_TRUE(Log.HasLineStartingWith(Row.Warning)) << Log.Text();
			}
		}
		EXPECT_EQ(JoinInfoDone.Results, std::vector<QNV_EResult>{QNV_Success});
		StopPlatform(Running);
	});
}

// The rate limiter's clock, which the scenario moves.
double GBudgetSeconds = 1000.0;
// A plain function reading a global, because the limiter's clock is overridden with a function
// pointer, which a capturing lambda cannot be turned into.
double ReadBudgetClock()
{
	return GBudgetSeconds;
}

// With the "SetPresence" budget spent by the connected message's publication, later calls send
// nothing and their callbacks wait, through any number of ticks; once the budget refills one PATCH
// carries both calls and both callbacks hear 0.
TEST(PresenceAgainstEmulator, ASpentBudgetHoldsThePatchAndItsCallbacks)
{
	EXPECT_SCENARIO([] {
		// The clock is set and installed before the platform starts, so the limiter measures its
		// interval in this time from its first message on.
		GBudgetSeconds = 1000.0;
		FRateLimiterClock::Override(&ReadBudgetClock);
		// One message per 60 seconds for the operation SetPresence. The publication at connecting
		// uses it up, so the next one has to wait for the clock to move.
		FEmulatorPlatform Running = StartPresencePlatform(
			std::string(PresenceSettings) + "[RateLimiter.PresenceClient.Updates]\nMessageCount=1\nTimeIntervalInSeconds=60\nOperation=SetPresence\n");
		FLoginRecorder Recorder;
		const std::string A = LogInScopedAccount(Running, Recorder, "presence-budget");
		const QNV_ZelkAccountId IdA = QNV_ZelkAccountId_FromString(A.c_str());
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return PresenceBodies(Running, A).size() == 1; }));

		FSetPresenceRecorder Done;
		SetPresence(Running, IdA, Done, QNV_PS_Away, "Held");
		// The limiter's clock stands still, so even a hundred ticks refill nothing, however long
		// they take in real time.
		for (int Tick = 0; Tick < 100; ++Tick)
		{
			QNV_Platform_Tick(Running.Handle);
		}
		// Made while the first call is still held. It adds a record and no text, so the joint body
		// has to show the parts of both calls.
		SetPresence(Running, IdA, Done, QNV_PS_Away, nullptr, {{1, "held", "yes"}});
		for (int Tick = 0; Tick < 100; ++Tick)
		{
			QNV_Platform_Tick(Running.Handle);
		}
		EXPECT_TRUE(Done.Results.empty());
		EXPECT_EQ(PresenceBodies(Running, A).size(), 1u);

		// Moves the clock from 1000 to 1060, one full interval, which allows exactly one message.
		// That is enough, because the two held calls share a single PATCH.
		GBudgetSeconds += 60.0;
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Done.Results.size() == 2; }));
		EXPECT_EQ(Done.Results, (std::vector<QNV_EResult>{QNV_Success, QNV_Success}));
		const std::vector<std::string> Bodies = PresenceBodies(Running, A);
		ASSERT_EQ(Bodies.size(), 2u);
		// The text "Held" comes from the first call and the record "held" from the second, which
		// shows that the waiting changes were merged and not replaced by the latest.
		EXPECT_EQ(Bodies[1].rfind(R"({"status":"away","activity":{"value":"Held"},"props":{"held":"yes",)", 0), 0u) << Bodies[1];
		StopPlatform(Running);
		// Put back after the platform has stopped, so that no limiter of this scenario sees the
		// time jump.
		FRateLimiterClock::Override(nullptr);
	});
}

// Modifications that SetPresence refuses complete inside the call and leave the own presence as it
// was, sending nothing; the accepted ones are published. Each row sets Count records "k<n>" from
// First on.
TEST(PresenceAgainstEmulator, SetPresenceHoldsTheRecordLimitAndRefusesAnEmptyModification)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartPresencePlatform();
		FLoginRecorder Recorder;
		const std::string A = LogInScopedAccount(Running, Recorder, "presence-limits");
		const QNV_ZelkAccountId IdA = QNV_ZelkAccountId_FromString(A.c_str());
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return PresenceBodies(Running, A).size() == 1; }));
		// Gives -1 when there is no presence to copy, so a failed copy is not mistaken for a
		// presence with 0 records.
		const auto OwnRecords = [&] {
			QNV_Presence_CopyPresenceOptions Options{3, IdA, IdA};
			QNV_Presence_Info* Info = nullptr;
			const int32_t Count = QNV_Presence_CopyPresence(PresenceOf(Running), &Options, &Info) == QNV_Success ? Info->RecordsCount : -1;
			QNV_Presence_Info_Release(Info);
			return Count;
		};
		struct FRow
		{
			const char* Name;
			int First;
			int Count;
			QNV_EResult Result;
			int32_t RecordsAfter;
		};
		// The rows run in order on one account and the limit is on the total, 32. 33 at once are
		// refused and leave 0; 30 are accepted; 3 more would make 33, so all of them are refused
		// and 30 remain; 2 more make exactly 32 and pass. First = 30 with Count = 2 gives the new
		// keys k30 and k31.
		const FRow Rows[] = {
			{"no change at all", 0, 0, QNV_NoChange, 0},
			{"33 keys at once", 0, 33, QNV_Presence_DataLengthInvalid, 0},
			{"30 keys", 0, 30, QNV_Success, 30},
			{"3 more on top of 30", 30, 3, QNV_Presence_DataLengthInvalid, 30},
			{"2 more on top of 30", 30, 2, QNV_Success, 32},
		};
		for (const FRow& Row : Rows)
		{
			SCOPED_TRACE(Row.Name);
			std::vector<std::string> Keys;
			for (int Index = Row.First; Index < Row.First + Row.Count; ++Index)
			{
				Keys.push_back("k" + std::to_string(Index));
			}
			// Filled in a second loop on purpose. The records point into the strings of Keys, and
			// a Keys vector still growing could move its strings and leave those pointers
			// dangling.
			std::vector<QNV_Presence_DataRecord> Records;
			for (const std::string& Key : Keys)
			{
				Records.push_back({1, Key.c_str(), "v"});
			}
			QNV_Presence_CreatePresenceModificationOptions CreateOptions{1, IdA};
			QNV_HPresenceModification Modification = nullptr;
			ASSERT_EQ(QNV_Presence_CreatePresenceModification(PresenceOf(Running), &CreateOptions, &Modification), QNV_Success);
			// With no records the modification stays empty, which is what the first row needs to
			// get QNV_NoChange.
			if (!Records.empty())
			{
				QNV_PresenceModification_SetDataOptions DataOptions{1, static_cast<int32_t>(Records.size()), Records.data()};
				// Even 33 records are accepted here. The limit is applied when the modification is
				// handed to QNV_Presence_SetPresence.
				ASSERT_EQ(QNV_PresenceModification_SetData(Modification, &DataOptions), QNV_Success);
			}
			const size_t Before = PresenceBodies(Running, A).size();
			FSetPresenceRecorder Done;
			QNV_Presence_SetPresenceOptions Options{1, IdA, Modification};
			QNV_Presence_SetPresence(PresenceOf(Running), &Options, &Done, &FSetPresenceRecorder::OnDone);
			QNV_PresenceModification_Release(Modification);
			if (Row.Result != QNV_Success)
			{
				// Checked before the next tick, which is what shows that a refusal calls back from
				// within the call itself.
				EXPECT_EQ(Done.Results, std::vector<QNV_EResult>{Row.Result}) << "completed inside the call";
				// Gives an update that was queued by mistake the time to go out before the bodies
				// are counted again.
				for (int Tick = 0; Tick < 50; ++Tick)
				{
					QNV_Platform_Tick(Running.Handle);
				}
				EXPECT_EQ(PresenceBodies(Running, A).size(), Before);
			}
			else
			{
				// An accepted change is the opposite case: nothing has been reported when the call
				// returns, and the result comes with a later tick.
				EXPECT_TRUE(Done.Results.empty());
				ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Done.Results.empty(); }));
				EXPECT_EQ(Done.Results, std::vector<QNV_EResult>{QNV_Success});
				EXPECT_EQ(PresenceBodies(Running, A).size(), Before + 1);
			}
			// For the refused rows this shows that nothing was applied in part: three records on
			// top of 30 leave 30, not 32.
			EXPECT_EQ(OwnRecords(), Row.RecordsAfter);
		}
		StopPlatform(Running);
	});
}
} // namespace
