// What the voice scenarios against the emulator's media service share: each user's view of the
// call through the C interface, the choice of devices and the join of room "R", two platforms
// ticked together on the test's thread (the library's game thread), their leave and release, and
// the devices-changed callbacks counted. Header-only; one scenario per process.
#pragma once

#include "CapturedLogLines.h"
#include "RTCRoomEmulatorSupport.h"
#include "qnv_rtc.h"
#include "qnv_rtc_audio.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace RTCVoiceEmulatorSupport
{
using namespace RTCRoomEmulatorSupport;

// A tone's level at an output (the inputs play at 0.5 of full scale).
inline constexpr double Loud = 0.05;

// What one user's application was told, on the ticking thread but for the unmixed blocks.
struct FVoiceSeen
{
	QNV_ProductUserId Self = nullptr;
	QNV_ProductUserId Other = nullptr;
	std::vector<std::string> Lines;
	std::vector<std::string> Updates;
	std::atomic<int> UnmixedFromOther{0};
	std::atomic<int> UnmixedFromElse{0};
};

inline FVoiceSeen& VoiceSeenOf(void* ClientData)
{
	return *static_cast<FVoiceSeen*>(ClientData);
}

inline void QNV_CALL OnVoiceJoined(const QNV_RTC_JoinRoomCallbackInfo* Info)
{
	VoiceSeenOf(Info->ClientData).Lines.push_back("join " + std::to_string(Info->ResultCode));
}
inline void QNV_CALL OnVoiceLeft(const QNV_RTC_LeaveRoomCallbackInfo* Info)
{
	VoiceSeenOf(Info->ClientData).Lines.push_back("leave " + std::to_string(Info->ResultCode));
}
inline void QNV_CALL OnUpdated(const QNV_RTCAudio_ParticipantUpdatedCallbackInfo* Info)
{
	FVoiceSeen& Seen = VoiceSeenOf(Info->ClientData);
	const char* Who = Info->ParticipantId == Seen.Self ? "self" : Info->ParticipantId == Seen.Other ? "other" : "unknown";
	Seen.Updates.push_back(std::string(Who) + " " + std::to_string(Info->AudioStatus));
}
// A library audio thread: counts only.
inline void QNV_CALL OnUnmixed(const QNV_RTCAudio_AudioBeforeRenderCallbackInfo* Info)
{
	FVoiceSeen& Seen = VoiceSeenOf(Info->ClientData);
	(Info->ParticipantId == Seen.Other && Info->Buffer && Info->Buffer->Samples ? Seen.UnmixedFromOther : Seen.UnmixedFromElse)++;
}

// Moments (steady-clock nanoseconds) noted by an audio thread without a lock or an allocation, and
// read by the test's thread.
struct FTimeMarks
{
	static constexpr size_t Max = 512;
	std::array<std::atomic<int64>, Max> At{};
	std::atomic<size_t> Count{0};

	static int64 Now()
	{
		return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
	}
	// One writing thread.
	void Mark()
	{
		const size_t Index = Count.load();
		if (Index < Max)
		{
			At[Index].store(Now());
			Count.store(Index + 1);
		}
	}
	std::vector<int64> Read() const
	{
		std::vector<int64> Marks;
		for (size_t Index = 0; Index < std::min(Count.load(), Max); ++Index)
		{
			Marks.push_back(At[Index].load());
		}
		return Marks;
	}
};

// Where a user's mix turned loud, from its before-render notification of the mix (ClientData).
struct FLoudOnsets
{
	FTimeMarks Marks;
	// The notifying thread only.
	bool bLoud = false;
	int64 LastOnset = 0;
};

// Bursts start 400 ms apart; a block lost inside a burst (a starved thread under load) is not the
// next burst's onset.
constexpr int64 OnsetHoldOffNs = 200'000'000;

// Whether a notified block holds samples louder than Loud; false without samples.
inline bool IsLoudBlock(const QNV_RTCAudio_AudioBuffer* Buffer)
{
	if (!Buffer || !Buffer->Samples || Buffer->FrameCount == 0)
	{
		return false;
	}
	const size_t Count = static_cast<size_t>(Buffer->FrameCount) * Buffer->Channels;
	double Energy = 0.0;
	for (size_t Index = 0; Index < Count; ++Index)
	{
		Energy += double(Buffer->Samples[Index]) * Buffer->Samples[Index];
	}
	return std::sqrt(Energy / double(Count)) / 32768.0 > Loud;
}

inline void QNV_CALL OnMixedOnset(const QNV_RTCAudio_AudioBeforeRenderCallbackInfo* Info)
{
	FLoudOnsets& Onsets = *static_cast<FLoudOnsets*>(Info->ClientData);
	const QNV_RTCAudio_AudioBuffer* Buffer = Info->Buffer;
	if (!Buffer || !Buffer->Samples || Buffer->FrameCount == 0)
	{
		return;
	}
	const bool bLoud = IsLoudBlock(Buffer);
	const int64 Now = FTimeMarks::Now();
	if (bLoud && !Onsets.bLoud && Now - Onsets.LastOnset > OnsetHoldOffNs)
	{
		Onsets.LastOnset = Now;
		Onsets.Marks.Mark();
	}
	Onsets.bLoud = bLoud;
}

// For each onset from Settled on, the time since the latest burst start before it, in ms, sorted;
// printed for the record as "[ voice delay ] What: median, worst, count" and each in turn.
inline std::vector<double> PrintBurstDelays(const char* What, const std::vector<int64>& Onsets, const std::vector<int64>& BurstStarts, int64 Settled)
{
	std::vector<double> Delays;
	for (const int64 At : Onsets)
	{
		const auto Burst = std::upper_bound(BurstStarts.begin(), BurstStarts.end(), At);
		if (At >= Settled && Burst != BurstStarts.begin())
		{
			Delays.push_back(double(At - *(Burst - 1)) / 1e6);
		}
	}
	std::vector<double> Sorted = Delays;
	std::sort(Sorted.begin(), Sorted.end());
	if (!Sorted.empty())
	{
		std::printf("[ voice delay ] %s: median %.1f ms, worst %.1f ms, %zu bursts, in order:", What, Sorted[Sorted.size() / 2], Sorted.back(), Sorted.size());
		for (const double Delay : Delays)
		{
			std::printf(" %.0f", Delay);
		}
		std::printf("\n");
		std::fflush(stdout);
	}
	return Sorted;
}

inline bool HasLine(const FVoiceSeen& Seen, const std::string& Line)
{
	return std::find(Seen.Lines.begin(), Seen.Lines.end(), Line) != Seen.Lines.end();
}

// One user's audio devices, chosen through the settings (empty: the default) with the device's
// echo cancellation or the library's own, its notifications on "R", and its join; bAppFed: the
// application feeds the input and takes the output instead.
inline void PrepareAndJoin(const FEmulatorPlatform& Running, FVoiceSeen& Seen, const char* Input, const char* Output, bool bAppFed = false,
						   QNV_Bool bPlatformAEC = QNV_TRUE)
{
	const QNV_HRTC Rtc = QNV_Platform_GetRTCInterface(Running.Handle);
	const QNV_HRTCAudio Audio = QNV_RTC_GetAudioInterface(Rtc);
	const QNV_RTCAudio_SetAudioInputSettingsOptions In{1, Seen.Self, Input, 50.0f, bPlatformAEC};
	EXPECT_EQ(QNV_RTCAudio_SetAudioInputSettings(Audio, &In), QNV_Success);
	const QNV_RTCAudio_SetAudioOutputSettingsOptions Out{1, Seen.Self, Output, 50.0f};
	EXPECT_EQ(QNV_RTCAudio_SetAudioOutputSettings(Audio, &Out), QNV_Success);
	const QNV_RTCAudio_AddNotifyParticipantUpdatedOptions Updated{1, Seen.Self, "R"};
	EXPECT_NE(QNV_RTCAudio_AddNotifyParticipantUpdated(Audio, &Updated, &Seen, &OnUpdated), 0u);
	const QNV_RTCAudio_AddNotifyAudioBeforeRenderOptions Unmixed{1, Seen.Self, "R", QNV_TRUE};
	EXPECT_NE(QNV_RTCAudio_AddNotifyAudioBeforeRender(Audio, &Unmixed, &Seen, &OnUnmixed), 0u);
	const std::string Url = "wss" + Running.Base.substr(5) + "/media/R";
	const std::string Ticket = MintTicket("R", UserText(Seen.Self));
	EXPECT_FALSE(Ticket.empty());
	const QNV_Bool bManual = bAppFed ? QNV_TRUE : QNV_FALSE;
	const QNV_RTC_JoinRoomOptions Join{1, Seen.Self, "R", Url.c_str(), Ticket.c_str(), nullptr, 0, bManual, bManual};
	QNV_RTC_JoinRoom(Rtc, &Join, &Seen, &OnVoiceJoined);
}

// Ticks both platforms until Done, at most Seconds; whether Done came.
inline bool TickBothUntil(const FEmulatorPlatform& First, const FEmulatorPlatform& Second, const std::function<bool()>& Done, double Seconds)
{
	return PlatformEmulatorSupport::TickUntil(
		First.Handle,
		[&] {
			QNV_Platform_Tick(Second.Handle);
			return Done();
		},
		Seconds);
}

// Both users leave "R"; then both platforms go, First's last (its start reset the services).
inline void LeaveAndStop(FEmulatorPlatform& First, FVoiceSeen& FirstSeen, FEmulatorPlatform& Second, FVoiceSeen& SecondSeen, const FCapturedLogLines& Log)
{
	for (const auto& [Running, Seen] : {std::pair{&First, &FirstSeen}, std::pair{&Second, &SecondSeen}})
	{
		const QNV_RTC_LeaveRoomOptions Leave{1, Seen->Self, "R"};
		QNV_RTC_LeaveRoom(QNV_Platform_GetRTCInterface(Running->Handle), &Leave, Seen, &OnVoiceLeft);
	}
	EXPECT_TRUE(TickBothUntil(First, Second, [&] { return HasLine(FirstSeen, "leave 0") && HasLine(SecondSeen, "leave 0"); }, 30.0)) << Log.Text();
	Second.Platform.Reset();
	QNV_Platform_Release(Second.Handle);
	StopPlatform(First);
}

// A user's devices for a call's join, as PrepareAndJoin takes them.
struct FVoiceDevices
{
	const char* Input = "";
	const char* Output = "";
	bool bAppFed = false;
	QNV_Bool bPlatformAEC = QNV_TRUE;
};

// The start every two-user voice scenario shares: users A and B, each logged in on a platform of its
// own (B's of A's settings, in this process), the log captured from the logins on; then both join
// "R" and the platforms tick together on the test's thread, the library's game thread.
struct FVoiceCall
{
	FVoiceCall(const char* OpenIdA, const char* OpenIdB)
	{
		A.Self = B.Other = LogInProductUser(PlatformA, OpenIdA).User;
		B.Self = A.Other = LogInProductUser(PlatformB, OpenIdB).User;
	}
	bool LoggedIn() const { return A.Self && B.Self; }
	QNV_HRTCAudio AudioOf(const FEmulatorPlatform& Running) const { return QNV_RTC_GetAudioInterface(QNV_Platform_GetRTCInterface(Running.Handle)); }
	bool TickUntil(const std::function<bool()>& Done, double Seconds) { return TickBothUntil(PlatformA, PlatformB, Done, Seconds); }
	// Both prepare and join at once, each while the other's join is under way; whether both joins
	// completed.
	bool JoinBoth(const FVoiceDevices& DevicesA, const FVoiceDevices& DevicesB)
	{
		PrepareAndJoin(PlatformA, A, DevicesA.Input, DevicesA.Output, DevicesA.bAppFed, DevicesA.bPlatformAEC);
		PrepareAndJoin(PlatformB, B, DevicesB.Input, DevicesB.Output, DevicesB.bAppFed, DevicesB.bPlatformAEC);
		return TickUntil([&] { return HasLine(A, "join 0") && HasLine(B, "join 0"); }, 60.0);
	}
	void LeaveAndStop() { RTCVoiceEmulatorSupport::LeaveAndStop(PlatformA, A, PlatformB, B, Log); }

	FEmulatorPlatform PlatformA = StartRoomPlatform();
	FEmulatorPlatform PlatformB = StartSecondRoomPlatform(PlatformA);
	FCapturedLogLines Log;
	FVoiceSeen A;
	FVoiceSeen B;
};

// What one platform's devices-changed callbacks saw: how many, and how many log lines there were
// at the first.
struct FDevicesSeen
{
	const FCapturedLogLines* Log = nullptr;
	int Calls = 0;
	size_t LinesAtFirst = 0;
};

inline void QNV_CALL OnDevicesChanged(const QNV_RTCAudio_AudioDevicesChangedCallbackInfo* Info)
{
	FDevicesSeen& Seen = *static_cast<FDevicesSeen*>(Info->ClientData);
	Seen.LinesAtFirst = Seen.Calls++ == 0 ? Seen.Log->Lines().size() : Seen.LinesAtFirst;
}
} // namespace RTCVoiceEmulatorSupport
