// TRemoteReceivers: the remote streams of one medium's section of a peer connection. It keeps
// every SSRC with its receiver, ended ones included (webrtcbin keeps the pad of an SSRC a re-offer
// leaves out, and a pad that comes back must find its receiver), and the last remote description.
// The signalling thread applies descriptions; the streaming thread that links a new pad finds or
// makes its receiver. TReceiver is built from (SSRC, track) and answers RemoteTrack(), whose track
// is built from its stream id and answers End(), IsEnded() and Rename(stream id).
#pragma once

#include "PeerConnectionInterface.h"
#include "RtcAudioSdp.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace LibRtc
{
// The track type a receiver's RemoteTrack() points to (declared only: read through decltype).
template <typename TTrack>
TTrack TrackOf(const TStrongPtr<TTrack>&);

template <typename TReceiver>
class TRemoteReceivers
{
public:
	using FReceiverRef = TStrongPtr<TReceiver>;
	using FTrack = decltype(TrackOf(std::declval<const TReceiver&>().RemoteTrack()));

	struct FApplied
	{
		// Ended by this description; their tracks are ended already.
		std::vector<FReceiverRef> Removed;
		// Named by this description, new or back after an end.
		std::vector<FReceiverRef> Added;
	};

	// Signalling thread: Streams, the streams Sdp names for this medium, against the last ones.
	FApplied Apply(const std::string& Sdp, const std::vector<FAudioSsrcStream>& Streams)
	{
		const FAudioStreamChanges Changes = DiffAudioSsrcStreams(AppliedStreams, Streams);
		AppliedStreams = Streams;
		FApplied Result;
		std::lock_guard Lock(Mutex);
		RemoteSdp = Sdp;
		for (const FAudioSsrcStream& Stream : Changes.Removed)
		{
			const auto Found = Receivers.find(Stream.Ssrc);
			if (Found != Receivers.end() && !Found->second->RemoteTrack()->IsEnded())
			{
				Found->second->RemoteTrack()->End();
				Result.Removed.push_back(Found->second);
			}
		}
		for (const FAudioSsrcStream& Stream : Changes.Added)
		{
			const auto Found = Receivers.find(Stream.Ssrc);
			if (Found == Receivers.end() || Found->second->RemoteTrack()->IsEnded())
			{
				Result.Added.push_back(AddLocked(Stream.Ssrc, Stream.StreamId));
			}
			else
			{
				// The SSRC's media came before this description (the sender joined while it was
				// being negotiated): its pad made the receiver under a guessed name, which the
				// description now corrects. Its pad stays linked to this receiver's track, so
				// the track is renamed rather than replaced, and announced under its name.
				Found->second->RemoteTrack()->Rename(Stream.StreamId);
				Result.Added.push_back(Found->second);
			}
		}
		return Result;
	}

	// Signalling thread: whether Receiver is to be announced now, that is whether it has not been
	// announced under its present name yet; from here on it counts as announced. A receiver
	// whose pad came before its description is announced again once the description names it.
	bool TakeAnnouncement(const FReceiverRef& Receiver)
	{
		std::string Name = Receiver->RemoteTrack()->id();
		std::lock_guard Lock(Mutex);
		std::string& Announced = AnnouncedNames[Receiver.Get()];
		if (Announced == Name)
		{
			return false;
		}
		Announced = std::move(Name);
		return true;
	}

	// Streaming thread: the receiver of a pad's SSRC. One no description named yet is made here
	// (bOutNew) and named by the section's stream id (SectionStreamId of the last remote
	// description: a peer that writes a section per stream names it in the section's a=msid), or
	// by the SSRC; a later description that names the SSRC renames it (Apply).
	FReceiverRef FindOrAdd(uint32 Ssrc, std::string (*SectionStreamId)(const std::string&), bool& bOutNew)
	{
		std::lock_guard Lock(Mutex);
		bOutNew = false;
		if (const auto Found = Receivers.find(Ssrc); Found != Receivers.end())
		{
			return Found->second;
		}
		bOutNew = true;
		std::string StreamId = SectionStreamId(RemoteSdp);
		return AddLocked(Ssrc, StreamId.empty() ? std::to_string(Ssrc) : StreamId);
	}

	// Calls Visit(SSRC, receiver) for each receiver whose track has not ended, under the lock.
	template <typename TVisit>
	void ForEachLive(TVisit&& Visit) const
	{
		std::lock_guard Lock(Mutex);
		for (const auto& [Ssrc, Receiver] : Receivers)
		{
			if (!Receiver->RemoteTrack()->IsEnded())
			{
				Visit(Ssrc, Receiver);
			}
		}
	}

	std::vector<TStrongPtr<RtpReceiverInterface>> Live() const
	{
		std::vector<TStrongPtr<RtpReceiverInterface>> Result;
		ForEachLive([&Result](uint32, const FReceiverRef& Receiver) { Result.push_back(Receiver); });
		return Result;
	}

	// Ends every track; answers every receiver, ended ones included.
	std::vector<FReceiverRef> EndAll()
	{
		std::vector<FReceiverRef> Result;
		std::lock_guard Lock(Mutex);
		for (const auto& [Ssrc, Receiver] : Receivers)
		{
			Receiver->RemoteTrack()->End();
			Result.push_back(Receiver);
		}
		return Result;
	}

	std::string LastRemoteSdp() const
	{
		std::lock_guard Lock(Mutex);
		return RemoteSdp;
	}

private:
	FReceiverRef AddLocked(uint32 Ssrc, const std::string& StreamId)
	{
		FReceiverRef Receiver = MakeStrong<TReceiver>(Ssrc, MakeStrong<FTrack>(StreamId));
		FReceiverRef& Slot = Receivers[Ssrc];
		if (Slot)
		{
			AnnouncedNames.erase(Slot.Get());
		}
		Slot = Receiver;
		return Receiver;
	}

	// Signalling thread only.
	std::vector<FAudioSsrcStream> AppliedStreams;
	mutable std::mutex Mutex;
	std::map<uint32, FReceiverRef> Receivers;
	// The name each receiver was last announced under (TakeAnnouncement).
	std::map<const TReceiver*, std::string> AnnouncedNames;
	std::string RemoteSdp;
};
} // namespace LibRtc
