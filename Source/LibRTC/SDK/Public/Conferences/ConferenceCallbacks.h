// The client's callbacks of one conference: one entry per event, each always invocable (an empty
// client callable is stored as one that does nothing), each called with the conference's key
// (SessionId, ConferenceId) in front of the event's own arguments.
//
// Threads: the game thread reads and writes the entries, apart from the two frame entries, which
// media threads invoke, and the data entry, which the peer connection's signalling thread invokes,
// while migration may replace them: those carry a recursive mutex of their own, a copy of their
// callable is taken under it, and assigning or swapping one locks both sides.
#pragma once

#include "Containers/Array.h"
#include "Containers/ArrayView.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"

#include <mutex>
#include <utility>

namespace LibRtc
{
struct FAudioFrame;
struct FConferenceEndInfo;
struct FReceivedVideoFrame;

struct FControlSecondaryState
{
	bool bEnabled = false;
	bool bAudioSendingEnabled = false;
};

// One participant of a participants-joined event, as the client receives it.
struct FJoinedParticipant
{
	FString Id;
	THashMap<FString, FString> Metadata;
};

// Who installed an entry's callable.
inline constexpr int32 ClientCallbackOrigin = 1;
inline constexpr int32 MigrationCallbackOrigin = 2;

// The events in entry order: (entry name, arguments after the key). The entries invoked off the
// game thread (the two frame entries and the data entry) are listed apart, in their places of the
// order.
#define LIBRTC_CONFERENCE_CALLBACKS(X, LOCKED)                                                                                    \
	X(NotifyError, (int32, const FString&))                                                                                      \
	X(NotifyConnectionEstablished, ())                                                                                           \
	X(NotifyConnectionTerminated, ())                                                                                            \
	X(NotifyMigrationStarted, (const FString&, const FString&))                                                                  \
	X(NotifyMigrationFinished, (int32))                                                                                          \
	/* The client sets the bool, false on entry, to accept. */                                                                  \
	X(NotifyForceReconnectRequested, (bool&))                                                                                    \
	X(NotifyAudioSendingStateChanged, (const FControlSecondaryState&))                                                           \
	X(NotifyReconnectionStarted, (int32))                                                                                        \
	X(NotifyReconnectionFinished, (int32))                                                                                       \
	X(NotifySignalingConnected, (const FConferenceEndInfo&))                                                                     \
	X(NotifyParticipantsJoined, (const TArray<FJoinedParticipant>&))                                                             \
	X(NotifyParticipantsLeft, (const TArray<FString>&))                                                                          \
	X(NotifyOwnAudioChannelFailed, (int32))                                                                                      \
	X(NotifyOwnAudioMuteChangedRemotely, (bool))                                                                                 \
	X(NotifyUserSpeakingChanged, (bool))                                                                                         \
	X(NotifyParticipantAudioChannelFailed, (const FString&, int32))                                                              \
	X(NotifyParticipantAudioChannelOpened, (const FString&))                                                                     \
	X(NotifyParticipantAudioChannelClosed, (const FString&))                                                                     \
	X(NotifyParticipantAudioMuteChanged, (const FString&, bool, int32))                                                          \
	X(NotifyParticipantSpeakingChanged, (const FString&, bool))                                                                  \
	X(NotifyPushAudioStarted, ())                                                                                                \
	X(NotifyPushAudioStopped, ())                                                                                                \
	X(NotifyPopAudioStarted, ())                                                                                                 \
	X(NotifyPopAudioStopped, ())                                                                                                 \
	LOCKED(NotifyAudioFrameReceived, (const FString&, const FAudioFrame&))                                                        \
	X(NotifyDataChannelStateChanged, (uint64))                                                                                   \
	X(NotifyOwnDataChannelFailed, (int32))                                                                                       \
	LOCKED(NotifyDataReceived, (const FString&, TArrayView<const uint8>))                                                        \
	X(NotifyParticipantDataChannelFailed, (const FString&, int32))                                                               \
	X(NotifyParticipantDataChannelOpened, (const FString&))                                                                      \
	X(NotifyParticipantDataChannelClosed, (const FString&))                                                                      \
	X(NotifySttTextReceived, (const FString&, const FString&))                                                                   \
	X(NotifyParticipantSttChannelFailed, (const FString&, int32))                                                                \
	X(NotifyOwnVideoChannelFailed, (int32))                                                                                      \
	X(NotifyOwnVideoMuteChangedRemotely, (bool))                                                                                 \
	LOCKED(NotifyVideoFrameReceived, (const FString&, FReceivedVideoFrame&))                                                      \
	X(NotifyParticipantVideoChannelFailed, (const FString&, int32))                                                              \
	X(NotifyParticipantVideoChannelOpened, (const FString&))                                                                     \
	X(NotifyParticipantVideoChannelClosed, (const FString&))                                                                     \
	X(NotifyParticipantVideoMuteChanged, (const FString&, bool, int32))                                                          \
	X(NotifyParticipantScreencastChanged, (const FString&, bool))

namespace CallbacksPrivate
{
	template <typename TArgs>
	struct TSignatureOf;
	template <typename... TArgs>
	struct TSignatureOf<void(TArgs...)>
	{
		using FCallable = TCallable<void(uint64, uint64, TArgs...)>;
		static FCallable OrNothing(FCallable Given)
		{
			if (Given.IsSet())
			{
				return Given;
			}
			return FCallable([](uint64, uint64, TArgs...) {});
		}
	};
} // namespace CallbacksPrivate

// An entry of the game thread's events.
template <typename TSignature>
struct TConferenceCallbackEntry
{
	using FCallable = typename CallbacksPrivate::TSignatureOf<TSignature>::FCallable;

