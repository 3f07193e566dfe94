// The login of a product user: the checks of QNV_Connect_Login, the preparation (the account a Zelk
// credential belongs to, the display name, the device's stored credentials, the throttle), the
// token grant, and the completion that installs the user's record or hands out a continuance token.
#include "ConnectClient.h"

#include "ConnectGrantTasks.h"

#include "AuthClient.h"
#include "Async/PostedCompletions.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/ResultCodeText.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/TaskManager.h"

#include <cstring>
#include <utility>

namespace Zelk::Farlink
{
namespace
{
constexpr const TCHAR* LoginApiName = u"QNV_Connect_Login";
// Serves both as the range check's upper bound and as the size of the table below, so a new type
// needs this number and a table entry changed together.
constexpr int32 MaxCredentialType = 18;
constexpr int32 DeviceIdCredentialType = 10;
constexpr int32 MaxDisplayNameLength = QNV_CONNECT_USERLOGININFO_DISPLAYNAME_MAX_LENGTH;

// The backend's numbers, by credential type 0 to 18.
constexpr uint8 BackendTypes[MaxCredentialType + 1] = {4, 16, 20, 19, 3, 7, 12, 11, 18, 14, 2, 1, 8, 13, 9, 10, 6, 0, 17};

// For these types a login must bring a display name; for the others, login info is refused. Login
// applies both rules from options version 2 on.
bool NeedsUserLoginInfo(int32 Type)
{
	switch (Type)
	{
	case 6:
	case 7:
	case 10:
	case 11:
	case 12:
	case 13:
	case 17:
		return true;
	default:
		return false;
	}
}

bool IsNullOrEmpty(const char* Text)
{
	return Text == nullptr || Text[0] == '\0';
}

// Zeroes the struct first, so the user id and continuance token are null unless the caller sets
// them afterwards.
QNV_Connect_LoginCallbackInfo MakeLoginInfo(QNV_EResult Result, void* ClientData)
{
	QNV_Connect_LoginCallbackInfo Info;
	std::memset(static_cast<void*>(&Info), 0, sizeof(Info));
	Info.ResultCode = Result;
	Info.ClientData = ClientData;
	return Info;
}
} // namespace

uint8 BackendExternalAuthTypeOf(int32 CredentialType)
{
	// Type 10 gives 2 and type 16 gives 6. The 0 for a type out of range is also the entry of type
	// 17, so it cannot serve as an error sign; Login checks the range beforehand.
	return CredentialType >= 0 && CredentialType <= MaxCredentialType ? BackendTypes[CredentialType] : 0;
}

// Despite the name, the callback is posted to the queue, so it does not run inside the caller's
// own QNV_Connect_Login call. Without a platform nothing is posted.
void FConnectClient::CompleteLoginAtOnce(void* ClientData, QNV_Connect_OnLoginCallback Completion, QNV_EResult Result)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		return;
	}
	PostToCallbackQueue(*Pinned, [ClientData, Completion, Result]() {
		const QNV_Connect_LoginCallbackInfo Info = MakeLoginInfo(Result, ClientData);
		Completion(&Info);
	});
}

