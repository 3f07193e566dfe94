// Connect ID tokens: the copy of a logged-in user's, and the verification of any (its form and
// claims against this platform, its RS256 signature against the Connect service's published keys,
// fetched when the key set lacks the token's key, and its expiry against the service's clock).
//
// The key set: GET /auth/v1/oauth/jwks under the client id as "Authorization", answering
// {"keys": [{"kty", "e", "kid", "n", "use"?}, ...]} with the service's time in "Date".
//
// Token texts never reach a log line.
#include "ConnectAnswerReads.h"

#include "Async/PostedCompletions.h"
#include "Backend/BackendOperationTask.h"
#include "Backend/BackendResponse.h"
#include "HAL/Heap.h"
#include "JsonWebToken.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogRedaction.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/CallerBuffer.h"
#include "Misc/ResultCodeText.h"
#include "Platform/TaskManager.h"
#include "String/CharConversion.h"

#include <cstring>
#include <utility>

namespace Zelk::Farlink
{
namespace
{
constexpr const TCHAR* CopyApiName = u"QNV_Connect_CopyIdToken";
constexpr const TCHAR* VerifyApiName = u"QNV_Connect_VerifyIdToken";

// The pointer leads into Utf8's own buffer, so the converter must outlive each use of the result.
const char* TextOf(const FWideToUtf8& Utf8)
{
	return reinterpret_cast<const char*>(Utf8.Get());
}
} // namespace

// A verification between its checks and its answer: the token, the caller, and the claims it
// reports.
struct FConnectClient::FPendingVerification
{
	// Kept apart from the token because the key is looked up a second time once the fetched key
	// set has arrived.
	FString KeyId;
	// Unset at first: the record is created while the token is still being checked, and the token
	// is moved in after its claims have passed.
	TMaybe<FJsonWebToken> Token;
	void* ClientData = nullptr;
	QNV_Connect_OnVerifyIdTokenCallback Completion = nullptr;
	// The caller's own handle, which the claims' subject has been compared with by the time it is
	// set.
	QNV_ProductUserId ProductUserId = nullptr;
	FConnectIdTokenClaims Claims;
};

// Builds a caller-owned copy of the ID token stored in the user's login record. The checks run
// from version to parameters to login state to token, and the out pointer is set to null once the
// parameters have passed, so later failures leave it null while earlier ones leave it untouched.
QNV_EResult FConnectClient::CopyIdToken(const QNV_Connect_CopyIdTokenOptions& Options, QNV_Connect_IdToken** OutIdToken)
{
	if (Options.ApiVersion < 1 || Options.ApiVersion > QNV_CONNECT_COPYIDTOKEN_API_LATEST)
	{
		LogIncompatibleApiVersion(LogQNVConnect, CopyApiName, Options.ApiVersion);
		return QNV_IncompatibleVersion;
	}
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Options.LocalUserId || !IsValidProductUserId(Options.LocalUserId) || !OutIdToken)
	{
		RecordApiUsageWithPlatform(Pinned, EApiUsageOwner::Connect, GetName(), FString(CopyApiName), EApiUsageKind::InvalidUsage);
		return QNV_InvalidParameters;
	}
	*OutIdToken = nullptr;
	// Asks whether the user is logged in; its code goes back to the caller as it is.
	const QNV_EResult Valid = ValidateLoggedInProductUser(Pinned, Options.LocalUserId);
	if (Valid != QNV_Success)
	{
		RecordApiUsageWithPlatform(Pinned, EApiUsageOwner::Connect, GetName(), FString(CopyApiName), EApiUsageKind::InvalidUsage);
		return Valid;
	}
	// The strong pointer keeps the record, and so the token text, alive while it is copied below.
	const TStrongPtr<FConnectUserAuthToken> Record = FindLoggedInUser(Options.LocalUserId);
	if (!Record)
	{
		return QNV_NotFound;
	}
	// A logged-in user may have no ID token; an unset one and an empty one are answered alike.
	if (!Record->Fields.IdToken.HasValue() || Record->Fields.IdToken.Get().IsEmpty())
	{
		return QNV_Connect_InvalidToken;
	}
	// Heap memory that the caller owns after success and gives back with
	// QNV_Connect_IdToken_Release.
	QNV_Connect_IdToken* Copy = static_cast<QNV_Connect_IdToken*>(FHeap::Malloc(sizeof(QNV_Connect_IdToken)));
	if (!Copy)
	{
		return QNV_UnexpectedError;
	}
	// Malloc leaves the memory unset. Zeroing it gives each pointer a null value, which the
	// release below relies on if the text cannot be copied.
	std::memset(static_cast<void*>(Copy), 0, sizeof(QNV_Connect_IdToken));
	Copy->ApiVersion = QNV_CONNECT_IDTOKEN_API_LATEST;
	Copy->ProductUserId = Options.LocalUserId;
	Copy->JsonWebToken = CopyTextForCaller(Record->Fields.IdToken.Get());
	if (!Copy->JsonWebToken)
	{
		// Frees the half-built struct; the caller's out pointer is still null at this point.
		QNV_Connect_IdToken_Release(Copy);
		return QNV_UnexpectedError;
	}
	*OutIdToken = Copy;
	return QNV_Success;
}

