/*
 * Lets an application fetch join tokens for a room and, in server mode, kick or hard-mute a
 * participant. Each request is checked first, and a refusal goes through the platform's callback
 * queue like an answer does. A request that passes becomes a backend task whose completion holds
 * the client weakly. A token answer is put in TokenCache under its query id just before the
 * application's callback and removed just after, so the two copy calls find tokens only while that
 * callback runs. Init must come before any request, because it sets the weak reference the
 * completions depend on.
 */
#include "RTCAdminClient.h"

#include "Async/PostedCompletions.h"
#include "ConnectClient.h"
#include "HAL/Heap.h"
#include "IPAddress.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/ResultCodeText.h"
#include "Misc/TraceScope.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/PlatformComponent.h"
#include "Platform/PlatformInterface.h"
#include "Platform/TaskManager.h"
#include "SocketSubsystem.h"
#include "SocketSubsystemModule.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
// These names label version checks and usage records. ParticipantTaskCompletion keeps the bare
// pointer until its task ends, so a name passed to it must outlive the call, as these literals do.
constexpr const TCHAR* QueryApi = u"QNV_RTCAdmin_QueryJoinRoomToken";
constexpr const TCHAR* CopyByIndexApi = u"QNV_RTCAdmin_CopyUserTokenByIndex";
constexpr const TCHAR* CopyByUserApi = u"QNV_RTCAdmin_CopyUserTokenByUserId";
constexpr const TCHAR* KickApi = u"QNV_RTCAdmin_Kick";
constexpr const TCHAR* HardMuteApi = u"QNV_RTCAdmin_SetParticipantHardMute";

bool CheckVersion(const TCHAR* Function, int32 Version, int32 Expected)
{
	return AcceptApiVersion(LogQNVRTCAdmin, Function, Version, Expected, Expected);
}

FString TextOf(const char* Utf8)
{
	return Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Utf8));
}

// For outcomes whose usage kind the caller already knows, such as Throttled. Where only a result
// code is at hand, RecordApiUsageForResult is called instead.
void Record(const TStrongPtr<IPlatformInterface>& Platform, const TCHAR* Api, EApiUsageKind Kind)
{
	RecordApiUsageWithPlatform(Platform, EApiUsageOwner::RTCAdmin, FString(FRTCAdminClient::ComponentName), FString(Api), Kind);
}

// The address in numeric form without a port, or none when the text is no IPv4 or IPv6 address.
TMaybe<FString> NumericAddress(const FString& Text)
{
	ISocketSubsystem* Sockets = ISocketSubsystem::Get(PlatformSocketSubsystemName());
	// A missing socket subsystem gives a null address, so it ends in the same empty answer as text
	// that does not parse.
	const TStrongPtr<FInternetAddr> Address = Sockets ? Sockets->ParseAddress(Text) : TStrongPtr<FInternetAddr>();
	if (!Address || !Address->IsValid())
	{
		return TMaybe<FString>();
	}
	return Address->ToString(false);
}

// Posts the application's callback with Result and the client data alone (a failure, or the
// outcome of a call that answers nothing else).
template <typename TInfo, typename TCallback>
void PostSimple(const TStrongPtr<IPlatformInterface>& Platform, TCallback Completion, void* ClientData, QNV_EResult Result)
{
	// Without a platform there is no queue to post to, so the application's callback is not called
	// at all.
	if (!Platform)
	{
		return;
	}
	// The values are captured by copy because the lambda can run after the caller has returned.
	// Info lives on the lambda's stack, so the pointer the application receives is good only
	// during its callback.
	PostToCallbackQueue(*Platform, [Completion, ClientData, Result]() {
		TInfo Info = {};
		Info.ResultCode = Result;
		Info.ClientData = ClientData;
		Completion(&Info);
	});
}

