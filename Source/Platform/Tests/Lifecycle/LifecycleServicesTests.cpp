// What QNV_Initialize sets up and the teardown takes down again: the allocator, the configuration,
// the log bridge, the account-id registry, the modules and the core's notifications.
#include "CapturedLogLines.h"
#include "HAL/Heap.h"
#include "HttpManager.h"
#include "HttpModule.h"
#include "Internationalization/CoreTextTable.h"
#include "Internationalization/Text.h"
#include "Internationalization/TextLocalizationManager.h"
#include "LifecycleTestSupport.h"
#include "LogBridge.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/CommandLine.h"
#include "Misc/ConfigCache.h"
#include "String/FString.h"
#include "Misc/CoreLifecycleDelegates.h"
#include "Modules/ModuleManager.h"
#include "PlatformCryptoModules.h"
#include "TrackingAllocator.h"

#include <gmock/gmock.h>
#include <curl/curl.h>
#include <libwebsockets.h>

#include <string>
#include <vector>

using Zelk::Farlink::ESdkLifecycle;

namespace
{
QNV_InitOptions TrackedOptions()
{
	QNV_InitOptions Options = ValidOptions();
	Options.AllocateFunction = &FTrackingAllocator::Allocate;
	Options.ReallocateFunction = &FTrackingAllocator::Reallocate;
	Options.ReleaseFunction = &FTrackingAllocator::Release;
	return Options;
}

bool IsLoaded(const char* Name)
{
	return FModuleManager::Get().HasLoadedModule(FInternedName::FromAnsi(Name));
}

FCoreLifecycleDelegates::FNotification::FDelegate MakeNotificationRecorder(std::vector<std::string>& Into, const char* Name)
{
	FCoreLifecycleDelegates::FNotification::FDelegate Delegate;
	Delegate.BindLambda([&Into, Name] { Into.push_back(Name); });
	return Delegate;
}

std::vector<std::string> ConfigValues(const TCHAR* Section, const TCHAR* Key)
{
	TArray<FString> Values;
	GConfig->GetArray(Section, Key, Values, GSdkIniName);
	std::vector<std::string> Result;
	for (const FString& Value : Values)
	{
		Result.push_back(Utf8Of(Value));
	}
	return Result;
}
} // namespace

// The application's functions see every request of the library from initialisation to exit, each
// by the library's rule, and are never handed a block they did not give out: not blocks taken
// before initialisation, not blocks of the C libraries, not blocks released after shutdown.
// libcurl's memory keeps to the C library.
TEST(LifecycleAllocator, AWholeCycleReleasesOnlyBlocksTheApplicationGaveOut)
{
	EXPECT_SCENARIO([] {
		FString TakenBefore(u"a text allocated before the library is initialised");
		const QNV_InitOptions Options = TrackedOptions();
		ASSERT_EQ(QNV_Initialize(&Options), QNV_Success);
		const uint64 AllocationsAfterInitialize = FTrackingAllocator::NumAllocationsOnThisThread();
		EXPECT_GT(AllocationsAfterInitialize, 0u);

		{
			FCapturedLogLines Log;
			QNV_LOG(LogQNV, Log, u"A line of %s with %d arguments", u"text", 2);
			EXPECT_TRUE(Log.Contains("LogQNV: Log: A line of text with 2 arguments")) << Log.Text();
		}
		TakenBefore = FString(u"replaced");

		const uint64 AllocationsBeforeCurl = FTrackingAllocator::NumAllocationsOnThisThread();
		CURL* Easy = curl_easy_init();
		ASSERT_NE(Easy, nullptr);
		curl_easy_setopt(Easy, CURLOPT_URL, "https://sdkconfig.qnv.invalid/sdk");
		EXPECT_EQ(FTrackingAllocator::NumAllocationsOnThisThread(), AllocationsBeforeCurl);
		curl_easy_cleanup(Easy);

		FString KeptPastShutdown(u"released after the library is shut down");
		EXPECT_EQ(QNV_Shutdown(), QNV_Success);
		const uint64 ReleasesBefore = FTrackingAllocator::NumReleasesOnThisThread();
		KeptPastShutdown = FString();
		EXPECT_EQ(FTrackingAllocator::NumReleasesOnThisThread(), ReleasesBefore + 1);

		EXPECT_EQ(FTrackingAllocator::NumForeignBlocks(), 0u);
		EXPECT_EQ(FTrackingAllocator::NumRuleBreaks(), 0u);
	});
}

