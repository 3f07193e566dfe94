// Device-ID accounts: an account that stands for this installation, whose access token the device
// keeps in its secure item store (the Connect item of DeviceCredentialStore, named by the product
// id), and the transfer of such an account to another product user logged in beside it.
//
// Creation is authorised with the client's Basic value, deletion with "Bearer <the kept token>",
// both queued among the tasks keyed by their authorisation text; the transfer runs in the primary
// user's own queue. The store is only touched on the ticking thread, from the calls and the
// completions. The token itself is never written to the log.
#include "ConnectClient.h"

#include "ConnectCompletionInfo.h"
#include "ConnectGrantTasks.h"

#include "Backend/BackendOperationTask.h"
#include "Backend/QNVAuthOperations.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/ResultCodeText.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/TaskManager.h"
#include "String/CharConversion.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
constexpr const TCHAR* CreateDeviceIdApi = u"QNV_Connect_CreateDeviceId";
constexpr const TCHAR* DeleteDeviceIdApi = u"QNV_Connect_DeleteDeviceId";
constexpr const TCHAR* TransferApi = u"QNV_Connect_TransferDeviceIdAccount";
constexpr const TCHAR* UnsupportedLine = u"DeviceId attempted to be used on an unsupported platform.";

using FCreateDeviceIdTask = TBackendOperationTask<FQNVAuthCreateDeviceIdRequest>;
using FDeleteDeviceIdTask = TBackendOperationTask<FQNVAuthDeleteDeviceIdRequest>;
using FTransferDeviceIdAccountTask = TBackendOperationTask<FQNVAuthAccountTransferRequest>;

bool IsHighSurrogate(TCHAR Unit)
{
	return Unit >= 0xD800 && Unit <= 0xDBFF;
}
} // namespace

FString FConnectClient::CleanDeviceModel(const FString& Model)
{
	int32 Start = 0;
	int32 End = Model.Len();
	if (End > 0 && Model[0] == u'"')
	{
		Start = 1;
	}
	if (End > Start && Model[End - 1] == u'"')
	{
		--End;
	}
	FString Cleaned(*Model + Start, End - Start);
	Cleaned.TrimBothEndsInPlace();
	if (Cleaned.Len() <= MaxDeviceModelLength)
	{
		return Cleaned;
	}
	// A pair of surrogates is kept whole or not at all: half of one is no text the form can carry.
	const int32 Kept = IsHighSurrogate(Cleaned[MaxDeviceModelLength - 1]) ? MaxDeviceModelLength - 1 : MaxDeviceModelLength;
	return FString(*Cleaned, Kept);
}

