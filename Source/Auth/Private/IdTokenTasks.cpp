#include "IdTokenTasks.h"

#include "Async/PostedCompletions.h"
#include "Backend/BackendResponse.h"
#include "Backend/DefaultBackendHeaders.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/CalendarTime.h"
#include "Misc/ResultCodeText.h"
#include "Platform/PlatformInterface.h"
#include "qnv_result.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
struct FExternalType
{
	const TCHAR* Text;
	int32 Type;
};

constexpr FExternalType ExternalTypes[] = {{u"psn", 2}, {u"xbl", 3}, {u"nintendo", 6}, {u"steam", 1}};

TMaybe<FString> OptionalClaim(const FJsonWebToken& Token, const TCHAR* Name)
{
	FString Text;
	return Token.GetClaim(FString(Name), Text) ? TMaybe<FString>(std::move(Text)) : TMaybe<FString>();
}
} // namespace

FIdTokenClaims ReadIdTokenClaims(const FJsonWebToken& Token)
{
	FIdTokenClaims Claims;
	FString ExternalType;
	if (Token.GetClaim(FString(u"eat"), ExternalType))
	{
		for (const FExternalType& Known : ExternalTypes)
		{
			// FString equality ignores ASCII case.
			if (ExternalType == FString(Known.Text))
			{
				Claims.ExternalAccountIdType = Known.Type;
				Claims.ExternalAccountId = OptionalClaim(Token, u"eaid");
				Claims.ExternalAccountDisplayName = OptionalClaim(Token, u"eadn");
				Claims.ExternalPlatform = OptionalClaim(Token, u"pltfm");
				break;
			}
		}
	}
	FString Subject;
	Claims.bClaimsPresent = Token.GetSubject(Subject) && Token.GetClaim(FString(u"appid"), Claims.ApplicationId)
		&& Token.GetAudience(Claims.ClientId) && Token.GetClaim(FString(u"pfpid"), Claims.ProductId)
		&& Token.GetClaim(FString(u"pfsid"), Claims.SandboxId) && Token.GetClaim(FString(u"pfdid"), Claims.DeploymentId);
	if (Claims.bClaimsPresent)
	{
		Claims.AccountId = ZelkAccountIdFromString(Subject);
	}
	Token.GetClaim(FString(u"dn"), Claims.DisplayName);
	return Claims;
}

FJsonWebKeyCache ReadJsonWebKeySet(const OAuth::Schema::FOAuthPublicKeys& Response, const TMaybe<FString>& DateHeader)
{
	FJsonWebKeyCache Set;
	Set.Keys.Reserve(Response.Keys.Num());
	for (const QNVAuth::Schema::FJsonWebKey& Key : Response.Keys)
	{
		if (Key.Kid.IsEmpty())
		{
			QNV_LOG(LogQNVAuth, Warning, u"FAuthFetchPublicKeysTask received a jwk with an empty kid");
			continue;
		}
		if (Key.Kty.IsEmpty() || Key.E.IsEmpty() || Key.N.IsEmpty())
		{
			QNV_LOG(LogQNVAuth, Warning, u"FAuthFetchPublicKeysTask received a jwk with invalid data for kid: %s", *Key.Kid);
			continue;
		}
		Set.Keys.Add(FCachedJsonWebKey{Key.E, Key.Kid, Key.Kty, Key.N, Key.Use});
	}
	if (!DateHeader.HasValue())
	{
		QNV_LOG(LogQNVAuth, Warning, u"JWKS endpoint did not return server date, using local system time");
		Set.ServerTime = FCalendarTime::UtcNow().GetTicks();
	}
	else if (!FCalendarTime::ParseHttpDate(DateHeader.Get(), Set.ServerTime))
	{
		QNV_LOG(LogQNVAuth, Warning, u"Failed to parse response UTC time, using local system time");
		Set.ServerTime = FCalendarTime::UtcNow().GetTicks();
	}
	return Set;
}

QNV_EResult QueryIdTokenTask::CreateRequest()
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	FOAuthTokenGrantv2Request Grant;
	Grant.GrantType = OAuth::Schema::EOAuthGrantType::JwtBearer;
	Grant.DeploymentId = DeploymentId;
	Grant.AccountId = TargetAccountId;
	const TWeakRef<FBackendTask> WeakThis = AsWeak();
	TCallable<void(FOAuthTokenGrantv2Request::FHolder&)> OnDone([WeakThis](FOAuthTokenGrantv2Request::FHolder& Holder) {
		if (const TStrongPtr<FBackendTask> Task = WeakThis.Acquire())
		{
			static_cast<QueryIdTokenTask&>(*Task).OnResponse(Holder);
		}
	});
	if (!Pinned || !FOAuthTokenGrantv2Request::Build(Request, Pinned, Grant, std::move(OnDone), FBackendProgress()) || !Request)
	{
		FinishWithResult(QNV_UnexpectedError);
		return QNV_UnexpectedError;
	}
	return QNV_Success;
}

