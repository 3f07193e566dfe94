// The service registry's slots: one object per type, built once and after its dependencies, handed
// out as owning references; and the library settings record that lives in one of them.
#include "Channels/ChannelLinks.h"
#include "Channels/ChannelRecords.h"
#include "Conferences/ConferenceManager.h"
#include "Conferences/ConferenceStorage.h"
#include "Conferences/ConferenceTaskService.h"
#include "Conferences/ConnectionManager.h"
#include "Events/ConferenceEventNotifier.h"
#include "Events/ConferenceEventsHandler.h"
#include "Migration/MigrationManager.h"
#include "Platform/CoreAdapter.h"
#include "Protocols/Rtcp/RtcpAudioChannels.h"
#include "Protocols/Rtcp/RtcpClient.h"
#include "Services/ChannelService.h"
#include "Services/ConferenceService.h"
#include "Services/ConnectionService.h"
#include "Services/StatisticsService.h"
#include "ChannelManagers/AudioChannelManager.h"
#include "ChannelManagers/DataChannelManager.h"
#include "ChannelManagers/VideoChannelManager.h"
#include "Channels/ChannelServices.h"
#include "Events/NotificationBridge.h"
#include "Logging/Logger.h"
#include "Platform/LibrarySettings.h"
#include "Platform/Platform.h"
#include "Registry/ClientSetupHelper.h"
#include "Registry/LibRtcModule.h"
#include "Registry/LibRtcTeardown.h"
#include "Modules/ModuleManager.h"
#include "Registry/ServiceRegistry.h"
#include "Registry/VideoFrameService.h"

#include "FreshProcess.h"
#include "Sessions/SessionRegistry.h"
#include "TestText.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace LibRtc;

namespace LibRtc
{
// Drives the service slots in three ways: through a three-type graph that logs its own
// construction, through the full platform graph, and through a teardown run in a process of its
// own. GetService fills a slot by way of BuildService and later calls share that object, so tests
// in one process see what earlier ones built. For that reason reference counts are compared with a
// count taken just before, and the teardown is kept out of this process. Slots are identified by
// the address that ServiceId gives, which the recorded build and release orders are searched for.
class FMediaServiceClient;
} // namespace LibRtc

namespace
{
// Nothing clears this log, so it spans the whole process. If the reference-count test builds the
// leaf first, the root test still reads leaf, middle, root, because the leaf entry then simply
// comes earlier.
std::vector<std::string> GConstructionLog;

// A small graph of its own: the root asks for the middle, the middle for the leaf, and the root
// asks for the leaf again, which must not build it a second time.
struct FTestLeafService
{
	FTestLeafService() { GConstructionLog.push_back("leaf"); }
};
struct FTestMiddleService
{
	// Taken by value and moved into the member, so a finished middle service accounts for exactly
	// one reference to the leaf.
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
	// The root reaches the leaf both directly and through the middle. Comparing the two pointers
	// shows whether the second request reused the slot.
	TStrongPtr<FTestLeafService> Leaf;
};
} // namespace

namespace LibRtc
{
// An explicit specialization has to be declared before a use that would instantiate the primary
// template, so these three stand ahead of the tests, in the namespace of the template they
// specialize.
template <>
void BuildService<FTestLeafService>(TStrongPtr<FTestLeafService>& Slot)
{
	Slot = MakeStrong<FTestLeafService>();
}
template <>
void BuildService<FTestMiddleService>(TStrongPtr<FTestMiddleService>& Slot)
{
	// The argument is evaluated before the constructor runs, so the leaf is complete and logged
	// before "middle" is pushed.
	Slot = MakeStrong<FTestMiddleService>(GetService<FTestLeafService>());
}
template <>
void BuildService<FTestRootService>(TStrongPtr<FTestRootService>& Slot)
{
	// The middle is fetched in a statement of its own because the order of arguments within one
	// call is unspecified. This way the leaf is first built on behalf of the middle, and the
	// direct request on the next line finds it already there.
	TStrongPtr<FTestMiddleService> Middle = GetService<FTestMiddleService>();
	Slot = MakeStrong<FTestRootService>(std::move(Middle), GetService<FTestLeafService>());
}
} // namespace LibRtc

