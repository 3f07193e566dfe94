// The HTTP module without a network: configuration, the allow-list, the refusals of ProcessRequest,
// the default user agent, what log lines never show, and the offline request.
#include "CapturedLogLines.h"
#include "HAL/PlatformMisc.h"
#include "HAL/PlatformProcess.h"
#include "HttpManager.h"
#include "HttpModule.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/ConfigCache.h"
#include "Misc/CoreTicker.h"
#include "Misc/SdkVersion.h"
#include "Modules/ModuleManager.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Drives the HTTP module through its public calls and compares answers, request states and log
// lines with written-out expectations. Most tests start from a fixture that puts a configuration
// text in place, shuts down the module left from before and loads a new one over that text, in
// that order. Request outcomes arrive through the completion delegate and are kept in a small
// record that the test reads afterwards. Module, configuration, log verbosity and ticker are
// shared by the whole process, so a test that changes one has to put it back or start it anew.
// Time passes for a waiting request only when a test ticks the core ticker by hand.
struct FCompletion
{
	// A count rather than a flag, so that a completion delivered twice shows as well as one that
	// never came.
	int32 Calls = 0;
	// Starts as true, the opposite of what the tests expect, so a check for failure cannot pass
	// unless the callback really ran.
	bool bSucceeded = true;
	// Starts at the value the tests expect, so it says something only together with Calls.
	bool bHadResponse = false;
};

// The callback holds a plain pointer to Completion, which must therefore live until the last
// completion of Request. The binding stays in place after a completion, so Calls adds up over
// several starts or cancels of one request.
void RecordCompletion(IHttpRequest& Request, FCompletion& Completion)
{
	FCompletion* Record = &Completion;
	Request.OnProcessRequestComplete().BindLambda([Record](TStrongPtr<IHttpRequest>, TStrongPtr<IHttpResponse> Response, bool bOk) {
		++Record->Calls;
		Record->bSucceeded = bOk;
		Record->bHadResponse = Response.IsValid();
	});
}

// A freshly started HTTP module over a configuration holding IniText (after "[SDKConfig]").
class HttpModuleWithConfig : public testing::Test
{
protected:
	// IniText brings its own section line, as in "[HTTP]\nHttpTimeout=10\n"; an empty text leaves
	// the HTTP module on its defaults.
	void StartWith(const std::string& IniText)
	{
		ASSERT_TRUE(InitializeConfigCache(FStringOf("[SDKConfig]\n" + IniText)));
		// A module may still be loaded from an earlier test, holding that test's settings. Without
		// this shut-down, LoadHttpModule would hand it back and IniText would have no effect.
		FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("HTTP"));
		LoadHttpModule();
	}

	void TearDown() override
	{
		// The module goes before the configuration it was started over.
		FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("HTTP"));
		// A test may end with no configuration in place, for example when creating it failed.
		if (GConfig != nullptr)
		{
			ShutdownConfigCache();
		}
	}
};
} // namespace

TEST_F(HttpModuleWithConfig, AllowListAdmitsTheDomainAndNamesBelowItOnly)
{
	// One entry is plain and one has a leading dot; the cases below expect both forms to admit the
	// domain itself as well as the names under it.
	StartWith("[HTTP]\nAllowedDomains=example.test\nAllowedDomains=.other.test\n");
	FHttpModule& Module = *LoadHttpModule();
	const std::pair<const char*, bool> Cases[] = {
		{"https://example.test/path", true},
		{"https://api.example.test:8443/path?x=1", true},
		{"http://EXAMPLE.TEST/", true},
		{"https://deep.api.example.test/", true},
		{"https://evilexample.test/", false},
		{"https://example.test.evil.test/", false},
		{"https://example.test@evil.test/", false},
		{"https://127.0.0.1/", false},
		{"https://other.test/", true},
		{"https://a.other.test/", true},
		{"https://another.test/", false},
	};
	for (const auto& [Url, bAllowed] : Cases)
	{
		SCOPED_TRACE(Url);
		EXPECT_EQ(Module.IsUrlDomainAllowed(FStringOf(Url)), bAllowed);
	}
}