// libwebsockets' allocator is one process-wide pointer without a count: a game's blocks taken
// before QNV_Initialize would reach the application's release function if the library changed it,
// and it cannot be put back (a null hook is called). The library leaves it alone.
TEST(LifecycleAllocator, LibwebsocketsKeepsItsOwnMemoryThroughTheLibrarysLife)
{
	EXPECT_SCENARIO([] {
		// Whether the call reached the application's functions on this thread.
		const auto ReachesTheApplication = [](void* Block, size_t Size, void*& OutBlock) {
			const uint64 Before = FTrackingAllocator::NumAllocationsOnThisThread() + FTrackingAllocator::NumReleasesOnThisThread();
			OutBlock = lws_realloc(Block, Size, "game");
			return FTrackingAllocator::NumAllocationsOnThisThread() + FTrackingAllocator::NumReleasesOnThisThread() != Before;
		};
		void* TakenBefore = lws_realloc(nullptr, 64, "game");
		ASSERT_NE(TakenBefore, nullptr);
		const QNV_InitOptions Options = TrackedOptions();
		ASSERT_EQ(QNV_Initialize(&Options), QNV_Success);
		void* TakenDuring = nullptr;
		void* Freed = nullptr;
		EXPECT_FALSE(ReachesTheApplication(nullptr, 100, TakenDuring));
		EXPECT_FALSE(ReachesTheApplication(TakenBefore, 0, Freed));
		EXPECT_EQ(QNV_Shutdown(), QNV_Success);
		EXPECT_FALSE(ReachesTheApplication(TakenDuring, 0, Freed));
		EXPECT_EQ(FTrackingAllocator::NumForeignBlocks(), 0u);
	});
}

// libcurl's memory functions are process-wide, and its initialisation after its last cleanup puts
// back the C library's: a handle the game made while the library lived must still be freed by them
// once libcurl starts again after QNV_Shutdown. libcurl therefore never takes the library's memory.
TEST(LifecycleAllocator, AGameFreesItsLibcurlHandleAfterShutdownAndLibcurlsRestart)
{
	const auto CurlUseReachesTheApplication = [] {
		const uint64 Before = FTrackingAllocator::NumAllocationsOnThisThread();
		CURL* Easy = curl_easy_init();
		curl_easy_setopt(Easy, CURLOPT_URL, "https://game.invalid/x");
		curl_easy_cleanup(Easy);
		return FTrackingAllocator::NumAllocationsOnThisThread() != Before;
	};
	EXPECT_SCENARIO([&] {
		const QNV_InitOptions Options = TrackedOptions();
		ASSERT_EQ(QNV_Initialize(&Options), QNV_Success);
		EXPECT_FALSE(CurlUseReachesTheApplication());
		CURL* MadeBetween = curl_easy_init();
		ASSERT_NE(MadeBetween, nullptr);
		curl_easy_setopt(MadeBetween, CURLOPT_URL, "https://game.invalid/kept");
		EXPECT_EQ(QNV_Shutdown(), QNV_Success);
		ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
		curl_easy_cleanup(MadeBetween);
		EXPECT_FALSE(CurlUseReachesTheApplication());
		curl_global_cleanup();
		EXPECT_EQ(FTrackingAllocator::NumForeignBlocks(), 0u);
	});
	// A game that initialised libcurl first keeps it as it was, through and after the library's life.
	EXPECT_SCENARIO([&] {
		ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
		const QNV_InitOptions Options = TrackedOptions();
		ASSERT_EQ(QNV_Initialize(&Options), QNV_Success);
		CURL* MadeBetween = curl_easy_init();
		ASSERT_NE(MadeBetween, nullptr);
		EXPECT_FALSE(CurlUseReachesTheApplication());
		EXPECT_EQ(QNV_Shutdown(), QNV_Success);
		curl_easy_cleanup(MadeBetween);
		EXPECT_FALSE(CurlUseReachesTheApplication());
		curl_global_cleanup();
		EXPECT_EQ(FTrackingAllocator::NumForeignBlocks(), 0u);
	});
}

