// The application's scope and thread hooks, the real-time event tracer that feeds the scope hooks,
// and the real-time teardown hooks.
#include "HAL/Runnable.h"
#include "HAL/RunnableThread.h"
#include "LifecycleTestSupport.h"
#include "Misc/RealTimeTeardown.h"
#include "Misc/TraceScope.h"
#include "RealTimeSeam.h"

#include <memory>
#include <string>
#include <vector>

using Zelk::Farlink::RealTime::ReportTraceEvent;

namespace
{
using FEvents = std::vector<std::string>;

// What the module registered below released, while a test watches (the registration is the
// program's, made at start-up, so every scenario's teardown runs it).
FEvents* GModuleReleases = nullptr;

void ReleaseTheModule()
{
	if (GModuleReleases != nullptr)
	{
		GModuleReleases->push_back("module");
	}
}

const FRealTimeTeardownRegistration GModuleTeardown(&ReleaseTheModule);

class FIdleRunnable : public FRunnable
{
public:
	uint32 Run() override { return 0; }
};

void InitializeWithHooks(FAllHooks& Hooks)
{
	QNV_InitOptions Options = ValidOptions();
	Options.ReservedOptions = &Hooks.Reserved;
	ASSERT_EQ(QNV_Initialize(&Options), QNV_Success);
}
} // namespace

TEST(LifecycleHooks, TraceScopesReachTheApplicationUntilShutdown)
{
	EXPECT_SCENARIO([] {
		BeginTraceScope("Before");
		FAllHooks Hooks;
		InitializeWithHooks(Hooks);
		{
			FTraceScope Scope("Zelk::Farlink::FZelkGamesPlatform::Init");
		}
		EXPECT_EQ(FHookRecorder::Events(),
			(FEvents{"begin Zelk::Farlink::FZelkGamesPlatform::Init", "end Zelk::Farlink::FZelkGamesPlatform::Init"}));

		EXPECT_EQ(QNV_Shutdown(), QNV_Success);
		FHookRecorder::Clear();
		BeginTraceScope("After");
		ReportTraceEvent('B', "rtc", "NetEqImpl::GetAudio");
		EXPECT_TRUE(FHookRecorder::Events().empty());
	});
}

// Only the begin and end events of six named stages become scopes; names are compared whole.
TEST(LifecycleHooks, RealTimeTraceEventsOfTheListedStagesBecomeScopes)
{
	EXPECT_SCENARIO([] {
		FAllHooks Hooks;
		InitializeWithHooks(Hooks);
		struct FRow
		{
			char Phase;
			const char* Name;
			const char* Expected;
		};
		const FRow Rows[] = {
			{'B', "NetEqImpl::GetAudio", "begin NetEqImpl::GetAudio"},
			{'E', "NetEqImpl::GetAudio", "end NetEqImpl::GetAudio"},
			{'B', "AudioEncoder::Encode", "begin AudioEncoder::Encode"},
			{'E', "AudioDecoder::Decode", "end AudioDecoder::Decode"},
			{'B', "VCMGenericEncoder::Encode", "begin VCMGenericEncoder::Encode"},
			{'B', "VCMGenericDecoder::Decode", "begin VCMGenericDecoder::Decode"},
			{'E', "AudioProcessing::ProcessStream_AudioFrame", "end AudioProcessing::ProcessStream_AudioFrame"},
			{'X', "NetEqImpl::GetAudio", nullptr},
			{'I', "AudioEncoder::Encode", nullptr},
			{'b', "AudioEncoder::Encode", nullptr},
			{'B', "NetEqImpl::GetAudioFrame", nullptr},
			{'B', "NetEqImpl::GetAudi", nullptr},
			{'B', "neteqimpl::getaudio", nullptr},
			{'B', "", nullptr},
			{'B', nullptr, nullptr},
		};
		for (const FRow& Row : Rows)
		{
			FHookRecorder::Clear();
			ReportTraceEvent(Row.Phase, "rtc", Row.Name);
			EXPECT_EQ(FHookRecorder::Events(), Row.Expected ? FEvents{Row.Expected} : FEvents{})
				<< Row.Phase << " " << (Row.Name ? Row.Name : "(null)");
		}
		EXPECT_EQ(QNV_Shutdown(), QNV_Success);
	});
}

