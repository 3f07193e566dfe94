/* A small game-side program: it initialises the library with its own log callback, prints the
 * library's version, converts user ids between text and handle, creates a platform, logs an
 * account in with its password, prints the account id and its token's expiry (never the token),
 * logs the account's product user in with the account's token and prints its id, status and the
 * number of product users logged in (never a token), logs the account out, releases the platform and
 * shuts the library down. Service addresses come from the
 * settings file that QNV_CONFIG_FILE names, the client and the account from the environment
 * (Demo/run_against_emulator.sh sets both against the local backend emulator).
 * It exits with 0 only when every step gave the expected answer. */
/* nanosleep */
#define _POSIX_C_SOURCE 200809L

#include "qnv_sdk.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static int GLinesReceived = 0;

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
	++GLinesReceived;
	printf("  log [%s] %s: %s\n", Message->Category, LevelName(Message->Level), Message->Message);
}

static int Check(const char* What, QNV_EResult Result, QNV_EResult Expected)
{
	printf("%-44s %s\n", What, QNV_EResult_ToString(Result));
	return Result == Expected ? 0 : 1;
}

/* Text to handle and back: the handle is the same for the same text in any ASCII case, and its
 * text is the first spelling. */
static int ConvertIds(void)
{
	const char* Text = "0002a1B2c3d4e5f6a7b8c9d0e1f2a3b4";
	char Upper[64];
	char Buffer[64];
	int32_t Length = (int32_t)sizeof(Buffer);
	size_t Index;
	int Failures = 0;
	QNV_ProductUserId UserId = QNV_ProductUserId_FromString(Text);
	QNV_ProductUserId SameUser;

	for (Index = 0; Text[Index] != '\0' && Index + 1 < sizeof(Upper); ++Index)
	{
		Upper[Index] = (Text[Index] >= 'a' && Text[Index] <= 'z') ? (char)(Text[Index] - 'a' + 'A') : Text[Index];
	}
	Upper[Index] = '\0';
	SameUser = QNV_ProductUserId_FromString(Upper);

	printf("product user id valid:                       %s\n", QNV_ProductUserId_IsValid(UserId) ? "yes" : "no");
	printf("same handle for \"%s\":  %s\n", Upper, SameUser == UserId ? "yes" : "no");
	Failures += (SameUser == UserId && QNV_ProductUserId_IsValid(UserId)) ? 0 : 1;
	Failures += Check("QNV_ProductUserId_ToString", QNV_ProductUserId_ToString(UserId, Buffer, &Length), QNV_Success);
	printf("  text back: %s (%d bytes with the terminator)\n", Buffer, (int)Length);
	Failures += strcmp(Buffer, Text) == 0 ? 0 : 1;

	/* A buffer one byte short is refused with the length it needs. */
	Length = (int32_t)strlen(Text);
	Failures += Check("QNV_ProductUserId_ToString, short buffer", QNV_ProductUserId_ToString(UserId, Buffer, &Length),
		QNV_LimitExceeded);
	printf("  needed: %d bytes\n", (int)Length);

	/* An account id longer than the usual 32 characters is still copied whole; the library warns
	   about it through the log callback. */
	{
		const char* LongText = "a0b1c2d3e4f5a6b7c8d9e0f1a2b3c4d5e6f7a8b9";
		QNV_ZelkAccountId AccountId = QNV_ZelkAccountId_FromString(LongText);
		Length = (int32_t)sizeof(Buffer);
		Failures += Check("QNV_ZelkAccountId_ToString of a long id", QNV_ZelkAccountId_ToString(AccountId, Buffer, &Length),
			QNV_Success);
		Failures += strcmp(Buffer, LongText) == 0 ? 0 : 1;
	}
	return Failures;
}

/* What the demo's login callbacks saw. */
typedef struct FDemoLogin
{
	int bLoginDone;
	QNV_EResult LoginResult;
	QNV_ZelkAccountId AccountId;
	int bLogoutDone;
	QNV_EResult LogoutResult;
	int StatusChanges;
	int LastStatus;
} FDemoLogin;

