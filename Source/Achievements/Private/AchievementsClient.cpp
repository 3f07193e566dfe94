// The achievements component's frame and its queries: set-up, the unlocked-message handler bound
// per logged-in product user, the definitions and a player's achievements fetched from the service
// into the caches, and the copies read from them. Unlocking and the unlock notifications are
// AchievementsUnlocks.cpp's.
#include "Achievements/AchievementsClient.h"

#include "AccountUtil.h"
#include "AchievementsCalls.h"
#include "AchievementsTasks.h"
#include "Async/PostedCompletions.h"
#include "Backend/BackendCallQueue.h"
#include "Backend/BackendRequestHelpers.h"
#include "ConnectClient.h"
#include "Logging/CoreLogChannels.h"
#include "Messaging/MessagingTypes.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/TraceScope.h"
#include "Platform/PlatformComponent.h"
#include "Platform/PlatformInterface.h"
#include "Platform/PlatformOptions.h"
#include "Platform/TaskManager.h"
#include "Platform/ZelkGamesPlatform.h"
#include "String/CharConversion.h"

#include <atomic>
#include <utility>
#include "Misc/ResultCodeText.h"

namespace Zelk::Farlink
{
using namespace StatsAchievements::Schema;

namespace
{
using AchievementsCalls::CheckVersionRange;
using AchievementsCalls::MessageParsingApi;
using AchievementsCalls::UsageKindOf;
using AchievementsCalls::WarnOnce;

// Of the login status values only these two are acted on. OnConnectLoginStatusChanged compares
// with both, so a change to 1, for example, neither binds a message handler nor drops a cached
// record.
constexpr QNV_ELoginStatusValue LoggedOut = 0;
constexpr QNV_ELoginStatusValue LoggedIn = 2;

// The same text names the function in the Error line of a bad version and in the usage metrics,
// and completions keep the bare pointer, so these names need static storage.
constexpr const TCHAR* QueryDefinitionsApi = u"QNV_Achievements_QueryDefinitions";
constexpr const TCHAR* QueryPlayerAchievementsApi = u"QNV_Achievements_QueryPlayerAchievements";

// Gives a component only if it really is an FMessagingComponent, which lets callers use
// static_cast on the result. The strong pointer returned keeps the component alive while the
// caller uses it. Null covers a missing platform, a missing component and one of another type
// alike.
TStrongPtr<IComponent> MessagingOf(const TStrongPtr<IPlatformInterface>& Platform)
{
	TStrongPtr<IComponent> Component = Platform ? Platform->GetConnectMessaging() : TStrongPtr<IComponent>();
	return dynamic_cast<FMessagingComponent*>(Component.Get()) ? Component : TStrongPtr<IComponent>();
}

// Calls the application's Function with Result, ClientData and what Fill adds to the information.
template <typename TInfo, typename TFill>
void CallApplication(void(QNV_CALL* Function)(const TInfo*), QNV_EResult Result, void* ClientData, TFill&& Fill)
{
	// Zeroed first, so a field that Fill leaves alone reaches the application as zero or null. The
	// structure lives on this stack frame, so the application may read it only during the
	// callback.
	TInfo Info = {};
	Info.ResultCode = Result;
	Info.ClientData = ClientData;
	Fill(Info);
	Function(&Info);
}

// A query task's response handler: nothing once the component is gone; else Take applies the
// answer to the caches, then the query's completion gets the result.
template <typename TModel, typename TTake>
typename TAchievementsTask<TModel>::FHandler AnswerHandler(
	const TWeakRef<FAchievementsClient>& Weak, FAchievementsClient::FQueryCompletion&& Completion, TTake&& Take)
{
	// The handler owns the completion and holds the client weakly, so a request still in flight
	// doesn't prolong the client's life. If the client is gone by then, neither the caches nor the
	// completion are touched.
	return typename TAchievementsTask<TModel>::FHandler(
		[Weak, Completion = std::move(Completion), Take = std::forward<TTake>(Take)](QNV_EResult Result, TModel* Answer) {
			const TStrongPtr<FAchievementsClient> Self = Weak.Acquire();
			if (!Self)
			{
				return;
			}
			// The caches are updated before the completion runs, so an application that calls the
			// copy functions from inside its callback already sees the new answer. Self stays
			// pinned across both calls. Take also runs for a failed result, where it only logs.
			Take(*Self, Result, Answer);
			Completion.Invoke(Result);
		});
}
} // namespace

FAchievementsClient::FAchievementsClient()
{
	AddService(FString(StatsAchievementsOperations::ServiceName), FString(StatsAchievementsOperations::ServiceName));
}

FAchievementsClient::~FAchievementsClient() = default;

bool FAchievementsClient::Init(const TStrongPtr<IPlatformInterface>& InPlatform)
{
	const FTraceScope Trace("Zelk::Farlink::FAchievementsClient::Init");
	IComponent::Init(InPlatform);
	const TStrongPtr<IComponent> Shared = AsSharedComponent();
	// Shares ownership with the component's own shared pointer but points at the derived class, so
	// callbacks need no cast. Message handlers, query tasks and completions capture SelfWeak, so
	// it has to be set here before a login change or a query: without it Acquire gives nothing and
	// they return without doing their work.
	SelfWeak = TWeakRef<FAchievementsClient>(TStrongPtr<FAchievementsClient>(Shared, this));
	return true;
}

// Empties the three caches, which ends the life of the entries that the cache readers at the end
// of the class point to.
void FAchievementsClient::Shutdown()
{
	const FTraceScope Trace("Zelk::Farlink::FAchievementsClient::Shutdown");
	Definitions.Clear();
	PlayerAchievements.Clear();
	UnlockedAchievements.Clear();
}

// No work is done per tick: query answers arrive through their tasks' handlers and unlock messages
// through the messaging component.
void FAchievementsClient::Tick(float)
{
	const FTraceScope Trace("Zelk::Farlink::FAchievementsClient::Tick");
}

// Ties the unlocked-message handler and the per-user caches to the login. A login binds one
// handler for the user and stores its id; a log-out drops the user's cached data and uses that id
// to unbind.
void FAchievementsClient::OnConnectLoginStatusChanged(QNV_ProductUserId UserId, QNV_ELoginStatusValue Previous, QNV_ELoginStatusValue Current)
{
	(void)Previous;
	if (Current == LoggedIn)
	{
		const TStrongPtr<IComponent> Messaging = MessagingOf(GetPlatform());
		if (!Messaging)
		{
			QNV_LOG(LogQNVAchievements, Warning, u"Achievements client has no messaging component to use.");
			return;
		}
		// The handler captures only the weak pointer, so messaging never keeps this client alive,
		// and a message that arrives after the client is gone is ignored.
		const uint64 Id = static_cast<FMessagingComponent&>(*Messaging)
							  .AddMessageHandler(UserId, FString(UnlockedMessageType), [Weak = SelfWeak](const FMessagingMessage& Message) {
								  // Only the service marks a frame trusted; anyone may send the rest.
								  if (!Message.bTrusted)
								  {
									  return;
								  }
								  if (const TStrongPtr<FAchievementsClient> Self = Weak.Acquire())
								  {
									  // The unlock is credited to the message's own recipient,
									  // ToId, and not to the user captured at login.
									  Self->HandleAchievementsUnlockedMessage(static_cast<QNV_ProductUserId>(Message.ToId), Message.Payload.GetBytes());
								  }
							  });
		// An id of 0 means that no handler was bound. It is not stored, so the later log-out finds
		// no entry and skips the unbinding.
		if (Id != 0)
		{
			MessageHandlerIds.Put(UserId, Id);
		}
	}
	else if (Current == LoggedOut)
	{
		// Done before the handler lookup, because that lookup may return early: a user whose
		// handler was never bound must still lose the cached achievements at log-out. The
		// definitions stay, since they are not kept per user.
		PlayerAchievements.Remove(UserId);
		UnlockedAchievements.Remove(UserId);
		uint64* Stored = MessageHandlerIds.Find(UserId);
		if (!Stored)
		{
			return;
		}
		// Copied out before the map entry is removed, because Stored points into the map and
		// RemoveMessageHandler needs the address of a live id. The entry goes first, so the id is
		// forgotten even if messaging is gone or the unbinding fails.
		uint64 Id = *Stored;
		MessageHandlerIds.Remove(UserId);
		const TStrongPtr<IComponent> Messaging = MessagingOf(GetPlatform());
		if (!Messaging)
		{
			QNV_LOG(LogQNVAchievements, Warning, u"Achievement Unlocked has no messaging component to use.");
		}
		else if (!static_cast<FMessagingComponent&>(*Messaging).RemoveMessageHandler(&Id))
		{
			QNV_LOG(LogQNVAchievements, Warning, u"Failed to unbind Achievement Unlocked Notification after log-out.");
		}
	}
}

// The name is compared as text, not by pointer, so an equal name held at another address is still
// counted under the unlocked-messages owner.
void FAchievementsClient::Record(const TCHAR* ApiName, EApiUsageKind Kind) const
{
	// The unlocked-message handling counts under an owner of its own: its own window and route.
	const EApiUsageOwner Owner = FString(ApiName) == FString(MessageParsingApi) ? EApiUsageOwner::AchievementsUnlockedMessages : EApiUsageOwner::Achievements;
	RecordApiUsageWithPlatform(GetPlatform(), Owner, FString(ComponentName), FString(ApiName), Kind);
}

// False also when the platform is gone, so callers then take the stricter client path, which
// checks the local user.
bool FAchievementsClient::IsServerPlatform() const
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	return Pinned && Pinned->IsServer();
}