TEST(LibRtcServiceRegistry, AServiceIsBuiltOnceAfterItsDependencies)
{
	// Has to precede the next line, which fills the root's slot and leaves it filled.
	EXPECT_FALSE(IsServiceBuilt<FTestRootService>());
	const TStrongPtr<FTestRootService> Root = GetService<FTestRootService>();
	ASSERT_TRUE(Root);
	EXPECT_EQ(GConstructionLog, (std::vector<std::string>{"leaf", "middle", "root"}));
	EXPECT_EQ(Root->Leaf.Get(), Root->Middle->Leaf.Get());
	EXPECT_EQ(GetService<FTestLeafService>().Get(), Root->Leaf.Get());
	// Still three entries after the extra request above: a second build of the leaf would have
	// pushed a fourth.
	EXPECT_EQ(GConstructionLog.size(), 3u);
}

TEST(LibRtcServiceRegistry, EachCallHandsOutOneMoreReference)
{
	const TStrongPtr<FTestLeafService> First = GetService<FTestLeafService>();
	// The starting count depends on what ran before. With only the slot and First holding the leaf
	// it is 2 and becomes 3; if the root test has run, the middle and the root hold it too, so 4
	// becomes 5.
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
	// Kept as a copy of the text, so that the value after the reset can be compared with it once
	// the setting has been changed.
	const std::string Default = Utf8Of(Settings->GetIceServerUrl());
	// Searching backwards from position 0 can match only at the start, so this is a prefix test: 0
	// when the URL begins with "stun:", npos otherwise.
	EXPECT_EQ(Default.rfind("stun:", 0), 0u);
	// ":19302" is six characters long, hence the 6. A URL shorter than that would make the
	// subtraction wrap and substr throw.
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
	// The callback counts samples without reading them and reports an output of zero bytes, so the
	// test can see that it ran without a real encoder.
	Codec.Encode = [&Encoded](const FCustomAudioEncodeInput& Input, FCustomAudioEncodeOutput& Output) {
		Encoded += Input.SampleCount;
		Output.Size = 0;
	};
	Settings->SetCustomAudioCodec(std::move(Codec));
	TMaybe<FCustomAudioCodec> Copy = Settings->GetCustomAudioCodec();
	// An assertion that ends the test, since the lines below read the value inside the optional.
	ASSERT_TRUE(Copy.HasValue());
	EXPECT_EQ(Copy.Get().SampleRate, 48000);
	EXPECT_EQ(Copy.Get().Channels, 2);
	FCustomAudioEncodeOutput Output;
	// 960 lands in SampleCount and takes Encoded from 0 to 960, which shows that the callable in
	// the returned copy is the one that was set. The null sample pointer is acceptable because the
	// callback never looks at it.
	Copy.Get().Encode.Invoke(FCustomAudioEncodeInput{nullptr, 960, 48000, 2}, Output);
	EXPECT_EQ(Encoded, 960);
}

namespace
{
// Where each slot stands in the build order, or -1; Count tells how often it was built.
int32 BuildIndexOf(const TArray<const void*>& Order, const void* Slot, int32* Count = nullptr)
{
	int32 Found = -1;
	int32 Seen = 0;
	// Runs to the end instead of stopping at the first hit, because the number of hits matters as
	// well.
	for (int32 Index = 0; Index < Order.Num(); ++Index)
	{
		if (Order[Index] == Slot)
		{
			// Keeps the first position. For the order A, B, A a search for A gives index 0 and a
			// count of 2.
			Found = Found < 0 ? Index : Found;
			++Seen;
		}
	}
	if (Count)
	{
		*Count = Seen;
	}
	return Found;
}
} // namespace