// Validates all input before any lookup, then collects what the completion will need in an
// FLoginContext, and last submits the grant. Each refusal returns at once, so the callback is
// posted at most once from here.
void FConnectClient::Login(const QNV_Connect_LoginOptions& Options, void* ClientData, QNV_Connect_OnLoginCallback Completion)
{
	const auto Refuse = [&](QNV_EResult Result) {
		RecordApiUsageWithPlatform(GetPlatform(), EApiUsageOwner::Connect, GetName(), FString(LoginApiName), EApiUsageKind::InvalidUsage);
		CompleteLoginAtOnce(ClientData, Completion, Result);
	};
	if (Options.ApiVersion < 1 || Options.ApiVersion > QNV_CONNECT_LOGIN_API_LATEST)
	{
		LogIncompatibleApiVersion(LogQNVConnect, LoginApiName, Options.ApiVersion, QNV_CONNECT_LOGIN_API_LATEST);
		return Refuse(QNV_IncompatibleVersion);
	}
	const QNV_Connect_Credentials* Credentials = Options.Credentials;
	if (!Credentials)
	{
		QNV_LOG(LogQNVConnect, Error, u"Invalid parameter QNV_Connect_LoginOptions.Credentials reason: must not be null or empty");
		return Refuse(QNV_InvalidParameters);
	}
	// Must equal the latest version exactly, whereas the options accept each version from 1 up to
	// the latest.
	if (Credentials->ApiVersion != QNV_CONNECT_CREDENTIALS_API_LATEST)
	{
		LogIncompatibleApiVersion(LogQNVConnect, u"QNV_Connect_Credentials", Credentials->ApiVersion, QNV_CONNECT_CREDENTIALS_API_LATEST);
		return Refuse(QNV_IncompatibleVersion);
	}
	const int32 Type = static_cast<int32>(Credentials->Type);
	// A negative type is as unknown as one above the table.
	if (Type < 0 || Type > MaxCredentialType)
	{
		QNV_LOG(LogQNVConnect, Error, u"Invalid parameter QNV_Connect_Credentials.Type reason: invalid setting");
		return Refuse(QNV_InvalidParameters);
	}
	// The device's token comes from the credential store, so one given by the caller is refused
	// rather than ignored. The next check is the reverse: each other type must bring a token.
	if (Type == DeviceIdCredentialType && !IsNullOrEmpty(Credentials->Token))
	{
		QNV_LOG(LogQNVConnect, Error,
			u"Invalid parameter QNV_Connect_Credentials.Token reason: property must be null when using the Device ID feature");
		return Refuse(QNV_InvalidParameters);
	}
	if (Type != DeviceIdCredentialType && IsNullOrEmpty(Credentials->Token))
	{
		QNV_LOG(LogQNVConnect, Error, u"Invalid parameter QNV_Connect_Credentials.Token reason: property cannot be null");
		return Refuse(QNV_InvalidParameters);
	}
	// The field is read from version 2 on. A version 1 caller skips the login info rules
	// altogether, even for types that would need a display name.
	const QNV_Connect_UserLoginInfo* LoginInfo = Options.ApiVersion >= 2 ? Options.UserLoginInfo : nullptr;
	TMaybe<FString> DisplayName;
	if (Options.ApiVersion >= 2)
	{
		if (NeedsUserLoginInfo(Type))
		{
			if (!LoginInfo)
			{
				QNV_LOG(LogQNVConnect, Error, u"Invalid parameter QNV_Connect_LoginOptions.UserLoginInfo reason: must not be null");
				return Refuse(QNV_InvalidParameters);
			}
			if (LoginInfo->ApiVersion != QNV_CONNECT_USERLOGININFO_API_LATEST)
			{
				LogIncompatibleApiVersion(LogQNVConnect, u"QNV_Connect_UserLoginInfo", LoginInfo->ApiVersion, QNV_CONNECT_USERLOGININFO_API_LATEST);
				return Refuse(QNV_IncompatibleVersion);
			}
			if (IsNullOrEmpty(LoginInfo->DisplayName))
			{
				QNV_LOG(LogQNVConnect, Error, u"Invalid parameter QNV_Connect_UserLoginInfo.DisplayName reason: must not be null or empty");
				return Refuse(QNV_InvalidParameters);
			}
			const FString Name = Utf8ToFString(LoginInfo->DisplayName);
			// Counted after the conversion, so in FString characters and not in UTF-8 bytes: an
			// "é" takes two bytes in the caller's text but counts as one here.
			if (Name.Len() > MaxDisplayNameLength)
			{
				QNV_LOG(LogQNVConnect, Error, u"Invalid parameter QNV_Connect_UserLoginInfo.DisplayName reason: must be %d characters or less",
					MaxDisplayNameLength);
				return Refuse(QNV_InvalidParameters);
			}
			DisplayName = TMaybe<FString>(Name);
		}
		else if (LoginInfo)
		{
			QNV_LOG(LogQNVConnect, Error, u"Invalid parameter QNV_Connect_LoginOptions.UserLoginInfo reason: cannot be set");
			return Refuse(QNV_InvalidParameters);
		}
	}

	// For a device id credential this text is replaced further down by the stored one.
	FString Token = Utf8ToFString(Credentials->Token);
	FLoginContext Context;
	Context.ClientData = ClientData;
	Context.Completion = Completion;
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const TStrongPtr<IComponent> AuthComponent = Pinned ? Pinned->GetAuth() : TStrongPtr<IComponent>();
	// The cast gives null when there is no auth component or it is of another class, and the
	// lookup is then skipped. Types 0 and 16 differ in the kind of token they carry, hence the two
	// finders.
	if (const FAuthClient* Auth = dynamic_cast<const FAuthClient*>(AuthComponent.Get()); Auth && (Type == 0 || Type == 16))
	{
		const QNV_ZelkAccountId Account = Type == 0 ? Auth->FindAccountIdByAccessToken(Token) : Auth->FindAccountIdByIdToken(Token);
		// An account that is not found does not stop the login; the context just stays without
		// one, and no mapping is cached later.
		if (IsValidZelkAccountId(Account))
		{
			Context.ZelkAccountId = TMaybe<QNV_ZelkAccountId>(Account);
		}
	}
	if (Type == DeviceIdCredentialType)
	{
		// Runs ahead of the throttle, so a device without stored credentials is answered with the
		// loading error and not with QNV_TooManyRequests.
		const QNV_EResult Loaded = LoadDeviceIdCredentials(Token);
		if (Loaded != QNV_Success)
		{
			CompleteLoginAtOnce(ClientData, Completion, Loaded);
			return;
		}
	}
	// Placed last, so that calls refused for bad input do not reach the throttle.
	if (!CheckThrottle(FString(u"LoginAccount"), true))
	{
		RecordApiUsageWithPlatform(Pinned, EApiUsageOwner::Connect, GetName(), FString(LoginApiName), EApiUsageKind::Throttled);
		CompleteLoginAtOnce(ClientData, Completion, QNV_TooManyRequests);
		return;
	}
	SubmitLoginGrant(BackendExternalAuthTypeOf(Type), Token, DisplayName, std::move(Context));
}