TEST_F(HttpModuleWithConfig, UrlLauncherChecksOnlyHttpAddressesAgainstTheAllowList)
{
	StartWith("[HTTP]\nAllowedDomains=example.test\n");
	// The scheme decides whether the list is asked at all: http and https in any letter case are
	// checked, while other schemes, or an address without one, pass even when they name a host
	// outside the list.
	const std::pair<const char*, bool> Cases[] = {
		{"https://example.test/login", true},
		{"HTTPS://evilexample.test/login", false},
		{"http://evil.test/", false},
		{"mailto:someone@evil.test", true},
		{"custom-app://evil.test/", true},
		{"evil.test/no-scheme", true},
	};
	for (const auto& [Url, bAllowed] : Cases)
	{
		SCOPED_TRACE(Url);
		EXPECT_EQ(CanLaunchUrl(*FStringOf(Url)), bAllowed);
		// The delegate is asked too, so that the binding made by the module and the direct call
		// cannot come to differ.
		EXPECT_EQ(FPlatformProcess::GetShouldLaunchUrlDelegate().Execute(*FStringOf(Url)), bAllowed);
	}
}

TEST_F(HttpModuleWithConfig, EmptyAllowListAdmitsEveryDomain)
{
	// No AllowedDomains line is given, and an empty list means no restriction rather than no
	// access.
	StartWith("[HTTP]\nHttpTimeout=12.5\n");
	EXPECT_TRUE(LoadHttpModule()->IsUrlDomainAllowed(u"https://anything.test/"));
	EXPECT_FLOAT_EQ(LoadHttpModule()->GetHttpTimeout(), 12.5f);
	// A request without a timeout of its own reports the module's. Exact comparison works because
	// 12.5 has an exact binary form.
	EXPECT_TRUE(LoadHttpModule()->CreateRequest()->GetTimeout().Get() == 12.5f);
}

TEST_F(HttpModuleWithConfig, ReloadedTimeoutAppliesToRequestsMadeAfterwards)
{
	StartWith("[HTTP]\nHttpTimeout=10\n");
	// Made before the reload, so it must keep 10 even after the module has moved on to 20.
	TStrongPtr<IHttpRequest> Before = LoadHttpModule()->CreateRequest();
	// Only the configuration is replaced here; the module stays loaded and takes up the new value
	// through ReloadHttpConfig.
	ShutdownConfigCache();
	ASSERT_TRUE(InitializeConfigCache(u"[SDKConfig]\n[HTTP]\nHttpTimeout=20\n"));
	LoadHttpModule()->ReloadHttpConfig();
	TStrongPtr<IHttpRequest> After = LoadHttpModule()->CreateRequest();
	EXPECT_EQ(Before->GetTimeout().Get(), 10.0f);
	EXPECT_EQ(After->GetTimeout().Get(), 20.0f);
	After->SetTimeout(3.0f);
	EXPECT_EQ(After->GetTimeout().Get(), 3.0f);
	// Clearing drops the request's own 3 seconds and falls back to the module's 20, not to having
	// no timeout.
	After->ClearTimeout();
	EXPECT_EQ(After->GetTimeout().Get(), 20.0f);
}

