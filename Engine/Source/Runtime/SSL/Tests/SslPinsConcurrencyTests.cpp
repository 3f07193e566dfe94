// The pin table read by the connection checks on the I/O threads while the game changes pins.
#include "SslCertificateManager.h"
#include "SslTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// A check reads one whole table: while another thread replaces, removes and clears pins, every
// answer is one the table held before or after a change (the host pinned to 1, or not pinned at
// all), never a torn read. Under ThreadSanitizer an unguarded table shows as a race.
TEST(SslPinsConcurrency, ChecksOnAnotherThreadReadAWholeTableWhilePinsChange)
{
	FSslCertificateManager Manager;
	Manager.SetHostPins(u"pinned.test", PinText(1));
	std::atomic<bool> bStop{false};
	std::thread Writer([&] {
		for (int32 Round = 0; Round < 2000; ++Round)
		{
			Manager.SetHostPins(u"pinned.test", PinText(1) + u";" + PinText(static_cast<uint8>(2 + Round % 50)));
			Manager.SetHostPins(u".other.test", PinText(3));
			Manager.SetHostPins(u".other.test", u"");
			if (Round % 100 == 0)
			{
				Manager.ClearPins();
				Manager.SetHostPins(u"pinned.test", PinText(1));
			}
		}
		bStop.store(true);
	});
	int32 Refused = 0;
	int32 Checks = 0;
	while (!bStop.load())
	{
		Refused += Manager.MatchPinnedDigests(Digests({1}), u"pinned.test") ? 0 : 1;
		Manager.IsHostPinned(u"a.other.test");
		Manager.HasPins();
		++Checks;
	}
	Writer.join();
	EXPECT_GT(Checks, 0);
	EXPECT_EQ(Refused, 0);
}
