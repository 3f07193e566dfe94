// The token grants of the Auth component: the backend tasks that send the OAuth "TokenGrantv2"
// operation under the client's "Basic" value, the building of a tracked record from a grant's
// answer and the correction of its lifetimes by the backend's "Date".
//
// FTokenGrantRequestTask sends one grant (every login flow ends in one, and so does a refresh);
// FPolledTokenGrantRequestTask repeats a device-code grant every "interval" seconds until the user
// approved the device, the code expired or the backend refused. A success answer whose access token
// is empty or already expired by the answer's own clock ends either with QNV_UnrecognizedResponse
// (and a Warning): taken as a login, it would be refreshed at once, and again on every such answer.
// The tracker creates both and queues them as basic-authorised tasks keyed by their authorisation
// text; their outcomes reach the completion through the completion queue on a later tick, a
// will-retry notice (19) first when the backend asks for a retry. Ticking thread only.
#pragma once

#include "Async/PostedCompletions.h"
#include "AuthenticationTracker.h"
#include "Backend/OAuthOperations.h"
#include "Backend/TaskOutcome.h"
#include "Platform/PlatformInterface.h"
#include "Services/BackendTask.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/OneOf.h"
#include "qnv_result.h"

namespace Zelk::Farlink
{
// A grant's value: a new record (state Valid), or the two answers that continue a login elsewhere.
using FTokenGrantValue = TOneOf<FTrackedUserAuth, FCorrectiveActionRequired, FExternalAuthNotLinked>;
using FTokenGrantResult = TOneOf<FTokenGrantValue, QNV_EResult>;
using FTokenGrantCompletion = TCallable<void(const FTokenGrantResult&)>;

// A polled grant ends with a record or a code.
using FPolledTokenGrantResult = TOneOf<FTrackedUserAuth, QNV_EResult>;
using FPolledTokenGrantCompletion = TCallable<void(const FPolledTokenGrantResult&)>;

// Whether an Auth task must wait for the SDK configuration: only while none has arrived yet, since
// the service addresses come from it.
bool AuthTaskWaitsForSdkConfig(const TWeakRef<IPlatformInterface>& Platform);

// A record from a grant's answer: countdowns from "expires_in" and "refresh_expires_in" (0 when
// absent), the verification countdown at the configured interval, the ids interned from their texts
// (the empty id when absent), the scopes split at blanks with their flag bits. State NotStarted.
FTrackedUserAuth BuildUserAuthFromTokenResponse(const OAuth::Schema::FOAuthTokenFields& Response);

// Measures the record's countdowns against the backend's clock: seconds from the "Date" text to
// "expires_at" (and to "refresh_expires_at" when present). An empty or unreadable text writes the
// Warning "Failed to parse response UTC time, using local calculation" and the device's UTC time
// stands in.
void RebaseExpiryOnServerDate(FTrackedUserAuth& Record, const FString& DateText);
// The same against a backend time already read (100-nanosecond ticks).
void RebaseExpiryOnServerTime(FTrackedUserAuth& Record, int64 ServerNow);

// The grant value of a refused grant that continues the login elsewhere, read from the answer's
// body: 1030 (QNV_Auth_ExternalAuthNotLinked) with a string "continuation" gives
// FExternalAuthNotLinked; 1019 (QNV_Auth_CorrectiveActionRequired) with a string "continuationUrl"
// and a "continuation" that is absent, null or a string gives FCorrectiveActionRequired. Without
// them: QNV_UnrecognizedResponse and the Warning of the kind. Code is one of the two.
FTokenGrantResult ReadTokenGrantErrorAnswer(QNV_EResult Code, const TArray<uint8>& Body);

// What the single and the polled grant share: the client's "Basic" value (the text the task is
// queued under), the grant's parameters, the completion and the result it delivers once.
template <typename TResult>
class TTokenGrantTaskBase : public FBackendTaskWithText
{
public:
	using FCompletion = TCallable<void(const TResult&)>;

