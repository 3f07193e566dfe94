// A game that calls back into the library from inside its log callback, against the backend
// emulator on 127.0.0.1: replacing or clearing the callback, changing levels (in and out of the
// enumerations' ranges), ticking the platform whose tick delivers the line, releasing it, starting
// a login (which logs itself) and shutting the library down. Lines of another thread wait for the
// tick, so a worker's four lines in LogQNVLobby are delivered by one QNV_Platform_Tick and the game
// acts on the second. Each row states which callback saw which of the worker's lines, in order;
// under the sanitizers a use of freed memory or a leak fails the row's process, and a deadlock
// the test's time limit. Every scenario runs in a process of its own.
#include "LoginEmulatorSupport.h"

#include "Logging/CoreLogChannels.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

using namespace LoginEmulatorSupport;

namespace
{
// What the game's log callbacks saw: "<callback>: <category>: <text>", in the order they ran.
std::vector<std::string> GSeen;
// Runs once, inside the callback that sees the line "trigger".
std::function<void()> GOnTrigger;
// How deep the game is inside its own log callbacks, and the deepest it went.
int GDepth = 0;
int GMaxDepth = 0;

void See(const char* Callback, const QNV_LoggingMessage* Message)
{
	++GDepth;
	GMaxDepth = std::max(GMaxDepth, GDepth);
	GSeen.push_back(std::string(Callback) + ": " + Message->Category + ": " + Message->Message);
	if (GOnTrigger && std::string(Message->Message) == "trigger")
	{
		const std::function<void()> Action = std::move(GOnTrigger);
		GOnTrigger = nullptr;
		Action();
	}
	--GDepth;
}

void QNV_CALL FirstCallback(const QNV_LoggingMessage* Message)
{
	See("first", Message);
}

void QNV_CALL SecondCallback(const QNV_LoggingMessage* Message)
{
	See("second", Message);
}

// The lines of one category, as the game saw them.
std::vector<std::string> SeenOf(const std::string& Category)
{
	std::vector<std::string> Lines;
	for (const std::string& Line : GSeen)
	{
		const size_t Colon = Line.find(": ");
		if (Line.compare(Colon + 2, Category.size() + 2, Category + ": ") == 0)
		{
			Lines.push_back(Line.substr(0, Colon) + ": " + Line.substr(Colon + 4 + Category.size()));
		}
	}
	return Lines;
}

// Lines written on a thread of their own, as the library's HTTP and WebSocket threads write theirs.
void LogOnAnotherThread(const std::vector<std::u16string>& Texts)
{
	std::thread Worker(
		[&Texts]
		{
			for (const std::u16string& Text : Texts)
			{
				QNV_LOG(LogQNVLobby, Warning, u"%s", Text.c_str());
			}
		});
	Worker.join();
}

// A platform of the library's own components against the emulator with the game's first callback
// set; the game's handle is the only reference to the platform.
struct FLogReentryWorld
{
	FLogReentryWorld()
		: Running(StartLoginPlatform())
	{
		Running.Platform.Reset();
		Handle = Running.Handle;
		EXPECT_EQ(QNV_Logging_SetCallback(&FirstCallback), QNV_Success);
		// The platform's start-up lines are of no interest here.
		QNV_Platform_Tick(Handle);
		GSeen.clear();
	}

	void Release()
	{
		QNV_Platform_Release(Handle);
		Handle = nullptr;
	}

	~FLogReentryWorld()
	{
		if (Handle)
		{
			Release();
		}
		if (!bShutDown)
		{
			EXPECT_EQ(QNV_Shutdown(), QNV_Success);
		}
		std::remove(Running.SettingsPath.c_str());
	}