void FConnectClient::CreateDeviceId(const QNV_Connect_CreateDeviceIdOptions& Options, void* ClientData, QNV_Connect_OnCreateDeviceIdCallback Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const auto Complete = [&](QNV_EResult Result) {
		PostConnectCompletion<QNV_Connect_CreateDeviceIdCallbackInfo>(Pinned, Completion, ClientData, Result);
	};
	const auto Refuse = [&](QNV_EResult Result, EApiUsageKind Kind = EApiUsageKind::InvalidUsage) {
		RecordApiUsageWithPlatform(Pinned, EApiUsageOwner::Connect, GetName(), FString(CreateDeviceIdApi), Kind);
		Complete(Result);
	};
	if (Options.ApiVersion != QNV_CONNECT_CREATEDEVICEID_API_LATEST)
	{
		LogIncompatibleApiVersion(LogQNVConnect, CreateDeviceIdApi, Options.ApiVersion, QNV_CONNECT_CREATEDEVICEID_API_LATEST);
		return Refuse(QNV_IncompatibleVersion);
	}
	if (Options.DeviceModel == nullptr || Options.DeviceModel[0] == '\0')
	{
		return Refuse(QNV_InvalidParameters);
	}
	// A dedicated server has no device of a player to stand for; the store is not even looked at.
	if (Pinned && Pinned->IsServer())
	{
		return Refuse(QNV_AccessDenied);
	}
	FString Held;
	const QNV_EResult Existing = DeviceCredentialStore.Load(EKeychainTokenKind::Connect, Held);
	if (Existing == QNV_Success)
	{
		QNV_LOG(LogQNVConnect, Error, u"DeviceId access credentials already exist for the current user profile on the local device.");
		return Complete(QNV_DuplicateNotAllowed);
	}
	if (Existing != QNV_NotFound)
	{
		QNV_LOG(LogQNVConnect, Error, u"Error checking for any existing DeviceId access credentials on the local device. Result: %d.",
			static_cast<int32>(Existing));
		return Complete(Existing);
	}
	if (!CheckThrottle(FString(u"CreateDeviceId"), true))
	{
		return Refuse(QNV_TooManyRequests, EApiUsageKind::Throttled);
	}
	FTaskManager* Tasks = TaskManagerOf(Pinned);
	if (!Tasks)
	{
		return;
	}
	FQNVAuthCreateDeviceIdRequest Request;
	Request.DeviceModel = CleanDeviceModel(Utf8ToFString(Options.DeviceModel));
	TStrongPtr<FCreateDeviceIdTask> Task = MakeBackendTask<FCreateDeviceIdTask>(Pinned, std::move(Request),
		FCreateDeviceIdTask::FCompletion([WeakSelf = Self, ClientData, Completion](const FQNVAuthCreateDeviceIdRequest::FHolder& Holder) {
			const TStrongPtr<FConnectClient> Client = WeakSelf.Acquire();
			if (!Client)
			{
				return;
			}
			const TStrongPtr<IPlatformInterface> Platform = Client->GetPlatform();
			QNV_EResult Code = Holder.GetModel() ? QNV_Success : Holder.GetResultCode();
			if (Code == QNV_Success && Holder.GetModel()->AccessToken.IsEmpty())
			{
				// Kept, an empty token would refuse every later creation and log nobody in.
				QNV_LOG(LogQNVConnect, Warning, u"The device-ID account was answered without an access token");
				Code = QNV_UnrecognizedResponse;
			}
			if (Code == QNV_Success)
			{
				Code = Client->KeepDeviceIdCredentials(Holder.GetModel()->AccessToken);
			}
			RecordApiUsageForResult(Platform, EApiUsageOwner::Connect, Client->GetName(), FString(CreateDeviceIdApi), Code);
			PostConnectCompletion<QNV_Connect_CreateDeviceIdCallbackInfo>(Platform, Completion, ClientData, Code);
		}),
		u"FConnectCreateDeviceIdTask");
	Tasks->AddBasicAuthTask(BasicAuthorization, std::move(Task));
}

QNV_EResult FConnectClient::KeepDeviceIdCredentials(const FString& AccessToken)
{
	// The account made on the backend stays when the device cannot keep its token: nothing here
	// could delete it without that very token.
	const QNV_EResult Support = DeviceCredentialStore.CheckAvailability();
	if (Support != QNV_Success)
	{
		QNV_LOG(LogQNVConnect, Error, UnsupportedLine);
		return Support;
	}
	const QNV_EResult Saved = DeviceCredentialStore.Save(EKeychainTokenKind::Connect, AccessToken);
	if (Saved == QNV_DuplicateNotAllowed)
	{
		QNV_LOG(LogQNVConnect, Error,
			u"An existing entry was found while attempting to store the received DeviceId access credentials. This should never happen.");
	}
	else if (Saved == QNV_Success)
	{
		QNV_LOG(LogQNVConnect, VeryVerbose, u"DeviceId access credentials successfully stored on the local device.");
	}
	else
	{
		QNV_LOG(LogQNVConnect, Error, u"Failed to save DeviceId access credentials on the local device. Result: %d.", static_cast<int32>(Saved));
	}
	return Saved;
}

