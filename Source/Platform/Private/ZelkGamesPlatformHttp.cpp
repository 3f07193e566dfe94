// The platform's side of every backend request: the retrying request made with its service's
// settings, the base URL by service name, the retry and completion analytics events, and the
// finished requests it keeps a tick or two before freeing them. Ticking thread only.
#include "Platform/ZelkGamesPlatform.h"

#include "HttpModule.h"
#include "Logging/CoreLogChannels.h"
#include "OnlineRetryManager.h"
#include "RetryableHttpRequest.h"

namespace Zelk::Farlink
{
void FZelkGamesPlatform::RetireRequest(TStrongPtr<IHttpRequest>&& Request)
{
	if (!Request)
	{
		return;
	}
	if (!bInitialized)
	{
		// Nothing ticks to free it later.
		Request.Reset();
		return;
	}
	if (RetiredRequests.IsEmpty())
	{
		RetiredRequestsTicks = 0;
	}
	RetiredRequests.Add(std::move(Request));
}

void FZelkGamesPlatform::FreeRetiredRequests()
{
	if (RetiredRequests.IsEmpty())
	{
		return;
	}
	// Freeing a finished request (the retrying wrapper, the HTTP request, its response and
	// transport) costs about as much as the rest of its completion. The tick that completes a task
	// and the next, which delivers its callback, leave it; it goes on a tick while other requests
	// are out (the tick waits for the network then), and at the latest on the second tick after it
	// came, so a finished request outlives its task by at most two ticks.
	if (RetiredRequestsTicks < 2 && !(RetryManager && RetryManager->HasEntries()))
	{
		++RetiredRequestsTicks;
		return;
	}
	// Freed out of the list, whose block the next requests reuse (as the spare's, in turn).
	TArray<TStrongPtr<IHttpRequest>> Freed = std::move(RetiredRequests);
	RetiredRequests = std::move(SpareRetiredRequests);
	RetiredRequestsTicks = 0;
	Freed.Reset();
	SpareRetiredRequests = std::move(Freed);
}

TStrongPtr<IHttpRequest> FZelkGamesPlatform::CreateHttpRequest(FStringView ServiceName, FStringView OperationName)
{
	FHttpModule* Module = GetHttpModule();
	if (!RetryManager || !Module)
	{
		// After the library's shutdown there is no HTTP module: the task's request build fails.
		return TStrongPtr<IHttpRequest>();
	}
	(void)OperationName;
	// The service's own settings, read in place (GetHttpRetrySettings hands out a copy, and the
	// wrapper copies them again): every backend request is made here.
	const FHttpRequestRetrySettings NoSettings;
	const FHttpRequestRetrySettings* Found = FindHttpRetrySettings(ServiceName);
	const FHttpRequestRetrySettings& Settings = Found ? *Found : NoSettings;
	TStrongPtr<IHttpRequest> Inner = Module->CreateRequest();
	return FRetryableHttpRequest::Make(*RetryManager, std::move(Inner), Settings.RetryLimit, Settings.RetryTimeout,
		Settings.RetryResponseCodes, Settings.RetryVerbs, Settings.AltDomains, Settings.BackoffMaxSeconds, Settings.BackoffBase,
		Settings.BackoffExponentBias, Settings.JitterMin, Settings.JitterMax);
}

void FZelkGamesPlatform::RecordHttpRetryEvent(const FString& ServiceName, const FString& OperationName)
{
	IAnalyticsComponent* Analytics = dynamic_cast<IAnalyticsComponent*>(AnalyticsClientPtr.Get());
	if (!Analytics)
	{
		return;
	}
	TArray<FEventAttribute> Attributes;
	Attributes.Add(FEventAttribute(FString(u"ServiceName"), ServiceName));
	Attributes.Add(FEventAttribute(FString(u"OperationName"), OperationName));
	Analytics->RecordEvent(FString(u"DEVERE.HTTP.Retry"), Attributes, true, 0);
}

void FZelkGamesPlatform::RecordHttpCompleteEvent(FStringView ServiceName, FStringView OperationName, int32 HttpStatusCode,
	FStringView StatusText)
{
	const auto Build = [&](TArray<FEventAttribute>& Attributes) {
		Attributes.Reserve(4);
		Attributes.Add(FEventAttribute(FString(u"ServiceName"), FString(ServiceName.GetData(), ServiceName.Len())));
		Attributes.Add(FEventAttribute(FString(u"OperationName"), FString(OperationName.GetData(), OperationName.Len())));
		Attributes.Add(FEventAttribute(FString(u"HttpStatusCode"), HttpStatusCode));
		Attributes.Add(FEventAttribute(FString(u"StatusText"), FString(StatusText.GetData(), StatusText.Len())));
	};
	if (bCompleteEventTaken.exchange(true, std::memory_order_acquire))
	{
		IAnalyticsComponent* Analytics = dynamic_cast<IAnalyticsComponent*>(AnalyticsClientPtr.Get());
		if (!Analytics)
		{
			return;
		}
		TArray<FEventAttribute> Attributes;
		Build(Attributes);
		Analytics->RecordEvent(FString(u"DEVERE.HTTP.Complete"), Attributes, true, 0);
		return;
	}
	// This runs for every backend request: the component's downcast is kept while it stays the
	// same, the names are made once, the values written over the last event's (the texts keep
	// their blocks).
	IAnalyticsComponent* Analytics = CompleteEventAnalyticsCast.Of(AnalyticsClientPtr);
	if (!Analytics)
	{
		bCompleteEventTaken.store(false, std::memory_order_release);
		return;
	}
	if (CompleteEventAttributes.IsEmpty())
	{
		CompleteEventName = FString(u"DEVERE.HTTP.Complete");
		Build(CompleteEventAttributes);
	}
	else
	{
		const auto Overwrite = [](FString& Text, FStringView With) {
			Text.GetCharArray().Reset();
			Text.AppendChars(With.GetData(), With.Len());
		};
		Overwrite(CompleteEventAttributes[0].Value, ServiceName);
		Overwrite(CompleteEventAttributes[1].Value, OperationName);
		CompleteEventAttributes[2].Value.GetCharArray().Reset();
		CompleteEventAttributes[2].Value.AppendInt(HttpStatusCode);
		Overwrite(CompleteEventAttributes[3].Value, StatusText);
	}
	Analytics->RecordEvent(CompleteEventName, CompleteEventAttributes, true, 0);
	bCompleteEventTaken.store(false, std::memory_order_release);
}

FString FZelkGamesPlatform::GetBaseURL(FStringView ServiceName, FStringView OperationName) const
{
	(void)OperationName;
	if (const TMapPair<FString, TStrongPtr<IHttpComponent>>* Service = FindService(ServiceName))
	{
		// The name as registered, which the component's own look-up equals.
		return Service->Value->GetBaseURL(Service->Key);
	}
	QNV_LOG(LogQNV, Warning, u"ZelkGamesPlatform::GetBaseURL(%.*s) service name not found.", ServiceName.Len(), ServiceName.GetData());
	// No text that could pass for a host: a request to the route alone has no scheme, and the HTTP
	// module refuses it before anything is resolved or sent.
	return FString();
}

const TMapPair<FString, TStrongPtr<IHttpComponent>>* FZelkGamesPlatform::FindService(FStringView ServiceName) const
{
	const int32 Slot = ServiceConfigs.FindSlotByHashAs(TKeyTraits<FString>::Hash(ServiceName), ServiceName);
	return Slot == -1 ? nullptr : &ServiceConfigs[Slot];
}

const FHttpRequestRetrySettings* FZelkGamesPlatform::FindHttpRetrySettings(FStringView ServiceName) const
{
	const TMapPair<FString, TStrongPtr<IHttpComponent>>* Service = FindService(ServiceName);
	return Service ? &Service->Value->GetHttpRetrySettings(Service->Key) : nullptr;
}

FHttpRequestRetrySettings FZelkGamesPlatform::GetHttpRetrySettings(const FString& ServiceName, const FString& OperationName) const
{
	(void)OperationName;
	const FHttpRequestRetrySettings* Found = FindHttpRetrySettings(ServiceName);
	return Found ? *Found : FHttpRequestRetrySettings();
}
} // namespace Zelk::Farlink