// The completion of a Kick or SetParticipantHardMute task: the usage counted with the answer's
// result, then the application's callback (the task already runs it from the completion queue).
// Nothing once the client is gone.
template <typename TTask, typename TInfo, typename TCallback>
typename TTask::FCompletion ParticipantTaskCompletion(const TWeakRef<FRTCAdminClient>& Weak, const TCHAR* Api, void* ClientData, TCallback Completion)
{
	// The weak reference keeps a pending task from prolonging the client's life. Usage is recorded
	// here and not when the task is queued, so a request is counted once, by its final result.
	return typename TTask::FCompletion([Weak, Api, ClientData, Completion](const typename TTask::FHolder& Holder) {
		const TStrongPtr<FRTCAdminClient> Self = Weak.Acquire();
		if (!Self)
		{
			return;
		}
		const QNV_EResult Code = Holder.GetResultCode();
		RecordApiUsageForResult(Self->GetPlatform(), EApiUsageOwner::RTCAdmin, FString(FRTCAdminClient::ComponentName), FString(Api), Code);
		TInfo Info = {};
		Info.ResultCode = Code;
		Info.ClientData = ClientData;
		Completion(&Info);
	});
}

// The room name and the target a participant call names, logged under OptionsName:
// QNV_InvalidParameters without either.
QNV_EResult CheckRoomAndTarget(const TCHAR* OptionsName, const FString& RoomName, QNV_ProductUserId TargetUserId)
{
	// The room is tested first, so a call that lacks both logs only the room name. The target is
	// only tested for null here; callers still have to pass it to IsValidProductUserId.
	if (RoomName.IsEmpty())
	{
		QNV_LOG(LogQNVRTCAdmin, Error, u"Invalid parameter %s.RoomName reason: cannot be null or empty", OptionsName);
		return QNV_InvalidParameters;
	}
	if (!TargetUserId)
	{
		QNV_LOG(LogQNVRTCAdmin, Error, u"Invalid parameter %s.TargetUserId reason: cannot be null", OptionsName);
		return QNV_InvalidParameters;
	}
	return QNV_Success;
}

// Makes two heap blocks, the struct and its UTF-8 token text, which the application owns and gives
// back through QNV_RTCAdmin_UserToken_Release. UserId is the handle itself, not a copy that needs
// freeing.
QNV_RTCAdmin_UserToken* NewUserToken(const FUserRoomToken& Found)
{
	QNV_RTCAdmin_UserToken* Copy = static_cast<QNV_RTCAdmin_UserToken*>(FHeap::Malloc(sizeof(QNV_RTCAdmin_UserToken)));
	*Copy = QNV_RTCAdmin_UserToken{};
	Copy->ApiVersion = QNV_RTCADMIN_USERTOKEN_API_LATEST;
	Copy->UserId = Found.UserId;
	Copy->Token = reinterpret_cast<const char*>(ToUtf8CString(Found.Token));
	return Copy;
}

// A copy call: the output checked and cleared, then its version, then the token Find gives copied
// out (QNV_NotFound when it gives none).
template <typename FFind>
QNV_EResult CopyUserToken(QNV_RTCAdmin_UserToken** OutUserToken, const TCHAR* Api, int32 Version, int32 Expected, FFind Find)
{
	if (!OutUserToken)
	{
		return QNV_InvalidParameters;
	}
	*OutUserToken = nullptr;
	if (!CheckVersion(Api, Version, Expected))
	{
		return QNV_IncompatibleVersion;
	}
	// Find is a callable and not a ready pointer so that the lookup, and the option fields it
	// reads, are touched only after the version has been accepted.
	const FUserRoomToken* Found = Find();
	if (!Found)
	{
		return QNV_NotFound;
	}
	*OutUserToken = NewUserToken(*Found);
	return QNV_Success;
}
} // namespace

FRTCAdminClient::FRTCAdminClient()
{
	AddService(FString(RtcOperations::ServiceName), FString(RtcOperations::ServiceName));
}

FRTCAdminClient::~FRTCAdminClient() = default;

