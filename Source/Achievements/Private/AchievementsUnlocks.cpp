// Unlocking achievements and hearing of unlocks: the unlock request and its patch of the player
// cache, the "achievementsunlocked" messages the service pushes, the two notification
// subscriptions, and the deprecated reads of the unlocked list those messages fill.
#include "Achievements/AchievementsClient.h"

#include "AchievementsCalls.h"
#include "AchievementsTasks.h"
#include "Backend/BackendRequestHelpers.h"
#include "ConnectClient.h"
#include "Json/JsonWriter.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/CalendarTime.h"
#include "Misc/ResultCodeText.h"
#include "Platform/PlatformInterface.h"
#include "String/CharConversion.h"

#include <atomic>
#include <utility>

namespace Zelk::Farlink
{
using namespace StatsAchievements::Schema;

namespace
{
using AchievementsCalls::CheckVersionRange;
using AchievementsCalls::MessageParsingApi;
using AchievementsCalls::UsageKindOf;
using AchievementsCalls::WarnOnce;

// Each of these names serves both the version check and the usage records of its call, so the two
// agree on what the call is named.
constexpr const TCHAR* UnlockAchievementsApi = u"QNV_Achievements_UnlockAchievements";
constexpr const TCHAR* AddNotifyV2Api = u"QNV_Achievements_AddNotifyAchievementsUnlockedV2";
constexpr const TCHAR* AddNotifyApi = u"QNV_Achievements_AddNotifyAchievementsUnlocked";

// The unlock patch of a cached entry, when the user has one of that id.
void PatchUnlocked(THashMap<QNV_ProductUserId, FPlayerAchievementsRecord>& Records, QNV_ProductUserId UserId, const FString& AchievementId,
	int64 UnixSeconds)
{
	// A user without a cached record, or a record without this id, is left as it is. An unlock
	// never creates a record, which would hold this one achievement and look like a full answer.
	if (FPlayerAchievementsRecord* Record = Records.Find(UserId))
	{
		if (FPlayerAchievementEntry* Entry = Record->Find(AchievementId))
		{
			Entry->MarkUnlocked(UnixSeconds);
		}
	}
}
} // namespace

// An empty name is passed for each string because array elements have no key. The ids "a" and "b"
// give ["a","b"], and no ids give []. Duplicates are kept.
FString BuildUnlockAchievementsBody(const TArray<FString>& AchievementIds)
{
	FJsonWriter Writer;
	Writer.BeginArray();
	for (const FString& Id : AchievementIds)
	{
		Writer.WriteStringField(TMaybe<FString>(), Id);
	}
	Writer.EndArray();
	FString Body;
	Writer.TakeOutput(Body);
	return Body;
}

// ---- Unlocking ----

void FAchievementsClient::UnlockAchievements(const QNV_Achievements_UnlockAchievementsOptions& Options, void* ClientData,
	QNV_Achievements_OnUnlockAchievementsCompleteCallback Completion)
{
	// Answers a refused call at once, inside the caller's own call and not through a task. Usage
	// is recorded first, since the callback is the caller's code and may release the platform.
	// UserId and the count stay zero in the info.
	const auto Refuse = [&](QNV_EResult Result, EApiUsageKind Kind) {
		Record(UnlockAchievementsApi, Kind);
		QNV_Achievements_OnUnlockAchievementsCompleteCallbackInfo Info = {};
		Info.ResultCode = Result;
		Info.ClientData = ClientData;
		Completion(&Info);
	};
	// The version comes before any other field is read, because it tells which layout the caller's
	// struct has.
	if (!CheckVersionRange(UnlockAchievementsApi, Options.ApiVersion, 1, QNV_ACHIEVEMENTS_UNLOCKACHIEVEMENTS_API_LATEST))
	{
		Refuse(QNV_IncompatibleVersion, EApiUsageKind::InvalidUsage);
		return;
	}
	if (!Options.AchievementIds)
	{
		QNV_LOG(LogQNVAchievements, Error, u"Invalid parameter QNV_Achievements_UnlockAchievementsOptions.AchievementIds reason: can't be null");
		Refuse(QNV_InvalidParameters, EApiUsageKind::InvalidUsage);
		return;
	}
	if (Options.AchievementsCount == 0)
	{
		QNV_LOG(LogQNVAchievements, Warning, u"QNV_Achievements_UnlockAchievements called with invalid achievements count.");
		QNV_LOG(LogQNVAchievements, Error, u"Invalid parameter QNV_Achievements_UnlockAchievementsOptions.AchievementsCount reason: can't be zero");
		Refuse(QNV_InvalidParameters, EApiUsageKind::InvalidUsage);
		return;
	}
	// Held in a strong pointer to the end of the call, so the platform can't go away between the
	// checks and the queueing of the task. A missing platform counts as not being a server, so the
	// user check below still runs for it.
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const bool bServer = Pinned && Pinned->IsServer();
	// A server acts for users who are not logged in on it, so it skips this check and its task
	// later runs with client authentication.
	if (!bServer)
	{
		if (const QNV_EResult User = ValidateLoggedInProductUser(Pinned, Options.UserId); User != QNV_Success)
		{
			Refuse(User, EApiUsageKind::InvalidUsage);
			return;
		}
	}
	// Comes after the argument checks, so a call refused for its version, ids, count or user never
	// gets as far as the throttle.
	if (!CheckThrottle(FString(u"UnlockAchievements"), 1, true))
	{
		QNV_LOG(LogQNVAchievements, Warning, u"QNV_Achievements_UnlockAchievements called too many times.");
		Refuse(QNV_TooManyRequests, EApiUsageKind::Throttled);
		return;
	}
	if (!Pinned)
	{
		Refuse(QNV_UnexpectedError, EApiUsageKind::Failure);
		return;
	}
	// The ids are copied into strings owned here, so the caller may free its array once this call
	// returns, although the request is sent later.
	TArray<FString> Ids;
	for (uint32 Index = 0; Index < Options.AchievementsCount; ++Index)
	{
		Ids.Add(Utf8ToFString(Options.AchievementIds[Index]));
	}
	const QNV_ProductUserId UserId = Options.UserId;
	FBackendRequestShape Shape = MakeBackendRequestShape(
		StatsAchievementsOperations::ServiceName, u"UnlockPlayerAchievements", u"POST", u"/v1/{deployment}/achievements/{puid}/unlock");
	Shape.Placeholders.Add(FRoutePlaceholder{u"deployment", Pinned->GetDeploymentId()});
	// The user goes into the route on a server too. Only the token differs: the task below gets a
	// null user there, while the path still says whose achievements are unlocked.
	Shape.Placeholders.Add(FRoutePlaceholder{u"puid", ProductUserIdToString(UserId)});
	Shape.BodyKind = EBackendBody::Json;
	Shape.Body = BuildUnlockAchievementsBody(Ids);
	Shape.bAcceptJson = true;
	using FTask = TAchievementsTask<FUnlockPlayerAchievementsResponse>;
	// The handler captures values and a weak reference, never Options, which belongs to the caller
	// and may be gone by the time an answer comes. The weak reference also keeps a waiting task
	// from holding the client alive.
	const TStrongPtr<FTask> Task = MakeBackendTask<FTask>(Pinned, bServer ? nullptr : UserId,
		StatsAchievementsOperations::UnlockPlayerAchievements, std::move(Shape),
		FTask::FHandler([Weak = SelfWeak, ClientData, Completion, UserId](QNV_EResult Result, FUnlockPlayerAchievementsResponse* Answer) {
			const TStrongPtr<FAchievementsClient> Self = Weak.Acquire();
			if (!Self)
			{
				// With the client gone the completion is not called at all.
				return;
			}
			EApiUsageKind Kind = EApiUsageKind::Failure;
			QNV_Achievements_OnUnlockAchievementsCompleteCallbackInfo Info = {};
			Info.ResultCode = Result;
			Info.ClientData = ClientData;
			// QNV_OperationWillRetry comes through here as well, so the completion may run several
			// times before the final result. With one retry it is called twice: first with that
			// code, then with the outcome.
			if (Result != QNV_Success || !Answer)
			{
				// UsageKindOf decides whether this result is recorded and as what kind; when it
				// returns false, the call leaves no usage record.
				if (UsageKindOf(Result, Kind))
				{
					Self->Record(UnlockAchievementsApi, Kind);
				}
				QNV_LOG(LogQNVAchievements, Warning, u"Failed to unlock achievements. Error=%s", *ResultCodeToString(Result));
				Completion(&Info);
				return;
			}
			Self->Record(UnlockAchievementsApi, EApiUsageKind::Success);
			// The cache is patched before the completion runs, so a callback that reads the
			// player's achievements already finds them unlocked.
			for (const FPlayerAchievementModel& Unlocked : Answer->Achievements)
			{
				// An entry without a date has no time to store and is not patched, but it still
				// counts below. Three entries with one undated give two patches and a count of 3.
				if (Unlocked.UnlockDate.HasValue())
				{
					PatchUnlocked(Self->PlayerAchievements, UserId, Unlocked.Name,
						DateTimeToUnixSeconds(FCalendarTime(Unlocked.UnlockDate.Get())));
				}
			}
			Info.UserId = UserId;
			Info.AchievementsCount = static_cast<uint32_t>(Answer->Achievements.Num());
			Completion(&Info);
		}),
		u"FAchievementsUnlockAchievementsTask");
	QueueTask(Task, bServer, UserId);
}

// ---- Unlock notifications ----

void FAchievementsClient::HandleAchievementsUnlockedMessage(QNV_ProductUserId UserId, TArrayView<const uint8> Payload)
{
	// Handles one pushed message in a fixed order: parse, update both caches, record usage, then
	// tell the subscribers, who can thus read the new state from inside their callbacks.
	QNV_LOG(LogQNVAchievements, Verbose, u"Achievement Unlocked - To: %s", *AbbreviateProductUserId(UserId));
	TArray<FAchievementsUnlockedEntry> Entries;
	// A payload that can't be read changes no cache and reaches no subscriber.
	if (!ReadAchievementsUnlockedPayload(Payload, Entries))
	{
		Record(MessageParsingApi, EApiUsageKind::Failure);
		return;
	}
	// A readable message without entries keeps the user's earlier list, yet is still broadcast
	// below.
	if (!Entries.IsEmpty())
	{
		TArray<FUnlockedAchievementEntry> Unlocked;
		for (const FAchievementsUnlockedEntry& Entry : Entries)
		{
			const int64 Seconds = DateTimeToUnixSeconds(FCalendarTime(Entry.UnlockDate));
			Unlocked.Add(FUnlockedAchievementEntry{Entry.Name, Seconds});
			PatchUnlocked(PlayerAchievements, UserId, Entry.Name, Seconds);
		}
		// The new list replaces the old one and is not appended to it. After a message with "a"
		// and "b" and then one with "c", the deprecated reads find only "c".
		UnlockedAchievements.Remove(UserId);
		UnlockedAchievements.Put(UserId, std::move(Unlocked));
	}
	// Recorded before the broadcast: a subscriber may release the platform.
	Record(MessageParsingApi, EApiUsageKind::Success);
	UnlockNotifications.Broadcast(UserId, Entries);
}

uint64 FAchievementsClient::AddNotifyAchievementsUnlockedV2(const QNV_Achievements_AddNotifyAchievementsUnlockedV2Options& Options,
	void* ClientData, QNV_Achievements_OnAchievementsUnlockedCallbackV2 Notification)
{
	// Only version 2 is accepted. The 0 returned otherwise stands for no subscription.
	if (!CheckVersionRange(AddNotifyV2Api, Options.ApiVersion, 2, 2))
	{
		Record(AddNotifyV2Api, EApiUsageKind::InvalidUsage);
		return 0;
	}
	// Calls the subscriber once for each entry, so a message with three unlocks makes three calls
	// and an empty one makes none.
	return UnlockNotifications.Add(
		[Weak = SelfWeak, ClientData, Notification](QNV_ProductUserId UserId, const TArray<FAchievementsUnlockedEntry>& Entries) {
			for (const FAchievementsUnlockedEntry& Entry : Entries)
			{
				// Checked per call: a callback may release the platform.
				if (!Weak.Acquire())
				{
					return;
				}
				// Owns the UTF-8 text that AchievementId points to, so it must live until
				// Notification returns. The subscriber has to copy the id if it wants to keep it.
				const FWideToUtf8 Id(*Entry.Name);
				QNV_Achievements_OnAchievementsUnlockedCallbackV2Info Info = {};
				Info.ClientData = ClientData;
				Info.UserId = UserId;
				Info.AchievementId = reinterpret_cast<const char*>(Id.Get());
				Info.UnlockTime = DateTimeToUnixSeconds(FCalendarTime(Entry.UnlockDate));
				Notification(&Info);
			}
		});
}

uint64 FAchievementsClient::AddNotifyAchievementsUnlocked(const QNV_Achievements_AddNotifyAchievementsUnlockedOptions& Options, void* ClientData,
	QNV_Achievements_OnAchievementsUnlockedCallback Notification)
{
	// Static, so all clients in the process share one flag. The warning comes before the version
	// check and is therefore also given for a call that is then refused.
	static std::atomic<bool> bWarned{false};
	WarnOnce(bWarned, u"QNV_Achievements_AddNotifyAchievementUnlocked is deprecated. Use QNV_Achievements_AddNotifyAchievementUnlockedV2 instead.");
	if (!CheckVersionRange(AddNotifyApi, Options.ApiVersion, 1, 1))
	{
		Record(AddNotifyApi, EApiUsageKind::InvalidUsage);
		return 0;
	}
	// Calls the subscriber once for each message, with a count and no ids: three unlocks make one
	// call with a count of 3. The subscriber has to read the unlocked list to learn which they
	// were.
	return UnlockNotifications.Add(
		[Weak = SelfWeak, ClientData, Notification](QNV_ProductUserId UserId, const TArray<FAchievementsUnlockedEntry>& Entries) {
			if (!Weak.Acquire())
			{
				return;
			}
			if (Entries.IsEmpty())
			{
				QNV_LOG(LogQNVAchievements, Warning, u"QNV_Achievements_AddNotifyAchievementsUnlocked - No Achievements Unlocked.");
				return;
			}
			QNV_Achievements_OnAchievementsUnlockedCallbackInfo Info = {};
			Info.ClientData = ClientData;
			Info.UserId = UserId;
			Info.AchievementsCount = static_cast<uint32_t>(Entries.Num());
			Notification(&Info);
		});
}

uint32 FAchievementsClient::GetUnlockedAchievementCountApi(const QNV_Achievements_GetUnlockedAchievementCountOptions& Options) const
{
	static std::atomic<bool> bWarned{false};
	WarnOnce(bWarned,
		u"QNV_Achievements_GetUnlockedAchievementCount is deprecated. Use QNV_Achievements_GetPlayerAchievementCount, "
		u"QNV_Achievements_CopyPlayerAchievementByIndex and filter for unlocked instead.");
	// This call has no result code, so a wrong version or an invalid user is answered with 0, the
	// same as an empty list.
	if (!CheckVersionRange(u"QNV_Achievements_GetUnlockedAchievementCount", Options.ApiVersion, 1, 1))
	{
		return 0;
	}
	if (!IsServerPlatform())
	{
		if (const QNV_EResult User = ValidateLoggedInProductUser(GetPlatform(), Options.UserId); User != QNV_Success)
		{
			QNV_LOG(LogQNVAchievements, Warning, u"QNV_Achievements_GetPlayerAchievementCount - Invalid User. Error=%s", *ResultCodeToString(User));
			return 0;
		}
	}
	// Counts the entries of the user's latest non-empty message, not everything the user has ever
	// unlocked.
	return static_cast<uint32>(GetUnlockedAchievementCount(Options.UserId));
}

QNV_EResult FAchievementsClient::CopyUnlockedAchievementByIndex(
	const QNV_Achievements_CopyUnlockedAchievementByIndexOptions& Options, QNV_Achievements_UnlockedAchievement** Out) const
{
	static std::atomic<bool> bWarned{false};
	WarnOnce(bWarned,
		u"QNV_Achievements_CopyUnlockedAchievementByIndex is deprecated. Use QNV_Achievements_CopyAchievementsDefinitionV2ByAchievementId "
		u"instead.");
	*Out = nullptr;
	if (!CheckVersionRange(u"QNV_Achievements_CopyUnlockedAchievementByIndex", Options.ApiVersion, 1, 1))
	{
		return QNV_IncompatibleVersion;
	}
	if (!IsServerPlatform())
	{
		if (const QNV_EResult User = ValidateLoggedInProductUser(GetPlatform(), Options.UserId); User != QNV_Success)
		{
			return User;
		}
	}
	// The position is within the latest message's list, so an index may mean another achievement
	// once a new message has come. Count and copies belong together, with no tick between them.
	const FUnlockedAchievementEntry* Entry = GetUnlockedAchievementByIndex(Options.UserId, static_cast<int32>(Options.AchievementIndex));
	if (!Entry)
	{
		return QNV_NotFound;
	}
	*Out = CopyUnlockedAchievement(*Entry);
	return QNV_Success;
}

QNV_EResult FAchievementsClient::CopyUnlockedAchievementByAchievementId(
	const QNV_Achievements_CopyUnlockedAchievementByAchievementIdOptions& Options, QNV_Achievements_UnlockedAchievement** Out) const
{
	static std::atomic<bool> bWarned{false};
	WarnOnce(bWarned,
		u"QNV_Achievements_CopyUnlockedAchievementByAchievementId is deprecated. Use "
		u"QNV_Achievements_CopyAchievementsDefinitionV2ByAchievementId instead.");
	*Out = nullptr;
	if (!CheckVersionRange(u"CopyUnlockedAchievementByAchievementId", Options.ApiVersion, 1, 1))
	{
		return QNV_IncompatibleVersion;
	}
	if (!IsServerPlatform())
	{
		if (const QNV_EResult User = ValidateLoggedInProductUser(GetPlatform(), Options.UserId); User != QNV_Success)
		{
			return User;
		}
	}
	// Nothing to compare a missing id with.
	if (!Options.AchievementId)
	{
		return QNV_InvalidParameters;
	}
	// Converted once, before the loop, because the cached ids are wide strings.
	const FString Wanted = Utf8ToFString(Options.AchievementId);
	const TArray<FUnlockedAchievementEntry>* List = UnlockedAchievements.Find(Options.UserId);
	// A user who has had no message yet has no list, and gets the same QNV_NotFound as an id that
	// isn't in the list.
	if (List)
	{
		for (const FUnlockedAchievementEntry& Entry : *List)
		{
			// The first match wins, so if a message named an id twice, the earlier entry and its
			// time are returned.
			if (Entry.AchievementId == Wanted)
			{
				*Out = CopyUnlockedAchievement(Entry);
				return QNV_Success;
			}
		}
	}
	return QNV_NotFound;
}
} // namespace Zelk::Farlink
