// The media-server URL: both host forms and every refused shape, and what a new record derives from
// its URL under the library's domain-suffix setting.
#include "Conferences/Conference.h"
#include "Conferences/MediaServerUrl.h"
#include "Platform/LibrarySettings.h"

#include <gtest/gtest.h>

#include <string>

using namespace LibRtc;

namespace
{
constexpr const char16_t* TestSuffix = u"media.example.test";
constexpr const char16_t* Instance = u"0123abcd-0123-4567-89ab-0123456789ab";

std::u16string InstanceUrl(const std::u16string& Tail)
{
	return u"wss://" + std::u16string(Instance) + u"-use1.media.example.test" + Tail;
}

// Sets the suffix for one test and puts the previous value back.
struct FSuffixSetting
{
	explicit FSuffixSetting(const char16_t* Suffix)
		: Previous(GetLibrarySettings()->GetMediaServiceDomainSuffix())
	{
		GetLibrarySettings()->SetMediaServiceDomainSuffix(Suffix);
	}
	~FSuffixSetting() { GetLibrarySettings()->SetMediaServiceDomainSuffix(Previous); }
	FString Previous;
};
} // namespace

TEST(MediaServerUrl, ParsesBothHostFormsAndTheirParts)
{
	struct FCase
	{
		std::u16string Url;
		bool bInstance;
		const char16_t* Region;
		int32 Port;  // -1: none
		const char16_t* Path;
		const char16_t* Query;
	};
	const FCase Cases[] = {
		{InstanceUrl(u""), true, u"us-east-1", -1, u"", u""},
		{InstanceUrl(u"/ws/join"), true, u"us-east-1", -1, u"/ws/join", u""},
		{InstanceUrl(u":443?a=1"), true, u"us-east-1", 443, u"", u"a=1"},
		{InstanceUrl(u"/ws?x"), true, u"us-east-1", -1, u"/ws", u"x"},
		{u"WSS://signaling-service-eu.west.MEDIA.Example.TEST:8443", false, u"signaling-service-eu.west", 8443, u"", u""},
		{u"wss://signaling-service-eu.west.edge.media.example.test/signal", false, u"signaling-service-eu.west.edge", -1, u"/signal", u""},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(std::string(Case.Url.begin(), Case.Url.end()));
		const TMaybe<FMediaServerUrl> Parsed = ParseMediaServerUrl(FString(Case.Url.c_str()), TestSuffix);
		ASSERT_TRUE(Parsed.HasValue());
		EXPECT_EQ(Parsed.Get().bInstanceForm, Case.bInstance);
		EXPECT_EQ(ExtractRegionName(Parsed.Get()), FString(Case.Region));
		EXPECT_EQ(Parsed.Get().Port.HasValue() ? Parsed.Get().Port.Get() : -1, Case.Port);
		EXPECT_EQ(Parsed.Get().Path, FString(Case.Path));
		EXPECT_EQ(Parsed.Get().Query, FString(Case.Query));
	}
}

TEST(MediaServerUrl, TheRegionLabelIsWrittenOut)
{
	struct FCase
	{
		const char16_t* Host;
		const char16_t* Region;
	};
	const FCase Cases[] = {
		{u"use1", u"us-east-1"},
		{u"USE1", u"US-east-1"},
		{u"euc2", u"eu-central-2"},
		{u"apse1", u"ap-se-1"},
		{u"usw2.b", u"us-west-2.b"},
		{u"abc", u""},
		{u"abc.a", u".a"},
	};
	for (const FCase& Case : Cases)
	{
		const std::u16string Url = u"wss://" + std::u16string(Instance) + u"-" + Case.Host + u".media.example.test";
		SCOPED_TRACE(std::string(Url.begin(), Url.end()));
		const TMaybe<FMediaServerUrl> Parsed = ParseMediaServerUrl(FString(Url.c_str()), TestSuffix);
		ASSERT_TRUE(Parsed.HasValue());
		EXPECT_EQ(ExtractRegionName(Parsed.Get()), FString(Case.Region));
	}
}