bool FRTCAdminClient::Init(const TStrongPtr<IPlatformInterface>& InPlatform)
{
	const FTraceScope Trace("Zelk::Farlink::FRTCAdminClient::Init");
	IComponent::Init(InPlatform);
	// Shares ownership with the component's own strong pointer while pointing at this type. It
	// needs the object to be held by a strong pointer already, so it cannot move to the
	// constructor. Left unset, completions that acquire it would return without calling the
	// application.
	SelfWeak = TWeakRef<FRTCAdminClient>(TStrongPtr<FRTCAdminClient>(AsSharedComponent(), this));
	return true;
}

void FRTCAdminClient::PreShutdown()
{
	const FTraceScope Trace("Zelk::Farlink::FRTCAdminClient::PreShutdown");
}

void FRTCAdminClient::Shutdown()
{
	const FTraceScope Trace("Zelk::Farlink::FRTCAdminClient::Shutdown");
	// Drops any tokens still cached, after which lookups by query id give null and the copy calls
	// answer QNV_NotFound.
	TokenCache = THashMap<uint32, FRoomTokens>();
}

void FRTCAdminClient::Tick(float)
{
	const FTraceScope Trace("Zelk::Farlink::FRTCAdminClient::Tick");
}

// False also when the platform is gone, so server-only calls are then refused with
// QNV_MissingPermissions.
bool FRTCAdminClient::IsServerMode() const
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	return Pinned && Pinned->IsServer();
}

// The mode is tested before the version: a call outside server mode that also has a wrong version
// gets QNV_MissingPermissions, not QNV_IncompatibleVersion.
QNV_EResult FRTCAdminClient::CheckServerCaller(const TCHAR* Api, int32 Version, int32 Expected) const
{
	if (!IsServerMode())
	{
		return QNV_MissingPermissions;
	}
	return CheckVersion(Api, Version, Expected) ? QNV_Success : QNV_IncompatibleVersion;
}

