/*
 * Tests the launching of web addresses: which ones the platform launcher accepts, how a scoped
 * launcher stands in for the installed one, and what a launch reports and logs. The recording
 * launcher still passes through the platform's log line and its ask-first delegate, and keeps the
 * addresses that get as far as the system.
 */
#include "Linux/PlatformUrlLauncher.h"

#include "CapturedLogLines.h"
#include "HAL/PlatformProcess.h"
#include "RecordingUrlLauncher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace Zelk::Farlink;

class UrlLauncher : public testing::Test
{
protected:
	// The delegate is process-wide and one test binds a lambda holding a reference to its own
	// local vector; left bound, a later launch would write to a dead object.
	void TearDown() override { FPlatformProcess::GetShouldLaunchUrlDelegate().Unbind(); }
};

TEST_F(UrlLauncher, ThePlatformLauncherOpensOnlyWebAddressesWithAHost)
{
	struct FCase
	{
		const char16_t* Url;
		bool bCanOpen;
	};
	const FCase Cases[] = {
		{u"https://accounts.example.com/authorize?client_id=x", true},
		{u"http://127.0.0.1:8080/", true},
		{u"qnv.app://callback?code=1", false},
		{u"https://", false},
		{u"https://host/a b", false},
		{u"", false},
	};
	FPlatformUrlLauncher Launcher;
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(Launcher.CanOpenUrl(FString(Case.Url)), Case.bCanOpen) << std::u16string(Case.Url).size();
	}
}

TEST_F(UrlLauncher, TheInstalledLauncherServesUntilItsScopeEnds)
{
	IUrlLauncher& Platform = GetUrlLauncher();
	FRecordingUrlLauncher Recorder;
	{
		FScopedUrlLauncher Installed(Recorder);
		EXPECT_EQ(&GetUrlLauncher(), &Recorder);
	}
	EXPECT_EQ(&GetUrlLauncher(), &Platform);
}

TEST_F(UrlLauncher, TheRecorderSeesWhatReachesTheSystemAndTheLineRedactsTheQuery)
{
	FRecordingUrlLauncher Recorder;
	FCapturedLogLines Log;
	// Starts non-empty so that the check below proves a successful launch clears it.
	FString Error(u"stale");
	EXPECT_TRUE(Recorder.OpenUrl(FString(u"https://example.com/device?user_code=ABCD"), Error));
	EXPECT_TRUE(Error.IsEmpty());
	EXPECT_EQ(Recorder.Opened(), std::vector<std::string>{"https://example.com/device?user_code=ABCD"});
	EXPECT_TRUE(Log.Contains("LogLinux: Log: LaunchURL https://example.com/device?<Redacted> ")) << Log.Text();
	EXPECT_FALSE(Log.HasLineContaining("ABCD"));

	// The system refuses only after the address was handed to it, so this one still counts as
	// opened: two entries, one success and one failure.
	Recorder.SetSystemAccepts(false);
	EXPECT_FALSE(Recorder.OpenUrl(FString(u"https://example.com/"), Error));
	EXPECT_EQ(std::u16string(*Error), u"unable to open url");
	EXPECT_EQ(Recorder.Opened().size(), 2u);
}

TEST_F(UrlLauncher, ARefusingFilterKeepsTheAddressFromTheSystem)
{
	FRecordingUrlLauncher Recorder;
	std::vector<std::u16string> Asked;
	FPlatformProcess::GetShouldLaunchUrlDelegate().BindLambda([&Asked](const TCHAR* Url) {
		Asked.emplace_back(Url);
		return false;
	});
	FString Error;
	EXPECT_FALSE(Recorder.OpenUrl(FString(u"https://example.com/a"), Error));
	EXPECT_EQ(std::u16string(*Error), u"LaunchURL cancelled by delegate");
	EXPECT_TRUE(Recorder.Opened().empty());
	EXPECT_EQ(Asked, std::vector<std::u16string>{u"https://example.com/a"});
}
} // namespace
