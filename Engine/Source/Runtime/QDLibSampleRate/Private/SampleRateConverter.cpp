#include "SampleRateConverter.h"

#include "Logging/CoreLogChannels.h"
#include "Misc/InternedName.h"
#include "Modules/ModuleManager.h"
#include "String/FString.h"

#include <samplerate.h>

namespace
{
// The library's code for "Channel count must be >= 1." (its error enumeration is private).
constexpr int BadChannelCountError = 11;

// The library's text for an error code, or an empty text for a code beyond its table.
FString ErrorText(int Error)
{
	const char* Text = src_strerror(Error);
	FString Result;
	for (const char* Unit = Text != nullptr ? Text : ""; *Unit != 0; ++Unit)
	{
		Result.AppendChar(static_cast<TCHAR>(static_cast<unsigned char>(*Unit)));
	}
	return Result;
}

struct FLibSampleRateModuleRegistrant
{
	IEngineModule* InitializeModule() { return new FLibSampleRateModule(); }
};

void RegisterLibSampleRateModuleInitializer()
{
	static FLibSampleRateModuleRegistrant Registrant;
	static const bool bRegistered = [] {
		FModuleInitializer Initializer;
		Initializer.BindRaw(&Registrant, &FLibSampleRateModuleRegistrant::InitializeModule);
		FModuleManager::Get().AddModuleInitializer(FDeferredName("QDLibSampleRate"), Initializer);
		return true;
	}();
	(void)bRegistered;
}
} // namespace

FSampleRateConverter::~FSampleRateConverter()
{
	if (State != nullptr)
	{
		src_delete(static_cast<SRC_STATE*>(State));
	}
}

bool FSampleRateConverter::Prepare(int32 NumChannels, double InRatio)
{
	if (State == nullptr || Channels != NumChannels)
	{
		if (State != nullptr)
		{
			src_delete(static_cast<SRC_STATE*>(State));
			State = nullptr;
		}
		// The library asserts on a channel count below 1 instead of answering its error for it.
		int Error = BadChannelCountError;
		// The fastest of the library's sinc converters already keeps 97 dB out of the band, far
		// beyond what 16-bit voice needs.
		const int Kind = Conversion == ESampleRateConversion::BandLimited ? SRC_SINC_FASTEST : SRC_LINEAR;
		State = NumChannels >= 1 ? src_new(Kind, NumChannels, &Error) : nullptr;
		if (State == nullptr)
		{
			QNV_LOG(LogTemp, Error, u"AudioResampler. Failed to create a sample rate convertor state object: %s.", *ErrorText(Error));
			Channels = 0;
			return false;
		}
		Channels = NumChannels;
	}
	else
	{
		src_reset(static_cast<SRC_STATE*>(State));
	}
	Ratio = InRatio;
	const int Error = src_set_ratio(static_cast<SRC_STATE*>(State), Ratio);
	if (Error != 0)
	{
		QNV_LOG(LogTemp, Error, u"AudioResampler. Failed to set sample rate ratio: %s.", *ErrorText(Error));
		return false;
	}
	return true;
}

bool FSampleRateConverter::Process(const float* In, int32 InFrames, float* Out, int32 OutRoomFrames, int32& OutUsedFrames,
	int32& OutGeneratedFrames)
{
	OutUsedFrames = 0;
	OutGeneratedFrames = 0;
	if (State == nullptr)
	{
		return false;
	}
	SRC_DATA Data{};
	Data.data_in = In;
	Data.input_frames = InFrames;
	Data.data_out = Out;
	Data.output_frames = OutRoomFrames;
	Data.src_ratio = Ratio;
	Data.end_of_input = 0;
	const int Error = src_process(static_cast<SRC_STATE*>(State), &Data);
	if (Error != 0)
	{
		QNV_LOG(LogTemp, Error, u"AudioResampler. Failed to process audio: %s.", *ErrorText(Error));
		return false;
	}
	OutUsedFrames = static_cast<int32>(Data.input_frames_used);
	OutGeneratedFrames = static_cast<int32>(Data.output_frames_gen);
	return true;
}

IEngineModule* LoadLibSampleRateModule()
{
	RegisterLibSampleRateModuleInitializer();
	return FModuleManager::Get().LoadModule(FInternedName::FromAnsi("QDLibSampleRate"));
}
