/* A small game-side program: it initialises the library with its own log callback, prints the
 * library's version, converts user ids between text and handle, creates a platform and shows which
 * of its interfaces exist, releases it and shuts the library down. Service addresses come from the
 * settings file that QNV_CONFIG_FILE names, when it names one (Scripts/demo.sh writes one).
 * It exits with 0 when every step gave the expected answer. */
#include "qnv_sdk.h"

#include <stdio.h>
#include <string.h>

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

static int ShowPlatform(void)
{
	QNV_Platform_Options Options;
	QNV_HPlatform Platform;
	int Failures = 0;

	memset(&Options, 0, sizeof(Options));
	Options.ApiVersion = QNV_PLATFORM_OPTIONS_API_LATEST;
	Options.ProductId = "demo-product";
	Options.SandboxId = "demo-sandbox";
	Options.DeploymentId = "demo-deployment";
	Options.ClientId = "demo-client";
	Options.ClientSecret = "demo-secret";
	/* Without an encryption key there are no storage interfaces; without RTC options no voice. */
	Platform = QNV_Platform_Create(&Options);
	printf("platform created:                            %s\n", Platform != NULL ? "yes" : "no");
	if (Platform == NULL)
	{
		return 1;
	}
	printf("interfaces: auth %s, friends %s, lobby %s, title storage %s, RTC %s, mods %s\n",
		QNV_Platform_GetAuthInterface(Platform) != NULL ? "yes" : "no",
		QNV_Platform_GetFriendsInterface(Platform) != NULL ? "yes" : "no",
		QNV_Platform_GetLobbyInterface(Platform) != NULL ? "yes" : "no",
		QNV_Platform_GetTitleStorageInterface(Platform) != NULL ? "yes" : "no",
		QNV_Platform_GetRTCInterface(Platform) != NULL ? "yes" : "no",
		QNV_Platform_GetModsInterface(Platform) != NULL ? "yes" : "no");
	Failures += QNV_Platform_GetAuthInterface(Platform) != NULL ? 0 : 1;
	Failures += QNV_Platform_GetModsInterface(Platform) == NULL ? 0 : 1;
	Failures += Check("QNV_Platform_SetNetworkStatus", QNV_Platform_SetNetworkStatus(Platform, QNV_NS_Offline), QNV_Success);
	Failures += Check("QNV_Platform_SetApplicationStatus, out of range",
		QNV_Platform_SetApplicationStatus(Platform, (QNV_EApplicationStatus)7), QNV_InvalidParameters);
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
	Failures += ShowPlatform();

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