static void QNV_CALL OnLogin(const QNV_Auth_LoginCallbackInfo* Data)
{
	FDemoLogin* Demo = (FDemoLogin*)Data->ClientData;
	/* Intermediate results (a retry notice) come before the final one. */
	if (Data->ResultCode == QNV_OperationWillRetry)
	{
		return;
	}
	Demo->bLoginDone = 1;
	Demo->LoginResult = Data->ResultCode;
	Demo->AccountId = Data->LocalUserId;
}

static void QNV_CALL OnLogout(const QNV_Auth_LogoutCallbackInfo* Data)
{
	FDemoLogin* Demo = (FDemoLogin*)Data->ClientData;
	Demo->bLogoutDone = 1;
	Demo->LogoutResult = Data->ResultCode;
}

static void QNV_CALL OnLoginStatusChanged(const QNV_Auth_LoginStatusChangedCallbackInfo* Data)
{
	FDemoLogin* Demo = (FDemoLogin*)Data->ClientData;
	++Demo->StatusChanges;
	Demo->LastStatus = (int)Data->CurrentStatus;
	printf("login status: %d -> %d\n", (int)Data->PrevStatus, (int)Data->CurrentStatus);
}

/* Ticks the platform until *Done is set, for at most about 30 seconds. */
static int TickUntil(QNV_HPlatform Platform, const int* Done)
{
	int Ticks;
	for (Ticks = 0; Ticks < 3000 && !*Done; ++Ticks)
	{
		struct timespec Pause;
		QNV_Platform_Tick(Platform);
		Pause.tv_sec = 0;
		Pause.tv_nsec = 10 * 1000 * 1000;
		nanosleep(&Pause, NULL);
	}
	return *Done;
}

static const char* Setting(const char* Name)
{
	const char* Value = getenv(Name);
	return Value != NULL ? Value : "";
}

/* Prints the account's token expiry (never the token itself) and frees the copy. */
static int ShowToken(QNV_HAuth Auth, QNV_ZelkAccountId AccountId)
{
	QNV_Auth_CopyUserAuthTokenOptions Options;
	QNV_Auth_Token* Token = NULL;
	int Failures;

	memset(&Options, 0, sizeof(Options));
	Options.ApiVersion = QNV_AUTH_COPYUSERAUTHTOKEN_API_LATEST;
	Failures = Check("QNV_Auth_CopyUserAuthToken", QNV_Auth_CopyUserAuthToken(Auth, &Options, AccountId, &Token), QNV_Success);
	if (Token == NULL)
	{
		return Failures + 1;
	}
	printf("  token expires at %s, in %.0f seconds\n", Token->ExpiresAt != NULL ? Token->ExpiresAt : "?", Token->ExpiresIn);
	Failures += Token->ExpiresIn > 0.0 ? 0 : 1;
	QNV_Auth_Token_Release(Token);
	return Failures;
}

/* What the product user's login callback saw. */
typedef struct FDemoConnectLogin
{
	int bDone;
	QNV_EResult Result;
	QNV_ProductUserId UserId;
} FDemoConnectLogin;

static void QNV_CALL OnConnectLogin(const QNV_Connect_LoginCallbackInfo* Data)
{
	FDemoConnectLogin* Login = (FDemoConnectLogin*)Data->ClientData;
	if (Data->ResultCode == QNV_OperationWillRetry)
	{
		return;
	}
	Login->bDone = 1;
	Login->Result = Data->ResultCode;
	Login->UserId = Data->LocalUserId;
}

/* Logs in the product user linked to the logged-in account, with the account's access token as the
   credential, and prints the product user's id, status and the logged-in count. */