void FConnectClient::SubmitLoginGrant(uint8 ExternalAuthType, const FString& Token, const TMaybe<FString>& DisplayName, FLoginContext&& Context)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	FTaskManager* Tasks = TaskManagerOf(Pinned);
	// Without a task manager no grant is queued and the login's callback is not called.
	if (!Tasks)
	{
		return;
	}
	FQNVAuthTokenGrantRequest Grant;
	Grant.GrantType = 0;
	Grant.ExternalAuthType = TMaybe<uint8>(ExternalAuthType);
	Grant.ExternalAuthToken = TMaybe<FString>(Token);
	Grant.DeploymentId = Pinned->GetDeploymentId();
	// Made anew for each grant and captured by the completion as well, which compares it with the
	// nonce in a refusal's body.
	const FString Nonce = Pinned->GenerateGuidText();
	Grant.Nonce = TMaybe<FString>(Nonce);
	Grant.DisplayName = DisplayName;
	// The completion owns copies of the nonce and the context, since it runs long after this
	// method has returned. It sorts the answer into one of three results: a user record, a
	// continuance token or a plain code.
	TStrongPtr<FConnectTokenGrantTask> Task = MakeBackendTask<FConnectTokenGrantTask>(Pinned, std::move(Grant),
		FConnectTokenGrantTask::FCompletion(
			[WeakSelf = Self, Nonce, Context = std::move(Context)](const FQNVAuthTokenGrantRequest::FHolder& Holder) {
				const TStrongPtr<FConnectClient> Client = WeakSelf.Acquire();
				// The client may be destroyed while the request is under way; the answer is then
				// dropped.
				if (!Client)
				{
					return;
				}
				if (const QNVAuth::Schema::FQnvTokenResponse* Answer = Holder.GetModel())
				{
					// A parsed answer alone is not enough: without this check a grant lacking a
					// token or user would be installed as a login.
					if (!IsUsableUserGrant(*Answer))
					{
						QNV_LOG(LogQNVConnect, Warning, u"The login's grant answered no usable token or no product user");
						Client->OnLoginComplete(Context, FConnectLoginResult(QNV_UnrecognizedResponse));
						return;
					}
					Client->OnLoginComplete(Context, FConnectLoginResult(MakeUserAuthRecord(*Answer)));
					return;
				}
				const QNV_EResult Code = Holder.GetResultCode();
				if (Code == QNV_InvalidUser)
				{
					// With no response the body is empty, which holds no continuation, so the
					// login ends as QNV_UnrecognizedResponse.
					const TArray<uint8> Body = Holder.Response ? Holder.Response->GetContent() : TArray<uint8>();
					const TMaybe<FString> Continuation = ReadLoginContinuation(Body, Nonce);
					if (!Continuation.HasValue())
					{
						QNV_LOG(LogQNVConnect, Warning,
							u"The login's grant found no product user but answered no continuation for this request: QNV_UnrecognizedResponse");
						Client->OnLoginComplete(Context, FConnectLoginResult(QNV_UnrecognizedResponse));
						return;
					}
					TStrongPtr<FConnectContinuanceToken> Token = MakeStrong<FConnectContinuanceToken>();
					Token->Token = Continuation.Get();
					Client->OnLoginComplete(Context, FConnectLoginResult(Token));
					return;
				}
				Client->OnLoginComplete(Context, FConnectLoginResult(Code));
			}),
		u"FConnectLoginTask");
	// Queued under the client's Basic value, which also authorises the request.
	Tasks->AddBasicAuthTask(BasicAuthorization, std::move(Task));
}

