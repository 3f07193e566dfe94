// What both messaging components share: the inbound message record every handler receives, the
// messaging interface other components call, the handler tables keyed by message-type pattern, the
// block-list filter settings and the ordered delivery queue that holds messages back while a
// sender's block status is settled and hands them to the ticking thread.
//
// Ticking thread only: the STOMP clients raise their messages there, and handlers always run there,
// from the completion-callback queue, in arrival order.
#pragma once

#include "Containers/Array.h"
#include "Containers/ArrayView.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Platform/ComponentFactory.h"
#include "Platform/PlatformInterface.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"
#include "qnv_common.h"

namespace Zelk::Farlink
{
// A message's payload: the UTF-8 bytes of one JSON value. An inbound payload reaches the handlers as
// the bytes the frame carried (whitespace and escapes as the sender wrote them), in the frame's own
// body, which the payload keeps alive while it waits and while they run; handlers read it with
// ParseJsonUtf8 or a reader that takes the bytes. A payload made from text (an outbound message's)
// holds the text's UTF-8. Every copy holds bytes of its own, so a handler that keeps a copy of the
// message keeps a payload that stays valid.
class FMessagingPayload
{
public:
	FMessagingPayload() = default;
	FMessagingPayload(const FString& Text);
	FMessagingPayload(const TCHAR* Text);
	FMessagingPayload(const FMessagingPayload& Other);
	// A move takes the bytes as they are held (a view stays a view) and leaves Other empty.
	FMessagingPayload(FMessagingPayload&& Other) noexcept;
	FMessagingPayload& operator=(const FMessagingPayload& Other);
	FMessagingPayload& operator=(FMessagingPayload&& Other) noexcept;

	// A payload of Bytes, which lie in Holder's array: it keeps that array alive, unchanged, instead
	// of copying them; a copy of it holds a copy of them.
	static FMessagingPayload Sharing(TArrayView<const uint8> Bytes, TStrongPtr<const TArray<uint8>> Holder);

	TArrayView<const uint8> GetBytes() const { return Bytes; }
	bool IsEmpty() const { return Bytes.IsEmpty(); }
	// The bytes as text (for the outbound body, which is written as text).
	FString ToText() const;

private:
	TArray<uint8> Owned;
	TStrongPtr<const TArray<uint8>> Shared;
	TArrayView<const uint8> Bytes;
};

// One inbound (or outbound) message. The two ids are handles of the channel's kind: product users
// on the product-user channel; on the account channel the sender is empty and the recipient is the
// local Zelk account.
struct FMessagingMessage
{
	void* FromId = nullptr;
	void* ToId = nullptr;
	FString MessageType;
	FMessagingPayload Payload;
	// Unset while the sender's block status is being checked.
	TMaybe<bool> Blocked;
	// The frame carried the trusted-source header.
	bool bTrusted = false;

	QNV_ProductUserId FromProductUser() const { return static_cast<QNV_ProductUserId>(FromId); }
	QNV_ProductUserId ToProductUser() const { return static_cast<QNV_ProductUserId>(ToId); }
	QNV_ZelkAccountId ToAccount() const { return static_cast<QNV_ZelkAccountId>(ToId); }
};

using FMessagingHandler = TCallable<void(const FMessagingMessage&)>;

// The messaging interface of both components. UserId is a product user for the product-user
// component and a Zelk account for the account component. Handler ids come from the process-wide
// notification-id counter and are never 0.
class FMessagingComponent : public IComponent
{
public:
	virtual bool IsUserConnected(void* UserId) const = 0;
	virtual bool SendMessage(const FMessagingMessage& Message) = 0;
	virtual uint64 AddMessageHandler(void* UserId, const FString& MessageTypePattern, FMessagingHandler Handler) = 0;
	// Sets *HandlerId to 0 when it answers true.
	virtual bool RemoveMessageHandler(uint64* HandlerId) = 0;
};

// Handlers by message-type pattern ("*" and "?" allowed, compared ignoring ASCII case), each
// pattern's handlers sorted by id. The patterns live in a shared block that a change replaces with
// a changed copy: a delivery holds the block it started with, so handlers may add and remove
// handlers while it runs, and a message costs no copy of the table. The block also indexes its
// patterns (plain ones by the map itself, the others by the fixed text before their first
// wildcard), so a message tries only the patterns that can match its type, not every one.
class FMessageHandlerTable
{
public:
	struct FEntry
	{
		uint64 Id = 0;
		FMessagingHandler Handler;
	};

