#include "HAL/LaunchUrlText.h"
#include "Logging/LogRedaction.h"
#include "HAL/Linux/LinuxPlatform.h"
#include "HAL/PlatformProcess.h"
#include "Templates/StrongPtr.h"

#include "CapturedLogLines.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
std::u16string Wide(const std::string& Text)
{
	return std::u16string(Text.begin(), Text.end());
}

// Stands in for the system's browser launch: records what it was given and answers as told.
struct FFakeOpener
{
	static inline std::vector<std::string> Opened;
	static inline bool bAccept = true;

	static bool Open(const UTF8CHAR* Url)
	{
		Opened.emplace_back(Url);
		return bAccept;
	}
};

class LaunchUrl : public testing::Test
{
protected:
	void SetUp() override
	{
		FFakeOpener::Opened.clear();
		FFakeOpener::bAccept = true;
		Previous = FLinuxPlatform::SetUrlOpener(&FFakeOpener::Open);
	}
	void TearDown() override
	{
		FLinuxPlatform::SetUrlOpener(Previous);
		FPlatformProcess::GetShouldLaunchUrlDelegate().Unbind();
	}

	// Launches and returns the error text.
	static std::u16string Launch(const TCHAR* Url, bool& bOutLaunched)
	{
		FString Error(u"stale");
		bOutLaunched = FPlatformProcess::LaunchURL(Url, &Error);
		return std::u16string(*Error);
	}

	FLinuxPlatform::FUrlOpener Previous = nullptr;
};

struct FLaunchCase
{
	const char* Url;
	bool bLaunched;
};

TEST_F(LaunchUrl, HandsOnlyWebAddressesWithAHostToTheSystem)
{
	const FLaunchCase Cases[] = {
		{"https://accounts.example.com/login?code=abc&state=1", true},
		{"http://example.com", true},
		{"HTTPS://Example.COM:8443/path#frag", true},
		{"https://user:pw@example.com/", true},
		{"https://[::1]:8080/", true},
		{"ftp://example.com/file", false},
		{"file:///etc/passwd", false},
		{"javascript:alert(1)", false},
		{"mailto:someone@example.com", false},
		{"https:example.com", false},
		{"https://", false},
		{"https://user@", false},
		{"https://:443/", false},
		{"httpss://example.com", false},
		{"https://exa mple.com/", false},
		{"https://example.com/a\nLogInit: forged", false},
		{"https://example.com/\x7f", false},
		{"-https://example.com", false},
		{"example.com", false},
		{"", false},
	};
	for (const FLaunchCase& Case : Cases)
	{
		FFakeOpener::Opened.clear();
		bool bLaunched = false;
		const std::u16string Error = Launch(Wide(Case.Url).c_str(), bLaunched);
		EXPECT_EQ(bLaunched, Case.bLaunched) << Case.Url;
		if (Case.bLaunched)
		{
			EXPECT_EQ(Error, u"") << Case.Url;
			ASSERT_EQ(FFakeOpener::Opened.size(), 1u) << Case.Url;
			EXPECT_EQ(FFakeOpener::Opened[0], Case.Url);
		}
		else
		{
			EXPECT_EQ(Error, u"unable to open url") << Case.Url;
			EXPECT_TRUE(FFakeOpener::Opened.empty()) << Case.Url;
		}
	}
}

TEST_F(LaunchUrl, NullAddressIsNotOpened)
{
	bool bLaunched = true;
	EXPECT_EQ(Launch(nullptr, bLaunched), u"unable to open url");
	EXPECT_FALSE(bLaunched);
	EXPECT_TRUE(FFakeOpener::Opened.empty());
	EXPECT_FALSE(FPlatformProcess::LaunchURL(nullptr, nullptr)) << "the error text is optional";
}

TEST_F(LaunchUrl, AddressIsHandedOverAsUtf8)
{
	bool bLaunched = false;
	Launch(u"https://example.com/caf\u00e9/\U0001F600", bLaunched);
	EXPECT_TRUE(bLaunched);
	ASSERT_EQ(FFakeOpener::Opened.size(), 1u);
	EXPECT_EQ(FFakeOpener::Opened[0], "https://example.com/caf\xc3\xa9/\xf0\x9f\x98\x80");
}

