/*
 * Routes incoming messages to the handlers whose type patterns match, and holds messages back in
 * arrival order until it is known whether their sender is blocked. The queue numbers each message,
 * looks up the block status where the message has none, and lets messages out only from the front,
 * so a later one never overtakes an undecided one. The handler table replaces its pattern block on
 * each change, so a delivery under way keeps reading the block it started with. Posted callbacks
 * hold a weak liveness token instead of the queue, which may be reset or destroyed before they
 * run.
 */
#include "Messaging/MessagingTypes.h"

#include "AccountUtil.h"
#include "Async/PostedCompletions.h"
#include "Misc/AccountIdRegistry.h"
#include "Platform/NotifyRegistry.h"
#include "String/CharConversion.h"
#include "String/GenericWidePlatformString.h"
#include "String/StringView.h"
#include "Hash/KeyHash.h"

#include <algorithm>
#include <utility>

namespace Zelk::Farlink
{
namespace
{
// Has to cover the units MatchWildcard treats as wildcards: a pattern with one missed here would
// be indexed as plain text and found only by a type spelled the same.
bool IsWildcardUnit(TCHAR Unit)
{
	return Unit == u'*' || Unit == u'?';
}

// The slots a message's type may match: a few, held without a heap block unless there are many.
class FSlotList
{
public:
	void Add(int32 Slot)
	{
		if (!bSpilled && Count < InlineCount)
		{
			Inline[Count++] = Slot;
			return;
		}
		if (!bSpilled)
		{
			// The 17th slot comes here: the 16 inline ones move to the array first, because Data()
			// returns one store or the other, never both.
			Spilled.Append(Inline, Count);
			bSpilled = true;
		}
		Spilled.Add(Slot);
		++Count;
	}
	void Append(const TArray<int32>& Slots)
	{
		for (const int32 Slot : Slots)
		{
			Add(Slot);
		}
	}
	// Call this after the last Add. It shrinks Count but not Spilled, so a slot added afterwards
	// to a spilled list would land beyond the counted range.
	void SortUnique()
	{
		int32* First = Data();
		std::sort(First, First + Count);
		Count = static_cast<int32>(std::unique(First, First + Count) - First);
	}
	const int32* begin() const { return const_cast<FSlotList*>(this)->Data(); }
	const int32* end() const { return begin() + Count; }

private:
	static constexpr int32 InlineCount = 16;

	int32* Data() { return bSpilled ? Spilled.GetData() : Inline; }

	int32 Inline[InlineCount];
	int32 Count = 0;
	bool bSpilled = false;
	TArray<int32> Spilled;
};
} // namespace

FMessagingPayload::FMessagingPayload(const FString& Text)
	: FMessagingPayload(*Text)
{
}

FMessagingPayload::FMessagingPayload(const TCHAR* Text)
{
	const FWideToUtf8 Utf8(Text);
	Owned.Append(reinterpret_cast<const uint8*>(Utf8.Get()), Utf8.Length());
	// Bytes is only a view, so it has to be set again whenever Owned gets a new block.
	Bytes = Owned;
}

FMessagingPayload::FMessagingPayload(const FMessagingPayload& Other)
{
	*this = Other;
}

FMessagingPayload& FMessagingPayload::operator=(const FMessagingPayload& Other)
{
	if (this != &Other)
	{
		// The bytes are copied before Owned and Shared are replaced, since Other may be viewing
		// memory that this payload keeps alive. The copy owns its bytes even when Other only
		// shares them.
		TArray<uint8> Copy;
		Copy.Append(Other.Bytes.GetData(), Other.Bytes.Num());
		Owned = std::move(Copy);
		Shared = nullptr;
		Bytes = Owned;
	}
	return *this;
}

FMessagingPayload::FMessagingPayload(FMessagingPayload&& Other) noexcept
	: Owned(std::move(Other.Owned))
	, Shared(std::move(Other.Shared))
	, Bytes(Other.Bytes)
{
	// The moved-from payload no longer holds the bytes, so its view is emptied too. The new view
	// relies on the move handing over the array's block at the same address.
	Other.Bytes = TArrayView<const uint8>();
}

FMessagingPayload& FMessagingPayload::operator=(FMessagingPayload&& Other) noexcept
{
	if (this != &Other)
	{
		Owned = std::move(Other.Owned);
		Shared = std::move(Other.Shared);
		Bytes = Other.Bytes;
		Other.Bytes = TArrayView<const uint8>();
	}
	return *this;
}

// Nothing is copied: InBytes must lie in memory that Holder keeps alive, such as one member inside
// a larger received body.
FMessagingPayload FMessagingPayload::Sharing(TArrayView<const uint8> InBytes, TStrongPtr<const TArray<uint8>> Holder)
{
	FMessagingPayload Payload;
	Payload.Shared = std::move(Holder);
	Payload.Bytes = InBytes;
	return Payload;
}

FString FMessagingPayload::ToText() const
{
	return Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Bytes.GetData()), Bytes.Num());
}

