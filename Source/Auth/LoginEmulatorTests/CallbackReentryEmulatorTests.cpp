// A game that calls back into the library from inside the callbacks and notifications the library
// runs, or in an order the library does not expect, against the backend emulator on 127.0.0.1:
// releasing the platform, ticking it again, starting another login or logout, removing or adding
// login-status notifications, from inside a login, logout or ID-token completion and from inside a
// login-status notification; releasing a platform while its login is on the wire; QNV_Shutdown
// while a platform is still alive. Each row states the exact order in which the game's functions
// ran, "released" standing for the moment QNV_Platform_Release returned: what it reports after
// that moment reached the game after release. Under the sanitizers a use of freed memory or a
// leak fails the row's process. Every scenario runs in a process of its own.
#include "LoginEmulatorSupport.h"

#include <chrono>
#include <thread>

using namespace LoginEmulatorSupport;

namespace
{
// The callback or notification inside which the game acts, the first time it runs.
enum class EMoment
{
	LoginCallback,
	LoginStatusNotification,
	LogoutCallback,
	LogoutStatusNotification,
	IdTokenCallback,
};

// What the game does there.
enum class EAction
{
	ReleasePlatform,
	TickAgain,
	LogInAgain,
	LogOut,
	RemoveThisNotification,
	RemoveTheOtherNotification,
	AddNotification,
};

// The game of one scenario: two login-status subscriptions ("A" subscribed first, then "B"), the
// operations it started and what each of its functions saw, in order.
struct FReentryGame
{
	QNV_HPlatform Handle = nullptr;
	QNV_HAuth Auth = nullptr;
	std::string Username;
	std::string Password;
	QNV_ZelkAccountId Account = nullptr;
	uint64_t SubscriptionA = 0;
	uint64_t SubscriptionB = 0;
	uint64_t SubscriptionC = 0;
	std::vector<std::string> Events;
	// Operations started whose final callback has not come yet.
	int Outstanding = 0;
	bool bReleased = false;
	// The action waits for its moment, then runs once.
	bool bArmed = false;
	EMoment Moment = EMoment::LoginCallback;
	EAction Action = EAction::ReleasePlatform;
	// The moment's own notification, while the action runs inside one.
	uint64_t Delivering = 0;