TEST(LifecycleAllocator, WithoutMemoryFunctionsTheCLibraryServes)
{
	EXPECT_SCENARIO([] {
		const QNV_InitOptions Options = ValidOptions();
		ASSERT_EQ(QNV_Initialize(&Options), QNV_Success);
		ASSERT_NE(GAllocator, nullptr);
		void* Block = FHeap::Malloc(40, 64);
		ASSERT_NE(Block, nullptr);
		EXPECT_EQ(reinterpret_cast<UPTRINT>(Block) % 64, 0u);
		FHeap::Free(Block);
		EXPECT_EQ(QNV_Shutdown(), QNV_Success);
		EXPECT_NE(GAllocator, nullptr);
	});
}

TEST(LifecycleServices, InitializeBuildsTheConfigurationFromTheEmbeddedDefaults)
{
	EXPECT_SCENARIO([] {
		const QNV_InitOptions Options = ValidOptions();
		ASSERT_EQ(QNV_Initialize(&Options), QNV_Success);
		ASSERT_NE(GConfig, nullptr);
		EXPECT_TRUE(GConfig->IsReady());
		EXPECT_EQ(Utf8Of(GSdkIniName), "DEVERE.ini");

		struct FRow
		{
			const TCHAR* Section;
			const TCHAR* Key;
			std::vector<std::string> Values;
		};
		const FRow Rows[] = {
			{u"HTTP", u"bEnableHttp", {"true"}},
			{u"HTTP", u"HttpReceiveTimeout", {"30"}},
			{u"HTTP", u"HttpConnectionTimeout", {"60"}},
			{u"HTTP", u"HttpSendTimeout", {"30"}},
			{u"HTTP", u"MaxFlushTimeSeconds", {"3.0"}},
			{u"HTTP", u"HttpTimeout", {"30"}},
			{u"HTTP.Curl", u"bAllowSeekFunction", {"true"}},
			{u"RateLimiter.SDKConfigClient", u"MessageCount", {"300"}},
			{u"RateLimiter.SDKConfigClient", u"TimeIntervalInSeconds", {"60.0"}},
			{u"RateLimiter.SDKConfigClient.Operations", u"MessageCount", {"300"}},
			{u"RateLimiter.SDKConfigClient.Operations", u"TimeIntervalInSeconds", {"60.0"}},
			{u"RateLimiter.SDKConfigClient.Operations", u"Operation", {"RequestUpdate"}},
			{u"RateLimiter.AuthClient", u"MessageCount", {"300"}},
			{u"RateLimiter.AuthClient", u"TimeIntervalInSeconds", {"60.0"}},
			{u"RateLimiter.AuthClient.Operations", u"MessageCount", {"300"}},
			{u"RateLimiter.AuthClient.Operations", u"TimeIntervalInSeconds", {"60.0"}},
			{u"RateLimiter.AuthClient.Operations", u"Operation", {"GenerateUserAuth", "VerifyAuth", "GenerateClientAuth"}},
			{u"SDKConfigClient", u"HttpRetryResponseCodes", {"429", "503", "504"}},
			{u"SDKConfigClient", u"ClientRemoteDataDisabled", {"SDKConfigClient"}},
			{u"SDKConfigClient", u"ServiceRemoteDataDisabled", {"SDKConfigService"}},
			{u"SDKAnalytics", u"UploadType", {"sdkevents"}},
		};
		for (const FRow& Row : Rows)
		{
			EXPECT_EQ(ConfigValues(Row.Section, Row.Key), Row.Values) << Utf8Of(Row.Section) << "/" << Utf8Of(Row.Key);
		}

		// The base URLs: absolute HTTPS URLs, unquoted, with the service's fixed path.
		const struct
		{
			const TCHAR* Section;
			std::string Path;
		} Urls[] = {{u"SDKConfig", "/sdk"}, {u"SDKConfig GameDev", "/sdk"}, {u"SDKAnalytics", "/telemetry/data/"}};
		for (const auto& Url : Urls)
		{
			const std::vector<std::string> Values = ConfigValues(Url.Section, u"BaseUrl");
			ASSERT_EQ(Values.size(), 1u) << Utf8Of(Url.Section);
			EXPECT_THAT(Values[0], ::testing::MatchesRegex("https://[a-z0-9.-]+" + Url.Path)) << Utf8Of(Url.Section);
		}
		EXPECT_TRUE(ConfigValues(u"DEVERE", u"ShutdownTimeoutSec").empty());

		// Tests against a local server point the services at it by combining text into the ini.
		GConfig->FindConfigFile(GSdkIniName)->CombineText(u"[SDKConfig]\nBaseUrl=\"http://127.0.0.1:8080/sdk\"\n");
		EXPECT_EQ(ConfigValues(u"SDKConfig", u"BaseUrl"), std::vector<std::string>{"http://127.0.0.1:8080/sdk"});

		EXPECT_EQ(QNV_Shutdown(), QNV_Success);
		EXPECT_EQ(GConfig, nullptr);
		EXPECT_TRUE(GSdkIniName.IsEmpty());
	});
}

