/*
 * Builds the closures that make media channels on demand. For outgoing video, one frame output
 * feeds both a capturer and the channel, and the capturer's track must join the peer connection
 * before the channel is made; a failure on the way logs an error and returns null. The incoming
 * closures create the channel first, then post the attaching of its sink to the signalling thread.
 */
#include "Protocols/Rtcp/RtcpChannelFactories.h"

#include "Async/AsyncTask.h"
#include "Logging/LibRtcLog.h"
#include "Protocols/Rtcp/RtcpClient.h"
#include "Protocols/Rtcp/RtcpVideoCapturer.h"

#include <cstdio>
#include <memory>
#include <random>

namespace LibRtc
{
using AsyncSequencePrivate::MakePostingDispatch;
using AsyncSequencePrivate::TAsyncTask;

namespace
{
// A later task, so that the creator holds the channel (and its callback is wired) before the first
// frame can arrive. A channel released meanwhile is never attached.
template <typename TChannel>
void StartAsyncAddSink(const TStrongPtr<TChannel>& Channel, const TWeakRef<FRtcpClient>& Client)
{
	// Creating an incoming audio channel without a module or a track gives an empty pointer, and
	// reading WeakSelf below would dereference it.
	if (!Channel)
	{
		return;
	}
	using FAttached = TAsyncTaskResult<>;
	TAsyncTask<FAttached()> AddSink(
		[Weak = Channel->WeakSelf]() {
			if (TStrongPtr<TChannel> Pinned = Weak.Acquire())
			{
				Pinned->AttachSink();
			}
			return FAttached::Completed();
		},
		MakePostingDispatch<FAttached>([Client](TCallable<void()> Work) {
			// With the client gone, Work is dropped unrun and the sink stays unattached.
			if (TStrongPtr<FRtcpClient> Pinned = Client.Acquire())
			{
				Pinned->InvokeOnThread(EThreadContext::Signaling, std::move(Work));
			}
		}));
	AddSink.Run([](FAttached) {});
}
} // namespace

std::string NewRtcpTrackId()
{
	std::random_device Random;
	char Text[33];
	// Four 32-bit values at eight digits each fill 32 characters, and the last byte of Text takes
	// the terminator. Zero padding keeps the length fixed: 0x1F prints as 0000001F.
	std::snprintf(Text, sizeof(Text), "%08X%08X%08X%08X", Random(), Random(), Random(), Random());
	return Text;
}

FRtcpOutgoingVideoFactory MakeOutgoingVideoFactory(TStrongPtr<PeerConnectionFactoryInterface> Factory, TWeakRef<FRtcpClient> Client)
{
	return [Factory = std::move(Factory), Client = std::move(Client)](
			   TStrongPtr<PeerConnectionInterface> PeerConnection) -> TStrongPtr<FRtcpOutgoingVideoChannel> {
		auto Output = std::make_shared<FVideoFrameOutput>();
		const TStrongPtr<FVideoCapturer> Capturer = FVideoCapturer::Create(Output);
		const TStrongPtr<VideoTrackInterface> Track = Factory ? Factory->CreateVideoTrack(NewRtcpTrackId(), Capturer) : nullptr;
		if (!Track)
		{
			LogFormatted(GetLog(), ELogLevel::Error, ELogCategory::Rtcp, u"Failed to create video source");
			return nullptr;
		}
		if (!PeerConnection || !PeerConnection->AddTrack(Track, {"local"}).ok())
		{
			LogFormatted(GetLog(), ELogLevel::Error, ELogCategory::Rtcp, u"Failed to add video track");
			return nullptr;
		}
		TStrongPtr<FRtcpOutgoingVideoChannel> Channel = AdoptReleasedOnSignaling(new FRtcpOutgoingVideoChannel(Output, Track), Client);
		// Set by hand because the constructor runs before any strong pointer to the channel
		// exists.
		Channel->WeakSelf = Channel;
		return Channel;
	};
}

FRtcpIncomingAudioFactory MakeIncomingAudioFactory(TStrongPtr<FAudioDeviceModule> Module, TWeakRef<FRtcpClient> Client)
{
	return [Module = std::move(Module), Client = std::move(Client)](TStrongPtr<AudioTrackInterface> RemoteTrack,
			   TCallable<void(const FAudioFrame&)> OnFrame) -> TStrongPtr<FRtcpIncomingAudioChannel> {
		// Module and Client are copied, since the closure may run again for another track;
		// RemoteTrack and OnFrame belong to this call and are moved.
		TStrongPtr<FRtcpIncomingAudioChannel> Channel =
			FRtcpIncomingAudioChannel::Create(Module, std::move(RemoteTrack), std::move(OnFrame), Client);
		// The factory itself runs on the signalling thread, so the posted task waits until the
		// current one ends, when the caller already has the channel.
		StartAsyncAddSink(Channel, Client);
		return Channel;
	};
}

FRtcpIncomingVideoFactory MakeIncomingVideoFactory(TWeakRef<FRtcpClient> Client)
{
	return [Client = std::move(Client)](TStrongPtr<VideoTrackInterface> RemoteTrack,
			   FRtcpVideoFrameCallback OnVideoFrame) -> TStrongPtr<FRtcpIncomingVideoChannel> {
		TStrongPtr<FRtcpIncomingVideoChannel> Channel = FRtcpIncomingVideoChannel::Create(std::move(RemoteTrack), std::move(OnVideoFrame), Client);
		StartAsyncAddSink(Channel, Client);
		return Channel;
	};
}
} // namespace LibRtc
