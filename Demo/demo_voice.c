/* Step 6: the lobby's voice room. Both players' lobby membership joins them to the lobby's voice
 * room; A's (virtual) microphone plays a tone, B's voice is the game's own and silent (B's lobby
 * option). Each player plays on an output of its own (GivePlayersTheirDevices, before the join), so
 * that A's echo canceller never takes B's playback of A's own tone for echo. A's tone is held back
 * (turned down before it is sent) until both are in the room; then it goes out, and what B's room is
 * about to play is measured: the delay from A's first tone block handed over to the first one B
 * is about to play, the share of 10 ms blocks over two seconds in which B hears it, its level and
 * its strongest frequency. The rooms go with the lobby in step 7. */
/* clock_gettime */
#define _POSIX_C_SOURCE 200809L

#include "demo.h"

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

/* The tone the run's settings give the virtual microphone, what counts as hearing it in a 10 ms
   block, and the share of blocks it must be heard in. */
#define DEMO_TONE_HZ 440.0
#define DEMO_HEARD_RMS 0.02
#define DEMO_HEARD_SHARE 0.9
/* Two seconds of B's room output are measured, from the first block that holds A's tone. */
#define DEMO_SECONDS 2
#define DEMO_KEPT (DEMO_SECONDS * 48000)
/* B's output device, which the run's settings add beside the machine's defaults (A's). */
#define DEMO_B_DEVICE "PlayerB"
/* Before A's tone is let through, A's voice has been held back for half a second and B's room has
   played 200 ms of it as quiet: the tone heard earlier has passed through. */
#define DEMO_HELD_BLOCKS 50
#define DEMO_QUIET_BLOCKS 20
/* How far the tone is turned down while held back: 48 dB, far below what counts as heard, yet a
   voice the codec keeps sending, so that the tone's release is a step in level on a flowing stream
   rather than the start of a stream after silence. */
#define DEMO_HELD_BACK 256

/* Written on the audio threads, read on the ticking thread; they meet on these atomics alone (B's
   run of quiet 10 ms blocks among them). The samples are written by the render thread until
   GHeardCount reaches two seconds' worth, then only read. */
static int GToneReleased;
static int GHeldBackBlocks;
static long long GToneHandedOverNs;
static long long GToneHeardNs;
static int GQuietRun;
static float GHeard[DEMO_KEPT];
static int GHeardCount;
static int GHeardRate;
/* The render thread's own: the 10 ms block being summed, and the blocks counted within the kept
   two seconds. */
static double GBlockEnergy;
static int GBlockFill;
static int GBlocks;
static int GBlocksHeard;

static long long NowNs(void)
{
	struct timespec Now;
	clock_gettime(CLOCK_MONOTONIC, &Now);
	return (long long)Now.tv_sec * 1000000000LL + Now.tv_nsec;
}

/* A's capture thread: turned down until the tone is released; the first block let through whole is
   the tone's hand-over. */
static void QNV_CALL OnBeforeSend(const QNV_RTCAudio_AudioBeforeSendCallbackInfo* Data)
{
	QNV_RTCAudio_AudioBuffer* Buffer = Data->Buffer;
	if (Buffer == NULL || Buffer->Samples == NULL)
	{
		return;
	}
	if (!__atomic_load_n(&GToneReleased, __ATOMIC_ACQUIRE))
	{
		uint32_t Index;
		for (Index = 0; Index < Buffer->FrameCount * Buffer->Channels; ++Index)
		{
			Buffer->Samples[Index] = (int16_t)(Buffer->Samples[Index] / DEMO_HELD_BACK);
		}
		__atomic_add_fetch(&GHeldBackBlocks, 1, __ATOMIC_ACQ_REL);
		return;
	}
	if (__atomic_load_n(&GToneHandedOverNs, __ATOMIC_ACQUIRE) == 0)
	{
		__atomic_store_n(&GToneHandedOverNs, NowNs(), __ATOMIC_RELEASE);
	}
}

/* One 10 ms block of B's output summed: the first loud one after the hand-over marks the tone's
   arrival, and from there on every block within the kept two seconds counts, heard or not. */
