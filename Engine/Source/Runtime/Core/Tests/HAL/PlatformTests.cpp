/*
 * Checks the Linux platform layer: clock, sleep lengths, thread affinity, environment, error
 * texts, memory figures, out-of-memory handling, library calls and number helpers. Where the
 * machine decides the answer, the expected value comes from a direct system call such as
 * clock_gettime, sysconf or uname; pure conversions are checked against fixed tables. Changes to
 * process state are kept local: affinity is altered on a separate thread, environment variables
 * are removed again, and running out of memory happens in a death-test child.
 */
#include "HAL/Linux/LinuxPlatform.h"
#include "HAL/PlatformMemory.h"
#include "HAL/PlatformMisc.h"
#include "HAL/PlatformNumbers.h"
#include "HAL/PlatformProcess.h"
#include "HAL/PlatformTime.h"
#include "ScopedAllocationCounter.h"
#include "TrackingAllocator.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <iomanip>
#include <cstdlib>
#include <limits>
#include <sched.h>
#include <string>
#include <sys/utsname.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace
{
// Widens char by char without decoding UTF-8, so it suits ASCII text only.
std::u16string Wide(const char* Text)
{
	return std::u16string(Text, Text + std::char_traits<char>::length(Text));
}

double MonotonicSeconds()
{
	timespec Now;
	clock_gettime(CLOCK_MONOTONIC, &Now);
	return static_cast<double>(Now.tv_sec) + static_cast<double>(Now.tv_nsec) * 1e-9;
}
} // namespace

TEST(PlatformClock, ReadsTheMonotonicClockInSecondsPlusTwoToTheTwentyFourth)
{
	const double Before = MonotonicSeconds();
	// Taking the 2^24 offset off again leaves the raw monotonic time, which has to lie between the
	// two direct readings. The margin of one microsecond absorbs the rounding of adding and
	// removing the offset.
	const double Reading = FPlatformClock::Seconds() - 16777216.0;
	const double After = MonotonicSeconds();
	// A double near 2^24 s keeps about 4 ns of precision.
	EXPECT_GE(Reading, Before - 1e-6);
	EXPECT_LE(Reading, After + 1e-6);
	EXPECT_LE(FPlatformClock::StartSeconds, FPlatformClock::Seconds());
	// The start time carries the same offset, so even a start right after boot cannot lie below
	// 2^24.
	EXPECT_GE(FPlatformClock::StartSeconds, 16777216.0);
}

struct FSleepCase
{
	float Seconds;
	int32 Microseconds;
};

TEST(PlatformProcess, SleepsWholeMicrosecondsAndOnlyYieldsBelowOne)
{
	// Fractions of a microsecond are dropped: 0.9 gives 0. Negative times and NaN also give 0,
	// while 1e6 seconds would be 10^12 microseconds and is capped at the int32 maximum, as is
	// infinity. The float nearest to 0.000002 lies slightly below it, yet 2 must come out.
	const FSleepCase Cases[] = {
		{0.0f, 0},
		{0.0000009f, 0},
		{-1.0f, 0},
		{std::numeric_limits<float>::quiet_NaN(), 0},
		{0.000002f, 2},
		{0.25f, 250000},
		{1e6f, 2147483647},
		{std::numeric_limits<float>::infinity(), 2147483647},
	};
	for (const FSleepCase& Case : Cases)
	{
		EXPECT_EQ(FLinuxPlatform::SleepMicroseconds(Case.Seconds), Case.Microseconds) << Case.Seconds;
	}
}

TEST(PlatformProcess, SleepOfZeroReturns)
{
	FPlatformProcess::Sleep(0.0f);
	FPlatformProcess::Sleep(0.000001f);
	EXPECT_TRUE(FPlatformProcess::SupportsMultithreading());
}

struct FAffinityCase
{
	int32 NumCores;
	uint64 Mask;
};