// Turns the C options into a room name and a target set and wraps the application's callback in
// one completion. Refusals here, refusals in QueryJoinRoomTokenForUsers and the backend's answer
// all end in that completion, so usage is recorded in one place.
void FRTCAdminClient::QueryJoinRoomToken(const QNV_RTCAdmin_QueryJoinRoomTokenOptions& Options, void* ClientData,
	QNV_RTCAdmin_OnQueryJoinRoomTokenCompleteCallback Completion)
{
	const FTraceScope Trace("Zelk::Farlink::FRTCAdminClient::QueryJoinRoomToken");
	const FString RoomName = TextOf(Options.RoomName);
	const TWeakRef<IPlatformInterface> WeakPlatform(GetPlatform());
	// Platform and client are held separately: a failure needs only the platform to be posted,
	// while a success also needs the client, whose cache will hold the tokens.
	FQueryCompletion Caller([Weak = SelfWeak, WeakPlatform, ClientData, Completion](const FQueryResult& Result) {
		const TStrongPtr<IPlatformInterface> Platform = WeakPlatform.Acquire();
		if (const FQueriedRoomInfo* Info = Result.GetIf<0>())
		{
			Record(Platform, QueryApi, EApiUsageKind::Success);
			if (const TStrongPtr<FRTCAdminClient> Self = Weak.Acquire())
			{
				// Result is const, so the room info is copied before it can be moved into the
				// queued delegate.
				FQueriedRoomInfo Copy = *Info;
				Self->EnqueueRTCAdminCompletionDelegate(std::move(Copy), ClientData, Completion);
			}
			return;
		}
		// The result holds either the room info (index 0) or an error code (index 1). Index 0 was
		// ruled out above, so this pointer is not null.
		const QNV_EResult Code = *Result.GetIf<1>();
		RecordApiUsageForResult(Platform, EApiUsageOwner::RTCAdmin, FString(ComponentName), FString(QueryApi), Code);
		PostSimple<QNV_RTCAdmin_QueryJoinRoomTokenCompleteCallbackInfo>(Platform, Completion, ClientData, Code);
	});
	// Refers to Caller by reference, so it may be used only until Caller is moved into
	// QueryJoinRoomTokenForUsers at the end.
	const auto Refuse = [&Caller](QNV_EResult Code) { Caller.Invoke(FQueryResult(TOneOfIndex<1>{}, Code)); };

	if (!CheckVersion(QueryApi, Options.ApiVersion, QNV_RTCADMIN_QUERYJOINROOMTOKEN_API_LATEST))
	{
		Refuse(QNV_IncompatibleVersion);
		return;
	}
	// In server mode LocalUserId is not checked, since the request is not made on behalf of a
	// logged-in user.
	if (!IsServerMode())
	{
		if (const QNV_EResult User = ValidateLoggedInProductUser(GetPlatform(), Options.LocalUserId); User != QNV_Success)
		{
			QNV_LOG(LogQNVRTCAdmin, Error, u"Invalid parameter QNV_RTCAdmin_QueryJoinRoomTokenOptions.LocalUserId reason: is not a valid account id");
			Refuse(User);
			return;
		}
	}
	if (RoomName.IsEmpty())
	{
		QNV_LOG(LogQNVRTCAdmin, Error, u"Invalid parameter QNV_RTCAdmin_QueryJoinRoomTokenOptions.RoomName reason: cannot be null or empty");
		Refuse(QNV_InvalidParameters);
		return;
	}
	// The count promises that many handles: a null array with a count would be read through null.
	if (!Options.TargetUserIds && Options.TargetUserIdCount > 0)
	{
		QNV_LOG(LogQNVRTCAdmin, Error, u"Invalid parameter QNV_RTCAdmin_QueryJoinRoomTokenOptions.TargetUserIds reason: can't be null");
		Refuse(QNV_InvalidParameters);
		return;
	}
	// With a count of 0 the loop does not run, even if the array is null, and the empty set is
	// refused in QueryJoinRoomTokenForUsers with QNV_InvalidParameters.
	FRoomTargets Targets;
	for (uint32 Index = 0; Index < Options.TargetUserIdCount; ++Index)
	{
		TMaybe<FString> Address;
		// Addresses are optional as a whole and per user: a null array, a null entry or an empty
		// string leaves the address unset. Text that is not a numeric address has the same effect
		// and does not fail the query.
		if (Options.TargetUserAddresses && Options.TargetUserAddresses[Index] && Options.TargetUserAddresses[Index][0] != 0)
		{
			Address = NumericAddress(TextOf(Options.TargetUserAddresses[Index]));
		}
		Targets.Add(Options.TargetUserIds[Index], std::move(Address));
	}
	QueryJoinRoomTokenForUsers(Options.LocalUserId, RoomName, Targets, std::move(Caller));
}

