// The real-time library's process-wide settings: the ICE server that peer connections use and the
// application's custom voice codec. The game thread writes them (Init and Shutdown, the audio
// manager); the RTCP client reads them on its signalling thread when it builds a peer connection,
// so every access goes through the record's lock and readers get copies.
#pragma once

#include "CoreTypes.h"
#include "HAL/RecursiveMutex.h"
#include "Platform/CustomAudioCodec.h"
#include "Registry/ServiceRegistry.h"
#include "String/FString.h"
#include "Templates/Maybe.h"

namespace LibRtc
{
class FLibrarySettings
{
public:
	// The built-in ICE server: a STUN server on the standard port of the public ones.
	static constexpr const TCHAR* DefaultIceServerUrl = u"stun:stun.zelkgames.com:19302";
	// The media service's own domain, under which its servers are named.
	static constexpr const TCHAR* DefaultMediaServiceDomainSuffix = u"media.zelkgames.com";

	FLibrarySettings();

	FString GetIceServerUrl() const;
	void SetIceServerUrl(const FString& Url);
	// Puts the built-in URL back.
	void ResetIceServerUrl();

	// The host-name suffix of the media service's own domain: only media-server URLs under it yield
	// a region. The built-in one until set; empty, no URL parses.
	FString GetMediaServiceDomainSuffix() const;
	void SetMediaServiceDomainSuffix(const FString& Suffix);

	// A copy of the registered codec, unset until one is registered.
	TMaybe<FCustomAudioCodec> GetCustomAudioCodec() const;
	bool HasCustomAudioCodec() const;
	void SetCustomAudioCodec(FCustomAudioCodec Codec);

private:
	mutable FRecursiveMutex Mutex;
	FString IceServerUrl;
	FString MediaServiceDomainSuffix;
	TMaybe<FCustomAudioCodec> CustomAudioCodec;
};

// The one record, built on first use. Empty after the library's teardown released it.
TStrongPtr<FLibrarySettings> GetLibrarySettings();

template <>
void BuildService<FLibrarySettings>(TStrongPtr<FLibrarySettings>& Slot);
} // namespace LibRtc