void FConnectClient::DeleteDeviceId(const QNV_Connect_DeleteDeviceIdOptions& Options, void* ClientData, QNV_Connect_OnDeleteDeviceIdCallback Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const auto Complete = [&](QNV_EResult Result) {
		PostConnectCompletion<QNV_Connect_DeleteDeviceIdCallbackInfo>(Pinned, Completion, ClientData, Result);
	};
	if (Options.ApiVersion != QNV_CONNECT_DELETEDEVICEID_API_LATEST)
	{
		LogIncompatibleApiVersion(LogQNVConnect, DeleteDeviceIdApi, Options.ApiVersion, QNV_CONNECT_DELETEDEVICEID_API_LATEST);
		RecordApiUsageWithPlatform(Pinned, EApiUsageOwner::Connect, GetName(), FString(DeleteDeviceIdApi), EApiUsageKind::InvalidUsage);
		return Complete(QNV_IncompatibleVersion);
	}
	// The local item goes first, whatever the load found: credentials the device cannot read are
	// removed all the same, and the backend is asked only with a token that was read.
	FString Token;
	const QNV_EResult Loaded = LoadDeviceIdCredentials(Token);
	const QNV_EResult Support = DeviceCredentialStore.CheckAvailability();
	if (Support != QNV_Success)
	{
		QNV_LOG(LogQNVConnect, Error, UnsupportedLine);
		return Complete(Support);
	}
	const QNV_EResult Deleted = DeviceCredentialStore.Delete(EKeychainTokenKind::Connect);
	if (Deleted == QNV_NotFound)
	{
		return Complete(QNV_NotFound);
	}
	if (Deleted != QNV_Success)
	{
		QNV_LOG(LogQNVConnect, Error, u"Failed to delete existing DeviceId access credentials from the local device. Result: %d.",
			static_cast<int32>(Deleted));
		return Complete(Deleted);
	}
	QNV_LOG(LogQNVConnect, VeryVerbose, u"DeviceId access credentials successfully deleted from the local device.");
	if (Loaded != QNV_Success)
	{
		return Complete(QNV_Success);
	}
	if (!CheckThrottle(FString(u"DeleteDeviceId"), true))
	{
		RecordApiUsageWithPlatform(Pinned, EApiUsageOwner::Connect, GetName(), FString(DeleteDeviceIdApi), EApiUsageKind::Throttled);
		return Complete(QNV_TooManyRequests);
	}
	FTaskManager* Tasks = TaskManagerOf(Pinned);
	if (!Tasks)
	{
		return;
	}
	TStrongPtr<FDeleteDeviceIdTask> Task = MakeBackendTask<FDeleteDeviceIdTask>(Pinned, FQNVAuthDeleteDeviceIdRequest{},
		FDeleteDeviceIdTask::FCompletion([WeakSelf = Self, ClientData, Completion](const FQNVAuthDeleteDeviceIdRequest::FHolder& Holder) {
			const TStrongPtr<FConnectClient> Client = WeakSelf.Acquire();
			if (!Client)
			{
				return;
			}
			const TStrongPtr<IPlatformInterface> Platform = Client->GetPlatform();
			const QNV_EResult Code = Holder.IsSuccess() ? QNV_Success : Holder.GetResultCode();
			RecordApiUsageForResult(Platform, EApiUsageOwner::Connect, Client->GetName(), FString(DeleteDeviceIdApi), Code);
			PostConnectCompletion<QNV_Connect_DeleteDeviceIdCallbackInfo>(Platform, Completion, ClientData, Code);
		}),
		u"FConnectDeleteDeviceIdTask");
	Tasks->AddBasicAuthTask(FTaskManager::MakeBearerAuthorization(Token), std::move(Task));
}

