/*
 * Keeps one permission record per local user in Cache and serves the calls that fill, read or
 * watch it. Calls made for a user check their options, then share SubmitUserCall, which validates
 * the user, throttles and queues a backend task; the create, query and parent email answers
 * replace the user's record. After login a message handler takes pushed updates, which replace the
 * record too and then notify the subscribers. The count, index and key reads look only in Cache,
 * so they find nothing until one of those writes has happened, and again after log-out. Init must
 * come before the rest, since tasks and message handlers reach the client through the SelfWeak it
 * sets.
 */
#include "PVQ/PVQClient.h"

#include "Async/PostedCompletions.h"
#include "Backend/BackendOperationTask.h"
#include "Backend/PVQOperations.h"
#include "ConnectClient.h"
#include "HAL/Heap.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/CalendarTime.h"
#include "Misc/ResultCodeText.h"
#include "Misc/TraceScope.h"
#include "Platform/PlatformComponent.h"
#include "Platform/PlatformInterface.h"
#include "Platform/TaskManager.h"
#include "String/CharConversion.h"

#include <utility>

namespace Zelk::Farlink
{
using namespace PVQ::Schema;

namespace
{
constexpr QNV_ELoginStatusValue LoggedOut = 0;
constexpr QNV_ELoginStatusValue LoggedIn = 2;
// Also the answer when no state is known: GetPermissionByKey starts its output at this value, and
// CopyPermissionByIndex uses it for a key without a map entry. It lies inside the 0 to 2 range
// that a pushed update may carry.
constexpr int32 PendingStatus = 2;

constexpr const TCHAR* AgeGateApi = u"QNV_PVQ_QueryAgeThreshold";
constexpr const TCHAR* CreateUserApi = u"QNV_PVQ_CreateUser";
constexpr const TCHAR* QueryPermissionsApi = u"QNV_PVQ_QueryPermissions";
constexpr const TCHAR* UpdateParentEmailApi = u"QNV_PVQ_UpdateParentEmail";
constexpr const TCHAR* RequestPermissionsApi = u"QNV_PVQ_RequestPermissions";
constexpr const TCHAR* CountApi = u"QNV_PVQ_GetPermissionsCount";
constexpr const TCHAR* CopyApi = u"QNV_PVQ_CopyPermissionByIndex";
constexpr const TCHAR* ByKeyApi = u"QNV_PVQ_GetPermissionByKey";
constexpr const TCHAR* AddNotifyApi = u"QNV_PVQ_AddNotifyPermissionsUpdateReceived";

bool CheckVersion(const TCHAR* Function, int32 Version)
{
	return AcceptApiVersion(LogQNVPVQ, Function, Version, 1, 1);
}

bool IsNullOrEmpty(const char* Text)
{
	return !Text || !*Text;
}

// Returns the platform's messaging component only if it really is an FMessagingComponent, else an
// empty pointer, also for a null platform. The callers rely on this check when they static_cast
// the result, and holding the returned strong pointer keeps the component alive while they use it.
TStrongPtr<IComponent> MessagingOf(const TStrongPtr<IPlatformInterface>& Platform)
{
	TStrongPtr<IComponent> Component = Platform ? Platform->GetConnectMessaging() : TStrongPtr<IComponent>();
	return dynamic_cast<FMessagingComponent*>(Component.Get()) ? Component : TStrongPtr<IComponent>();
}

// Posts the callback with Info (a record without texts) to the completion queue.
template <typename TInfo, typename TCallback>
void PostInfo(const TStrongPtr<IPlatformInterface>& Platform, TCallback Callback, const TInfo& Info)
{
	// Without a platform there is no queue to post to, so the callback is dropped. The lambda
	// holds its own copy of Info, because the caller's record is gone by the time the queue runs;
	// the callback may use the pointer only until it returns.
	if (Platform)
	{
		PostToCallbackQueue(*Platform, [Callback, Info]() { Callback(&Info); });
	}
}

// The failure of a user's call: result, client data and the user, every other field zero.
template <typename TInfo>
TInfo FailureInfo(QNV_EResult Result, void* ClientData, QNV_ProductUserId LocalUserId)
{
	// Zeroing first leaves text pointers null and flags false, so a callback that gets a failure
	// finds no stale values. SubmitUserCall starts its successful answers from the same record and
	// lets OnSuccess fill in the rest.
	TInfo Info = {};
	Info.ResultCode = Result;
	Info.ClientData = ClientData;
	Info.LocalUserId = LocalUserId;
	return Info;
}
} // namespace

FPVQClient::FPVQClient()
{
	AddService(FString(u"PVQ"), FString(u"PVQ"));
}

FPVQClient::~FPVQClient() = default;

bool FPVQClient::Init(const TStrongPtr<IPlatformInterface>& InPlatform)
{
	const FTraceScope Trace("Zelk::Farlink::FPVQClient::Init");
	IComponent::Init(InPlatform);
	const TStrongPtr<IComponent> Shared = AsSharedComponent();
	// The weak reference shares the ownership of the component pointer but points at this class.
	// Tasks and message handlers capture it instead of this, so a late completion can tell that
	// the client is gone, and a pending one does not keep it alive.
	SelfWeak = TWeakRef<FPVQClient>(TStrongPtr<FPVQClient>(Shared, this));
	return true;
}

void FPVQClient::Shutdown()
{
	const FTraceScope Trace("Zelk::Farlink::FPVQClient::Shutdown");
	Cache.Clear();
	HandlerIds.Clear();
}

void FPVQClient::Tick(float)
{
	const FTraceScope Trace("Zelk::Farlink::FPVQClient::Tick");
}

// Zero means that no handler is stored for the user; the login path keeps to this by never storing
// an id of 0.
uint64 FPVQClient::GetHandlerId(QNV_ProductUserId UserId) const
{
	const uint64* Id = HandlerIds.Find(UserId);
	return Id ? *Id : 0;
}

// Ties the user's update handler and cached record to the login. Only the new status counts: 2
// adds a handler, 0 drops the record and removes the handler, and a value such as 1 changes
// nothing. The previous status is ignored.
void FPVQClient::OnConnectLoginStatusChanged(QNV_ProductUserId UserId, QNV_ELoginStatusValue, QNV_ELoginStatusValue Current)
{
	if (Current == LoggedIn)
	{
		const TStrongPtr<IComponent> Messaging = MessagingOf(GetPlatform());
		if (!Messaging)
		{
			QNV_LOG(LogQNVPVQ, Warning, u"PVQ updates have no messaging component to use.");
			return;
		}
		// The handler remembers the user it was added for, so HandlePermissionUpdate can compare
		// that user with the recipient named in the message.
		const uint64 Id = static_cast<FMessagingComponent&>(*Messaging)
							  .AddMessageHandler(UserId, FString(PermissionUpdateType), [Weak = SelfWeak, UserId](const FMessagingMessage& Message) {
								  if (const TStrongPtr<FPVQClient> Self = Weak.Acquire())
								  {
									  Self->HandlePermissionUpdate(UserId, Message);
								  }
							  });
		if (Id != 0)
		{
			HandlerIds.Put(UserId, Id);
		}
	}
	else if (Current == LoggedOut)
	{
		// The record goes before the handler is looked up, because the early return below would
		// otherwise leave the permissions of a logged-out user in the cache when no handler was
		// ever stored.
		Cache.Remove(UserId);
		// Stored points into HandlerIds itself, so the map must not be changed between this lookup
		// and the RemoveMessageHandler call that uses the pointer.
		uint64* Stored = HandlerIds.Find(UserId);
		if (!Stored)
		{
			return;
		}
		const TStrongPtr<IComponent> Messaging = MessagingOf(GetPlatform());
		if (!Messaging)
		{
			QNV_LOG(LogQNVPVQ, Warning, u"PVQ updates have no messaging component to use.");
		}
		else if (!static_cast<FMessagingComponent&>(*Messaging).RemoveMessageHandler(Stored))
		{
			QNV_LOG(LogQNVPVQ, Warning, u"Failed to unbind PVQ Update Notification after log-out.");
		}
	}
}

// Checks the origin and recipient first, then reads the payload into a local record, and only then
// touches the cache. A dropped or unreadable message therefore leaves the user's earlier
// permissions in place and notifies nobody.
void FPVQClient::HandlePermissionUpdate(QNV_ProductUserId User, const FMessagingMessage& Message)
{
	const QNV_ProductUserId Recipient = Message.ToProductUser();
	QNV_LOG(LogQNVPVQ, Verbose, u"Permissions Update Received To: %s", *AbbreviateProductUserId(Recipient));
	// Only the service marks a frame trusted, and a user's connection carries only that user's
	// updates: anything else could rewrite another local user's permissions.
	if (!Message.bTrusted || Recipient != User)
	{
		QNV_LOG(LogQNVPVQ, Warning, u"Dropped a permissions update that was not the service's own for this user.");
		return;
	}
	FPVQNamedRecord Update;
	if (!ReadPermissionUpdatePayload(Message.Payload.GetBytes(), Recipient, Update))
	{
		// The payload itself is kept out of the log; only a fixed placeholder is printed.
		QNV_LOG(LogQNVPVQ, Warning, u"Failed to deserialize notification message. Message=[%s]", u"<Redacted>");
		return;
	}
	// The cache is replaced before the broadcast so that a subscriber who reads the count or a key
	// from inside its callback already sees the new permissions. Update is moved from here and
	// must not be used afterwards.
	ReplaceRecord(Recipient, std::move(Update));
	// Broadcast calls a copy of the list: a subscriber may add or remove subscriptions meanwhile.
	Subscribers.Broadcast(Recipient);
}

// The new record takes the place of the old one as a whole and nothing is merged: if the old
// record held keys A and B and the new one holds only B, A is no longer found. Pointers and
// references into the user's old record are invalid after this call.
void FPVQClient::ReplaceRecord(QNV_ProductUserId UserId, FPVQNamedRecord&& NewRecord)
{
	Cache.Remove(UserId);
	Cache.Put(UserId, std::move(NewRecord));
}

// Counts a use of an API whose outcome is known on the spot. The cache reads call it only for
// refused arguments, versions or users; a missing record or key and a successful read are not
// counted. Backend answers go through RecordApiUsageForResult instead.
void FPVQClient::Record(const TCHAR* ApiName, EApiUsageKind Kind) const
{
	RecordApiUsageWithPlatform(GetPlatform(), EApiUsageOwner::PVQ, FString(ComponentName), FString(ApiName), Kind);
}

// Records the refusal and posts the failure to the completion queue, so the caller's Completion
// does not run inside the API call that was refused.
template <typename TInfo, typename TCallback>
void FPVQClient::RefuseUserCall(const TCHAR* ApiName, EApiUsageKind Kind, QNV_EResult Result, void* ClientData,
	QNV_ProductUserId LocalUserId, TCallback Completion) const
{
	Record(ApiName, Kind);
	PostInfo(GetPlatform(), Completion, FailureInfo<TInfo>(Result, ClientData, LocalUserId));
}

// The common path of the calls made for a user. TInfo is the callback's record, TRequest the
// backend request, and OnSuccess fills in what differs per call. The checks run in the order user,
// throttle, task manager, so a call for an invalid user never reaches the throttle. Version and
// option checks belong to the callers and come earlier: a call with both a wrong version and an
// invalid user reports QNV_IncompatibleVersion.
template <typename TInfo, typename TRequest, typename TCallback, typename TOnSuccess>
void FPVQClient::SubmitUserCall(const FUserCall& Call, QNV_ProductUserId LocalUserId, void* ClientData, TCallback Completion,
	TRequest&& Request, TOnSuccess&& OnSuccess)
{
	// Pinned holds the platform for the whole call, while the raw Tasks pointer taken from it is
	// in use.
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (const QNV_EResult User = ValidateLoggedInProductUser(Pinned, LocalUserId); User != QNV_Success)
	{
		return RefuseUserCall<TInfo>(Call.ApiName, EApiUsageKind::InvalidUsage, User, ClientData, LocalUserId, Completion);
	}
	if (!CheckThrottle(FString(Call.ThrottleKey), 1, true))
	{
		return RefuseUserCall<TInfo>(Call.ApiName, EApiUsageKind::Throttled, QNV_TooManyRequests, ClientData, LocalUserId, Completion);
	}
	FTaskManager* Tasks = TaskManagerOf(Pinned);
	if (!Tasks)
	{
		return RefuseUserCall<TInfo>(Call.ApiName, EApiUsageKind::Failure, QNV_UnexpectedError, ClientData, LocalUserId, Completion);
	}
	using FTask = TBackendOperationTask<std::decay_t<TRequest>>;
	using FHolder = typename FTask::FHolder;
	// The completion runs later, so it captures its values by copy and none by reference; the
	// caller's Options need not outlive the call. The user id is captured as well, since the
	// answer's record has to name it.
	Tasks->AddProductUserAuthTask(LocalUserId, MakeBackendTask<FTask>(Pinned, std::forward<TRequest>(Request),
		typename FTask::FCompletion([Weak = SelfWeak, Call, ClientData, Completion, LocalUserId, OnSuccess = std::forward<TOnSuccess>(OnSuccess)](
										const FHolder& Holder) {
			const TStrongPtr<FPVQClient> Self = Weak.Acquire();
			// Once the client is gone, the answer is discarded and the caller's Completion is not
			// called.
			if (!Self)
			{
				return;
			}
			TInfo Info = FailureInfo<TInfo>(Holder.GetResultCode(), ClientData, LocalUserId);
			RecordApiUsageForResult(Self->GetPlatform(), EApiUsageOwner::PVQ, FString(ComponentName), FString(Call.ApiName), Info.ResultCode);
			bool bAnswered = Info.ResultCode == QNV_Success;
			// Some holders carry only a result code and have no GetModel, as with
			// RequestPermissions. Where there is a model, it must be non-null before OnSuccess
			// runs, because the OnSuccess functions that store a record dereference it unchecked.
			if constexpr (requires { Holder.GetModel(); })
			{
				bAnswered = bAnswered && Holder.GetModel();
			}
			if (!bAnswered)
			{
				QNV_LOG(LogQNVPVQ, Log, u"Failed to %s. Error=%s", Call.FailureWhat, *ResultCodeToString(Info.ResultCode));
				Completion(&Info);
				return;
			}
			// Fills the answer's fields and calls Completion while the texts they point into live.
			OnSuccess(*Self, Holder, Info, Completion);
		}),
		Call.TaskName));
}

// ---- Asynchronous operations ----

void FPVQClient::QueryAgeGate(const QNV_PVQ_QueryAgeGateOptions& Options, void* ClientData, QNV_PVQ_OnQueryAgeGateCallback Completion)
{
	// This query concerns no user, so it cannot use SubmitUserCall: it skips the user check, runs
	// as a client-authorised task and fills a record without a user id. It stores nothing in the
	// cache either.
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const auto Refuse = [&](QNV_EResult Result, EApiUsageKind Kind) {
		Record(AgeGateApi, Kind);
		QNV_PVQ_QueryAgeGateCallbackInfo Info = {};
		Info.ResultCode = Result;
		Info.ClientData = ClientData;
		PostInfo(Pinned, Completion, Info);
	};
	if (!CheckVersion(u"QNV_PVQ_QueryAgeGate", Options.ApiVersion))
	{
		return Refuse(QNV_IncompatibleVersion, EApiUsageKind::InvalidUsage);
	}
	if (!CheckThrottle(FString(u"QueryAgeGate"), 1, true))
	{
		return Refuse(QNV_TooManyRequests, EApiUsageKind::Throttled);
	}
	FTaskManager* Tasks = TaskManagerOf(Pinned);
	if (!Tasks)
	{
		return Refuse(QNV_UnexpectedError, EApiUsageKind::Failure);
	}
	using FTask = TBackendOperationTask<FPVQGetAgeGateInfoRequest>;
	Tasks->AddClientAuthTask(MakeBackendTask<FTask>(Pinned, FPVQGetAgeGateInfoRequest(),
		FTask::FCompletion([Weak = SelfWeak, ClientData, Completion](const FPVQGetAgeGateInfoRequest::FHolder& Holder) {
			const TStrongPtr<FPVQClient> Self = Weak.Acquire();
			if (!Self)
			{
				return;
			}
			QNV_PVQ_QueryAgeGateCallbackInfo Info = {};
			Info.ClientData = ClientData;
			Info.ResultCode = Holder.GetResultCode();
			const FConsentAgeForCountryResponse* Answer = Holder.GetModel();
			RecordApiUsageForResult(Self->GetPlatform(), EApiUsageOwner::PVQ, FString(ComponentName), FString(AgeGateApi), Info.ResultCode);
			// Both tests are needed: the code below dereferences Answer, and a success code alone
			// does not prove that a model came with it.
			if (Info.ResultCode != QNV_Success || !Answer)
			{
				QNV_LOG(LogQNVPVQ, Log, u"Failed to query age threshold. Error=%s", *ResultCodeToString(Info.ResultCode));
				Completion(&Info);
				return;
			}
			// Country owns the UTF-8 text that Info.CountryCode points into, so it must stay in
			// scope until Completion returns. A callback that wants to keep the code has to copy
			// it.
			const FWideToUtf8 Country(*Answer->Country);
			Info.CountryCode = reinterpret_cast<const char*>(Country.Get());
			Info.AgeOfConsent = static_cast<uint32>(Answer->ConsentAgeForCountry);
			Completion(&Info);
		}),
		u"PVQQueryAgeGateTask"));
}

void FPVQClient::CreateUser(const QNV_PVQ_CreateUserOptions& Options, void* ClientData, QNV_PVQ_OnCreateUserCallback Completion)
{
	using FInfo = QNV_PVQ_CreateUserCallbackInfo;
	const QNV_ProductUserId LocalUserId = Options.LocalUserId;
	const auto Refuse = [&](QNV_EResult Result) {
		RefuseUserCall<FInfo>(CreateUserApi, EApiUsageKind::InvalidUsage, Result, ClientData, LocalUserId, Completion);
	};
	if (!CheckVersion(CreateUserApi, Options.ApiVersion))
	{
		return Refuse(QNV_IncompatibleVersion);
	}
	if (IsNullOrEmpty(Options.DateOfBirth))
	{
		QNV_LOG(LogQNVPVQ, Error, u"Invalid parameter QNV_PVQ_CreateUserOptions.DateOfBirth reason: can't be null or empty");
		return Refuse(QNV_InvalidParameters);
	}
	if (IsNullOrEmpty(Options.ParentEmail))
	{
		QNV_LOG(LogQNVPVQ, Error, u"Invalid parameter QNV_PVQ_CreateUserOptions.ParentEmail reason: can't be null or empty");
		return Refuse(QNV_InvalidParameters);
	}
	// The date is parsed before anything is queued, so a malformed one fails without a backend
	// request. The request then carries the parsed number, not the caller's text.
	int64 Born = 0;
	if (!FCalendarTime::ParseIso8601(*Utf8ToFString(Options.DateOfBirth), Born))
	{
		QNV_LOG(LogQNVPVQ, Warning, u"Input DateOfBirth not in ISO8601 format");
		return Refuse(QNV_InvalidParameters);
	}
	FPVQCreateUserRequest Request;
	Request.UserId = LocalUserId;
	Request.ParentEmail = Utf8ToFString(Options.ParentEmail);
	Request.DateOfBirth = Born;
	SubmitUserCall<FInfo>({CreateUserApi, u"CreateUser", u"create user", u"PVQCreateUserTask"}, LocalUserId, ClientData, Completion,
		std::move(Request), [LocalUserId](FPVQClient& Self, const FPVQCreateUserRequest::FHolder& Holder, FInfo& Info, auto Complete) {
			// The answer is stored first and then read back from the cache, so the callback
			// reports what later cache reads will see. FindRecord cannot return null here, as the
			// record was put in just before.
			Self.ReplaceRecord(LocalUserId, MakePVQNamedRecord(*Holder.GetModel()));
			const FPVQNamedRecord& Stored = *Self.FindRecord(LocalUserId);
			// The converted text is a local copy, so Info stays valid even if the callback causes
			// the cached record to be replaced.
			const FWideToUtf8 PVQUserId(*Stored.PVQUserId);
			Info.PVQUserId = reinterpret_cast<const char*>(PVQUserId.Get());
			Info.bIsMinor = Stored.bIsMinor ? QNV_TRUE : QNV_FALSE;
			Complete(&Info);
		});
}

void FPVQClient::QueryPermissions(const QNV_PVQ_QueryPermissionsOptions& Options, void* ClientData, QNV_PVQ_OnQueryPermissionsCallback Completion)
{
	using FInfo = QNV_PVQ_QueryPermissionsCallbackInfo;
	const QNV_ProductUserId LocalUserId = Options.LocalUserId;
	if (!CheckVersion(QueryPermissionsApi, Options.ApiVersion))
	{
		return RefuseUserCall<FInfo>(QueryPermissionsApi, EApiUsageKind::InvalidUsage, QNV_IncompatibleVersion, ClientData, LocalUserId, Completion);
	}
	// The request needs only the user; this call has no options to check beyond the version. Its
	// answer is the means to load the permissions for the cache reads without waiting for a pushed
	// update.
	FPVQGetPermissionsRequest Request;
	Request.UserId = LocalUserId;
	SubmitUserCall<FInfo>({QueryPermissionsApi, u"QueryPermissions", u"query permissions", u"PVQQueryPermissionsTask"}, LocalUserId,
		ClientData, Completion, std::move(Request),
		[LocalUserId](FPVQClient& Self, const FPVQGetPermissionsRequest::FHolder& Holder, FInfo& Info, auto Complete) {
			Self.ReplaceRecord(LocalUserId, MakePVQNamedRecord(*Holder.GetModel()));
			const FPVQNamedRecord& Stored = *Self.FindRecord(LocalUserId);
			const FWideToUtf8 PVQUserId(*Stored.PVQUserId);
			// The stored number becomes text with year, month and day only, such as 2012-05-07;
			// any time of day is left out. Like PVQUserId, this buffer has to outlive the Complete
			// call below.
			const FWideToUtf8 DateOfBirth(*FCalendarTime(Stored.DateOfBirth).ToString(u"%Y-%m-%d"));
			Info.PVQUserId = reinterpret_cast<const char*>(PVQUserId.Get());
			Info.DateOfBirth = reinterpret_cast<const char*>(DateOfBirth.Get());
			Info.bIsMinor = Stored.bIsMinor ? QNV_TRUE : QNV_FALSE;
			Complete(&Info);
		});
}

void FPVQClient::UpdateParentEmail(const QNV_PVQ_UpdateParentEmailOptions& Options, void* ClientData, QNV_PVQ_OnUpdateParentEmailCallback Completion)
{
	using FInfo = QNV_PVQ_UpdateParentEmailCallbackInfo;
	const QNV_ProductUserId LocalUserId = Options.LocalUserId;
	const auto Refuse = [&](QNV_EResult Result) {
		RefuseUserCall<FInfo>(UpdateParentEmailApi, EApiUsageKind::InvalidUsage, Result, ClientData, LocalUserId, Completion);
	};
	if (!CheckVersion(UpdateParentEmailApi, Options.ApiVersion))
	{
		return Refuse(QNV_IncompatibleVersion);
	}
	if (IsNullOrEmpty(Options.ParentEmail))
	{
		QNV_LOG(LogQNVPVQ, Error, u"Invalid parameter QNV_PVQ_UpdateParentEmailOptions.ParentEmail reason: can't be null or empty");
		return Refuse(QNV_InvalidParameters);
	}
	// Changing the address reuses the create-user request and does not set its DateOfBirth. The
	// answer is a full user record, which replaces the cached one, though the callback gets only
	// the result, client data and user.
	FPVQCreateUserRequest Request;
	Request.UserId = LocalUserId;
	Request.ParentEmail = Utf8ToFString(Options.ParentEmail);
	SubmitUserCall<FInfo>({UpdateParentEmailApi, u"UpdateParentEmail", u"update parental email", u"PVQCreateUserTask"}, LocalUserId,
		ClientData, Completion, std::move(Request),
		[LocalUserId](FPVQClient& Self, const FPVQCreateUserRequest::FHolder& Holder, FInfo& Info, auto Complete) {
			Self.ReplaceRecord(LocalUserId, MakePVQNamedRecord(*Holder.GetModel()));
			Complete(&Info);
		});
}

void FPVQClient::RequestPermissions(const QNV_PVQ_RequestPermissionsOptions& Options, void* ClientData,
	QNV_PVQ_OnRequestPermissionsCallback Completion)
{
	using FInfo = QNV_PVQ_RequestPermissionsCallbackInfo;
	const QNV_ProductUserId LocalUserId = Options.LocalUserId;
	const auto Refuse = [&](QNV_EResult Result) {
		RefuseUserCall<FInfo>(RequestPermissionsApi, EApiUsageKind::InvalidUsage, Result, ClientData, LocalUserId, Completion);
	};
	if (!CheckVersion(RequestPermissionsApi, Options.ApiVersion))
	{
		return Refuse(QNV_IncompatibleVersion);
	}
	// The pointer and both count limits are tested before the loop, which indexes the caller's
	// array by that count. Exactly QNV_PVQ_MAX_PERMISSION_KEYS keys are still accepted; one more
	// gives QNV_LimitExceeded.
	if (!Options.PermissionKeys)
	{
		QNV_LOG(LogQNVPVQ, Error, u"Invalid parameter QNV_PVQ_RequestPermissionsOptions.PermissionKeys reason: can't be null or empty");
		return Refuse(QNV_InvalidParameters);
	}
	if (Options.PermissionKeyCount == 0)
	{
		QNV_LOG(LogQNVPVQ, Error, u"Invalid parameter QNV_PVQ_RequestPermissionsOptions.PermissionKeyCount reason: can't be zero");
		return Refuse(QNV_InvalidParameters);
	}
	if (Options.PermissionKeyCount > QNV_PVQ_MAX_PERMISSION_KEYS)
	{
		QNV_LOG(LogQNVPVQ, Error,
			u"Invalid parameter QNV_PVQ_RequestPermissionsOptions.PermissionKeyCount reason: exceeded the maximum number of permissions.");
		return Refuse(QNV_LimitExceeded);
	}
	// The keys are copied because the task outlives the caller's array. One bad key refuses the
	// whole call: with three keys of which the second is empty, the loop stops at index 1 and
	// nothing is sent. Repeated keys are passed on as they are.
	TArray<FString> Keys;
	for (uint32 Index = 0; Index < Options.PermissionKeyCount; ++Index)
	{
		const char* Key = Options.PermissionKeys[Index];
		if (IsNullOrEmpty(Key))
		{
			QNV_LOG(LogQNVPVQ, Warning, u"QNV_PVQ_RequestPermissions contains a null or empty permission at index %d", static_cast<int32>(Index));
			return Refuse(QNV_InvalidParameters);
		}
		FString Converted = Utf8ToFString(Key);
		// The limit applies to the converted text, not to the number of UTF-8 bytes the caller
		// passed.
		if (Converted.Len() > QNV_PVQ_MAX_PERMISSION_KEY_LENGTH)
		{
			QNV_LOG(LogQNVPVQ, Warning, u"QNV_PVQ_RequestPermissions exceeds permission length at index %d", static_cast<int32>(Index));
			return Refuse(QNV_LimitExceeded);
		}
		Keys.Add(std::move(Converted));
	}
	FPVQRequestPermissionsRequest Request;
	Request.UserId = LocalUserId;
	Request.Permissions = std::move(Keys);
	// Success means only that the request was accepted, so the cache stays as it was. New states
	// arrive later through a pushed update or another QueryPermissions.
	SubmitUserCall<FInfo>({RequestPermissionsApi, u"RequestPermissions", u"request permissions", u"PVQRequestPermissionsTask"},
		LocalUserId, ClientData, Completion, std::move(Request),
		[](FPVQClient&, const FBackendResultHolder&, FInfo& Info, auto Complete) { Complete(&Info); });
}

// ---- The cache ----

uint32 FPVQClient::GetPermissionsCount(const QNV_PVQ_GetPermissionsCountOptions& Options) const
{
	if (!CheckVersion(CountApi, Options.ApiVersion))
	{
		Record(CountApi, EApiUsageKind::InvalidUsage);
		return 0;
	}
	if (ValidateLoggedInProductUser(GetPlatform(), Options.LocalUserId) != QNV_Success)
	{
		Record(CountApi, EApiUsageKind::InvalidUsage);
		QNV_LOG(LogQNVPVQ, Warning, u"QNV_PVQ_GetPermissionsCount passed an invalid user");
		return 0;
	}
	// A result of 0 has several causes: a refused version or user, no cached record, or a record
	// without keys. Callers cannot tell these apart from the number alone.
	const FPVQNamedRecord* Found = Cache.Find(Options.LocalUserId);
	if (!Found)
	{
		QNV_LOG(LogQNVPVQ, Warning, u"QNV_PVQ_GetPermissionsCount mapping not found for local user id");
		return 0;
	}
	return static_cast<uint32>(Found->Keys.Num());
}

// Copies one cached permission into memory that the caller owns and must hand to
// QNV_PVQ_PermissionStatus_Release. On any failure nothing is allocated and OutPermission is left
// unwritten, so its value counts only after QNV_Success.
QNV_EResult FPVQClient::CopyPermissionByIndex(const QNV_PVQ_CopyPermissionByIndexOptions& Options, QNV_PVQ_PermissionStatus** OutPermission) const
{
	if (!OutPermission)
	{
		Record(CopyApi, EApiUsageKind::InvalidUsage);
		QNV_LOG(LogQNVPVQ, Warning, u"OutPermission can't be null");
		return QNV_InvalidParameters;
	}
	if (!CheckVersion(CopyApi, Options.ApiVersion))
	{
		Record(CopyApi, EApiUsageKind::InvalidUsage);
		return QNV_IncompatibleVersion;
	}
	if (const QNV_EResult User = ValidateLoggedInProductUser(GetPlatform(), Options.LocalUserId); User != QNV_Success)
	{
		Record(CopyApi, EApiUsageKind::InvalidUsage);
		return User;
	}
	const FPVQNamedRecord* Found = Cache.Find(Options.LocalUserId);
	// Index is signed, so negative values are refused as well. With three keys, 0 to 2 are valid
	// and 3 gives QNV_NotFound, in line with GetPermissionsCount. A record replaced between two
	// calls can change both the count and the order of the keys.
	if (!Found || Options.Index < 0 || Options.Index >= Found->Keys.Num())
	{
		return QNV_NotFound;
	}
	const FString& Key = Found->Keys[Options.Index];
	const int32* Status = Found->FindStatus(Key);
	// The copy consists of two heap blocks, the struct and its name. Both are separate from the
	// cache, so the copy stays usable after the record is replaced or the user logs out.
	QNV_PVQ_PermissionStatus* Copy = static_cast<QNV_PVQ_PermissionStatus*>(FHeap::Malloc(sizeof(QNV_PVQ_PermissionStatus)));
	*Copy = QNV_PVQ_PermissionStatus{};
	Copy->ApiVersion = QNV_PVQ_PERMISSIONSTATUS_API_LATEST;
	Copy->Name = reinterpret_cast<const char*>(ToUtf8CString(Key));
	Copy->Status = Status ? *Status : PendingStatus;
	*OutPermission = Copy;
	return QNV_Success;
}

QNV_EResult FPVQClient::GetPermissionByKey(const QNV_PVQ_GetPermissionByKeyOptions& Options, int32* OutStatus) const
{
	// This test has to come first, because the pending state is written through the pointer before
	// the other checks. A caller who ignores the result then reads 2 rather than an uninitialised
	// value.
	if (!OutStatus)
	{
		Record(ByKeyApi, EApiUsageKind::InvalidUsage);
		QNV_LOG(LogQNVPVQ, Warning, u"OutPermission can't be null");
		return QNV_InvalidParameters;
	}
	*OutStatus = PendingStatus;
	if (!CheckVersion(ByKeyApi, Options.ApiVersion))
	{
		Record(ByKeyApi, EApiUsageKind::InvalidUsage);
		return QNV_IncompatibleVersion;
	}
	if (IsNullOrEmpty(Options.Key))
	{
		Record(ByKeyApi, EApiUsageKind::InvalidUsage);
		return QNV_InvalidParameters;
	}
	if (const QNV_EResult User = ValidateLoggedInProductUser(GetPlatform(), Options.LocalUserId); User != QNV_Success)
	{
		Record(ByKeyApi, EApiUsageKind::InvalidUsage);
		return User;
	}
	const FPVQNamedRecord* Found = Cache.Find(Options.LocalUserId);
	// An uncached user and an unknown key both end as a null Status, and so both report
	// QNV_NotFound.
	const int32* Status = Found ? Found->FindStatus(Utf8ToFString(Options.Key)) : nullptr;
	if (!Status)
	{
		return QNV_NotFound;
	}
	*OutStatus = *Status;
	return QNV_Success;
}

// Returns the id to pass to RemoveNotifyPermissionsUpdateReceived, or 0 for a refused version. The
// subscription is not tied to one user: the callback learns from LocalUserId whose permissions
// changed, and reads the new states from the cache itself.
uint64 FPVQClient::AddNotifyPermissionsUpdateReceived(const QNV_PVQ_AddNotifyPermissionsUpdateReceivedOptions& Options, void* ClientData,
	QNV_PVQ_OnPermissionsUpdateReceivedCallback Notification)
{
	if (!CheckVersion(AddNotifyApi, Options.ApiVersion))
	{
		Record(AddNotifyApi, EApiUsageKind::InvalidUsage);
		return 0;
	}
	return Subscribers.Add([ClientData, Notification](QNV_ProductUserId LocalUserId) {
		// Info lives on the stack of this call, so the subscriber may not keep the pointer after
		// returning.
		QNV_PVQ_PermissionsUpdateReceivedCallbackInfo Info = {};
		Info.ClientData = ClientData;
		Info.LocalUserId = LocalUserId;
		Notification(&Info);
	});
}

void FPVQClient::RemoveNotifyPermissionsUpdateReceived(uint64 NotificationId)
{
	Subscribers.Remove(NotificationId);
}
} // namespace Zelk::Farlink

using namespace Zelk::Farlink;

// Frees what CopyPermissionByIndex allocated; null is accepted and does nothing. The name goes
// first, because its address is read from the struct that is freed after it. Each copy may be
// released only once.
void QNV_PVQ_PermissionStatus_Release(QNV_PVQ_PermissionStatus* PermissionStatus)
{
	if (!PermissionStatus)
	{
		return;
	}
	FHeap::Free(const_cast<char*>(PermissionStatus->Name));
	FHeap::Free(PermissionStatus);
}
