/*
 * Chooses the stream an FAudioCapture owns: the feature registry's first registered factory makes
 * it, its log text is passed on to LogAudioCaptureCore, and the null stream stands in when there
 * is none.
 */
#include "AudioCaptureCore.h"

#include "Logging/CoreLogChannels.h"
#include "Misc/FeatureRegistry.h"
#include "Misc/InternedName.h"

FAudioCapture::FAudioCapture()
	: Impl(CreateImpl())
{
}

FAudioCapture::~FAudioCapture() = default;

std::unique_ptr<IAudioCaptureStream> FAudioCapture::CreateImpl()
{
	const FInternedName Feature = FInternedName::FromAnsi(AudioCaptureFeatureName);
	FFeatureRegistry& Registry = FFeatureRegistry::Get();
	const int32 Count = Registry.GetImplementationCount(Feature);
	// The registry walks the most recent first; the first registered is the last of them.
	IAudioCaptureFactory* Factory =
		Count > 0 ? static_cast<IAudioCaptureFactory*>(Registry.GetImplementation(Feature, Count - 1)) : nullptr;
	if (Factory != nullptr)
	{
		std::unique_ptr<IAudioCaptureStream> Stream = Factory->CreateNewAudioCaptureStream();
		// A factory that returns null ends in the same fallback as no factory, so Impl is set
		// either way.
		if (Stream != nullptr)
		{
			Stream->SetLogCallback([](int32 Verbosity, const FString& Text) {
				// Numbers outside the enum's range are dropped before the cast.
				if (Verbosity < static_cast<int32>(EVerbosity::Fatal) || Verbosity > static_cast<int32>(EVerbosity::VeryVerbose))
				{
					return;
				}
				const EVerbosity Level = static_cast<EVerbosity>(Verbosity);
				// Fatal text is logged whatever level the channel allows.
				if (Level == EVerbosity::Fatal || LogAudioCaptureCore.Allows(Level))
				{
					LogMessage(nullptr, 0, LogAudioCaptureCore.GetName(), Level, u"%s", *Text);
				}
			});
			return Stream;
		}
	}
	QNV_LOG(LogAudioCaptureCore, Display, u"No Audio Capture implementations found. Audio input will be silent.");
	return std::make_unique<FNullAudioCaptureDevice>();
}
