// The results of QNV_Initialize and QNV_Shutdown and the state they leave behind.
#include "CapturedLogLines.h"
#include "HAL/Heap.h"
#include "HAL/HttpIoThreadAffinity.h"
#include "HAL/PlatformMisc.h"
#include "HAL/WebSocketThreadAffinity.h"
#include "LifecycleTestSupport.h"
#include "Misc/TraceScope.h"
#include "TrackingAllocator.h"

#include <gmock/gmock.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using Zelk::Farlink::ESdkLifecycle;
using Zelk::Farlink::GetSdkLifecycleState;

TEST(Lifecycle, ShutdownBeforeInitializeIsNotConfigured)
{
	EXPECT_SCENARIO([] {
		EXPECT_EQ(QNV_Shutdown(), QNV_NotConfigured);
		// The refused call leaves no mark: a second one gets the same answer, and the state is
		// still the one from which the library can be initialised.
		EXPECT_EQ(QNV_Shutdown(), QNV_NotConfigured);
		EXPECT_EQ(LifecycleState(), ESdkLifecycle::NeverInitialized);
	});
}

TEST(Lifecycle, InitializesOnceAndShutsDownOnce)
{
	EXPECT_SCENARIO([] {
		const QNV_InitOptions Options = ValidOptions();
		EXPECT_EQ(QNV_Initialize(&Options), QNV_Success);
		EXPECT_EQ(LifecycleState(), ESdkLifecycle::Initialized);
		// A repeated call is refused without disturbing the running library, which the state check
		// after it and the successful shutdown confirm.
		EXPECT_EQ(QNV_Initialize(&Options), QNV_AlreadyConfigured);
		EXPECT_EQ(LifecycleState(), ESdkLifecycle::Initialized);

		EXPECT_EQ(QNV_Shutdown(), QNV_Success);
		EXPECT_EQ(LifecycleState(), ESdkLifecycle::ShutDown);
		// Compared as a number, the largest 32-bit signed value, so that the test pins what an
		// application receives and not just an enumerator's name. Unlike a shutdown before any
		// initialisation, this one does not answer QNV_NotConfigured.
		EXPECT_EQ(static_cast<int32_t>(QNV_Shutdown()), 2147483647);
		EXPECT_EQ(static_cast<int32_t>(QNV_Shutdown()), 2147483647);
		// Shutting down does not make the library available again: the same valid options are
		// refused for the rest of the process.
		EXPECT_EQ(QNV_Initialize(&Options), QNV_AlreadyConfigured);
	});
}

// Threads that initialise at the same moment: one claims the library (a compare-and-swap of the
// state) and initialises it, every other one is refused without touching anything. A plain load
// let several of them through, each installing and starting the library.
TEST(LifecycleConcurrency, OfThreadsInitialisingAtOnceExactlyOneSucceeds)
{
	EXPECT_SCENARIO([] {
		constexpr int NumThreads = 8;
		const QNV_InitOptions Options = ValidOptions();
		std::atomic<int> NumReady{0};
		// Sized before the threads start, so each thread writes its own element and the buffer
		// never moves. The initial value is neither of the two accepted results, so a slot that no
		// thread filled fails the check below.
		std::vector<QNV_EResult> Results(NumThreads, QNV_UnexpectedError);
		std::vector<std::thread> Threads;
		for (int Index = 0; Index < NumThreads; ++Index)
		{
			// Index is copied because the loop changes it while the threads run; the rest is
			// shared by reference and outlives them, as they are joined below.
			Threads.emplace_back([&, Index] {
				++NumReady;
				// A spinning barrier: nobody goes on until all 8 threads have been counted, which
				// brings the calls as close together as possible. Without it the first thread
				// could finish before the last one started, and the race would go untested.
				while (NumReady.load() < NumThreads)
				{
				}
				Results[Index] = QNV_Initialize(&Options);
			});
		}
		for (std::thread& Thread : Threads)
		{
			// The joins must come before Results is read: they make the threads' plain writes
			// visible here and guarantee that the winner has finished initialising.
			Thread.join();
		}
		int NumSucceeded = 0;
		for (const QNV_EResult Result : Results)
		{
			NumSucceeded += Result == QNV_Success ? 1 : 0;
			EXPECT_TRUE(Result == QNV_Success || Result == QNV_AlreadyConfigured) << static_cast<int>(Result);
		}
		EXPECT_EQ(NumSucceeded, 1);
		EXPECT_EQ(LifecycleState(), ESdkLifecycle::Initialized);
		EXPECT_EQ(QNV_Shutdown(), QNV_Success);
	});
}

