// A session's life against the emulator's session service through the C interface: two product
// users, each logged in through Connect on a platform of its own, create, invite, join, register,
// start, end and destroy; then the flows' edge cases as one table of scenarios. One scenario per
// process.
#include "CapturedLogLines.h"
#include "MessagingEmulatorSupport.h"
#include "ScenarioProcess.h"
#include "Platform/SubscriptionBroker.h"
#include "Presence/PresenceFeatureTypes.h"
#include "Sessions/SessionsClient.h"
#include "qnv_sessions.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace MessagingEmulatorSupport;

namespace
{
// The collection's path, which creation posts to; single sessions and their parts are paths below
// it. Registering players goes through a v2 path, which the scenarios spell out themselves.
constexpr const char* LifeSessions = "/sessions/v1/deployment-1/sessions";

// Every completion the scenarios' callbacks saw, in order.
struct FLifeCompletion
{
	// "update", "result", "register" or "unregister". Start, end, destroy, join, invite and search
	// all report as "result", so tests tell those apart by order.
	std::string Kind;
	// Starts as an error, so the empty completion LifeCall returns after a timeout cannot pass for
	// a success.
	QNV_EResult Result = QNV_UnexpectedError;
	std::string SessionName;
	std::string SessionId;
	// Filled for "register" and "unregister" completions; the other kinds leave it empty.
	std::vector<QNV_ProductUserId> Players;
	std::vector<QNV_ProductUserId> Sanctioned;
};
// Only grows. The helpers remember its size before a call and look at what was added after that
// point, so clearing it in the middle of a call would break them.
std::vector<FLifeCompletion> GLife;
// Set while a call runs, to tell a completion inside the call from one on a later tick.
bool GLifeInCall = false;
// Stays set once a completion has come inside a call, so a scenario has to reset it before the
// call it wants to examine.
bool GLifeCompletedInCall = false;

// The completion callbacks all end here, which keeps the in-call check and the arrival order in
// one place.
void LifeSeen(FLifeCompletion Seen)
{
	GLifeCompletedInCall = GLifeCompletedInCall || GLifeInCall;
	GLife.push_back(std::move(Seen));
}

// Copies both texts into strings, so the scenario can read them long after the callback has
// returned.
void QNV_CALL OnLifeUpdate(const QNV_Sessions_UpdateSessionCallbackInfo* Info)
{
	LifeSeen({"update", Info->ResultCode, Info->SessionName, Info->SessionId, {}, {}});
}
// Works for any callback info with a ResultCode. Naming the info type at the call gives a function
// pointer of the exact type each C function expects.
template <typename TInfo>
void QNV_CALL OnLifeResult(const TInfo* Info)
{
	LifeSeen({"result", Info->ResultCode, "", "", {}, {}});
}
// Copies the players out of the pointer and count pairs, so they can be checked after the
// callback. A count of zero gives an empty list.
void QNV_CALL OnLifeRegister(const QNV_Sessions_RegisterPlayersCallbackInfo* Info)
{
	FLifeCompletion Seen{"register", Info->ResultCode, "", "", {}, {}};
	Seen.Players.assign(Info->RegisteredPlayers, Info->RegisteredPlayers + Info->RegisteredPlayersCount);
	Seen.Sanctioned.assign(Info->SanctionedPlayers, Info->SanctionedPlayers + Info->SanctionedPlayersCount);
	LifeSeen(std::move(Seen));
}
void QNV_CALL OnLifeUnregister(const QNV_Sessions_UnregisterPlayersCallbackInfo* Info)
{
	FLifeCompletion Seen{"unregister", Info->ResultCode, "", "", {}, {}};
	Seen.Players.assign(Info->UnregisteredPlayers, Info->UnregisteredPlayers + Info->UnregisteredPlayersCount);
	LifeSeen(std::move(Seen));
}

// One line per announced invite, naming recipient, sender and invite id, so a single comparison
// covers all three.
std::vector<std::string> LifeInvites;
void QNV_CALL OnLifeInvite(const QNV_Sessions_SessionInviteReceivedCallbackInfo* Info)
{
	LifeInvites.push_back(UserText(Info->LocalUserId) + " from " + UserText(Info->TargetUserId) + " " + Info->InviteId);
}

// One user's platform and its sessions interface.
struct FLifeUser
{
	FEmulatorPlatform Running;
	// Null until the login, which needs the running platform first; the scenarios therefore build
	// the struct with a null user and fill it in afterwards.
	QNV_ProductUserId User = nullptr;

