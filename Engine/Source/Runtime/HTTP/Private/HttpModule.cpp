#include "HttpModule.h"
#include "EngineBuildText.h"

#include "HAL/PlatformMisc.h"
#include "HAL/PlatformProcess.h"
#include "Http/UrlUtilities.h"
#include "HttpManager.h"
#include "HttpText.h"
#include "Linux/CurlHttpFields.h"
#include "Linux/CurlHttpRequest.h"
#include "Linux/CurlHttpThread.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/CommandLine.h"
#include "Misc/ConfigCache.h"
#include "Misc/SdkVersion.h"
#include "String/CharConversion.h"
#include "Modules/ModuleManager.h"
#include "NullHttpRequest.h"
#include "SslModule.h"

#include <atomic>

namespace
{
std::atomic<FHttpModule*> GStartedHttpModule{nullptr};
// Set by a shut-down, cleared by the next start: a late call (a request cancelled or finished after
// the library shut down) must not load the module again.
std::atomic<bool> GHttpModuleShutDown{false};

// The default user agent; empty outside start-up .. shut-down.
FString GDefaultUserAgent;

// The name of this platform in the user agent.
constexpr TCHAR PlatformName[] = u"Linux";

struct FHttpModuleRegistrant
{
	IEngineModule* InitializeModule() { return new FHttpModule(); }
};

// Replaces the placeholder that the core registers under the name, once per process.
void RegisterHttpModuleInitializer()
{
	static FHttpModuleRegistrant Registrant;
	static const bool bRegistered = [] {
		FModuleInitializer Initializer;
		Initializer.BindRaw(&Registrant, &FHttpModuleRegistrant::InitializeModule);
		FModuleManager::Get().AddModuleInitializer(FDeferredName("HTTP"), Initializer);
		return true;
	}();
	(void)bRegistered;
}

// A part of the user agent: no spaces, and "/" (the separator of name and version) becomes "+".
FString EscapeUserAgentPart(const FString& Part)
{
	FString Escaped = Part.Replace(u" ", u"", ESearchCase::CaseSensitive);
	Escaped.ReplaceCharInPlace(u'/', u'+');
	return Escaped;
}

FString BuildVersionText()
{
	return GetEngineBuildText();
}

bool IsDomainOrSubdomain(const FString& Domain, const FString& Entry)
{
	FString Allowed = Entry;
	Allowed.RemoveFromStart(u".");
	if (Allowed.IsEmpty())
	{
		return false;
	}
	// FString equality and EndsWith ignore ASCII case.
	return Domain == Allowed || Domain.EndsWith(u"." + Allowed);
}
} // namespace

FHttpModule::FHttpModule() = default;

FHttpModule::~FHttpModule()
{
	if (!bStarted)
	{
		return;
	}
	// Destroyed without a shut-down: the process is exiting and the log categories may be gone
	// already. Nothing is flushed and no handler runs; the I/O thread is stopped and joined so that
	// it touches nothing after this.
	FPlatformProcess::GetShouldLaunchUrlDelegate().Unbind();
	bStarted = false;
	if (IoThread)
	{
		IoThread->StopAndWait();
		IoThread.reset();
	}
	HttpManager.reset();
	FHttpModule* Expected = this;
	if (GStartedHttpModule.compare_exchange_strong(Expected, nullptr, std::memory_order_acq_rel))
	{
		GHttpModuleShutDown.store(true, std::memory_order_release);
	}
}

void FHttpModule::OnStartup()
{
	GStartedHttpModule.store(this, std::memory_order_release);
	GHttpModuleShutDown.store(false, std::memory_order_release);
	bStarted = true;

	HttpTimeout = 300.0f;
	bUseNullHttp = false;
	AllowedDomains.Reset();
	ReloadHttpConfig();
	// Whom the library trusts is read once, from the settings the process started with, never from
	// configuration applied later (ReloadHttpConfig): a fetched document must not change it.
	FString ConfiguredCaFile;
	if (GConfig != nullptr && GConfig->GetString(u"HTTP", u"CaCertificateFile", ConfiguredCaFile, GSdkIniName)
		&& !ConfiguredCaFile.IsEmpty())
	{
		SetCaCertificateFile(ConfiguredCaFile);
	}

	FString CommandLineProxy;
	if (FProcessCommandLine::IsInitialized() && FProcessCommandLineArgs::GetValue(u"httpproxy=", CommandLineProxy, false))
	{
		ProxyAddress = CommandLineProxy;
	}
	else if (GConfig == nullptr || !GConfig->GetString(u"HTTP", u"HttpProxyAddress", ProxyAddress, GSdkIniName))
	{
		ProxyAddress = FString();
	}

	GDefaultUserAgent = FString::Printf(u"%s/%s %s/%s", *EscapeUserAgentPart(u"DEVERE"),
		*EscapeUserAgentPart(BuildVersionText()), *EscapeUserAgentPart(PlatformName),
		*EscapeUserAgentPart(GetIOSVersionString()));

	LoadSslModule();

	HttpManager = std::make_unique<FHttpManager>();
	FPlatformProcess::GetShouldLaunchUrlDelegate().BindLambda([](const TCHAR* Url) { return CanLaunchUrl(Url); });
}