TEST(PlatformMisc, DefaultAffinityMaskFollowsTheCoreCount)
{
	// Only two and three cores get an exact mask, with one bit per core: 3 is binary 11 and 7 is
	// binary 111. The other counts listed, 0 included, get all 64 bits.
	const FAffinityCase Cases[] = {
		{1, ~uint64(0)},
		{2, 3},
		{3, 7},
		{4, ~uint64(0)},
		{64, ~uint64(0)},
		{0, ~uint64(0)},
	};
	for (const FAffinityCase& Case : Cases)
	{
		EXPECT_EQ(FLinuxPlatform::AffinityMaskForCoreCount(Case.NumCores), Case.Mask) << Case.NumCores << " cores";
	}
}

TEST(PlatformMisc, DefaultAffinityMaskIsTheOneOfThisMachinesCoreCount)
{
	const int32 NumCores = GetNumberOfCores();
	EXPECT_GE(NumCores, 1);
	EXPECT_EQ(NumCores, static_cast<int32>(sysconf(_SC_NPROCESSORS_ONLN)));
	EXPECT_EQ(GetDefaultThreadAffinityMask(), FLinuxPlatform::AffinityMaskForCoreCount(NumCores));
}

namespace
{
cpu_set_t CurrentAffinity()
{
	cpu_set_t Cores;
	CPU_ZERO(&Cores);
	pthread_getaffinity_np(pthread_self(), sizeof(Cores), &Cores);
	return Cores;
}

int FirstAllowedCore()
{
	const cpu_set_t Cores = CurrentAffinity();
	// An affinity mask has 64 bits, so a core beyond the first 64 could not be named in one. The
	// caller has to check for -1 before it shifts by the result.
	for (int Core = 0; Core < 64; ++Core)
	{
		if (CPU_ISSET(Core, &Cores))
		{
			return Core;
		}
	}
	return -1;
}
} // namespace

// Each case runs on its own thread so the test process keeps its affinity.
TEST(PlatformAffinityConcurrency, RestrictsTheCallingThreadToTheNamedCores)
{
	const int Core = FirstAllowedCore();
	ASSERT_GE(Core, 0);
	// A new thread inherits the affinity of its creator, so Before is the set the test process may
	// use. The immediate join keeps the thread from outliving the test.
	std::thread([Core] {
		const cpu_set_t Before = CurrentAffinity();
		// The second argument is the core count. With 1 the call has to answer false and leave the
		// set as it was.
		EXPECT_FALSE(FLinuxPlatform::ApplyThreadAffinity(uint64(1) << Core, 1)) << "single core: nothing happens";
		cpu_set_t Now = CurrentAffinity();
		EXPECT_TRUE(CPU_EQUAL(&Before, &Now));

		ASSERT_TRUE(FLinuxPlatform::ApplyThreadAffinity(uint64(1) << Core, 2));
		Now = CurrentAffinity();
		EXPECT_EQ(CPU_COUNT(&Now), 1);
		EXPECT_TRUE(CPU_ISSET(Core, &Now));

		EXPECT_FALSE(FLinuxPlatform::ApplyThreadAffinity(0, 2)) << "an empty mask is refused";
		// The kernel ignores requested cores that the thread may not use, so a full mask can undo
		// the narrowing above without knowing the original set.
		EXPECT_TRUE(FLinuxPlatform::ApplyThreadAffinity(~uint64(0), 2));
		Now = CurrentAffinity();
		EXPECT_TRUE(CPU_EQUAL(&Before, &Now)) << "all bits give back every core the process may use";
	}).join();
}

class PlatformEnvironment : public testing::Test
{
protected:
	void SetUp() override
	{
		setenv("QNV_TEST_A_B", "value-of-a_b", 1);
		setenv("QNV_TEST_EXACT", "12345", 1);
		setenv("QNV_TEST_LATIN", "caf\xc3\xa9", 1);
		// Removes a value the test process may have inherited, which would break the case for a
		// missing name.
		unsetenv("QNV_TEST_MISSING");
	}
	void TearDown() override
	{
		unsetenv("QNV_TEST_A_B");
		unsetenv("QNV_TEST_EXACT");
		unsetenv("QNV_TEST_LATIN");
	}
};

