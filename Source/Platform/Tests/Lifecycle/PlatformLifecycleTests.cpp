// The platform through the C interface within the library's life: creation after QNV_Initialize
// with its boot lines, two platforms side by side, the null answers, and the settings file named
// by QNV_CONFIG_FILE. Each scenario runs in a fresh process (QNV_Initialize works once).
#include "CapturedLogLines.h"
#include "HttpModule.h"
#include "LifecycleTestSupport.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/ConfigCache.h"
#include "Platform/HttpComponent.h"
#include "TestPlatformOptions.h"
#include "qnv_auth.h"
#include "qnv_platform.h"

#include <cstdlib>

using namespace Zelk::Farlink;

namespace
{
// Picks out the captured lines that contain "[Boot]" and keeps them in the order they were
// written, so a caller can check the first and second boot line by position. The result is empty
// when no line matches.
std::vector<std::string> BootLines(const FCapturedLogLines& Captured)
{
	std::vector<std::string> Lines;
	for (const std::string& Line : Captured.Lines())
	{
		if (Line.find("[Boot]") != std::string::npos)
		{
			Lines.push_back(Line);
		}
	}
	return Lines;
}

// The service side of the component behind an interface handle.
TStrongPtr<IHttpComponent> ServiceBehind(void* InterfaceHandle)
{
	// The cast is unchecked and the pointer is read at once, so the handle must be a non-null
	// interface handle of a living platform. Whether the component has a service side shows only
	// in the returned pointer, which the caller has to test.
	return AsHttpComponent(*static_cast<TStrongPtr<IComponent>*>(InterfaceHandle));
}
} // namespace

TEST(PlatformLifecycle, CreationNeedsAnInitialisedLibrary)
{
	EXPECT_SCENARIO([] {
		const QNV_Platform_Options Options = ValidPlatformOptions();
		// The same options are used before initialisation and after shutdown. Other scenarios
		// create platforms from them, so the null answers here come from the library's state and
		// not from the options.
		EXPECT_EQ(QNV_Platform_Create(&Options), nullptr);
		const QNV_InitOptions Init = ValidOptions();
		ASSERT_EQ(QNV_Initialize(&Init), QNV_Success);
		// Inside the initialised window only the missing options can be the reason for null. No
		// platform comes of it, so the shutdown that follows is not refused.
		EXPECT_EQ(QNV_Platform_Create(nullptr), nullptr);
		EXPECT_EQ(QNV_Shutdown(), QNV_Success);
		EXPECT_EQ(QNV_Platform_Create(&Options), nullptr);
	});
}

TEST(PlatformLifecycle, Version12OptionsGiveAPlatformAndTheTwoBootLines)
{
	EXPECT_SCENARIO([] {
		// A failed ASSERT inside this helper returns from the helper only. The scenario runs on,
		// but its process still exits with 1.
		UseNoShutdownWaitSettings();
		const QNV_InitOptions Init = ValidOptions();
		ASSERT_EQ(QNV_Initialize(&Init), QNV_Success);
		const QNV_Platform_Options Options = ValidPlatformOptions();
		FCapturedLogLines Captured;
		QNV_HPlatform First = QNV_Platform_Create(&Options);
		ASSERT_NE(First, nullptr);
		// Read before the second platform is created, so the count of two belongs to the first
		// creation alone.
		const std::vector<std::string> Lines = BootLines(Captured);
		// Fatal on purpose: the checks below index Lines[0] and Lines[1], which must exist.
		ASSERT_EQ(Lines.size(), 2u) << Captured.Text();
		EXPECT_NE(Lines[0].find("[Boot] DEVERE Version "), std::string::npos);
		EXPECT_NE(Lines[1].find("[Boot] DEVERE Platform Properties [OS=Linux/"), std::string::npos);
		EXPECT_NE(Lines[1].find("ProductName=Lifecycle Tests, ProductVersion=1.0.0"), std::string::npos) << Lines[1];

		QNV_HPlatform Second = QNV_Platform_Create(&Options);
		ASSERT_NE(Second, nullptr);
		EXPECT_NE(QNV_Platform_GetAuthInterface(First), nullptr);
		EXPECT_NE(QNV_Platform_GetAuthInterface(First), static_cast<void*>(QNV_Platform_GetAuthInterface(Second)));
		// Null although the platform is alive, as its Auth handle has just shown. A null interface
		// is therefore no sign of a bad platform handle.
		EXPECT_EQ(QNV_Platform_GetModsInterface(First), nullptr);
		EXPECT_EQ(QNV_Platform_GetRTCInterface(First), nullptr);
		EXPECT_EQ(QNV_Platform_GetPlayerDataStorageInterface(First), nullptr);
		EXPECT_EQ(QNV_Platform_SetNetworkStatus(First, QNV_NS_Offline), QNV_Success);
		EXPECT_EQ(QNV_Platform_GetNetworkStatus(First), QNV_NS_Offline);
		// The second platform's status was never set, so it still has the Online it was created
		// with. Offline on the first platform must not reach it.
		EXPECT_EQ(QNV_Platform_GetNetworkStatus(Second), QNV_NS_Online);
		QNV_Platform_Release(First);
		// Asked after the first platform is gone: releasing one must leave the other usable.
		EXPECT_EQ(QNV_Platform_GetApplicationStatus(Second), QNV_AS_Foreground);
		QNV_Platform_Release(Second);
		EXPECT_EQ(QNV_Shutdown(), QNV_Success);
	});
}