// Applies the throttle and the rules on who may ask for whom, then queues the backend task. Every
// refusal must happen before Completion is moved into the task, because Refuse works on this same
// object.
void FRTCAdminClient::QueryJoinRoomTokenForUsers(QNV_ProductUserId LocalUserId, const FString& RoomName, const FRoomTargets& Targets,
	FQueryCompletion&& Completion)
{
	const auto Refuse = [&Completion](QNV_EResult Code) { Completion.Invoke(FQueryResult(TOneOfIndex<1>{}, Code)); };
	if (!CheckThrottle(FString(u"QueryJoinRoomToken"), true))
	{
		QNV_LOG(LogQNVRTCAdmin, Warning, u"QNV_RTCAdmin_QueryJoinRoomToken called too many times.");
		Refuse(QNV_TooManyRequests);
		return;
	}
	if (RoomName.IsEmpty())
	{
		QNV_LOG(LogQNVRTCAdmin, Error, u"Invalid parameter QNV_RTCAdmin_QueryJoinRoomTokenOptions.RoomName reason: cannot be null or empty");
		Refuse(QNV_InvalidParameters);
		return;
	}
	if (Targets.IsEmpty())
	{
		QNV_LOG(LogQNVRTCAdmin, Error, u"Invalid parameter QNV_RTCAdmin_QueryJoinRoomTokenOptions.TargetUserIds reason: must have at least one user id");
		Refuse(QNV_InvalidParameters);
		return;
	}
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const bool bServer = Pinned && Pinned->IsServer();
	if (!bServer)
	{
		if (const QNV_EResult User = ValidateLoggedInProductUser(Pinned, LocalUserId); User != QNV_Success)
		{
			QNV_LOG(LogQNVRTCAdmin, Error, u"Invalid parameter QNV_RTCAdmin_QueryJoinRoomTokenOptions.LocalUserId reason: is not a valid account id");
			Refuse(User);
			return;
		}
		// Outside server mode a user may ask only for their own token, so there must be exactly
		// one target and it must equal LocalUserId. Testing the count first is also what makes
		// reading key 0 below valid.
		if (Targets.Num() != 1)
		{
			QNV_LOG(LogQNVRTCAdmin, Error,
				u"Invalid parameter QNV_RTCAdmin_QueryJoinRoomTokenOptions.TargetUserIds reason: must have one user id in non-server mode");
			Refuse(QNV_InvalidParameters);
			return;
		}
		if (Targets.GetKeys()[0] != LocalUserId)
		{
			QNV_LOG(LogQNVRTCAdmin, Error,
				u"Invalid parameter QNV_RTCAdmin_QueryJoinRoomTokenOptions.TargetUserIds reason: must match local user id in non-server mode");
			Refuse(QNV_InvalidParameters);
			return;
		}
	}
	FRtcJoinRoomRequest Request;
	Request.RoomName = RoomName;
	for (const QNV_ProductUserId User : Targets.GetKeys())
	{
		// One bad handle refuses the whole query: with three targets of which the second is
		// invalid, nothing is sent, not even for the first.
		if (!IsValidProductUserId(User))
		{
			QNV_LOG(LogQNVRTCAdmin, Warning, u"QNV_RTCAdmin_QueryJoinRoomToken called with invalid user id");
			Refuse(QNV_Invalid_ProductUserID);
			return;
		}
		// Find cannot miss here, as User comes from the same set's keys. The value is the optional
		// address.
		Request.Targets.Add(User, *Targets.Find(User));
	}
	FTaskManager* Tasks = TaskManagerOf(Pinned);
	if (!Tasks)
	{
		Refuse(QNV_UnexpectedError);
		return;
	}
	// Ids skip 0 when the counter wraps: after 4294967295 comes 1. The id is taken before the task
	// is queued, so each query keeps its own id whatever order the answers arrive in.
	LastTokenQueryId = LastTokenQueryId + 1 == 0 ? 1 : LastTokenQueryId + 1;
	const uint32 TokenQueryId = LastTokenQueryId;
	const TStrongPtr<FQueryJoinRoomTokenTask> Task = MakeBackendTask<FQueryJoinRoomTokenTask>(Pinned, std::move(Request),
		FQueryJoinRoomTokenTask::FCompletion([Weak = SelfWeak, Completion = std::move(Completion), TokenQueryId](
												 const FRtcJoinRoomRequest::FHolder& Holder) {
			// With the client gone the completion is dropped without being invoked, so the
			// application hears nothing.
			if (!Weak.Acquire())
			{
				return;
			}
			const RTC::Schema::FRtcJoinRoomResponse* Answer = Holder.GetModel();
			if (Holder.GetResultCode() != QNV_Success || !Answer)
			{
				// A success code without a parsed answer becomes QNV_UnexpectedError, so a failure
				// is never reported with QNV_Success. A real error code is passed on unchanged.
				const QNV_EResult Code = Holder.GetResultCode() != QNV_Success ? Holder.GetResultCode() : QNV_UnexpectedError;
				QNV_LOG(LogQNVRTCAdmin, Warning, u"Failed to get token(s) to join room. Error=%s", *ResultCodeToString(Code));
				Completion.Invoke(FQueryResult(TOneOfIndex<1>{}, Code));
				return;
			}
			Completion.Invoke(FQueryResult(TOneOfIndex<0>{}, FQueriedRoomInfo{TokenQueryId, RoomInfoOf(*Answer)}));
		}),
		u"QueryJoinRoomTokenTask");
	// A server's request is queued without a user, while any other is queued under LocalUserId,
	// which was checked above to be logged in.
	if (bServer)
	{
		Tasks->AddClientAuthTask(Task);
	}
	else
	{
		Tasks->AddProductUserAuthTask(LocalUserId, Task);
	}
}