// Copies the block even when nobody else holds it, and leaves the old one untouched for deliveries
// that pinned it. Only the map is copied, so the caller must run Reindex after its change, and
// references into the old map may dangle.
FMessageHandlerTable::FPatternMap& FMessageHandlerTable::Edit()
{
	TStrongPtr<FPatterns> Copy = MakeStrong<FPatterns>();
	if (Patterns)
	{
		Copy->Map = Patterns->Map;
	}
	Patterns = std::move(Copy);
	return Patterns->Map;
}

// Files each pattern by the fixed text before its first wildcard, so that Deliver tests few of
// them. "game.*" has 5 fixed units: its slot goes under "game." and 5 joins PrefixLengths, while
// "*.count" has none and goes to Unprefixed. The stored slot numbers hold only for the map as it
// is now.
void FMessageHandlerTable::FPatterns::Reindex()
{
	ByPrefix = THashMap<FString, TArray<int32>>();
	PrefixLengths.Reset();
	Unprefixed.Reset();
	for (auto It = Map.IterateSlots(); It; ++It)
	{
		const FString& Pattern = (*It).Key;
		// A pattern is matched as the text before its first NUL unit, as MatchWildcard reads it.
		const int32 Length = WideStringLength(*Pattern);
		int32 Fixed = 0;
		while (Fixed < Length && !IsWildcardUnit(Pattern[Fixed]))
		{
			++Fixed;
		}
		if (Fixed == Length && Length == Pattern.Len())
		{
			// Plain text: found by the map's own caseless lookup of the type.
			continue;
		}
		if (Fixed == 0)
		{
			Unprefixed.Add(It.GetSlotIndex());
			continue;
		}
		ByPrefix.GetOrInsert(FString(*Pattern, Fixed))->Add(It.GetSlotIndex());
		if (!PrefixLengths.Contains(Fixed))
		{
			PrefixLengths.Add(Fixed);
		}
	}
	// Ascending order lets Deliver stop at the first length greater than the type's.
	std::sort(PrefixLengths.begin(), PrefixLengths.end());
}

uint64 FMessageHandlerTable::Add(const FString& Pattern, FMessagingHandler Handler)
{
	TArray<FEntry>* Entries = Edit().GetOrInsert(Pattern);
	const uint64 Id = NewNotificationId();
	int32 Index = Entries->Num();
	// Keeps entries ascending by id, which Remove's binary search needs and which also sets the
	// order of calls within a pattern.
	while (Index > 0 && (*Entries)[Index - 1].Id > Id)
	{
		--Index;
	}
	Entries->Insert(FEntry{Id, std::move(Handler)}, Index);
	Patterns->Reindex();
	return Id;
}

bool FMessageHandlerTable::Remove(uint64 Id)
{
	if (!Patterns)
	{
		return false;
	}
	const auto Position = [Id](const TArray<FEntry>& Entries) {
		return static_cast<int32>(
			std::lower_bound(Entries.begin(), Entries.end(), Id, [](const FEntry& Entry, uint64 Wanted) { return Entry.Id < Wanted; })
			- Entries.begin());
	};
	for (const auto& Pattern : Patterns->Map)
	{
		const int32 Low = Position(Pattern.Value);
		if (Low < Pattern.Value.Num() && Pattern.Value[Low].Id == Id)
		{
			// The key is copied because Edit may release the block that Pattern refers to. Low
			// still fits the copied entries, and the loop must end here, as the map it walks may
			// be gone.
			const FString Key = Pattern.Key;
			FPatternMap& Changed = Edit();
			TArray<FEntry>& Entries = *Changed.Find(Key);
			Entries.RemoveAt(Low);
			if (Entries.Num() == 0)
			{
				Changed.Remove(Key);
			}
			Patterns->Reindex();
			return true;
		}
	}
	return false;
}