struct FEnvironmentCase
{
	const char* Name;
	const char* Expected;
};

TEST_F(PlatformEnvironment, LooksUpTheNameWithUnderscoresForHyphens)
{
	// Hyphens in the requested name are read as underscores, so three spellings reach the same
	// variable. The accented letter is stored as two UTF-8 bytes, and each byte comes back as its
	// own question mark. A missing variable and an empty name both give empty text.
	const FEnvironmentCase Cases[] = {
		{"QNV_TEST_A-B", "value-of-a_b"},
		{"QNV-TEST-A-B", "value-of-a_b"},
		{"QNV_TEST_A_B", "value-of-a_b"},
		{"QNV_TEST_EXACT", "12345"},
		{"QNV_TEST_MISSING", ""},
		{"", ""},
		{"QNV_TEST_LATIN", "caf??"},
	};
	for (const FEnvironmentCase& Case : Cases)
	{
		EXPECT_EQ(std::u16string(*GetEnvironmentVariableValue(Wide(Case.Name).c_str())), Wide(Case.Expected)) << Case.Name;
	}
}

TEST_F(PlatformEnvironment, NullNameGivesTheEmptyText)
{
	EXPECT_TRUE(GetEnvironmentVariableValue(nullptr).IsEmpty());
}

TEST_F(PlatformEnvironment, ValueLongerThanTheInlineConversionIsReadWhole)
{
	const std::string Long(5000, 'v');
	setenv("QNV_TEST_LONG", Long.c_str(), 1);
	EXPECT_EQ(std::u16string(*GetEnvironmentVariableValue(u"QNV-TEST-LONG")), Wide(Long.c_str()));
	// TearDown does not know this variable, so the test removes it itself.
	unsetenv("QNV_TEST_LONG");
}

TEST(PlatformMisc, LastSystemErrorTextIsTheTextOfErrnoCutToTheBuffer)
{
	TCHAR Buffer[64];
	// Set directly before each call, because any library call in between, including those made by
	// the assertions, may change errno.
	errno = ENOENT;
	EXPECT_EQ(GetLastSystemErrorText(Buffer, 64), Buffer);
	EXPECT_EQ(std::u16string(Buffer), u"No such file or directory");

	errno = ENOENT;
	// The size counts the terminator, so 6 units hold the five characters of \"No su\". With a
	// size of 1 only the terminator is left.
	GetLastSystemErrorText(Buffer, 6);
	EXPECT_EQ(std::u16string(Buffer), u"No su");

	errno = ENOENT;
	GetLastSystemErrorText(Buffer, 1);
	EXPECT_EQ(Buffer[0], 0);
}

TEST(PlatformMisc, LastSystemErrorTextFillsOnlyWhatALargeBufferNeeds)
{
	// Filled with a visible character, so that a missing terminator would show up as extra text in
	// the comparison.
	std::u16string Buffer(2048, u'x');
	errno = ENOENT;
	GetLastSystemErrorText(Buffer.data(), static_cast<int32>(Buffer.size()));
	EXPECT_EQ(std::u16string(Buffer.c_str()), u"No such file or directory");
}

TEST(PlatformMisc, SystemVersionIsTheKernelRelease)
{
	utsname System;
	ASSERT_EQ(uname(&System), 0);
	// Despite its name, the function returns the release text that uname reports for the running
	// kernel.
	EXPECT_EQ(std::u16string(*GetIOSVersionString()), Wide(System.release));
}