void QueryIdTokenTask::OnResponse(FOAuthTokenGrantv2Request::FHolder& Holder)
{
	const QNV_EResult Code = Holder.GetResultCode();
	if (Code == QNV_OperationWillRetry)
	{
		PostWillRetryNotice();
		return;
	}
	if (Code != QNV_Success)
	{
		FinishWithResult(Code);
		return;
	}
	if (WasCancelRequested())
	{
		FinishWithResult(QNV_Canceled);
		return;
	}
	const OAuth::Schema::FOAuthTokenFields& Answer = *Holder.GetModel();
	FCachedIdToken Entry;
	Entry.IdToken = Answer.IdToken.HasValue() ? Answer.IdToken.Get() : FString();
	Entry.ExpiresAt = Answer.ExpiresAt;
	Entry.SecondsLeft = static_cast<double>(Answer.ExpiresIn);
	TMaybe<FString> Date;
	ReadOptionalResponseHeader(Date, Holder.Response.Get(), FString(u"Date"));
	if (Date.HasValue())
	{
		int64 ServerNow = 0;
		if (!FCalendarTime::ParseHttpDate(Date.Get(), ServerNow))
		{
			QNV_LOG(LogQNVAuth, Warning, u"Failed to parse response UTC time, using local calculation");
			ServerNow = FCalendarTime::UtcNow().GetTicks();
		}
		Entry.SecondsLeft = static_cast<double>(Entry.ExpiresAt - ServerNow) / static_cast<double>(FCalendarTime::TicksPerSecond);
	}
	Result = FResult(TOneOfIndex<0>{}, std::move(Entry));
	FinishRequest();
	SetState(EBackendTaskState::Succeeded);
}

FAuthFetchPublicKeysTask::FAuthFetchPublicKeysTask(const TStrongPtr<IPlatformInterface>& InPlatform, const FString& ClientId,
	FCompletion&& InCompletion)
	: FBackendTaskWithText(TWeakRef<IPlatformFrame>(TStrongPtr<IPlatformFrame>(InPlatform, InPlatform.Get())), ClientId)
	, Platform(InPlatform)
	, Completion(std::move(InCompletion))
{
}

QNV_EResult FAuthFetchPublicKeysTask::CreateRequest()
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	const TWeakRef<FBackendTask> WeakThis = AsWeak();
	TCallable<void(FOAuthFetchPublicKeysv2Request::FHolder&)> OnDone([WeakThis](FOAuthFetchPublicKeysv2Request::FHolder& Holder) {
		if (const TStrongPtr<FBackendTask> Task = WeakThis.Acquire())
		{
			static_cast<FAuthFetchPublicKeysTask&>(*Task).OnResponse(Holder);
		}
	});
	if (!Pinned || !FOAuthFetchPublicKeysv2Request::Build(Request, Pinned, FOAuthFetchPublicKeysv2Request{}, std::move(OnDone), FBackendProgress())
		|| !Request)
	{
		FinishWithResult(QNV_UnexpectedError);
		return QNV_UnexpectedError;
	}
	return QNV_Success;
}

void FAuthFetchPublicKeysTask::ProcessWithAuthorization(const FString& Authorization)
{
	if (GetState() != EBackendTaskState::Queued || !Request)
	{
		return;
	}
	SetState(EBackendTaskState::Running);
	Request->SetHeader(FString(u"Authorization"), Authorization);
	ApplyDefaultBackendHeaders(Platform.Acquire(), Request);
	// Held: a refused start completes the request inside the call, which releases it.
	const TStrongPtr<IHttpRequest> Sending = Request;
	Sending->ProcessRequest();
}

void FAuthFetchPublicKeysTask::TriggerCompletion()
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	if (!Pinned || !Completion.IsSet())
	{
		return;
	}
	if (GetState() == EBackendTaskState::Cancelled)
	{
		PostCallbackWithOneOf(*Pinned, std::move(Completion), FResult(TOneOfIndex<1>{}, QNV_Canceled));
		return;
	}
	PostCallbackWithOneOf(*Pinned, std::move(Completion), Result);
}

void FAuthFetchPublicKeysTask::FinishWithResult(QNV_EResult Code)
{
	FBackendTaskWithText::FinishWithResult(Code);
	Result = FResult(TOneOfIndex<1>{}, GetFailureResult().Get());
}

QNV_EResult FAuthFetchPublicKeysTask::GetResultCode() const
{
	const QNV_EResult* Code = Result.GetIf<1>();
	return Code ? *Code : QNV_Success;
}

void FAuthFetchPublicKeysTask::OnResponse(FOAuthFetchPublicKeysv2Request::FHolder& Holder)
{
	const QNV_EResult Code = Holder.GetResultCode();
	if (Code == QNV_OperationWillRetry)
	{
		const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
		if (Pinned && !WasCancelRequested() && Completion.IsSet())
		{
			FCompletion Copy = Completion;
			PostCallbackWithOneOf(*Pinned, std::move(Copy), FResult(TOneOfIndex<1>{}, QNV_OperationWillRetry));
		}
		return;
	}
	if (Code != QNV_Success)
	{
		QNV_LOG(LogQNVAuth, Error, u"FAuthFetchPublicKeysTask failed with %s", *ResultCodeToString(Code));
		FinishWithResult(Code);
		return;
	}
	if (WasCancelRequested())
	{
		FinishWithResult(QNV_Canceled);
		return;
	}
	TMaybe<FString> Date;
	ReadOptionalResponseHeader(Date, Holder.Response.Get(), FString(u"Date"));
	Result = FResult(TOneOfIndex<0>{}, ReadJsonWebKeySet(*Holder.GetModel(), Date));
	FinishRequest();
	SetState(EBackendTaskState::Succeeded);
}
} // namespace Zelk::Farlink