// Hands the task to the platform's task manager, with the flag and the user deciding between a
// user's task and a server's. False means that there was no task manager and nothing was queued.
bool FAchievementsClient::QueueTask(const TStrongPtr<FBackendTask>& Task, bool bClientAuth, QNV_ProductUserId UserId) const
{
	FTaskManager* Tasks = TaskManagerOf(GetPlatform());
	if (!Tasks)
	{
		return false;
	}
	AddUserOrServerTask(*Tasks, bClientAuth, UserId, Task);
	return true;
}

// An empty locale is a normal answer here, given when the platform is of another type or has no
// locale code for the account. The definitions request then sends "*" as its language, and the
// definition cache takes each text's default.
FString FAchievementsClient::LocaleFor(QNV_ZelkAccountId Account) const
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const FZelkGamesPlatform* Platform = dynamic_cast<const FZelkGamesPlatform*>(Pinned.Get());
	if (!Platform)
	{
		return FString();
	}
	// Length passes the buffer's capacity, 64 bytes with the terminator, into the call. Any result
	// but success, whatever its reason, falls back to the empty locale.
	char Buffer[64] = {};
	int32 Length = static_cast<int32>(sizeof(Buffer));
	if (Platform->GetActiveLocaleCode(Account, Buffer, &Length) != QNV_Success)
	{
		return FString();
	}
	return Utf8ToFString(Buffer);
}

