/*
 * Checks how the account portal is opened in the user's browser: how the address gets its locale
 * suffix, and what happens when the launch is refused at each stage. A recording launcher is
 * installed for the length of each test, so the opened addresses can be read back. The launch
 * first asks whether the address can be opened and only then opens it. The caller gets just true
 * or false, so the tests look for the reason in the captured log.
 */
#include "AuthTestSupport.h"
#include "CapturedLogLines.h"
#include "HAL/PlatformProcess.h"
#include "UrlLauncher.h"
#include "RecordingUrlLauncher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace AuthTest;

class AccountPortalBrowser : public testing::Test
{
protected:
	// The delegate is reached through a static function and outlives the fixture, so a filter
	// bound by one test would otherwise still refuse addresses in the next.
	void TearDown() override { FPlatformProcess::GetShouldLaunchUrlDelegate().Unbind(); }

	FRecordingUrlLauncher Recorder;
	// Declared after Recorder so that it is destroyed first: the previous launcher is back in
	// place before the recorder goes away.
	FScopedUrlLauncher Installed{Recorder};
};

TEST_F(AccountPortalBrowser, AppendsTheLocaleSuffixOnlyWithALocaleCode)
{
	struct FCase
	{
		// A whole config line for the [AuthClient] section, or empty to leave the suffix unset.
		const char16_t* Section;
		const char* Locale;
		const char16_t* Address;
		const char* Opened;
	};
	// The suffix is joined with "?" when the address has no query and with "&" when it has one.
	// Each `code is replaced, so lang=`code&ui=`code with fr gives lang=fr&ui=fr, while `Code
	// stays because the match is case-sensitive.
	const FCase Cases[] = {
		{u"AccountPortalURLLocaleSuffix=\"lang=`code\"", "en-US", u"https://portal.example/activate",
			"https://portal.example/activate?lang=en-US"},
		{u"AccountPortalURLLocaleSuffix=\"lang=`code\"", "en-US", u"https://portal.example/activate?user_code=AB",
			"https://portal.example/activate?user_code=AB&lang=en-US"},
		{u"AccountPortalURLLocaleSuffix=\"lang=`code&ui=`code&c=`Code\"", "fr", u"https://portal.example/a",
			"https://portal.example/a?lang=fr&ui=fr&c=`Code"},
		// No locale code: not even the separator.
		{u"AccountPortalURLLocaleSuffix=\"lang=`code\"", "", u"https://portal.example/activate", "https://portal.example/activate"},
		{u"", "en-US", u"https://portal.example/activate", "https://portal.example/activate"},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Opened);
		const std::u16string Ini = std::u16string(u"[SDKConfig]\nBaseUrl=\"https://sdkconfig.invalid\"\n[AuthClient]\n") + Case.Section + u"\n";
		PlatformTest::FScopedTestConfig Config(Ini.c_str());
		ASSERT_TRUE(Config.IsOwned());
		FAuthPlatform Platform;
		ASSERT_TRUE(Platform.Platform);
		// Null clears the override: no locale code.
		ASSERT_EQ(Platform.Platform->SetOverrideLocaleCode(Case.Locale[0] ? Case.Locale : nullptr), QNV_Success);
		// The recorder is shared by all the cases, so the check is for one more address than
		// before and not for a total.
		const size_t Before = Recorder.Opened().size();
		EXPECT_TRUE(Platform.Auth().LaunchAccountPortalWithPlatformBrowser(FString(Case.Address)));
		ASSERT_EQ(Recorder.Opened().size(), Before + 1);
		EXPECT_EQ(Recorder.Opened().back(), Case.Opened);
	}
}

TEST_F(AccountPortalBrowser, ARefusingFilterGivesFalseAndNothingReachesTheSystem)
{
	FAuthPlatform Platform;
	ASSERT_TRUE(Platform.Platform);
	// The filter refuses every address, which makes the open step fail after the address itself
	// was accepted as one that can be opened.
	FPlatformProcess::GetShouldLaunchUrlDelegate().BindLambda([](const TCHAR*) { return false; });
	FCapturedLogLines Log;
	EXPECT_FALSE(Platform.Auth().LaunchAccountPortalWithPlatformBrowser(FString(u"https://portal.example/activate?user_code=SECRET")));
	EXPECT_TRUE(Recorder.Opened().empty());
	EXPECT_TRUE(Log.Contains("LogQNVAuth: Log: LaunchAccountPortalWithPlatformBrowser: Launching with platform browser: <Redacted>"))
		<< Log.Text();
	EXPECT_TRUE(Log.Contains(
		"LogQNVAuth: Error: LaunchAccountPortalWithPlatformBrowser: Failed to launch with platform browser: LaunchURL cancelled by delegate"))
		<< Log.Text();
	// The user code travels in the query, so neither the launch line nor the failure line may
	// quote the address.
	EXPECT_FALSE(Log.HasLineContaining("SECRET")) << Log.Text();
}

TEST_F(AccountPortalBrowser, AnAddressTheLauncherCannotOpenIsNeverOpened)
{
	FAuthPlatform Platform;
	ASSERT_TRUE(Platform.Platform);
	FCapturedLogLines Log;
	struct FCase
	{
		const char16_t* Address;
		bool bCanOpen;
	};
	// Another scheme is refused by the platform's own answer, any address by the knob.
	const FCase Cases[] = {{u"file:///etc/passwd", true}, {u"https://portal.example/", false}};
	// The first address fails although the knob says yes, because of its scheme; the second has an
	// accepted scheme and fails through the knob alone.
	for (const FCase& Case : Cases)
	{
		Recorder.SetCanOpen(Case.bCanOpen);
		EXPECT_FALSE(Platform.Auth().LaunchAccountPortalWithPlatformBrowser(FString(Case.Address)));
	}
	// Counts calls rather than recorded addresses, which shows that the launch stopped at the
	// question and never tried to open.
	EXPECT_EQ(Recorder.NumOpenCalls(), 0);
	EXPECT_TRUE(Log.Contains("LogQNVAuth: Error: LaunchAccountPortalWithPlatformBrowser: Failed to launch with platform browser because "
							 "the url can't be launched"))
		<< Log.Text();
}

TEST_F(AccountPortalBrowser, ASystemThatRefusesGivesFalseWithItsReason)
{
	FAuthPlatform Platform;
	ASSERT_TRUE(Platform.Platform);
	// The address passes the first question here and the opening itself fails, so the launcher's
	// own reason ends up after the colon in the log line.
	Recorder.SetSystemAccepts(false);
	FCapturedLogLines Log;
	EXPECT_FALSE(Platform.Auth().LaunchAccountPortalWithPlatformBrowser(FString(u"https://portal.example/")));
	EXPECT_TRUE(
		Log.Contains("LogQNVAuth: Error: LaunchAccountPortalWithPlatformBrowser: Failed to launch with platform browser: unable to open url"))
		<< Log.Text();
	// The same platform launches again once the system accepts, so a failed launch leaves nothing
	// behind that blocks the next one.
	Recorder.SetSystemAccepts(true);
	EXPECT_TRUE(Platform.Auth().LaunchAccountPortalWithPlatformBrowser(FString(u"https://portal.example/")));
	EXPECT_TRUE(Log.Contains("LogQNVAuth: Log: LaunchAccountPortalWithPlatformBrowser: Successfully launched with platform browser"));
}
} // namespace
