// The per-medium registries that link channel records to conferences: one instance each for audio,
// data, speech-to-text and video, every one a registry service of its own. Code that holds only a
// conference key (and a participant id) reaches a channel record through them without walking the
// conference record: the audio frame path pushes and pops through the audio registry on the audio
// threads while the game thread adds and removes links.
//
// Ownership: a link holds weak references only and never keeps a channel record alive. AddLink
// hands out an FChannelLinkHandle that removes the link when its last holder lets it go; the
// channel record keeps it, so a link lives as long as its record. A handle holds the registry's
// table strongly: the teardown releases the registries before the conference storage lets go of
// records that still hold handles, and their late removal must find the table alive.
//
// Threads: any thread may call any operation. Changes take the table's write lock, lookups its read
// lock while they copy the value; callers acquire the copied weak references after the lock is
// released.
#pragma once

#include "Channels/ChannelMedia.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "HAL/ReadWriteLock.h"
#include "Logging/LibRtcLog.h"
#include "Registry/ServiceRegistry.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"

#include <utility>

namespace LibRtc
{
class FOutgoingAudioChannel;
class FOutgoingDataChannel;
class FOutgoingVideoChannel;
class FIncomingAudioChannel;

enum class EChannelDirection : int32
{
	// The conference's own channel of the medium; its participant id is empty.
	Outgoing = 0,
	// A participant's channel.
	Incoming = 1,
};

struct FChannelLinkKey
{
	EChannelDirection Direction = EChannelDirection::Outgoing;
	uint64 SessionId = 0;
	uint64 ConferenceId = 0;
	FString ParticipantId;
};

// Links of an own channel. PreviousOwnChannel is filled only while a migration moves the conference
// to a new peer connection: the former own channel, which still takes pushes until it is released.
struct FAudioChannelLink
{
	TWeakRef<FOutgoingAudioChannel> OwnChannel;
	TWeakRef<FOutgoingAudioChannel> PreviousOwnChannel;
	TWeakRef<FIncomingAudioChannel> ParticipantChannel;
};

struct FVideoChannelLink
{
	TWeakRef<FOutgoingVideoChannel> OwnChannel;
	TWeakRef<FOutgoingVideoChannel> PreviousOwnChannel;
};

struct FDataChannelLink
{
	TWeakRef<FOutgoingDataChannel> OwnChannel;
	TWeakRef<FOutgoingDataChannel> PreviousOwnChannel;
};

// The speech-to-text registry is a set of keys: its links carry nothing.
struct FSttChannelLink
{
};
} // namespace LibRtc

// Keys are equal when direction, session and conference are equal and the participant ids are equal
// ignoring ASCII case (two empty ids are equal, buffer or not). The session is compared but not
// hashed: conference ids are unique enough within a process.
template <>
struct TKeyTraits<LibRtc::FChannelLinkKey>
{
	static uint32 Hash(const LibRtc::FChannelLinkKey& Key)
	{
		return MixHash32(MixHash32(static_cast<uint32>(Key.Direction), static_cast<uint32>(Key.ConferenceId)),
			HashStringCaseless(Key.ParticipantId));
	}
	static bool Equals(const LibRtc::FChannelLinkKey& A, const LibRtc::FChannelLinkKey& B)
	{
		return A.Direction == B.Direction && A.SessionId == B.SessionId && A.ConferenceId == B.ConferenceId
			&& TKeyTraits<FString>::Equals(A.ParticipantId, B.ParticipantId);
	}
};

namespace LibRtc
{
// Removes its link when the last strong reference to it goes. Removal goes by key alone: the
// handle removes whatever link holds its key at that moment, and nothing when the key is absent
// (already cleared by RemoveAllLinks).
class FChannelLinkHandle
{
public:
	explicit FChannelLinkHandle(TCallable<void()> InRemoveLink)
		: RemoveLink(std::move(InRemoveLink))
	{
	}
	~FChannelLinkHandle()
	{
		if (RemoveLink.IsSet())
		{
			RemoveLink.Invoke();
		}
	}
	FChannelLinkHandle(const FChannelLinkHandle&) = delete;
	FChannelLinkHandle& operator=(const FChannelLinkHandle&) = delete;

private:
	TCallable<void()> RemoveLink;
};

// What every registry shares, so that the platform's shutdown clears the four alike.
class FChannelLinks
{
public:
	explicit FChannelLinks(EChannelMedia InMedia)
		: Media(InMedia)
	{
	}
	virtual ~FChannelLinks() = default;