TEST(LibRtcServiceRegistry, GetPlatformBuildsEachServiceOnceAfterItsDependencies)
{
	// Comes before the order is read, so that the copy taken on the next line includes what
	// building the platform pulled in.
	ASSERT_TRUE(GetPlatform());
	const TArray<const void*> Order = GetServiceBuildOrder();
	// The names serve only as trace text; the comparison uses the slot identities.
	const std::vector<std::pair<const char*, const void*>> Services = {{"FSessionRegistry", ServiceId<FSessionRegistry>()},
		{"FConferenceStorage", ServiceId<FConferenceStorage>()}, {"FConferenceEventsHandler", ServiceId<FConferenceEventsHandler>()},
		{"FLogger", ServiceId<FLogger>()}, {"FAudioChannelManager", ServiceId<FAudioChannelManager>()}, {"FAudioChannelLinks", ServiceId<FAudioChannelLinks>()}, {"FAudioChannel", ServiceId<FAudioChannel>()},
		{"FDataChannelManager", ServiceId<FDataChannelManager>()}, {"FDataChannelLinks", ServiceId<FDataChannelLinks>()},
		{"FDataChannel", ServiceId<FDataChannel>()}, {"FVideoChannelManager", ServiceId<FVideoChannelManager>()},
		{"FSttChannelLinks", ServiceId<FSttChannelLinks>()}, {"FSttChannel", ServiceId<FSttChannel>()},
		{"FVideoChannelLinks", ServiceId<FVideoChannelLinks>()}, {"FVideoChannel", ServiceId<FVideoChannel>()},
		{"FConferenceTaskService", ServiceId<FConferenceTaskService>()}, {"FNotificationBridge", ServiceId<FNotificationBridge>()},
		{"FRtcpClient", ServiceId<FRtcpClient>()}, {"FClientSetupHelper", ServiceId<FClientSetupHelper>()},
		{"FConferenceEventNotifier", ServiceId<FConferenceEventNotifier>()}, {"FMediaServiceClient", ServiceId<FMediaServiceClient>()},
		{"FChannelService", ServiceId<FChannelService>()}, {"FConnectionService", ServiceId<FConnectionService>()},
		{"FConferenceService", ServiceId<FConferenceService>()}, {"FMigrationManager", ServiceId<FMigrationManager>()},
		{"FConnectionManager", ServiceId<FConnectionManager>()}, {"FConferenceManager", ServiceId<FConferenceManager>()},
		{"FStatisticsService", ServiceId<FStatisticsService>()},
		{"FLibrarySettings", ServiceId<FLibrarySettings>()}};
	const int32 PlatformAt = BuildIndexOf(Order, ServiceId<FPlatform>());
	// Without a valid platform position the comparisons below would fail for each service and hide
	// the real cause, so the test stops here.
	ASSERT_GE(PlatformAt, 0);
	for (const auto& [Name, Slot] : Services)
	{
		SCOPED_TRACE(Name);
		int32 Count = 0;
		const int32 At = BuildIndexOf(Order, Slot, &Count);
		// The platform does not have to build the settings record. It may be absent, or present
		// because something else in this process asked for it; when present it must have been
		// built once, but its place relative to the platform is left open.
		if (Slot == ServiceId<FLibrarySettings>() && At < 0)
		{
			continue;
		}
		// These expectations do not end the loop, so one run reports each misplaced service under
		// its own name.
		EXPECT_EQ(Count, 1);
		EXPECT_GE(At, 0);
		if (Slot != ServiceId<FLibrarySettings>())
		{
			EXPECT_LT(At, PlatformAt);
		}
	}
	// A dependency comes before the service that names it.
	const std::pair<const void*, const void*> Dependencies[] = {
		{ServiceId<FConferenceStorage>(), ServiceId<FConferenceEventsHandler>()},
		{ServiceId<FConferenceEventsHandler>(), ServiceId<FNotificationBridge>()},
		{ServiceId<FConferenceStorage>(), ServiceId<FConferenceTaskService>()},
		{ServiceId<FConferenceStorage>(), ServiceId<FAudioChannel>()},
		{ServiceId<FAudioChannelLinks>(), ServiceId<FAudioChannel>()},
		{ServiceId<FDataChannelLinks>(), ServiceId<FDataChannel>()},
		{ServiceId<FSttChannelLinks>(), ServiceId<FSttChannel>()},
		{ServiceId<FVideoChannelLinks>(), ServiceId<FVideoChannel>()},
		{ServiceId<FChannelService>(), ServiceId<FAudioChannel>()},
		{ServiceId<FConnectionService>(), ServiceId<FAudioChannel>()},
		{ServiceId<FConnectionService>(), ServiceId<FSttChannel>()},
		{ServiceId<FChannelService>(), ServiceId<FConnectionService>()},
		{ServiceId<FConferenceEventNotifier>(), ServiceId<FChannelService>()},
		{ServiceId<FMediaServiceClient>(), ServiceId<FChannelService>()},
		{ServiceId<FChannelService>(), ServiceId<FConferenceEventsHandler>()},
		{ServiceId<FConferenceEventsHandler>(), ServiceId<FConnectionService>()},
		{ServiceId<FMediaServiceClient>(), ServiceId<FConferenceService>()},
		{ServiceId<FConnectionService>(), ServiceId<FMigrationManager>()},
		{ServiceId<FConferenceService>(), ServiceId<FMigrationManager>()},
		{ServiceId<FMigrationManager>(), ServiceId<FConnectionManager>()},
		{ServiceId<FConferenceService>(), ServiceId<FConferenceManager>()},
		{ServiceId<FConferenceStorage>(), ServiceId<FAudioChannelManager>()},
		{ServiceId<FChannelService>(), ServiceId<FAudioChannelManager>()},
		{ServiceId<FAudioChannelLinks>(), ServiceId<FAudioChannelManager>()},
		{ServiceId<FConferenceStorage>(), ServiceId<FDataChannelManager>()},
		{ServiceId<FChannelService>(), ServiceId<FDataChannelManager>()},
		{ServiceId<FConnectionService>(), ServiceId<FDataChannelManager>()},
		{ServiceId<FConferenceEventNotifier>(), ServiceId<FDataChannelManager>()},
		{ServiceId<FDataChannelLinks>(), ServiceId<FDataChannelManager>()},
		{ServiceId<FConferenceStorage>(), ServiceId<FVideoChannelManager>()},
		{ServiceId<FChannelService>(), ServiceId<FVideoChannelManager>()},
		{ServiceId<FVideoChannelLinks>(), ServiceId<FVideoChannelManager>()},
		{ServiceId<FRtcpClient>(), ServiceId<FVideoChannelManager>()},
		{ServiceId<FSessionRegistry>(), ServiceId<FStatisticsService>()},
		{ServiceId<FChannelService>(), ServiceId<FStatisticsService>()},
		{ServiceId<FStatisticsService>(), ServiceId<FConferenceManager>()},
	};
	for (const auto& [Dependency, Dependent] : Dependencies)
	{
		// A slot that was never built has index -1 and would pass as a dependency. The loop above
		// rules that out, since each slot named in these pairs is also in its list.
		EXPECT_LT(BuildIndexOf(Order, Dependency), BuildIndexOf(Order, Dependent));
	}
	// Building the platform must leave the video frame service alone. This holds as long as
	// nothing else in the process has asked for it.
	EXPECT_FALSE(IsServiceBuilt<FVideoFrameService>());
	EXPECT_EQ(GetPlatform().Get(), GetPlatform().Get());
}

