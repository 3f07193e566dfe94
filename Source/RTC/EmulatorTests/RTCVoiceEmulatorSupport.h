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
#include <atomic>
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

inline bool HasLine(const FVoiceSeen& Seen, const std::string& Line)
{
	return std::find(Seen.Lines.begin(), Seen.Lines.end(), Line) != Seen.Lines.end();
}

// One user's audio devices, chosen through the settings (empty: the default) with the device's
// echo cancellation or the library's own, its notifications on "R", and its join.
inline void PrepareAndJoin(const FEmulatorPlatform& Running, FVoiceSeen& Seen, const char* Input, const char* Output, QNV_Bool bPlatformAEC = QNV_TRUE)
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
	const QNV_RTC_JoinRoomOptions Join{1, Seen.Self, "R", Url.c_str(), Ticket.c_str(), nullptr, 0, QNV_FALSE, QNV_FALSE};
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