TEST(PlatformMemory, ConstantsDescribeThisMachine)
{
	const FMemoryConstants& Constants = FPlatformMemory::GetMemoryConstants();
	const uint64 PageSize = static_cast<uint64>(sysconf(_SC_PAGESIZE));
	EXPECT_EQ(Constants.PageSize, PageSize);
	EXPECT_EQ(Constants.AllocationGranularity, PageSize);
	// The larger of the page size and 64 KiB: pages of 4096 bytes give 65536.
	EXPECT_EQ(Constants.OsAllocationGranularity, PageSize > 65536 ? PageSize : 65536);
	EXPECT_EQ(Constants.TotalPhysical, static_cast<uint64>(sysconf(_SC_PHYS_PAGES)) * PageSize);
	EXPECT_EQ(Constants.TotalVirtual, Constants.TotalPhysical);
	// Rounded up to whole GiB.
	EXPECT_GE(uint64(Constants.TotalPhysicalGB) << 30, Constants.TotalPhysical);
	// Together with the check above this demands the smallest sufficient count. A machine with
	// 16.5 GiB must report 17, because 17 GiB covers the total and 16 GiB does not.
	EXPECT_LT(uint64(Constants.TotalPhysicalGB - 1) << 30, Constants.TotalPhysical);
	// Each call returns a reference to the same object, so callers may keep it.
	EXPECT_EQ(&Constants, &FPlatformMemory::GetMemoryConstants());
}

TEST(PlatformMemory, MallocSizeIsTheUsableSizeOfTheBlock)
{
	void* Block = std::malloc(100);
	// The C library may hand out more than was asked for, so only the lower bound is fixed.
	EXPECT_GE(FPlatformMemory::MallocSize(Block), 100u);
	std::free(Block);
	EXPECT_EQ(FPlatformMemory::MallocSize(nullptr), 0u);
}

struct FProcFigureCase
{
	const char* Key;
	bool bFound;
	uint64 Bytes;
};

TEST(PlatformMemory, FindsFiguresInProcText)
{
	// Each line probes one rule of the parser: tabs as well as spaces before the number, a longer
	// key that begins like a shorter one, a missing unit, missing digits, a number too large for
	// 64 bits and a last line without a newline.
	const char* Text =
		"MemTotal:       16384 kB\n"
		"MemFree:\t 2048 kB\n"
		"Inactive(anon):   5 kB\n"
		"Inactive:         7 kB\n"
		"HugePages_Total:  3\n"
		"Broken:         kB\n"
		"Huge:  99999999999999999999 kB\n"
		"Last: 1 kB";
	// A kB figure is turned into bytes, so 2048 kB gives 2097152, while the count without a unit
	// stays 3. A key has to match as a whole: Mem must not find MemTotal, and Inactive must pass
	// over Inactive(anon).
	const FProcFigureCase Cases[] = {
		{"MemTotal", true, 16384ull * 1024},
		{"MemFree", true, 2048ull * 1024},
		{"Inactive", true, 7 * 1024},
		{"HugePages_Total", true, 3},
		{"Last", true, 1024},
		{"Mem", false, 0},
		{"Missing", false, 0},
		{"Broken", false, 0},
		{"Huge", false, 0},
	};
	for (const FProcFigureCase& Case : Cases)
	{
		// Starts at zero for each case, and a failed search has to leave zero behind.
		uint64 Bytes = 0;
		EXPECT_EQ(FLinuxPlatform::FindProcFigure(Text, Case.Key, Bytes), Case.bFound) << Case.Key;
		EXPECT_EQ(Bytes, Case.Bytes) << Case.Key;
	}
}