static void EndOfBlock(int Rate)
{
	const int bLoud = sqrt(GBlockEnergy / (Rate / 100)) > DEMO_HEARD_RMS;
	__atomic_store_n(&GQuietRun, bLoud ? 0 : __atomic_load_n(&GQuietRun, __ATOMIC_ACQUIRE) + 1, __ATOMIC_RELEASE);
	if (__atomic_load_n(&GToneHeardNs, __ATOMIC_ACQUIRE) == 0)
	{
		if (!bLoud || __atomic_load_n(&GToneHandedOverNs, __ATOMIC_ACQUIRE) == 0)
		{
			return;
		}
		__atomic_store_n(&GToneHeardNs, NowNs(), __ATOMIC_RELEASE);
	}
	++GBlocks;
	GBlocksHeard += bLoud;
}

static void QNV_CALL OnBeforeRender(const QNV_RTCAudio_AudioBeforeRenderCallbackInfo* Data)
{
	const QNV_RTCAudio_AudioBuffer* Buffer = Data->Buffer;
	int Count = __atomic_load_n(&GHeardCount, __ATOMIC_ACQUIRE);
	const int Rate = Buffer != NULL ? (int)Buffer->SampleRate : 0;
	uint32_t Frame;
	if (Buffer == NULL || Buffer->Samples == NULL || Buffer->Channels == 0 || Rate < 100 || Count >= DEMO_SECONDS * Rate)
	{
		return;
	}
	__atomic_store_n(&GHeardRate, Rate, __ATOMIC_RELEASE);
	for (Frame = 0; Frame < Buffer->FrameCount && Count < DEMO_SECONDS * Rate; ++Frame)
	{
		float Sum = 0.0f;
		uint32_t Channel;
		for (Channel = 0; Channel < Buffer->Channels; ++Channel)
		{
			Sum += (float)Buffer->Samples[Frame * Buffer->Channels + Channel] / 32768.0f;
		}
		Sum /= (float)Buffer->Channels;
		GBlockEnergy += (double)Sum * Sum;
		if (++GBlockFill == Rate / 100)
		{
			EndOfBlock(Rate);
			GBlockEnergy = 0.0;
			GBlockFill = 0;
		}
		/* Kept from the block in which the tone arrived. */
		if (__atomic_load_n(&GToneHeardNs, __ATOMIC_ACQUIRE) != 0 && GBlocks > 0)
		{
			GHeard[Count++] = Sum;
		}
	}
	__atomic_store_n(&GHeardCount, Count, __ATOMIC_RELEASE);
}

static int EnoughHeard(const FDemo* Demo)
{
	(void)Demo;
	const int Rate = __atomic_load_n(&GHeardRate, __ATOMIC_ACQUIRE);
	return Rate > 0 && __atomic_load_n(&GHeardCount, __ATOMIC_ACQUIRE) >= DEMO_SECONDS * Rate;
}

static int ToneHeldBack(const FDemo* Demo)
{
	(void)Demo;
	return __atomic_load_n(&GHeldBackBlocks, __ATOMIC_ACQUIRE) >= DEMO_HELD_BLOCKS && __atomic_load_n(&GQuietRun, __ATOMIC_ACQUIRE) >= DEMO_QUIET_BLOCKS;
}

int GivePlayersTheirDevices(FDemo* Demo)
{
	QNV_HRTCAudio Audio = QNV_RTC_GetAudioInterface(QNV_Platform_GetRTCInterface(Demo->B.Platform));
	QNV_RTCAudio_SetAudioOutputSettingsOptions Output;
	QNV_RTCAudio_SetAudioInputSettingsOptions Input;
	memset(&Output, 0, sizeof(Output));
	Output.ApiVersion = QNV_RTCAUDIO_SETAUDIOOUTPUTSETTINGS_API_LATEST;
	Output.LocalUserId = Demo->B.User;
	Output.DeviceId = DEMO_B_DEVICE;
	Output.Volume = 50.0f;
	memset(&Input, 0, sizeof(Input));
	Input.ApiVersion = QNV_RTCAUDIO_SETAUDIOINPUTSETTINGS_API_LATEST;
	Input.LocalUserId = Demo->B.User;
	Input.DeviceId = DEMO_B_DEVICE;
	Input.Volume = 50.0f;
	Input.bPlatformAEC = QNV_TRUE;
	return Report(Demo, "B", "QNV_RTCAudio_SetAudioOutputSettings", QNV_RTCAudio_SetAudioOutputSettings(Audio, &Output), QNV_Success,
			   "B plays on " DEMO_B_DEVICE ", A on the default output")
		&& Report(Demo, "B", "QNV_RTCAudio_SetAudioInputSettings", QNV_RTCAudio_SetAudioInputSettings(Audio, &Input), QNV_Success,
			"B's microphone: " DEMO_B_DEVICE);
}