TEST(PlatformLifecycle, AtWarningNeitherBootLineIsWritten)
{
	EXPECT_SCENARIO([] {
		UseNoShutdownWaitSettings();
		const QNV_InitOptions Init = ValidOptions();
		ASSERT_EQ(QNV_Initialize(&Init), QNV_Success);
		// Set before the platform is created, because the boot lines are written during
		// QNV_Platform_Create.
		LogQNV.SetVerbosity(static_cast<uint8>(EVerbosity::Warning));
		const QNV_Platform_Options Options = ValidPlatformOptions();
		FCapturedLogLines Captured;
		QNV_HPlatform Platform = QNV_Platform_Create(&Options);
		// Without this check a failed creation would also give an empty list of boot lines, and
		// the test would pass for the wrong reason.
		ASSERT_NE(Platform, nullptr);
		EXPECT_TRUE(BootLines(Captured).empty()) << Captured.Text();
		QNV_Platform_Release(Platform);
		EXPECT_EQ(QNV_Shutdown(), QNV_Success);
	});
}

// The library is not torn down under a platform the game still holds: the platform keeps working,
// and once it is released the library ends as usual.
TEST(PlatformLifecycle, ShutdownWithAPlatformAliveIsRefusedWithAnError)
{
	EXPECT_SCENARIO([] {
		UseNoShutdownWaitSettings();
		const QNV_InitOptions Init = ValidOptions();
		ASSERT_EQ(QNV_Initialize(&Init), QNV_Success);
		const QNV_Platform_Options Options = ValidPlatformOptions();
		QNV_HPlatform First = QNV_Platform_Create(&Options);
		QNV_HPlatform Second = QNV_Platform_Create(&Options);
		ASSERT_NE(First, nullptr);
		ASSERT_NE(Second, nullptr);
		{
			FCapturedLogLines Captured;
			EXPECT_EQ(QNV_Shutdown(), QNV_InvalidState);
			// The number in the message is the count of platforms still held, here the two created
			// above.
			EXPECT_TRUE(Captured.Contains("LogQNV: Error: QNV_Shutdown refused: 2 platform(s) not released. Release every platform first."))
				<< Captured.Text();
		}
		QNV_Platform_Tick(First);
		EXPECT_EQ(QNV_Platform_SetNetworkStatus(First, QNV_NS_Offline), QNV_Success);
		EXPECT_EQ(QNV_Platform_GetNetworkStatus(First), QNV_NS_Offline);
		EXPECT_NE(QNV_Platform_GetAuthInterface(First), nullptr);
		QNV_Platform_Release(First);
		// One platform is still held, so the answer stays the same. Only the release of the last
		// one lets the shutdown through.
		EXPECT_EQ(QNV_Shutdown(), QNV_InvalidState);
		QNV_Platform_Release(Second);
		EXPECT_EQ(QNV_Shutdown(), QNV_Success);
		// A refused shutdown can be tried again and answers QNV_InvalidState; one after a
		// completed shutdown answers QNV_UnexpectedError. Callers can tell the two apart by the
		// code.
		EXPECT_EQ(QNV_Shutdown(), QNV_UnexpectedError);
	});
}