	FEmulatorPlatform Running;
	QNV_HPlatform Handle = nullptr;
	bool bShutDown = false;
};

// Results of the exports called inside the callback, each as "<call> <result>".
std::vector<std::string> GResults;

void Note(const char* Call, QNV_EResult Result)
{
	GResults.push_back(std::string(Call) + " " + QNV_EResult_ToString(Result));
}

struct FLogReentryCase
{
	const char* Name;
	// Runs inside the callback on the line "trigger"; the world is the scenario's.
	void (*Action)(FLogReentryWorld& World);
	// The worker's lines as the game's callbacks saw them.
	std::vector<std::string> Expected;
	// The results of the calls made inside the callback.
	std::vector<std::string> ExpectedResults;
};

const std::vector<std::string> AllFourToFirst = {"first: line 1", "first: trigger", "first: line 3", "first: line 4"};

const std::vector<FLogReentryCase> LogReentryCases = {
	{"ReplaceTheCallback", [](FLogReentryWorld&) { Note("SetCallback", QNV_Logging_SetCallback(&SecondCallback)); },
		{"first: line 1", "first: trigger", "second: line 3", "second: line 4", "second: after"}, {"SetCallback QNV_Success"}},
	{"ClearTheCallback", [](FLogReentryWorld&) { Note("SetCallback", QNV_Logging_SetCallback(nullptr)); },
		{"first: line 1", "first: trigger"}, {"SetCallback QNV_Success"}},
	{"SetTheSameCallbackAgain", [](FLogReentryWorld&) { Note("SetCallback", QNV_Logging_SetCallback(&FirstCallback)); },
		{"first: line 1", "first: trigger", "first: line 3", "first: line 4", "first: after"}, {"SetCallback QNV_Success"}},
	{"TurnTheLinesCategoryOff", [](FLogReentryWorld&) { Note("SetLogLevel", QNV_Logging_SetLogLevel(QNV_LC_Lobby, QNV_LOG_Off)); },
		{"first: line 1", "first: trigger"}, {"SetLogLevel QNV_Success"}},
	{"TurnEveryCategoryOff",
		[](FLogReentryWorld&) { Note("SetLogLevel", QNV_Logging_SetLogLevel(QNV_LC_ALL_CATEGORIES, QNV_LOG_Off)); },
		{"first: line 1", "first: trigger"}, {"SetLogLevel QNV_Success"}},
	{"TurnAnotherCategoryOff", [](FLogReentryWorld&) { Note("SetLogLevel", QNV_Logging_SetLogLevel(QNV_LC_Auth, QNV_LOG_Off)); },
		{"first: line 1", "first: trigger", "first: line 3", "first: line 4", "first: after"}, {"SetLogLevel QNV_Success"}},
	// Values outside the enumerations are taken; the last call leaves the line's category open.
	{"SetLevelsOutOfRange",
		[](FLogReentryWorld&)
		{
			Note("SetLogLevel", QNV_Logging_SetLogLevel(static_cast<QNV_ELogCategory>(24), static_cast<QNV_ELogLevel>(-1)));
			Note("SetLogLevel", QNV_Logging_SetLogLevel(static_cast<QNV_ELogCategory>(-7), static_cast<QNV_ELogLevel>(0x7FFFFFFF)));
			Note("SetLogLevel", QNV_Logging_SetLogLevel(static_cast<QNV_ELogCategory>(0x7FFFFFFE), QNV_LOG_Off));
			Note("SetLogLevel", QNV_Logging_SetLogLevel(QNV_LC_ALL_CATEGORIES, static_cast<QNV_ELogLevel>(-100)));
			Note("SetLogLevel", QNV_Logging_SetLogLevel(QNV_LC_Lobby, static_cast<QNV_ELogLevel>(12345)));
		},
		{"first: line 1", "first: trigger", "first: line 3", "first: line 4", "first: after"},
		{"SetLogLevel QNV_Success", "SetLogLevel QNV_Success", "SetLogLevel QNV_Success", "SetLogLevel QNV_Success", "SetLogLevel QNV_Success"}},
	// The nested tick delivers what another thread wrote meanwhile; the tick it is inside goes on
	// with the lines it had taken.
	{"TickThePlatformAgain",
		[](FLogReentryWorld& World)
		{
			LogOnAnotherThread({u"late"});
			QNV_Platform_Tick(World.Handle);
			QNV_Platform_Tick(World.Handle);
		},
		{"first: line 1", "first: trigger", "first: late", "first: line 3", "first: line 4", "first: after"}, {}},
	{"ReleaseThePlatformWhoseTickDelivers", [](FLogReentryWorld& World) { World.Release(); },
		{"first: line 1", "first: trigger", "first: line 3", "first: line 4"}, {}},
};

void PrintTo(const FLogReentryCase& Case, std::ostream* Out)
{
	*Out << Case.Name;
}

class LogCallbackReentryAgainstEmulator : public ::testing::TestWithParam<FLogReentryCase>
{
};

TEST_P(LogCallbackReentryAgainstEmulator, EachLineReachesTheCallbackSetWhenItIsDeliveredOnce)
{
	EXPECT_SCENARIO([] {
		const FLogReentryCase& Case = GetParam();
		FLogReentryWorld World;
		GOnTrigger = [&World, &Case] { Case.Action(World); };
		LogOnAnotherThread({u"line 1", u"trigger", u"line 3", u"line 4"});
		EXPECT_TRUE(SeenOf("LogQNVLobby").empty()) << "lines of another thread wait for the tick";
		QNV_Platform_Tick(World.Handle);
		EXPECT_TRUE(GOnTrigger == nullptr) << "the trigger never came";
		// A later line reaches whichever callback is set by then.
		LogOnAnotherThread({u"after"});
		if (World.Handle)
		{
			QNV_Platform_Tick(World.Handle);
		}
		EXPECT_EQ(SeenOf("LogQNVLobby"), Case.Expected);
		EXPECT_EQ(GResults, Case.ExpectedResults);
	});
}

INSTANTIATE_TEST_SUITE_P(Actions, LogCallbackReentryAgainstEmulator, ::testing::ValuesIn(LogReentryCases),
	[](const ::testing::TestParamInfo<FLogReentryCase>& Info) { return std::string(Info.param.Name); });

// The game starts logins from inside its log callback: one the Auth interface refuses at once,
// whose error line comes back into the callback while it runs (the line is logged on the game's
// thread, so it is delivered at once), and one against the emulator, whose lines come with later
// ticks. Both complete.
TEST(LogCallbackReentryLoginAgainstEmulator, LoginsStartedInsideTheCallbackLogIntoItAndComplete)
{
	EXPECT_SCENARIO([] {
		FLogReentryWorld World;
		EXPECT_EQ(QNV_Logging_SetLogLevel(QNV_LC_Auth, QNV_LOG_VeryVerbose), QNV_Success);
		AccountService(World.Running, "clients/add", R"({"id": "client-id", "secret": "client-secret"})");
		const std::string Username = "log-reentry-" + RunId() + "@example.invalid";
		AccountService(World.Running, "accounts/add", "{\"username\": \"" + Username + "\", \"password\": \"pass\"}");
		const QNV_Auth_Credentials Login = Credentials(QNV_LCT_Password, Username.c_str(), "pass");
		FLoginRecorder Refused;
		FLoginRecorder Accepted;
		std::vector<std::string> AuthLinesDuringTheCalls;
		GOnTrigger = [&]
		{
			QNV_Auth_LoginOptions Options{};
			Options.ApiVersion = 99;
			Options.Credentials = &Login;
			const size_t Before = SeenOf("LogQNVAuth").size();
			QNV_Auth_Login(AuthOf(World.Running), &Options, &Refused, &OnLogin);
			Options.ApiVersion = QNV_AUTH_LOGIN_API_LATEST;
			QNV_Auth_Login(AuthOf(World.Running), &Options, &Accepted, &OnLogin);
			const std::vector<std::string> Auth = SeenOf("LogQNVAuth");
			AuthLinesDuringTheCalls.assign(Auth.begin() + static_cast<std::ptrdiff_t>(Before), Auth.end());
		};
		LogOnAnotherThread({u"line 1", u"trigger", u"line 3"});
		QNV_Platform_Tick(World.Handle);
		EXPECT_TRUE(TickUntil(World.Handle, [&] { return Refused.bLoginDone && Accepted.bLoginDone; }));
		EXPECT_EQ(Refused.LoginResult, QNV_IncompatibleVersion);
		EXPECT_EQ(Accepted.LoginResult, QNV_Success);
		EXPECT_EQ(SeenOf("LogQNVLobby"), (std::vector<std::string>{"first: line 1", "first: trigger", "first: line 3"}));
		EXPECT_EQ(AuthLinesDuringTheCalls,
			std::vector<std::string>{"first: Incompatible QNV_Auth_Login version specified (99), expected range (1 to 2)"});
		EXPECT_EQ(GMaxDepth, 2) << "the refusal's line is delivered inside the callback that made it";
		const std::vector<std::string> Auth = SeenOf("LogQNVAuth");
		EXPECT_EQ(std::count(Auth.begin(), Auth.end(), AuthLinesDuringTheCalls.empty() ? "" : AuthLinesDuringTheCalls[0]), 1);
		EXPECT_NE(std::find(Auth.begin(), Auth.end(), "first: UserAuthGenerated: Login complete: QNV_Success"), Auth.end());
	});
}

// QNV_Shutdown from inside the log callback, as far as qnv_init.h allows it: on the thread that
// initialised the library, once the game has released its platform (here the one whose tick
// delivers the line, released in the same callback). QNV_Shutdown logs nothing on the game's
// thread and every platform call that does runs with a platform alive, so the tick's delivery is
// where a game can do this. The library ends there: the callback hears nothing more, not even the
// rest of the lines that tick had taken, and the exports answer as after any QNV_Shutdown.
TEST(LogCallbackReentryShutdownAgainstEmulator, ReleasingAndShuttingDownInsideTheTicksCallbackEndsTheLibrary)
{
	EXPECT_SCENARIO([] {
		FLogReentryWorld World;
		GOnTrigger = [&World]
		{
			World.Release();
			Note("Shutdown", QNV_Shutdown());
			World.bShutDown = true;
			Note("SetCallback", QNV_Logging_SetCallback(&SecondCallback));
		};
		LogOnAnotherThread({u"line 1", u"trigger", u"line 3", u"line 4"});
		QNV_Platform_Tick(World.Handle);
		EXPECT_EQ(GResults, (std::vector<std::string>{"Shutdown QNV_Success", "SetCallback QNV_NotConfigured"}));
		EXPECT_EQ(SeenOf("LogQNVLobby"), (std::vector<std::string>{"first: line 1", "first: trigger"}));

		EXPECT_EQ(QNV_Shutdown(), QNV_UnexpectedError);
		EXPECT_EQ(QNV_Logging_SetLogLevel(QNV_LC_ALL_CATEGORIES, QNV_LOG_VeryVerbose), QNV_NotConfigured);
		const QNV_Platform_Options Options = EmulatorPlatformOptions();
		EXPECT_EQ(QNV_Platform_Create(&Options), nullptr);
		const size_t Seen = GSeen.size();
		LogOnAnotherThread({u"after shutdown"});
		QNV_LOG(LogQNVLobby, Error, u"after shutdown, on the game's thread");
		EXPECT_EQ(GSeen.size(), Seen) << "no line reaches the game after QNV_Shutdown";
	});
}
} // namespace
