// The platform end to end against the backend emulator on 127.0.0.1: a settings file points the
// services at the emulator and names its certificate authority; the library is initialised, a
// platform is created through the C interface, its getters are read, a request goes to the base
// URL the Friend component was given (trusted through the settings file alone), and everything is
// released and shut down. Runs in a fresh process: QNV_Initialize works once per process.
#include "BackendEmulatorState.h"
#include "HttpModule.h"
#include "LifecycleTestSupport.h"
#include "Misc/CoreTicker.h"
#include "Platform/HttpComponent.h"
#include "TestPlatformOptions.h"
#include "qnv_platform.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <thread>
#include <unistd.h>

using namespace Zelk::Farlink;

TEST(PlatformAgainstEmulator, ASettingsFilePointsTheServicesAtTheEmulator)
{
	EXPECT_SCENARIO([] {
		std::signal(SIGPIPE, SIG_IGN);
		FBackendEmulatorState State;
		std::string Error;
		ASSERT_TRUE(LoadBackendEmulatorState(State, Error)) << Error;
		const std::string Base = "https://127.0.0.1:" + std::to_string(State.Ports.at("rsa2048"));
		const char* Directory = std::getenv("QNV_TEST_TMP");
		const std::string Path = std::string(Directory ? Directory : "/tmp") + "/emulator-settings-" + std::to_string(getpid()) + ".ini";
		{
			std::ofstream File(Path);
			File << "[HTTP]\nCaCertificateFile=" << State.CaCertificatePath << "\n";
			for (const char* Section : {"FriendZelkId", "AccountsZelkId", "QNVAuth", "SDKConfig"})
			{
				File << "[" << Section << "]\nBaseUrl=\"" << Base << "\"\n";
			}
		}
		ASSERT_EQ(setenv("QNV_CONFIG_FILE", Path.c_str(), 1), 0);

		const QNV_InitOptions Init = ValidOptions();
		ASSERT_EQ(QNV_Initialize(&Init), QNV_Success);
		const QNV_Platform_Options Options = ValidPlatformOptions();
		QNV_HPlatform Platform = QNV_Platform_Create(&Options);
		ASSERT_NE(Platform, nullptr);
		EXPECT_NE(QNV_Platform_GetConnectInterface(Platform), nullptr);
		EXPECT_NE(QNV_Platform_GetLeaderboardsInterface(Platform), nullptr);
		EXPECT_EQ(QNV_Platform_GetTitleStorageInterface(Platform), nullptr);

		void* const FriendHandle = QNV_Platform_GetFriendsInterface(Platform);
		ASSERT_NE(FriendHandle, nullptr);
		const TStrongPtr<IHttpComponent> Friend = AsHttpComponent(*static_cast<TStrongPtr<IComponent>*>(FriendHandle));
		ASSERT_TRUE(Friend);
		const FString FriendBase = Friend->GetBaseURL(u"Friend");
		EXPECT_EQ(Utf8Of(FriendBase), Base);

		// The emulator's certificate is trusted through the settings file alone.
		bool bDone = false;
		bool bSucceeded = false;
		int32 Status = 0;
		TStrongPtr<IHttpRequest> Request = LoadHttpModule()->CreateRequest();
		Request->SetURL(FriendBase + u"/test/echo");
		Request->SetVerb(u"GET");
		Request->OnProcessRequestComplete().BindLambda(
			[&](TStrongPtr<IHttpRequest>, TStrongPtr<IHttpResponse> Response, bool bInSucceeded) {
				bDone = true;
				bSucceeded = bInSucceeded;
				Status = Response ? Response->GetResponseCode() : 0;
			});
		ASSERT_TRUE(Request->ProcessRequest());
		const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
		while (!bDone && std::chrono::steady_clock::now() < Deadline)
		{
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
			FCoreTicker::GetCoreTicker()->Tick(0.005f);
		}
		EXPECT_TRUE(bDone);
		EXPECT_TRUE(bSucceeded);
		EXPECT_EQ(Status, 200);
		Request.Reset();

		QNV_Platform_Release(Platform);
		EXPECT_EQ(QNV_Shutdown(), QNV_Success);
		std::remove(Path.c_str());
	});
}