	QNV_HSessions Sessions() const { return QNV_Platform_GetSessionsInterface(Running.Handle); }
	// Unchecked cast to the concrete client, for the local state the C interface does not show,
	// such as the sync counters.
	FSessionsClient& Client() const { return *static_cast<FSessionsClient*>(Running.Platform->GetSessions().Get()); }
	// Empty when no session has that name, which is how the scenarios check removal. The strong
	// pointer keeps a record readable after the client has dropped it.
	TStrongPtr<FActiveSessionDetails> Record(const char16_t* Name) const { return Client().FindNamedSession(FString(Name)); }
};

// Ticks every platform until Done or 20 s pass.
bool LifeTickUntil(const std::vector<const FLifeUser*>& Users, const std::function<bool()>& Done)
{
	// Measured with the steady clock, so a change of the system time cannot shorten or stretch the
	// wait.
	const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
	// The condition is tested before the first tick, so one that already holds returns true
	// without ticking anything.
	while (!Done())
	{
		if (std::chrono::steady_clock::now() > Deadline)
		{
			return false;
		}
		// Flows between two users need both platforms to move: the one that sends and the one that
		// gets the push. A platform left out of the list makes no progress through this helper.
		for (const FLifeUser* User : Users)
		{
			QNV_Platform_Tick(User->Running.Handle);
		}
	}
	return true;
}

// Runs Call and ticks until one more completion came; that completion.
FLifeCompletion LifeCall(const std::vector<const FLifeUser*>& Users, const std::function<void()>& Call)
{
	// Remembers where the new completion will land. Marking the time inside Call lets LifeSeen
	// tell a completion made on the spot from one made by a later tick.
	const size_t Before = GLife.size();
	GLifeInCall = true;
	Call();
	GLifeInCall = false;
	EXPECT_TRUE(LifeTickUntil(Users, [&] { return GLife.size() > Before; }));
	// Gives the first completion after the call, even if more have arrived. After a timeout the
	// result is a default one, whose code is an error.
	return GLife.size() > Before ? GLife[Before] : FLifeCompletion{};
}

// A second platform in this process against the same emulator and settings, its documents
// applied.
FEmulatorPlatform LifeStartSecondPlatform(const FEmulatorPlatform& First)
{
	// Takes over the first platform's address and certificate path, so helpers given this platform
	// talk to the same emulator.
	FEmulatorPlatform Running;
	Running.Base = First.Base;
	Running.CaPath = First.CaPath;
	const QNV_Platform_Options Options = EmulatorPlatformOptions();
	Running.Handle = QNV_Platform_Create(&Options);
	EXPECT_NE(Running.Handle, nullptr);
	Running.Platform = PlatformFromHandle(Running.Handle);
	// Waits for the configuration here, so callers can log in as soon as they have the platform.
	EXPECT_TRUE(WaitForSdkConfig(Running));
	return Running;
}

// Drops the test's own strong reference before releasing the handle, so that reference does not
// keep the platform alive beyond the release.
void LifeReleaseSecondPlatform(FEmulatorPlatform& Running)
{
	Running.Platform.Reset();
	QNV_Platform_Release(Running.Handle);
}

// The method counts as well as the path, because some operations share one: a start is a POST to
// ".../started" and an end is a DELETE to the same path.
size_t LifeRequests(const FEmulatorPlatform& Running, const std::string& Method, const std::string& Path)
{
	size_t Count = 0;
	for (const FLoggedRequest& Request : RequestsTo(Running, Path))
	{
		Count += Request.Method == Method ? 1 : 0;
	}
	return Count;
}

// The member names of a JSON object's top level, in order.
std::vector<std::string> LifeTopLevelMembers(const std::string& Json)
{
	// A small scanner rather than a parser; it expects well-formed JSON. A string is a member name
	// if it ends at depth 1 while a key is expected. For {"a":{"b":1},"c":"x"} it gives "a" and
	// "c": "b" ends at depth 2, and "x" follows a key, when none is expected.
	std::vector<std::string> Names;
	int Depth = 0;
	bool bInString = false;
	std::string Text;
	bool bExpectKey = false;
	for (size_t At = 0; At < Json.size(); ++At)
	{
		const char C = Json[At];
		if (bInString)
		{
			// Takes the character after a backslash as it is, so an escaped quote does not end the
			// string. Other escapes are not decoded.
			if (C == '\\')
			{
				Text += Json[++At];
			}
			else if (C == '"')
			{
				bInString = false;
				if (bExpectKey && Depth == 1)
				{
					Names.push_back(Text);
				}
				// Cleared after each string, so the value that follows a key is not taken for
				// another key.
				bExpectKey = false;
			}
			else
			{
				Text += C;
			}
			// Braces, brackets and commas inside a string must not reach the structure checks
			// below.
			continue;
		}
		if (C == '"')
		{
			bInString = true;
			Text.clear();
		}
		else if (C == '{' || C == '[')
		{
			++Depth;
			// An array's strings are values, so opening one turns the flag off.
			bExpectKey = C == '{';
		}
		else if (C == '}' || C == ']')
		{
			--Depth;
		}
		else if (C == ',')
		{
			// Only a comma between top-level members announces a new key; commas inside nested
			// objects and arrays do not.
			bExpectKey = Depth == 1;
		}
	}
	return Names;
}

// Makes comparisons independent of order, but also hides duplicates. Where the number of players
// matters, it has to be checked separately.
std::set<std::string> LifeTextsOf(const std::vector<QNV_ProductUserId>& Users)
{
	std::set<std::string> Texts;
	for (const QNV_ProductUserId User : Users)
	{
		Texts.insert(UserText(User));
	}
	return Texts;
}

// The players an active session handle gives, walking its indexes.
std::vector<QNV_ProductUserId> LifeActivePlayers(QNV_HActiveSession Handle)
{
	const QNV_ActiveSession_GetRegisteredPlayerCountOptions Count{1};
	std::vector<QNV_ProductUserId> Players;
	for (uint32_t Index = 0; Index < QNV_ActiveSession_GetRegisteredPlayerCount(Handle, &Count); ++Index)
	{
		const QNV_ActiveSession_GetRegisteredPlayerByIndexOptions ByIndex{1, Index};
		Players.push_back(QNV_ActiveSession_GetRegisteredPlayerByIndex(Handle, &ByIndex));
	}
	// The index just past the last player must give null: with two players, indexes 0 and 1 are
	// read and 2 is tried here.
	const QNV_ActiveSession_GetRegisteredPlayerByIndexOptions Past{1, static_cast<uint32_t>(Players.size())};
	EXPECT_EQ(QNV_ActiveSession_GetRegisteredPlayerByIndex(Handle, &Past), nullptr);
	return Players;
}

// The caller owns the handle and has to release it with QNV_ActiveSession_Release.
QNV_HActiveSession LifeActiveHandle(const FLifeUser& User, const char* Name)
{
	QNV_HActiveSession Handle = nullptr;
	const QNV_Sessions_CopyActiveSessionHandleOptions Options{1, Name};
	EXPECT_EQ(QNV_Sessions_CopyActiveSessionHandle(User.Sessions(), &Options, &Handle), QNV_Success) << Name;
	return Handle;
}

// Number serves both integers and booleans, where anything but 0 is true; Text is used for strings
// alone. The value member written has to match ValueType, since that tells the reader which one to
// use.
void LifeAddAttribute(QNV_HSessionModification Handle, const char* Key, QNV_EAttributeType Type, int64_t Number, const char* Text = nullptr)
{
	QNV_Sessions_AttributeData Data{};
	Data.ApiVersion = QNV_SESSIONS_ATTRIBUTEDATA_API_LATEST;
	Data.Key = Key;
	Data.ValueType = Type;
	if (Type == QNV_AttributeType_String)
	{
		Data.Value.AsUtf8 = Text;
	}
	else if (Type == QNV_AttributeType_Boolean)
	{
		Data.Value.AsBool = Number != 0 ? QNV_TRUE : QNV_FALSE;
	}
	else
	{
		Data.Value.AsInt64 = Number;
	}
	const QNV_SessionModification_AddAttributeOptions Options{QNV_SESSIONMODIFICATION_ADDATTRIBUTE_API_LATEST, &Data, QNV_SAAT_Advertise};
	EXPECT_EQ(QNV_SessionModification_AddAttribute(Handle, &Options), QNV_Success) << Key;
}

// Expected lets a scenario check a refusal at this early point as well as a success. A handle that
// is returned belongs to the caller, who releases it after the update has completed.
QNV_HSessionModification LifeCreationHandle(const FLifeUser& User, const char* Name, uint32_t MaxPlayers, bool bPresence,
	const char* SessionId = nullptr, QNV_EResult Expected = QNV_Success)
{
	QNV_HSessionModification Handle = nullptr;
	const QNV_Sessions_CreateSessionModificationOptions Options{
		QNV_SESSIONS_CREATESESSIONMODIFICATION_API_LATEST, Name, "mode:1", MaxPlayers, User.User, bPresence ? QNV_TRUE : QNV_FALSE, SessionId,
		QNV_FALSE};
	EXPECT_EQ(QNV_Sessions_CreateSessionModification(User.Sessions(), &Options, &Handle), Expected) << Name;
	return Handle;
}

// Only starts the update. The result comes through OnLifeUpdate, so this is meant to run inside
// LifeCall or LifeCalls, and the handle stays with the caller.
void LifeUpdateWith(const FLifeUser& User, QNV_HSessionModification Handle)
{
	const QNV_Sessions_UpdateSessionOptions Options{QNV_SESSIONS_UPDATESESSION_API_LATEST, Handle};
	QNV_Sessions_UpdateSession(User.Sessions(), &Options, nullptr, &OnLifeUpdate);
}

// Creates the session; the update's completion.
FLifeCompletion LifeCreateSession(const FLifeUser& User, const char* Name, uint32_t MaxPlayers = 4, bool bPresence = false,
	const char* SessionId = nullptr)
{
	const QNV_HSessionModification Handle = LifeCreationHandle(User, Name, MaxPlayers, bPresence, SessionId);
	// Ticks this one user's platform, so it suits creations that need nothing from a second one.
	const FLifeCompletion Done = LifeCall({&User}, [&] { LifeUpdateWith(User, Handle); });
	// Released only once the completion is in, not right after the call.
	QNV_SessionModification_Release(Handle);
	return Done;
}

// Like the other call helpers below, this starts the operation and returns; LifeCall or LifeCalls
// does the waiting.
void LifeStartCall(const FLifeUser& User, const char* Name)
{
	const QNV_Sessions_StartSessionOptions Options{1, Name};
	QNV_Sessions_StartSession(User.Sessions(), &Options, nullptr, &OnLifeResult<QNV_Sessions_StartSessionCallbackInfo>);
}
void LifeEndCall(const FLifeUser& User, const char* Name)
{
	const QNV_Sessions_EndSessionOptions Options{1, Name};
	QNV_Sessions_EndSession(User.Sessions(), &Options, nullptr, &OnLifeResult<QNV_Sessions_EndSessionCallbackInfo>);
}
void LifeDestroyCall(const FLifeUser& User, const char* Name)
{
	const QNV_Sessions_DestroySessionOptions Options{1, Name};
	QNV_Sessions_DestroySession(User.Sessions(), &Options, nullptr, &OnLifeResult<QNV_Sessions_DestroySessionCallbackInfo>);
}
// The details handle remains the caller's to release.
void LifeJoinCall(const FLifeUser& User, const char* Name, QNV_HSessionDetails Details, bool bPresence)
{
	const QNV_Sessions_JoinSessionOptions Options{2, Name, Details, User.User, bPresence ? QNV_TRUE : QNV_FALSE};
	QNV_Sessions_JoinSession(User.Sessions(), &Options, nullptr, &OnLifeResult<QNV_Sessions_JoinSessionCallbackInfo>);
}
// Taken by value so that scenarios can pass a braced list; the array lives until this function
// returns.
void LifeRegisterCall(const FLifeUser& User, const char* Name, std::vector<QNV_ProductUserId> Players)
{
	const QNV_Sessions_RegisterPlayersOptions Options{2, Name, Players.data(), static_cast<uint32_t>(Players.size())};
	QNV_Sessions_RegisterPlayers(User.Sessions(), &Options, nullptr, &OnLifeRegister);
}

void LifeUnregisterCall(const FLifeUser& User, const char* Name, std::vector<QNV_ProductUserId> Players)
{
	const QNV_Sessions_UnregisterPlayersOptions Options{2, Name, Players.data(), static_cast<uint32_t>(Players.size())};
	QNV_Sessions_UnregisterPlayers(User.Sessions(), &Options, nullptr, &OnLifeUnregister);
}

// What a presence listener on one user's platform heard of sessions: "user id status", "-" for an
// unset value.
class FLifePublications
{
public:
	// Keeps a strong reference to the broker, so the listener can still be removed if the platform
	// has been released first, as happens at the end of the two-user scenario.
	explicit FLifePublications(const FLifeUser& User)
		: Broker(User.Running.Platform->GetSubscriptionBroker())
	{
		// The listener captures this object's address, so the object must stay where it is for as
		// long as it is subscribed.
		Subscription = Broker->AddListener<FPresenceFeatureTypes::FUpdateSessionMessageType>(
			[this](const FPresenceFeatureTypes::FUpdateSessionMessageType& Event) {
				Heard.push_back(UserText(Event.ProductUserId) + " " + (Event.Id.HasValue() ? Utf8Of(Event.Id.Get()) : "-") + " "
					+ (Event.Joinable.HasValue() ? std::to_string(static_cast<int>(Event.Joinable.Get())) : "-"));
			});
	}
	// Without the removal the broker could call a listener whose Heard list no longer exists.
	~FLifePublications() { Broker->RemoveListener(Subscription); }
	// A copy would remove the same subscription a second time, while the listener would still
	// write to the original.
	FLifePublications(const FLifePublications&) = delete;
	FLifePublications& operator=(const FLifePublications&) = delete;