void FHttpModule::OnShutdown()
{
	if (!bStarted)
	{
		return;
	}
	FPlatformProcess::GetShouldLaunchUrlDelegate().Unbind();
	if (HttpManager)
	{
		HttpManager->Flush(true);
		HttpManager.reset();
	}
	bStarted = false;
	if (IoThread)
	{
		IoThread->StopAndWait();
		IoThread.reset();
	}
	GDefaultUserAgent = FString();
	FHttpModule* Expected = this;
	if (GStartedHttpModule.compare_exchange_strong(Expected, nullptr, std::memory_order_acq_rel))
	{
		GHttpModuleShutDown.store(true, std::memory_order_release);
	}
}

void FHttpModule::ReloadHttpConfig()
{
	if (GConfig == nullptr)
	{
		return;
	}
	// The idle limit reaches the transport in whole milliseconds: past a day it is no limit worth
	// keeping, and a value that is not a number (or beyond the integer range) would fail every
	// request. Zero or below stays "no limit".
	constexpr float MaxHttpTimeoutSeconds = 86400.0f;
	float ConfiguredTimeout = HttpTimeout;
	GConfig->GetFloat(u"HTTP", u"HttpTimeout", ConfiguredTimeout);
	if (ConfiguredTimeout <= MaxHttpTimeoutSeconds)
	{
		HttpTimeout = ConfiguredTimeout;
	}
	else
	{
		QNV_LOG(LogHttp, Warning, u"[HTTP] HttpTimeout %f is out of range (at most %f): keeping %f", static_cast<double>(ConfiguredTimeout),
			static_cast<double>(MaxHttpTimeoutSeconds), static_cast<double>(HttpTimeout));
	}
	GConfig->GetBool(u"HTTP", u"bUseNullHttp", bUseNullHttp, GSdkIniName);
	TArray<FString> Domains;
	if (GConfig->GetArray(u"HTTP", u"AllowedDomains", Domains, GSdkIniName) > 0)
	{
		AllowedDomains = std::move(Domains);
	}
}

const FString& FHttpModule::GetDefaultUserAgent() const
{
	return GDefaultUserAgent;
}

TStrongPtr<IHttpRequest> FHttpModule::CreateRequest()
{
	LoadSslModule();
	if (bUseNullHttp)
	{
		TStrongPtr<FNullHttpRequest> Request = MakeStrong<FNullHttpRequest>(HttpTimeout);
		Request->SetSelf(Request);
		return Request;
	}
	TStrongPtr<FCurlHttpRequest> Request = MakeStrong<FCurlHttpRequest>(HttpTimeout);
	Request->SetSelf(Request);
	return Request;
}

bool FHttpModule::IsUrlDomainAllowed(const FString& Url) const
{
	return IsUrlDomainInAllowList(Url, AllowedDomains);
}

bool IsUrlDomainInAllowList(const FString& Url, const TArray<FString>& AllowedDomains)
{
	if (AllowedDomains.IsEmpty())
	{
		return true;
	}
	const FString Domain = GetUrlDomain(Url);
	for (const FString& Entry : AllowedDomains)
	{
		if (IsDomainOrSubdomain(Domain, Entry))
		{
			return true;
		}
	}
	return false;
}

void FHttpModule::SetCaCertificateFile(const FString& Path)
{
	CaCertificateFile = Path;
	CaCertificateFileUtf8 = CurlHttpFields::ToUtf8(Path);
}

FCurlHttpThread* FHttpModule::GetIoThread()
{
	if (!bStarted)
	{
		return IoThread.get();
	}
	if (!IoThread)
	{
		std::unique_ptr<FCurlHttpThread> Thread = std::make_unique<FCurlHttpThread>();
		if (!Thread->Start())
		{
			return nullptr;
		}
		IoThread = std::move(Thread);
	}
	return IoThread.get();
}

FHttpModule* GetHttpModule()
{
	if (FHttpModule* Started = GStartedHttpModule.load(std::memory_order_acquire))
	{
		return Started;
	}
	if (GHttpModuleShutDown.load(std::memory_order_acquire))
	{
		return nullptr;
	}
	return LoadHttpModule();
}

FHttpModule* LoadHttpModule()
{
	if (FHttpModule* Started = GStartedHttpModule.load(std::memory_order_acquire))
	{
		return Started;
	}
	RegisterHttpModuleInitializer();
	FModuleManager::Get().LoadModule(FInternedName::FromAnsi("HTTP"));
	return GStartedHttpModule.load(std::memory_order_acquire);
}

bool CanLaunchUrl(const TCHAR* Url)
{
	const FString Text(Url != nullptr ? Url : u"");
	const FString Scheme = GetUrlScheme(Text);
	if (Scheme.IsEmpty())
	{
		return true;
	}
	// FString equality ignores ASCII case.
	if (Scheme == FString(u"http") || Scheme == FString(u"https"))
	{
		// Without the module the allow-list cannot be read: nothing unchecked is let through.
		const FHttpModule* Module = GetHttpModule();
		return Module != nullptr && Module->IsUrlDomainAllowed(Text);
	}
	return true;
}

FString GetEngineBuildText()
{
	FString Version(FNarrowToWide(GSdkVersionText).Get());
	Version.ReplaceInPlace(u"-", u"-CL-");
	FString Text(u"++DEVERE+Release-");
	Text += Version;
	return Text;
}