// Every refusal before the allocator is installed leaves the library uninitialised, with nothing
// installed, so the application can try again: all rows run in one process, and the options that
// finally pass install the allocator they name.
TEST(Lifecycle, OptionsRefusedBeforeInstallingLeaveTheLibraryUninitialised)
{
	EXPECT_SCENARIO([] {
		// One string on each side of the length limit: 65 bytes are refused in the rows below, 64
		// are accepted by the options that finally pass.
		const std::string Name64(64, 'n');
		const std::string Name65(65, 'n');
		QNV_InitThreadAffinity Affinity3{};
		Affinity3.ApiVersion = 3;
		QNV_InitThreadAffinity Affinity0{};

		struct FRow
		{
			const char* What;
			// Applied to a fresh set of valid options, so each row differs from an acceptable call
			// only in what it changes.
			std::function<void(QNV_InitOptions&)> Change;
			QNV_EResult Expected;
		};
		const FRow Rows[] = {
			{"version 0", [](QNV_InitOptions& O) { O.ApiVersion = 0; }, QNV_IncompatibleVersion},
			{"version 5", [](QNV_InitOptions& O) { O.ApiVersion = 5; }, QNV_IncompatibleVersion},
			{"null name", [](QNV_InitOptions& O) { O.ProductName = nullptr; }, QNV_InvalidParameters},
			{"null version", [](QNV_InitOptions& O) { O.ProductVersion = nullptr; }, QNV_InvalidParameters},
			{"empty name", [](QNV_InitOptions& O) { O.ProductName = ""; }, QNV_InvalidParameters},
			{"65-byte name", [&](QNV_InitOptions& O) { O.ProductName = Name65.c_str(); }, QNV_InvalidParameters},
			{"65-byte version", [&](QNV_InitOptions& O) { O.ProductVersion = Name65.c_str(); }, QNV_InvalidParameters},
			{"tab in name", [](QNV_InitOptions& O) { O.ProductName = "Game\tName"; }, QNV_InvalidParameters},
			{"byte 31 in version", [](QNV_InitOptions& O) { O.ProductVersion = "1.0\x1f"; }, QNV_InvalidParameters},
			{"byte 128 in name", [](QNV_InitOptions& O) { O.ProductName = "Game\x80"; }, QNV_InvalidParameters},
			{"UTF-8 in name", [](QNV_InitOptions& O) { O.ProductName = "Caf\xc3\xa9"; }, QNV_InvalidParameters},
			{"affinity version 3", [&](QNV_InitOptions& O) { O.ThreadAffinity = &Affinity3; }, QNV_IncompatibleVersion},
			{"affinity version 0", [&](QNV_InitOptions& O) { O.ThreadAffinity = &Affinity0; }, QNV_IncompatibleVersion},
			{"allocate and release only",
				[](QNV_InitOptions& O) {
					// The allocator functions count as a set. This row and the two after it give
					// only part of the three and are refused; the passing options below give all
					// of them.
					O.AllocateFunction = &FTrackingAllocator::Allocate;
					O.ReleaseFunction = &FTrackingAllocator::Release;
				},
				QNV_InvalidParameters},
			{"reallocate only", [](QNV_InitOptions& O) { O.ReallocateFunction = &FTrackingAllocator::Reallocate; },
				QNV_InvalidParameters},
			{"allocate only", [](QNV_InitOptions& O) { O.AllocateFunction = &FTrackingAllocator::Allocate; },
				QNV_InvalidParameters},
		};

		EXPECT_EQ(QNV_Initialize(nullptr), QNV_InvalidParameters) << "null options";
		for (const FRow& Row : Rows)
		{
			QNV_InitOptions Options = ValidOptions();
			Row.Change(Options);
			EXPECT_EQ(QNV_Initialize(&Options), Row.Expected) << Row.What;
			// The state must return to NeverInitialized after each refusal, otherwise the next row
			// would get QNV_AlreadyConfigured instead of its own result.
			EXPECT_EQ(LifecycleState(), ESdkLifecycle::NeverInitialized) << Row.What;
		}
		// Three of the rows named allocator functions, and none of those may have been installed.
		EXPECT_EQ(GAllocator, nullptr);

		QNV_InitOptions Options = ValidOptions();
		Options.ProductName = Name64.c_str();
		// The bytes 32, 126 and 127: the ends of the accepted range, whose neighbours 31 and 128
		// are refused in the rows above.
		Options.ProductVersion = " ~\x7f";
		Options.AllocateFunction = &FTrackingAllocator::Allocate;
		Options.ReallocateFunction = &FTrackingAllocator::Reallocate;
		Options.ReleaseFunction = &FTrackingAllocator::Release;
		ASSERT_EQ(QNV_Initialize(&Options), QNV_Success);
		// Goes through the library's own heap to show that the functions from these options are
		// really in use.
		void* Probe = FHeap::Malloc(24);
		EXPECT_TRUE(FTrackingAllocator::Owns(Probe));
		FHeap::Free(Probe);
		EXPECT_EQ(Utf8Of(GetSdkLifecycleState().ProductName), Name64);
		EXPECT_EQ(QNV_Shutdown(), QNV_Success);
	});
}