template <typename TInfo, typename TFill>
FAchievementsClient::FQueryCompletion FAchievementsClient::WrapQueryCompletion(
	const TCHAR* Api, void* ClientData, void(QNV_CALL* Function)(const TInfo*), TFill&& Fill) const
{
	// Runs when the query ends, long after the API call has returned, so everything is captured by
	// value. ClientData goes back to the application untouched. If the client is gone by then, the
	// application isn't called.
	return FQueryCompletion([Weak = SelfWeak, Api, ClientData, Function, Fill = std::forward<TFill>(Fill)](QNV_EResult Result) {
		const TStrongPtr<FAchievementsClient> Self = Weak.Acquire();
		if (!Self)
		{
			return;
		}
		EApiUsageKind Kind = EApiUsageKind::Failure;
		// Some results, such as QNV_Auth_MFARequired, are left out of the metrics, but the
		// application is still told of them. As an example of the mapping, the QNV_TooManyRequests
		// that a throttled worker passes on is recorded as Throttled.
		if (UsageKindOf(Result, Kind))
		{
			Self->Record(Api, Kind);
		}
		CallApplication(Function, Result, ClientData, Fill);
	});
}

// ---- Definitions ----

void FAchievementsClient::QueryDefinitions(const QNV_Achievements_QueryDefinitionsOptions& Options, void* ClientData,
	QNV_Achievements_OnQueryDefinitionsCompleteCallback Completion)
{
	// Refusals don't go through WrapQueryCompletion: the application is called back at once,
	// before the query function returns, and the metric is InvalidUsage whatever the result code
	// is.
	const auto Refuse = [&](QNV_EResult Result) {
		Record(QueryDefinitionsApi, EApiUsageKind::InvalidUsage);
		CallApplication(Completion, Result, ClientData, [](QNV_Achievements_OnQueryDefinitionsCompleteCallbackInfo&) {});
	};
	if (!CheckVersionRange(QueryDefinitionsApi, Options.ApiVersion, 1, QNV_ACHIEVEMENTS_QUERYDEFINITIONS_API_LATEST))
	{
		Refuse(QNV_IncompatibleVersion);
		return;
	}
	if (!IsServerPlatform())
	{
		// Only version 2 and later must name a logged-in user. Version 1 callers get a warning and
		// go on, and the worker chooses the credentials for them.
		if (Options.ApiVersion >= 2)
		{
			if (const QNV_EResult User = ValidateLoggedInProductUser(GetPlatform(), Options.LocalUserId); User != QNV_Success)
			{
				Refuse(User);
				return;
			}
		}
		else
		{
			QNV_LOG(LogQNVAchievements, Warning,
				u"Please upgrade to the latest API for QNV_Achievements_QueryDefinitions which requires a valid LocalUserId.");
		}
	}
	QueryDefinitionsWorker(Options.LocalUserId,
		WrapQueryCompletion(QueryDefinitionsApi, ClientData, Completion, [](QNV_Achievements_OnQueryDefinitionsCompleteCallbackInfo&) {}));
}

