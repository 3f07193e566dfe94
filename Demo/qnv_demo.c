/* A small game-side program: it initialises the library with its own log callback, prints the
 * library's version, converts user ids between text and handle, and shuts the library down.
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