// The library's own command line is the empty one, set only when the host set none before: a
// switch the host gave (analytics without caching, say) still holds after the library started.
TEST(LifecycleServices, InitializeSetsTheEmptyCommandLineOnlyWhenTheHostSetNone)
{
	EXPECT_SCENARIO([] {
		const QNV_InitOptions Options = ValidOptions();
		ASSERT_EQ(QNV_Initialize(&Options), QNV_Success);
		EXPECT_TRUE(FProcessCommandLine::IsInitialized());
		EXPECT_EQ(Utf8Of(FString(FProcessCommandLine::Get())), "");
		EXPECT_EQ(QNV_Shutdown(), QNV_Success);
	});
	EXPECT_SCENARIO([] {
		FProcessCommandLine::Set(u"-ANALYTICSDISABLECACHING LOGFLUSHINTERVAL=0.5");
		const QNV_InitOptions Options = ValidOptions();
		ASSERT_EQ(QNV_Initialize(&Options), QNV_Success);
		EXPECT_TRUE(FProcessCommandLineArgs::HasSwitch(u"ANALYTICSDISABLECACHING"));
		FString Interval;
		EXPECT_TRUE(FProcessCommandLineArgs::GetValue(u"LOGFLUSHINTERVAL=", Interval, true));
		EXPECT_EQ(Utf8Of(Interval), "0.5");
		EXPECT_EQ(QNV_Shutdown(), QNV_Success);
		// Shutting down leaves it too: it is never cleared.
		EXPECT_TRUE(FProcessCommandLineArgs::HasSwitch(u"ANALYTICSDISABLECACHING"));
	});
}

TEST(LifecycleServices, InitializeStartsAndTheTeardownEndsTheProcessWideServices)
{
	EXPECT_SCENARIO([] {
		std::vector<std::string> Notifications;
		FCoreLifecycleDelegates::OnStartup().Add(MakeNotificationRecorder(Notifications, "startup"));
		FCoreLifecycleDelegates::OnPreShutdown().Add(MakeNotificationRecorder(Notifications, "preshutdown"));
		FCoreLifecycleDelegates::OnShutdown().Add(MakeNotificationRecorder(Notifications, "shutdown"));

		const QNV_InitOptions Options = ValidOptions();
		ASSERT_EQ(QNV_Initialize(&Options), QNV_Success);
		EXPECT_EQ(Notifications, std::vector<std::string>{"startup"});
		EXPECT_EQ(GetLogBridgeState(), ELogBridgeState::Ready);
		EXPECT_NE(FAccountIdRegistry::Get(), nullptr);
		EXPECT_TRUE(IsLoaded("HTTP"));
		EXPECT_TRUE(IsLoaded("PlatformCrypto"));
		EXPECT_NE(dynamic_cast<IPlatformCrypto*>(FModuleManager::Get().LoadModule(FInternedName::FromAnsi("PlatformCrypto"))),
			nullptr);
		EXPECT_EQ(Utf8Of(LoadHttpModule()->GetHttpManager()->CreateCorrelationId()).rfind("QNV-", 0), 0u);

		FCapturedLogLines Log;
		EXPECT_EQ(QNV_Shutdown(), QNV_Success);
		EXPECT_EQ(Notifications, (std::vector<std::string>{"startup", "preshutdown", "shutdown"}));
		EXPECT_EQ(GetLogBridgeState(), ELogBridgeState::Destroyed);
		EXPECT_EQ(FAccountIdRegistry::Get(), nullptr);
		EXPECT_FALSE(IsLoaded("HTTP"));
		EXPECT_FALSE(IsLoaded("PlatformCrypto"));
		EXPECT_NE(Log.Text().find("Shutting down and abandoning module PlatformCrypto ("), std::string::npos) << Log.Text();
	});
}