void FAchievementsClient::QueryDefinitionsWorker(QNV_ProductUserId LocalUserId, FQueryCompletion&& Completion)
{
	// Checked before any request is built, so a throttled call costs no task. The completion still
	// runs, which is how the refusal reaches both the metrics and the application. The player
	// query uses a key of its own.
	if (!CheckThrottle(FString(u"QueryDefinitions"), 1, true))
	{
		QNV_LOG(LogQNVAchievements, Warning, u"QNV_Achievements_QueryDefinitions called too many times.");
		Completion.Invoke(QNV_TooManyRequests);
		return;
	}
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		Completion.Invoke(QNV_UnexpectedError);
		return;
	}
	const QNV_ZelkAccountId Account = FAccountUtil::GetAsZelkAccount(Pinned, LocalUserId);
	// True on a server, and on a client when neither the product user nor its Zelk account is
	// valid, as can happen with a version 1 call. The task is then made with a null user. If
	// either of the two is valid, the request is made for LocalUserId.
	const bool bClientAuth = Pinned->IsServer() || (!IsValidProductUserId(LocalUserId) && !IsValidZelkAccountId(Account));
	const FString Locale = LocaleFor(Account);
	FBackendRequestShape Shape = MakeBackendRequestShape(StatsAchievementsOperations::ServiceName, u"GetAchievementDefinitionsV2", u"GET",
		u"/v2/{deployment}/definitions/achievements");
	Shape.Placeholders.Add(FRoutePlaceholder{u"deployment", Pinned->GetDeploymentId()});
	AppendQueryParam(Shape.Query, u"locale", Locale);
	// Replace fills the entries' icon URLs from the answer's icon links, which this parameter asks
	// for.
	AppendQueryParam(Shape.Query, u"iconLinks", FString(u"true"));
	// In HTTP "*" accepts any language, so the header stays well formed when no locale is known.
	Shape.Headers.Add(FBackendHeader{FString(u"Accept-Language"), Locale.IsEmpty() ? FString(u"*") : Locale});
	Shape.bAcceptJson = true;
	using FTask = TAchievementsTask<FAchievementDefinitionsV2Response>;
	// Shape and Completion are moved into the task here and must not be used below. The handler
	// keeps the account, not the locale, so the locale is looked up again when the answer arrives.
	const TStrongPtr<FTask> Task = MakeBackendTask<FTask>(Pinned, bClientAuth ? nullptr : LocalUserId,
		StatsAchievementsOperations::GetAchievementDefinitionsV2, std::move(Shape),
		AnswerHandler<FAchievementDefinitionsV2Response>(SelfWeak, std::move(Completion),
			[Account](FAchievementsClient& Self, QNV_EResult Result, FAchievementDefinitionsV2Response* Answer) {
				Self.OnDefinitionsAnswer(Account, Result, Answer);
			}),
		u"FAchievementsQueryDefinitionsTask");
	QueueTask(Task, bClientAuth, LocalUserId);
}