// An interface handle of another kind passed to the Auth functions gets the null handle's answers:
// the component behind it is never read as Auth.
TEST(PlatformLifecycle, AnotherInterfacesHandleGetsTheNullHandlesAnswers)
{
	EXPECT_SCENARIO([] {
		UseNoShutdownWaitSettings();
		const QNV_InitOptions Init = ValidOptions();
		ASSERT_EQ(QNV_Initialize(&Init), QNV_Success);
		const QNV_Platform_Options Options = ValidPlatformOptions();
		QNV_HPlatform Platform = QNV_Platform_Create(&Options);
		ASSERT_NE(Platform, nullptr);
		// Shows that this platform does have an Auth interface, so the empty answers below come
		// from the kind of handle passed.
		ASSERT_NE(QNV_Platform_GetAuthInterface(Platform), nullptr);
		const QNV_HConnect Connect = QNV_Platform_GetConnectInterface(Platform);
		ASSERT_NE(Connect, nullptr);
		// The cast silences the compiler's type check, which leaves only the Auth functions' own
		// check at run time to tell the handles apart.
		const QNV_HAuth NotAuth = reinterpret_cast<QNV_HAuth>(Connect);
		EXPECT_EQ(QNV_Auth_GetLoggedInAccountsCount(NotAuth), 0);
		EXPECT_EQ(QNV_Auth_GetLoggedInAccountByIndex(NotAuth, 0), nullptr);
		const QNV_Auth_AddNotifyLoginStatusChangedOptions Notify{1};
		EXPECT_EQ(QNV_Auth_AddNotifyLoginStatusChanged(NotAuth, &Notify, nullptr, [](const QNV_Auth_LoginStatusChangedCallbackInfo*) {}), 0u);
		// Static because the callback is a plain C function pointer: a lambda converts to one only
		// when it captures nothing, and it can still reach statics.
		static QNV_EResult Answered = QNV_Success;
		static int Calls = 0;
		QNV_Auth_LogoutOptions Logout{};
		Logout.ApiVersion = QNV_AUTH_LOGOUT_API_LATEST;
		QNV_Auth_Logout(NotAuth, &Logout, nullptr, [](const QNV_Auth_LogoutCallbackInfo* Info) {
			Answered = Info->ResultCode;
			++Calls;
		});
		// There is no QNV_Platform_Tick between the call and this check, so the callback must have
		// run by the time QNV_Auth_Logout returned, and exactly once.
		EXPECT_EQ(Calls, 1);
		EXPECT_EQ(Answered, QNV_InvalidParameters);
		QNV_Platform_Release(Platform);
		EXPECT_EQ(QNV_Shutdown(), QNV_Success);
	});
}

TEST(PlatformLifecycle, NullHandlesGetTheFixedAnswers)
{
	EXPECT_SCENARIO([] {
		// This first half runs before QNV_Initialize, so the answers to a null handle may not
		// depend on anything the library sets up.
		QNV_Platform_Release(nullptr);
		EXPECT_EQ(QNV_Platform_GetAuthInterface(nullptr), nullptr);
		EXPECT_EQ(QNV_Platform_GetCustomInvitesInterface(nullptr), nullptr);
		EXPECT_EQ(QNV_Platform_SetApplicationStatus(nullptr, QNV_AS_Foreground), QNV_InvalidParameters);
		EXPECT_EQ(QNV_Platform_SetNetworkStatus(nullptr, QNV_NS_Online), QNV_InvalidParameters);
		EXPECT_EQ(QNV_Platform_GetApplicationStatus(nullptr), 0);
		EXPECT_EQ(QNV_Platform_GetNetworkStatus(nullptr), 0);
		const QNV_Platform_GetDesktopCrossplayStatusOptions Options{1};
		QNV_Platform_GetDesktopCrossplayStatusInfo Info{};
		EXPECT_EQ(QNV_Platform_GetDesktopCrossplayStatus(nullptr, &Options, &Info), QNV_InvalidParameters);

		const QNV_InitOptions Init = ValidOptions();
		ASSERT_EQ(QNV_Initialize(&Init), QNV_Success);
		const QNV_Platform_Options PlatformOpts = ValidPlatformOptions();
		QNV_HPlatform Platform = QNV_Platform_Create(&PlatformOpts);
		ASSERT_NE(Platform, nullptr);
		EXPECT_EQ(QNV_Platform_GetDesktopCrossplayStatus(Platform, nullptr, &Info), QNV_InvalidParameters);
		EXPECT_EQ(QNV_Platform_GetDesktopCrossplayStatus(Platform, &Options, nullptr), QNV_InvalidParameters);
		// The two calls above leave out one argument each and get QNV_InvalidParameters. Only with
		// both present does the answer become QNV_NotImplemented, so the arguments are checked
		// first.
		EXPECT_EQ(QNV_Platform_GetDesktopCrossplayStatus(Platform, &Options, &Info), QNV_NotImplemented);
		// The cast passes a bare number as a C caller could, so the function itself has to reject
		// the value.
		EXPECT_EQ(QNV_Platform_SetApplicationStatus(Platform, static_cast<QNV_EApplicationStatus>(4)), QNV_InvalidParameters);
		QNV_Platform_Release(Platform);
		EXPECT_EQ(QNV_Shutdown(), QNV_Success);
	});
}