TEST_F(LaunchUrl, SystemRefusalIsReported)
{
	FFakeOpener::bAccept = false;
	bool bLaunched = true;
	EXPECT_EQ(Launch(u"https://example.com/", bLaunched), u"unable to open url");
	EXPECT_FALSE(bLaunched);
	EXPECT_EQ(FFakeOpener::Opened.size(), 1u);
}

TEST_F(LaunchUrl, ShouldLaunchCheckSeesTheWholeAddressAndCanRefuseIt)
{
	std::vector<std::u16string> Asked;
	bool bAllow = false;
	FPlatformProcess::GetShouldLaunchUrlDelegate().BindLambda([&Asked, &bAllow](const TCHAR* Url) {
		Asked.emplace_back(Url);
		return bAllow;
	});

	bool bLaunched = true;
	EXPECT_EQ(Launch(u"https://example.com/a?code=1", bLaunched), u"LaunchURL cancelled by delegate");
	EXPECT_FALSE(bLaunched);
	EXPECT_TRUE(FFakeOpener::Opened.empty()) << "a refused address never reaches the system";

	bAllow = true;
	EXPECT_EQ(Launch(u"https://example.com/b?code=2", bLaunched), u"");
	EXPECT_TRUE(bLaunched);
	EXPECT_EQ(FFakeOpener::Opened, std::vector<std::string>{"https://example.com/b?code=2"});

	// The check runs first: an address it refuses gets its refusal, whatever the address.
	bAllow = false;
	EXPECT_EQ(Launch(u"ftp://example.com", bLaunched), u"LaunchURL cancelled by delegate");

	EXPECT_EQ(Asked, (std::vector<std::u16string>{u"https://example.com/a?code=1", u"https://example.com/b?code=2", u"ftp://example.com"}));
}

struct FAllowAll
{
	bool Allow(const TCHAR* /*Url*/) { return true; }
};

TEST_F(LaunchUrl, CheckWhoseObjectIsGoneKeepsTheAddressClosed)
{
	TStrongPtr<FAllowAll> Check = MakeStrong<FAllowAll>();
	FPlatformProcess::GetShouldLaunchUrlDelegate().BindWeak(TWeakRef<FAllowAll>(Check), &FAllowAll::Allow);
	bool bLaunched = false;
	EXPECT_EQ(Launch(u"https://example.com/", bLaunched), u"");
	EXPECT_TRUE(bLaunched);

	Check = nullptr;
	EXPECT_EQ(Launch(u"https://example.com/", bLaunched), u"LaunchURL cancelled by delegate");
	EXPECT_FALSE(bLaunched);
	EXPECT_EQ(FFakeOpener::Opened.size(), 1u);
}

TEST_F(LaunchUrl, LogLineShowsTheAddressWithoutItsQuery)
{
	const FCapturedLogLines Captured;
	FPlatformProcess::LaunchURL(u"https://user:secret@example.com/oauth/authorize?code=SECRETCODE&state=xyz#token=T", nullptr);
	const std::string Logged = Captured.Text();
	EXPECT_EQ(Logged, "LogLinux: Log: LaunchURL https://example.com/oauth/authorize?<Redacted>#<Redacted> \n");
	EXPECT_EQ(Logged.find("SECRET"), std::string::npos);
	EXPECT_EQ(Logged.find("secret"), std::string::npos);
}

struct FRedactCase
{
	const char* Url;
	const char* Logged;
};

TEST(LaunchUrlText, LogFormKeepsSchemeHostAndPathOnly)
{
	const FRedactCase Cases[] = {
		{"https://example.com/a/b?code=secret#frag", "https://example.com/a/b?<Redacted>#<Redacted>"},
		{"https://example.com", "https://example.com"},
		{"https://example.com?x=1", "https://example.com?<Redacted>"},
		{"https://example.com#x?y", "https://example.com#<Redacted>"},
		{"https://example.com/p?", "https://example.com/p?<Redacted>"},
		{"https://user:pw@example.com:8443/p", "https://example.com:8443/p"},
		{"https://user:SECRET@api.example.com:8443/p?access_token=SECRET", "https://api.example.com:8443/p?<Redacted>"},
		{"https://api.example.com/p#access_token=SECRET", "https://api.example.com/p#<Redacted>"},
		{"https://example.com/a@b", "https://example.com/a@b"},
		{"custom+app.v2://callback/done?code=1", "custom+app.v2://callback/done?<Redacted>"},
		{"mailto:someone@example.com", "mailto:<Redacted>"},
		{"urn:", "urn:"},
		{"https://example.com/\r\nLogInit: Fatal: forged", "https://example.com/??LogInit: Fatal: forged"},
		{"not a url", "<Redacted>"},
		{"://example.com/", "<Redacted>"},
		{"1http://example.com/", "<Redacted>"},
		{"", "<Redacted>"},
	};
	for (const FRedactCase& Case : Cases)
	{
		EXPECT_EQ(std::u16string(*RedactUrlForLog(Wide(Case.Url).c_str())), Wide(Case.Logged)) << Case.Url;
	}
	EXPECT_EQ(std::u16string(*RedactUrlForLog(nullptr)), u"<Redacted>");
}