	// Takes a new id from the notification-id counter and returns it.
	uint64 Add(const FString& Pattern, FMessagingHandler Handler);
	// Whether an entry of the id was removed; a pattern left without handlers goes with it.
	bool Remove(uint64 Id);
	bool IsEmpty() const { return !Patterns || Patterns->Map.Num() == 0; }
	int32 NumPatterns() const { return Patterns ? Patterns->Map.Num() : 0; }

	// Calls, on the table as it is when the call begins (handlers may add and remove handlers),
	// every handler of every pattern the message's type matches, pattern by pattern in table order
	// and by id within one.
	static void Deliver(const FMessageHandlerTable& Table, const FMessagingMessage& Message);

private:
	using FPatternMap = THashMap<FString, TArray<FEntry>>;

	// One published block: the patterns and their index, never changed once published.
	struct FPatterns
	{
		FPatternMap Map;
		// Patterns other than plain text, by the caseless fixed text before their first wildcard
		// (empty for those that start with one: Unprefixed), as slots of Map.
		THashMap<FString, TArray<int32>> ByPrefix;
		// The distinct lengths of the keys of ByPrefix, ascending.
		TArray<int32> PrefixLengths;
		TArray<int32> Unprefixed;

		// Builds the index from Map.
		void Reindex();
	};

	// A copy of the patterns for a change; the current block is never changed. The caller changes
	// the copy's Map and then indexes it.
	FPatternMap& Edit();

	TStrongPtr<FPatterns> Patterns;
};

// The message types whose senders are checked against the block list before delivery.
struct FBlocklistFilterConfig
{
	// Empty entries are removed when the configuration is read.
	TArray<FString> BlocklistMessageTypeFilters;
	// A message whose sender's block status stays undecided is dropped rather than delivered.
	bool bDropMessagesIfUnknownBlocklistStatus = false;

	// Whether the type equals or matches one of the filters, ignoring ASCII case.
	bool Matches(const FString& MessageType) const;
};

// Keeps arrival order while senders are checked: every message takes a sequence number, waits in
// Pending, and leaves only once every earlier message's status is known. Messages that need no
// check are dispatched by one callable posted to the completion-callback queue per tick. The
// callables the queue posts hold a weak reference to its liveness token and do nothing once the
// queue (or its owner's reset) is gone.
class FMessageDeliveryQueue
{
public:
	using FDeliver = TCallable<void(const FMessagingMessage&, bool)>;
	using FOnBlocked = TCallable<void(const FMessagingMessage&)>;

	FMessageDeliveryQueue();
	~FMessageDeliveryQueue();
	FMessageDeliveryQueue(const FMessageDeliveryQueue&) = delete;
	FMessageDeliveryQueue& operator=(const FMessageDeliveryQueue&) = delete;

	void Setup(const TWeakRef<IPlatformInterface>& InPlatform, const TStrongPtr<FBlocklistFilterConfig>& InFilter, FDeliver InDeliver,
		FOnBlocked InOnBlocked);
	// Drops what is pending and cuts off every callable posted so far.
	void Reset();

	// Record.Blocked decides: set, it leaves in order as it is; unset, its sender (FromId) is checked
	// against the block list of the recipient's account (RecipientAccount).
	// The payload waits as it is: it holds its bytes (the frame's body it shares, or its own).
	void Enqueue(FMessagingMessage&& Record, QNV_ZelkAccountId RecipientAccount = nullptr);
	void DispatchReady();

	int32 NumPending() const { return Pending.Num(); }

private:
	struct FPendingMessage
	{
		uint64 Sequence = 0;
		FMessagingMessage Message;
	};
	struct FLiveness
	{
		FMessageDeliveryQueue* Queue = nullptr;
	};

	void PostDispatch();
	void CheckSenderBlocked(uint64 Sequence, QNV_ZelkAccountId RecipientAccount, QNV_ProductUserId Sender);
	void OnBlockStatus(uint64 Sequence, bool bBlocked);

	TStrongPtr<FLiveness> Liveness;
	TWeakRef<IPlatformInterface> Platform;
	TStrongPtr<FBlocklistFilterConfig> Filter;
	FDeliver Deliver;
	FOnBlocked OnBlocked;
	uint64 NextSequence = 0;
	TArray<FPendingMessage> Pending;
	bool bDispatchPosted = false;
};
} // namespace Zelk::Farlink
