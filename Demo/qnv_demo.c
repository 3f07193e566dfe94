/* A small game session, written in C against the public headers only, as a game would: two local
 * players, each with a platform of its own (two game clients on one machine), against the local
 * backend emulator.
 *   1. both accounts log in with their passwords, then their product users with the accounts' tokens;
 *   2. A invites B as a friend and B accepts; both friend lists show the other, pushed over messaging;
 *   3. A sets its presence; B hears of it through its presence notification;
 *   4. A creates a lobby with an attribute; B finds it by that attribute and joins; A hears B join;
 *      A changes the attribute and B receives the update;
 *   5. A and B open a peer-to-peer connection on one socket name, each finds its NAT type, and they
 *      send a packet each way;
 *   6. both are in the lobby's voice room: A's microphone tone is heard at B (level and frequency);
 *   7. B leaves the lobby, A destroys it, both log out, the platforms go, the library shuts down.
 * Service addresses come from the settings file that QNV_CONFIG_FILE names, the client and both
 * accounts from the environment (Demo/run_against_emulator.sh sets them against the emulator).
 * Only the library's Warning and Error lines are shown unless --verbose is given. No token is ever
 * printed. It exits with 0 only when every step gave the expected answer. */
#define _POSIX_C_SOURCE 200809L

#include "demo.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static int GVerbose = 0;

static const char* LevelName(QNV_ELogLevel Level)
{
	switch (Level)
	{
	case QNV_LOG_Fatal: return "fatal";
	case QNV_LOG_Error: return "error";
	case QNV_LOG_Warning: return "warning";
	case QNV_LOG_Info: return "info";
	case QNV_LOG_Verbose: return "verbose";
	case QNV_LOG_VeryVerbose: return "very verbose";
	default: return "?";
	}
}

static void QNV_CALL OnLogLine(const QNV_LoggingMessage* Message)
{
	if (GVerbose || Message->Level <= QNV_LOG_Warning)
	{
		printf("     log [%s] %s: %s\n", Message->Category, LevelName(Message->Level), Message->Message);
	}
}

static const char* Setting(const char* Name)
{
	const char* Value = getenv(Name);
	return Value != NULL ? Value : "";
}

/* What a login's completion brought. */
typedef struct FLoginSeen
{
	int bDone;
	QNV_EResult Result;
	QNV_ZelkAccountId Account;
	QNV_ProductUserId User;
} FLoginSeen;

static void QNV_CALL OnAuthLogin(const QNV_Auth_LoginCallbackInfo* Data)
{
	FLoginSeen* Seen = (FLoginSeen*)Data->ClientData;
	/* A retry notice comes before the final answer. */
	if (Data->ResultCode != QNV_OperationWillRetry)
	{
		Seen->bDone = 1;
		Seen->Result = Data->ResultCode;
		Seen->Account = Data->LocalUserId;
	}
}

static void QNV_CALL OnConnectLogin(const QNV_Connect_LoginCallbackInfo* Data)
{
	FLoginSeen* Seen = (FLoginSeen*)Data->ClientData;
	if (Data->ResultCode != QNV_OperationWillRetry)
	{
		Seen->bDone = 1;
		Seen->Result = Data->ResultCode;
		Seen->User = Data->LocalUserId;
	}
}

static void QNV_CALL OnAuthLogout(const QNV_Auth_LogoutCallbackInfo* Data)
{
	FLoginSeen* Seen = (FLoginSeen*)Data->ClientData;
	Seen->bDone = 1;
	Seen->Result = Data->ResultCode;
}

static QNV_HPlatform CreatePlatform(void)
{
	/* Each platform has the voice-room component: the lobby's voice room needs it. */
	static const QNV_Platform_RTCOptions RtcOptions = {QNV_PLATFORM_RTCOPTIONS_API_LATEST};
	QNV_Platform_Options Options;
	QNV_HPlatform Platform;
	memset(&Options, 0, sizeof(Options));
	Options.ApiVersion = QNV_PLATFORM_OPTIONS_API_LATEST;
	Options.ProductId = "demo-product";
	Options.SandboxId = "demo-sandbox";
	Options.DeploymentId = "demo-deployment";
	Options.ClientId = Setting("QNV_DEMO_CLIENT_ID");
	Options.ClientSecret = Setting("QNV_DEMO_CLIENT_SECRET");
	Options.RTCOptions = &RtcOptions;
	/* This platform has no overlay to show pages in: a game says so, and what would open one (the
	   purchase page of a checkout) stays off without a word. */
	Options.Flags = QNV_PF_DISABLE_OVERLAY;
	Platform = QNV_Platform_Create(&Options);
	/* A game takes its interfaces as it starts. The peer-to-peer client starts with its first
	   request, and as a player logs in it fetches the relay credentials that every new connection
	   is configured with: taken now, it holds them long before step 5 connects. */
	if (Platform != NULL)
	{
		QNV_Platform_GetP2PInterface(Platform);
	}
	return Platform;
}