// Texts made during the library's life (the core words through ToBool) go with the teardown; a core
// error text made after it is a plain text of its source and reaches no destroyed table.
TEST(LifecycleServices, TextsAreTornDownAndCoreTextsStillWorkAfterShutdown)
{
	EXPECT_SCENARIO([] {
		const QNV_InitOptions Options = ValidOptions();
		ASSERT_EQ(QNV_Initialize(&Options), QNV_Success);
		EXPECT_TRUE(FString(u"Yes").ToBool());
		EXPECT_FALSE(FString(u"False").ToBool());
		EXPECT_NE(FCoreTextTable::EnsureCreated(nullptr), nullptr);
		EXPECT_EQ(QNV_Shutdown(), QNV_Success);

		EXPECT_EQ(FCoreTextTable::EnsureCreated(nullptr), nullptr);
		EXPECT_EQ(FTextLocalizationManager::Get(), nullptr);
		EXPECT_TRUE(FString(u"true").ToBool());
		const FText Late = FText::MakeLocalized(u"Unrecognized token '{0}' at character {1}", u"ExpressionParser",
												u"LexicalError");
		EXPECT_EQ(Utf8Of(Late.ToString()), "Unrecognized token '{0}' at character {1}");
	});
}

// A crypto module that cannot be made ends the initialisation with the module manager's reason.
TEST(LifecycleServices, ACryptoModuleThatFailsToLoadEndsTheLibrary)
{
	EXPECT_SCENARIO([] {
		RegisterPlatformCryptoModules();
		FModuleInitializer Failing;
		Failing.BindLambda([]() -> IEngineModule* { return nullptr; });
		FModuleManager::Get().AddModuleInitializer(FDeferredName("PlatformCrypto"), Failing);

		FCapturedLogLines Log;
		const QNV_InitOptions Options = ValidOptions();
		EXPECT_EQ(QNV_Initialize(&Options), QNV_UnexpectedError);
		EXPECT_TRUE(Log.Contains("LogQNV: Error: InitCrypto failed to load module with 4")) << Log.Text();
		EXPECT_EQ(LifecycleState(), ESdkLifecycle::ShutDown);
		EXPECT_EQ(GConfig, nullptr);
		EXPECT_EQ(FAccountIdRegistry::Get(), nullptr);
		EXPECT_EQ(QNV_Initialize(&Options), QNV_AlreadyConfigured);
	});
}

// The registry is made once per process; finding it made already is a failure past installation.
TEST(LifecycleServices, AnAccountIdRegistryMadeBeforeEndsTheLibrary)
{
	EXPECT_SCENARIO([] {
		ASSERT_TRUE(FAccountIdRegistry::Create());
		const QNV_InitOptions Options = ValidOptions();
		EXPECT_EQ(QNV_Initialize(&Options), QNV_AlreadyConfigured);
		EXPECT_EQ(LifecycleState(), ESdkLifecycle::ShutDown);
		EXPECT_EQ(FAccountIdRegistry::Get(), nullptr);
		EXPECT_EQ(QNV_Shutdown(), QNV_UnexpectedError);
	});
}