TEST_F(HttpModuleWithConfig, RefusedStartsCompleteAsFailedInsideProcessRequest)
{
	StartWith("[HTTP]\nAllowedDomains=example.test\n");
	// Sent as it stands, this value would end its header line and begin a second one, X-Injected.
	FString LineBreak = u"value";
	LineBreak += u"\r\nX-Injected: 1";
	FString ZeroUnit = u"a";
	// The zero is appended as a unit so that it lies inside the string's length: "a", zero, "b". A
	// literal read up to its terminator would stop after "a".
	ZeroUnit.AppendChar(0);
	ZeroUnit += u"b";
	struct FCase
	{
		const char* Name;
		FString Url;
		FString HeaderName;
		FString HeaderValue;
		// The expected beginning of the log line; whatever follows it on the line is not compared.
		std::string Warning;
	};
	// The header cases use a host on the allow-list, so that the header is the only reason left to
	// refuse them. The text that does not parse expects the same warning as the empty one, because
	// SetURL keeps no URL in either case.
	const FCase Cases[] = {
		{"ftp scheme", u"ftp://127.0.0.1/x", u"", u"", "LogHttp: Warning: ProcessRequest failed. URL 'ftp://127.0.0.1/x' is not a valid HTTP request. "},
		{"no URL", u"", u"", u"", "LogHttp: Warning: ProcessRequest failed. No URL was specified."},
		{"unparsable URL", u"not a url", u"", u"", "LogHttp: Warning: ProcessRequest failed. No URL was specified."},
		{"host outside the allow-list", u"https://127.0.0.1/x", u"", u"",
			"LogHttp: Warning: ProcessRequest failed. URL 'https://127.0.0.1/x' is not using a whitelisted domain. "},
		{"lookalike host", u"https://evilexample.test/x", u"", u"",
			"LogHttp: Warning: ProcessRequest failed. URL 'https://evilexample.test/x' is not using a whitelisted domain. "},
		{"line break in a header value", u"https://example.test/x", u"X-Note", LineBreak,
			"LogHttp: Warning: ProcessRequest failed. A header name or value holds a line break or a zero unit. "},
		{"zero unit in a header value", u"https://example.test/x", u"X-Note", ZeroUnit,
			"LogHttp: Warning: ProcessRequest failed. A header name or value holds a line break or a zero unit. "},
		{"line break in a header name", u"https://example.test/x", LineBreak, u"v",
			"LogHttp: Warning: ProcessRequest failed. A header name or value holds a line break or a zero unit. "},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		// Made anew for each case: several cases expect the same warning, and a line from an
		// earlier one must not satisfy a later one.
		FCapturedLogLines Captured;
		TStrongPtr<IHttpRequest> Request = LoadHttpModule()->CreateRequest();
		Request->SetURL(Case.Url);
		if (!Case.HeaderName.IsEmpty())
		{
			Request->SetHeader(Case.HeaderName, Case.HeaderValue);
		}
		FCompletion Completion;
		RecordCompletion(*Request, Completion);
		EXPECT_FALSE(Request->ProcessRequest());
		// No tick comes between ProcessRequest and this check, so a count of 1 means the callback
		// ran inside the call.
		EXPECT_EQ(Completion.Calls, 1);
		EXPECT_FALSE(Completion.bSucceeded);
		EXPECT_FALSE(Completion.bHadResponse);
		EXPECT_EQ(Request->GetStatus(), EHttpRequestStatus::Failed);
		EXPECT_FALSE(Request->GetResponse().IsValid());
		// A refused request must not stay registered with the manager.
		EXPECT_EQ(LoadHttpModule()->GetHttpManager()->GetRequestCount(), 0);
		EXPECT_TRUE(Captured.HasLineStartingWith(Case.Warning)) << Captured.Text();
	}
}

// A request keeps a URL that parses and no URL otherwise, whatever the requests before it were
// given: texts that differ from the one before in a single unit, only in case, by a cut, or that
// are too long to be remembered, each in turn (the sequence twice, so that each follows another).
TEST_F(HttpModuleWithConfig, EachUrlIsKeptExactlyWhenItParsesWhateverCameBefore)
{
	StartWith("");
	// 21 units of address and 300 of path make 321.
	const FString Long = FString(u"https://example.test/") + FString::MakeFilled(300, u'a');
	// The order matters, since each entry is judged against what the one before may have left
	// behind. The good address after "8x" shows that a failure does not stick, "/X" after "/x"
	// that letter case counts, and the entry with a space that a good beginning is not enough.
	const struct
	{
		FString Url;
		bool bParses;
	} Cases[] = {
		{u"http://127.0.0.1:80/x", true},
		{u"http://127.0.0.1:8x/x", false},
		{u"http://127.0.0.1:80/x", true},
		{u"HTTP://127.0.0.1:80/X", true},
		{u"http://127.0.0.1:80/", true},
		{u"http://127.0.0.1:80/x", true},
		{u"http://127.0.0.1:80/x y", false},
		{Long, true},
		{Long + u" b", false},
		{u"", false},
	};
	// In the second round the first address follows the empty one, a neighbour it does not have in
	// the first.
	for (int32 Round = 0; Round < 2; ++Round)
	{
		for (const auto& Case : Cases)
		{
			SCOPED_TRACE(testing::Message() << "round " << Round << ", " << Utf8Of(Case.Url));
			TStrongPtr<IHttpRequest> Request = LoadHttpModule()->CreateRequest();
			Request->SetURL(Case.Url);
			const FString Kept = Request->GetURL();
			// Compared unit by unit over the full length, so a URL kept from an earlier request in
			// other letter case would fail.
			EXPECT_EQ(std::u16string(*Kept, static_cast<size_t>(Kept.Len())),
				Case.bParses ? std::u16string(*Case.Url, static_cast<size_t>(Case.Url.Len())) : std::u16string());
		}
	}
}