// Table is read once, for the pin, so handlers may add or remove handlers meanwhile. One removed
// by an earlier handler still gets this message; one added gets only later messages.
void FMessageHandlerTable::Deliver(const FMessageHandlerTable& Table, const FMessagingMessage& Message)
{
	// The block as it is now stays alive and unchanged through every handler's call.
	const TStrongPtr<FPatterns> Pinned = Table.Patterns;
	if (!Pinned)
	{
		return;
	}
	const FPatterns& Block = *Pinned;
	const FString& Type = Message.MessageType;

	// The patterns that can match: the plain one equal to the type, those whose fixed text
	// begins the type, and those that begin with a wildcard. Each is then matched in full.
	FSlotList Candidates;
	const int32 Plain = Block.Map.FindSlot(Type);
	if (Plain != -1)
	{
		Candidates.Add(Plain);
	}
	for (const int32 Length : Block.PrefixLengths)
	{
		if (Length > Type.Len())
		{
			break;
		}
		const FStringView Start(*Type, Length);
		// Looks the prefix up by a view, without building a string for each length; the view must
		// hash as the stored key does.
		const int32 Slot = Block.ByPrefix.FindSlotByHashAs(TKeyTraits<FString>::Hash(Start), Start);
		if (Slot != -1)
		{
			Candidates.Append(Block.ByPrefix[Slot].Value);
		}
	}
	Candidates.Append(Block.Unprefixed);
	// Table order is slot order; a pattern holding a NUL unit may come both ways.
	Candidates.SortUnique();

	for (const int32 Slot : Candidates)
	{
		const auto& Pattern = Block.Map[Slot];
		// The index only narrows the choice: for the type "game.count", "game.*x" is a candidate
		// by its prefix but fails here.
		if (!Type.MatchWildcard(*Pattern.Key))
		{
			continue;
		}
		for (const FEntry& Entry : Pattern.Value)
		{
			if (Entry.Handler.IsSet())
			{
				Entry.Handler.Invoke(Message);
			}
		}
	}
}

bool FBlocklistFilterConfig::Matches(const FString& MessageType) const
{
	for (const FString& Filter : BlocklistMessageTypeFilters)
	{
		// An empty filter is skipped, so it blocks nothing, not even an empty type.
		if (!Filter.IsEmpty() && MessageType.MatchWildcard(*Filter))
		{
			return true;
		}
	}
	return false;
}

FMessageDeliveryQueue::FMessageDeliveryQueue()
{
	Reset();
}

FMessageDeliveryQueue::~FMessageDeliveryQueue()
{
	// A DispatchReady further up the stack holds the token strongly, so letting go of it is not
	// enough: the null pointer tells that loop to stop.
	Liveness->Queue = nullptr;
}

void FMessageDeliveryQueue::Setup(const TWeakRef<IPlatformInterface>& InPlatform, const TStrongPtr<FBlocklistFilterConfig>& InFilter,
	FDeliver InDeliver, FOnBlocked InOnBlocked)
{
	Platform = InPlatform;
	Filter = InFilter;
	Deliver = std::move(InDeliver);
	OnBlocked = std::move(InOnBlocked);
}

void FMessageDeliveryQueue::Reset()
{
	if (Liveness)
	{
		// Cuts off callbacks already posted and any dispatch loop still running, so messages from
		// before the reset are not delivered.
		Liveness->Queue = nullptr;
	}
	Liveness = MakeStrong<FLiveness>();
	Liveness->Queue = this;
	Pending.Reset();
	bDispatchPosted = false;
}

void FMessageDeliveryQueue::Enqueue(FMessagingMessage&& Record, QNV_ZelkAccountId RecipientAccount)
{
	// Numbers only grow, also across Reset, which keeps Pending sorted for the search in
	// OnBlockStatus.
	const uint64 Sequence = NextSequence++;
	const bool bCheck = !Record.Blocked.HasValue();
	// Has to be read before Record is moved into Pending.
	const QNV_ProductUserId Sender = Record.FromProductUser();
	Pending.Add(FPendingMessage{Sequence, std::move(Record)});
	if (bCheck)
	{
		// The check's answer runs the dispatch; until then every later message waits behind it.
		bDispatchPosted = true;
		CheckSenderBlocked(Sequence, RecipientAccount, Sender);
	}
	else if (!bDispatchPosted)
	{
		bDispatchPosted = true;
		PostDispatch();
	}
}

void FMessageDeliveryQueue::PostDispatch()
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	if (!Pinned)
	{
		return;
	}
	PostToCallbackQueue(*Pinned, [Weak = TWeakRef<FLiveness>(Liveness)]() {
		if (const TStrongPtr<FLiveness> Live = Weak.Acquire(); Live && Live->Queue)
		{
			Live->Queue->DispatchReady();
		}
	});
}

