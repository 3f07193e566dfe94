// The named text settings of voice rooms. The client holds one block; each local user a copy of
// it, each room a copy of its user's. A copy shares the client's value boxes, so a client setting
// reaches every room that has not set its own; a room that sets one gets a box of its own
// (copy-on-write) and keeps its value from then on. The log-level settings are not stored: they
// set the real-time library's levels at once, process-wide. Ticking thread only.
#pragma once

#include "CoreTypes.h"
#include "String/FString.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"
#include "qnv_result.h"

namespace Zelk::Farlink
{
struct FRTCSettings
{
	FRTCSettings();
	// A copy sharing every box, with bCopy set.
	FRTCSettings MakeCopy() const;

	TStrongPtr<FString> MigrationMode;
	TStrongPtr<bool> ReliableDataChannel;
	TStrongPtr<int32> VideoWidth;
	TStrongPtr<int32> VideoHeight;
	TStrongPtr<int32> VideoStartBitrateKbps;
	TStrongPtr<int32> VideoMinBitrateKbps;
	TStrongPtr<int32> VideoMaxBitrateKbps;
	TStrongPtr<bool> DisableEchoCancelation;
	TStrongPtr<bool> DisableNoiseSupression;
	TStrongPtr<bool> DisableAutoGainControl;
	TStrongPtr<bool> DisableDtx;
	TStrongPtr<FString> VideoCodecsEnabled;
	TStrongPtr<bool> DisableReservedAudioStreams;
	TStrongPtr<TMaybe<int32>> ReservedAudioStreamsMaxPoolSize;
	// Set in every copy: a copy (a room's) takes only the audio and stream settings.
	bool bCopy = false;
};

// QNV_Success, QNV_NotFound for an unknown or deprecated name (or one the block does not take),
// QNV_InvalidParameters for an unknown log level; a refusal changes nothing. Name and Value are
// non-empty (the interface checked them). Names are compared exactly, level values without case.
QNV_EResult SetSettings(FRTCSettings& Settings, const FString& Name, const FString& Value);

// The library level a log-level value names ("Off" 0 to "VeryVerbose" 600, without case).
TMaybe<int32> ParseLibRtcLogLevel(const FString& Value);
} // namespace Zelk::Farlink