// Checks the token's form and claims first, as these need no network, then its signature. A token
// whose key is cached is decided within this call; otherwise the key set is fetched and
// OnFetchPublicKeysComplete decides. In both cases the answer comes through the platform's
// callback queue, not from inside this call.
void FConnectClient::VerifyIdToken(const QNV_Connect_VerifyIdTokenOptions& Options, void* ClientData, QNV_Connect_OnVerifyIdTokenCallback Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	// A refusal before the claims were compared: the code and the client data alone.
	const auto Refuse = [&](QNV_EResult Result, EApiUsageKind Kind) {
		RecordApiUsageWithPlatform(Pinned, EApiUsageOwner::Connect, GetName(), FString(VerifyApiName), Kind);
		// Without a platform there is no queue to post to, so the callback is not called.
		if (!Pinned)
		{
			return;
		}
		// Captures by value, because the lambda runs after VerifyIdToken and its locals are gone.
		// Info lives on the lambda's stack, so the callback must not keep its address.
		PostToCallbackQueue(*Pinned, [Completion, ClientData, Result]() {
			QNV_Connect_VerifyIdTokenCallbackInfo Info;
			std::memset(static_cast<void*>(&Info), 0, sizeof(Info));
			Info.ResultCode = Result;
			Info.ClientData = ClientData;
			Completion(&Info);
		});
	};
	// Defects of the token itself share one result code; the reason goes to the log alone.
	const auto RefuseToken = [&](const TCHAR* Reason, EApiUsageKind Kind) {
		QNV_LOG(LogQNVConnect, Warning, u"VerifyIdToken: %s", Reason);
		Refuse(QNV_Connect_InvalidToken, Kind);
	};
	if (Options.ApiVersion < 1 || Options.ApiVersion > QNV_CONNECT_VERIFYIDTOKEN_API_LATEST)
	{
		LogIncompatibleApiVersion(LogQNVConnect, VerifyApiName, Options.ApiVersion);
		return Refuse(QNV_IncompatibleVersion, EApiUsageKind::InvalidUsage);
	}
	if (!Options.IdToken)
	{
		QNV_LOG(LogQNVConnect, Error, u"Invalid parameter QNV_Connect_VerifyIdTokenOptions.IdToken reason: property cannot be null");
		return Refuse(QNV_InvalidParameters, EApiUsageKind::InvalidUsage);
	}
	const QNV_Connect_IdToken& IdToken = *Options.IdToken;
	// The nested struct has a version of its own, checked before its other fields are read.
	if (IdToken.ApiVersion < 1 || IdToken.ApiVersion > QNV_CONNECT_IDTOKEN_API_LATEST)
	{
		LogIncompatibleApiVersion(LogQNVConnect, VerifyApiName, IdToken.ApiVersion);
		return Refuse(QNV_IncompatibleVersion, EApiUsageKind::InvalidUsage);
	}
	if (!IsValidProductUserId(IdToken.ProductUserId))
	{
		QNV_LOG(LogQNVConnect, Error, u"Invalid parameter QNV_Connect_VerifyIdTokenOptions.IdToken reason: IdToken property ProductUserId is invalid");
		return Refuse(QNV_InvalidParameters, EApiUsageKind::InvalidUsage);
	}
	if (!IdToken.JsonWebToken || IdToken.JsonWebToken[0] == '\0')
	{
		QNV_LOG(LogQNVConnect, Error, u"Invalid parameter QNV_Connect_VerifyIdTokenOptions.IdToken reason: IdToken property JsonWebToken is invalid");
		return Refuse(QNV_InvalidParameters, EApiUsageKind::InvalidUsage);
	}
	const FString Compact = Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(IdToken.JsonWebToken));
	TMaybe<FJsonWebToken> Parsed = FJsonWebToken::Create(FStringView(*Compact, Compact.Len()));
	if (!Parsed.HasValue())
	{
		return RefuseToken(u"Failed because json web token could not be created", EApiUsageKind::Failure);
	}
	// Refers into Parsed, so it must not be used after Parsed is moved into Pending below; from
	// there on Pending->Token is the token.
	const FJsonWebToken& Token = Parsed.Get();
	FString Algorithm;
	// In the JWT standard "none" marks an unsigned token, so it is refused before any key is
	// looked for. As the comparison ignores ASCII case, "None" is refused too.
	if (!Token.GetAlgorithm(Algorithm) || Algorithm.IsEmpty() || Algorithm == FString(u"none"))
	{
		return RefuseToken(u"Failed because algorithm is not found or invalid", EApiUsageKind::Failure);
	}
	FString Issuer;
	// The missing platform is caught here as well, which is what allows the later lines to use
	// Pinned without a check.
	if (!Token.GetIssuer(Issuer) || !Pinned || !IsIssuedBy(Issuer, Pinned->GetBaseURL(FString(u"QNVAuth"), FString())))
	{
		return RefuseToken(u"Failed because issuer is not found or invalid", EApiUsageKind::Failure);
	}
	FString KeyId;
	if (!Token.GetKeyId(KeyId))
	{
		return RefuseToken(u"Failed because key id is not found", EApiUsageKind::Failure);
	}

	TStrongPtr<FPendingVerification> Pending = MakeStrong<FPendingVerification>();
	// The claims are read into Pending, so the reference below stays good when the token is moved.
	Pending->Claims = ReadConnectIdTokenClaims(Token);
	const FConnectIdTokenClaims& Claims = Pending->Claims;
	if (!Claims.bRequiredPresent)
	{
		return RefuseToken(u"Failed to extract required token claims", EApiUsageKind::Failure);
	}
	const FString ProductId = Pinned->GetProductId();
	// FString equality ignores ASCII case; two empty texts are equal.
	if (!(Claims.ProductId == ProductId))
	{
		QNV_LOG(LogQNVConnect, Warning, u"VerifyIdToken: Product ID mismatch. Expected: '%s' Got: '%s'", *ProductId,
			*CapTextForLog(FStringView(*Claims.ProductId, Claims.ProductId.Len())));
		// Calls Refuse directly, since RefuseToken takes a single fixed text and this message
		// carries both ids. A token for another product counts as wrong usage, not as a failure.
		return Refuse(QNV_Connect_InvalidToken, EApiUsageKind::InvalidUsage);
	}
	// Compared as text, as the registry tells ids apart: a token's "sub" is an outsider's text until
	// the signature is checked, and interning it would let forged tokens grow the registry for the
	// process's life. On a match the caller's handle is the subject's.
	if (!(Claims.Subject == ProductUserIdToString(IdToken.ProductUserId)))
	{
		return RefuseToken(u"Product User ID mismatch", EApiUsageKind::InvalidUsage);
	}

	Pending->KeyId = KeyId;
	Pending->Token = std::move(Parsed);
	Pending->ClientData = ClientData;
	Pending->Completion = Completion;
	Pending->ProductUserId = IdToken.ProductUserId;
	// With the key at hand there is neither a request nor a throttle check; the result is still
	// posted rather than delivered in place.
	if (PublicKeys.FindKey(KeyId))
	{
		const QNV_EResult Outcome = VerifyIdTokenWithCachedKey(Pending->Token.Get(), KeyId);
		RecordApiUsageForResult(Pinned, EApiUsageOwner::Connect, GetName(), FString(VerifyApiName), Outcome);
		PostVerifyResult(*Pending, Outcome);
		return;
	}
	// Only verifications that need a fetch get this far, so tokens with cached keys go on working
	// while fetches are throttled.
	if (!CheckThrottle(FString(u"VerifyIdToken"), true))
	{
		return Refuse(QNV_TooManyRequests, EApiUsageKind::Throttled);
	}
	QNV_LOG(LogQNVConnect, Log, u"VerifyIdToken: Key not found in cache, fetching new public keys");
	// The lambda holds the client weakly and the verification strongly: a pending fetch does not
	// keep the client alive, and if the client is gone the answer is dropped without a callback.
	SubmitFetchPublicKeys([WeakSelf = Self, Pending](const FQNVAuthFetchPublicKeysRequest::FHolder& Holder) {
		if (const TStrongPtr<FConnectClient> Client = WeakSelf.Acquire())
		{
			Client->OnFetchPublicKeysComplete(Pending, Holder);
		}
	});
}