TEST_F(HttpModuleWithConfig, UrlWithACapitalSchemeIsNotRefusedForItsScheme)
{
	StartWith("[HTTP]\nAllowedDomains=example.test\n");
	FCapturedLogLines Captured;
	TStrongPtr<IHttpRequest> Request = LoadHttpModule()->CreateRequest();
	// The host is outside the list, so the request is refused either way and nothing is sent; the
	// wording of the warning tells which check refused it.
	Request->SetURL(u"HTTPS://evil.test/x");
	EXPECT_FALSE(Request->ProcessRequest());
	EXPECT_TRUE(Captured.HasLineContaining("is not using a whitelisted domain")) << Captured.Text();
	EXPECT_FALSE(Captured.HasLineContaining("is not a valid HTTP request")) << Captured.Text();
}

TEST_F(HttpModuleWithConfig, DefaultUserAgentNamesTheLibraryBuildAndLinux)
{
	StartWith("");
	const std::string Agent = Utf8Of(LoadHttpModule()->GetDefaultUserAgent());
	const std::string Prefix = "DEVERE/++DEVERE+Release-";
	// Searching backwards from position 0 can match only at the start, which makes this a
	// starts-with test.
	ASSERT_EQ(Agent.rfind(Prefix, 0), 0u) << Agent;
	const size_t Space = Agent.find(' ');
	ASSERT_NE(Space, std::string::npos) << Agent;
	// The library's own version, "major.minor.patch-build", with "-CL-" before the build number.
	std::string Version = GSdkVersionText;
	// Replaces the first hyphen only: "1.2.3-45" becomes "1.2.3-CL-45". The version text must hold
	// a hyphen, as replace throws when given npos.
	Version.replace(Version.find('-'), 1, "-CL-");
	EXPECT_EQ(Agent.substr(0, Space), Prefix + Version);
	std::string System = Utf8Of(GetIOSVersionString());
	for (char& Unit : System)
	{
		// A slash separates name from version in a user agent and a space separates its parts, so
		// neither may remain in the system name: "A/B 1" becomes "A+B1".
		Unit = Unit == '/' ? '+' : Unit;
	}
	System.erase(std::remove(System.begin(), System.end(), ' '), System.end());
	EXPECT_EQ(Agent.substr(Space + 1), "Linux/" + System);
	EXPECT_EQ(Agent.find(' ', Space + 1), std::string::npos) << Agent;
}

TEST_F(HttpModuleWithConfig, LogLinesNeverShowCredentialsOrBodies)
{
	StartWith("");
	const uint8 Previous = LogHttp.GetVerbosity();
	// With the most talkative level on, a line written at any level would be captured.
	LogHttp.SetVerbosity(static_cast<uint8>(EVerbosity::VeryVerbose));
	{
		FCapturedLogLines Captured;
		TStrongPtr<IHttpRequest> Request = LoadHttpModule()->CreateRequest();
		Request->SetHeader(u"Authorization", u"Bearer secret-token-1");
		Request->SetHeader(u"cookie", u"session=secret-cookie-2");
		Request->SetHeader(u"X-Plain", u"visible-3");
		Request->SetContentAsString(u"grant_type=password&password=secret-body-4");
		Request->GetHeader(u"AUTHORIZATION");
		Request->GetAllHeaders();
		// Setting and reading a request's fields writes no line at all.
		EXPECT_EQ(Captured.Text(), "");
	}
	// The log category is global, so the old level is put back for the tests that follow.
	LogHttp.SetVerbosity(Previous);
}