TEST(LifecycleHooks, WithoutScopeHooksNoTraceEventReachesAnything)
{
	EXPECT_SCENARIO([] {
		FAllHooks Hooks;
		Hooks.Hooks.BeginScopeFunction = nullptr;
		Hooks.Hooks.EndScopeFunction = nullptr;
		InitializeWithHooks(Hooks);
		ReportTraceEvent('B', "rtc", "NetEqImpl::GetAudio");
		BeginTraceScope("Scope");
		EXPECT_TRUE(FHookRecorder::Events().empty());
		EXPECT_EQ(QNV_Shutdown(), QNV_Success);
	});
}

// Threads of the library announce themselves with their registry id and a marked name, from
// their own thread; after shutdown they no longer do.
TEST(LifecycleHooksConcurrency, LibraryThreadsReachTheThreadHooksUntilShutdown)
{
	EXPECT_SCENARIO([] {
		FAllHooks Hooks;
		InitializeWithHooks(Hooks);
		FIdleRunnable Runnable;
		std::unique_ptr<FRunnableThread> Thread(FRunnableThread::Create(&Runnable, u"LifecycleWorker"));
		ASSERT_NE(Thread, nullptr);
		const std::string Id = std::to_string(Thread->GetThreadId());
		Thread->WaitForCompletion();
		Thread.reset();
		EXPECT_EQ(FHookRecorder::Events(), (FEvents{"started " + Id + " |QNV|  LifecycleWorker", "ended " + Id}));

		EXPECT_EQ(QNV_Shutdown(), QNV_Success);
		FHookRecorder::Clear();
		std::unique_ptr<FRunnableThread> Later(FRunnableThread::Create(&Runnable, u"AfterShutdown"));
		ASSERT_NE(Later, nullptr);
		Later->WaitForCompletion();
		Later.reset();
		EXPECT_TRUE(FHookRecorder::Events().empty());
	});
}

// The hooks added at run time, the latest first, then the modules' registrations of start-up;
// each once.
TEST(LifecycleHooks, TeardownReleasesTheRealTimeInstancesOnceLatestFirst)
{
	EXPECT_SCENARIO([] {
		const QNV_InitOptions Options = ValidOptions();
		ASSERT_EQ(QNV_Initialize(&Options), QNV_Success);
		FEvents Released;
		GModuleReleases = &Released;
		Zelk::Farlink::RealTime::AddTeardownHook([&Released] { Released.push_back("voice"); });
		Zelk::Farlink::RealTime::AddTeardownHook([&Released] { Released.push_back("rooms"); });
		EXPECT_TRUE(Released.empty());

		EXPECT_EQ(QNV_Shutdown(), QNV_Success);
		EXPECT_EQ(Released, (FEvents{"rooms", "voice", "module"}));
		Zelk::Farlink::RealTime::RunTeardownHooks();
		EXPECT_EQ(Released.size(), 3u);
		GModuleReleases = nullptr;
	});
}

namespace
{
// A tracer pair of the test's own: categories named "off" are disabled.
FEvents GSeamEvents;
const uint8 DisabledFlag = 0;

const uint8* TestCategoryEnabled(const ANSICHAR* Category)
{
	return std::string(Category) == "off" ? &DisabledFlag : reinterpret_cast<const uint8*>(Category);
}

void TestAddTraceEvent(ANSICHAR Phase, const uint8* /*CategoryEnabled*/, const ANSICHAR* Name, uint64, int32,
	const ANSICHAR**, const uint8*, const uint64*, uint8)
{
	GSeamEvents.push_back(std::string(1, Phase) + " " + Name);
}
} // namespace

// The seam's entry point asks the installed query first and hands only enabled events on, with
// their phase and name unchanged; with no tracer, or half a one, nothing is called.
TEST(RealTimeSeam, ReportsOnlyEnabledEventsToTheInstalledTracer)
{
	using namespace Zelk::Farlink::RealTime;
	GSeamEvents.clear();
	SetupEventTracer(&TestCategoryEnabled, &TestAddTraceEvent);
	ReportTraceEvent('B', "rtc", "Stage");
	ReportTraceEvent('E', "off", "Stage");
	ReportTraceEvent('X', "rtc", "Other");
	EXPECT_EQ(GSeamEvents, (FEvents{"B Stage", "X Other"}));

	SetupEventTracer(&TestCategoryEnabled, nullptr);
	ReportTraceEvent('B', "rtc", "Stage");
	SetupEventTracer(nullptr, nullptr);
	ReportTraceEvent('B', "rtc", "Stage");
	EXPECT_EQ(GSeamEvents.size(), 2u);
}
