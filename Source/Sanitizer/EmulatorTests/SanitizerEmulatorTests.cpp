// The sanitizer end to end: two friends logged in at the emulator on one platform of the library's
// own components, the real sanitizer between the services and the application. A presence rich
// text and a display name reach the application unchanged on a later tick; a second fetch of the
// same name is answered from the cache without a batch; the per-text traces name no text. One
// scenario per child process.
#include "MessagingEmulatorSupport.h"
#include "Platform/PlatformInterface.h"
#include "Sanitizer/SanitizerClient.h"
#include "TestText.h"
#include "qnv_friends.h"
#include "qnv_presence.h"
#include "qnv_userinfo.h"

#include <string>

using namespace MessagingEmulatorSupport;

namespace
{
constexpr const char* PresenceSettings = "[PresenceClient]\nZelkConnectNotificationWaitTime=0.5\nPresenceQueryTimeoutSeconds=5\n";
// Written once each time a batch starts, so the number of these lines is the number of batches.
// The text must match the sanitizer's message exactly, category and verbosity included.
constexpr const char* NullSanitizeLine =
	"LogQNV: Verbose: FGenericPlatformSanitizer::SanitizeStrings_Impl: Sanitize task not implemented, performing null sanitize";
// Written once for each request that could be answered at once, without starting or awaiting a
// batch.
constexpr const char* NoWorkLine = "LogQNV: Verbose: FGenericPlatformSanitizer::SanitizeStrings - No work to do, exiting early";

// Compares whole lines, so a message with anything before or after the expected text is not
// counted.
int CountLines(const FCapturedLogLines& Log, const std::string& Line)
{
	int Count = 0;
	for (const std::string& Seen : Log.Lines())
	{
		Count += Seen == Line ? 1 : 0;
	}
	return Count;
}

// Other invites and Local accepts; both calls send the same pair, with Other as the sender. The
// service calls alone are not enough: the function returns once Local's side of the platform
// reports the friendship, which later steps rely on.
void Befriend(const FEmulatorPlatform& Running, const std::string& Local, const std::string& Other)
{
	const std::string Pair = "{\"from\": \"" + Other + "\", \"to\": \"" + Local + "\"}";
	ServiceCall(Running, "friend/invite", Pair);
	ServiceCall(Running, "friend/accept", Pair);
	const QNV_Friends_GetStatusOptions Forward{QNV_FRIENDS_GETSTATUS_API_LATEST, QNV_ZelkAccountId_FromString(Local.c_str()),
		QNV_ZelkAccountId_FromString(Other.c_str())};
	const QNV_HFriends Friends = QNV_Platform_GetFriendsInterface(Running.Handle);
	ASSERT_TRUE(TickUntil(Running.Handle, [&] { return QNV_Friends_GetStatus(Friends, &Forward) == QNV_FS_Friends; }));
}

// Receives the outcome of one query. Its address travels as ClientData, so the object must outlive
// the callback; the test ticks until Calls rises before it goes on.
struct FQueried
{
	int Calls = 0;
	// Starts as an error, so only a callback that really ran can turn it into a success.
	QNV_EResult Result = QNV_UnexpectedError;
	static void QNV_CALL OnDone(const QNV_UserInfo_QueryUserInfoCallbackInfo* Info)
	{
		FQueried& Into = *static_cast<FQueried*>(Info->ClientData);
		++Into.Calls;
		Into.Result = Info->ResultCode;
	}
};

// The display name and its sanitized form of Target as Local's copy holds them.
std::pair<std::string, std::string> CopyNames(const FEmulatorPlatform& Running, QNV_ZelkAccountId Local, QNV_ZelkAccountId Target)
{
	const QNV_UserInfo_CopyUserInfoOptions Options{QNV_USERINFO_COPYUSERINFO_API_LATEST, Local, Target};
	QNV_UserInfo* Info = nullptr;
	if (QNV_UserInfo_CopyUserInfo(QNV_Platform_GetUserInfoInterface(Running.Handle), &Options, &Info) != QNV_Success)
	{
		return {"<none>", "<none>"};
	}
	// The strings belong to Info, so they are copied before the release. A null name becomes a
	// visible marker, because a std::string cannot be built from null.
	std::pair<std::string, std::string> Names{Info->DisplayName ? Info->DisplayName : "(null)",
		Info->DisplayNameSanitized ? Info->DisplayNameSanitized : "(null)"};
	QNV_UserInfo_Release(Info);
	return Names;
}

TEST(SanitizerAgainstEmulator, ReceivedTextsPassUnchangedAndAKnownNameStartsNoBatch)
{
	EXPECT_SCENARIO([] {
		UsePrivateDataHome();
		// The services keep accounts, presence and friendships between runs, so they are reset
		// before the platform starts.
		EmulatorControl("service/qnvauth/reset");
		EmulatorControl("service/presence/reset");
		EmulatorControl("service/friend/reset");
		FEmulatorPlatform Running =
			StartPlatform({"AccountsZelkId", "FriendZelkId=/friend"}, PresenceSettings, false, &MakeDefaultComponentFactory);
		ASSERT_TRUE(WaitForSdkConfig(Running));
		// The scenario proves something only if the platform was built with the real sanitizer
		// component.
		ASSERT_NE(ComponentAs<FSanitizerClient>(Running.Platform->GetSanitizer()), nullptr);
		FCapturedLogLines Log;
		// The lines counted below are Verbose and the per-text traces VeryVerbose, so both
		// categories are opened up before any text passes through.
		LogQNV.SetVerbosity(static_cast<uint8>(EVerbosity::VeryVerbose));
		LogQNVIntegratedPlatform.SetVerbosity(static_cast<uint8>(EVerbosity::VeryVerbose));

		FLoginRecorder RecorderA;
		FLoginRecorder RecorderB;
		const std::string A = LogInScopedAccount(Running, RecorderA, "sanitize-a");
		const std::string B = LogInScopedAccount(Running, RecorderB, "sanitize-b");
		const QNV_ZelkAccountId IdA = QNV_ZelkAccountId_FromString(A.c_str());
		const QNV_ZelkAccountId IdB = QNV_ZelkAccountId_FromString(B.c_str());
		// The friendship is pushed: both push connections first.
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !ConnectionIdOf(Running, IdA).empty() && !ConnectionIdOf(Running, IdB).empty(); }));
		// B is the local side here: A invites, B accepts, and the wait is on B's view of A, the
		// direction in which the presence and the name are read later.
		Befriend(Running, B, A);

