// Device-change signals raised on another thread (the device layer's) while the ticking thread
// settles them: every signal ends in a change taken, none is left pending.
#include "RTCAudioDevices.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace Zelk::Farlink;
using RTCAudioClientPrivate::FAudioDeviceChangedObserver;

namespace
{
class FSteppedClock final : public FAudioDeviceChangedObserver::IPlatformClock
{
public:
	double Seconds() const override { return Now.load(); }
	std::atomic<double> Now{1000.0};
};

TEST(RTCAudioDeviceChangesConcurrency, SignalsFromAnotherThreadSettleIntoChanges)
{
	const TStrongPtr<FSteppedClock> Clock = MakeStrong<FSteppedClock>();
	FAudioDeviceChangedObserver Observer(Clock);
	std::atomic<bool> bDone{false};
	std::thread Signaller([&] {
		for (int32 Index = 0; Index < 2000; ++Index)
		{
			Observer.Raise();
		}
		bDone = true;
	});
	int32 Taken = 0;
	double Now = 1000.0;
	while (!bDone.load() || Observer.HasPending())
	{
		Now += 0.25;
		Clock->Now = Now;
		if (Observer.HasPending() && Observer.MarkVisitedHasPending())
		{
			++Taken;
		}
	}
	Signaller.join();
	EXPECT_GE(Taken, 1);
	EXPECT_FALSE(Observer.HasPending());
}
} // namespace