void FConnectClient::SubmitFetchPublicKeys(FFetchPublicKeysCompletion&& Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	FTaskManager* Tasks = TaskManagerOf(Pinned);
	// Without a task manager the request is not queued and Completion is not called.
	if (!Tasks)
	{
		return;
	}
	// Queued as the client's own requests are, among the tasks keyed by a text: the client id, which
	// is also the "Authorization" it is sent with.
	Tasks->AddBasicAuthTask(Pinned->GetClientId(), MakeBackendTask<TBackendOperationTask<FQNVAuthFetchPublicKeysRequest>>(Pinned,
		FQNVAuthFetchPublicKeysRequest{}, std::move(Completion), u"FConnectFetchPublicKeysTask"));
}

void FConnectClient::OnFetchPublicKeysComplete(const TStrongPtr<FPendingVerification>& Verification,
	const FQNVAuthFetchPublicKeysRequest::FHolder& Holder)
{
	// The request's own code stands unless a key set came back, in which case the verification's
	// outcome replaces it.
	QNV_EResult Outcome = Holder.GetResultCode();
	if (const QNVAuth::Schema::FJwksResponse* Answer = Holder.GetModel())
	{
		TMaybe<FString> Date;
		ReadOptionalResponseHeader(Date, Holder.Response.Get(), FString(u"Date"));
		// Replaces the whole cached set instead of adding to it, so keys the service no longer
		// lists stop being accepted. The answer's "Date" goes in with the keys, as the expiry
		// check needs the service's time.
		PublicKeys = ReadConnectJsonWebKeySet(*Answer, Date);
		// Looks the key up again in the new set; if it is still missing, the token is invalid and
		// no second fetch follows.
		Outcome = VerifyIdTokenWithCachedKey(Verification->Token.Get(), Verification->KeyId);
	}
	else if (Outcome != QNV_OperationWillRetry)
	{
		QNV_LOG(LogQNVConnect, Error, u"FConnectFetchJwkTask failed with %s", *ResultCodeToString(Outcome));
	}
	RecordApiUsageForResult(GetPlatform(), EApiUsageOwner::Connect, GetName(), FString(VerifyApiName), Outcome);
	PostVerifyResult(*Verification, Outcome);
}