void FConnectClient::TransferDeviceIdAccount(const QNV_Connect_TransferDeviceIdAccountOptions& Options, void* ClientData,
	QNV_Connect_OnTransferDeviceIdAccountCallback Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const auto Refuse = [&](QNV_EResult Result, QNV_ProductUserId UserId, EApiUsageKind Kind = EApiUsageKind::InvalidUsage) {
		RecordApiUsageWithPlatform(Pinned, EApiUsageOwner::Connect, GetName(), FString(TransferApi), Kind);
		PostConnectCompletion<QNV_Connect_TransferDeviceIdAccountCallbackInfo>(Pinned, Completion, ClientData, Result, UserId);
	};
	if (Options.ApiVersion != QNV_CONNECT_TRANSFERDEVICEIDACCOUNT_API_LATEST)
	{
		LogIncompatibleApiVersion(LogQNVConnect, TransferApi, Options.ApiVersion, QNV_CONNECT_TRANSFERDEVICEIDACCOUNT_API_LATEST);
		return Refuse(QNV_IncompatibleVersion, nullptr);
	}
	const QNV_ProductUserId Primary = Options.PrimaryLocalUserId;
	const QNV_ProductUserId DeviceUser = Options.LocalDeviceUserId;
	const QNV_ProductUserId Preserved = Options.ProductUserIdToPreserve;
	if (!IsValidProductUserId(Preserved))
	{
		QNV_LOG(LogQNVConnect, Error,
			u"Invalid parameter QNV_Connect_TransferDeviceIdAccountOptions.ProductUserIdToPreserve reason: must not be null or empty");
		return Refuse(QNV_InvalidParameters, nullptr);
	}
	if (Preserved != Primary && Preserved != DeviceUser)
	{
		QNV_LOG(LogQNVConnect, Error,
			u"Invalid parameter QNV_Connect_TransferDeviceIdAccountOptions.ProductUserIdToPreserve reason: must be set to either "
			u"PrimaryLocalUserId or LocalDeviceUserId");
		return Refuse(QNV_InvalidParameters, nullptr);
	}
	if (const QNV_EResult Check = ValidateLoggedInProductUser(Pinned, Primary); Check != QNV_Success)
	{
		QNV_LOG(LogQNVConnect, Error, u"QNV_Connect_TransferDeviceIdAccount called with an unauthenticated PrimaryLocalUserId. UserId: %s Result: %s.",
			*ProductUserIdToString(Primary), *ResultCodeToString(Check));
		return Refuse(Check, Preserved);
	}
	if (const QNV_EResult Check = ValidateLoggedInProductUser(Pinned, DeviceUser); Check != QNV_Success)
	{
		QNV_LOG(LogQNVConnect, Error, u"QNV_Connect_TransferDeviceIdAccount called with an unauthenticated LocalDeviceUserId. UserId: %s Result: %s.",
			*ProductUserIdToString(DeviceUser), *ResultCodeToString(Check));
		return Refuse(Check, Preserved);
	}
	if (!CheckThrottle(FString(u"TransferDeviceIdAccount"), true))
	{
		return Refuse(QNV_TooManyRequests, Preserved, EApiUsageKind::Throttled);
	}
	FTaskManager* Tasks = TaskManagerOf(Pinned);
	if (!Tasks)
	{
		return;
	}
	const QNV_ProductUserId Discarded = Preserved == Primary ? DeviceUser : Primary;
	// The device user's record as found now: the request carries its token, and its user is told of
	// a failure even if a later login replaces the record.
	const TStrongPtr<FConnectUserAuthToken> DeviceRecord = FindLoggedInUser(DeviceUser);
	FQNVAuthAccountTransferRequest Request;
	Request.TransferType = 0;
	Request.ProductUserId = TMaybe<QNV_ProductUserId>(Preserved);
	Request.DeviceIdUserToken = TMaybe<FString>(DeviceRecord->Fields.AccessToken);
	TStrongPtr<FTransferDeviceIdAccountTask> Task = MakeBackendTask<FTransferDeviceIdAccountTask>(Pinned, std::move(Request),
		FTransferDeviceIdAccountTask::FCompletion(
			[WeakSelf = Self, Primary, DeviceRecord, Preserved, Discarded, ClientData, Completion](const FQNVAuthAccountTransferRequest::FHolder& Holder) {
				const TStrongPtr<FConnectClient> Client = WeakSelf.Acquire();
				if (!Client)
				{
					return;
				}
				const TStrongPtr<IPlatformInterface> Platform = Client->GetPlatform();
				const QNVAuth::Schema::FQnvTokenResponse* Answer = Holder.GetModel();
				const QNV_EResult Code = Answer ? QNV_Success : Holder.GetResultCode();
				RecordApiUsageForResult(Platform, EApiUsageOwner::Connect, Client->GetName(), FString(TransferApi), Code);
				if (Code != QNV_Success)
				{
					// A refused token logs out whichever user it was: both are told.
					if (Platform)
					{
						Platform->BroadcastProductUserResult(Primary, Code);
						Platform->BroadcastProductUserResult(DeviceRecord->ProductUserId, Code);
					}
					PostConnectCompletion<QNV_Connect_TransferDeviceIdAccountCallbackInfo>(Platform, Completion, ClientData, Code, Preserved);
					return;
				}
				if (!Answer->AccessToken.IsEmpty() && Answer->ExpiresIn > 0)
				{
					// The record is kept under the preserved user, whatever id the answer names: a
					// record under another key than its own id would be listed as nobody.
					const TStrongPtr<FConnectUserAuthToken> Record = MakeUserAuthRecord(*Answer);
					Record->ProductUserId = Preserved;
					Client->ReplaceUserRecord(Record);
				}
				QNV_LOG(LogQNVConnect, Log, u"The device-ID account moved to product user %s", *AbbreviateProductUserId(Preserved));
				if (Platform)
				{
					Platform->BroadcastProductUserResult(Discarded, QNV_InvalidAuth);
				}
				PostConnectCompletion<QNV_Connect_TransferDeviceIdAccountCallbackInfo>(Platform, Completion, ClientData, QNV_Success, Preserved);
			}),
		u"FConnectTransferDeviceIdAccountTask");
	Tasks->AddProductUserAuthTask(Primary, std::move(Task));
}
} // namespace Zelk::Farlink