// Refusals past the allocator's installation run the teardown: the library is over for the
// process, and every later call says so.
TEST(Lifecycle, OptionsRefusedAfterInstallingEndTheLibraryForTheProcess)
{
	struct FRow
	{
		const char* What;
		int32_t ReservedVersion;
		int32_t CallingLanguage;
		// 0 means that no hooks structure is passed at all, so it does not test a hooks version of
		// 0.
		int32_t HooksVersion;
		bool bBeginScope;
		bool bEndScope;
		bool bThreadStarted;
		bool bThreadEnded;
		bool bSystemOptions;
		QNV_EResult Expected;
	};
	// Every row but the first two gives reserved options version 2, which is accepted, so that the
	// refusal comes from the later field under test. The "end scope without begin" row uses hooks
	// version 1 and still gets QNV_InvalidParameters, which shows that version 1 passes the
	// version check and fails on the pair.
	const FRow Rows[] = {
		{"reserved options version 3", 3, 0, 0, false, false, false, false, false, QNV_IncompatibleVersion},
		{"reserved options version 0", 0, 0, 0, false, false, false, false, false, QNV_IncompatibleVersion},
		{"calling language 2", 2, 2, 0, false, false, false, false, false, QNV_InvalidParameters},
		{"calling language -1", 2, -1, 0, false, false, false, false, false, QNV_InvalidParameters},
		{"hooks version 3", 2, 0, 3, true, true, false, false, false, QNV_IncompatibleVersion},
		{"begin scope without end", 2, 0, 2, true, false, false, false, false, QNV_InvalidParameters},
		{"end scope without begin", 2, 0, 1, false, true, false, false, false, QNV_InvalidParameters},
		{"thread started without ended", 2, 0, 2, true, true, true, false, false, QNV_InvalidParameters},
		{"thread ended without started", 2, 0, 2, false, false, false, true, false, QNV_InvalidParameters},
		{"system options", 2, 0, 0, false, false, false, false, true, QNV_InvalidParameters},
	};
	for (const FRow& Row : Rows)
	{
		SCOPED_TRACE(Row.What);
		// Each row needs a scenario of its own, unlike the refusals before installation: the first
		// refusal here ends the library, and a second row in the same process would only see
		// QNV_AlreadyConfigured.
		EXPECT_SCENARIO([&Row] {
			QNV_InitTraceHooks Hooks{Row.HooksVersion, Row.bBeginScope ? &FHookRecorder::BeginScope : nullptr,
				Row.bEndScope ? &FHookRecorder::EndScope : nullptr,
				Row.bThreadStarted ? &FHookRecorder::ThreadStarted : nullptr,
				Row.bThreadEnded ? &FHookRecorder::ThreadEnded : nullptr};
			QNV_InitReservedOptions Reserved{Row.ReservedVersion, Row.CallingLanguage, Row.HooksVersion ? &Hooks : nullptr};
			int SystemOptions = 0;
			QNV_InitOptions Options = ValidOptions();
			Options.ReservedOptions = &Reserved;
			// The pointer being non-null is what gets refused; the int only gives it something to
			// point at.
			Options.SystemOptions = Row.bSystemOptions ? &SystemOptions : nullptr;

			// Must exist before QNV_Initialize runs, since the version error is logged during that
			// call.
			FCapturedLogLines Log;
			EXPECT_EQ(QNV_Initialize(&Options), Row.Expected) << Row.What;
			EXPECT_EQ(LifecycleState(), ESdkLifecycle::ShutDown) << Row.What;
			EXPECT_TRUE(GetSdkLifecycleState().ProductName.IsEmpty()) << Row.What;
			const bool bVersionLine = Log.Contains(
				"LogQNV: Error: Incompatible QNV_Initialize version specified (" + std::to_string(Row.ReservedVersion) +
				"), expected range (1 to 2)");
			// Checked in both directions: the line must appear for reserved versions 0 and 3 and
			// stay away otherwise. The "hooks version 3" row also returns QNV_IncompatibleVersion,
			// but without this line.
			EXPECT_EQ(bVersionLine, Row.ReservedVersion < 1 || Row.ReservedVersion > 2) << Log.Text();

			// A scope hook given together with the refused half of the thread pair is not kept.
			BeginTraceScope("After");
			EXPECT_TRUE(FHookRecorder::Events().empty()) << Row.What;

			const QNV_InitOptions Valid = ValidOptions();
			EXPECT_EQ(QNV_Initialize(&Valid), QNV_AlreadyConfigured) << Row.What;
			// The state is ShutDown and not NeverInitialized, hence this result and not
			// QNV_NotConfigured.
			EXPECT_EQ(QNV_Shutdown(), QNV_UnexpectedError) << Row.What;
		});
	}
}