	TConferenceCallbackEntry()
		: TConferenceCallbackEntry(FCallable(), ClientCallbackOrigin)
	{
	}
	TConferenceCallbackEntry(FCallable Given, int32 InOrigin)
		: Callable(CallbacksPrivate::TSignatureOf<TSignature>::OrNothing(std::move(Given)))
		, Origin(InOrigin)
	{
	}

	FCallable Copy() const { return Callable; }

	FCallable Callable;
	int32 Origin = ClientCallbackOrigin;
};

// An entry invoked off the game thread (a frame entry, the data entry): through a copy taken under
// its mutex.
template <typename TSignature>
class TFrameCallbackEntry
{
public:
	using FCallable = typename CallbacksPrivate::TSignatureOf<TSignature>::FCallable;

	TFrameCallbackEntry()
		: TFrameCallbackEntry(FCallable(), ClientCallbackOrigin)
	{
	}
	TFrameCallbackEntry(FCallable Given, int32 InOrigin)
		: Callable(CallbacksPrivate::TSignatureOf<TSignature>::OrNothing(std::move(Given)))
		, Origin(InOrigin)
	{
	}
	TFrameCallbackEntry(const TFrameCallbackEntry& Other)
	{
		std::lock_guard<std::recursive_mutex> Guard(Other.Mutex);
		Callable = Other.Callable;
		Origin = Other.Origin;
	}
	TFrameCallbackEntry& operator=(const TFrameCallbackEntry& Other)
	{
		if (this != &Other)
		{
			std::scoped_lock Guard(Mutex, Other.Mutex);
			Callable = Other.Callable;
			Origin = Other.Origin;
		}
		return *this;
	}

	void Swap(TFrameCallbackEntry& Other)
	{
		if (this != &Other)
		{
			std::scoped_lock Guard(Mutex, Other.Mutex);
			std::swap(Callable, Other.Callable);
			std::swap(Origin, Other.Origin);
		}
	}

	// The callable as it is now; the caller invokes the copy without the lock.
	FCallable Copy() const
	{
		std::lock_guard<std::recursive_mutex> Guard(Mutex);
		return Callable;
	}
	int32 GetOrigin() const
	{
		std::lock_guard<std::recursive_mutex> Guard(Mutex);
		return Origin;
	}

protected:
	mutable std::recursive_mutex Mutex;
	FCallable Callable;
	int32 Origin = ClientCallbackOrigin;
};

using FAudioFrameCallbackEntry = TFrameCallbackEntry<void(const FString&, const FAudioFrame&)>;

// The video frame entry. Built with the migration's origin it does not hold the given callable
// itself but a forwarder to it: the given callable keeps a mutex of its own, under which each frame
// takes its copy, so the migration can still exchange what the forwarder reaches.
class FVideoFrameCallbackEntry : public TFrameCallbackEntry<void(const FString&, FReceivedVideoFrame&)>
{
	using FBase = TFrameCallbackEntry<void(const FString&, FReceivedVideoFrame&)>;

public:
	// The given callable of a forwarding entry.
	struct FForwarded
	{
		std::recursive_mutex Mutex;
		FCallable Callable;
	};

	FVideoFrameCallbackEntry() = default;
	FVideoFrameCallbackEntry(FCallable Given, int32 InOrigin);

	void Swap(FVideoFrameCallbackEntry& Other)
	{
		FBase::Swap(Other);
		std::swap(Forwarded, Other.Forwarded);
	}

	// What a forwarding entry reaches; empty for an entry that holds its callable itself.
	TStrongPtr<FForwarded> GetForwarded() const { return Forwarded; }

private:
	TStrongPtr<FForwarded> Forwarded;
};

using FNotifyAudioFrameReceivedEntry = FAudioFrameCallbackEntry;
using FNotifyDataReceivedEntry = TFrameCallbackEntry<void(const FString&, TArrayView<const uint8>)>;
using FNotifyVideoFrameReceivedEntry = FVideoFrameCallbackEntry;

#define LIBRTC_CONFERENCE_CALLBACK_FIELD(Name, Args) TConferenceCallbackEntry<void Args> Name;
#define LIBRTC_CONFERENCE_FRAME_CALLBACK_FIELD(Name, Args) F##Name##Entry Name;
#define LIBRTC_CONFERENCE_CALLBACK_RAW(Name, Args) CallbacksPrivate::TSignatureOf<void Args>::FCallable Name;

// The client's callables of a join, any of them empty.
struct FConferenceClientCallables
{
	LIBRTC_CONFERENCE_CALLBACKS(LIBRTC_CONFERENCE_CALLBACK_RAW, LIBRTC_CONFERENCE_CALLBACK_RAW)
};

struct FConferenceCallbacks
{
	FConferenceCallbacks() = default;
	// Every entry from the client's callable of its event, Origin 1.
	explicit FConferenceCallbacks(const FConferenceClientCallables& Client);

	// Entry by entry, the frame entries under both sides' mutexes.
	void Swap(FConferenceCallbacks& Other);

	LIBRTC_CONFERENCE_CALLBACKS(LIBRTC_CONFERENCE_CALLBACK_FIELD, LIBRTC_CONFERENCE_FRAME_CALLBACK_FIELD)
};
} // namespace LibRtc