TEST(LibRtcServiceRegistry, TheLibraryIsAnEngineModuleAndCountsItsIdentifiersFrom1001)
{
	EXPECT_TRUE(EnsureLibRtcModuleRegistered());
	IEngineModule* Module = FModuleManager::Get().LoadModule(FInternedName::FromAnsi("LibRTC"));
	// The cast gives null both for a missing module and for a module of another type, so one check
	// covers both.
	EXPECT_NE(dynamic_cast<FLibRtcModule*>(Module), nullptr);
	// The exact values require that nothing earlier in this process has drawn an identifier.
	EXPECT_EQ(NextRtcpIdentifier(), 1002);
	EXPECT_EQ(NextRtcpIdentifier(), 1003);
}

TEST(LibRtcServiceRegistry, AParticipantChannelSharesItsServicesReferenceCounts)
{
	const TStrongPtr<FAudioChannel> Service = GetService<FAudioChannel>();
	const int32 Before = Service.GetStrongRefCount();
	{
		const TStrongPtr<IParticipantChannel> Channel = GetParticipantChannel<FAudioChannel>();
		ASSERT_TRUE(Channel);
		// The interface reference must share the service's control block. A separate block would
		// keep its own count and could destroy the object while the slot still held it.
		EXPECT_EQ(Channel.GetControlBlock(), Service.GetControlBlock());
		EXPECT_EQ(Service.GetStrongRefCount(), Before + 1);
	}
	// Leaving the inner scope destroyed the interface reference, so the count is back where it
	// began.
	EXPECT_EQ(Service.GetStrongRefCount(), Before);
	// Speech to text is its own participant interface.
	const TStrongPtr<IParticipantChannel> Stt = GetParticipantChannel<FSttChannel>();
	// The interface part of an object may lie at a different address from the object itself, so
	// the service pointer is converted before the two are compared.
	EXPECT_EQ(Stt.Get(), static_cast<IParticipantChannel*>(GetService<FSttChannel>().Get()));
}