TEST_F(HttpModuleWithConfig, RequestHeadersReplaceAndAppendIgnoringNameCase)
{
	StartWith("");
	TStrongPtr<IHttpRequest> Request = LoadHttpModule()->CreateRequest();
	Request->SetHeader(u"Accept", u"a");
	Request->SetHeader(u"ACCEPT", u"b");
	Request->AppendToHeader(u"accept", u"c");
	Request->AppendToHeader(u"X-New", u"d");
	Request->AppendToHeader(u"X-Ignored", u"");
	Request->AppendToHeader(u"", u"e");
	// The second SetHeader replaced "a" with "b" and the append joined "c" to it with a comma and
	// a space.
	EXPECT_EQ(Utf8Of(Request->GetHeader(u"accept")), "b, c");
	const TArray<FString> All = Request->GetAllHeaders();
	// Appending an empty value or to an empty name adds no field, which leaves Accept, under its
	// first spelling, and X-New.
	ASSERT_EQ(All.Num(), 2);
	EXPECT_EQ(Utf8Of(All[0]), "Accept: b, c");
	EXPECT_EQ(Utf8Of(All[1]), "X-New: d");
	EXPECT_EQ(Utf8Of(Request->GetVerb()), "GET");

	Request->SetURL(u"https://host.test/p?b=x%20y");
	// The parameter comes back as written in the URL, with its percent escape not decoded.
	EXPECT_EQ(Utf8Of(Request->GetURLParameter(u"b")), "x%20y");
	Request->SetContentAsString(u"caf\u00e9");
	// The length counts UTF-8 bytes: three for "caf" and two for the accented letter.
	EXPECT_EQ(Request->GetContentLength(), 5);
	EXPECT_EQ(Request->GetContent().Num(), 5);
}

TEST_F(HttpModuleWithConfig, NullRequestFailsAfterTheModuleTimeoutOrAtOnceWhenCancelled)
{
	// With bUseNullHttp the module makes requests that contact no server and end only by timeout
	// or cancel.
	StartWith("[HTTP]\nbUseNullHttp=true\nHttpTimeout=2\n");
	FCapturedLogLines Captured;
	TStrongPtr<IHttpRequest> Request = LoadHttpModule()->CreateRequest();
	Request->SetURL(u"https://example.test/x");
	FCompletion Completion;
	RecordCompletion(*Request, Completion);
	ASSERT_TRUE(Request->ProcessRequest());
	EXPECT_EQ(Request->GetStatus(), EHttpRequestStatus::Processing);
	// Half of the 2 seconds have passed, so nothing may complete yet; the second tick reaches the
	// limit exactly.
	FCoreTicker::GetCoreTicker()->Tick(1.0f);
	EXPECT_EQ(Completion.Calls, 0);
	FCoreTicker::GetCoreTicker()->Tick(1.0f);
	EXPECT_EQ(Completion.Calls, 1);
	EXPECT_FALSE(Completion.bSucceeded);
	EXPECT_FALSE(Completion.bHadResponse);
	EXPECT_EQ(Request->GetStatus(), EHttpRequestStatus::Failed);
	EXPECT_TRUE(Captured.HasLineStartingWith("LogHttp: Warning: Timeout processing Http request. ")) << Captured.Text();
	EXPECT_EQ(LoadHttpModule()->GetHttpManager()->GetRequestCount(), 0);

	// Its own timeout wins over the module's; a cancel ends it at once.
	TStrongPtr<IHttpRequest> Short = LoadHttpModule()->CreateRequest();
	FCompletion ShortCompletion;
	RecordCompletion(*Short, ShortCompletion);
	// Set before the start, and well below the module's 2 seconds, so a completion after one tick
	// of 0.5 can come only from this value.
	Short->SetTimeout(0.5f);
	ASSERT_TRUE(Short->ProcessRequest());
	FCoreTicker::GetCoreTicker()->Tick(0.5f);
	EXPECT_EQ(ShortCompletion.Calls, 1);

	TStrongPtr<IHttpRequest> Cancelled = LoadHttpModule()->CreateRequest();
	FCompletion CancelledCompletion;
	RecordCompletion(*Cancelled, CancelledCompletion);
	ASSERT_TRUE(Cancelled->ProcessRequest());
	Cancelled->CancelRequest();
	// Checked without a tick in between: the cancel itself delivers the completion.
	EXPECT_EQ(CancelledCompletion.Calls, 1);
	EXPECT_FALSE(CancelledCompletion.bSucceeded);
	EXPECT_EQ(LoadHttpModule()->GetHttpManager()->GetRequestCount(), 0);
	// A finished request stays finished: a second cancel completes nothing again.
	Cancelled->CancelRequest();
	EXPECT_EQ(CancelledCompletion.Calls, 1);
}