// Asks in two stages: first the friends component, through the sender's Zelk account, then the
// integrated platforms if there are any. The callbacks capture values and weak references, never
// the queue itself.
void FMessageDeliveryQueue::CheckSenderBlocked(uint64 Sequence, QNV_ZelkAccountId RecipientAccount, QNV_ProductUserId Sender)
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	if (!Pinned)
	{
		return;
	}
	const bool bDropUndecided = Filter && Filter->bDropMessagesIfUnknownBlocklistStatus;
	const TWeakRef<FLiveness> Weak(Liveness);
	const TWeakRef<IPlatformInterface> WeakPlatform(Pinned);
	// Every answer reaches the queue through the completion-callback queue, also one the resolution
	// gives inside the call.
	const auto Answer = [Weak, WeakPlatform](uint64 AnsweredSequence, bool bBlocked) {
		const TStrongPtr<IPlatformInterface> Owner = WeakPlatform.Acquire();
		if (!Owner)
		{
			return;
		}
		PostToCallbackQueue(*Owner, [Weak, AnsweredSequence, bBlocked]() {
			if (const TStrongPtr<FLiveness> Live = Weak.Acquire(); Live && Live->Queue)
			{
				Live->Queue->OnBlockStatus(AnsweredSequence, bBlocked);
			}
		});
	};
	FAccountUtil::ResolveToZelkAccount(Pinned, Sender,
		[Answer, WeakPlatform, Sequence, RecipientAccount, Sender, bDropUndecided](FZelkAccountOrResult Resolved) {
		const TStrongPtr<IPlatformInterface> Owner = WeakPlatform.Acquire();
		if (!Owner)
		{
			return;
		}
		// Stays true when the account does not resolve, there is no friends component, or it has
		// no block status to give.
		bool bUndecided = true;
		const QNV_ZelkAccountId* SenderAccount = Resolved.GetIf<0>();
		if (SenderAccount && IsValidZelkAccountId(*SenderAccount))
		{
			const TStrongPtr<IComponent> FriendsComponent = Owner->GetFriends();
			const IFriendsComponent* Friends = dynamic_cast<const IFriendsComponent*>(FriendsComponent.Get());
			const TMaybe<bool> Blocked = Friends ? Friends->IsBlocked(RecipientAccount, *SenderAccount) : TMaybe<bool>();
			if (Blocked.HasValue() && Blocked.Get())
			{
				Answer(Sequence, true);
				return;
			}
			bUndecided = !Blocked.HasValue();
		}
		if (Owner->GetIntegratedPlatforms().Num() == 0)
		{
			// A sender known not to be blocked gives false whatever the setting; an undecided one
			// counts as blocked only if the filter, read when the check began, says to drop.
			Answer(Sequence, bUndecided && bDropUndecided);
			return;
		}
		// No integrated platform of this system offers a block query: an account found there is
		// not blocked; only a failed resolution other than "not found" counts as blocked.
		FAccountUtil::ResolveToIntegratedPlatformAccount(Owner, FAccountUniqueId(Sender), TMaybe<FInternedName>(),
			[Answer, Sequence](FIntegratedAccountOrResult Integrated) {
			const QNV_EResult* Failure = Integrated.GetIf<1>();
			Answer(Sequence, Failure && *Failure != QNV_NotFound);
		});
	});
}

void FMessageDeliveryQueue::OnBlockStatus(uint64 Sequence, bool bBlocked)
{
	const int32 Low = static_cast<int32>(std::lower_bound(Pending.begin(), Pending.end(), Sequence,
											 [](const auto& Entry, uint64 Wanted) { return Entry.Sequence < Wanted; })
		- Pending.begin());
	if (Low < Pending.Num() && Pending[Low].Sequence == Sequence)
	{
		Pending[Low].Message.Blocked = bBlocked;
	}
	// Runs even if this message is not at the front: an answer for the second while the first is
	// undecided releases nothing, and the first one's answer then releases both.
	DispatchReady();
}

void FMessageDeliveryQueue::DispatchReady()
{
	bDispatchPosted = false;
	int32 Ready = 0;
	// Stops at the first undecided message: of decided, undecided, decided, only the first leaves.
	while (Ready < Pending.Num() && Pending[Ready].Message.Blocked.HasValue())
	{
		++Ready;
	}
	if (Ready == 0)
	{
		return;
	}
	// The batch leaves Pending before any handler runs, because a handler may enqueue or reset and
	// so change the array.
	TArray<FPendingMessage> Leaving;
	Leaving.Reserve(Ready);
	for (int32 Index = 0; Index < Ready; ++Index)
	{
		Leaving.Add(std::move(Pending[Index]));
	}
	// The queue's room stays for the next batch.
	Pending.RemoveAt(0, Ready, false);
	// A handler may release the owner (and this queue with it): the liveness token says when to stop.
	const TStrongPtr<FLiveness> Live = Liveness;
	for (FPendingMessage& Entry : Leaving)
	{
		if (!Live->Queue)
		{
			return;
		}
		// A blocked message goes to OnBlocked alone, and is dropped silently when that is not set.
		if (Entry.Message.Blocked.Get())
		{
			if (OnBlocked.IsSet())
			{
				OnBlocked.Invoke(Entry.Message);
			}
		}
		else if (Deliver.IsSet())
		{
			Deliver.Invoke(Entry.Message, Entry.Message.bTrusted);
		}
	}
}
} // namespace Zelk::Farlink