// Options fields beyond the structure's version are never read: here they point at garbage that
// would be refused if it were.
TEST(Lifecycle, FieldsBeyondTheOptionsVersionAreNotRead)
{
	struct FRow
	{
		int32_t ApiVersion;
		int32_t ExpectedCallingLanguage;
	};
	// Version 1 ignores the reserved options, so the language stays 0. Versions 2 and 3 read them
	// and store QNV_CL_CSharp, which is 1. No row uses version 4, where the bad affinity would be
	// read and refused.
	for (const FRow Row : {FRow{1, 0}, FRow{2, 1}, FRow{3, 1}})
	{
		SCOPED_TRACE(Row.ApiVersion);
		EXPECT_SCENARIO([Row] {
			QNV_InitReservedOptions Reserved{1, QNV_CL_CSharp, nullptr};
			QNV_InitReservedOptions Garbage{99, 99, nullptr};
			QNV_InitThreadAffinity BadAffinity{};
			BadAffinity.ApiVersion = 99;
			int SystemOptions = 0;
			QNV_InitOptions Options = ValidOptions();
			Options.ApiVersion = Row.ApiVersion;
			// From version 2 on the field is read and has to be valid; in version 1 it can hold
			// the garbage, whose version 99 would otherwise give QNV_IncompatibleVersion.
			Options.ReservedOptions = Row.ApiVersion >= 2 ? &Reserved : &Garbage;
			// Read from version 3 on, where only null is accepted; the earlier versions carry a
			// pointer that would be refused.
			Options.SystemOptions = Row.ApiVersion >= 3 ? nullptr : &SystemOptions;
			Options.ThreadAffinity = &BadAffinity;

			ASSERT_EQ(QNV_Initialize(&Options), QNV_Success);
			EXPECT_EQ(GetSdkLifecycleState().CallingLanguage, Row.ExpectedCallingLanguage);
			// The default mask shows that the affinity structure was passed over, not merely
			// tolerated.
			EXPECT_EQ(GetSdkLifecycleState().VoiceThreads, GetDefaultThreadAffinityMask());
			EXPECT_EQ(QNV_Shutdown(), QNV_Success);
		});
	}
}

