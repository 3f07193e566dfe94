#include "Backend/DefaultBackendHeaders.h"

#include "HttpManager.h"
#include "HttpModule.h"
#include "Misc/SdkVersion.h"
#include "Platform/PlatformInterface.h"

#include <cstring>

namespace Zelk::Farlink
{
namespace
{
FString NewCorrelationId(const TStrongPtr<IPlatformInterface>& Platform)
{
	const FHttpModule* Module = GetHttpModule();
	if (const FHttpManager* Manager = Module ? Module->GetHttpManager() : nullptr)
	{
		return Manager->CreateCorrelationId();
	}
	return Platform ? Platform->GenerateGuidText() : FString();
}

FString SdkVersionHeaderValue()
{
	FString Version;
	Version.AppendAnsiChars(GSdkVersionText, static_cast<int32>(std::strlen(GSdkVersionText)));
	return Version;
}
} // namespace

void BuildDefaultBackendHeaders(TArray<FBackendHeader>& OutHeaders, const TStrongPtr<IPlatformInterface>& Platform)
{
	OutHeaders = TArray<FBackendHeader>();
	OutHeaders.Add(FBackendHeader{FString(u"X-Zelk-Correlation-ID"), NewCorrelationId(Platform)});
	OutHeaders.Add(FBackendHeader{FString(u"User-Agent"), Platform ? Platform->GetUserAgent() : FString()});
	OutHeaders.Add(FBackendHeader{FString(u"X-QNV-Version"), SdkVersionHeaderValue()});
}

void ApplyDefaultBackendHeaders(const TStrongPtr<IPlatformInterface>& Platform, const TStrongPtr<IHttpRequest>& Request)
{
	if (!Request)
	{
		return;
	}
	// The same three headers as BuildDefaultBackendHeaders, in its order, each value made only when
	// the request lacks the header: this runs for every backend request, so the names and the
	// version text (fixed for the process) are made once.
	static const FString CorrelationName(u"X-Zelk-Correlation-ID");
	static const FString UserAgentName(u"User-Agent");
	static const FString VersionName(u"X-QNV-Version");
	static const FString VersionValue = SdkVersionHeaderValue();
	if (Request->GetHeader(CorrelationName).IsEmpty())
	{
		Request->SetHeader(*CorrelationName, NewCorrelationId(Platform));
	}
	if (Request->GetHeader(UserAgentName).IsEmpty())
	{
		Request->SetHeader(*UserAgentName, Platform ? FString(Platform->GetUserAgent()) : FString());
	}
	if (Request->GetHeader(VersionName).IsEmpty())
	{
		Request->SetHeader(*VersionName, FString(VersionValue));
	}
}

void SendWithDefaultHeaders(const TWeakRef<IPlatformInterface>& Platform, const TStrongPtr<IHttpRequest>& Request)
{
	ApplyDefaultBackendHeaders(Platform.Acquire(), Request);
	// Held: a refused start completes the request inside the call, which releases it.
	const TStrongPtr<IHttpRequest> Sending = Request;
	Sending->ProcessRequest();
}
} // namespace Zelk::Farlink
