/*
 * Looks up the audio device for a room's recorder or renderer and writes its index, id, channel
 * count and rate into the room's FRTCAudio. Both process classes go through one Search, which an
 * FDirection of function pointers aims at inputs or outputs. Search tries the requested id first,
 * then falls back to the default device; if that cannot be described either, it still yields a
 * fallback specification. Only when Search reports that it was not cancelled does DoActualProcess
 * call HandleProcessResult to store the result.
 */
#include "RTCAudioDeviceSelection.h"

#include "Logging/CoreLogChannels.h"
#include "Misc/ResultCodeText.h"
#include "Misc/TraceScope.h"
#include "TolvaneDevices.h"

#include <cmath>

namespace Zelk::Farlink
{
namespace
{
	// What differs between the input and the output search: the voice layer's functions and the
	// direction's word in the log lines.
	struct FDirection
	{
		const TCHAR* Word;
		const TCHAR* DescribeName;
		QNV_EResult (*Query)(uint32* OutCount);
		QNV_EResult (*Describe)(int32 Index, FTolvaneDeviceInfo* OutInfo);
	};

	QNV_EResult DescribeOutput(int32 Index, FTolvaneDeviceInfo* OutInfo)
	{
		// The output query takes an unsigned index, so the -1 that means the default device is
		// mapped to the layer's own constant; the input query gets the -1 as it is.
		return Tolvane::GetOutputDeviceInfo(Index < 0 ? Tolvane::DefaultOutputIndex : static_cast<uint32>(Index), OutInfo);
	}

	const FDirection Input{u"input", u"GetInputDeviceInfo", &Tolvane::QueryInputDevices, &Tolvane::GetInputDeviceInfo};
	const FDirection Output{u"output", u"GetOutputDeviceInfo", &Tolvane::QueryOutputDevices, &DescribeOutput};

	FString Utf8Field(const char* Field)
	{
		return Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Field));
	}

	FString LogContextOf(const TWeakRef<FRTCAudio>& Audio)
	{
		const TStrongPtr<FRTCAudio> Pinned = Audio.Acquire();
		return Pinned && Pinned->Context ? Pinned->Context->LogContext : FString();
	}

	// The search of both directions (ids compared without ASCII case); false when the token was
	// cancelled (nothing to store).
	// DevicesCounted and DefaultReport may be empty.
	bool Search(const FDirection& Direction, const FString& RequestedId, const RTCAsync::ICancellationToken& Token, const FString& LogContext,
		const TCallable<void(uint32)>& DevicesCounted, const TCallable<void(bool)>& DefaultReport, FActualAudioInfo& OutSpec)
	{
		if (Token.IsCanceled())
		{
			return false;
		}
		FTolvaneDeviceInfo Found;
		// -1 stands for the default device and stays unless the requested id is found in the list.
		int32 Index = -1;
		bool bDescribed = false;
		if (RequestedId.Len() != 0)
		{
			if (Token.IsCanceled())
			{
				return false;
			}
			uint32 Count = 0;
			const QNV_EResult Counted = Direction.Query(&Count);
			if (Counted != QNV_Success)
			{
				QNV_LOG(LogQNVRTC, Warning, u"RTCAudio QueryOutputDevices failed. ResultCode=[%s] %s", *ResultCodeToString(Counted), *LogContext);
			}
			else if (DevicesCounted.IsSet())
			{
				DevicesCounted.Invoke(Count);
			}
			for (uint32 At = 0; At < Count && !bDescribed; ++At)
			{
				// Checked before each device is described, so a cancelled search stops at the next
				// device and not at the end of the list.
				if (Token.IsCanceled())
				{
					return false;
				}
				FTolvaneDeviceInfo Candidate;
				const QNV_EResult Described = Direction.Describe(static_cast<int32>(At), &Candidate);
				if (Described != QNV_Success)
				{
					QNV_LOG(LogQNVRTC, Warning, u"RTCAudio %s failed. ResultCode=[%s] %s", Direction.DescribeName, *ResultCodeToString(Described),
						*LogContext);
					// One device that cannot be described is passed over; the rest are still
					// compared.
					continue;
				}
				const FString CandidateId = Utf8Field(Candidate.DeviceId);
				if (CandidateId == RequestedId)
				{
					QNV_LOG(LogQNVRTC, Verbose, u"RTCAudio The specific %s device id has been found by index. DeviceId=[%s] Index=[%d] %s",
						Direction.Word, *CandidateId, static_cast<int32>(At), *LogContext);
					Found = Candidate;
					Index = static_cast<int32>(At);
					bDescribed = true;
				}
			}
			if (!bDescribed)
			{
				QNV_LOG(LogQNVRTC, Warning,
					u"RTCAudio The specific %s device id has not been found. The default device index will be used instead of it. "
					u"DeviceId=[%s] DefaultIndex=[%d] %s",
					Direction.Word, *RequestedId, -1, *LogContext);
			}
		}
		// Reached with an empty id, or when the requested one was not found among the devices that
		// could be listed and described.
		if (!bDescribed)
		{
			if (Token.IsCanceled())
			{
				return false;
			}
			const QNV_EResult Described = Direction.Describe(-1, &Found);
			if (Described != QNV_Success)
			{
				QNV_LOG(LogQNVRTC, Error, u"RTCAudio Unable to get %s device information by index. ResultCode=[%s] DeviceIndex=[%d] %s",
					Direction.Word, *ResultCodeToString(Described), -1, *LogContext);
				if (DefaultReport.IsSet())
				{
					DefaultReport.Invoke(false);
				}
				// Clears whatever the failed call left behind, so the values below come from a
				// default FTolvaneDeviceInfo.
				Found = FTolvaneDeviceInfo();
			}
			else
			{
				bDescribed = true;
			}
		}
		if (bDescribed)
		{
			if (DefaultReport.IsSet())
			{
				DefaultReport.Invoke(true);
			}
			// Only logged: the device is still used, with 0 channels turned into 1 below and a
			// rate of 0 stored as 0.
			if (std::fabs(Found.SampleRate) < 1e-8f || Found.NumChannels == 0)
			{
				QNV_LOG(LogQNVRTC, Error,
					u"RTCAudio Unable to obtain default number of channels or sample rate for audio %s device. Channels=[%d] SampleRate=[%d] %s",
					Direction.Word, Found.NumChannels, static_cast<int32>(Found.SampleRate), *LogContext);
			}
		}
		// The stored count is mono or stereo: 0 and 1 channels give 1, 2 stays 2, and 6 gives 2.
		OutSpec.Channels = Found.NumChannels == 0 ? 1 : (Found.NumChannels < 2 ? Found.NumChannels : 2);
		OutSpec.SampleRate = static_cast<int32>(static_cast<uint32>(Found.SampleRate));
		OutSpec.DeviceIndex = Index;
		OutSpec.DeviceId = Utf8Field(Found.DeviceId);
		QNV_LOG(LogQNVRTC, Verbose, u"RTCAudio Used %s device specification: DeviceId=[%s] DeviceName=[%s] SampleRate=[%d] NumChannels=[%d] %s",
			Direction.Word, *OutSpec.DeviceId, *Utf8Field(Found.DeviceName), OutSpec.SampleRate, OutSpec.Channels, *LogContext);
		// A cancel that came during the search still counts: OutSpec is filled, but the false
		// answer keeps the caller from storing it.
		return !Token.IsCanceled();
	}
} // namespace