	void Record(const std::string& Event) { Events.push_back(Event); }
	void ActAt(EMoment Now, uint64_t Notification = 0);
	void StartLogin(const char* Label);
	void StartLogout(const char* Label);
	void Release()
	{
		QNV_Platform_Release(Handle);
		Handle = nullptr;
		Auth = nullptr;
		bReleased = true;
		Record("released");
	}
};

struct FLabelled
{
	FReentryGame* Game;
	const char* Label;
};

// Every operation's client data lives as long as the scenario; a record per call.
std::vector<std::unique_ptr<FLabelled>> GClientData;

void* ClientDataFor(FReentryGame& Game, const char* Label)
{
	GClientData.push_back(std::make_unique<FLabelled>(FLabelled{&Game, Label}));
	return GClientData.back().get();
}

std::string StatusText(const QNV_Auth_LoginStatusChangedCallbackInfo& Info)
{
	return std::to_string(static_cast<int>(Info.PrevStatus)) + "->" + std::to_string(static_cast<int>(Info.CurrentStatus));
}

// Records the result of the operation ClientData labels, as "<label> <result>"; the operation's
// game when this was its final call, null when QNV_OperationWillRetry only announced a repeat.
FReentryGame* RecordCompletion(void* ClientData, QNV_EResult Result)
{
	const FLabelled& Data = *static_cast<const FLabelled*>(ClientData);
	FReentryGame& Game = *Data.Game;
	Game.Record(std::string(Data.Label) + " " + std::to_string(static_cast<int>(Result)));
	if (Result == QNV_OperationWillRetry)
	{
		return nullptr;
	}
	--Game.Outstanding;
	return &Game;
}

void QNV_CALL OnReentryLogin(const QNV_Auth_LoginCallbackInfo* Info)
{
	FReentryGame* const Game = RecordCompletion(Info->ClientData, Info->ResultCode);
	if (!Game)
	{
		return;
	}
	if (Info->ResultCode == QNV_Success && !Game->Account)
	{
		Game->Account = Info->LocalUserId;
	}
	Game->ActAt(EMoment::LoginCallback);
}

void QNV_CALL OnReentryLogout(const QNV_Auth_LogoutCallbackInfo* Info)
{
	const FLabelled& Data = *static_cast<const FLabelled*>(Info->ClientData);
	FReentryGame& Game = *Data.Game;
	Game.Record(std::string(Data.Label) + " " + std::to_string(static_cast<int>(Info->ResultCode)));
	--Game.Outstanding;
	Game.ActAt(EMoment::LogoutCallback);
}

void QNV_CALL OnReentryIdToken(const QNV_Auth_QueryIdTokenCallbackInfo* Info)
{
	if (FReentryGame* const Game = RecordCompletion(Info->ClientData, Info->ResultCode))
	{
		Game->ActAt(EMoment::IdTokenCallback);
	}
}

template <char Name>
void QNV_CALL OnReentryStatus(const QNV_Auth_LoginStatusChangedCallbackInfo* Info)
{
	FReentryGame& Game = *static_cast<FReentryGame*>(Info->ClientData);
	Game.Record(std::string(1, Name) + " " + StatusText(*Info));
	if (!Game.Account && Info->CurrentStatus == QNV_LS_LoggedIn)
	{
		Game.Account = Info->LocalUserId;
	}
	const uint64_t Own = Name == 'A' ? Game.SubscriptionA : Name == 'B' ? Game.SubscriptionB : Game.SubscriptionC;
	Game.ActAt(Info->CurrentStatus == QNV_LS_LoggedIn ? EMoment::LoginStatusNotification : EMoment::LogoutStatusNotification, Own);
}

void FReentryGame::StartLogin(const char* Label)
{
	const QNV_Auth_Credentials Credentials = LoginEmulatorSupport::Credentials(QNV_LCT_Password, Username.c_str(), Password.c_str());
	QNV_Auth_LoginOptions Options{};
	Options.ApiVersion = QNV_AUTH_LOGIN_API_LATEST;
	Options.Credentials = &Credentials;
	++Outstanding;
	QNV_Auth_Login(Auth, &Options, ClientDataFor(*this, Label), &OnReentryLogin);
}

void FReentryGame::StartLogout(const char* Label)
{
	QNV_Auth_LogoutOptions Options{};
	Options.ApiVersion = QNV_AUTH_LOGOUT_API_LATEST;
	Options.LocalUserId = Account;
	++Outstanding;
	QNV_Auth_Logout(Auth, &Options, ClientDataFor(*this, Label), &OnReentryLogout);
}

void FReentryGame::ActAt(EMoment Now, uint64_t Notification)
{
	if (bReleased)
	{
		Record("after release");
		return;
	}
	if (!bArmed || Now != Moment)
	{
		return;
	}
	bArmed = false;
	Record("act");
	switch (Action)
	{
	case EAction::ReleasePlatform:
		Release();
		break;
	case EAction::TickAgain:
		for (int Round = 0; Round < 3 && !bReleased; ++Round)
		{
			QNV_Platform_Tick(Handle);
		}
		break;
	case EAction::LogInAgain:
		StartLogin("login2");
		break;
	case EAction::LogOut:
		StartLogout("logout2");
		break;
	case EAction::RemoveThisNotification:
		QNV_Auth_RemoveNotifyLoginStatusChanged(Auth, Notification);
		break;
	case EAction::RemoveTheOtherNotification:
		QNV_Auth_RemoveNotifyLoginStatusChanged(Auth, SubscriptionB);
		break;
	case EAction::AddNotification:
	{
		QNV_Auth_AddNotifyLoginStatusChangedOptions Options{};
		Options.ApiVersion = QNV_AUTH_ADDNOTIFYLOGINSTATUSCHANGED_API_LATEST;
		SubscriptionC = QNV_Auth_AddNotifyLoginStatusChanged(Auth, &Options, this, &OnReentryStatus<'C'>);
		EXPECT_NE(SubscriptionC, 0u);
		break;
	}
	}
}

// A platform of the library's own components against the emulator, with no reference to it but
// the game's handle (so that a release frees it), the client and an account of the account
// service, and the game's two subscriptions.
struct FReentryWorld
{
	explicit FReentryWorld(const std::string& ExtraSettings = std::string())
		: Running(StartLoginPlatform(ExtraSettings))
	{
		Running.Platform.Reset();
		Game.Handle = Running.Handle;
		Game.Auth = AuthOf(Running);
		AccountService(Running, "clients/add", R"({"id": "client-id", "secret": "client-secret"})");
		Game.Username = "reentry-" + RunId() + "@example.invalid";
		Game.Password = "reentry-pass";
		AccountService(Running, "accounts/add", "{\"username\": \"" + Game.Username + "\", \"password\": \"" + Game.Password + "\"}");
		QNV_Auth_AddNotifyLoginStatusChangedOptions Options{};
		Options.ApiVersion = QNV_AUTH_ADDNOTIFYLOGINSTATUSCHANGED_API_LATEST;
		Game.SubscriptionA = QNV_Auth_AddNotifyLoginStatusChanged(Game.Auth, &Options, &Game, &OnReentryStatus<'A'>);
		Game.SubscriptionB = QNV_Auth_AddNotifyLoginStatusChanged(Game.Auth, &Options, &Game, &OnReentryStatus<'B'>);
		EXPECT_NE(Game.SubscriptionA, 0u);
		EXPECT_NE(Game.SubscriptionB, 0u);
	}

