// The layer's bring-up shared by every holder, on the virtual devices: one handler for all, the
// layer down only when the last share goes, device changes fanned out to every registered key on
// the thread that made them, and a second bring-up with bindings of its own.
#include "AudioDevice/VirtualAudioDevices.h"
#include "Modules/ModuleManager.h"
#include "TolvaneDevices.h"
#include "TolvaneModule.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace
{
// Device list and layer are process-wide, so each test starts and ends with both cleared; a share
// left over from one test would otherwise make the next one's IsInitialized checks meaningless.
class TolvaneModuleTest : public testing::Test
{
protected:
	TolvaneModuleTest()
	{
		FVirtualAudioDevices::Reset();
		Tolvane::ReleaseDevices();
	}
	~TolvaneModuleTest() override
	{
		// The constructor's order reversed: the layer goes down first, then the devices under it
		// are reset.
		Tolvane::ReleaseDevices();
		FVirtualAudioDevices::Reset();
	}
	// A device appears and goes again: one change each, as the layer reports them.
	static void PlugAndUnplug()
	{
		FVirtualAudioDevices::AddOutputDevice({FString(u"hotplug"), FString(u"Hot Plug"), 2, 48000, false});
		FVirtualAudioDevices::RemoveOutputDevice(FString(u"hotplug"));
	}
};

TEST_F(TolvaneModuleTest, TheEngineModuleIsRegistered)
{
	EXPECT_NE(FModuleManager::Get().LoadModule(FInternedName::FromAnsi("Tolvane")), nullptr);
}

TEST_F(TolvaneModuleTest, HoldersShareOneHandlerAndTheLastTakesTheLayerDown)
{
	EXPECT_FALSE(Tolvane::IsInitialized());
	TStrongPtr<FTolvaneInitHandler> First = Tolvane::AcquireInitHandler();
	ASSERT_TRUE(First);
	EXPECT_TRUE(First->bInitialized);
	ASSERT_TRUE(First->Observer);
	EXPECT_TRUE(First->Observer->IsRegistered());
	TStrongPtr<FTolvaneInitHandler> Second = Tolvane::AcquireInitHandler();
	// Both holders get the same object, so a callback registered through one is in force for the
	// other too.
	EXPECT_EQ(Second.Get(), First.Get());

	int32 Calls = 0;
	// Only the address identifies the registration; the value is never read.
	int32 Key = 0;
	ASSERT_TRUE(First->Observer->RegisterCallback(&Key, TCallable<void()>([&Calls] { ++Calls; })));
	PlugAndUnplug();
	EXPECT_GT(Calls, 0);

	// Takes the pointer by reference and empties it, giving up one share while Second still holds
	// the other.
	Tolvane::ReleaseInitHandler(First);
	EXPECT_FALSE(First);
	EXPECT_TRUE(Tolvane::IsInitialized()) << "the second holder keeps the layer";
	Tolvane::ReleaseInitHandler(Second);
	EXPECT_FALSE(Tolvane::IsInitialized());
	// Zeroed so that any later call can only come from a binding that outlived the layer; Key was
	// never unregistered.
	Calls = 0;
	PlugAndUnplug();
	EXPECT_EQ(Calls, 0) << "the bindings went with the layer";

	// A new bring-up binds anew.
	TStrongPtr<FTolvaneInitHandler> Again = Tolvane::AcquireInitHandler();
	ASSERT_TRUE(Again && Again->Observer);
	EXPECT_TRUE(Again->bInitialized);
	ASSERT_TRUE(Again->Observer->RegisterCallback(&Key, TCallable<void()>([&Calls] { ++Calls; })));
	PlugAndUnplug();
	EXPECT_GT(Calls, 0);
	Tolvane::ReleaseInitHandler(Again);
	EXPECT_FALSE(Tolvane::IsInitialized());
}

TEST_F(TolvaneModuleTest, EveryKeyIsRaisedOnTheChangingThreadUntilUnregistered)
{
	TStrongPtr<FTolvaneInitHandler> Handler = Tolvane::AcquireInitHandler();
	ASSERT_TRUE(Handler && Handler->Observer);
	int32 KeyA = 0;
	int32 KeyB = 0;
	std::atomic<int32> CallsA{0};
	std::atomic<int32> CallsB{0};
	// Not atomic: the callback writes it on the changing thread, and it is read only after the
	// join.
	std::thread::id Thread;
	ASSERT_TRUE(Handler->Observer->RegisterCallback(&KeyA, TCallable<void()>([&] {
		Thread = std::this_thread::get_id();
		++CallsA;
	})));
	ASSERT_TRUE(Handler->Observer->RegisterCallback(&KeyB, TCallable<void()>([&] { ++CallsB; })));
	// Registering a key again replaces its callback.
	ASSERT_TRUE(Handler->Observer->RegisterCallback(&KeyB, TCallable<void()>([&] { CallsB += 100; })));

	std::thread Changer([] { PlugAndUnplug(); });
	// Read before the join, since a joined std::thread reports an empty id.
	const std::thread::id ChangerId = Changer.get_id();
	Changer.join();
	EXPECT_GT(CallsA.load(), 0);
	EXPECT_EQ(CallsB.load() % 100, 0);
	EXPECT_EQ(CallsB.load() / 100, CallsA.load());
	EXPECT_EQ(Thread, ChangerId);

	Handler->Observer->UnregisterCallback(&KeyA);
	// Repeated on purpose: removing a key that is already gone must do no harm.
	Handler->Observer->UnregisterCallback(&KeyA);
	const int32 Before = CallsA.load();
	PlugAndUnplug();
	EXPECT_EQ(CallsA.load(), Before);
	// KeyB is still registered here, and its callback refers to locals, so the layer goes while
	// they are alive.
	Tolvane::ReleaseInitHandler(Handler);
}

// Has no fixture, so it clears devices and layer itself at both ends. The number of calls depends
// on how the threads interleave and is not checked.
TEST(TolvaneModuleConcurrency, ChangesOnAnotherThreadWhileKeysComeAndGo)
{
	FVirtualAudioDevices::Reset();
	Tolvane::ReleaseDevices();
	TStrongPtr<FTolvaneInitHandler> Handler = Tolvane::AcquireInitHandler();
	ASSERT_TRUE(Handler && Handler->Observer);
	std::atomic<bool> bStop{false};
	std::atomic<int32> Calls{0};
	std::thread Changer([&bStop] {
		for (int32 Round = 0; Round < 50 && !bStop.load(); ++Round)
		{
			FVirtualAudioDevices::AddInputDevice({FString(u"flap"), FString(u"Flapping Mic"), 1, 48000, false});
			FVirtualAudioDevices::RemoveInputDevice(FString(u"flap"));
		}
	});
	int32 Keys[8] = {};
	for (int32 Round = 0; Round < 200; ++Round)
	{
		// Eight keys against a removal every third round mix all cases: key 0 is removed in round
		// 0, added in 8, replaced in 16 and removed again in 24.
		int32* Key = &Keys[Round % 8];
		Handler->Observer->RegisterCallback(Key, TCallable<void()>([&Calls] { ++Calls; }));
		if (Round % 3 == 0)
		{
			Handler->Observer->UnregisterCallback(Key);
		}
	}
	// Joined before the release, so no device change is still running on the other thread when the
	// layer goes down.
	Changer.join();
	bStop = true;
	Tolvane::ReleaseInitHandler(Handler);
	EXPECT_FALSE(Tolvane::IsInitialized());
	Tolvane::ReleaseDevices();
	FVirtualAudioDevices::Reset();
}
} // namespace
