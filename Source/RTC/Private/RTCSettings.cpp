/*
 * Turns a setting given as name and text into a typed value in a settings block, or into log
 * levels for the real-time library. SetSettings goes by bCopy: the client's block tries its own
 * names first and falls back to the stream settings, while a copy goes straight to those. Values
 * are written through Store, which either keeps blocks linked by a shared box or parts them. The
 * links rest on the constructor filling every box before MakeCopy shares it.
 */
#include "RTCSettings.h"

#include "Logging/CoreLogChannels.h"
#include "RTCPlatform.h"
#include "Misc/ResultCodeText.h"
#include "String/GenericWidePlatformString.h"

#include <initializer_list>

namespace Zelk::Farlink
{
namespace
{
struct FLogLevelSetting
{
	const TCHAR* Name;
	// The list does not own its numbers. They last as long as the table because braces initialise
	// the aggregate directly; a constructor taking the list would leave it dangling.
	std::initializer_list<int32> Categories;
};
// The order of "RtcLogLevelAll" is the library's own: WebRTC's category last, the shared one (4)
// never.
const FLogLevelSetting LogLevelSettings[] = {
	{u"RtcLogLevelAll", {0, 1, 2, 3, 6, 7, 5}},
	{u"RtcLogLevelRTCP", {0}},
	{u"RtcLogLevelMediaService", {1}},
	{u"RtcLogLevelCore", {2}},
	{u"RtcLogLevelAudio", {3}},
	{u"RtcLogLevelWebRTC", {5}},
	{u"RtcLogLevelVideo", {6}},
	{u"RtcLogLevelVideoCodec", {7}},
};

bool IsExactly(const FString& Name, const TCHAR* Wanted)
{
	// Case counts here, unlike in the FString comparison of ParseLibRtcLogLevel: "videowidth" is
	// an unknown name, "warning" a valid level.
	return WideStringCompare(*Name, Wanted) == 0;
}

int32 ToInt32(const FString& Value)
{
	return FGenericWidePlatformString::ToInt32(*Value);
}

// Writes in place in the client's block, whose boxes the copies share; a copy writes in place only
// into a box that is its own, else takes a new one.
template <typename T, typename V>
void Store(const FRTCSettings& Settings, TStrongPtr<T>& Box, V&& Value)
{
	// Say one room shares the client's DisableDtx box, so the count is 2. The room's first write
	// takes a new box and leaves the client's value alone; its second finds a count of 1 and
	// reuses that box. The client ignores the count, since its writes must reach the blocks still
	// sharing.
	if (!Settings.bCopy || (Box && Box.GetStrongRefCount() == 1))
	{
		if (Box)
		{
			*Box = T(std::forward<V>(Value));
			return;
		}
	}
	Box = MakeStrong<T>(std::forward<V>(Value));
}

// The settings both kinds of block take; NotFound for any other name.
QNV_EResult SetStreamSetting(FRTCSettings& Settings, const FString& Name, const FString& Value)
{
	if (IsExactly(Name, u"DisableEchoCancelation"))
	{
		Store(Settings, Settings.DisableEchoCancelation, Value.ToBool());
	}
	else if (IsExactly(Name, u"DisableNoiseSupression"))
	{
		Store(Settings, Settings.DisableNoiseSupression, Value.ToBool());
	}
	else if (IsExactly(Name, u"DisableAutoGainControl"))
	{
		Store(Settings, Settings.DisableAutoGainControl, Value.ToBool());
	}
	else if (IsExactly(Name, u"DisableDtx"))
	{
		Store(Settings, Settings.DisableDtx, Value.ToBool());
	}
	else if (IsExactly(Name, u"VideoCodecsEnabled"))
	{
		Store(Settings, Settings.VideoCodecsEnabled, Value);
	}
	else if (IsExactly(Name, u"DisableReservedAudioStreams"))
	{
		Store(Settings, Settings.DisableReservedAudioStreams, Value.ToBool());
	}
	else if (IsExactly(Name, u"ReservedAudioStreamsMaxPoolSize"))
	{
		// Only the exact word clears: "empty" reads as the number 0.
		Store(Settings, Settings.ReservedAudioStreamsMaxPoolSize, IsExactly(Value, u"Empty") ? TMaybe<int32>() : TMaybe<int32>(ToInt32(Value)));
	}
	else
	{
		return QNV_NotFound;
	}
	return QNV_Success;
}

QNV_EResult SetClientSetting(FRTCSettings& Settings, const FString& Name, const FString& Value)
{
	if (IsExactly(Name, u"MigrationDisabled"))
	{
		QNV_LOG(LogQNVRTC, Warning, u"'MigrationDisabled' setting is deprecated. Use 'MigrationMode' with values 'Disabled', 'Smooth' and 'Phased'");
		// Refused, so SetSettings logs its general warning after this one.
		return QNV_NotFound;
	}
	if (IsExactly(Name, u"MigrationMode"))
	{
		Store(Settings, Settings.MigrationMode, Value);
		return QNV_Success;
	}
	if (IsExactly(Name, u"ReliableDataChannel"))
	{
		Store(Settings, Settings.ReliableDataChannel, Value.ToBool());
		return QNV_Success;
	}
	struct FIntSetting
	{
		const TCHAR* Name;
		TStrongPtr<int32>* Box;
	};
	// Built on each call because the entries point into this block. They hold the member's
	// address, so a box that Store has to create ends up in the block.
	const FIntSetting IntSettings[] = {
		{u"VideoWidth", &Settings.VideoWidth},
		{u"VideoHeight", &Settings.VideoHeight},
		{u"VideoStartBitrateKbps", &Settings.VideoStartBitrateKbps},
		{u"VideoMinBitrateKbps", &Settings.VideoMinBitrateKbps},
		{u"VideoMaxBitrateKbps", &Settings.VideoMaxBitrateKbps},
	};
	for (const FIntSetting& Setting : IntSettings)
	{
		if (IsExactly(Name, Setting.Name))
		{
			Store(Settings, *Setting.Box, ToInt32(Value));
			return QNV_Success;
		}
	}
	for (const FLogLevelSetting& Setting : LogLevelSettings)
	{
		if (IsExactly(Name, Setting.Name))
		{
			// Parsed before any category is touched, so a bad level changes none of them.
			// "RtcLogLevelVideo" with "error" sets category 6 to 200.
			const TMaybe<int32> Level = ParseLibRtcLogLevel(Value);
			if (!Level.HasValue())
			{
				return QNV_InvalidParameters;
			}
			for (const int32 Category : Setting.Categories)
			{
				SetLibRtcLogLevel(Category, Level.Get());
			}
			return QNV_Success;
		}
	}
	return SetStreamSetting(Settings, Name, Value);
}
} // namespace

// No box may start out null: the client's first write would create one that earlier copies never
// see. An unset pool size is therefore an empty TMaybe inside a box.
FRTCSettings::FRTCSettings()
	: MigrationMode(MakeStrong<FString>(u"Smooth"))
	, ReliableDataChannel(MakeStrong<bool>(true))
	, VideoWidth(MakeStrong<int32>(1920))
	, VideoHeight(MakeStrong<int32>(1080))
	, VideoStartBitrateKbps(MakeStrong<int32>(0))
	, VideoMinBitrateKbps(MakeStrong<int32>(0))
	, VideoMaxBitrateKbps(MakeStrong<int32>(0))
	, DisableEchoCancelation(MakeStrong<bool>(false))
	, DisableNoiseSupression(MakeStrong<bool>(false))
	, DisableAutoGainControl(MakeStrong<bool>(false))
	, DisableDtx(MakeStrong<bool>(false))
	, VideoCodecsEnabled(MakeStrong<FString>(u"VP8,H264"))
	, DisableReservedAudioStreams(MakeStrong<bool>(true))
	, ReservedAudioStreamsMaxPoolSize(MakeStrong<TMaybe<int32>>())
{
}

FRTCSettings FRTCSettings::MakeCopy() const
{
	// Copies the pointers, which raises each box's count; Store relies on that count to part the
	// copy at its next write.
	FRTCSettings Copy(*this);
	Copy.bCopy = true;
	return Copy;
}

TMaybe<int32> ParseLibRtcLogLevel(const FString& Value)
{
	struct FLevel
	{
		const TCHAR* Name;
		int32 Level;
	};
	static constexpr FLevel Levels[] = {
		{u"Off", 0}, {u"Fatal", 100}, {u"Error", 200}, {u"Warning", 300}, {u"Info", 400}, {u"Verbose", 500}, {u"VeryVerbose", 600},
	};
	for (const FLevel& Level : Levels)
	{
		if (Value == Level.Name)
		{
			return Level.Level;
		}
	}
	return TMaybe<int32>();
}

QNV_EResult SetSettings(FRTCSettings& Settings, const FString& Name, const FString& Value)
{
	QNV_LOG(LogQNVRTC, Log, u"RTCSettings SetSettings. Name=[%s] Value=[%s]", *Name, *Value);
	const QNV_EResult Result = Settings.bCopy ? SetStreamSetting(Settings, Name, Value) : SetClientSetting(Settings, Name, Value);
	if (Result != QNV_Success)
	{
		QNV_LOG(LogQNVRTC, Warning, u"RTCSettings Failed to SetSettings. Name=[%s] Value=[%s] Result=[%s]", *Name, *Value,
			*ResultCodeToString(Result));
	}
	return Result;
}
} // namespace Zelk::Farlink