void FAchievementsClient::OnDefinitionsAnswer(QNV_ZelkAccountId Account, QNV_EResult Result, FAchievementDefinitionsV2Response* Answer)
{
	// A failed query keeps the definitions of the last good answer, so the copy functions go on
	// working with them. A success without a model is treated the same way.
	if (Result != QNV_Success || !Answer)
	{
		QNV_LOG(LogQNVAchievements, Warning, u"Failed to get achievements definitions. Error=%s", *ResultCodeToString(Result));
		return;
	}
	// Replaces the whole cache, so an achievement absent from this answer is dropped. The texts
	// are resolved in the locale active now, which may differ from the one requested; where the
	// answer lacks that translation, the default text is used. Answer is moved from, and
	// AnswerHandler reads only Result afterwards.
	Definitions.Replace(std::move(*Answer), LocaleFor(Account));
}

// A refused version gives 0, the same as an empty cache; only the Error line tells them apart.
uint32 FAchievementsClient::GetAchievementDefinitionCount(const QNV_Achievements_GetAchievementDefinitionCountOptions& Options) const
{
	if (!CheckVersionRange(u"QNV_Achievements_GetAchievementDefinitionCount", Options.ApiVersion, 1, 1))
	{
		return 0;
	}
	return static_cast<uint32>(Definitions.Num());
}

namespace
{
template <typename TCopy>
QNV_EResult CopyDefinitionOut(const FAchievementDefinitionEntry* Entry, TCopy** Out, TCopy* (*Make)(const FAchievementDefinitionEntry&))
{
	*Out = nullptr;
	// A null entry covers both an index out of range and an unknown id. Out is already null by
	// then, so the caller has nothing to release.
	if (!Entry)
	{
		return QNV_NotFound;
	}
	*Out = Make(*Entry);
	return QNV_Success;
}
} // namespace

QNV_EResult FAchievementsClient::CopyAchievementDefinitionV2ByIndex(
	const QNV_Achievements_CopyAchievementDefinitionV2ByIndexOptions& Options, QNV_Achievements_DefinitionV2** Out) const
{
	*Out = nullptr;
	if (!CheckVersionRange(u"QNV_Achievements_CopyAchievementDefinitionV2ByIndex", Options.ApiVersion, 2, 2))
	{
		return QNV_IncompatibleVersion;
	}
	// An index too large for int32 turns negative in the cast, for example 4294967295 into -1, and
	// GetByIndex gives null for it, so the caller gets QNV_NotFound. The copy is on the heap and
	// belongs to the caller, who frees it with QNV_Achievements_DefinitionV2_Release.
	return CopyDefinitionOut(Definitions.GetByIndex(static_cast<int32>(Options.AchievementIndex)), Out, &CopyAchievementDefinitionV2);
}

QNV_EResult FAchievementsClient::CopyAchievementDefinitionV2ByAchievementId(
	const QNV_Achievements_CopyAchievementDefinitionV2ByAchievementIdOptions& Options, QNV_Achievements_DefinitionV2** Out) const
{
	*Out = nullptr;
	if (!CheckVersionRange(u"QNV_Achievements_CopyAchievementDefinitionV2ByAchievementId", Options.ApiVersion, 2, 2))
	{
		return QNV_IncompatibleVersion;
	}
	return CopyDefinitionOut(Definitions.Find(Utf8ToFString(Options.AchievementId)), Out, &CopyAchievementDefinitionV2);
}

QNV_EResult FAchievementsClient::CopyAchievementDefinitionByIndex(
	const QNV_Achievements_CopyAchievementDefinitionByIndexOptions& Options, QNV_Achievements_Definition** Out) const
{
	// Each deprecated function has a flag of its own, so calling one doesn't silence the other's
	// warning. The warning comes before the version check, so even a refused call uses it up.
	static std::atomic<bool> bWarned{false};
	WarnOnce(bWarned,
		u"QNV_Achievements_CopyAchievementDefinitionByIndex is deprecated. Use QNV_Achievements_DefinitionV2 instead with "
		u"QNV_Achievements_CopyAchievementDefinitionV2ByIndex");
	*Out = nullptr;
	if (!CheckVersionRange(u"QNV_Achievements_CopyAchievementDefinitionByIndex", Options.ApiVersion, 1, 1))
	{
		return QNV_IncompatibleVersion;
	}
	// The old layout is filled from the same cache entry: its DisplayName and Description are the
	// unlocked texts. It needs the matching QNV_Achievements_Definition_Release, because the two
	// layouts own different sets of texts.
	return CopyDefinitionOut(Definitions.GetByIndex(static_cast<int32>(Options.AchievementIndex)), Out, &CopyAchievementDefinition);
}