static int LogInProductUser(QNV_HPlatform Platform, QNV_HAuth Auth, QNV_ZelkAccountId AccountId)
{
	QNV_HConnect Connect = QNV_Platform_GetConnectInterface(Platform);
	QNV_Auth_CopyUserAuthTokenOptions CopyOptions;
	QNV_Auth_Token* Token = NULL;
	QNV_Connect_Credentials Credentials;
	QNV_Connect_LoginOptions Options;
	FDemoConnectLogin Login;
	char UserText[128];
	int32_t Length = (int32_t)sizeof(UserText);
	int Failures = Connect != NULL ? 0 : 1;

	memset(&Login, 0, sizeof(Login));
	memset(&CopyOptions, 0, sizeof(CopyOptions));
	CopyOptions.ApiVersion = QNV_AUTH_COPYUSERAUTHTOKEN_API_LATEST;
	if (QNV_Auth_CopyUserAuthToken(Auth, &CopyOptions, AccountId, &Token) != QNV_Success || Token == NULL)
	{
		printf("QNV_Auth_CopyUserAuthToken                   no token\n");
		return Failures + 1;
	}
	memset(&Credentials, 0, sizeof(Credentials));
	Credentials.ApiVersion = QNV_CONNECT_CREDENTIALS_API_LATEST;
	Credentials.Type = QNV_ECT_ZelkAccessToken;
	Credentials.Token = Token->AccessToken;
	memset(&Options, 0, sizeof(Options));
	Options.ApiVersion = QNV_CONNECT_LOGIN_API_LATEST;
	Options.Credentials = &Credentials;
	/* The login copies the credential at once. */
	QNV_Connect_Login(Connect, &Options, &Login, OnConnectLogin);
	QNV_Auth_Token_Release(Token);
	if (!TickUntil(Platform, &Login.bDone))
	{
		printf("QNV_Connect_Login                            no answer\n");
		return Failures + 1;
	}
	Failures += Check("QNV_Connect_Login", Login.Result, QNV_Success);
	UserText[0] = '\0';
	Failures += Check("QNV_ProductUserId_ToString", QNV_ProductUserId_ToString(Login.UserId, UserText, &Length), QNV_Success);
	printf("  logged in product user %s, status %d, %d product users logged in\n", UserText,
		(int)QNV_Connect_GetLoginStatus(Connect, Login.UserId), (int)QNV_Connect_GetLoggedInUsersCount(Connect));
	Failures += QNV_Connect_GetLoginStatus(Connect, Login.UserId) == QNV_LS_LoggedIn ? 0 : 1;
	Failures += QNV_Connect_GetLoggedInUsersCount(Connect) == 1 ? 0 : 1;
	return Failures;
}

/* Logs the emulator's test account in with its password, shows its token's expiry and logs it out.
   The client and the account come from the environment (Demo/run_against_emulator.sh sets them). */