static int BothInTheVoiceRoom(const FDemo* Demo)
{
	const FPlayer* Players[2];
	int Index;
	Players[0] = &Demo->A;
	Players[1] = &Demo->B;
	for (Index = 0; Index < 2; ++Index)
	{
		QNV_Lobby_IsRTCRoomConnectedOptions Options;
		QNV_Bool bConnected = QNV_FALSE;
		memset(&Options, 0, sizeof(Options));
		Options.ApiVersion = QNV_LOBBY_ISRTCROOMCONNECTED_API_LATEST;
		Options.LobbyId = Demo->LobbyId;
		Options.LocalUserId = Players[Index]->User;
		if (QNV_Lobby_IsRTCRoomConnected(QNV_Platform_GetLobbyInterface(Players[Index]->Platform), &Options, &bConnected) != QNV_Success
			|| !bConnected)
		{
			return 0;
		}
	}
	return 1;
}

/* The power of the first Count samples at Hz (Goertzel). */
static double PowerAt(const float* Samples, int Count, int Rate, double Hz)
{
	const double Coefficient = 2.0 * cos(2.0 * 3.14159265358979323846 * Hz / Rate);
	double Previous = 0.0;
	double Before = 0.0;
	int Index;
	for (Index = 0; Index < Count; ++Index)
	{
		const double Current = Samples[Index] + Coefficient * Previous - Before;
		Before = Previous;
		Previous = Current;
	}
	return Previous * Previous + Before * Before - Coefficient * Previous * Before;
}

/* Ticks until Condition holds, for up to about Rounds times the frame loop's wait. */
static int TickRounds(FDemo* Demo, int (*Condition)(const FDemo*), int Rounds)
{
	while (Rounds-- > 0)
	{
		if (TickUntilTrue(Demo, Condition))
		{
			return 1;
		}
	}
	return 0;
}