TEST(PlatformMemoryDeathTest, OutOfMemoryReportsTheFiguresAndEndsTheProcess)
{
	// The death test runs the call in a child process and matches what it wrote to stderr. The
	// figures must not be zero, apart from AvailableVirtual, which is expected to be exactly 0.
	EXPECT_DEATH(FPlatformMemory::OnOutOfMemory(123456, 16),
		"LogMemory: Warning: MemoryStats:\n\tAvailablePhysical [1-9][0-9]*\n\t AvailableVirtual 0\n\t     UsedPhysical [1-9][0-9]*\n"
		"\t PeakUsedPhysical [1-9][0-9]*\n\t      UsedVirtual [1-9][0-9]*\n\t  PeakUsedVirtual [1-9][0-9]*\n"
		"LogMemory: Warning: Ran out of memory allocating 123456 bytes with alignment 16\n");
}

namespace
{
// Lives at namespace scope so that the handler can read it without a capture.
uint64 GAllocationsBeforeReport = 0;

void WriteLine(const std::string& Line)
{
	std::fwrite(Line.data(), 1, Line.size(), stderr);
}

// Runs in the death-test child: counts the heap requests the report made before the handler ran.
void RunOutOfMemoryWithCountingHandler()
{
	FScopedAllocationCounter Counter;
	TMultiDelegate<void()>::FDelegate Handler;
	Handler.BindLambda([] {
		// Taken before anything else in the handler, so the string that WriteLine needs afterwards
		// cannot change the result.
		const uint64 Made = FTrackingAllocator::NumAllocationsOnThisThread() - GAllocationsBeforeReport;
		char Line[64];
		std::snprintf(Line, sizeof(Line), "handler saw %llu heap requests\n", static_cast<unsigned long long>(Made));
		WriteLine(Line);
	});
	FPlatformMemory::GetOutOfMemoryDelegate().Add(Handler);
	// Read after the handler was added, because binding and adding may themselves allocate. What
	// remains is what the report requested.
	GAllocationsBeforeReport = FTrackingAllocator::NumAllocationsOnThisThread();
	FPlatformMemory::OnOutOfMemory(64, 8);
}
} // namespace

TEST(PlatformMemoryDeathTest, HandlersRunBetweenTheFiguresAndTheFailedRequestWithoutTouchingTheHeap)
{
	EXPECT_DEATH(RunOutOfMemoryWithCountingHandler(),
		"PeakUsedVirtual [0-9]+\nhandler saw 0 heap requests\nLogMemory: Warning: Ran out of memory allocating 64 bytes");
}

namespace
{
void RunOutOfMemoryWhoseHandlerRunsOutToo()
{
	TMultiDelegate<void()>::FDelegate Handler;
	Handler.BindLambda([] {
		WriteLine("handler allocating\n");
		// Enters the report a second time on the same thread, while the first call is still
		// waiting for this handler to return.
		FPlatformMemory::OnOutOfMemory(32, 8);
	});
	FPlatformMemory::GetOutOfMemoryDelegate().Add(Handler);
	FPlatformMemory::OnOutOfMemory(64, 8);
}
} // namespace

// Waiting for itself to finish the report would hang the process instead of ending it.
TEST(PlatformMemoryDeathTest, HandlerThatRunsOutOfMemoryEndsTheProcessAtOnce)
{
	// The closing $ requires the handler's line to be the last output, so the nested call must end
	// the process without printing figures or a failed request of its own.
	EXPECT_EXIT(RunOutOfMemoryWhoseHandlerRunsOutToo(), testing::KilledBySignal(SIGABRT), "handler allocating\n$");
}