// The signature comes before the times, so the expiry is judged on claims already proven to be the
// issuer's. Both the cached path and the fetched one end here.
QNV_EResult FConnectClient::VerifyIdTokenWithCachedKey(const FJsonWebToken& Token, const FString& KeyId) const
{
	const FCachedJsonWebKey* Key = PublicKeys.FindKey(KeyId);
	if (!Key)
	{
		QNV_LOG(LogQNVConnect, Warning, u"VerifyIdToken: Failed because no json web key exists for the given key id");
		return QNV_Connect_InvalidToken;
	}
	// E and N are the exponent and modulus of the RSA public key, as the JSON Web Key format names
	// them.
	if (!Token.Verify(FStringView(*Key->E, Key->E.Len()), FStringView(*Key->N, Key->N.Len())))
	{
		QNV_LOG(LogQNVConnect, Warning, u"VerifyIdToken: Failed to verify signature");
		return QNV_Connect_InvalidToken;
	}
	double IssuedAt = 0.0;
	double Expiration = 0.0;
	// Written as a negated "greater than" so that a NaN, for which each ordered comparison is
	// false, is refused too. Issued at 1000 and expiring at 1000 fails; expiring at 1001 passes.
	if (!Token.GetIssuedAt(IssuedAt) || !Token.GetExpiration(Expiration) || !(Expiration > IssuedAt))
	{
		QNV_LOG(LogQNVConnect, Warning, u"VerifyIdToken: Failed because issued at or expiration are not found or invalid");
		return QNV_Connect_InvalidToken;
	}
	// A double can hold values far outside int64, so the time goes through this helper instead of
	// a plain cast.
	const int64 Expires = ClampedUnixSeconds(Expiration);
	// Compared with the service's time kept with the key set, so a wrong device clock does not
	// decide the outcome. The test is strict: a token that expires exactly at the service's time
	// still passes.
	if (UnixSecondsToTicks(Expires) < PublicKeys.ServerTime)
	{
		QNV_LOG(LogQNVConnect, Warning, u"VerifyIdToken: Token has expired. TimeNow: %lld TimeExpires: %lld",
			static_cast<long long>(PublicKeys.GetServerUnixSeconds()), static_cast<long long>(Expires));
		return QNV_Connect_InvalidToken;
	}
	return QNV_Success;
}

