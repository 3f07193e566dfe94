/* How the demo's steps report and wait: a header per step, one line per result, and a frame loop
 * that ticks both players' platforms as a game's main loop would. */
/* nanosleep */
#define _POSIX_C_SOURCE 200809L

#include "demo.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

/* About 10 seconds of 10 ms frames: many times what any wait takes against the local emulator. */
#define DEMO_MAX_FRAMES 1000

void BeginStep(FDemo* Demo, int Number, const char* Name)
{
	Demo->StepFailures = 0;
	Demo->StepNumber = Number;
	Demo->StepName = Name;
	printf("\n== %d. %s\n", Number, Name);
}

int EndStep(FDemo* Demo)
{
	if (Demo->StepFailures != 0)
	{
		printf("step %d failed (%s): %d unexpected answer(s)\n", Demo->StepNumber, Demo->StepName, Demo->StepFailures);
	}
	return Demo->StepFailures;
}

int Report(FDemo* Demo, const char* Who, const char* What, QNV_EResult Result, QNV_EResult Expected, const char* Figures)
{
	printf("  %-2s %-42s %-20s %s\n", Who, What, QNV_EResult_ToString(Result), Figures != NULL ? Figures : "");
	if (Result != Expected)
	{
		printf("     step %d: expected %s from %s\n", Demo->StepNumber, QNV_EResult_ToString(Expected), What);
		++Demo->StepFailures;
		return 0;
	}
	return 1;
}

int Expect(FDemo* Demo, int Condition, const char* Expected)
{
	if (!Condition)
	{
		printf("     step %d: expected %s\n", Demo->StepNumber, Expected);
		++Demo->StepFailures;
	}
	return Condition;
}

static void Frame(FDemo* Demo)
{
	struct timespec Pause;
	QNV_Platform_Tick(Demo->A.Platform);
	QNV_Platform_Tick(Demo->B.Platform);
	Pause.tv_sec = 0;
	Pause.tv_nsec = 10 * 1000 * 1000;
	nanosleep(&Pause, NULL);
}

int TickUntil(FDemo* Demo, const int* Done)
{
	int Frames;
	for (Frames = 0; Frames < DEMO_MAX_FRAMES && !*Done; ++Frames)
	{
		Frame(Demo);
	}
	return *Done != 0;
}

int TickUntilTrue(FDemo* Demo, int (*Condition)(const FDemo*))
{
	int Frames;
	for (Frames = 0; Frames < DEMO_MAX_FRAMES && !Condition(Demo); ++Frames)
	{
		Frame(Demo);
	}
	return Condition(Demo);
}

const char* AccountText(QNV_ZelkAccountId Id, char* Buffer, int32_t Size)
{
	if (QNV_ZelkAccountId_ToString(Id, Buffer, &Size) != QNV_Success)
	{
		strcpy(Buffer, "?");
	}
	return Buffer;
}

const char* UserText(QNV_ProductUserId Id, char* Buffer, int32_t Size)
{
	if (QNV_ProductUserId_ToString(Id, Buffer, &Size) != QNV_Success)
	{
		strcpy(Buffer, "?");
	}
	return Buffer;
}