		// A's rich text reaches B through the sanitizer.
		const QNV_HPresence Presence = QNV_Platform_GetPresenceInterface(Running.Handle);
		QNV_Presence_CreatePresenceModificationOptions CreateOptions{1, IdA};
		QNV_HPresenceModification Modification = nullptr;
		ASSERT_EQ(QNV_Presence_CreatePresenceModification(Presence, &CreateOptions, &Modification), QNV_Success);
		QNV_PresenceModification_SetRawRichTextOptions TextOptions{1, "Hunting * dragons"};
		ASSERT_EQ(QNV_PresenceModification_SetRawRichText(Modification, &TextOptions), QNV_Success);
		QNV_Presence_SetPresenceOptions SetOptions{1, IdA, Modification};
		QNV_Presence_SetPresence(Presence, &SetOptions, nullptr, [](const QNV_Presence_SetPresenceCallbackInfo*) {});
		// The modification is released right after the call and not in its callback; the wait
		// below shows that the text still arrives.
		QNV_PresenceModification_Release(Modification);
		// Reads B's current view of A. Until a presence has arrived it returns a marker, so it can
		// serve both as the polled condition and as the failure message.
		const auto RichTextSeenByB = [&] {
			QNV_Presence_CopyPresenceOptions CopyOptions{3, IdB, IdA};
			QNV_Presence_Info* Info = nullptr;
			if (QNV_Presence_CopyPresence(Presence, &CopyOptions, &Info) != QNV_Success)
			{
				return std::string("<none>");
			}
			std::string Text = Info->RichText ? Info->RichText : "(null)";
			QNV_Presence_Info_Release(Info);
			return Text;
		};
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return RichTextSeenByB() == "Hunting * dragons"; })) << RichTextSeenByB();
		// At least one and not exactly one, since other received texts may have started batches of
		// their own.
		EXPECT_GE(CountLines(Log, NullSanitizeLine), 1);

		// A's display name, fetched by B twice: the second answer comes from the cache.
		const QNV_UserInfo_QueryUserInfoOptions QueryOptions{QNV_USERINFO_QUERYUSERINFO_API_LATEST, IdB, IdA};
		FQueried First;
		QNV_UserInfo_QueryUserInfo(QNV_Platform_GetUserInfoInterface(Running.Handle), &QueryOptions, &First, &FQueried::OnDone);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return First.Calls > 0; }));
		ASSERT_EQ(First.Result, QNV_Success);
		const std::pair<std::string, std::string> Names = CopyNames(Running, IdB, IdA);
		ASSERT_NE(Names.first, "(null)");
		// The null sanitize hands each text back as it came, so the sanitized name must equal the
		// plain one.
		EXPECT_EQ(Names.second, Names.first);

		// Both counts are taken after the first fetch has finished, so any difference later comes
		// from what ran since, the second fetch included.
		const int Batches = CountLines(Log, NullSanitizeLine);
		const int NoWork = CountLines(Log, NoWorkLine);
		FQueried Second;
		QNV_UserInfo_QueryUserInfo(QNV_Platform_GetUserInfoInterface(Running.Handle), &QueryOptions, &Second, &FQueried::OnDone);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Second.Calls > 0; }));
		EXPECT_EQ(Second.Result, QNV_Success);
		EXPECT_EQ(CopyNames(Running, IdB, IdA), Names);
		// No new batch together with a new no-work line shows that the name was passed to the
		// sanitizer again and found in its cache. Either check alone would leave one half open.
		EXPECT_EQ(CountLines(Log, NullSanitizeLine), Batches);
		EXPECT_GT(CountLines(Log, NoWorkLine), NoWork);

		// The per-text traces were written, and none of them holds a text.
		bool bSawTrace = false;
		for (const std::string& Line : Log.Lines())
		{
			// A search from the end that may start no later than position 0 can match only there,
			// so this is a test for the prefix.
			if (Line.rfind("LogQNVIntegratedPlatform: VeryVerbose: IsStringSanitizable: StringToCheck ", 0) != 0)
			{
				continue;
			}
			bSawTrace = true;
			EXPECT_EQ(Line.find("dragons"), std::string::npos) << Line;
			EXPECT_EQ(Line.find(Names.first), std::string::npos) << Line;
			EXPECT_NE(Line.find("StringToCheck <Redacted>"), std::string::npos) << Line;
		}
		// Without this the loop would also pass when no trace had been written at all.
		EXPECT_TRUE(bSawTrace);
		StopPlatform(Running);
	});
}
} // namespace