// Queues the success callback and, around it, the short life of the cached tokens. The client is
// acquired again when the lambda runs, as it may have gone while the entry waited in the queue.
void FRTCAdminClient::EnqueueRTCAdminCompletionDelegate(FQueriedRoomInfo&& Info, void* ClientData,
	QNV_RTCAdmin_OnQueryJoinRoomTokenCompleteCallback Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		return;
	}
	PostToCallbackQueue(*Pinned, [Weak = SelfWeak, Info = std::move(Info), ClientData, Completion]() {
		const TStrongPtr<FRTCAdminClient> Self = Weak.Acquire();
		if (!Self)
		{
			return;
		}
		FRoomTokens Tokens;
		for (const FUserRoomToken& Participant : Info.Room.Participants)
		{
			Tokens.Add(Participant.UserId, Participant);
		}
		// Counted before the next line moves Tokens away. The count comes from the keyed set and
		// not from the participant list, so it matches the indexes that FindUserTokenByIndex can
		// serve.
		const uint32 Count = static_cast<uint32>(Tokens.Num());
		// Must precede the callback: the application is expected to call the copy functions with
		// TokenQueryId from inside it.
		Self->TokenCache.Put(Info.TokenQueryId, std::move(Tokens));
		// An empty room name or base URL reaches the application as a null pointer, not as an
		// empty string.
		UTF8CHAR* const RoomName = Info.Room.RoomName.IsEmpty() ? nullptr : ToUtf8CString(Info.Room.RoomName);
		UTF8CHAR* const BaseUrl = Info.Room.ClientBaseUrl.IsEmpty() ? nullptr : ToUtf8CString(Info.Room.ClientBaseUrl);
		QNV_RTCAdmin_QueryJoinRoomTokenCompleteCallbackInfo Out = {};
		Out.ResultCode = QNV_Success;
		Out.ClientData = ClientData;
		Out.RoomName = reinterpret_cast<const char*>(RoomName);
		Out.ClientBaseUrl = reinterpret_cast<const char*>(BaseUrl);
		Out.TokenQueryId = Info.TokenQueryId;
		Out.UserTokenCount = Count;
		Completion(&Out);
		// The strings belong to this lambda, so an application that wants them after its callback
		// has to copy them.
		FHeap::Free(RoomName);
		FHeap::Free(BaseUrl);
		// From here the query id is dead, and a later copy call with it answers QNV_NotFound.
		// Tokens copied out during the callback stay valid because they have their own memory.
		Self->TokenCache.Remove(Info.TokenQueryId);
	});
}

// Null for an unknown query id as well as for an index without a token. The result points to
// cached data, which goes away with the cache entry, so CopyUserToken duplicates it at once.
const FUserRoomToken* FRTCAdminClient::FindUserTokenByIndex(uint32 TokenQueryId, uint32 Index) const
{
	const FRoomTokens* Tokens = TokenCache.Find(TokenQueryId);
	return Tokens ? Tokens->FindByIndex(Index) : nullptr;
}

