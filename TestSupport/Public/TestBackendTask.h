// A backend task as a service writes one, over the fake factory's "TestService": it asks the
// platform for its request and base URL, sends to a route of the emulator's test routes (for
// example "/test/echo" or "/test/delay/1"), and delivers QNV_Success with the HTTP status, or a
// failure code, to its completion on a later tick. A task of a product user (ProductUser set)
// classifies a failed answer as the backend client does and tells the platform's product-user
// failure broadcast, as every product-user task does. Records what it saw for the tests.
// Header-only; ticking thread only.
#pragma once

#include "Async/PostedCompletions.h"
#include "Backend/BackendResponse.h"
#include "Backend/DefaultBackendHeaders.h"
#include "Platform/PlatformInterface.h"
#include "Services/BackendTask.h"
#include "String/FString.h"
#include "Templates/Callable.h"

#include <utility>

namespace PlatformFakes
{
using namespace Zelk::Farlink;

class FTestBackendTask final : public FBackendTask
{
public:
	using FCompletion = TCallable<void(QNV_EResult, int32)>;

	FTestBackendTask(const TStrongPtr<IPlatformInterface>& InPlatform, const FString& InRoute, FCompletion&& InCompletion,
		const FString& InServiceName = FString(u"TestService"))
		: FBackendTask(TWeakRef<IPlatformFrame>(TStrongPtr<IPlatformFrame>(InPlatform, InPlatform.Get())))
		, Platform(InPlatform)
		, ServiceName(InServiceName)
		, Route(InRoute)
		, Completion(std::move(InCompletion))
	{
	}

	bool RequiresSdkConfig() const override { return bRequiresSdkConfig; }
	bool RequiresNetwork() const override { return bRequiresNetwork; }

	QNV_EResult CreateRequest() override
	{
		const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
		if (Pinned)
		{
			Request = Pinned->CreateHttpRequest(ServiceName, FString(u"Test"));
		}
		if (!Request)
		{
			FinishWithResult(QNV_UnexpectedError);
			return QNV_UnexpectedError;
		}
		FString Url = Pinned->GetBaseURL(ServiceName, FString(u"Test"));
		Url += Route;
		Request->SetURL(Url);
		Request->SetVerb(FString(u"GET"));
		if (!PresetUserAgent.IsEmpty() || bPresetEmptyUserAgent)
		{
			Request->SetHeader(FString(u"User-Agent"), PresetUserAgent);
		}
		const TWeakRef<FBackendTask> WeakThis = AsWeak();
		Request->OnProcessRequestComplete().BindLambda(
			[WeakThis](TStrongPtr<IHttpRequest>, TStrongPtr<IHttpResponse> Response, bool bSucceeded) {
				if (const TStrongPtr<FBackendTask> Task = WeakThis.Acquire())
				{
					static_cast<FTestBackendTask&>(*Task).OnComplete(Response, bSucceeded);
				}
			});
		Request->OnRequestWillRetry().BindLambda([WeakThis](TStrongPtr<IHttpRequest>, TStrongPtr<IHttpResponse>, float) {
			if (const TStrongPtr<FBackendTask> Task = WeakThis.Acquire())
			{
				FTestBackendTask& Self = static_cast<FTestBackendTask&>(*Task);
				if (!Self.WasCancelRequested())
				{
					++Self.WillRetryNotices;
				}
			}
		});
		return QNV_Success;
	}

	void ProcessWithAuthorization(const FString& Authorization) override
	{
		if (GetState() != EBackendTaskState::Queued || !Request)
		{
			return;
		}
		SetState(EBackendTaskState::Running);
		const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
		Request->SetHeader(FString(u"Authorization"), Authorization);
		ApplyDefaultBackendHeaders(Pinned, Request);
		++ProcessCalls;
		Request->ProcessRequest();
	}

	void TriggerCompletion() override
	{
		const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
		if (!Pinned)
		{
			return;
		}
		const QNV_EResult Result = GetState() == EBackendTaskState::Cancelled ? QNV_Canceled
			: GetState() == EBackendTaskState::Succeeded                      ? QNV_Success
			: GetFailureResult().HasValue()                                   ? GetFailureResult().Get()
																			  : QNV_UnexpectedError;
		const int32 Status = HttpStatus;
		PostToCallbackQueue(*Pinned, [Callback = std::move(Completion), Result, Status]() mutable { Callback.Invoke(Result, Status); });
	}

	bool CompleteCancelled() override { return GetFailureResult().HasValue(); }
	const TCHAR* GetTaskName() const override { return u"FTestBackendTask"; }

	bool bRequiresSdkConfig = true;
	bool bRequiresNetwork = true;
	// Set before the task starts: the request then carries this User-Agent before the defaults.
	FString PresetUserAgent;
	bool bPresetEmptyUserAgent = false;
	int32 HttpStatus = 0;
	FString ResponseBody;
	int32 WillRetryNotices = 0;
	int32 ProcessCalls = 0;
	// Set before the task is queued for that product user.
	QNV_ProductUserId ProductUser = nullptr;

private:
	void OnComplete(const TStrongPtr<IHttpResponse>& Response, bool bSucceeded)
	{
		HttpStatus = Response ? Response->GetResponseCode() : 0;
		ResponseBody = Response ? Response->GetContentAsString() : FString();
		const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
		if (Pinned)
		{
			Pinned->RecordHttpCompleteEvent(ServiceName, FString(u"Test"), HttpStatus, FString(bSucceeded ? u"success" : u"failure"));
		}
		if (!WasCancelRequested() && bSucceeded && HttpStatus >= 200 && HttpStatus <= 206)
		{
			FinishRequest();
			SetState(EBackendTaskState::Succeeded);
			return;
		}
		if (ProductUser && !WasCancelRequested())
		{
			QNV_EResult Code = QNV_UnexpectedError;
			FString ErrorText;
			ClassifyBackendResponse(u"TestService", u"Test", bSucceeded ? Response : TStrongPtr<IHttpResponse>(), Code, ErrorText);
			if (Pinned)
			{
				Pinned->BroadcastProductUserResult(ProductUser, Code);
			}
			FinishWithResult(Code);
			return;
		}
		FinishWithResult(!bSucceeded || !Response ? QNV_NoConnection : QNV_UnexpectedError);
	}

	TWeakRef<IPlatformInterface> Platform;
	FString ServiceName;
	FString Route;
	FCompletion Completion;
};
} // namespace PlatformFakes
