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
} // namespace

void BuildDefaultBackendHeaders(TArray<FBackendHeader>& OutHeaders, const TStrongPtr<IPlatformInterface>& Platform)
{
	OutHeaders = TArray<FBackendHeader>();
	OutHeaders.Add(FBackendHeader{FString(u"X-Zelk-Correlation-ID"), NewCorrelationId(Platform)});
	OutHeaders.Add(FBackendHeader{FString(u"User-Agent"), Platform ? Platform->GetUserAgent() : FString()});
	FString Version;
	Version.AppendAnsiChars(GSdkVersionText, static_cast<int32>(std::strlen(GSdkVersionText)));
	OutHeaders.Add(FBackendHeader{FString(u"X-QNV-Version"), Version});
}

void ApplyDefaultBackendHeaders(const TStrongPtr<IPlatformInterface>& Platform, const TStrongPtr<IHttpRequest>& Request)
{
	if (!Request)
	{
		return;
	}
	TArray<FBackendHeader> Headers;
	BuildDefaultBackendHeaders(Headers, Platform);
	for (const FBackendHeader& Header : Headers)
	{
		if (Request->GetHeader(Header.Name).IsEmpty())
		{
			Request->SetHeader(Header.Name, Header.Value);
		}
	}
}
} // namespace Zelk::Farlink