TEST(PlatformSettingsFile, TheSettingsFileSetsServiceAddressesAndTrust)
{
	EXPECT_SCENARIO([] {
		const std::string Path = WriteSettingsFile("settings",
			"[HTTP]\nCaCertificateFile=/etc/qnv/test-ca.pem\n[FriendZelkId]\nBaseUrl=\"https://127.0.0.1:9/friends\"\n");
		// The last argument, 1, replaces a value the process may have inherited from its
		// environment.
		ASSERT_EQ(setenv("QNV_CONFIG_FILE", Path.c_str(), 1), 0);
		// Capturing starts before QNV_Initialize because the line about the settings file is
		// written during that call.
		FCapturedLogLines Captured;
		const QNV_InitOptions Init = ValidOptions();
		ASSERT_EQ(QNV_Initialize(&Init), QNV_Success);
		EXPECT_TRUE(Captured.Contains("LogQNV: Log: Settings read from " + Path)) << Captured.Text();
		// The path only: no value of the file shows.
		EXPECT_EQ(Captured.Text().find("127.0.0.1:9"), std::string::npos) << Captured.Text();
		EXPECT_EQ(Utf8Of(LoadHttpModule()->GetCaCertificateFile()), "/etc/qnv/test-ca.pem");

		const QNV_Platform_Options Options = ValidPlatformOptions();
		QNV_HPlatform Platform = QNV_Platform_Create(&Options);
		ASSERT_NE(Platform, nullptr);
		const TStrongPtr<IHttpComponent> Friend = ServiceBehind(QNV_Platform_GetFriendsInterface(Platform));
		ASSERT_TRUE(Friend);
		// The address is compared without the quotes it has in the file: they delimit the value
		// and are not part of it.
		EXPECT_EQ(Utf8Of(Friend->GetBaseURL(u"Friend")), "https://127.0.0.1:9/friends");
		// The embedded defaults stand where the file says nothing.
		FString SdkConfigUrl;
		EXPECT_TRUE(GConfig->GetString(u"SDKConfig", u"BaseUrl", SdkConfigUrl, GSdkIniName));
		EXPECT_EQ(Utf8Of(SdkConfigUrl), "https://sdkconfig.qnv.invalid/sdk");

		// Configuration applied later does not change whom the library trusts.
		GConfig->FindConfigFile(GSdkIniName)->CombineText(u"[HTTP]\nCaCertificateFile=/tmp/other.pem\n");
		// The reload is what gives the new value its chance to take effect. Without it, the
		// unchanged path below would prove nothing.
		LoadHttpModule()->ReloadHttpConfig();
		EXPECT_EQ(Utf8Of(LoadHttpModule()->GetCaCertificateFile()), "/etc/qnv/test-ca.pem");

		QNV_Platform_Release(Platform);
		EXPECT_EQ(QNV_Shutdown(), QNV_Success);
		std::remove(Path.c_str());
	});
}

TEST(PlatformSettingsFile, AnUnreadableFileGivesOneWarningAndChangesNothing)
{
	EXPECT_SCENARIO([] {
		ASSERT_EQ(setenv("QNV_CONFIG_FILE", "/nonexistent/qnv-settings.ini", 1), 0);
		FCapturedLogLines Captured;
		const QNV_InitOptions Init = ValidOptions();
		// A settings file that cannot be read does not fail the initialisation.
		ASSERT_EQ(QNV_Initialize(&Init), QNV_Success);
		int Warnings = 0;
		for (const std::string& Line : Captured.Lines())
		{
			// Counts warnings from every channel written during initialisation, so an unrelated
			// warning would fail the test as well.
			Warnings += Line.find(": Warning: ") != std::string::npos ? 1 : 0;
		}
		EXPECT_EQ(Warnings, 1) << Captured.Text();
		EXPECT_TRUE(Captured.Contains(
			"LogQNV: Warning: The settings file /nonexistent/qnv-settings.ini could not be read; the built-in settings stand"))
			<< Captured.Text();
		// The getter that returned the file's path in the test above gives an empty text when no
		// setting was read.
		EXPECT_TRUE(LoadHttpModule()->GetCaCertificateFile().IsEmpty());
		EXPECT_EQ(QNV_Shutdown(), QNV_Success);
	});
}
