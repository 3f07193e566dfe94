/*
 * Fetches a player's active sanctions from the backend and then serves them to the application one
 * at a time out of memory. A query is checked, sent as a backend task and answered through its
 * completion, which stores a successful answer in Cache. The count and the copy by index read only
 * that cache, so they need a finished, successful query for the same TargetUserId first. A copied
 * sanction belongs to the caller, who hands it to the release function at the end of the file,
 * which frees the struct and its two texts.
 */
#include "Sanctions/SanctionsClient.h"

#include "Async/PostedCompletions.h"
#include "Backend/BackendCallQueue.h"
#include "Backend/BackendOperationTask.h"
#include "ConnectClient.h"
#include "HAL/Heap.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/ResultCodeText.h"
#include "Misc/TraceScope.h"
#include "Platform/PlatformComponent.h"
#include "Platform/PlatformInterface.h"
#include "Platform/TaskManager.h"
#include "String/CharConversion.h"

#include <utility>

namespace Zelk::Farlink
{
using namespace Sanctions::Schema;

namespace
{
constexpr const TCHAR* QueryApi = u"QNV_Sanctions_QueryActivePlayerSanctions";
constexpr const TCHAR* CountApi = u"QNV_Sanctions_GetPlayerSanctionCount";
constexpr const TCHAR* CopyApi = u"QNV_Sanctions_CopyPlayerSanctionByIndex";

bool CheckVersion(const TCHAR* Function, int32 Version, int32 Expected)
{
	return AcceptApiVersion(LogQNVSanctions, Function, Version, Expected, Expected);
}

// A heap copy of the text for the caller, empty when unset.
const char* CopyText(const TMaybe<FString>& Text)
{
	// An unset text becomes an allocated empty string and not null, so the application can read
	// Action and ReferenceId without a null check. The result is owned by the sanction it is
	// stored in and is freed with it.
	return reinterpret_cast<const char*>(ToUtf8CString(Text.HasValue() ? Text.Get() : FString()));
}
} // namespace

FSanctionsClient::FSanctionsClient()
{
	AddService(FString(SanctionsOperations::ServiceName), FString(SanctionsOperations::ServiceName));
}

FSanctionsClient::~FSanctionsClient() = default;

bool FSanctionsClient::Init(const TStrongPtr<IPlatformInterface>& InPlatform)
{
	const FTraceScope Trace("Zelk::Farlink::FSanctionsClient::Init");
	IComponent::Init(InPlatform);
	const TStrongPtr<IComponent> Shared = AsSharedComponent();
	// This pointer shares ownership with the component's existing strong owner but has the
	// concrete type, so tasks can hold the client weakly without a cast. It needs that owner to
	// exist already, which is why it is set here and not in the constructor.
	SelfWeak = TWeakRef<FSanctionsClient>(TStrongPtr<FSanctionsClient>(Shared, this));
	return true;
}

void FSanctionsClient::PreShutdown()
{
	const FTraceScope Trace("Zelk::Farlink::FSanctionsClient::PreShutdown");
}

void FSanctionsClient::Shutdown()
{
	const FTraceScope Trace("Zelk::Farlink::FSanctionsClient::Shutdown");
}

void FSanctionsClient::Tick(float)
{
	const FTraceScope Trace("Zelk::Farlink::FSanctionsClient::Tick");
}

void FSanctionsClient::Record(const TCHAR* ApiName, EApiUsageKind Kind) const
{
	RecordApiUsageWithPlatform(GetPlatform(), EApiUsageOwner::Sanctions, FString(ComponentName), FString(ApiName), Kind);
}

// The checks run in a fixed order and the first that fails decides the result: version, target,
// then for anything but a server the local user's id and login. A rejected version together with a
// null target therefore gives QNV_IncompatibleVersion, not QNV_InvalidUser.
void FSanctionsClient::QueryActivePlayerSanctions(const QNV_Sanctions_QueryActivePlayerSanctionsOptions& Options, void* ClientData,
	QNV_Sanctions_OnQueryActivePlayerSanctionsCallback Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	// Options belongs to the caller, and the callbacks run after this call has returned, so the
	// ids are copied out for them to capture.
	const QNV_ProductUserId TargetUserId = Options.TargetUserId;
	const QNV_ProductUserId LocalUserId = Options.LocalUserId;
	// Refusals travel through the callback queue like every other outcome: the application never
	// sees its callback inside the call.
	const auto Refuse = [&](QNV_EResult Result, EApiUsageKind Kind) {
		Record(QueryApi, Kind);
		// The queue belongs to the platform, so without one the refusal is only recorded.
		if (!Pinned)
		{
			return;
		}
		// Everything is captured by value. Refuse itself refers to locals of this call, which are
		// gone by the time the queue runs the lambda.
		PostToCallbackQueue(*Pinned, [Result, ClientData, Completion, TargetUserId, LocalUserId]() {
			QNV_Sanctions_QueryActivePlayerSanctionsCallbackInfo Info = {};
			Info.ResultCode = Result;
			Info.ClientData = ClientData;
			Info.TargetUserId = TargetUserId;
			Info.LocalUserId = LocalUserId;
			Completion(&Info);
		});
	};
	if (!CheckVersion(QueryApi, Options.ApiVersion, QNV_SANCTIONS_QUERYACTIVEPLAYERSANCTIONS_API_LATEST))
	{
		Refuse(QNV_IncompatibleVersion, EApiUsageKind::InvalidUsage);
		return;
	}
	if (!IsValidProductUserId(TargetUserId))
	{
		QNV_LOG(LogQNVSanctions, Error, u"Invalid parameter QNV_Sanctions_QueryActivePlayerSanctionsOptions.TargetUserId reason: must not be null or empty");
		Refuse(QNV_InvalidUser, EApiUsageKind::InvalidUsage);
		return;
	}
	// Without a platform this is false, so the call is held to the stricter rules of a client.
	const bool bServer = Pinned && Pinned->IsServer();
	if (!bServer)
	{
		if (!IsValidProductUserId(LocalUserId))
		{
			QNV_LOG(LogQNVSanctions, Error,
				u"Invalid parameter QNV_Sanctions_QueryActivePlayerSanctionsOptions.LocalUserId reason: must not be null or empty unless acting as dedicated server");
			Refuse(QNV_InvalidUser, EApiUsageKind::InvalidUsage);
			return;
		}
		if (const QNV_EResult User = ValidateLoggedInProductUser(Pinned, LocalUserId); User != QNV_Success)
		{
			QNV_LOG(LogQNVSanctions, Error, u"QNV_Sanctions_QueryActivePlayerSanctions called with an unauthenticated LocalUserId. UserId: %s Result: %s.",
				*ProductUserIdToString(LocalUserId), *ResultCodeToString(User));
			// The login check's own code is passed on, so the application sees why the user was
			// turned down.
			Refuse(User, EApiUsageKind::InvalidUsage);
			return;
		}
	}
	FTaskManager* Tasks = TaskManagerForCall(*this, Pinned, u"QueryActivePlayerSanctions", Refuse);
	if (!Tasks)
	{
		return;
	}
	using FTask = TBackendOperationTask<FSanctionsGetActivePlayerSanctionsRequest>;
	FSanctionsGetActivePlayerSanctionsRequest Request;
	Request.TargetUserId = TargetUserId;
	// The task may finish after the client is gone. The weak reference then fails to resolve, and
	// the lambda returns without touching the cache or calling the application.
	const TStrongPtr<FTask> Task = MakeBackendTask<FTask>(Pinned, std::move(Request),
		FTask::FCompletion([Weak = SelfWeak, ClientData, Completion, TargetUserId, LocalUserId](
							   const FSanctionsGetActivePlayerSanctionsRequest::FHolder& Holder) {
			const TStrongPtr<FSanctionsClient> Self = Weak.Acquire();
			if (!Self)
			{
				return;
			}
			const QNV_EResult Result = Holder.GetResultCode();
			const FCompactPlayerSanctionsResponse* Answer = Holder.GetModel();
			if (Result != QNV_Success || !Answer)
			{
				// A failed query leaves Cache as it was: the count and the copy go on answering
				// for the player of the last success.
				RecordApiUsageForResult(Self->GetPlatform(), EApiUsageOwner::Sanctions, FString(ComponentName), FString(QueryApi), Result);
				QNV_LOG(LogQNVSanctions, Warning, u"Failed to query player sanctions. Error=%s", *ResultCodeToString(Result));
			}
			else
			{
				Self->Record(QueryApi, EApiUsageKind::Success);
				// Player and list are replaced together, so one player's sanctions never stand
				// under another's id. This happens before Completion runs, so the application can
				// count and copy from inside its callback.
				Self->Cache.TargetUserId = TargetUserId;
				Self->Cache.Elements = Answer->Elements;
				Self->Cache.Paging = Answer->Paging;
			}
			QNV_Sanctions_QueryActivePlayerSanctionsCallbackInfo Info = {};
			Info.ResultCode = Result;
			Info.ClientData = ClientData;
			Info.TargetUserId = TargetUserId;
			Info.LocalUserId = LocalUserId;
			Completion(&Info);
		}),
		u"FGetActivePlayerSanctionsTask");
	AddUserOrServerTask(*Tasks, bServer, LocalUserId, Task);
}

// Returns 0 both for a refused call and for a player without sanctions; only the log and the usage
// record tell the two apart.
uint32 FSanctionsClient::GetPlayerSanctionCount(const QNV_Sanctions_GetPlayerSanctionCountOptions& Options) const
{
	if (!CheckVersion(u"QNV_Sanctions_GetPlayerSanctionCountOptions", Options.ApiVersion, QNV_SANCTIONS_GETPLAYERSANCTIONCOUNT_API_LATEST))
	{
		Record(CountApi, EApiUsageKind::InvalidUsage);
		return 0;
	}
	const bool bRegistered = IsValidProductUserId(Options.TargetUserId);
	if (!bRegistered || Options.TargetUserId != Cache.TargetUserId)
	{
		QNV_LOG(LogQNVSanctions, Error, u"Invalid parameter QNV_Sanctions_GetPlayerSanctionCountOptions.TargetUserId reason: is invalid");
		Record(CountApi, EApiUsageKind::InvalidUsage);
		// A valid id that fails the test above is simply not the cached player, so the second
		// message points to the query that has to come first.
		if (bRegistered)
		{
			QNV_LOG(LogQNVSanctions, Error,
				u"QNV_Sanctions_GetPlayerSanctionCount called with unknown TargetUserId. Check that QNV_Sanctions_QueryActivePlayerSanctions was called first.");
		}
		return 0;
	}
	return Cache.Elements.HasValue() ? static_cast<uint32>(Cache.Elements.Get().Num()) : 0;
}

// Writes OutSanction only on success; after any other result the caller's pointer is unchanged and
// there is nothing to release.
QNV_EResult FSanctionsClient::CopyPlayerSanctionByIndex(const QNV_Sanctions_CopyPlayerSanctionByIndexOptions& Options,
	QNV_Sanctions_PlayerSanction** OutSanction) const
{
	if (!CheckVersion(CopyApi, Options.ApiVersion, QNV_SANCTIONS_COPYPLAYERSANCTIONBYINDEX_API_LATEST))
	{
		Record(CopyApi, EApiUsageKind::InvalidUsage);
		return QNV_IncompatibleVersion;
	}
	if (!OutSanction)
	{
		Record(CopyApi, EApiUsageKind::InvalidUsage);
		return QNV_InvalidParameters;
	}
	if (!IsValidProductUserId(Options.TargetUserId))
	{
		QNV_LOG(LogQNVSanctions, Error, u"Invalid parameter QNV_Sanctions_CopyPlayerSanctionByIndexOptions.TargetUserId reason: is invalid");
		Record(CopyApi, EApiUsageKind::InvalidUsage);
		return QNV_InvalidParameters;
	}
	// A valid id that is not the cached player's gets QNV_InvalidUser, which sets it apart from
	// the malformed id above.
	if (Options.TargetUserId != Cache.TargetUserId)
	{
		Record(CopyApi, EApiUsageKind::InvalidUsage);
		QNV_LOG(LogQNVSanctions, Error,
			u"QNV_Sanctions_CopyPlayerSanctionByIndex called with unknown TargetUserId. Check that QNV_Sanctions_QueryActivePlayerSanctions was called first.");
		return QNV_InvalidUser;
	}
	// With 3 cached sanctions the indexes 0, 1 and 2 are valid and 3 gives QNV_NotFound. An answer
	// without a list gives the same result for every index. Neither is recorded as invalid usage.
	if (!Cache.Elements.HasValue() || Options.SanctionIndex < 0 || Options.SanctionIndex >= Cache.Elements.Get().Num())
	{
		return QNV_NotFound;
	}
	const FCompactPlayerSanction& Element = Cache.Elements.Get()[Options.SanctionIndex];
	// Malloc returns raw memory, so the whole struct is assigned first and no field is left
	// undefined.
	QNV_Sanctions_PlayerSanction* Copy = static_cast<QNV_Sanctions_PlayerSanction*>(FHeap::Malloc(sizeof(QNV_Sanctions_PlayerSanction)));
	*Copy = QNV_Sanctions_PlayerSanction{};
	Copy->ApiVersion = QNV_SANCTIONS_PLAYERSANCTION_API_LATEST;
	// A time the service did not send reads as 0, here and for the expiration below.
	Copy->Timestamp = Element.Timestamp.HasValue() ? Element.Timestamp.Get() : 0;
	Copy->Action = CopyText(Element.Action);
	Copy->ExpirationTimestamp = Element.ExpirationTimestamp.HasValue() ? Element.ExpirationTimestamp.Get() : 0;
	Copy->ReferenceId = CopyText(Element.ReferenceId);
	*OutSanction = Copy;
	return QNV_Success;
}
} // namespace Zelk::Farlink

using namespace Zelk::Farlink;

// Takes a sanction made by CopyPlayerSanctionByIndex, once; null does nothing. The texts go first
// because their pointers are stored in the struct freed last.
void QNV_Sanctions_PlayerSanction_Release(QNV_Sanctions_PlayerSanction* Sanction)
{
	if (!Sanction)
	{
		return;
	}
	FHeap::Free(const_cast<char*>(Sanction->Action));
	FHeap::Free(const_cast<char*>(Sanction->ReferenceId));
	FHeap::Free(Sanction);
}
