// A platform against the backend emulator, for the end-to-end test programs: the library
// initialised with a settings file that points services at the emulator, a platform made by
// QNV_Platform_Create with the fake components and the real SDK configuration client, which fetches
// both configuration documents from the emulator before the test goes on (the fake Connect gets an
// emulator-issued client token for the product's), ticking until a condition holds, and the
// teardown.
// Header-only; one scenario per process (QNV_Initialize works once per process).
#pragma once

#include "BackendEmulatorState.h"
#include "EmulatorFetch.h"
#include "FakePlatformComponents.h"
#include "LifecycleTestSupport.h"
#include "Platform/ZelkGamesPlatform.h"
#include "TestPlatformOptions.h"
#include "TestText.h"
#include "qnv_platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace PlatformEmulatorSupport
{
using namespace Zelk::Farlink;
using namespace PlatformFakes;

inline std::unique_ptr<IComponentFactory> MakeFakeFactory()
{
	auto Settings = std::make_shared<FFakeFactorySettings>();
	Settings->bPreloadedSdkConfig = false;
	return std::make_unique<FFakeComponentFactory>(Settings);
}

struct FEmulatorPlatform
{
	QNV_HPlatform Handle = nullptr;
	TStrongPtr<FZelkGamesPlatform> Platform;
	std::string SettingsPath;
	// The emulator's address and the CA file that signs its listeners.
	std::string Base;
	std::string CaPath;

	FTaskManager& Tasks() const { return *Platform->GetTaskManagerIfAny(); }
	// With the fake components only.
	FFakeAuthClient& Auth() const { return *ComponentAs<FFakeAuthClient>(Platform->GetAuth()); }
	FFakeConnectClient& Connect() const { return *ComponentAs<FFakeConnectClient>(Platform->GetConnect()); }
	FSDKConfigClient& SdkConfig() const { return *ComponentAs<FSDKConfigClient>(Platform->GetSDKConfig()); }
	const FRecordingAnalytics& Analytics() const { return *ComponentAs<FRecordingAnalytics>(Platform->GetAnalytics()); }
};

// For a scenario that releases its platform with requests still pending and checks nothing of the
// shutdown wait: no wait, where the shipped 2 s would spin the releasing thread through all of it.
inline const std::string NoShutdownWait = "[DEVERE]\nShutdownTimeoutSec=0\n";

// A control operation of the emulator (POST with Body); the answer's body, "" on failure.
inline std::string EmulatorControl(const std::string& Path, const std::string& Body = std::string("{}"))
{
	FBackendEmulatorState State;
	std::string Error;
	long Status = 0;
	std::string Answer;
	EXPECT_TRUE(LoadBackendEmulatorState(State, Error)) << Error;
	EXPECT_TRUE(FetchFromEmulator(State, "POST", "/__control/" + Path, Body, Status, Answer, Error)) << Error;
	EXPECT_EQ(Status, 200) << Path << ": " << Answer;
	return Status == 200 ? Answer : std::string();
}

// A client token the emulator's services take as issued by its QNVAuth for Deployment (a token is
// good only in the deployment it was issued for).
inline std::string MintClientToken(const std::string& Deployment)
{
	const std::string Answer = EmulatorControl("service/tokens/mint", "{\"kind\":\"client\",\"deployment\":\"" + Deployment + "\"}");
	const std::string Key = "\"token\": \"";
	const size_t At = Answer.find(Key) != std::string::npos ? Answer.find(Key) + Key.size() : std::string::npos;
	return At == std::string::npos ? std::string() : Answer.substr(At, Answer.find('"', At) - At);
}

bool TickUntil(QNV_HPlatform Handle, const std::function<bool()>& Done, double Seconds = 20.0);

// Ticks until the platform's document is applied, gives the fake Connect a client token, then
// ticks until the product's document is applied; whether both came.
inline bool WaitForSdkConfig(FEmulatorPlatform& Running)
{
	FSDKConfigClient& Config = Running.SdkConfig();
	if (!TickUntil(Running.Handle, [&Config] { return Config.HasAnyConfig(); }))
	{
		return false;
	}
	const std::string Minted = MintClientToken(Utf8Of(Running.Platform->GetDeploymentId()));
	FString Token;
	Token.AppendAnsiChars(Minted.c_str(), static_cast<int32>(Minted.size()));
	// The real Connect asks for its own token; the fake is handed one.
	if (FFakeConnectClient* Connect = ComponentAs<FFakeConnectClient>(Running.Platform->GetConnect()))
	{
		Connect->SetClientAuthToken(EConnectTokenState::Valid, Token);
	}
	return TickUntil(Running.Handle, [&Config] { return Config.IsConfigReady(); });
}

// A test that wants the voice-room components built sets this before StartPlatform.
inline const QNV_Platform_RTCOptions* GEmulatorRtcOptions = nullptr;

// A test that wants a cache directory (the storage files) sets this before StartPlatform.
inline const char* GEmulatorCacheDirectory = nullptr;

// A test that wants options of an older version (the telemetry component exists only up to
// version 4) sets this before StartPlatform.
inline int32_t GEmulatorPlatformOptionsVersion = QNV_PLATFORM_OPTIONS_API_LATEST;

// The options StartPlatform creates its platform with: the ids the emulator's services know.
inline QNV_Platform_Options EmulatorPlatformOptions(bool bIsServer = false)
{
	QNV_Platform_Options Options = ValidPlatformOptions(GEmulatorPlatformOptionsVersion);
	Options.RTCOptions = GEmulatorRtcOptions;
	Options.IsServer = bIsServer ? QNV_TRUE : QNV_FALSE;
	// With a key the platform also builds the storage components (the "DataStorage" service).
	Options.EncryptionKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
	Options.CacheDirectory = GEmulatorCacheDirectory;
	return Options;
}

// Each of Services gets the emulator as its "BaseUrl"; an entry "Section=/path" gets the emulator
// followed by that path (the emulator serves some services under a path of their own).
// ExtraSettings follow in the settings file.
// The SDK configuration service is the emulator too, and, unless bWaitForSdkConfig is false, both
// its documents are applied before this returns.
// The components come from Factory (the fakes unless told otherwise); bIsServer makes a server
// platform.
inline FEmulatorPlatform StartPlatform(const std::vector<std::string>& Services, const std::string& ExtraSettings = std::string(),
	bool bWaitForSdkConfig = true, FComponentFactoryMaker Factory = &MakeFakeFactory, bool bIsServer = false)
{
	std::signal(SIGPIPE, SIG_IGN);
	FEmulatorPlatform Result;
	FBackendEmulatorState State;
	std::string Error;
	EXPECT_TRUE(LoadBackendEmulatorState(State, Error)) << Error;
	Result.Base = "https://127.0.0.1:" + std::to_string(State.Ports["rsa2048"]);
	Result.CaPath = State.CaCertificatePath;
	const char* Directory = std::getenv("QNV_TEST_TMP");
	Result.SettingsPath = std::string(Directory ? Directory : "/tmp") + "/emulator-settings-" + std::to_string(getpid()) + ".ini";
	{
		std::ofstream File(Result.SettingsPath);
		File << "[HTTP]\nCaCertificateFile=" << State.CaCertificatePath << "\n";
		File << "[SDKConfig]\nBaseUrl=\"" << Result.Base << "\"\n";
		// The analytics uploads go to the emulator's analytics endpoint, never to the default one.
		File << "[SDKAnalytics]\nBaseUrl=\"" << Result.Base << "/analytics/\"\n";
		for (const std::string& Service : Services)
		{
			const size_t Equals = Service.find('=');
			const std::string Path = Equals == std::string::npos ? std::string() : Service.substr(Equals + 1);
			File << "[" << Service.substr(0, Equals) << "]\nBaseUrl=\"" << Result.Base << Path << "\"\n";
		}
		File << ExtraSettings;
	}
	EXPECT_EQ(setenv("QNV_CONFIG_FILE", Result.SettingsPath.c_str(), 1), 0);
	const QNV_InitOptions Init = ValidOptions();
	EXPECT_EQ(QNV_Initialize(&Init), QNV_Success);
	SetComponentFactoryMaker(Factory);
	const QNV_Platform_Options Options = EmulatorPlatformOptions(bIsServer);
	EmulatorControl("service/sdkconfig/reset");
	Result.Handle = QNV_Platform_Create(&Options);
	EXPECT_NE(Result.Handle, nullptr);
	Result.Platform = PlatformFromHandle(Result.Handle);
	if (bWaitForSdkConfig && Result.Platform)
	{
		EXPECT_TRUE(WaitForSdkConfig(Result)) << "the SDK configuration documents did not arrive";
	}
	return Result;
}

inline void StopPlatform(FEmulatorPlatform& Running)
{
	// The release ticks its pending work until a deadline on the platform's clock: a clock a test
	// held still would never reach it.
	if (Running.Platform)
	{
		Running.Platform->SetClock(nullptr);
	}
	Running.Platform.Reset();
	QNV_Platform_Release(Running.Handle);
	EXPECT_EQ(QNV_Shutdown(), QNV_Success);
	std::remove(Running.SettingsPath.c_str());
}

// Ticks until Done answers true or Seconds pass; whether it did. Every 5 ms, still several ticks to
// a game's frame: at 2 ms, ticking while waiting took about 7 % of a login program's CPU time.
inline bool TickUntil(QNV_HPlatform Handle, const std::function<bool()>& Done, double Seconds)
{
	const auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
	while (!Done())
	{
		if (std::chrono::steady_clock::now() > Deadline)
		{
			return false;
		}
		QNV_Platform_Tick(Handle);
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	return true;
}
} // namespace PlatformEmulatorSupport