	EChannelMedia GetMedia() const { return Media; }
	// Drops every link; handles that still exist stay valid and later remove nothing.
	virtual void RemoveAllLinks() = 0;

private:
	EChannelMedia Media;
};

template <EChannelMedia TMedia>
struct TChannelLinkValue;
template <>
struct TChannelLinkValue<EChannelMedia::Audio>
{
	using Type = FAudioChannelLink;
};
template <>
struct TChannelLinkValue<EChannelMedia::Data>
{
	using Type = FDataChannelLink;
};
template <>
struct TChannelLinkValue<EChannelMedia::Stt>
{
	using Type = FSttChannelLink;
};
template <>
struct TChannelLinkValue<EChannelMedia::Video>
{
	using Type = FVideoChannelLink;
};

// One medium's registry. The speech-to-text one takes no value: its Value arguments default to the
// empty link and FindLink answers set or unset.
template <EChannelMedia TMedia>
class TChannelLinks final : public FChannelLinks
{
public:
	using FValue = typename TChannelLinkValue<TMedia>::Type;

	TChannelLinks()
		: FChannelLinks(TMedia)
		, Table(MakeStrong<FTable>())
	{
	}
	~TChannelLinks() override { RemoveAllQuietly(); }

	// A handle that keeps the new link, or an empty one when a link with an equal key exists: that
	// link and its value stay as they are.
	virtual TStrongPtr<FChannelLinkHandle> AddLink(
		EChannelDirection Direction, uint64 SessionId, uint64 ConferenceId, const FString& ParticipantId, const FValue& Value = FValue())
	{
		FChannelLinkKey Key{Direction, SessionId, ConferenceId, ParticipantId};
		Table->Lock.WriteLock();
		if (Table->Links.Contains(Key))
		{
			Table->Lock.Unlock();
			return TStrongPtr<FChannelLinkHandle>();
		}
		Table->Links.Put(Key, Value);
		Table->Lock.Unlock();
		return MakeStrong<FChannelLinkHandle>([Owner = Table, Key = std::move(Key)]() { Owner->RemoveLink(Key); });
	}

	// True when the link existed and its whole value was replaced (an empty reference in Value
	// empties the stored one); the speech-to-text registry only reports whether the key is there.
	virtual bool UpdateLink(
		EChannelDirection Direction, uint64 SessionId, uint64 ConferenceId, const FString& ParticipantId, const FValue& Value = FValue())
	{
		const FChannelLinkKey Key{Direction, SessionId, ConferenceId, ParticipantId};
		Table->Lock.WriteLock();
		FValue* Stored = Table->Links.Find(Key);
		if (Stored)
		{
			*Stored = Value;
		}
		Table->Lock.Unlock();
		return Stored != nullptr;
	}

	// A copy of the link's value, or nothing.
	virtual TMaybe<FValue> FindLink(EChannelDirection Direction, uint64 SessionId, uint64 ConferenceId, const FString& ParticipantId) const
	{
		return FindByKey(FChannelLinkKey{Direction, SessionId, ConferenceId, ParticipantId});
	}

	// The value of one link of that direction in the conference, whichever participant's: the map's
	// storage order decides, so callers use it only where any link of the conference will do.
	virtual TMaybe<FValue> FindConferenceLink(EChannelDirection Direction, uint64 SessionId, uint64 ConferenceId) const
	{
		TMaybe<FValue> Result;
		Table->Lock.ReadLock();
		for (const auto& Pair : Table->Links)
		{
			if (Pair.Key.Direction == Direction && Pair.Key.SessionId == SessionId && Pair.Key.ConferenceId == ConferenceId)
			{
				Result = Pair.Value;
				break;
			}
		}
		Table->Lock.Unlock();
		return Result;
	}

	void RemoveAllLinks() override
	{
		Table->Lock.WriteLock();
		LogFormatted(GetLog(), ELogLevel::VeryVerbose, ELogCategory::Core, u"The number of channel({0}) links: {1} which are being removed",
			ChannelMediaName(TMedia), Table->Links.Num());
		Table->Links.Clear();
		Table->Lock.Unlock();
	}

private:
	TMaybe<FValue> FindByKey(const FChannelLinkKey& Key) const
	{
		TMaybe<FValue> Result;
		Table->Lock.ReadLock();
		if (const FValue* Stored = Table->Links.Find(Key))
		{
			Result = *Stored;
		}
		Table->Lock.Unlock();
		return Result;
	}

	struct FTable
	{
		void RemoveLink(const FChannelLinkKey& Key)
		{
			Lock.WriteLock();
			Links.Remove(Key);
			Lock.Unlock();
		}

		mutable FReadWriteLock Lock;
		THashMap<FChannelLinkKey, FValue> Links;
	};

	void RemoveAllQuietly()
	{
		Table->Lock.WriteLock();
		Table->Links.Clear();
		Table->Lock.Unlock();
	}

	TStrongPtr<FTable> Table;
};

template <>
void BuildService<FAudioChannelLinks>(TStrongPtr<FAudioChannelLinks>& Slot);
template <>
void BuildService<FDataChannelLinks>(TStrongPtr<FDataChannelLinks>& Slot);
template <>
void BuildService<FSttChannelLinks>(TStrongPtr<FSttChannelLinks>& Slot);
template <>
void BuildService<FVideoChannelLinks>(TStrongPtr<FVideoChannelLinks>& Slot);
} // namespace LibRtc