static int LogInAndOut(void)
{
	QNV_Platform_Options Options;
	QNV_HPlatform Platform;
	QNV_HAuth Auth;
	QNV_Auth_AddNotifyLoginStatusChangedOptions NotifyOptions;
	QNV_Auth_Credentials Credentials;
	QNV_Auth_LoginOptions LoginOptions;
	QNV_Auth_LogoutOptions LogoutOptions;
	FDemoLogin Demo;
	uint64_t NotifyId;
	int Failures = 0;

	memset(&Demo, 0, sizeof(Demo));
	memset(&Options, 0, sizeof(Options));
	Options.ApiVersion = QNV_PLATFORM_OPTIONS_API_LATEST;
	Options.ProductId = "demo-product";
	Options.SandboxId = "demo-sandbox";
	Options.DeploymentId = "demo-deployment";
	Options.ClientId = Setting("QNV_DEMO_CLIENT_ID");
	Options.ClientSecret = Setting("QNV_DEMO_CLIENT_SECRET");
	Platform = QNV_Platform_Create(&Options);
	printf("platform created:                            %s\n", Platform != NULL ? "yes" : "no");
	if (Platform == NULL)
	{
		return 1;
	}
	Auth = QNV_Platform_GetAuthInterface(Platform);
	Failures += Auth != NULL ? 0 : 1;

	memset(&NotifyOptions, 0, sizeof(NotifyOptions));
	NotifyOptions.ApiVersion = QNV_AUTH_ADDNOTIFYLOGINSTATUSCHANGED_API_LATEST;
	NotifyId = QNV_Auth_AddNotifyLoginStatusChanged(Auth, &NotifyOptions, &Demo, OnLoginStatusChanged);
	Failures += NotifyId != 0 ? 0 : 1;

	memset(&Credentials, 0, sizeof(Credentials));
	Credentials.ApiVersion = QNV_AUTH_CREDENTIALS_API_LATEST;
	Credentials.Type = QNV_LCT_Password;
	Credentials.Id = Setting("QNV_DEMO_USERNAME");
	Credentials.Token = Setting("QNV_DEMO_PASSWORD");
	memset(&LoginOptions, 0, sizeof(LoginOptions));
	LoginOptions.ApiVersion = QNV_AUTH_LOGIN_API_LATEST;
	LoginOptions.Credentials = &Credentials;
	LoginOptions.ScopeFlags = QNV_AS_BasicProfile | QNV_AS_Presence;
	QNV_Auth_Login(Auth, &LoginOptions, &Demo, OnLogin);
	if (!TickUntil(Platform, &Demo.bLoginDone))
	{
		printf("QNV_Auth_Login                               no answer\n");
		++Failures;
	}
	else
	{
		char AccountText[256];
		int32_t Length = (int32_t)sizeof(AccountText);
		Failures += Check("QNV_Auth_Login", Demo.LoginResult, QNV_Success);
		AccountText[0] = '\0';
		Failures += Check("QNV_ZelkAccountId_ToString", QNV_ZelkAccountId_ToString(Demo.AccountId, AccountText, &Length), QNV_Success);
		printf("  logged in account %s, status %d, %d accounts logged in\n", AccountText,
			(int)QNV_Auth_GetLoginStatus(Auth, Demo.AccountId), (int)QNV_Auth_GetLoggedInAccountsCount(Auth));
		Failures += QNV_Auth_GetLoginStatus(Auth, Demo.AccountId) == QNV_LS_LoggedIn ? 0 : 1;
		Failures += Demo.LastStatus == QNV_LS_LoggedIn ? 0 : 1;
		Failures += ShowToken(Auth, Demo.AccountId);
		Failures += LogInProductUser(Platform, Auth, Demo.AccountId);

		memset(&LogoutOptions, 0, sizeof(LogoutOptions));
		LogoutOptions.ApiVersion = QNV_AUTH_LOGOUT_API_LATEST;
		LogoutOptions.LocalUserId = Demo.AccountId;
		QNV_Auth_Logout(Auth, &LogoutOptions, &Demo, OnLogout);
		if (!TickUntil(Platform, &Demo.bLogoutDone))
		{
			printf("QNV_Auth_Logout                              no answer\n");
			++Failures;
		}
		else
		{
			Failures += Check("QNV_Auth_Logout", Demo.LogoutResult, QNV_Success);
			Failures += Demo.LastStatus == QNV_LS_NotLoggedIn ? 0 : 1;
			printf("  %d accounts logged in\n", (int)QNV_Auth_GetLoggedInAccountsCount(Auth));
			Failures += QNV_Auth_GetLoggedInAccountsCount(Auth) == 0 ? 0 : 1;
		}
	}
	QNV_Auth_RemoveNotifyLoginStatusChanged(Auth, NotifyId);
	QNV_Platform_Release(Platform);
	return Failures;
}

int main(void)
{
	QNV_InitOptions Options;
	int Failures = 0;

	memset(&Options, 0, sizeof(Options));
	Options.ApiVersion = QNV_INITIALIZE_API_LATEST;
	Options.ProductName = "QNV Demo";
	Options.ProductVersion = "1.0.0";

	printf("library version:                             %s\n", QNV_GetVersion());
	if (Check("QNV_Initialize", QNV_Initialize(&Options), QNV_Success) != 0)
	{
		return 1;
	}
	Failures += Check("QNV_Logging_SetCallback", QNV_Logging_SetCallback(OnLogLine), QNV_Success);
	Failures += Check("QNV_Logging_SetLogLevel", QNV_Logging_SetLogLevel(QNV_LC_ALL_CATEGORIES, QNV_LOG_Info), QNV_Success);

	Failures += ConvertIds();
	Failures += LogInAndOut();

	Failures += Check("QNV_Shutdown", QNV_Shutdown(), QNV_Success);
	printf("log lines received:                          %d\n", GLinesReceived);
	Failures += GLinesReceived > 0 ? 0 : 1;

	if (Failures == 0)
	{
		printf("demo finished\n");
	}
	else
	{
		printf("demo failed: %d unexpected answers\n", Failures);
	}
	return Failures == 0 ? 0 : 1;
}