int StepVoice(FDemo* Demo)
{
	QNV_Lobby_GetRTCRoomNameOptions NameOptions;
	QNV_RTCAudio_AddNotifyAudioBeforeRenderOptions RenderOptions;
	QNV_RTCAudio_AddNotifyAudioBeforeSendOptions SendOptions;
	QNV_HRTCAudio Audio = QNV_RTC_GetAudioInterface(QNV_Platform_GetRTCInterface(Demo->B.Platform));
	QNV_HRTCAudio AudioA = QNV_RTC_GetAudioInterface(QNV_Platform_GetRTCInterface(Demo->A.Platform));
	char Room[256];
	int32_t Length = (int32_t)sizeof(Room);
	char Figures[200];
	uint64_t RenderId;
	uint64_t SendId;

	BeginStep(Demo, 6, "voice: both join the lobby's voice room, A's microphone tone is heard at B");
	memset(&NameOptions, 0, sizeof(NameOptions));
	NameOptions.ApiVersion = QNV_LOBBY_GETRTCROOMNAME_API_LATEST;
	NameOptions.LobbyId = Demo->LobbyId;
	NameOptions.LocalUserId = Demo->B.User;
	if (!Report(Demo, "B", "QNV_Lobby_GetRTCRoomName", QNV_Lobby_GetRTCRoomName(QNV_Platform_GetLobbyInterface(Demo->B.Platform), &NameOptions, Room, &Length),
			QNV_Success, ""))
	{
		return EndStep(Demo);
	}
	printf("  the lobby's voice room: %s\n", Room);

	memset(&SendOptions, 0, sizeof(SendOptions));
	SendOptions.ApiVersion = QNV_RTCAUDIO_ADDNOTIFYAUDIOBEFORESEND_API_LATEST;
	SendOptions.LocalUserId = Demo->A.User;
	SendOptions.RoomName = Room;
	SendId = QNV_RTCAudio_AddNotifyAudioBeforeSend(AudioA, &SendOptions, NULL, OnBeforeSend);
	memset(&RenderOptions, 0, sizeof(RenderOptions));
	RenderOptions.ApiVersion = QNV_RTCAUDIO_ADDNOTIFYAUDIOBEFORERENDER_API_LATEST;
	RenderOptions.LocalUserId = Demo->B.User;
	RenderOptions.RoomName = Room;
	RenderOptions.bUnmixedAudio = QNV_FALSE;
	RenderId = QNV_RTCAudio_AddNotifyAudioBeforeRender(Audio, &RenderOptions, NULL, OnBeforeRender);
	if (!Expect(Demo, SendId != 0 && RenderId != 0, "A's voice and B's room output to be watched"))
	{
		QNV_RTCAudio_RemoveNotifyAudioBeforeSend(AudioA, SendId);
		QNV_RTCAudio_RemoveNotifyAudioBeforeRender(Audio, RenderId);
		return EndStep(Demo);
	}
	if (Expect(Demo, TickRounds(Demo, BothInTheVoiceRoom, 3), "both players connected to the lobby's voice room")
		&& Expect(Demo, TickRounds(Demo, ToneHeldBack, 3), "A's tone held back and B's room quiet"))
	{
		printf("  A and B are in the voice room; A's tone goes out now\n");
		__atomic_store_n(&GToneReleased, 1, __ATOMIC_RELEASE);
	}
	if (Demo->StepFailures == 0 && Expect(Demo, TickRounds(Demo, EnoughHeard, 3), "two seconds of A's tone at B"))
	{
		const int Count = __atomic_load_n(&GHeardCount, __ATOMIC_ACQUIRE);
		const int Rate = __atomic_load_n(&GHeardRate, __ATOMIC_ACQUIRE);
		const double DelayMs = (double)(__atomic_load_n(&GToneHeardNs, __ATOMIC_ACQUIRE) - __atomic_load_n(&GToneHandedOverNs, __ATOMIC_ACQUIRE)) / 1e6;
		/* The render thread counts no more blocks once the two seconds are kept. */
		const int Blocks = GBlocks;
		const double Share = Blocks > 0 ? (double)GBlocksHeard / Blocks : 0.0;
		double Energy = 0.0;
		double Strongest = 0.0;
		double StrongestPower = -1.0;
		double Hz;
		int Index;
		for (Index = 0; Index < Count; ++Index)
		{
			Energy += (double)GHeard[Index] * GHeard[Index];
		}
		for (Hz = 100.0; Hz <= 2000.0; Hz += 5.0)
		{
			const double Power = PowerAt(GHeard, Count, Rate, Hz);
			if (Power > StrongestPower)
			{
				StrongestPower = Power;
				Strongest = Hz;
			}
		}
		snprintf(Figures, sizeof(Figures), "%.0f Hz at %.1f dBFS (%d Hz output)", Strongest, 20.0 * log10(sqrt(Energy / Count) + 1e-12), Rate);
		printf("  B  hears: %s\n", Figures);
		printf("  B  hears the tone in %.1f %% of %d 10 ms blocks over %d s\n", 100.0 * Share, Blocks, DEMO_SECONDS);
		printf("  delay from A's hand-over to B's room output: %.0f ms\n", DelayMs);
		Expect(Demo, sqrt(Energy / Count) > DEMO_HEARD_RMS, "B to hear A loud enough");
		Expect(Demo, fabs(Strongest - DEMO_TONE_HZ) <= 10.0, "B to hear A's 440 Hz tone");
		Expect(Demo, Share >= DEMO_HEARD_SHARE, "B to hear A's tone in at least 90 % of the blocks");
	}
	QNV_RTCAudio_RemoveNotifyAudioBeforeSend(AudioA, SendId);
	QNV_RTCAudio_RemoveNotifyAudioBeforeRender(Audio, RenderId);
	return EndStep(Demo);
}