TEST(HttpModule, ShutdownUnbindsTheLauncherCheckAndAReloadStartsAgain)
{
	LoadHttpModule();
	EXPECT_TRUE(FPlatformProcess::GetShouldLaunchUrlDelegate().IsBound());
	FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("HTTP"));
	// A binding left behind would lead launch checks into a module that is no longer there.
	EXPECT_FALSE(FPlatformProcess::GetShouldLaunchUrlDelegate().IsBound());
	EXPECT_NE(LoadHttpModule()->GetHttpManager(), nullptr);
	EXPECT_FALSE(LoadHttpModule()->GetDefaultUserAgent().IsEmpty());
}

// A request that outlives the module (cancelled, or finishing, after the shut-down) must not bring
// the module back: the late call finds no module, completes as failed, and the module stays down
// until it is loaded on purpose.
TEST(HttpModule, AfterShutDownTheModuleIsNotLoadedAgainByALateRequest)
{
	// Both kinds of request are tried, the ordinary one and the offline one.
	for (const char* Ini : {"[HTTP]\n", "[HTTP]\nbUseNullHttp=true\n"})
	{
		SCOPED_TRACE(Ini);
		ASSERT_TRUE(InitializeConfigCache(FStringOf(std::string("[SDKConfig]\n") + Ini)));
		FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("HTTP"));
		ASSERT_NE(LoadHttpModule(), nullptr);
		// GetHttpModule only looks up the loaded module and gives null when there is none, whereas
		// LoadHttpModule loads it on demand.
		TStrongPtr<IHttpRequest> Late = GetHttpModule()->CreateRequest();
		Late->SetURL(u"https://example.test/x");
		FCompletion Completion;
		RecordCompletion(*Late, Completion);
		FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("HTTP"));
		// The configuration goes as well, so the late calls below have neither module nor settings
		// to turn to.
		ShutdownConfigCache();

		Late->CancelRequest();
		// The request was never started, yet cancelling it still delivers one failed completion.
		EXPECT_EQ(Completion.Calls, 1);
		EXPECT_FALSE(Completion.bSucceeded);
		// A start is refused, and completes as failed, rather than left waiting for a manager.
		EXPECT_FALSE(Late->ProcessRequest());
		EXPECT_EQ(Completion.Calls, 2);
		EXPECT_EQ(GetHttpModule(), nullptr);
		EXPECT_FALSE(FModuleManager::Get().HasLoadedModule(FInternedName::FromAnsi("HTTP")));
		// No allow-list was configured, so a loaded module would admit this address; without a
		// module the answer is no.
		EXPECT_FALSE(CanLaunchUrl(u"https://example.test/"));
	}
	// A deliberate load still works after the late calls. The module then stays loaded when this
	// test ends, which is why other tests shut it down before they start.
	EXPECT_NE(LoadHttpModule(), nullptr);
	EXPECT_NE(GetHttpModule(), nullptr);
}