TEST(PlatformProcess, DynamicLibraryCallsWriteTheirFatalLineAndAnswerNull)
{
	testing::internal::CaptureStderr();
	// Its address merely serves as a handle that is not null.
	int Placeholder = 0;
	EXPECT_EQ(FPlatformProcess::GetDllHandle(u"libsomething.so"), nullptr);
	EXPECT_EQ(FPlatformProcess::GetDllHandleReference(u"libsomething.so"), nullptr);
	FPlatformProcess::FreeDllHandle(&Placeholder);
	EXPECT_EQ(FPlatformProcess::GetDllExport(&Placeholder, u"Entry"), nullptr);
	const std::string Output = testing::internal::GetCapturedStderr();
	// Fatal lines go to the system log (stderr) as fatal reports, in call order.
	std::string::size_type Position = 0;
	for (const char* Text : {"FPlatformProcess::GetDllHandle not implemented on this platform", "FPlatformProcess::GetDllHandleReference not implemented on this platform", "FPlatformProcess::FreeDllHandle not implemented on this platform", "FPlatformProcess::GetDllExport not implemented on this platform"})
	{
		const std::string Report = std::string("Fatal error: [File:] [Line: 0] \n") + Text + "\n";
		const std::string::size_type Found = Output.find(Report, Position);
		ASSERT_NE(Found, std::string::npos) << Text << " in " << Output;
		// The next search starts behind the report just found, so the loop proves the order of the
		// reports as well as their presence.
		Position = Found + Report.size();
	}
}

namespace
{
// Turns its arguments into a va_list, which makes the tests reach that form of AnsiGetVarArgs; the
// calls further down pass their arguments directly.
int32 Format(ANSICHAR* Buffer, SIZE_T Size, const ANSICHAR* Pattern, ...)
{
	va_list Args;
	va_start(Args, Pattern);
	const int32 Result = AnsiGetVarArgs(Buffer, Size, Pattern, Args);
	va_end(Args);
	return Result;
}
} // namespace

TEST(PlatformNumbers, AnsiGetVarArgsNeedsRoomForTheTerminator)
{
	ANSICHAR Buffer[8];
	EXPECT_EQ(Format(Buffer, 8, "%d-%s", 12, "ab"), 5);
	EXPECT_STREQ(Buffer, "12-ab");
	EXPECT_EQ(Format(Buffer, 8, "%s", "1234567"), 7) << "seven characters and the zero fit";
	// A buffer of 8 holds seven characters and the zero. Plain snprintf would return 8 here, the
	// length it needed; this function answers -1 for text that does not fit.
	EXPECT_EQ(Format(Buffer, 8, "%s", "12345678"), -1) << "exactly as long as the buffer";
	EXPECT_EQ(Format(Buffer, 8, "%s", "a much longer text"), -1);
	// Even empty text needs one place for the terminator, so a size of 0 fails.
	EXPECT_EQ(Format(Buffer, 0, "%s", ""), -1);

	EXPECT_EQ(AnsiGetVarArgs(Buffer, 8, "%d-%s", 12, "ab"), 5) << "arguments given directly";
	EXPECT_STREQ(Buffer, "12-ab");
	EXPECT_EQ(AnsiGetVarArgs(Buffer, 8, "%s", "12345678"), -1);
}

struct FSnapCase
{
	double Value;
	double Expected;
};

TEST(PlatformNumbers, SnapsFractionsWithinTheToleranceOfOneHalf)
{
	constexpr double Infinity = std::numeric_limits<double>::infinity();
	// The first value is 1e-10 away from one half and the second 9.9e-9, and both snap; 2.49999998
	// is 2e-8 away and stays. The tolerance therefore lies between these distances, and it works
	// alike on both sides of the half and for negative numbers. Whole numbers and infinity pass
	// through unchanged.
	const FSnapCase Cases[] = {
		{2.4999999999, 2.5},
		{2.5000000099, 2.5},
		{-1.4999999995, -1.5},
		{-1.5000000001, -1.5},
		{2.49999998, 2.49999998},
		{2.4, 2.4},
		{-2.5, -2.5},
		{0.0, 0.0},
		{7.0, 7.0},
		{Infinity, Infinity},
	};
	for (const FSnapCase& Case : Cases)
	{
		EXPECT_EQ(SnapHalfFraction(Case.Value), Case.Expected) << std::setprecision(17) << Case.Value;
	}
	// Tested apart from the table because NaN never compares equal, not even to itself.
	EXPECT_TRUE(std::isnan(SnapHalfFraction(std::numeric_limits<double>::quiet_NaN())));
}