	// What was heard since the last call, sorted (one publication per user, in no fixed order).
	std::vector<std::string> Take()
	{
		std::vector<std::string> Taken;
		// The swap empties the list, so each call covers only what came since the last one. A
		// publication nobody expected stays in the list and fails the next comparison.
		Taken.swap(Heard);
		std::sort(Taken.begin(), Taken.end());
		return Taken;
	}

private:
	TStrongPtr<FSubscriptionBroker> Broker;
	FSubscriptionId Subscription;
	std::vector<std::string> Heard;
};

// The public part of a session as the service stores it, open to invites, searches and presence
// joins. bSanctions turns on the sanctions check that the refused join needs.
std::string LifePublicJson(const std::string& Id, bool bSanctions = false, int MaxPlayers = 4)
{
	return R"({"deployment":"deployment-1","id":")" + Id + R"(","bucket":"mode:1","settings":{"maxPublicPlayers":)"
		+ std::to_string(MaxPlayers) + R"(,"allowInvites":true,"shouldAdvertise":true,"allowReadById":true,"allowJoinViaPresence":true,)"
		+ R"("allowJoinInProgress":false,"allowConferenceRoom":false,"checkSanctions":)" + (bSanctions ? "true" : "false")
		+ R"(,"allowMigration":false,"rejoinAfterKick":""},"totalPlayers":0,"openPublicPlayers":4,"publicPlayers":[],"started":false,)"
		+ R"("attributes":{"LEVEL_l":3}})";
}

// A details handle of a session the service holds under another owner, as a search would give it.
QNV_HSessionDetails LifeDetailsOf(const std::string& Id)
{
	// Built locally without a request, so it can also name a session the service does not have,
	// which the failed join relies on. Only the id and the two capacity numbers are set. The
	// caller releases the handle.
	const TStrongPtr<FSessionDetails> Details = MakeStrong<FSessionDetails>();
	Details->SessionId = FStringOf(Id);
	Details->Settings.NumPublicConnections = 4;
	Details->NumOpenPublicConnections = 4;
	return MakeSessionDetailsHandle(Details);
}
} // namespace

