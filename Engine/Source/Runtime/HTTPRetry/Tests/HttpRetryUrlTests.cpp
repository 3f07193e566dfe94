#include "HttpRetryDelay.h"
#include "HttpRetryUrl.h"
#include "Misc/CalendarTime.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
	struct FHostCase
	{
		const TCHAR* Url;
		const TCHAR* NewHost;
		const char* Expected;
	};
} // namespace

TEST(HttpRetryUrl, ReplacingTheHostLeavesEveryOtherPartAlone)
{
	const FHostCase Cases[] = {
		{u"https://api.example.com/v1/items", u"alt.example.net", "https://alt.example.net/v1/items"},
		// The old host's text in the path, query and fragment is not a host.
		{u"https://api.example.com/api.example.com/x?next=https://API.EXAMPLE.COM/y#api.example.com", u"alt.test",
			"https://alt.test/api.example.com/x?next=https://API.EXAMPLE.COM/y#api.example.com"},
		// A port and user information stay with the URL.
		{u"https://api.example.com:8443/p", u"alt.test", "https://alt.test:8443/p"},
		{u"https://user:pw@api.example.com/p", u"alt.test", "https://user:pw@alt.test/p"},
		// "good@evil": the host is what follows the last "@".
		{u"https://api.example.com@evil.test/p", u"alt.test", "https://api.example.com@alt.test/p"},
		{u"http://[::1]:8080/p", u"alt.test", "http://alt.test:8080/p"},
		{u"HTTPS://Api.Example.com?q=1", u"alt.test", "HTTPS://alt.test?q=1"},
		{u"api.example.com/p", u"alt.test", "alt.test/p"},
		// No host to replace, or nothing to replace it with.
		{u"", u"alt.test", ""},
		{u"https:///p", u"alt.test", "https:///p"},
		{u"https://api.example.com/p", u"", "https://api.example.com/p"},
		{u"http://[::1/p", u"alt.test", "http://[::1/p"},
	};
	for (const FHostCase& Case : Cases)
	{
		EXPECT_EQ(Utf8Of(ReplaceUrlHost(FString(Case.Url), FString(Case.NewHost))), Case.Expected) << Utf8Of(FString(Case.Url));
	}
}

namespace
{
	struct FDelayCase
	{
		const TCHAR* RetryAfter;
		const TCHAR* RateLimitReset;
		bool bHasDelay;
		double Seconds;
	};
} // namespace

TEST(HttpRetryDelay, ServerWaitIsReadFromEitherHeader)
{
	// 2026-12-13 12:00:00 UTC; Unix time 1797163200.
	const int64 Now = FCalendarTime(2026, 12, 13, 12, 0, 0).GetTicks();
	const FDelayCase Cases[] = {
		{u"120", u"", true, 120.0},
		{u"1.5", u"", true, 1.5},
		{u"0", u"", true, 0.0},
		{u"-5", u"", true, -5.0},
		{u"Sun, 13 Dec 2026 12:00:30 GMT", u"", true, 30.0},
		{u"Sun Dec 13 11:59:00 2026", u"", true, -60.0},
		// Retry-After present but unreadable: no wait, and the other header is not consulted.
		{u"soon", u"1797163230", false, 0.0},
		{u"1.2.3", u"", false, 0.0},
		{u"", u"1797163230", true, 30.0},
		{u"", u"garbage", true, -1797163200.0},
		// Far outside the tick range: saturates without overflowing.
		{u"", u"-9223372036854775807", true, -1.0e300},
		{u"", u"9223372036854775807", true, 1.0e300},
		{u"", u"", false, 0.0},
	};
	for (const FDelayCase& Case : Cases)
	{
		const TMaybe<double> Delay = ServerRetryDelaySeconds(FString(Case.RetryAfter), FString(Case.RateLimitReset), Now);
		ASSERT_EQ(Delay.HasValue(), Case.bHasDelay) << Utf8Of(FString(Case.RetryAfter)) << Utf8Of(FString(Case.RateLimitReset));
		if (!Case.bHasDelay)
		{
			continue;
		}
		if (Case.Seconds == 1.0e300)
		{
			EXPECT_GT(Delay.Get(), 1.0e11);
		}
		else if (Case.Seconds == -1.0e300)
		{
			EXPECT_LT(Delay.Get(), -1.0e10);
		}
		else
		{
			EXPECT_DOUBLE_EQ(Delay.Get(), Case.Seconds) << Utf8Of(FString(Case.RetryAfter)) << Utf8Of(FString(Case.RateLimitReset));
		}
	}
}