namespace
{
// The teardown in a process of its own: services held elsewhere outlive it, every accessor answers
// empty afterwards, and the slots go in the library's release order.
std::string TeardownReleasesInOrderAndHoldersKeepTheirServices()
{
	// Failures are gathered as text and returned to the caller instead of being raised as gtest
	// assertions here.
	FMismatches Mismatches;
	TStrongPtr<FPlatform> Platform = GetPlatform();
	Mismatches.Expect(Platform.IsValid(), "no platform");
	TStrongPtr<FSessionRegistry> Registry = GetService<FSessionRegistry>();
	TStrongPtr<IParticipantChannel> Channel = GetParticipantChannel<FAudioChannel>();
	// The temporary owning reference dies at the end of the statement, so these two weak
	// references observe lifetimes without extending them.
	const TWeakRef<FAudioChannel> AudioChannel(GetService<FAudioChannel>());
	const TWeakRef<FNotificationBridge> Bridge(GetService<FNotificationBridge>());

	// The references above have to be taken before this call, because the accessors answer empty
	// after it.
	TearDownLibrary();

	Mismatches.Expect(!GetPlatform() && !GetService<FSessionRegistry>() && !GetService<FLogger>() && !GetLibrarySettings(),
		"an accessor answered after the teardown");
	Mismatches.Expect(!GetService<FVideoFrameService>(), "the teardown built the video frame service");
	// The platform held here keeps the services it holds; they go with it.
	Mismatches.Expect(Bridge.Acquire().IsValid(), "the held platform lost its notification bridge");
	// Drops the platform's own references. The bridge has no other holder left, while the registry
	// and the audio channel live on through the locals above.
	Platform.Reset();
	Mismatches.Expect(!Bridge.Acquire(), "a service nobody held survived the teardown");
	// The session must be opened before its tick service is used, and the && keeps that order.
	Mismatches.Expect(Registry->InitSession(4) == EResultCode::Success && Registry->GetTickService(4)->AddTask([] { return true; }) != 0,
		"a held service stopped working");
	Mismatches.Expect(AudioChannel.Acquire().IsValid(), "the participant channel did not keep its service");
	Channel.Reset();
	Mismatches.Expect(!AudioChannel.Acquire(), "the audio channel outlived its last holder");

	// This is not the build order reversed: the audio channel links are built before the audio
	// channel and also released before it. The video frame service is listed although it was never
	// built, so an empty slot is recorded too.
	const std::vector<const void*> Expected = {ServiceId<FPlatform>(), ServiceId<FConnectionManager>(), ServiceId<FConferenceManager>(),
		ServiceId<FConferenceEventNotifier>(), ServiceId<FNotificationBridge>(), ServiceId<FMigrationManager>(), ServiceId<FSessionRegistry>(),
		ServiceId<FAudioChannelManager>(), ServiceId<FAudioChannelLinks>(), ServiceId<FAudioChannel>(), ServiceId<FDataChannelManager>(), ServiceId<FDataChannelLinks>(), ServiceId<FDataChannel>(),
		ServiceId<FSttChannelLinks>(), ServiceId<FSttChannel>(), ServiceId<FVideoChannelManager>(), ServiceId<FVideoChannelLinks>(), ServiceId<FVideoChannel>(),
		ServiceId<FConferenceStorage>(), ServiceId<FClientSetupHelper>(), ServiceId<FConnectionService>(), ServiceId<FConferenceService>(),
		ServiceId<FConferenceTaskService>(), ServiceId<FChannelService>(), ServiceId<FStatisticsService>(), ServiceId<FRtcpClient>(), ServiceId<FConferenceEventsHandler>(),
		ServiceId<FLogger>(), ServiceId<FMediaServiceClient>(), ServiceId<FVideoFrameService>(), ServiceId<FLibrarySettings>()};
	const TArray<const void*> Released = GetServiceReleaseOrder();
	Mismatches.Expect(std::vector<const void*>(Released.begin(), Released.end()) == Expected, "the release order differs");
	return Mismatches.Lines;
}
} // namespace

TEST(LibRtcServiceRegistry, TheTeardownReleasesInOrderWhileHoldersKeepTheirServices)
{
	// The teardown leaves the accessors empty for the rest of the process, which would break tests
	// that run after it.
	ExpectInFreshProcess(&TeardownReleasesInOrderAndHoldersKeepTheirServices);
}
