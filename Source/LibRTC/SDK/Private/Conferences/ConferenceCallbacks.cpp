/*
 * Fills a conference's set of callbacks from the client's callables and swaps two such sets, with
 * one macro list naming the members for both. Ordinary callbacks are swapped with std::swap, frame
 * callbacks through their own Swap. A video frame entry of migration origin calls through a
 * shared, mutex-guarded holder instead of keeping the callable itself.
 */
#include "Conferences/ConferenceCallbacks.h"

namespace LibRtc
{
FVideoFrameCallbackEntry::FVideoFrameCallbackEntry(FCallable Given, int32 InOrigin)
	: FBase(FCallable(), InOrigin)
{
	if (InOrigin != MigrationCallbackOrigin)
	{
		Callable = CallbacksPrivate::TSignatureOf<void(const FString&, FReceivedVideoFrame&)>::OrNothing(std::move(Given));
		return;
	}
	Forwarded = MakeStrong<FForwarded>();
	Forwarded->Callable = CallbacksPrivate::TSignatureOf<void(const FString&, FReceivedVideoFrame&)>::OrNothing(std::move(Given));
	// The lambda shares ownership of the holder, so it can still run after the entry is gone.
	Callable = FCallable([Target = Forwarded](uint64 SessionId, uint64 ConferenceId, const FString& ParticipantId, FReceivedVideoFrame& Frame) {
		FCallable Copy;
		{
			// Only the copy is made under the mutex. The client's code runs without it, and a
			// callable replaced meanwhile takes effect from the next frame.
			std::lock_guard<std::recursive_mutex> Guard(Target->Mutex);
			Copy = Target->Callable;
		}
		Copy.Invoke(SessionId, ConferenceId, ParticipantId, Frame);
	});
}

FConferenceCallbacks::FConferenceCallbacks(const FConferenceClientCallables& Client)
{
#define LIBRTC_CONFERENCE_CALLBACK_FROM_CLIENT(Name, Args) Name = decltype(Name)(Client.Name, ClientCallbackOrigin);
	LIBRTC_CONFERENCE_CALLBACKS(LIBRTC_CONFERENCE_CALLBACK_FROM_CLIENT, LIBRTC_CONFERENCE_CALLBACK_FROM_CLIENT)
#undef LIBRTC_CONFERENCE_CALLBACK_FROM_CLIENT
}

void FConferenceCallbacks::Swap(FConferenceCallbacks& Other)
{
#define LIBRTC_CONFERENCE_CALLBACK_SWAP(Name, Args) std::swap(Name, Other.Name);
#define LIBRTC_CONFERENCE_FRAME_CALLBACK_SWAP(Name, Args) Name.Swap(Other.Name);
	LIBRTC_CONFERENCE_CALLBACKS(LIBRTC_CONFERENCE_CALLBACK_SWAP, LIBRTC_CONFERENCE_FRAME_CALLBACK_SWAP)
#undef LIBRTC_CONFERENCE_CALLBACK_SWAP
#undef LIBRTC_CONFERENCE_FRAME_CALLBACK_SWAP
}
} // namespace LibRtc