/* The player's account logs in with its password (with the scopes friends and presence need),
   then its product user with the account's token. */
static void LogInPlayer(FDemo* Demo, FPlayer* Player, const char* UsernameVariable, const char* PasswordVariable)
{
	QNV_HAuth Auth = QNV_Platform_GetAuthInterface(Player->Platform);
	QNV_HConnect Connect = QNV_Platform_GetConnectInterface(Player->Platform);
	QNV_Auth_Credentials Credentials;
	QNV_Auth_LoginOptions Options;
	QNV_Auth_CopyUserAuthTokenOptions CopyOptions;
	QNV_Auth_Token* Token = NULL;
	QNV_Connect_Credentials ConnectCredentials;
	QNV_Connect_LoginOptions ConnectOptions;
	FLoginSeen Seen;
	char Figures[160];

	memset(&Seen, 0, sizeof(Seen));
	memset(&Credentials, 0, sizeof(Credentials));
	Credentials.ApiVersion = QNV_AUTH_CREDENTIALS_API_LATEST;
	Credentials.Type = QNV_LCT_Password;
	Credentials.Id = Setting(UsernameVariable);
	Credentials.Token = Setting(PasswordVariable);
	memset(&Options, 0, sizeof(Options));
	Options.ApiVersion = QNV_AUTH_LOGIN_API_LATEST;
	Options.Credentials = &Credentials;
	Options.ScopeFlags = QNV_AS_BasicProfile | QNV_AS_FriendsList | QNV_AS_Presence;
	QNV_Auth_Login(Auth, &Options, &Seen, OnAuthLogin);
	Expect(Demo, TickUntil(Demo, &Seen.bDone), "an answer to the account's login");
	Player->Account = Seen.Account;
	AccountText(Seen.Account, Player->AccountText, (int32_t)sizeof(Player->AccountText));
	snprintf(Figures, sizeof(Figures), "account %s", Player->AccountText);
	if (!Report(Demo, Player->Name, "QNV_Auth_Login", Seen.bDone ? Seen.Result : QNV_TimedOut, QNV_Success, Figures))
	{
		return;
	}

	memset(&CopyOptions, 0, sizeof(CopyOptions));
	CopyOptions.ApiVersion = QNV_AUTH_COPYUSERAUTHTOKEN_API_LATEST;
	if (!Report(Demo, Player->Name, "QNV_Auth_CopyUserAuthToken", QNV_Auth_CopyUserAuthToken(Auth, &CopyOptions, Player->Account, &Token),
			QNV_Success, "(the token itself is never shown)")
		|| Token == NULL)
	{
		return;
	}
	memset(&ConnectCredentials, 0, sizeof(ConnectCredentials));
	ConnectCredentials.ApiVersion = QNV_CONNECT_CREDENTIALS_API_LATEST;
	ConnectCredentials.Type = QNV_ECT_ZelkAccessToken;
	ConnectCredentials.Token = Token->AccessToken;
	memset(&ConnectOptions, 0, sizeof(ConnectOptions));
	ConnectOptions.ApiVersion = QNV_CONNECT_LOGIN_API_LATEST;
	ConnectOptions.Credentials = &ConnectCredentials;
	memset(&Seen, 0, sizeof(Seen));
	/* The login copies the credential at once. */
	QNV_Connect_Login(Connect, &ConnectOptions, &Seen, OnConnectLogin);
	QNV_Auth_Token_Release(Token);
	Expect(Demo, TickUntil(Demo, &Seen.bDone), "an answer to the product user's login");
	Player->User = Seen.User;
	UserText(Seen.User, Player->UserText, (int32_t)sizeof(Player->UserText));
	snprintf(Figures, sizeof(Figures), "product user %s", Player->UserText);
	if (Report(Demo, Player->Name, "QNV_Connect_Login", Seen.bDone ? Seen.Result : QNV_TimedOut, QNV_Success, Figures))
	{
		Expect(Demo, QNV_Connect_GetLoginStatus(Connect, Player->User) == QNV_LS_LoggedIn, "the product user logged in");
	}
}

int StepLogIn(FDemo* Demo)
{
	BeginStep(Demo, 1, "log in: two accounts and their product users");
	Demo->A.Platform = CreatePlatform();
	Demo->B.Platform = CreatePlatform();
	if (!Expect(Demo, Demo->A.Platform != NULL && Demo->B.Platform != NULL, "a platform for each player"))
	{
		return EndStep(Demo);
	}
	LogInPlayer(Demo, &Demo->A, "QNV_DEMO_USERNAME", "QNV_DEMO_PASSWORD");
	if (Demo->StepFailures == 0)
	{
		LogInPlayer(Demo, &Demo->B, "QNV_DEMO_SECOND_USERNAME", "QNV_DEMO_SECOND_PASSWORD");
	}
	return EndStep(Demo);
}