TEST(MediaServerUrl, RefusesEveryOtherShape)
{
	const std::u16string Refused[] = {
		u"media.example.test",                                     // no "://"
		u"://" + std::u16string(Instance) + u"-eu.media.example.test", // empty scheme
		u"wss://127.0.0.1:8443/ws",                                // no domain suffix
		u"wss://host?x=" + std::u16string(Instance) + u"-eu.media.example.test", // "?" before the suffix
		InstanceUrl(u"x"),                                         // suffix runs on into another label
		u"wss://" + std::u16string(Instance) + u"-use1media.example.test", // no dot before the suffix
		u"wss://short-eu.media.example.test",                      // neither form
		u"wss://" + std::u16string(Instance) + u"-.media.example.test", // instance form without a remainder
		u"wss://signaling-service-.west.media.example.test",       // empty first label
		u"wss://signaling-service-eu.media.example.test",          // no second label
		u"wss://signaling-service-eu.west..media.example.test",    // "." without a remainder
		InstanceUrl(u":"),                                          // port without digits
		InstanceUrl(u":?a"),                                        // port without digits, then a query
		InstanceUrl(u"/ws/"),                                       // path ending in "/"
		InstanceUrl(u"/ws//join"),                                  // path holding "//"
		InstanceUrl(u":443/ws"),                                    // path after the port
		InstanceUrl(u"?"),                                          // empty query
	};
	for (const std::u16string& Url : Refused)
	{
		SCOPED_TRACE(std::string(Url.begin(), Url.end()));
		EXPECT_FALSE(ParseMediaServerUrl(FString(Url.c_str()), TestSuffix).HasValue());
	}
	// Without a configured suffix nothing parses.
	EXPECT_FALSE(ParseMediaServerUrl(FString(InstanceUrl(u"").c_str()), FString()).HasValue());
}

TEST(MediaServerUrl, ANewRecordTakesItsRegionAndCandidateUseFromTheUrl)
{
	FSuffixSetting Setting(TestSuffix);
	struct FCase
	{
		std::u16string Url;
		bool bUseLocalPeerAddress;
		const char16_t* Region;  // null: absent
	};
	const FCase Cases[] = {
		{InstanceUrl(u"/ws"), true, u"us-east-1"},
		{u"wss://signaling-service-eu.west.media.example.test", false, u"signaling-service-eu.west"},
		{u"wss://127.0.0.1:8443/ws", true, nullptr},
		{u"no scheme", true, nullptr},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(std::string(Case.Url.begin(), Case.Url.end()));
		FConferenceSettings Settings;
		Settings.MediaServerUrl = FString(Case.Url.c_str());
		TStrongPtr<FConference> Conference = MakeConference(1, 2, u"own", Settings);
		EXPECT_EQ(Conference->EndInfo.bUseLocalPeerAddress, Case.bUseLocalPeerAddress);
		ASSERT_EQ(Conference->EndInfo.RegionName.HasValue(), Case.Region != nullptr);
		if (Case.Region)
		{
			EXPECT_EQ(Conference->EndInfo.RegionName.Get(), FString(Case.Region));
		}
	}
}

// A deployment's media servers are named under the service's own domain, which the library knows
// without being told: a new settings record parses their addresses.
TEST(MediaServerUrl, TheBuiltInSuffixIsTheServicesOwnDomain)
{
	const FLibrarySettings Fresh;
	EXPECT_EQ(Fresh.GetMediaServiceDomainSuffix(), FString(FLibrarySettings::DefaultMediaServiceDomainSuffix));
	const std::u16string Url = u"wss://" + std::u16string(Instance) + u"-euc2." + FLibrarySettings::DefaultMediaServiceDomainSuffix + u"/media/r";
	const TMaybe<FMediaServerUrl> Parsed = ParseMediaServerUrl(FString(Url.c_str()), Fresh.GetMediaServiceDomainSuffix());
	ASSERT_TRUE(Parsed.HasValue());
	EXPECT_EQ(ExtractRegionName(Parsed.Get()), FString(u"eu-central-2"));
}