QNV_EResult FAchievementsClient::CopyAchievementDefinitionByAchievementId(
	const QNV_Achievements_CopyAchievementDefinitionByAchievementIdOptions& Options, QNV_Achievements_Definition** Out) const
{
	static std::atomic<bool> bWarned{false};
	WarnOnce(bWarned,
		u"QNV_Achievements_CopyAchievementDefinitionByAchievementId is deprecated. Use QNV_Achievements_DefinitionV2 instead with "
		u"QNV_Achievements_CopyAchievementsDefinitionV2ByAchievementId");
	*Out = nullptr;
	if (!CheckVersionRange(u"QNV_Achievements_CopyAchievementDefinitionByAchievementId", Options.ApiVersion, 1, 1))
	{
		return QNV_IncompatibleVersion;
	}
	return CopyDefinitionOut(Definitions.Find(Utf8ToFString(Options.AchievementId)), Out, &CopyAchievementDefinition);
}

// ---- Player achievements ----

void FAchievementsClient::QueryPlayerAchievements(const QNV_Achievements_QueryPlayerAchievementsOptions& Options, void* ClientData,
	QNV_Achievements_OnQueryPlayerAchievementsCompleteCallback Completion)
{
	// Nothing is filled in here, so a refused query reports a null UserId, while a query that
	// reached the worker reports the target.
	const auto Refuse = [&](QNV_EResult Result) {
		Record(QueryPlayerAchievementsApi, EApiUsageKind::InvalidUsage);
		CallApplication(Completion, Result, ClientData, [](QNV_Achievements_OnQueryPlayerAchievementsCompleteCallbackInfo&) {});
	};
	if (!CheckVersionRange(QueryPlayerAchievementsApi, Options.ApiVersion, 1, QNV_ACHIEVEMENTS_QUERYPLAYERACHIEVEMENTS_API_LATEST))
	{
		Refuse(QNV_IncompatibleVersion);
		return;
	}
	// Version 1 had no local user: the target stands for it.
	const QNV_ProductUserId LocalUserId = Options.ApiVersion == 1 ? Options.TargetUserId : Options.LocalUserId;
	// On a client the local user must be logged in; a server has no local user to check. With
	// version 1 the target stands in for the local user, so on a client it must itself be logged
	// in.
	if (!IsServerPlatform())
	{
		if (const QNV_EResult User = ValidateLoggedInProductUser(GetPlatform(), LocalUserId); User != QNV_Success)
		{
			Refuse(User);
			return;
		}
	}
	// The target only has to be a registered id, not a logged-in one, so with version 2 a player
	// can query another's achievements. Servers are held to this check too.
	if (!IsRegisteredProductUserId(&Options.TargetUserId))
	{
		QNV_LOG(LogQNVAchievements, Error,
			u"Invalid parameter QNV_Achievements_QueryPlayerAchievementsOptions.TargetUserId reason: is not a valid account id");
		Refuse(QNV_Invalid_ProductUserID);
		return;
	}
	// Copied out of Options because the completion uses it after this call has returned, when the
	// application's options may be gone.
	const QNV_ProductUserId TargetUserId = Options.TargetUserId;
	QueryPlayerAchievementsWorker(LocalUserId, TargetUserId,
		WrapQueryCompletion(QueryPlayerAchievementsApi, ClientData, Completion,
			[TargetUserId](QNV_Achievements_OnQueryPlayerAchievementsCompleteCallbackInfo& Info) { Info.UserId = TargetUserId; }));
}