	// Posts Result (QNV_Canceled for a cancelled task) to the completion, once.
	void TriggerCompletion() override { PostTaskOutcome(Platform, Completion, Result, GetState() == EBackendTaskState::Cancelled); }
	bool CompleteCancelled() override { return false; }
	// Result becomes the code (QNV_Canceled once a cancel was asked for), then the task ends.
	void FinishWithResult(QNV_EResult Code) override
	{
		FBackendTaskWithText::FinishWithResult(Code);
		Result = TResult(TOneOfIndex<1>{}, GetFailureResult().Get());
	}
	// The code Result holds, else 0.
	QNV_EResult GetResultCode() const { return GetOutcomeCode(Result); }
	const TResult& GetResult() const { return Result; }
	const FOAuthTokenGrantv2Request& GetGrantParameters() const { return GrantParameters; }

protected:
	TTokenGrantTaskBase(const TStrongPtr<IPlatformInterface>& InPlatform, const FString& Authorization,
		const FOAuthTokenGrantv2Request& InGrantParameters, FCompletion&& InCompletion)
		: FBackendTaskWithText(TWeakRef<IPlatformFrame>(TStrongPtr<IPlatformFrame>(InPlatform, InPlatform.Get())), Authorization)
		, Platform(InPlatform)
		, GrantParameters(InGrantParameters)
		, Completion(std::move(InCompletion))
	{
	}

	// What every answer is first checked for: a will-retry notice goes to a copy of the completion
	// (the final outcome follows), and an answer to a request that was asked to cancel ends the task
	// with QNV_Canceled. True when the answer was one of these.
	bool EndsOrRetries(QNV_EResult Code)
	{
		if (Code == QNV_OperationWillRetry)
		{
			PostWillRetryOutcome(Platform, Completion, WasCancelRequested());
			return true;
		}
		if (WasCancelRequested())
		{
			FinishWithResult(QNV_Canceled);
			return true;
		}
		return false;
	}

	TWeakRef<IPlatformInterface> Platform;
	FOAuthTokenGrantv2Request GrantParameters;
	FCompletion Completion;
	TResult Result = TResult(TOneOfIndex<1>{}, QNV_UnexpectedError);
};

class FTokenGrantRequestTask : public TTokenGrantTaskBase<FTokenGrantResult>
{
public:
	// Authorization is the client's "Basic" value, sent with the grant and the task's queue key.
	FTokenGrantRequestTask(const TStrongPtr<IPlatformInterface>& InPlatform, const FString& Authorization,
		const FOAuthTokenGrantv2Request& InGrantParameters, FTokenGrantCompletion&& InCompletion)
		: TTokenGrantTaskBase<FTokenGrantResult>(InPlatform, Authorization, InGrantParameters, std::move(InCompletion))
	{
	}

	// Waits only until the SDK configuration holds any configuration at all: the grant may go out
	// before the full configuration is there.
	bool RequiresSdkConfig() const override;
	QNV_EResult CreateRequest() override;
	// Once, and only when the request exists.
	void ProcessWithAuthorization(const FString& Authorization) override;
	const TCHAR* GetTaskName() const override { return u"TokenGrantRequestTask"; }

private:
	void OnResponse(FOAuthTokenGrantv2Request::FHolder& Holder);
};

class FPolledTokenGrantRequestTask : public TTokenGrantTaskBase<FPolledTokenGrantResult>
{
public:
	FPolledTokenGrantRequestTask(const TStrongPtr<IPlatformInterface>& InPlatform, const FString& Authorization,
		const FOAuthTokenGrantv2Request& InGrantParameters, const OAuth::Schema::FOAuthDeviceAuthorization& InDeviceAuthorization,
		FPolledTokenGrantCompletion&& InCompletion)
		: TTokenGrantTaskBase<FPolledTokenGrantResult>(InPlatform, Authorization, InGrantParameters, std::move(InCompletion))
		, DeviceAuthorization(InDeviceAuthorization)
	{
	}

	// Builds the first poll and waits "interval" seconds before the next (5 when the service's
	// interval is 0 or less).
	QNV_EResult CreateRequest() override;
	// Sends the poll at hand, only while no poll is running.
	void ProcessWithAuthorization(const FString& Authorization) override;
	// Ends the task once the device code expired; otherwise counts down to the next poll and sends it.
	void Tick(float DeltaSeconds) override;
	const TCHAR* GetTaskName() const override { return u"PolledTokenGrantRequestTask"; }

	const OAuth::Schema::FOAuthDeviceAuthorization& GetDeviceAuthorization() const { return DeviceAuthorization; }
	double GetElapsedSeconds() const { return ElapsedSeconds; }
	double GetPollSecondsLeft() const { return PollSecondsLeft; }

private:
	// The next poll's request; false (the task failed) when none could be made.
	bool BuildPoll();
	void Send(const FString& Authorization);
	void OnResponse(FOAuthTokenGrantv2Request::FHolder& Holder);

	OAuth::Schema::FOAuthDeviceAuthorization DeviceAuthorization;
	double ElapsedSeconds = 0.0;
	double PollSecondsLeft = 0.0;
};
} // namespace Zelk::Farlink
