/* Step 6: the lobby's voice room. Both players' lobby membership joins them to the lobby's voice
 * room; A's (virtual) microphone plays a tone, B's voice is the game's own and silent (B's lobby
 * option), and what B's room is about to play is measured: its level and its strongest frequency.
 * The rooms go with the lobby in step 7. */
#include "demo.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

/* The tone the run's settings give the virtual microphone, and what counts as hearing it. */
#define DEMO_TONE_HZ 440.0
#define DEMO_HEARD_RMS 0.02
/* Half a second of B's room output is measured, after the first 0.2 s of sound (the codec's start). */
#define DEMO_KEPT 48000

/* What B's room was about to play: mono samples, written on the render thread until full, then only
   read on the ticking thread. The counters are atomic: the two threads meet on them alone. */
static float GHeard[DEMO_KEPT];
static int GHeardCount;
static int GHeardSkipped;
static int GHeardRate;

static void QNV_CALL OnBeforeRender(const QNV_RTCAudio_AudioBeforeRenderCallbackInfo* Data)
{
	const QNV_RTCAudio_AudioBuffer* Buffer = Data->Buffer;
	int Count = __atomic_load_n(&GHeardCount, __ATOMIC_ACQUIRE);
	uint32_t Frame;
	if (Buffer == NULL || Buffer->Samples == NULL || Buffer->Channels == 0 || Count >= DEMO_KEPT)
	{
		return;
	}
	__atomic_store_n(&GHeardRate, (int)Buffer->SampleRate, __ATOMIC_RELEASE);
	for (Frame = 0; Frame < Buffer->FrameCount && Count < DEMO_KEPT; ++Frame)
	{
		float Sum = 0.0f;
		uint32_t Channel;
		for (Channel = 0; Channel < Buffer->Channels; ++Channel)
		{
			Sum += (float)Buffer->Samples[Frame * Buffer->Channels + Channel] / 32768.0f;
		}
		Sum /= (float)Buffer->Channels;
		/* Silence before the first sound, and the first 0.2 s of sound, are not kept. */
		if (Count == 0 && (fabsf(Sum) < 0.01f || GHeardSkipped < (int)Buffer->SampleRate / 5))
		{
			GHeardSkipped += fabsf(Sum) < 0.01f ? 0 : 1;
			continue;
		}
		GHeard[Count++] = Sum;
	}
	__atomic_store_n(&GHeardCount, Count, __ATOMIC_RELEASE);
}

static int EnoughHeard(const FDemo* Demo)
{
	(void)Demo;
	const int Rate = __atomic_load_n(&GHeardRate, __ATOMIC_ACQUIRE);
	return Rate > 0 && __atomic_load_n(&GHeardCount, __ATOMIC_ACQUIRE) >= Rate / 2;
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
	QNV_HRTCAudio Audio = QNV_RTC_GetAudioInterface(QNV_Platform_GetRTCInterface(Demo->B.Platform));
	char Room[256];
	int32_t Length = (int32_t)sizeof(Room);
	char Figures[160];
	uint64_t RenderId;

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

	memset(&RenderOptions, 0, sizeof(RenderOptions));
	RenderOptions.ApiVersion = QNV_RTCAUDIO_ADDNOTIFYAUDIOBEFORERENDER_API_LATEST;
	RenderOptions.LocalUserId = Demo->B.User;
	RenderOptions.RoomName = Room;
	RenderOptions.bUnmixedAudio = QNV_FALSE;
	RenderId = QNV_RTCAudio_AddNotifyAudioBeforeRender(Audio, &RenderOptions, NULL, OnBeforeRender);
	if (!Expect(Demo, RenderId != 0, "B's room output to be watched"))
	{
		return EndStep(Demo);
	}
	if (Expect(Demo, TickRounds(Demo, BothInTheVoiceRoom, 3), "both players connected to the lobby's voice room"))
	{
		printf("  A and B are in the voice room\n");
	}
	if (Demo->StepFailures == 0 && Expect(Demo, TickRounds(Demo, EnoughHeard, 3), "half a second of sound at B"))
	{
		const int Count = __atomic_load_n(&GHeardCount, __ATOMIC_ACQUIRE);
		const int Rate = __atomic_load_n(&GHeardRate, __ATOMIC_ACQUIRE);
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
		Expect(Demo, sqrt(Energy / Count) > DEMO_HEARD_RMS, "B to hear A loud enough");
		Expect(Demo, fabs(Strongest - DEMO_TONE_HZ) <= 10.0, "B to hear A's 440 Hz tone");
	}
	QNV_RTCAudio_RemoveNotifyAudioBeforeRender(Audio, RenderId);
	return EndStep(Demo);
}