TEST(Lifecycle, StoresTheProductAndTheCallingLanguage)
{
	EXPECT_SCENARIO([] {
		QNV_InitReservedOptions Reserved{1, QNV_CL_CSharp, nullptr};
		QNV_InitOptions Options = ValidOptions();
		Options.ReservedOptions = &Reserved;
		ASSERT_EQ(QNV_Initialize(&Options), QNV_Success);
		EXPECT_EQ(Utf8Of(GetSdkLifecycleState().ProductName), "Lifecycle Tests");
		EXPECT_EQ(Utf8Of(GetSdkLifecycleState().ProductVersion), "1.0.0");
		EXPECT_EQ(GetSdkLifecycleState().CallingLanguage, 1);

		EXPECT_EQ(QNV_Shutdown(), QNV_Success);
		// Shutdown also clears the stored product, so the strings checked above are valid only
		// between the two calls.
		EXPECT_TRUE(GetSdkLifecycleState().ProductName.IsEmpty());
		EXPECT_TRUE(GetSdkLifecycleState().ProductVersion.IsEmpty());
	});
}

// A zero field means the default mask; a version-1 structure has no VoiceThreads, which then
// follows PeerThreads.
TEST(Lifecycle, TakesTheThreadAffinityMasks)
{
	struct FRow
	{
		const char* What;
		// After the version the masks stand in the same order as the expected values below:
		// network, storage, WebSocket, peers, HTTP, voice.
		QNV_InitThreadAffinity Given;
		// 0 stands for the default mask.
		uint64_t Network, Storage, WebSocket, Peer, Http, Voice;
	};
	// Each mask is a different single bit, so two fields swapped on the way would show. In the
	// third row voice is given as 0x20 but expected as 0x8, the peers' mask. In the last row the
	// peers are 0, so voice also ends at the default although 0x20 was given.
	const FRow Rows[] = {
		{"version 2, all given", {2, 0x1, 0x2, 0x4, 0x8, 0x10, 0x20}, 0x1, 0x2, 0x4, 0x8, 0x10, 0x20},
		{"version 2, all zero", {2, 0, 0, 0, 0, 0, 0}, 0, 0, 0, 0, 0, 0},
		{"version 1 takes the peers' mask for voice", {1, 0x1, 0x2, 0x4, 0x8, 0x10, 0x20}, 0x1, 0x2, 0x4, 0x8, 0x10, 0x8},
		{"version 1 with default peers", {1, 0x1, 0, 0x4, 0, 0, 0x20}, 0x1, 0, 0x4, 0, 0, 0},
	};
	for (const FRow& Row : Rows)
	{
		SCOPED_TRACE(Row.What);
		EXPECT_SCENARIO([&Row] {
			QNV_InitOptions Options = ValidOptions();
			Options.ThreadAffinity = &Row.Given;
			ASSERT_EQ(QNV_Initialize(&Options), QNV_Success);
			const uint64_t Default = GetDefaultThreadAffinityMask();
			// Turns the table's 0 into the default mask, which depends on the machine and cannot
			// be written into the rows.
			auto Expected = [Default](uint64_t Mask) { return Mask ? Mask : Default; };
			const auto& State = GetSdkLifecycleState();
			EXPECT_EQ(State.NetworkThreads, Expected(Row.Network));
			EXPECT_EQ(State.StorageThreads, Expected(Row.Storage));
			EXPECT_EQ(State.WebSocketIo, Expected(Row.WebSocket));
			EXPECT_EQ(State.PeerThreads, Expected(Row.Peer));
			EXPECT_EQ(State.HttpRequestIo, Expected(Row.Http));
			EXPECT_EQ(State.VoiceThreads, Expected(Row.Voice));
			// Besides being stored in the state, these two masks must reach the places where the
			// WebSocket and HTTP threads get theirs.
			EXPECT_EQ(GetWebSocketThreadAffinity(), Expected(Row.WebSocket));
			EXPECT_EQ(GetHttpIoThreadAffinity(), Expected(Row.Http));
			EXPECT_EQ(QNV_Shutdown(), QNV_Success);
		});
	}
}

// Needs no scenario: the version can be asked for without initialising the library.
TEST(Lifecycle, VersionIsMajorMinorPatchAndAnEightDigitBuild)
{
	const char* Version = QNV_GetVersion();
	ASSERT_NE(Version, nullptr);
	EXPECT_THAT(Version, ::testing::MatchesRegex("[0-9]+\\.[0-9]+\\.[0-9]+-[0-9]{8}"));
	// Compares the pointers, not the text: repeated calls must return the same string rather than
	// a new copy.
	EXPECT_EQ(QNV_GetVersion(), Version);
}