void FAchievementsClient::QueryPlayerAchievementsWorker(QNV_ProductUserId LocalUserId, QNV_ProductUserId TargetUserId, FQueryCompletion&& Completion)
{
	if (!CheckThrottle(FString(u"QueryPlayerAchievements"), 1, true))
	{
		QNV_LOG(LogQNVAchievements, Warning, u"QNV_Achievements_QueryPlayerAchievements called too many times.");
		Completion.Invoke(QNV_TooManyRequests);
		return;
	}
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		Completion.Invoke(QNV_UnexpectedError);
		return;
	}
	// Unlike the definitions query this has no fallback for an invalid user, since
	// QueryPlayerAchievements has already refused one on a client.
	const bool bClientAuth = Pinned->IsServer();
	FBackendRequestShape Shape = MakeBackendRequestShape(
		StatsAchievementsOperations::ServiceName, u"GetPlayerAchievements", u"GET", u"/v1/{deployment}/achievements/{puid}");
	Shape.Placeholders.Add(FRoutePlaceholder{u"deployment", Pinned->GetDeploymentId()});
	// The route names the target, while the task is made for the local user: if A asks about B,
	// the request runs as A and the answer is cached under B.
	Shape.Placeholders.Add(FRoutePlaceholder{u"puid", ProductUserIdToString(TargetUserId)});
	Shape.bAcceptJson = true;
	using FTask = TAchievementsTask<FPlayerAchievementsResponse>;
	const TStrongPtr<FTask> Task = MakeBackendTask<FTask>(Pinned, bClientAuth ? nullptr : LocalUserId,
		StatsAchievementsOperations::GetPlayerAchievements, std::move(Shape),
		AnswerHandler<FPlayerAchievementsResponse>(SelfWeak, std::move(Completion),
			[TargetUserId](FAchievementsClient& Self, QNV_EResult Result, FPlayerAchievementsResponse* Answer) {
				Self.OnPlayerAchievementsAnswer(TargetUserId, Result, Answer);
			}),
		u"FAchievementsQueryPlayerAchievementsTask");
	QueueTask(Task, bClientAuth, LocalUserId);
}

void FAchievementsClient::OnPlayerAchievementsAnswer(QNV_ProductUserId TargetUserId, QNV_EResult Result, FPlayerAchievementsResponse* Answer)
{
	// A failure leaves the target's earlier record in place, so older achievements can still be
	// read after a failed refresh.
	if (Result != QNV_Success || !Answer)
	{
		QNV_LOG(LogQNVAchievements, Warning, u"Failed to get player achievements. Error=%s", *ResultCodeToString(Result));
		return;
	}
	PlayerAchievements.Remove(TargetUserId);
	// The new record takes the place of the old one and is not merged with it, so entries missing
	// from this answer vanish and pointers into the old record end here.
	PlayerAchievements.Put(TargetUserId, FPlayerAchievementsRecord::FromAnswer(*Answer));
}

// Returns 0 for a refused version, an invalid user and a user whose achievements haven't been
// queried, as well as for a record with no entries.
uint32 FAchievementsClient::GetPlayerAchievementCountApi(const QNV_Achievements_GetPlayerAchievementCountOptions& Options) const
{
	if (!CheckVersionRange(u"QNV_Achievements_GetPlayerAchievementCount", Options.ApiVersion, 1, 1))
	{
		return 0;
	}
	if (!IsRegisteredProductUserId(&Options.UserId))
	{
		QNV_LOG(LogQNVAchievements, Error,
			u"Invalid parameter QNV_Achievements_GetPlayerAchievementCountOptions.UserId reason: is not a valid account id");
		return 0;
	}
	return static_cast<uint32>(GetPlayerAchievementCount(Options.UserId));
}

namespace
{
// The checks and the copy shared by the two player copies; Find picks the target's entry.
template <typename TOptions, typename TFind>
QNV_EResult CopyPlayerOut(const FAchievementsClient& Client, const TOptions& Options, QNV_Achievements_PlayerAchievement** Out,
	const TCHAR* LocalUserError, const TCHAR* TargetError, bool bServer, const TStrongPtr<IPlatformInterface>& Platform, TFind&& Find)
{
	*Out = nullptr;
	// The target stands for the local user in version 1 and on a server, so there the two lookups
	// below read the same record.
	QNV_ProductUserId LocalUserId = Options.TargetUserId;
	if (Options.ApiVersion == 2 && !bServer)
	{
		LocalUserId = Options.LocalUserId;
		// Checked before the target, so when both ids are bad the caller gets the local user's
		// error.
		if (const QNV_EResult User = ValidateLoggedInProductUser(Platform, LocalUserId); User != QNV_Success)
		{
			QNV_LOG(LogQNVAchievements, Error, u"%s", LocalUserError);
			return User;
		}
	}
	if (!IsRegisteredProductUserId(&Options.TargetUserId))
	{
		QNV_LOG(LogQNVAchievements, Error, u"%s", TargetError);
		return QNV_Invalid_ProductUserID;
	}
	// The lookup is passed in as a callable so that it runs only after the ids have been checked.
	const FPlayerAchievementEntry* Entry = Find();
	if (!Entry)
	{
		return QNV_NotFound;
	}
	// The local user's own entry for the same achievement. If A copies B's entry, Entry comes from
	// B's record and Local from A's. Local is null when A's achievements aren't cached, and the
	// definition is null when the definitions weren't queried; neither stops the copy.
	const FPlayerAchievementEntry* Local = Client.FindPlayerAchievement(LocalUserId, Entry->AchievementId);
	*Out = CopyPlayerAchievement(*Entry, Local, Client.GetDefinitions().Find(Entry->AchievementId));
	return QNV_Success;
}
} // namespace