// The system launcher, with a stand-in "xdg-open" first on PATH that writes down its arguments and
// whether it inherited an open descriptor of the test.
class XdgOpenLauncher : public testing::Test
{
protected:
	void SetUp() override
	{
		char Template[] = "/tmp/qnv-xdg-open-XXXXXX";
		ASSERT_NE(mkdtemp(Template), nullptr);
		Directory = Template;
		Record = Directory + "/record";
		{
			std::ofstream Script(Directory + "/xdg-open");
			Script << "#!/bin/sh\n"
					  "if [ -e /proc/self/fd/$QNV_TEST_FD ]; then Fd=inherited; else Fd=closed; fi\n"
					  "printf '%s|%s|%s' \"$#\" \"$1\" \"$Fd\" > \"$QNV_TEST_RECORD.tmp\"\n"
					  "mv \"$QNV_TEST_RECORD.tmp\" \"$QNV_TEST_RECORD\"\n";
		}
		chmod((Directory + "/xdg-open").c_str(), 0700);
		const char* Path = std::getenv("PATH");
		SavedPath = Path ? Path : "";
		setenv("PATH", (Directory + ":" + SavedPath).c_str(), 1);
		setenv("QNV_TEST_RECORD", Record.c_str(), 1);
		// Opened without close-on-exec, as an application's descriptors often are.
		OpenDescriptor = open("/dev/null", O_RDONLY);
		ASSERT_GE(OpenDescriptor, 3);
		setenv("QNV_TEST_FD", std::to_string(OpenDescriptor).c_str(), 1);
	}
	void TearDown() override
	{
		setenv("PATH", SavedPath.c_str(), 1);
		unsetenv("QNV_TEST_RECORD");
		unsetenv("QNV_TEST_FD");
		close(OpenDescriptor);
		unlink(Record.c_str());
		unlink((Directory + "/xdg-open").c_str());
		rmdir(Directory.c_str());
	}

	// What the stand-in wrote, once it has finished (bounded wait).
	std::string WaitForRecord() const
	{
		for (int Attempt = 0; Attempt < 1000; ++Attempt)
		{
			std::ifstream File(Record);
			if (File)
			{
				std::stringstream Text;
				Text << File.rdbuf();
				return Text.str();
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		return "(the stand-in never ran)";
	}

	std::string Directory;
	std::string Record;
	std::string SavedPath;
	int OpenDescriptor = -1;
};

TEST_F(XdgOpenLauncher, PassesTheAddressAsOneArgumentWithoutAShellOrTheProcessDescriptors)
{
	// Shell syntax in an address is only text to the launched program.
	const char* Url = "https://example.com/$(touch${IFS}pwned);`id`|x&y=1'\"*";
	ASSERT_TRUE(FLinuxPlatform::OpenUrlWithXdgOpen(Url));
	EXPECT_EQ(WaitForRecord(), std::string("1|") + Url + "|closed");
	EXPECT_NE(access("pwned", F_OK), 0);
}

TEST_F(XdgOpenLauncher, MissingProgramIsReported)
{
	setenv("PATH", Directory.c_str(), 1);
	unlink((Directory + "/xdg-open").c_str());
	EXPECT_FALSE(FLinuxPlatform::OpenUrlWithXdgOpen("https://example.com/"));
	EXPECT_FALSE(FLinuxPlatform::OpenUrlWithXdgOpen(nullptr));
}
} // namespace