// Result holds one of three alternatives: 0 is the user's record, 1 a continuance token, 2 a
// result code. Each path posts one callback, and none runs it in place.
void FConnectClient::OnLoginComplete(const FLoginContext& Context, const FConnectLoginResult& Result)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	// Reduces the three alternatives to one code for the usage record: a continuance token counts
	// as QNV_InvalidUser, the same code its callback reports.
	const QNV_EResult Code = Result.GetIf<2>() ? *Result.GetIf<2>() : Result.GetIf<1>() ? QNV_InvalidUser : QNV_Success;
	RecordApiUsageForResult(Pinned, EApiUsageOwner::Connect, GetName(), FString(LoginApiName), Code);
	if (const TStrongPtr<FConnectUserAuthToken>* Record = Result.GetIf<0>())
	{
		// Done before the install, so the mapping is already there when the login callback or a
		// status listener asks for it.
		if (Context.ZelkAccountId.HasValue())
		{
			CacheZelkAccountMapping(Context.ZelkAccountId.Get(), (*Record)->ProductUserId);
		}
		QNV_LOG(LogQNVConnect, Log, u"Product user %s logged in", *AbbreviateProductUserId((*Record)->ProductUserId));
		InstallLoggedInUser(*Record, Context);
		return;
	}
	if (const TStrongPtr<FConnectContinuanceToken>* Token = Result.GetIf<1>())
	{
		// Checked again now because the account may have logged out while the grant was under way;
		// the token then goes out without it.
		if (Context.ZelkAccountId.HasValue() && ValidateLoggedInZelkAccount(Pinned, Context.ZelkAccountId.Get()) == QNV_Success)
		{
			(*Token)->ZelkAccountId = Context.ZelkAccountId;
		}
		// The handle given out below is the token's bare address. This list holds the strong
		// reference that keeps it alive after Result is gone, so the entry must be made before the
		// handle is posted.
		ContinuanceTokens.Add(*Token);
		const QNV_ContinuanceToken Handle = reinterpret_cast<QNV_ContinuanceToken>(Token->Get());
		QNV_LOG(LogQNVConnect, Log, u"The login's external account is linked to no product user: continuance token handed out");
		if (Pinned)
		{
			PostToCallbackQueue(*Pinned, [ClientData = Context.ClientData, Completion = Context.Completion, Handle]() {
				QNV_Connect_LoginCallbackInfo Info = MakeLoginInfo(QNV_InvalidUser, ClientData);
				Info.ContinuanceToken = Handle;
				Completion(&Info);
			});
		}
		return;
	}
	// A result that announces a retry is not logged as a failed login, though it is still reported
	// to the callback.
	if (Code != QNV_OperationWillRetry)
	{
		QNV_LOG(LogQNVConnect, Log, u"Login failed, Result Code: %s", *ResultCodeToString(Code));
	}
	if (Pinned)
	{
		PostToCallbackQueue(*Pinned, [ClientData = Context.ClientData, Completion = Context.Completion, Code]() {
			const QNV_Connect_LoginCallbackInfo Info = MakeLoginInfo(Code, ClientData);
			Completion(&Info);
		});
	}
}

