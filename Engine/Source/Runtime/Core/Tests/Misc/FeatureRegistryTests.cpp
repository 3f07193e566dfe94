/*
 * Tests a registry that maps a feature name to a list of untyped implementation pointers and
 * announces each change through two delegates. The fixture subscribes to both before a test body
 * runs and records every announcement, so tests can compare what the registry holds with what it
 * reported. The two differ on purpose: calls that change nothing are announced too.
 */
#include "Misc/FeatureRegistry.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace
{
struct FFeatureRegistryTest : testing::Test
{
	FFeatureRegistryTest()
	{
		FFeatureRegistry::FFeatureChanged::FDelegate OnRegistered;
		// The lambda captures the fixture, which owns both the registry and the recording lists.
		OnRegistered.BindLambda([this](FInternedName Name, void* Impl) { Registered.emplace_back(Name, Impl); });
		Registry.OnFeatureRegistered().Add(OnRegistered);
		FFeatureRegistry::FFeatureChanged::FDelegate OnUnregistered;
		OnUnregistered.BindLambda([this](FInternedName Name, void* Impl) { Unregistered.emplace_back(Name, Impl); });
		Registry.OnFeatureUnregistered().Add(OnUnregistered);
	}

	FFeatureRegistry Registry;
	FInternedName Capture = FInternedName::FromAnsi("AudioCaptureStream");
	FInternedName Fft = FInternedName::FromAnsi("AudioFFTAlgorithmFactory");
	// Only the addresses of these two integers matter; they stand for implementations, and their
	// values are not read.
	int First = 1;
	int Second = 2;
	std::vector<std::pair<FInternedName, void*>> Registered;
	std::vector<std::pair<FInternedName, void*>> Unregistered;
};

TEST_F(FFeatureRegistryTest, SamePairTwiceKeepsOneEntryAndNotifiesTwice)
{
	Registry.RegisterImplementation(Capture, &First);
	Registry.RegisterImplementation(Capture, &First);
	EXPECT_EQ(Registry.GetImplementationCount(Capture), 1);
	// Listeners hear about the repeated registration as well, so they cannot count announcements
	// to learn how many implementations exist.
	ASSERT_EQ(Registered.size(), 2u);
	EXPECT_EQ(Registered[1].first, Capture);
	EXPECT_EQ(Registered[1].second, &First);
}

TEST_F(FFeatureRegistryTest, TwoImplementationsByIndexMostRecentFirst)
{
	Registry.RegisterImplementation(Fft, &First);
	Registry.RegisterImplementation(Fft, &Second);
	// The same pointer under another name is a separate entry and leaves the count for Fft at 2.
	Registry.RegisterImplementation(Capture, &First);
	EXPECT_EQ(Registry.GetImplementationCount(Fft), 2);
	EXPECT_EQ(Registry.GetImplementation(Fft, 0), &Second);
	EXPECT_EQ(Registry.GetImplementation(Fft, 1), &First);
	EXPECT_EQ(Registry.GetImplementation(Fft, 2), nullptr); // index equal to the count
	EXPECT_EQ(Registry.GetImplementation(Fft, -1), nullptr);
	EXPECT_EQ(Registry.GetImplementation(FInternedName::FromAnsi("Unknown"), 0), nullptr);
	EXPECT_EQ(Registry.GetImplementationCount(FInternedName::FromAnsi("Unknown")), 0);
}

TEST_F(FFeatureRegistryTest, UnregisterRemovesThePairAndAlwaysNotifies)
{
	Registry.RegisterImplementation(Fft, &First);
	Registry.RegisterImplementation(Fft, &Second);
	Registry.UnregisterImplementation(Fft, &First);
	EXPECT_EQ(Registry.GetImplementationCount(Fft), 1);
	EXPECT_EQ(Registry.GetImplementation(Fft, 0), &Second);

	Registry.UnregisterImplementation(Capture, &First); // never registered
	Registry.UnregisterImplementation(Fft, &First);     // already gone
	EXPECT_EQ(Registry.GetImplementationCount(Fft), 1);
	EXPECT_EQ(Registry.GetImplementationCount(Capture), 0);
	// One announcement for the real removal and one for each of the two calls that found nothing
	// to remove.
	ASSERT_EQ(Unregistered.size(), 3u);
	EXPECT_EQ(Unregistered[1].first, Capture);

	Registry.UnregisterImplementation(Fft, &Second);
	EXPECT_EQ(Registry.GetImplementationCount(Fft), 0);
}

TEST(FeatureRegistry, GetReturnsOneProcessWideInstance)
{
	EXPECT_EQ(&FFeatureRegistry::Get(), &FFeatureRegistry::Get());
}
} // namespace
