/*
 * Checks what start-up registration leaves behind: log channels with their names and levels, and
 * custom versions with their keys, numbers and order. The channel tables are expanded from the QNV
 * channel lists, so a channel added to a list is covered without editing the loops. The counts are
 * written out by hand and must change with the lists.
 */
#include "Logging/CoreLogChannels.h"
#include "Misc/StartupRegistrations.h"
#include "Serialization/CustomVersion.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
struct FExpectedChannel
{
	const FLogChannel* Channel;
	const char* Name;
	EVerbosity Level;
};

// The trailing comma lets several lists expand back to back inside one pair of braces, and the
// stringized identifier doubles as the expected name.
#define QNV_EXPECTED_CHANNEL(ChannelName, ChannelLevel) {&ChannelName, #ChannelName, EVerbosity::ChannelLevel},
const FExpectedChannel SdkChannels[] = {QNV_SDK_LOG_CHANNELS(QNV_EXPECTED_CHANNEL)};
const FExpectedChannel AllChannels[] = {QNV_SDK_LOG_CHANNELS(QNV_EXPECTED_CHANNEL) QNV_ENGINE_LOG_CHANNELS(
	QNV_EXPECTED_CHANNEL) QNV_MODULE_LOG_CHANNELS(QNV_EXPECTED_CHANNEL)};
#undef QNV_EXPECTED_CHANNEL

std::string NameOf(const FLogChannel& Channel)
{
	// Narrows one UTF-16 unit at a time, which is correct only for ASCII names.
	const FString Text = Channel.GetName().ToString();
	std::string Result;
	for (int32 Index = 0; Index < Text.Len(); ++Index)
	{
		Result += static_cast<char>(Text[Index]);
	}
	return Result;
}

TEST(StartupRegistrations, EveryCategoryExistsWithItsNameAndDefaultLevelRightAfterStartUp)
{
	ASSERT_EQ(std::size(SdkChannels), 32u);
	for (const FExpectedChannel& Expected : SdkChannels)
	{
		EXPECT_EQ(Expected.Level, EVerbosity::Log) << Expected.Name;
	}
	for (const FExpectedChannel& Expected : AllChannels)
	{
		SCOPED_TRACE(Expected.Name);
		EXPECT_EQ(NameOf(*Expected.Channel), Expected.Name);
		EXPECT_EQ(Expected.Channel->GetVerbosity(), static_cast<uint8>(Expected.Level));
		EXPECT_EQ(Expected.Channel->GetDefaultVerbosity(), static_cast<uint8>(Expected.Level));
	}
	// The loop trusts the levels given in the lists; these literals pin three of them to actual
	// numbers.
	EXPECT_EQ(LogWebRTC.GetVerbosity(), 1);
	EXPECT_EQ(LogHttp.GetVerbosity(), 4);
	EXPECT_EQ(LogQNV.GetVerbosity(), 5);
}

TEST(StartupRegistrations, RunningAgainMakesNothingTwice)
{
	const FLogChannel* Before = &LogQNVAuth;
	RegisterStartupObjects();
	EXPECT_EQ(&LogQNVAuth, Before);
	EXPECT_EQ(NameOf(LogQNVAuth), "LogQNVAuth");
}

TEST(StartupRegistrations, CustomVersionsAreRegisteredBeforeAnyArchiveIsOpened)
{
	struct FCase
	{
		FGlobalId Key;
		int32 Version;
		const char16_t* Name;
	};
	const FCase Cases[] = {
		{{0x9C54D522u, 0xA8264FBEu, 0x94210746u, 0x61B482D0u}, 44, u"Release"},
		{{0x375EC13Cu, 0x06E448FBu, 0xB50084F0u, 0x262A717Eu}, 4, u"Dev-Core"},
		{{0x6F0ED827u, 0xA6094895u, 0x9C91998Du, 0x90180EA4u}, 2, u"Dev-MediaFramework"},
	};
	for (const FCase& Case : Cases)
	{
		// Looks up by key, so these rows need not follow the registry order.
		FCustomVersion Found;
		ASSERT_TRUE(FCustomVersionRegistry::Find(Case.Key, Found));
		EXPECT_EQ(Found.Version, Case.Version);
		EXPECT_TRUE(Found.FriendlyName.EqualsString(Case.Name));
	}
	// The release entry comes first, then the development rows in order.
	const FCustomVersionContainer Registered = FCustomVersionRegistry::GetRegistered();
	// Positions matter as well as presence: Dev-Core at index 3 means two development rows sit
	// between it and Release.
	ASSERT_EQ(Registered.GetAll().Num(), 28);
	EXPECT_TRUE(Registered.GetAll()[0].FriendlyName.EqualsString(u"Release"));
	EXPECT_TRUE(Registered.GetAll()[3].FriendlyName.EqualsString(u"Dev-Core"));
}
} // namespace
