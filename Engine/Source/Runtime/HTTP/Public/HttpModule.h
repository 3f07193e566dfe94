// FHttpModule: the engine module named "HTTP", the only maker of HTTP requests (CreateRequest). It
// holds the section "HTTP" of the configuration (timeout, allowed domains, proxy, the offline
// request), builds the default user agent, owns the HTTP manager that ticks the requests, and
// installs the check the URL launcher asks before opening an address.
//
// On this platform the exchanges run on one I/O thread of the module, started with the first
// request that goes out and stopped at shut-down; everything else runs on the ticking thread.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "Http/HttpRequest.h"
#include "Modules/EngineModule.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"

#include <memory>
#include <string>

class FHttpManager;
class FCurlHttpThread;

class FHttpModule final : public IEngineModule
{
public:
	FHttpModule();
	~FHttpModule() override;

	void OnStartup() override;
	void OnShutdown() override;

	// A new request, not started: the offline FNullHttpRequest when "bUseNullHttp" is set, else the
	// request over the network, with the module's timeout. Loads the module "SSL".
	TStrongPtr<IHttpRequest> CreateRequest();

	// True when no allowed domains are configured, or when the URL's host is one of them or a name
	// below one of them (ignoring ASCII case).
	bool IsUrlDomainAllowed(const FString& Url) const;
	// The configured allow-list ("AllowedDomains"); empty when every domain is allowed.
	const TArray<FString>& GetAllowedDomains() const { return AllowedDomains; }

	// Reads "HttpTimeout", "bUseNullHttp" and "AllowedDomains" of section "HTTP"; an absent key (or
	// no configuration at all) leaves its field as it is, and so does an "HttpTimeout" past a day or
	// not a number (with a warning).
	void ReloadHttpConfig();

	// Null before start-up and after shut-down.
	FHttpManager* GetHttpManager() const { return HttpManager.get(); }
	// "DEVERE/<build version> Linux/<system version>"; empty outside start-up .. shut-down.
	const FString& GetDefaultUserAgent() const;
	const FString& GetProxyAddress() const { return ProxyAddress; }
	float GetHttpTimeout() const { return HttpTimeout; }

	// The file of certificate authorities that HTTPS requests started from now on trust instead of
	// the system's; empty (the default) for the system's. Start-up takes it from "CaCertificateFile"
	// of section "HTTP" when set; tests that talk to a local server may set it directly.
	void SetCaCertificateFile(const FString& Path);
	const FString& GetCaCertificateFile() const { return CaCertificateFile; }
	// The same path in UTF-8, as the transport takes it with every HTTPS request (made once).
	const std::string& GetCaCertificateFileUtf8() const { return CaCertificateFileUtf8; }

	// The module's I/O thread, started on first use; null after shut-down.
	FCurlHttpThread* GetIoThread();

private:
	float HttpTimeout = 300.0f;
	bool bUseNullHttp = false;
	TArray<FString> AllowedDomains;
	FString ProxyAddress;
	FString CaCertificateFile;
	std::string CaCertificateFileUtf8;
	std::unique_ptr<FHttpManager> HttpManager;
	std::unique_ptr<FCurlHttpThread> IoThread;
	bool bStarted = false;
};

// The started module. Before the module's first start the call loads it through the module
// manager; once the module has been shut down it answers null (until LoadHttpModule starts it
// again), so a request cancelled or finished late never brings the module back. Null also when the
// load failed.
FHttpModule* GetHttpModule();

// The started module, loading it through the module manager when it is not running (also after a
// shut-down); null when the load failed.
FHttpModule* LoadHttpModule();

// IsUrlDomainAllowed against a given allow-list: true when the list is empty, or when the URL's host
// is one of its entries or a name below one (a leading "." of an entry is ignored; ASCII case too).
bool IsUrlDomainInAllowList(const FString& Url, const TArray<FString>& AllowedDomains);

// The check the module installs into the URL launcher: false only for an http or https address
// whose host the allow-list refuses; an address without a scheme, or with another one, passes.
bool CanLaunchUrl(const TCHAR* Url);
