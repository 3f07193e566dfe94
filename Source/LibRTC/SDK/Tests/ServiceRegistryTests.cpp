// The service registry's slots: one object per type, built once and after its dependencies, handed
// out as owning references; and the library settings record that lives in one of them.
#include "Platform/LibrarySettings.h"
#include "Registry/ServiceRegistry.h"

#include "TestText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace LibRtc;

namespace
{
std::vector<std::string> GConstructionLog;

// A small graph of its own: the root asks for the middle, the middle for the leaf, and the root
// asks for the leaf again, which must not build it a second time.
struct FTestLeafService
{
	FTestLeafService() { GConstructionLog.push_back("leaf"); }
};
struct FTestMiddleService
{
	explicit FTestMiddleService(TStrongPtr<FTestLeafService> InLeaf)
		: Leaf(std::move(InLeaf))
	{
		GConstructionLog.push_back("middle");
	}
	TStrongPtr<FTestLeafService> Leaf;
};
struct FTestRootService
{
	FTestRootService(TStrongPtr<FTestMiddleService> InMiddle, TStrongPtr<FTestLeafService> InLeaf)
		: Middle(std::move(InMiddle))
		, Leaf(std::move(InLeaf))
	{
		GConstructionLog.push_back("root");
	}
	TStrongPtr<FTestMiddleService> Middle;
	TStrongPtr<FTestLeafService> Leaf;
};
} // namespace

namespace LibRtc
{
template <>
void BuildService<FTestLeafService>(TStrongPtr<FTestLeafService>& Slot)
{
	Slot = MakeStrong<FTestLeafService>();
}
template <>
void BuildService<FTestMiddleService>(TStrongPtr<FTestMiddleService>& Slot)
{
	Slot = MakeStrong<FTestMiddleService>(GetService<FTestLeafService>());
}
template <>
void BuildService<FTestRootService>(TStrongPtr<FTestRootService>& Slot)
{
	TStrongPtr<FTestMiddleService> Middle = GetService<FTestMiddleService>();
	Slot = MakeStrong<FTestRootService>(std::move(Middle), GetService<FTestLeafService>());
}
} // namespace LibRtc

TEST(LibRtcServiceRegistry, AServiceIsBuiltOnceAfterItsDependencies)
{
	EXPECT_FALSE(IsServiceBuilt<FTestRootService>());
	const TStrongPtr<FTestRootService> Root = GetService<FTestRootService>();
	ASSERT_TRUE(Root);
	EXPECT_EQ(GConstructionLog, (std::vector<std::string>{"leaf", "middle", "root"}));
	EXPECT_EQ(Root->Leaf.Get(), Root->Middle->Leaf.Get());
	EXPECT_EQ(GetService<FTestLeafService>().Get(), Root->Leaf.Get());
	EXPECT_EQ(GConstructionLog.size(), 3u);
}

TEST(LibRtcServiceRegistry, EachCallHandsOutOneMoreReference)
{
	const TStrongPtr<FTestLeafService> First = GetService<FTestLeafService>();
	const int32 Count = First.GetStrongRefCount();
	const TStrongPtr<FTestLeafService> Second = GetService<FTestLeafService>();
	EXPECT_EQ(First.Get(), Second.Get());
	EXPECT_EQ(First.GetStrongRefCount(), Count + 1);
}

TEST(LibRtcLibrarySettings, HoldsTheIceServerAndTheCustomCodec)
{
	const TStrongPtr<FLibrarySettings> Settings = GetLibrarySettings();
	ASSERT_TRUE(Settings);
	EXPECT_EQ(Settings.Get(), GetLibrarySettings().Get());
	const std::string Default = Utf8Of(Settings->GetIceServerUrl());
	EXPECT_EQ(Default.rfind("stun:", 0), 0u);
	EXPECT_EQ(Default.substr(Default.size() - 6), ":19302");

	Settings->SetIceServerUrl(u"turn:127.0.0.1:3478");
	EXPECT_EQ(Utf8Of(Settings->GetIceServerUrl()), "turn:127.0.0.1:3478");
	Settings->ResetIceServerUrl();
	EXPECT_EQ(Utf8Of(Settings->GetIceServerUrl()), Default);

	EXPECT_FALSE(Settings->HasCustomAudioCodec());
	int32 Encoded = 0;
	FCustomAudioCodec Codec;
	Codec.SampleRate = 48000;
	Codec.Channels = 2;
	Codec.Encode = [&Encoded](const FCustomAudioEncodeInput& Input, FCustomAudioEncodeOutput& Output) {
		Encoded += Input.SampleCount;
		Output.Size = 0;
	};
	Settings->SetCustomAudioCodec(std::move(Codec));
	TMaybe<FCustomAudioCodec> Copy = Settings->GetCustomAudioCodec();
	ASSERT_TRUE(Copy.HasValue());
	EXPECT_EQ(Copy.Get().SampleRate, 48000);
	EXPECT_EQ(Copy.Get().Channels, 2);
	FCustomAudioEncodeOutput Output;
	Copy.Get().Encode.Invoke(FCustomAudioEncodeInput{nullptr, 960, 48000, 2}, Output);
	EXPECT_EQ(Encoded, 960);
}