const FUserRoomToken* FRTCAdminClient::FindUserTokenByUserId(uint32 TokenQueryId, QNV_ProductUserId UserId) const
{
	const FRoomTokens* Tokens = TokenCache.Find(TokenQueryId);
	return Tokens ? Tokens->Find(UserId) : nullptr;
}

QNV_EResult FRTCAdminClient::CopyUserTokenByIndex(const QNV_RTCAdmin_CopyUserTokenByIndexOptions& Options, QNV_RTCAdmin_UserToken** OutUserToken) const
{
	return CopyUserToken(OutUserToken, CopyByIndexApi, Options.ApiVersion, QNV_RTCADMIN_COPYUSERTOKENBYINDEX_API_LATEST,
		[&] { return FindUserTokenByIndex(Options.TokenQueryId, Options.TokenIndex); });
}

QNV_EResult FRTCAdminClient::CopyUserTokenByUserId(const QNV_RTCAdmin_CopyUserTokenByUserIdOptions& Options, QNV_RTCAdmin_UserToken** OutUserToken) const
{
	return CopyUserToken(OutUserToken, CopyByUserApi, Options.ApiVersion, QNV_RTCADMIN_COPYUSERTOKENBYUSERID_API_LATEST,
		[&] { return FindUserTokenByUserId(Options.TokenQueryId, Options.TargetUserId); });
}

// Server mode only. The checks run in the order caller, version, room and target, throttle, handle
// validity, and the first that fails decides the result the callback gets.
void FRTCAdminClient::Kick(const QNV_RTCAdmin_KickOptions& Options, void* ClientData, QNV_RTCAdmin_OnKickCompleteCallback Completion)
{
	const FTraceScope Trace("Zelk::Farlink::FRTCAdminClient::Kick");
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	// Captures by reference, which holds because it is only called before Kick returns; PostSimple
	// copies what the queued callback needs.
	const auto Refuse = [&](QNV_EResult Code, EApiUsageKind Kind) {
		Record(Pinned, KickApi, Kind);
		PostSimple<QNV_RTCAdmin_KickCompleteCallbackInfo>(Pinned, Completion, ClientData, Code);
	};
	if (const QNV_EResult Caller = CheckServerCaller(KickApi, Options.ApiVersion, QNV_RTCADMIN_KICK_API_LATEST); Caller != QNV_Success)
	{
		Refuse(Caller, EApiUsageKind::InvalidUsage);
		return;
	}
	const FString RoomName = TextOf(Options.RoomName);
	if (const QNV_EResult Given = CheckRoomAndTarget(u"QNV_RTCAdmin_KickOptions", RoomName, Options.TargetUserId); Given != QNV_Success)
	{
		Refuse(Given, EApiUsageKind::InvalidUsage);
		return;
	}
	// Reached only with a room name and a target present, so calls lacking either do not get as
	// far as the throttle.
	if (!CheckThrottle(FString(u"Kick"), true))
	{
		QNV_LOG(LogQNVRTCAdmin, Warning, u"QNV_RTCAdmin_Kick called too many times.");
		Refuse(QNV_TooManyRequests, EApiUsageKind::Throttled);
		return;
	}
	if (!IsValidProductUserId(Options.TargetUserId))
	{
		QNV_LOG(LogQNVRTCAdmin, Error, u"Invalid parameter QNV_RTCAdmin_KickOptions.TargetUserId reason: is not a valid account id");
		Refuse(QNV_Invalid_ProductUserID, EApiUsageKind::InvalidUsage);
		return;
	}
	FTaskManager* Tasks = TaskManagerOf(Pinned);
	if (!Tasks)
	{
		Refuse(QNV_UnexpectedError, EApiUsageKind::Failure);
		return;
	}
	FRtcRemoveParticipantRequest Request;
	Request.RoomName = RoomName;
	Request.TargetUserId = Options.TargetUserId;
	// No usage is recorded at this point: the completion does it once the result is known, and
	// recording here as well would count the call twice.
	Tasks->AddClientAuthTask(MakeBackendTask<FBanParticipantTask>(Pinned, std::move(Request),
		ParticipantTaskCompletion<FBanParticipantTask, QNV_RTCAdmin_KickCompleteCallbackInfo>(SelfWeak, KickApi, ClientData, Completion),
		u"BanParticipantTask"));
}