static void LogOutPlayer(FDemo* Demo, FPlayer* Player)
{
	QNV_HAuth Auth = QNV_Platform_GetAuthInterface(Player->Platform);
	QNV_Auth_LogoutOptions Options;
	FLoginSeen Seen;
	char Figures[64];

	memset(&Seen, 0, sizeof(Seen));
	memset(&Options, 0, sizeof(Options));
	Options.ApiVersion = QNV_AUTH_LOGOUT_API_LATEST;
	Options.LocalUserId = Player->Account;
	QNV_Auth_Logout(Auth, &Options, &Seen, OnAuthLogout);
	Expect(Demo, TickUntil(Demo, &Seen.bDone), "an answer to the logout");
	snprintf(Figures, sizeof(Figures), "%d accounts logged in", (int)QNV_Auth_GetLoggedInAccountsCount(Auth));
	Report(Demo, Player->Name, "QNV_Auth_Logout", Seen.bDone ? Seen.Result : QNV_TimedOut, QNV_Success, Figures);
	Expect(Demo, QNV_Auth_GetLoggedInAccountsCount(Auth) == 0, "no account logged in after the logout");
}

/* Whatever the earlier steps did, what they joined is left, what was logged in logs out and what
   was made is released. */
int StepLeaveAndShutDown(FDemo* Demo)
{
	BeginStep(Demo, 7, "leave: the lobby and its voice room go, both log out, the platforms are released");
	LeaveLobby(Demo);
	if (Demo->B.Account != NULL)
	{
		LogOutPlayer(Demo, &Demo->B);
	}
	if (Demo->A.Account != NULL)
	{
		LogOutPlayer(Demo, &Demo->A);
	}
	if (Demo->A.Platform != NULL)
	{
		QNV_Platform_Release(Demo->A.Platform);
	}
	if (Demo->B.Platform != NULL)
	{
		QNV_Platform_Release(Demo->B.Platform);
	}
	printf("  platforms released\n");
	Report(Demo, "", "QNV_Shutdown", QNV_Shutdown(), QNV_Success, "");
	return EndStep(Demo);
}

static double Seconds(void)
{
	struct timespec Now;
	clock_gettime(CLOCK_MONOTONIC, &Now);
	return (double)Now.tv_sec + (double)Now.tv_nsec / 1e9;
}

int main(int Count, char** Arguments)
{
	typedef int (*FStep)(FDemo*);
	static const FStep Steps[] = {StepLogIn, StepFriends, StepPresence, StepLobby, StepPeerToPeer, StepVoice};
	const double Start = Seconds();
	QNV_InitOptions Options;
	FDemo Demo;
	size_t Index;
	int Failures = 0;

	memset(&Demo, 0, sizeof(Demo));
	Demo.A.Name = "A";
	Demo.B.Name = "B";
	Demo.A.Other = &Demo.B;
	Demo.B.Other = &Demo.A;
	Demo.A.OtherMemberStatus = -1;
	Demo.B.OtherMemberStatus = -1;
	if (Count == 2 && strcmp(Arguments[1], "--verbose") == 0)
	{
		GVerbose = 1;
	}
	else if (Count != 1)
	{
		fprintf(stderr, "usage: %s [--verbose]\n", Arguments[0]);
		return 2;
	}

	memset(&Options, 0, sizeof(Options));
	Options.ApiVersion = QNV_INITIALIZE_API_LATEST;
	Options.ProductName = "QNV Demo";
	Options.ProductVersion = "1.0.0";
	printf("library %s\n", QNV_GetVersion());
	if (QNV_Initialize(&Options) != QNV_Success)
	{
		printf("QNV_Initialize failed\n");
		return 1;
	}
	QNV_Logging_SetCallback(OnLogLine);
	QNV_Logging_SetLogLevel(QNV_LC_ALL_CATEGORIES, GVerbose ? QNV_LOG_VeryVerbose : QNV_LOG_Warning);

	/* Each step builds on the ones before it: after a failure the rest are skipped, but what was
	   made is still released. */
	for (Index = 0; Index < sizeof(Steps) / sizeof(Steps[0]) && Failures == 0; ++Index)
	{
		Failures += Steps[Index](&Demo);
	}
	Failures += StepLeaveAndShutDown(&Demo);

	printf("\n%s in %.1f s\n", Failures == 0 ? "demo finished: every step gave the expected answer" : "demo failed", Seconds() - Start);
	return Failures == 0 ? 0 : 1;
}