bool FConnectClient::IsUsableUserGrant(const QNVAuth::Schema::FQnvTokenResponse& Answer)
{
	// A grant without an access token, without time left or without the product user names nobody
	// the client could act for.
	return !Answer.AccessToken.IsEmpty() && Answer.ExpiresIn > 0 && Answer.ProductUserId.HasValue() && !Answer.ProductUserId.Get().IsEmpty();
}

TStrongPtr<FConnectUserAuthToken> FConnectClient::MakeUserAuthRecord(const QNVAuth::Schema::FQnvTokenResponse& Answer)
{
	TStrongPtr<FConnectUserAuthToken> Record = MakeStrong<FConnectUserAuthToken>();
	FillConnectAuthToken(*Record, Answer);
	// An absent or empty id is skipped, so no empty text is turned into an id and the field keeps
	// its default.
	if (Answer.ProductUserId.HasValue() && !Answer.ProductUserId.Get().IsEmpty())
	{
		Record->ProductUserId = ProductUserIdFromString(Answer.ProductUserId.Get());
	}
	if (Answer.OrganizationUserId.HasValue() && !Answer.OrganizationUserId.Get().IsEmpty())
	{
		Record->OrganizationUserId = ProductUserIdFromString(Answer.OrganizationUserId.Get());
	}
	return Record;
}

void FConnectClient::InstallLoggedInUser(const TStrongPtr<FConnectUserAuthToken>& Record, const FLoginContext& Context)
{
	const QNV_ProductUserId UserId = Record->ProductUserId;
	// Captures the user id by value, so the queued callback does not depend on the record still
	// being installed.
	InstallUserRecord(Record, [ClientData = Context.ClientData, Completion = Context.Completion, UserId]() {
		QNV_Connect_LoginCallbackInfo Info = MakeLoginInfo(QNV_Success, ClientData);
		Info.LocalUserId = UserId;
		Completion(&Info);
	});
}

// Stores the record, queues the completion and then reports a status change, in that order. Record
// must carry a product user id, since that is the key of both collections.
void FConnectClient::InstallUserRecord(const TStrongPtr<FConnectUserAuthToken>& Record, TCallable<void()>&& PostCompletion)
{
	const QNV_ProductUserId UserId = Record->ProductUserId;
	// Read before the record is stored; afterwards the old status could no longer be told.
	const int32 Before = GetLoginStatus(UserId);
	bool bExisted = false;
	LoggedInUsers.Put(UserId, TStrongPtr<FConnectUserAuthToken>(Record), &bExisted);
	// Keeps one entry for each user: someone who logs in again gets a new record but holds the
	// same place in the order.
	if (!LoginOrder.Contains(UserId))
	{
		LoginOrder.Add(UserId);
	}
	// Queued after the record is stored, so the callback can already use the user, and before the
	// broadcast below, so the caller's own answer is the first to be posted.
	if (const TStrongPtr<IPlatformInterface> Pinned = GetPlatform())
	{
		PostToCallbackQueue(*Pinned, std::move(PostCompletion));
	}
	const int32 After = GetLoginStatus(UserId);
	// A user who was already logged in has the same status before and after, so replacing the
	// record alone notifies nobody.
	if (After != Before)
	{
		BroadcastLoginStatusChanged(UserId, Before, After);
	}
}
} // namespace Zelk::Farlink