TEST(SessionsLifecycleAgainstEmulator, TwoUsersOnTwoPlatformsCreateInviteJoinRegisterStartEndAndDestroy)
{
	EXPECT_SCENARIO([] {
		FLifeUser P1{StartMessagingPlatform(), nullptr};
		ServiceCall(P1.Running, "sessions/reset");
		P1.User = LogInProductUser(P1.Running, "sessions-life-p1-" + RunId()).User;
		FLifeUser P2{LifeStartSecondPlatform(P1.Running), nullptr};
		P2.User = LogInProductUser(P2.Running, "sessions-life-p2-" + RunId()).User;
		// Both connections show up in the one emulator's log, so asking through P1 is enough,
		// while both platforms have to be ticked to get there. An invite sent before P2 had
		// subscribed might find nobody to push to.
		ASSERT_TRUE(LifeTickUntil({&P1, &P2}, [&] {
			const std::vector<FUpgrade> Seen = Upgrades(P1.Running, "user");
			return Seen.size() >= 2 && !Seen[0].Subscriptions.empty() && !Seen[1].Subscriptions.empty();
		}));
		// The request log is not emptied from here on: that would end the messaging connections.
		const std::vector<const FLifeUser*> Both = {&P1, &P2};

		// Presence listeners on both platforms: each publication with its join status.
		FLifePublications P1Heard(P1);
		FLifePublications P2Heard(P2);
		// Builds the expected publications, one line per user with the same values, sorted the
		// same way as Take sorts what was heard.
		const auto Heard = [](const std::vector<QNV_ProductUserId>& Users, const std::string& Values) {
			std::vector<std::string> Lines;
			for (const QNV_ProductUserId User : Users)
			{
				Lines.push_back(UserText(User) + " " + Values);
			}
			std::sort(Lines.begin(), Lines.end());
			return Lines;
		};

		// P1 creates: presence, invites allowed, four players, a host address, three attributes.
		const QNV_HSessionModification Creation = LifeCreationHandle(P1, "Party", 4, true);
		const QNV_SessionModification_SetInvitesAllowedOptions Invites{1, QNV_TRUE};
		ASSERT_EQ(QNV_SessionModification_SetInvitesAllowed(Creation, &Invites), QNV_Success);
		const QNV_SessionModification_SetHostAddressOptions Host{1, "10.1.2.3:7777"};
		ASSERT_EQ(QNV_SessionModification_SetHostAddress(Creation, &Host), QNV_Success);
		// One attribute of each kind the helper supports, so all three value types make the trip
		// to the service and back to P2.
		LifeAddAttribute(Creation, "level", QNV_AttributeType_Int64, 3);
		LifeAddAttribute(Creation, "map", QNV_AttributeType_String, 0, "north");
		LifeAddAttribute(Creation, "ranked", QNV_AttributeType_Boolean, 1);
		// Reset right before the call, because the flag keeps its value from earlier completions.
		// The check after the release shows that the creation completed on a tick and not inside
		// the call.
		GLifeCompletedInCall = false;
		const FLifeCompletion Created = LifeCall(Both, [&] { LifeUpdateWith(P1, Creation); });
		QNV_SessionModification_Release(Creation);
		EXPECT_FALSE(GLifeCompletedInCall);
		ASSERT_EQ(Created.Result, QNV_Success);
		EXPECT_EQ(Created.SessionName, "Party");
		const std::vector<FLoggedRequest> Creates = RequestsTo(P1.Running, LifeSessions);
		ASSERT_EQ(Creates.size(), 1u);
		// Compared as a list, so the members' order counts too, and an extra or missing top-level
		// member fails.
		EXPECT_EQ(LifeTopLevelMembers(Creates[0].Body), (std::vector<std::string>{"deployment", "id", "bucket", "settings", "totalPlayers",
														"openPublicPlayers", "publicPlayers", "started", "attributes"}))
			<< Creates[0].Body;
		// The host address travels as a string attribute, its name followed by "_s". Lowering a
		// copy of the body keeps the check free of the case in which the name is written.
		std::string Lower = Creates[0].Body;
		std::transform(Lower.begin(), Lower.end(), Lower.begin(), [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
		EXPECT_NE(Lower.find(R"("address_s":"10.1.2.3:7777")"), std::string::npos) << Creates[0].Body;
		const std::string Stored = ServiceCall(P1.Running, "sessions/get", R"({"deployment":"deployment-1","sessionId":")" + Created.SessionId + "\"}");
		EXPECT_NE(Stored.find("\"id\": \"" + Created.SessionId + "\""), std::string::npos) << Stored;
		// A created session waits in the pending state until it is started.
		EXPECT_EQ(P1.Record(u"Party")->SessionState, QNV_OSS_Pending);
		// Created: advertised for P1, joinable.
		const std::string Joinable = Created.SessionId + " " + std::to_string(static_cast<int>(EPresenceJoinable::Joinable));
		EXPECT_EQ(P1Heard.Take(), Heard({P1.User}, Joinable));
		EXPECT_TRUE(P2Heard.Take().empty());

		// P1 invites P2: one InvitePlayer from P1, pushed to P2's platform, read back once, announced.
		const QNV_Sessions_AddNotifySessionInviteReceivedOptions Notify{1};
		const uint64_t Listening = QNV_Sessions_AddNotifySessionInviteReceived(P2.Sessions(), &Notify, nullptr, &OnLifeInvite);
		const QNV_Sessions_SendInviteOptions Send{1, "Party", P1.User, P2.User};
		// This waits for the answer to P1's send alone; the push to P2 may come later and has a
		// wait of its own below.
		EXPECT_EQ(LifeCall(Both, [&] {
			QNV_Sessions_SendInvite(P1.Sessions(), &Send, nullptr, &OnLifeResult<QNV_Sessions_SendInviteCallbackInfo>);
		}).Result, QNV_Success);
		const std::vector<FLoggedRequest> InvitePosts = RequestsTo(P1.Running, std::string(LifeSessions) + "/" + Created.SessionId + "/invites/" + UserText(P2.User));
		ASSERT_EQ(InvitePosts.size(), 1u);
		EXPECT_EQ(InvitePosts[0].Method, "POST");
		EXPECT_EQ(InvitePosts[0].Query, "from=" + UserText(P1.User));
		ASSERT_TRUE(LifeTickUntil(Both, [&] { return !LifeInvites.empty(); }));
		const std::vector<FLoggedRequest> Reads = LoggedRequests(P1.Running, "/sessions/v1/deployment-1/invites/" + UserText(P2.User) + "/");
		// One read means the invite was resolved once before it was announced.
		ASSERT_EQ(Reads.size(), 1u);
		EXPECT_EQ(Reads[0].Method, "GET");
		const std::string InviteId = Reads[0].Path.substr(Reads[0].Path.rfind('/') + 1);
		EXPECT_EQ(LifeInvites, std::vector<std::string>{UserText(P2.User) + " from " + UserText(P1.User) + " " + InviteId});
		QNV_Sessions_RemoveNotifySessionInviteReceived(P2.Sessions(), Listening);

		// P2 reads the session from the invite: the host address, the three attributes, no "address".
		QNV_HSessionDetails Invited = nullptr;
		const QNV_Sessions_CopySessionHandleByInviteIdOptions ByInvite{1, InviteId.c_str()};
		ASSERT_EQ(QNV_Sessions_CopySessionHandleByInviteId(P2.Sessions(), &ByInvite, &Invited), QNV_Success);
		const QNV_SessionDetails_CopyInfoOptions InfoOptions{1};
		QNV_SessionDetails_Info* Read = nullptr;
		ASSERT_EQ(QNV_SessionDetails_CopyInfo(Invited, &InfoOptions, &Read), QNV_Success);
		EXPECT_EQ(Read->SessionId, Created.SessionId);
		EXPECT_STREQ(Read->HostAddress, "10.1.2.3:7777");
		// All four places are still open: creating the session did not register P1 as a player.
		EXPECT_EQ(Read->NumOpenPublicConnections, 4u);
		EXPECT_EQ(Read->Settings->NumPublicConnections, 4u);
		EXPECT_EQ(Read->Settings->bInvitesAllowed, QNV_TRUE);
		QNV_SessionDetails_Info_Release(Read);
		const QNV_SessionDetails_GetSessionAttributeCountOptions AttributeCount{1};
		// The address went out as an attribute too but is not counted here, so only the three set
		// by the scenario remain. The loop below depends on this count.
		ASSERT_EQ(QNV_SessionDetails_GetSessionAttributeCount(Invited, &AttributeCount), 3u);
		std::set<std::string> Keys;
		for (uint32_t Index = 0; Index < 3; ++Index)
		{
			QNV_SessionDetails_Attribute* Attribute = nullptr;
			const QNV_SessionDetails_CopySessionAttributeByIndexOptions ByIndex{1, Index};
			ASSERT_EQ(QNV_SessionDetails_CopySessionAttributeByIndex(Invited, &ByIndex, &Attribute), QNV_Success);
			std::string Key = Attribute->Data->Key;
			// Keys are compared in lower case, so the case in which they come back does not
			// matter.
			std::transform(Key.begin(), Key.end(), Key.begin(), [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
			Keys.insert(Key);
			if (Key == "map")
			{
				EXPECT_STREQ(Attribute->Data->Value.AsUtf8, "north");
			}
			QNV_SessionDetails_Attribute_Release(Attribute);
		}
		EXPECT_EQ(Keys, (std::set<std::string>{"level", "map", "ranked"}));
		QNV_SessionDetails_Attribute* Address = nullptr;
		const QNV_SessionDetails_CopySessionAttributeByKeyOptions AddressKey{1, "address"};
		// The address is reachable only as HostAddress; looked up as an attribute it must not be
		// found.
		EXPECT_EQ(QNV_SessionDetails_CopySessionAttributeByKey(Invited, &AddressKey, &Address), QNV_NotFound);

		// P2 joins with presence: one JoinSession for P2; the invite is spent.
		EXPECT_EQ(LifeCall(Both, [&] { LifeJoinCall(P2, "Joined", Invited, true); }).Result, QNV_Success);
		QNV_SessionDetails_Release(Invited);
		EXPECT_EQ(LifeRequests(P1.Running, "POST", std::string(LifeSessions) + "/" + Created.SessionId + "/publicplayers/" + UserText(P2.User)), 1u);
		const QNV_Sessions_GetInviteCountOptions Count{1, P2.User};
		// Joining uses up the invite it came from, so P2's store is empty again.
		EXPECT_EQ(QNV_Sessions_GetInviteCount(P2.Sessions(), &Count), 0u);
		// Compares addresses: P2's presence session has to be the very record stored under
		// "Joined", not a second one for the same session.
		EXPECT_EQ(P2.Client().GetPresenceSession(P2.User).Get(), P2.Record(u"Joined").Get());

		EXPECT_EQ(P2Heard.Take(), Heard({P2.User}, Joinable));
		// P2's join concerns P2's platform alone; P1's has published nothing since the creation.
		EXPECT_TRUE(P1Heard.Take().empty());

		// P1 registers both: one players request; the service answers only the players this
		// request added, and P2 is already in the session by its join.
		const std::string Players = "/sessions/v2/deployment-1/sessions/" + Created.SessionId + "/publicplayers";
		const FLifeCompletion Registered = LifeCall(Both, [&] { LifeRegisterCall(P1, "Party", {P1.User, P2.User}); });
		EXPECT_EQ(Registered.Result, QNV_Success);
		// Two players were asked for, but P2 is left out of the answer, having been added by the
		// join.
		EXPECT_EQ(LifeTextsOf(Registered.Players), std::set<std::string>{UserText(P1.User)});
		EXPECT_TRUE(Registered.Sanctioned.empty());
		ASSERT_EQ(LifeRequests(P1.Running, "POST", Players), 1u);
		// Registered players of a presence session are advertised too.
		EXPECT_EQ(P1Heard.Take(), Heard({P1.User, P2.User}, Joinable));
		// P2's joined session has no lock: registered locally, nothing sent.
		const size_t Logged = LoggedRequests(P1.Running, "/sessions/").size();
		const FLifeCompletion Lockless = LifeCall(Both, [&] { LifeRegisterCall(P2, "Joined", {P1.User, P2.User}); });
		EXPECT_EQ(Lockless.Result, QNV_Success);
		// No service answer means no newly added players to hand back, although both are now in
		// P2's local record, as the active-session check further down shows.
		EXPECT_TRUE(Lockless.Players.empty());
		EXPECT_EQ(LoggedRequests(P1.Running, "/sessions/").size(), Logged);

		EXPECT_EQ(P2Heard.Take(), Heard({P1.User, P2.User}, Joinable));

		// A search by target user P2 on P2's platform finds the session with two open slots.
		QNV_HSessionSearch Search = nullptr;
		const QNV_Sessions_CreateSessionSearchOptions SearchOptions{1, 10};
		ASSERT_EQ(QNV_Sessions_CreateSessionSearch(P2.Sessions(), &SearchOptions, &Search), QNV_Success);
		const QNV_SessionSearch_SetTargetUserIdOptions Target{1, P2.User};
		ASSERT_EQ(QNV_SessionSearch_SetTargetUserId(Search, &Target), QNV_Success);
		const QNV_SessionSearch_FindOptions FindOptions{2, P2.User};
		EXPECT_EQ(LifeCall(Both, [&] {
			QNV_SessionSearch_Find(Search, &FindOptions, nullptr, &OnLifeResult<QNV_SessionSearch_FindCallbackInfo>);
		}).Result, QNV_Success);
		// A search by target user goes to the players filter, with that user's id in the path.
		EXPECT_EQ(LifeRequests(P1.Running, "GET", "/sessions/v1/deployment-1/filter/players/" + UserText(P2.User)), 1u);
		const QNV_SessionSearch_GetSearchResultCountOptions ResultCount{1};
		ASSERT_EQ(QNV_SessionSearch_GetSearchResultCount(Search, &ResultCount), 1u);
		QNV_HSessionDetails Found = nullptr;
		const QNV_SessionSearch_CopySearchResultByIndexOptions FirstFound{1, 0};
		ASSERT_EQ(QNV_SessionSearch_CopySearchResultByIndex(Search, &FirstFound, &Found), QNV_Success);
		ASSERT_EQ(QNV_SessionDetails_CopyInfo(Found, &InfoOptions, &Read), QNV_Success);
		EXPECT_EQ(Read->SessionId, Created.SessionId);
		// Four places minus P2, who joined, and P1, who was registered, leaves 2.
		EXPECT_EQ(Read->NumOpenPublicConnections, 2u);
		QNV_SessionDetails_Info_Release(Read);
		QNV_SessionDetails_Release(Found);
		QNV_SessionSearch_Release(Search);

		// Both active-session handles give the same two players.
		const QNV_HActiveSession First = LifeActiveHandle(P1, "Party");
		const QNV_HActiveSession Second = LifeActiveHandle(P2, "Joined");
		const std::set<std::string> Expected = {UserText(P1.User), UserText(P2.User)};
		EXPECT_EQ(LifeTextsOf(LifeActivePlayers(First)), Expected);
		// P2's record was filled locally and P1's through the service, yet both must list the same
		// players.
		EXPECT_EQ(LifeTextsOf(LifeActivePlayers(Second)), Expected);
		// The sets above would hide a player listed twice, so the number is checked as well.
		EXPECT_EQ(LifeActivePlayers(First).size(), 2u);
		QNV_ActiveSession_Info* Info = nullptr;
		const QNV_ActiveSession_CopyInfoOptions CopyInfo{1};
		ASSERT_EQ(QNV_ActiveSession_CopyInfo(Second, &CopyInfo, &Info), QNV_Success);
		EXPECT_STREQ(Info->SessionName, "Joined");
		EXPECT_EQ(Info->LocalUserId, P2.User);
		// Joining and registering do not move the state; only a start does.
		EXPECT_EQ(Info->State, QNV_OSS_Pending);
		EXPECT_EQ(Info->SessionDetails->SessionId, Created.SessionId);
		EXPECT_STREQ(Info->SessionDetails->HostAddress, "10.1.2.3:7777");
		QNV_ActiveSession_Info_Release(Info);

		// P1 starts, ends and destroys, each on the log; P2's destroy sends nothing.
		const std::string Started = std::string(LifeSessions) + "/" + Created.SessionId + "/started";
		EXPECT_EQ(LifeCall(Both, [&] { LifeStartCall(P1, "Party"); }).Result, QNV_Success);
		EXPECT_EQ(P1.Record(u"Party")->SessionState, QNV_OSS_InProgress);
		EXPECT_EQ(LifeCall(Both, [&] { LifeEndCall(P1, "Party"); }).Result, QNV_Success);
		EXPECT_EQ(P1.Record(u"Party")->SessionState, QNV_OSS_Ended);
		// Start and end share this path and differ only in method, so each is counted under its
		// own.
		EXPECT_EQ(LifeRequests(P1.Running, "POST", Started), 1u);
		EXPECT_EQ(LifeRequests(P1.Running, "DELETE", Started), 1u);
		for (const FLoggedRequest& Owner : RequestsTo(P1.Running, Started))
		{
			// Changing the session needs its lock, which P1 holds as the creator; both the start
			// and the end have to send it.
			EXPECT_TRUE(Owner.HasHeader("x-zelk-locks"));
		}
		EXPECT_EQ(LifeCall(Both, [&] { LifeDestroyCall(P1, "Party"); }).Result, QNV_Success);
		EXPECT_EQ(LifeRequests(P1.Running, "DELETE", std::string(LifeSessions) + "/" + Created.SessionId), 1u);
		// Starting and ending published nothing; the destroy withdraws the session: no id, no status.
		EXPECT_EQ(P1Heard.Take(), Heard({P1.User, P2.User}, "- -"));
		const size_t BeforeSecond = LoggedRequests(P1.Running, "/sessions/").size();
		EXPECT_EQ(LifeCall(Both, [&] { LifeDestroyCall(P2, "Joined"); }).Result, QNV_Success);
		// P2's session has no lock, so destroying it is a local matter and the log must not grow.
		EXPECT_EQ(LoggedRequests(P1.Running, "/sessions/").size(), BeforeSecond);
		EXPECT_EQ(P2Heard.Take(), Heard({P1.User, P2.User}, "- -"));
		EXPECT_FALSE(P1.Record(u"Party"));
		EXPECT_FALSE(P2.Record(u"Joined"));
		// The handles outlive their sessions.
		ASSERT_EQ(QNV_ActiveSession_CopyInfo(First, &CopyInfo, &Info), QNV_Success);
		// The handle still holds the record after the client has removed it, and the record keeps
		// the last state it had.
		EXPECT_EQ(Info->State, QNV_OSS_Destroying);
		QNV_ActiveSession_Info_Release(Info);
		EXPECT_EQ(LifeTextsOf(LifeActivePlayers(First)), Expected);
		QNV_ActiveSession_Release(First);
		QNV_ActiveSession_Release(Second);

		LifeReleaseSecondPlatform(P2.Running);
		StopPlatform(P1.Running);
	});
}

namespace
{
// Counts the logged requests under "/sessions/", for v1 and v2 alike. Taken before and after a
// step, it shows that the step sent nothing.
size_t LifeSessionsLogged(const FLifeUser& User)
{
	return LoggedRequests(User.Running, "/sessions/").size();
}

// Plants a session owned by somebody else, without going through the client, so the user has no
// lock on it. The check on the answer makes a failed setup visible here and not later as a
// puzzling join error.
void LifePutForeignSession(const FLifeUser& User, const std::string& Id, bool bSanctions = false)
{
	const std::string Answer =
		ServiceCall(User.Running, "sessions/put", R"({"document":{"publicData":)" + LifePublicJson(Id, bSanctions) + R"(},"owner":"someone-else"})");
	EXPECT_NE(Answer.find("\"session\""), std::string::npos) << Answer;
}

// Adding 10 keeps the number at two digits, so ids have the same length for indexes 0 to 89: index
// 1 ends in "11". These players never log in.
QNV_ProductUserId LifeSomePlayer(int Index)
{
	return ProductUserIdFromString(FStringOf("0002cccc0000000000000000000000" + std::to_string(10 + Index)));
}

// Gives the result alone and releases the handle itself, so a scenario can check that a name is
// gone without having anything to clean up.
QNV_EResult LifeActiveLookup(const FLifeUser& User, const char* Name)
{
	QNV_HActiveSession Handle = nullptr;
	const QNV_Sessions_CopyActiveSessionHandleOptions Options{1, Name};
	const QNV_EResult Result = QNV_Sessions_CopyActiveSessionHandle(User.Sessions(), &Options, &Handle);
	QNV_ActiveSession_Release(Handle);
	return Result;
}

// Runs Calls in one go, then ticks until Count completions came; the completions in arrival order.
std::vector<FLifeCompletion> LifeCalls(const FLifeUser& User, size_t Count, const std::function<void()>& Calls)
{
	// Does not mark the calls as in progress, unlike LifeCall. The list may hold more than Count
	// completions, or fewer after a timeout, so scenarios check its size before using an index.
	const size_t Before = GLife.size();
	Calls();
	EXPECT_TRUE(LifeTickUntil({&User}, [&] { return GLife.size() >= Before + Count; }));
	return std::vector<FLifeCompletion>(GLife.begin() + static_cast<std::ptrdiff_t>(Before), GLife.end());
}

// One row of the edge-case table. A failed ASSERT inside Run returns from that function only, so
// the remaining rows still run.
struct FLifeScenario
{
	const char* Label;
	std::function<void(FLifeUser&, FCapturedLogLines&)> Run;
};

std::vector<FLifeScenario> LifeScenarios()
{
	return {
		{"two creations of one name: the second gets the first's id",
			[](FLifeUser& P1, FCapturedLogLines&) {
				const QNV_HSessionModification First = LifeCreationHandle(P1, "Dup", 4, false, "dup-session-00001");
				// Both handles are made before either update runs, so the clash is left for the
				// updates to find.
				const QNV_HSessionModification Second = LifeCreationHandle(P1, "Dup", 4, false);
				const std::vector<FLifeCompletion> Done = LifeCalls(P1, 2, [&] {
					LifeUpdateWith(P1, First);
					LifeUpdateWith(P1, Second);
				});
				ASSERT_EQ(Done.size(), 2u);
				// The refusal overtakes the first creation, which is still waiting for the
				// service. It carries the first session's id, although its own handle was given
				// none.
				EXPECT_EQ(Done[0].Result, QNV_Sessions_SessionAlreadyExists);
				EXPECT_EQ(Done[0].SessionId, "dup-session-00001");
				EXPECT_EQ(Done[1].Result, QNV_Success);
				EXPECT_EQ(LifeRequests(P1.Running, "POST", LifeSessions), 1u);
				QNV_SessionModification_Release(First);
				QNV_SessionModification_Release(Second);
			}},
		{"one presence session per user, at the handle and at the update",
			[](FLifeUser& P1, FCapturedLogLines& Log) {
				// Made while the user has no presence session yet, so the handle is granted and
				// the limit has to be enforced again at the update.
				const QNV_HSessionModification Early = LifeCreationHandle(P1, "Pres3", 4, true);
				ASSERT_EQ(LifeCreateSession(P1, "Pres1", 4, true).Result, QNV_Success);
				EXPECT_EQ(LifeCreationHandle(P1, "Pres2", 4, true, nullptr, QNV_Sessions_PresenceSessionExists), nullptr);
				EXPECT_EQ(LifeCall({&P1}, [&] { LifeUpdateWith(P1, Early); }).Result, QNV_Sessions_PresenceSessionExists);
				EXPECT_TRUE(Log.Contains("LogQNVSessions: Error: Only one session can be presence enabled for the local user.")) << Log.Text();
				// The one creation sent is that of "Pres1"; neither refusal reached the service.
				EXPECT_EQ(LifeRequests(P1.Running, "POST", LifeSessions), 1u);
				QNV_SessionModification_Release(Early);
			}},
		{"an update with nothing set: no change, nothing sent",
			[](FLifeUser& P1, FCapturedLogLines&) {
				ASSERT_EQ(LifeCreateSession(P1, "Plain").Result, QNV_Success);
				QNV_HSessionModification Update = nullptr;
				const QNV_Sessions_UpdateSessionModificationOptions Options{1, "Plain"};
				ASSERT_EQ(QNV_Sessions_UpdateSessionModification(P1.Sessions(), &Options, &Update), QNV_Success);
				const size_t Before = LifeSessionsLogged(P1);
				// An update handle on which nothing was set has nothing to send and completes with
				// its own code, not with success.
				EXPECT_EQ(LifeCall({&P1}, [&] { LifeUpdateWith(P1, Update); }).Result, QNV_NoChange);
				EXPECT_EQ(LifeSessionsLogged(P1), Before);
				QNV_SessionModification_Release(Update);
			}},
		{"a joined session (no lock) updates, starts, ends and goes without requests",
			[](FLifeUser& P1, FCapturedLogLines&) {
				LifePutForeignSession(P1, "other-1");
				const QNV_HSessionDetails Details = LifeDetailsOf("other-1");
				ASSERT_EQ(LifeCall({&P1}, [&] { LifeJoinCall(P1, "Visit", Details, false); }).Result, QNV_Success);
				QNV_SessionDetails_Release(Details);
				// Counted after the join, which does send a request; from here to the destroy the
				// number must not change.
				const size_t Before = LifeSessionsLogged(P1);
				QNV_HSessionModification Update = nullptr;
				const QNV_Sessions_UpdateSessionModificationOptions Options{1, "Visit"};
				ASSERT_EQ(QNV_Sessions_UpdateSessionModification(P1.Sessions(), &Options, &Update), QNV_Success);
				const QNV_SessionModification_SetMaxPlayersOptions Max{1, 3};
				ASSERT_EQ(QNV_SessionModification_SetMaxPlayers(Update, &Max), QNV_Success);
				EXPECT_EQ(LifeCall({&P1}, [&] { LifeUpdateWith(P1, Update); }).Result, QNV_Success);
				// The new limit is in the local record although the service was not told.
				EXPECT_EQ(P1.Record(u"Visit")->Details.Settings.NumPublicConnections, 3u);
				EXPECT_EQ(LifeCall({&P1}, [&] { LifeStartCall(P1, "Visit"); }).Result, QNV_Success);
				EXPECT_EQ(P1.Record(u"Visit")->SessionState, QNV_OSS_InProgress);
				EXPECT_EQ(LifeCall({&P1}, [&] { LifeEndCall(P1, "Visit"); }).Result, QNV_Success);
				EXPECT_EQ(P1.Record(u"Visit")->SessionState, QNV_OSS_Ended);
				EXPECT_EQ(LifeCall({&P1}, [&] { LifeDestroyCall(P1, "Visit"); }).Result, QNV_Success);
				EXPECT_FALSE(P1.Record(u"Visit"));
				EXPECT_EQ(LifeSessionsLogged(P1), Before);
				QNV_SessionModification_Release(Update);
			}},
		{"a second destroy is already pending; a failed destroy still removes the session",
			[](FLifeUser& P1, FCapturedLogLines&) {
				const FLifeCompletion Created = LifeCreateSession(P1, "Twice");
				ASSERT_EQ(Created.Result, QNV_Success);
				const std::vector<FLifeCompletion> Done = LifeCalls(P1, 2, [&] {
					LifeDestroyCall(P1, "Twice");
					LifeDestroyCall(P1, "Twice");
				});
				ASSERT_EQ(Done.size(), 2u);
				// The second call is refused while the first waits for the service, so its result
				// comes first; only one DELETE goes out.
				EXPECT_EQ(Done[0].Result, QNV_AlreadyPending);
				EXPECT_EQ(Done[1].Result, QNV_Success);
				EXPECT_EQ(LifeRequests(P1.Running, "DELETE", std::string(LifeSessions) + "/" + Created.SessionId), 1u);
				const FLifeCompletion Lost = LifeCreateSession(P1, "Lost");
				// Takes the session away at the service while the client still has it, so the
				// destroy gets "not found". The caller sees that error, and the local session goes
				// all the same.
				ServiceCall(P1.Running, "sessions/drop", R"({"deployment":"deployment-1","sessionId":")" + Lost.SessionId + "\"}");
				EXPECT_EQ(LifeCall({&P1}, [&] { LifeDestroyCall(P1, "Lost"); }).Result, QNV_NotFound);
				EXPECT_EQ(LifeActiveLookup(P1, "Lost"), QNV_NotFound);
			}},
		{"a start out of sync sends one full update in place of the start request",
			[](FLifeUser& P1, FCapturedLogLines&) {
				const FLifeCompletion Created = LifeCreateSession(P1, "Behind");
				ASSERT_EQ(Created.Result, QNV_Success);
				// Set by hand on the live record, to put the session out of step with the service
				// without having to make a request fail.
				P1.Record(u"Behind")->Sync.bFullUpdateRequired = true;
				EXPECT_EQ(LifeCall({&P1}, [&] { LifeStartCall(P1, "Behind"); }).Result, QNV_Success);
				const std::string Path = std::string(LifeSessions) + "/" + Created.SessionId;
				EXPECT_EQ(LifeRequests(P1.Running, "PUT", Path), 1u);
				EXPECT_EQ(LifeRequests(P1.Running, "POST", Path + "/started"), 0u);
				const std::vector<FLoggedRequest> Puts = RequestsTo(P1.Running, Path);
				ASSERT_FALSE(Puts.empty());
				// The full update already says that the session has started, which is why no
				// separate start request is needed.
				EXPECT_NE(Puts.back().Body.find("\"started\":true"), std::string::npos) << Puts.back().Body;
				EXPECT_EQ(P1.Record(u"Behind")->SessionState, QNV_OSS_InProgress);
				// The successful full update brings the session back in step, so the next call can
				// send its normal request again.
				EXPECT_FALSE(P1.Record(u"Behind")->Sync.bFullUpdateRequired);
				EXPECT_EQ(P1.Record(u"Behind")->Sync.bUpdateInProgress, 0);
			}},
		{"a failed join removes its session; a sanctioned player's join fails too",
			[](FLifeUser& P1, FCapturedLogLines&) {
				// This id was never put into the service, so the join itself has to fail.
				const QNV_HSessionDetails Missing = LifeDetailsOf("missing-1");
				EXPECT_EQ(LifeCall({&P1}, [&] { LifeJoinCall(P1, "Nowhere", Missing, false); }).Result, QNV_NotFound);
				QNV_SessionDetails_Release(Missing);
				EXPECT_EQ(LifeActiveLookup(P1, "Nowhere"), QNV_NotFound);
				LifePutForeignSession(P1, "checked-1", true);
				// The join is refused by two settings together: the session checks sanctions, and
				// this user now has one.
				ServiceCall(P1.Running, "sessions/sanction", R"({"players":[")" + UserText(P1.User) + "\"]}");
				const QNV_HSessionDetails Checked = LifeDetailsOf("checked-1");
				const FLifeCompletion Refused = LifeCall({&P1}, [&] { LifeJoinCall(P1, "Checked", Checked, false); });
				QNV_SessionDetails_Release(Checked);
				EXPECT_NE(Refused.Result, QNV_Success);
				EXPECT_EQ(LifeActiveLookup(P1, "Checked"), QNV_NotFound);
			}},
		{"capacity: the session fills exactly, past it nothing is registered",
			[](FLifeUser& P1, FCapturedLogLines&) {
				ASSERT_EQ(LifeCreateSession(P1, "Cap").Result, QNV_Success);
				// One player given twice counts once.
				const FLifeCompletion Three = LifeCall({&P1}, [&] { LifeRegisterCall(P1, "Cap", {LifeSomePlayer(1), LifeSomePlayer(2), LifeSomePlayer(2), LifeSomePlayer(3)}); });
				EXPECT_EQ(Three.Result, QNV_Success);
				EXPECT_EQ(Three.Players.size(), 3u);
				// Three are registered and two more would make five in a session of four. The
				// whole request is refused; player 4 is not let in alone, as the count of 3 below
				// confirms.
				EXPECT_EQ(LifeCall({&P1}, [&] { LifeRegisterCall(P1, "Cap", {LifeSomePlayer(4), LifeSomePlayer(5)}); }).Result, QNV_LimitExceeded);
				EXPECT_EQ(P1.Record(u"Cap")->RegisteredPlayers.Num(), 3);
				const size_t Before = LifeSessionsLogged(P1);
				// Player 1 is already registered, so there is nothing to add and nothing to send.
				EXPECT_EQ(LifeCall({&P1}, [&] { LifeRegisterCall(P1, "Cap", {LifeSomePlayer(1)}); }).Result, QNV_NoChange);
				EXPECT_EQ(LifeSessionsLogged(P1), Before);
				EXPECT_EQ(LifeCall({&P1}, [&] { LifeRegisterCall(P1, "Cap", {LifeSomePlayer(4)}); }).Result, QNV_Success);
				// The fourth player takes the last place: 4 minus 4 leaves 0.
				EXPECT_EQ(P1.Record(u"Cap")->Details.NumOpenPublicConnections, 0u);
				// Players count as pending only while their request runs; a number left here would
				// make later capacity sums wrong.
				EXPECT_EQ(P1.Record(u"Cap")->Sync.NumPendingAddRegistrants, 0);
				// Unregistering hands back what the service removed, and frees the place.
				const FLifeCompletion Left = LifeCall({&P1}, [&] { LifeUnregisterCall(P1, "Cap", {LifeSomePlayer(4), LifeSomePlayer(9)}); });
				EXPECT_EQ(Left.Result, QNV_Success);
				// Player 9 was never registered, so only player 4 is handed back.
				EXPECT_EQ(LifeTextsOf(Left.Players), std::set<std::string>{UserText(LifeSomePlayer(4))});
				EXPECT_EQ(P1.Record(u"Cap")->Details.NumOpenPublicConnections, 1u);
				EXPECT_EQ(P1.Record(u"Cap")->Sync.NumPendingRemoveRegistrants, 0);
			}},
		{"start and end only from their states, the Warning naming the state",
			[](FLifeUser& P1, FCapturedLogLines& Log) {
				const QNV_HSessionModification Early = LifeCreationHandle(P1, "Early", 4, false);
				// The start is called while the creation still waits for its answer, so it meets
				// the creating state. Its refusal comes first and the creation's own result
				// second.
				const std::vector<FLifeCompletion> Done = LifeCalls(P1, 2, [&] {
					LifeUpdateWith(P1, Early);
					LifeStartCall(P1, "Early");
				});
				QNV_SessionModification_Release(Early);
				ASSERT_EQ(Done.size(), 2u);
				EXPECT_EQ(Done[0].Result, QNV_InvalidState);
				EXPECT_TRUE(Log.Contains("LogQNVSessions: Warning: Can't start an online session (Early) in state QNV_OSS_Creating")) << Log.Text();
				// The creation has completed by now, so the session is pending, and only a started
				// session can be ended.
				EXPECT_EQ(LifeCall({&P1}, [&] { LifeEndCall(P1, "Early"); }).Result, QNV_InvalidState);
				EXPECT_TRUE(Log.Contains("LogQNVSessions: Warning: Can't end an online session (Early) in state QNV_OSS_Pending")) << Log.Text();
				EXPECT_EQ(LifeCall({&P1}, [&] { LifeStartCall(P1, "Early"); }).Result, QNV_Success);
				EXPECT_EQ(LifeCall({&P1}, [&] { LifeStartCall(P1, "Early"); }).Result, QNV_InvalidState);
				EXPECT_EQ(LifeCall({&P1}, [&] { LifeEndCall(P1, "Early"); }).Result, QNV_Success);
				// Ended sessions start again.
				EXPECT_EQ(LifeCall({&P1}, [&] { LifeStartCall(P1, "Early"); }).Result, QNV_Success);
			}},
		{"mended: a retry notice reaches the caller; the record changes once, at the final result",
			[](FLifeUser& P1, FCapturedLogLines&) {
				const FLifeCompletion Created = LifeCreateSession(P1, "Busy");
				ASSERT_EQ(Created.Result, QNV_Success);
				const TStrongPtr<FActiveSessionDetails> Busy = P1.Record(u"Busy");
				// The script holds one answer, so the first request gets the 503 and the retry
				// reaches the service itself. A "Retry-After" of 0 asks for no delay.
				const std::string Busy503 = R"([{"status":503,"body":"busy","headers":{"Retry-After":"0"}}])";
				Script(P1.Running, "POST", std::string(LifeSessions) + "/{id}/started", Busy503);
				// One call makes two completions here: the notice that it will be tried again,
				// then the final result.
				const std::vector<FLifeCompletion> Started = LifeCalls(P1, 2, [&] { LifeStartCall(P1, "Busy"); });
				ASSERT_EQ(Started.size(), 2u);
				EXPECT_EQ(Started[0].Result, QNV_OperationWillRetry);
				EXPECT_EQ(Started[1].Result, QNV_Success);
				EXPECT_EQ(Busy->SessionState, QNV_OSS_InProgress);
				EXPECT_EQ(Busy->Sync.bUpdateInProgress, 0);
				// A refused attempt that is tried again and succeeds must not count as a failure.
				EXPECT_EQ(Busy->Sync.NumTotalFailures, 0);
				Script(P1.Running, "POST", "/sessions/v2/deployment-1/sessions/{id}/publicplayers", Busy503);
				const std::vector<FLifeCompletion> Registered = LifeCalls(P1, 2, [&] { LifeRegisterCall(P1, "Busy", {LifeSomePlayer(1)}); });
				ASSERT_EQ(Registered.size(), 2u);
				EXPECT_EQ(Registered[0].Result, QNV_OperationWillRetry);
				// The notice carries no players; they come with the final result alone.
				EXPECT_TRUE(Registered[0].Players.empty());
				EXPECT_EQ(Registered[1].Result, QNV_Success);
				EXPECT_EQ(Registered[1].Players.size(), 1u);
				EXPECT_EQ(Busy->Sync.NumPendingAddRegistrants, 0);
				EXPECT_EQ(Busy->Sync.bUpdateInProgress, 0);
			}},
		{"mended: a creation destroyed before its answer completes with not found",
			[](FLifeUser& P1, FCapturedLogLines&) {
				const QNV_HSessionModification Creation = LifeCreationHandle(P1, "Brief", 4, false);
				// The destroy is called before the service has answered the creation, so the
				// answer finds its session gone.
				const std::vector<FLifeCompletion> Done = LifeCalls(P1, 2, [&] {
					LifeUpdateWith(P1, Creation);
					LifeDestroyCall(P1, "Brief");
				});
				QNV_SessionModification_Release(Creation);
				ASSERT_EQ(Done.size(), 2u);
				// Not created yet, so without a lock: destroyed at once, without a request.
				EXPECT_EQ(Done[0].Kind, "result");
				EXPECT_EQ(Done[0].Result, QNV_Success);
				EXPECT_EQ(Done[1].Kind, "update");
				EXPECT_EQ(Done[1].Result, QNV_NotFound);
				// The name is still reported, although the session it belonged to has been
				// removed.
				EXPECT_EQ(Done[1].SessionName, "Brief");
				EXPECT_EQ(LifeActiveLookup(P1, "Brief"), QNV_NotFound);
			}},
		{"mended: unregistered players stop advertising the session, its own user keeps it",
			[](FLifeUser& P1, FCapturedLogLines&) {
				ASSERT_EQ(LifeCreateSession(P1, "Advertised", 4, true).Result, QNV_Success);
				const TStrongPtr<FActiveSessionDetails> Advertised = P1.Record(u"Advertised");
				EXPECT_EQ(LifeCall({&P1}, [&] { LifeRegisterCall(P1, "Advertised", {P1.User, LifeSomePlayer(1)}); }).Result, QNV_Success);
				EXPECT_TRUE(Advertised->PresenceUsers.Contains(LifeSomePlayer(1)));
				EXPECT_EQ(LifeCall({&P1}, [&] { LifeUnregisterCall(P1, "Advertised", {P1.User, LifeSomePlayer(1)}); }).Result, QNV_Success);
				// P1 was unregistered as well but stays, because the session is P1's own presence
				// session; only the other player drops out.
				EXPECT_EQ(Advertised->PresenceUsers.Num(), 1);
				EXPECT_TRUE(Advertised->PresenceUsers.Contains(P1.User));
				EXPECT_EQ(Advertised->RegisteredPlayers.Num(), 0);
			}},
		{"a creation the service refuses removes its session",
			[](FLifeUser& P1, FCapturedLogLines&) {
				// The id already belongs to another owner's session, so the service turns the
				// creation down.
				LifePutForeignSession(P1, "taken-session-0001");
				const FLifeCompletion Refused = LifeCreateSession(P1, "Taken", 4, false, "taken-session-0001");
				EXPECT_NE(Refused.Result, QNV_Success);
				EXPECT_EQ(LifeActiveLookup(P1, "Taken"), QNV_NotFound);
			}},
	};
}
} // namespace

TEST(SessionsLifecycleAgainstEmulator, TheFlowsEdgeCasesAsOneTableOfScenarios)
{
	EXPECT_SCENARIO([] {
		// Retrying on 503 is switched on for the row with the retry notice, which would otherwise
		// get the 503 as its final result.
		FLifeUser P1{StartMessagingPlatform(std::string(), RetryOn503("SessionsClient")), nullptr};
		P1.User = LogInProductUser(P1.Running, "sessions-edges-" + RunId()).User;
		for (const FLifeScenario& Scenario : LifeScenarios())
		{
			SCOPED_TRACE(Scenario.Label);
			// A fresh service and an empty log for each row, so the rows can expect exact numbers
			// such as one POST. Emptying the log ends the messaging connections, which is no loss
			// here because no row waits for a push.
			ServiceCall(P1.Running, "sessions/reset");
			ClearRequestLog(P1.Running);
			FCapturedLogLines Log;
			Scenario.Run(P1, Log);
			// Each row leaves no session behind for the next.
			for (const TStrongPtr<FActiveSessionDetails>& Left : TArray<TStrongPtr<FActiveSessionDetails>>(P1.Client().GetNamedSessions()))
			{
				// The loop walks a copy of the client's list, because removing a session changes
				// the original. This clears the client's side; the reset before the next row
				// clears the service's.
				P1.Client().RemoveNamedSession(Left->SessionName);
			}
		}
		StopPlatform(P1.Running);
	});
}

// A small "SessionsClient" budget: three calls pass, every later one is refused.
TEST(SessionsLifecycleAgainstEmulator, ThrottledCallsKeepTheirLocalChangeOrLeaveTheSessionAlone)
{
	EXPECT_SCENARIO([] {
		// The create, start and end below use up the three calls, and the window of 3600 seconds
		// is far longer than the scenario, so the budget does not refill in between.
		FLifeUser P1{StartMessagingPlatform(std::string(), "[RateLimiter.SessionsClient]\nMessageCount=3\nTimeIntervalInSeconds=3600\n"), nullptr};
		ServiceCall(P1.Running, "sessions/reset");
		P1.User = LogInProductUser(P1.Running, "sessions-throttle-" + RunId()).User;
		ASSERT_EQ(LifeCreateSession(P1, "Busy").Result, QNV_Success);
		// Held for the whole scenario, both to read the record and to check later that the client
		// still has this very one.
		const TStrongPtr<FActiveSessionDetails> Busy = P1.Record(u"Busy");
		const std::string BusyId = Utf8Of(Busy->Details.SessionId);
		EXPECT_EQ(LifeCall({&P1}, [&] { LifeStartCall(P1, "Busy"); }).Result, QNV_Success);
		EXPECT_EQ(LifeCall({&P1}, [&] { LifeEndCall(P1, "Busy"); }).Result, QNV_Success);
		// Taken once the budget is spent; the scenario ends by checking that this number has not
		// moved.
		const size_t Sent = LifeSessionsLogged(P1);

		// Start: the state moves all the same, and the refusal counts as a failed connection.
		EXPECT_EQ(LifeCall({&P1}, [&] { LifeStartCall(P1, "Busy"); }).Result, QNV_TooManyRequests);
		// The session had ended, so this shows a real change of state made without the service.
		EXPECT_EQ(Busy->SessionState, QNV_OSS_InProgress);
		EXPECT_EQ(Busy->Sync.NumConsecutiveConnectionFailures, 1);
		// Register (in sync again): refused, yet registered locally, and out of sync once more.
		Busy->Sync.NumConsecutiveConnectionFailures = 0;
		EXPECT_EQ(LifeCall({&P1}, [&] { LifeRegisterCall(P1, "Busy", {LifeSomePlayer(2)}); }).Result, QNV_TooManyRequests);
		EXPECT_TRUE(Busy->RegisteredPlayers.Contains(ProductUserIdToString(LifeSomePlayer(2))));
		// It is 1 and not 2 because the counter was set back to 0 just before the call.
		EXPECT_EQ(Busy->Sync.NumConsecutiveConnectionFailures, 1);
		// Although the request was refused, the player no longer counts as pending, and no update
		// is left marked as running.
		EXPECT_EQ(Busy->Sync.NumPendingAddRegistrants, 0);
		EXPECT_EQ(Busy->Sync.bUpdateInProgress, 0);
		// Join under the same name: refused before the name is looked at; the session untouched.
		LifePutForeignSession(P1, "other-2");
		const QNV_HSessionDetails Other = LifeDetailsOf("other-2");
		EXPECT_EQ(LifeCall({&P1}, [&] { LifeJoinCall(P1, "Busy", Other, false); }).Result, QNV_TooManyRequests);
		QNV_SessionDetails_Release(Other);
		// The same record is still stored under the name, and the check below shows that it has
		// not taken on the other session's id.
		EXPECT_EQ(P1.Record(u"Busy").Get(), Busy.Get());
		EXPECT_EQ(Utf8Of(Busy->Details.SessionId), BusyId);
		// Destroy: refused, the session as it was.
		EXPECT_EQ(LifeCall({&P1}, [&] { LifeDestroyCall(P1, "Busy"); }).Result, QNV_TooManyRequests);
		// A destroy that had begun would have moved the state on, so the unchanged state shows
		// that it was stopped before touching the session.
		EXPECT_EQ(Busy->SessionState, QNV_OSS_InProgress);
		EXPECT_EQ(P1.Record(u"Busy").Get(), Busy.Get());
		// Update: refused with an empty id.
		const QNV_HSessionModification Again = LifeCreationHandle(P1, "Later", 4, false);
		const FLifeCompletion Refused = LifeCall({&P1}, [&] { LifeUpdateWith(P1, Again); });
		QNV_SessionModification_Release(Again);
		EXPECT_EQ(Refused.Result, QNV_TooManyRequests);
		EXPECT_EQ(Refused.SessionName, "Later");
		EXPECT_EQ(Refused.SessionId, "");
		// A refused creation leaves no record behind, so the name is free for another attempt.
		EXPECT_FALSE(P1.Record(u"Later"));
		// None of the five refused calls, from the start to the update, was sent. Planting
		// "other-2" does not show up in this count either.
		EXPECT_EQ(LifeSessionsLogged(P1), Sent);
		StopPlatform(P1.Running);
	});
}