// Server mode only, and built like Kick with the same task completion, but its checks are ordered
// differently.
void FRTCAdminClient::SetParticipantHardMute(const QNV_RTCAdmin_SetParticipantHardMuteOptions& Options, void* ClientData,
	QNV_RTCAdmin_OnSetParticipantHardMuteCompleteCallback Completion)
{
	const FTraceScope Trace("Zelk::Farlink::FRTCAdminClient::SetParticipantHardMute");
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const auto Refuse = [&](QNV_EResult Code, EApiUsageKind Kind) {
		Record(Pinned, HardMuteApi, Kind);
		PostSimple<QNV_RTCAdmin_SetParticipantHardMuteCompleteCallbackInfo>(Pinned, Completion, ClientData, Code);
	};
	if (const QNV_EResult Caller = CheckServerCaller(HardMuteApi, Options.ApiVersion, QNV_RTCADMIN_SETPARTICIPANTHARDMUTE_API_LATEST); Caller != QNV_Success)
	{
		Refuse(Caller, EApiUsageKind::InvalidUsage);
		return;
	}
	// Comes before the room and target checks, unlike in Kick, so a throttled call gets
	// QNV_TooManyRequests even when its room name is empty.
	if (!CheckThrottle(FString(u"SetParticipantHardMute"), true))
	{
		QNV_LOG(LogQNVRTCAdmin, Warning, u"QNV_RTCAdmin_SetParticipantHardMute called too many times.");
		Refuse(QNV_TooManyRequests, EApiUsageKind::Throttled);
		return;
	}
	const FString RoomName = TextOf(Options.RoomName);
	if (const QNV_EResult Given = CheckRoomAndTarget(u"QNV_RTCAdmin_SetParticipantHardMuteOptions", RoomName, Options.TargetUserId); Given != QNV_Success)
	{
		Refuse(Given, EApiUsageKind::InvalidUsage);
		return;
	}
	if (!IsValidProductUserId(Options.TargetUserId))
	{
		Refuse(QNV_Invalid_ProductUserID, EApiUsageKind::InvalidUsage);
		return;
	}
	FTaskManager* Tasks = TaskManagerOf(Pinned);
	if (!Tasks)
	{
		Refuse(QNV_UnexpectedError, EApiUsageKind::Failure);
		return;
	}
	FRtcModifyParticipantRequest Request;
	Request.RoomName = RoomName;
	Request.TargetUserId = Options.TargetUserId;
	// Any nonzero value mutes and 0 unmutes, so 2 acts the same as 1.
	Request.bHardMuted = Options.bHardMuted != 0;
	Tasks->AddClientAuthTask(MakeBackendTask<FSetParticipantHardMuteTask>(Pinned, std::move(Request),
		ParticipantTaskCompletion<FSetParticipantHardMuteTask, QNV_RTCAdmin_SetParticipantHardMuteCompleteCallbackInfo>(
			SelfWeak, HardMuteApi, ClientData, Completion),
		u"SetParticipantHardMuteTask"));
}
} // namespace Zelk::Farlink

using namespace Zelk::Farlink;

// Counterpart of NewUserToken, and does nothing for a null pointer. Pass each token once, since
// both of its blocks are freed here.
void QNV_RTCAdmin_UserToken_Release(QNV_RTCAdmin_UserToken* UserToken)
{
	if (!UserToken)
	{
		return;
	}
	// The text goes first, because its pointer is read from the struct freed next. The cast only
	// removes the const that the public struct puts on memory allocated by NewUserToken.
	FHeap::Free(const_cast<char*>(UserToken->Token));
	FHeap::Free(UserToken);
}
