/*
 * Keeps the library-wide settings behind one mutex and hands them out by value, so a reader keeps
 * its own copy while a writer replaces the original. GetLibrarySettings reaches the record through
 * the service registry. The constructor fills in both default strings, while the codec stays unset
 * until one is registered.
 */
#include "Platform/LibrarySettings.h"

namespace LibRtc
{
template <>
void BuildService<FLibrarySettings>(TStrongPtr<FLibrarySettings>& Slot)
{
	Slot = MakeStrong<FLibrarySettings>();
}

TStrongPtr<FLibrarySettings> GetLibrarySettings()
{
	return GetService<FLibrarySettings>();
}

FLibrarySettings::FLibrarySettings()
	: IceServerUrl(DefaultIceServerUrl)
	, MediaServiceDomainSuffix(DefaultMediaServiceDomainSuffix)
{
}

FString FLibrarySettings::GetIceServerUrl() const
{
	FScopedMutexLock Lock(Mutex);
	return IceServerUrl;
}

void FLibrarySettings::SetIceServerUrl(const FString& Url)
{
	FScopedMutexLock Lock(Mutex);
	IceServerUrl = Url;
}

FString FLibrarySettings::GetMediaServiceDomainSuffix() const
{
	FScopedMutexLock Lock(Mutex);
	return MediaServiceDomainSuffix;
}

void FLibrarySettings::SetMediaServiceDomainSuffix(const FString& Suffix)
{
	FScopedMutexLock Lock(Mutex);
	MediaServiceDomainSuffix = Suffix;
}

void FLibrarySettings::ResetIceServerUrl()
{
	FScopedMutexLock Lock(Mutex);
	// Only the URL goes back to its default; the domain suffix and the codec keep what was set.
	IceServerUrl = DefaultIceServerUrl;
}

TMaybe<FCustomAudioCodec> FLibrarySettings::GetCustomAudioCodec() const
{
	FScopedMutexLock Lock(Mutex);
	return CustomAudioCodec;
}

bool FLibrarySettings::HasCustomAudioCodec() const
{
	FScopedMutexLock Lock(Mutex);
	return CustomAudioCodec.HasValue();
}

void FLibrarySettings::SetCustomAudioCodec(FCustomAudioCodec Codec)
{
	FScopedMutexLock Lock(Mutex);
	CustomAudioCodec = std::move(Codec);
}
} // namespace LibRtc