// A null token is replaced by one from MakeNullCancellationToken, because DoActualProcess
// dereferences it unchecked. The log context is read from the Audio member, as InAudio has been
// moved from by then; this relies on Audio being declared before LogContext in the class.
FTolvaneAudioRecorderPopulateDeviceInfoProcess::FTolvaneAudioRecorderPopulateDeviceInfoProcess(TWeakRef<FRTCAudio> InAudio,
	TCallable<void(uint32)> InDevicesCounted, TCallable<void(bool)> InDefaultReport, FString InRequestedId,
	TStrongPtr<RTCAsync::ICancellationToken> InToken)
	: Audio(std::move(InAudio))
	, DevicesCounted(std::move(InDevicesCounted))
	, DefaultReport(std::move(InDefaultReport))
	, RequestedId(std::move(InRequestedId))
	, Token(InToken ? std::move(InToken) : RTCAsync::MakeNullCancellationToken())
	, LogContext(LogContextOf(Audio))
{
}

FRTCAsyncResult FTolvaneAudioRecorderPopulateDeviceInfoProcess::DoActualProcess()
{
	FTraceScope Scope("Zelk::Farlink::FTolvaneAudioRecorderPopulateDeviceInfoProcess::DoActualProcess");
	FActualAudioInfo ActualInfo;
	if (!Search(Input, RequestedId, *Token, LogContext, DevicesCounted, DefaultReport, ActualInfo))
	{
		// A result without values tells the caller that the search was cancelled; InputSpec has
		// not been touched.
		return FRTCAsyncResult();
	}
	HandleProcessResult(ActualInfo);
	return FRTCAsyncResult::Completed();
}

void FTolvaneAudioRecorderPopulateDeviceInfoProcess::HandleProcessResult(const FActualAudioInfo& ActualInfo)
{
	FTraceScope Scope("Zelk::Farlink::FTolvaneAudioRecorderPopulateDeviceInfoProcess::HandleProcessResult");
	// The room's audio may have gone during the search; the answer is then dropped, though the
	// process still reports completion.
	if (const TStrongPtr<FRTCAudio> Pinned = Audio.Acquire())
	{
		Pinned->InputSpec.Set(ActualInfo);
	}
}

FTolvaneAudioRendererPopulateDeviceInfoProcess::FTolvaneAudioRendererPopulateDeviceInfoProcess(
	TWeakRef<FRTCAudio> InAudio, FString InRequestedId, TStrongPtr<RTCAsync::ICancellationToken> InToken)
	: Audio(std::move(InAudio))
	, RequestedId(std::move(InRequestedId))
	, Token(InToken ? std::move(InToken) : RTCAsync::MakeNullCancellationToken())
	, LogContext(LogContextOf(Audio))
{
}

FRTCAsyncResult FTolvaneAudioRendererPopulateDeviceInfoProcess::DoActualProcess()
{
	FTraceScope Scope("Zelk::Farlink::FTolvaneAudioRendererPopulateDeviceInfoProcess::DoActualProcess");
	FActualAudioInfo ActualInfo;
	// The renderer passes empty callables: nobody is told the output count or whether a device
	// could be described.
	if (!Search(Output, RequestedId, *Token, LogContext, TCallable<void(uint32)>(), TCallable<void(bool)>(), ActualInfo))
	{
		return FRTCAsyncResult();
	}
	HandleProcessResult(ActualInfo);
	return FRTCAsyncResult::Completed();
}

void FTolvaneAudioRendererPopulateDeviceInfoProcess::HandleProcessResult(const FActualAudioInfo& ActualInfo)
{
	FTraceScope Scope("Zelk::Farlink::FTolvaneAudioRendererPopulateDeviceInfoProcess::HandleProcessResult");
	if (const TStrongPtr<FRTCAudio> Pinned = Audio.Acquire())
	{
		Pinned->OutputSpec.Set(ActualInfo);
	}
}
} // namespace Zelk::Farlink
