/*
 * Translates between stream ids and participant ids in two ways. The plain wrapper computes the
 * answer each time by Base64 and keeps no mapping. The reserved wrapper looks it up in two maps
 * that mirror each other, built aside by UpdateStreamMapping and swapped in under the lock that
 * the lookups take for reading.
 */
#include "Protocols/MediaService/StreamPoolWrappers.h"

#include "Conferences/Conference.h"
#include "Misc/Base64.h"
#include "String/CharConversion.h"

#include <utility>

namespace LibRtc
{
// Reverses StreamIdFromParticipant: "Ym9i" decodes to the 3 bytes of "bob". An empty or malformed
// id ends in an empty result.
FString FPlainStreamPoolWrapper::ParticipantIdFromStream(const FString& StreamId) const
{
	const int32 Size = Base64GetDecodedSize(*StreamId, StreamId.Len());
	if (Size <= 0)
	{
		return FString();
	}
	TArray<uint8> Bytes;
	// The bytes start uninitialized and are read only after Base64Decode has succeeded.
	Bytes.AddUninitialized(Size);
	if (!Base64Decode(*StreamId, StreamId.Len(), Bytes.GetData(), Size, EBase64Alphabet::Standard))
	{
		return FString();
	}
	for (uint8 Byte : Bytes)
	{
		// A zero byte would cut the id short; no participant id holds one.
		if (Byte == 0)
		{
			return FString();
		}
	}
	return Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Bytes.GetData()), Size);
}

FString FPlainStreamPoolWrapper::StreamIdFromParticipant(const FString& ParticipantId) const
{
	const FWideToUtf8 Utf8(*ParticipantId, ParticipantId.Len());
	return Base64Encode(reinterpret_cast<const uint8*>(Utf8.Get()), Utf8.Length());
}

// Entries without a participant are skipped; bIsOwn is not consulted here.
TArray<FRemoteStream> FPlainStreamPoolWrapper::ListRemoteStreams(const TArray<FVideoStreamEntry>& VideoStreams) const
{
	TArray<FRemoteStream> Streams;
	for (const FVideoStreamEntry& Entry : VideoStreams)
	{
		if (Entry.Participant)
		{
			Streams.Add({StreamIdFromParticipant(Entry.Participant->Id), Media == EStreamMedia::Audio ? Entry.AudioSsrc : Entry.VideoSsrc});
		}
	}
	return Streams;
}

FReservedStreamPoolWrapper::FReservedStreamPoolWrapper(const TArray<int32>& PoolSsrcs)
{
	for (int32 Ssrc : PoolSsrcs)
	{
		PoolStreams.Put(Ssrc, StreamIdOfSsrc(Ssrc));
	}
}

FString FReservedStreamPoolWrapper::StreamIdOfSsrc(int32 Ssrc)
{
	return FString(u"ReservedPoolStream_") + Int32ToString(Ssrc);
}

// Returns a copy, since a reference into the map could dangle as soon as the lock is released and
// an update swaps the maps.
FString FReservedStreamPoolWrapper::ParticipantIdFromStream(const FString& StreamId) const
{
	Lock.ReadLock();
	FString Participant = StreamToParticipant.FindCopy(StreamId);
	Lock.Unlock();
	return Participant;
}

FString FReservedStreamPoolWrapper::StreamIdFromParticipant(const FString& ParticipantId) const
{
	Lock.ReadLock();
	FString Stream = ParticipantToStream.FindCopy(ParticipantId);
	Lock.Unlock();
	return Stream;
}

TArray<FRemoteStream> FReservedStreamPoolWrapper::ListRemoteStreams(const TArray<FVideoStreamEntry>&) const
{
	TArray<FRemoteStream> Streams;
	for (const auto& Entry : PoolStreams)
	{
		// SSRCs are kept signed, so one above 2147483647 is stored negative; the cast restores it,
		// for example -1 becomes 4294967295.
		Streams.Add({Entry.Value, static_cast<uint32>(Entry.Key)});
	}
	return Streams;
}

// Builds both maps aside so that readers are not held up meanwhile. With {1: "a", 2: "a"} visited
// in that order, stream 1 is first given to "a", then removed when stream 2 claims "a", so the two
// maps stay exact inverses.
void FReservedStreamPoolWrapper::UpdateStreamMapping(const THashMap<int32, FString>& Mapping)
{
	THashMap<FString, FString> NewStreamToParticipant;
	THashMap<FString, FString> NewParticipantToStream;
	for (const auto& Entry : Mapping)
	{
		const FString* Stream = PoolStreams.Find(Entry.Key);
		if (!Stream)
		{
			continue;
		}
		// A participant moved to another stream leaves its old one.
		if (const FString* Previous = NewParticipantToStream.Find(Entry.Value))
		{
			NewStreamToParticipant.Remove(*Previous);
		}
		NewStreamToParticipant.Put(*Stream, FString(Entry.Value));
		NewParticipantToStream.Put(Entry.Value, FString(*Stream));
	}
	// Both swaps share one write lock, so no lookup can run between them.
	Lock.WriteLock();
	std::swap(StreamToParticipant, NewStreamToParticipant);
	std::swap(ParticipantToStream, NewParticipantToStream);
	Lock.Unlock();
	// The old maps go here, outside the lock.
}
} // namespace LibRtc