	// Ticks until every operation the game started has ended or the game released the platform.
	bool TickUntilSettled()
	{
		const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		while (!Game.bReleased && Game.Outstanding > 0)
		{
			if (std::chrono::steady_clock::now() > Deadline)
			{
				return false;
			}
			QNV_Platform_Tick(Game.Handle);
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
		}
		return true;
	}

	// A few more ticks, in which nothing must arrive, then the release the game still owes.
	void SettleAndRelease()
	{
		for (int Round = 0; Round < 20 && !Game.bReleased; ++Round)
		{
			QNV_Platform_Tick(Game.Handle);
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
		}
		if (!Game.bReleased)
		{
			Game.Release();
		}
		// Requests still on their way back find no platform to report to.
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
	}

	~FReentryWorld()
	{
		EXPECT_EQ(QNV_Shutdown(), QNV_Success);
		std::remove(Running.SettingsPath.c_str());
		GClientData.clear();
	}

	FEmulatorPlatform Running;
	FReentryGame Game;
};

// Status notifications and callbacks as the game records them: "A 0->2" is subscription A told of
// a login, "login 0" the login's callback with QNV_Success, "act" the action.
struct FReentryCase
{
	const char* Name;
	EMoment Moment;
	EAction Action;
	std::vector<std::string> Expected;
};

// Completion callbacks, notifications and the actions taken inside them. The ID-token query asks
// for the logged-in account's own token.
const std::vector<FReentryCase> ReentryCases = {
	// Inside the login's completion.
	{"ReleaseInsideTheLoginCallback", EMoment::LoginCallback, EAction::ReleasePlatform,
		{"A 0->2", "B 0->2", "login 0", "act", "released"}},
	{"TickAgainInsideTheLoginCallback", EMoment::LoginCallback, EAction::TickAgain,
		{"A 0->2", "B 0->2", "login 0", "act", "released"}},
	{"LogInAgainInsideTheLoginCallback", EMoment::LoginCallback, EAction::LogInAgain,
		{"A 0->2", "B 0->2", "login 0", "act", "login2 0", "released"}},
	{"LogOutInsideTheLoginCallback", EMoment::LoginCallback, EAction::LogOut,
		{"A 0->2", "B 0->2", "login 0", "act", "A 2->0", "B 2->0", "logout2 0", "released"}},
	{"AddANotificationInsideTheLoginCallback", EMoment::LoginCallback, EAction::AddNotification,
		{"A 0->2", "B 0->2", "login 0", "act", "released"}},
	// Inside the login-status notification of the login, which the login's callback follows.
	{"ReleaseInsideTheLoginNotification", EMoment::LoginStatusNotification, EAction::ReleasePlatform,
		{"A 0->2", "act", "released"}},
	{"TickAgainInsideTheLoginNotification", EMoment::LoginStatusNotification, EAction::TickAgain,
		{"A 0->2", "act", "B 0->2", "login 0", "released"}},
	{"LogOutInsideTheLoginNotification", EMoment::LoginStatusNotification, EAction::LogOut,
		{"A 0->2", "act", "B 0->2", "login 0", "A 2->0", "B 2->0", "logout2 0", "released"}},
	{"RemoveTheDeliveredNotificationInsideIt", EMoment::LoginStatusNotification, EAction::RemoveThisNotification,
		{"A 0->2", "act", "B 0->2", "login 0", "released"}},
	{"RemoveALaterNotificationInsideAnEarlierOne", EMoment::LoginStatusNotification, EAction::RemoveTheOtherNotification,
		{"A 0->2", "act", "B 0->2", "login 0", "released"}},
	{"AddANotificationInsideANotification", EMoment::LoginStatusNotification, EAction::AddNotification,
		{"A 0->2", "act", "B 0->2", "login 0", "released"}},
	// Inside the logout's notification and completion (after a login that took no action).
	{"ReleaseInsideTheLogoutNotification", EMoment::LogoutStatusNotification, EAction::ReleasePlatform,
		{"A 2->0", "act", "released"}},
	{"RemoveTheOtherNotificationInsideTheLogoutNotification", EMoment::LogoutStatusNotification,
		EAction::RemoveTheOtherNotification, {"A 2->0", "act", "B 2->0", "logout 0", "released"}},
	{"ReleaseInsideTheLogoutCallback", EMoment::LogoutCallback, EAction::ReleasePlatform,
		{"A 2->0", "B 2->0", "logout 0", "act", "released"}},
	{"LogInAgainInsideTheLogoutCallback", EMoment::LogoutCallback, EAction::LogInAgain,
		{"A 2->0", "B 2->0", "logout 0", "act", "A 0->2", "B 0->2", "login2 0", "released"}},
	{"TickAgainInsideTheLogoutCallback", EMoment::LogoutCallback, EAction::TickAgain,
		{"A 2->0", "B 2->0", "logout 0", "act", "released"}},
	// Inside a token completion (after a login that took no action).
	{"ReleaseInsideTheIdTokenCallback", EMoment::IdTokenCallback, EAction::ReleasePlatform, {"idtoken 0", "act", "released"}},
	{"LogOutInsideTheIdTokenCallback", EMoment::IdTokenCallback, EAction::LogOut,
		{"idtoken 0", "act", "A 2->0", "B 2->0", "logout2 0", "released"}},
};

void PrintTo(const FReentryCase& Case, std::ostream* Out)
{
	*Out << Case.Name;
}

class CallbackReentryAgainstEmulator : public ::testing::TestWithParam<FReentryCase>
{
};

TEST_P(CallbackReentryAgainstEmulator, EveryCallbackRunsOnceAndNoneAfterRelease)
{
	EXPECT_SCENARIO([] {
		const FReentryCase& Case = GetParam();
		FReentryWorld World;
		FReentryGame& Game = World.Game;
		const bool bActsOnLogin = Case.Moment == EMoment::LoginCallback || Case.Moment == EMoment::LoginStatusNotification;
		if (Case.Moment == EMoment::IdTokenCallback)
		{
			ServiceCall(World.Running, "oauth/id-tokens/deployment",
				R"({"deployment": "deployment-1", "product": "product-1", "sandbox": "sandbox-1"})");
		}
		if (!bActsOnLogin)
		{
			Game.StartLogin("login");
			ASSERT_TRUE(World.TickUntilSettled());
			ASSERT_EQ(Game.Events, (std::vector<std::string>{"A 0->2", "B 0->2", "login 0"}));
			Game.Events.clear();
		}
		Game.Moment = Case.Moment;
		Game.Action = Case.Action;
		Game.bArmed = true;
		switch (Case.Moment)
		{
		case EMoment::LoginCallback:
		case EMoment::LoginStatusNotification:
			Game.StartLogin("login");
			break;
		case EMoment::LogoutCallback:
		case EMoment::LogoutStatusNotification:
			Game.StartLogout("logout");
			break;
		case EMoment::IdTokenCallback:
		{
			const QNV_Auth_QueryIdTokenOptions Options{QNV_AUTH_QUERYIDTOKEN_API_LATEST, Game.Account, Game.Account};
			++Game.Outstanding;
			QNV_Auth_QueryIdToken(Game.Auth, &Options, ClientDataFor(Game, "idtoken"), &OnReentryIdToken);
			break;
		}
		}
		EXPECT_TRUE(World.TickUntilSettled()) << "operations still outstanding: " << Game.Outstanding;
		World.SettleAndRelease();
		EXPECT_FALSE(Game.bArmed) << "the moment never came";
		EXPECT_EQ(Game.Events, Case.Expected);
		if (Case.Moment == EMoment::IdTokenCallback)
		{
			ServiceCall(World.Running, "oauth/id-tokens/reset");
		}
	});
}

INSTANTIATE_TEST_SUITE_P(Moments, CallbackReentryAgainstEmulator, ::testing::ValuesIn(ReentryCases),
	[](const ::testing::TestParamInfo<FReentryCase>& Info) { return std::string(Info.param.Name); });

// A release while the login is still under way. The release gives pending work a bounded time
// ("ShutdownTimeoutSec") to finish and delivers what finishes inside the call; what does not
// finish is dropped with the platform, its callback never called.
struct FInFlightCase
{
	const char* Name;
	// Seconds the token route holds its answer back.
	double GrantDelay;
	// Ticks between the login and the release.
	int TicksBeforeRelease;
	const char* ExtraSettings;
	std::vector<std::string> Expected;
};

const std::vector<FInFlightCase> InFlightCases = {
	{"ReleaseBeforeTheFirstTickDeliversTheLoginInsideTheRelease", 0.0, 0, "", {"A 0->2", "B 0->2", "login 0", "released"}},
	{"ReleaseWhileTheGrantIsOnTheWireDeliversItInsideTheRelease", 0.5, 5, "", {"A 0->2", "B 0->2", "login 0", "released"}},
	{"ReleaseThatOutwaitsNoAnswerNeverCallsBack", 1.0, 5, "[DEVERE]\nShutdownTimeoutSec=0\n", {"released"}},
};

void PrintTo(const FInFlightCase& Case, std::ostream* Out)
{
	*Out << Case.Name;
}

class ReleaseInFlightAgainstEmulator : public ::testing::TestWithParam<FInFlightCase>
{
};

TEST_P(ReleaseInFlightAgainstEmulator, TheLoginCallbackRunsOnceInsideTheReleaseOrNever)
{
	EXPECT_SCENARIO([] {
		const FInFlightCase& Case = GetParam();
		FReentryWorld World(Case.ExtraSettings);
		FReentryGame& Game = World.Game;
		if (Case.GrantDelay > 0.0)
		{
			const std::string Account = "0123456789abcdef" + RunId();
			const std::string Token = MintToken(World.Running, Account);
			const std::time_t ExpiresAt = std::time(nullptr) + 3600;
			const std::string Answer = GrantAnswer(Token, Account, 3600, HttpDate(std::time(nullptr)), IsoTime(ExpiresAt));
			Script(World.Running, "POST", TokenPath, "[{\"delay\":" + std::to_string(Case.GrantDelay) + "," + Answer.substr(1) + "]");
		}
		Game.StartLogin("login");
		for (int Round = 0; Round < Case.TicksBeforeRelease; ++Round)
		{
			QNV_Platform_Tick(Game.Handle);
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
		}
		EXPECT_TRUE(Game.Events.empty());
		Game.Release();
		// Longer than the held answer: it comes back to no platform.
		std::this_thread::sleep_for(std::chrono::duration<double>(Case.GrantDelay + 0.3));
		EXPECT_EQ(Game.Events, Case.Expected);
	});
}

INSTANTIATE_TEST_SUITE_P(Timings, ReleaseInFlightAgainstEmulator, ::testing::ValuesIn(InFlightCases),
	[](const ::testing::TestParamInfo<FInFlightCase>& Info) { return std::string(Info.param.Name); });

// QNV_Shutdown with a platform the game has not released is refused with an Error line and
// changes nothing: the platform keeps working (a login in flight still completes), and once the
// game releases it the library ends, and what qnv_init.h allows afterwards answers as it says.
TEST(ShutdownAgainstEmulator, WithAPlatformAliveShutdownIsRefusedAndThePlatformKeepsWorking)
{
	for (const bool bLoginInFlight : {false, true})
	{
		SCOPED_TRACE(bLoginInFlight ? "login in flight" : "idle platform");
		EXPECT_SCENARIO([bLoginInFlight] {
			FEmulatorPlatform Running = StartLoginPlatform();
			Running.Platform.Reset();
			FReentryGame Game;
			Game.Handle = Running.Handle;
			Game.Auth = AuthOf(Running);
			Game.Username = "nobody@example.invalid";
			Game.Password = "nothing";
			if (bLoginInFlight)
			{
				Game.StartLogin("login");
				QNV_Platform_Tick(Game.Handle);
			}
			{
				FCapturedLogLines Log;
				EXPECT_EQ(QNV_Shutdown(), QNV_InvalidState);
				EXPECT_TRUE(Log.Contains("LogQNV: Error: QNV_Shutdown refused: 1 platform(s) not released. Release every platform first."))
					<< Log.Text();
			}
			if (bLoginInFlight)
			{
				EXPECT_TRUE(TickUntil(Game.Handle, [&] { return Game.Outstanding == 0; }));
				ASSERT_FALSE(Game.Events.empty());
				EXPECT_EQ(Game.Events.back().rfind("login ", 0), 0u) << Game.Events.back();
			}
			Game.Release();
			EXPECT_EQ(QNV_Shutdown(), QNV_Success);
			EXPECT_EQ(QNV_Shutdown(), QNV_UnexpectedError);
			const QNV_InitOptions Init = ValidOptions();
			EXPECT_EQ(QNV_Initialize(&Init), QNV_AlreadyConfigured);
			const QNV_Platform_Options Options = EmulatorPlatformOptions();
			EXPECT_EQ(QNV_Platform_Create(&Options), nullptr);
			EXPECT_NE(QNV_GetVersion(), nullptr);
			std::remove(Running.SettingsPath.c_str());
		});
	}
}
} // namespace