QNV_EResult FAchievementsClient::CopyPlayerAchievementByIndex(
	const QNV_Achievements_CopyPlayerAchievementByIndexOptions& Options, QNV_Achievements_PlayerAchievement** Out) const
{
	*Out = nullptr;
	if (!CheckVersionRange(u"QNV_Achievements_CopyPlayerAchievementByIndex", Options.ApiVersion, 1, 2))
	{
		return QNV_IncompatibleVersion;
	}
	// The lambda captures Options by reference, which holds because CopyPlayerOut calls it before
	// returning and doesn't keep it.
	return CopyPlayerOut(*this, Options, Out,
		u"Invalid parameter QNV_Achievements_CopyPlayerAchievementByIndexOptions.LocalUserId reason: is not a valid account id or not authenticated",
		u"Invalid parameter QNV_Achievements_CopyPlayerAchievementByIndexOptions.TargetUserId reason: is not a valid account id",
		IsServerPlatform(), GetPlatform(),
		[&] { return GetPlayerAchievementByIndex(Options.TargetUserId, static_cast<int32>(Options.AchievementIndex)); });
}

QNV_EResult FAchievementsClient::CopyPlayerAchievementByAchievementId(
	const QNV_Achievements_CopyPlayerAchievementByAchievementIdOptions& Options, QNV_Achievements_PlayerAchievement** Out) const
{
	*Out = nullptr;
	if (!CheckVersionRange(u"QNV_Achievements_CopyPlayerAchievementByAchievementId", Options.ApiVersion, 1, 2))
	{
		return QNV_IncompatibleVersion;
	}
	return CopyPlayerOut(*this, Options, Out,
		u"Invalid parameter QNV_Achievements_CopyPlayerAchievementByAchievementIdOptions.LocalUserId reason: is not a valid account id or not "
		u"authenticated",
		u"Invalid parameter QNV_Achievements_CopyPlayerAchievementByAchievementIdOptions.TargetUserId reason: is not a valid account id",
		IsServerPlatform(), GetPlatform(), [&] { return FindPlayerAchievement(Options.TargetUserId, Utf8ToFString(Options.AchievementId)); });
}

// ---- Cache readers ----

int32 FAchievementsClient::GetPlayerAchievementCount(QNV_ProductUserId UserId) const
{
	const FPlayerAchievementsRecord* Record = PlayerAchievements.Find(UserId);
	return Record ? Record->Num() : 0;
}

// The pointer leads into the cache and isn't a copy. It lasts until the user's record is replaced
// by a new answer, removed at log-out or cleared by Shutdown, so callers must not keep it.
const FPlayerAchievementEntry* FAchievementsClient::GetPlayerAchievementByIndex(QNV_ProductUserId UserId, int32 Index) const
{
	const FPlayerAchievementsRecord* Record = PlayerAchievements.Find(UserId);
	return Record ? Record->GetByIndex(Index) : nullptr;
}

const FPlayerAchievementEntry* FAchievementsClient::FindPlayerAchievement(QNV_ProductUserId UserId, const FString& AchievementId) const
{
	const FPlayerAchievementsRecord* Record = PlayerAchievements.Find(UserId);
	return Record ? Record->Find(AchievementId) : nullptr;
}

int32 FAchievementsClient::GetUnlockedAchievementCount(QNV_ProductUserId UserId) const
{
	const TArray<FUnlockedAchievementEntry>* List = UnlockedAchievements.Find(UserId);
	return List ? List->Num() : 0;
}

const FUnlockedAchievementEntry* FAchievementsClient::GetUnlockedAchievementByIndex(QNV_ProductUserId UserId, int32 Index) const
{
	const TArray<FUnlockedAchievementEntry>* List = UnlockedAchievements.Find(UserId);
	// With two entries, indices 0 and 1 give an entry, while 2 and -1 give null. The pointer leads
	// into the array's storage, so it must not be held across a change to the list.
	return List && Index >= 0 && Index < List->Num() ? &(*List)[Index] : nullptr;
}
} // namespace Zelk::Farlink