// Reached once the claims were compared, with success or failure. The claims are reported in both
// cases, so ResultCode alone tells the application whether they were verified.
void FConnectClient::PostVerifyResult(const FPendingVerification& Verification, QNV_EResult Result) const
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		return;
	}
	const FConnectIdTokenClaims& Claims = Verification.Claims;
	// Each value is copied into the lambda, because the verification record may be gone by the
	// time the queue runs it.
	PostToCallbackQueue(*Pinned, [Completion = Verification.Completion, ClientData = Verification.ClientData,
									 ProductUserId = Verification.ProductUserId, AccountIdType = Claims.AccountIdType,
									 AccountId = Claims.AccountId, Platform = Claims.Platform, DeviceType = Claims.DeviceType,
									 ClientId = Claims.ClientId, ProductId = Claims.ProductId, SandboxId = Claims.SandboxId,
									 DeploymentId = Claims.DeploymentId, Result]() {
		// The converters are locals of the lambda, so the char pointers put into Info last through
		// the Completion call and no longer; a caller that wants a text later must copy it.
		const FWideToUtf8 AccountIdText(*AccountId);
		const FWideToUtf8 PlatformText(*Platform);
		const FWideToUtf8 DeviceTypeText(*DeviceType);
		const FWideToUtf8 ClientIdText(*ClientId);
		const FWideToUtf8 ProductIdText(*ProductId);
		const FWideToUtf8 SandboxIdText(*SandboxId);
		const FWideToUtf8 DeploymentIdText(*DeploymentId);
		QNV_Connect_VerifyIdTokenCallbackInfo Info;
		std::memset(static_cast<void*>(&Info), 0, sizeof(Info));
		Info.ResultCode = Result;
		Info.ClientData = ClientData;
		Info.ProductUserId = ProductUserId;
		// Without an account type the account fields stay zeroed from the memset, even if the
		// token carried some of their texts.
		if (AccountIdType.HasValue())
		{
			Info.bIsAccountInfoPresent = QNV_TRUE;
			Info.AccountIdType = static_cast<QNV_EExternalAccountType>(AccountIdType.Get());
			Info.AccountId = TextOf(AccountIdText);
			Info.Platform = TextOf(PlatformText);
			Info.DeviceType = TextOf(DeviceTypeText);
		}
		Info.ClientId = TextOf(ClientIdText);
		Info.ProductId = TextOf(ProductIdText);
		Info.SandboxId = TextOf(SandboxIdText);
		Info.DeploymentId = TextOf(DeploymentIdText);
		Completion(&Info);
	});
}
} // namespace Zelk::Farlink
