// FEtEventCache: turns analytics events into the upload payload. Each event is written into a
// growing UTF-8 JSON document the moment it is added; when the document is closed (for an upload,
// or early because the next event would pass MaximumPayloadSize) each event's age is patched in
// and the document waits in a queue until its owner takes it with FlushCache.
//
// Document: {"Events":[E,...]}, no white space; an event is
//   {"EventName":N,"DateOffset":"+hh:mm:ss.mmm" then ,"name":value per default attribute and then
//   per own attribute}
// where a String attribute's value is a JSON string and a JsonFragment's is written unchanged.
// The date offset is the event's age when its document was closed (capped at 23:59:59.000).
//
// Owned by one provider (or telemetry session). Every operation takes the cache's recursive lock,
// so an owner may hold it (Lock) around several calls.
#pragma once

#include "Analytics/EventAttribute.h"
#include "Containers/Array.h"
#include "CoreTypes.h"
#include "String/FString.h"
#include "Templates/Callable.h"

#include <mutex>

class FEtEventCache
{
public:
	// A negative maximum becomes 102400, then "MaximumPayloadSize" of "AnalyticsProviderETEventCache"
	// when configured; a negative preallocation becomes the maximum.
	FEtEventCache(int32 InMaximumPayloadSize = -1, int32 InPreallocatedPayloadSize = -1);

	// Where event times come from: UTC (or any clock) in 100-ns ticks. The default is the calendar
	// clock; an owner whose tests move a clock hands that one.
	void SetClock(TCallable<int64()>&& InUtcTicks);

	void AddToCache(FString EventName, const TArray<FEventAttribute>& Attributes);
	// Events added from now on carry these; events added before keep theirs.
	void SetDefaultEventAttributes(TArray<FEventAttribute> Attributes);
	TArray<FEventAttribute> GetDefaultEventAttributes() const;
	int32 GetDefaultAttributeCount() const;
	FEventAttribute GetDefaultAttribute(int32 Index) const;
	// Whether an open event or a closed document waits.
	bool HasFlushableEvents() const;
	// Closes the open document when it holds events.
	void QueueUpExistingPayloadForFlush();
	// The next document to send, oldest first (closing the open one when nothing else waits); empty
	// when there is none.
	TArray<uint8> FlushCache();

	int32 GetMaximumPayloadSize() const { return MaximumPayloadSize; }
	int32 GetPreallocatedPayloadSize() const { return PreallocatedPayloadSize; }
	int32 GetNumPendingPayloads() const;
	std::recursive_mutex& GetLock() const { return Mutex; }

	// Appends Text as a JSON string in UTF-8: quotes, the escapes of the wire format, and "?" for
	// what UTF-8 cannot hold (a lone surrogate, U+FFFE, U+FFFF).
	static void AppendJsonString(TArray<uint8>& Out, const FString& Text);
	// Appends Text (UTF-16) as UTF-8 with the same replacements, no quoting.
	static void AppendUtf8(TArray<uint8>& Out, const TCHAR* Text, int32 Length);

private:
	struct FCachedEvent
	{
		FString EventName;
		int64 RecordedAt = 0;
		int32 DateOffsetPosition = 0;
		int32 ByteSize = 0;
	};

	void ResetPayload();
	static void AppendAttributeJson(TArray<uint8>& Out, const FEventAttribute& Attribute);
	static int32 EstimateAttributes(const TArray<FEventAttribute>& Attributes);
	int64 NowTicks() const;

	int32 MaximumPayloadSize;
	int32 PreallocatedPayloadSize;
	TArray<FCachedEvent> CachedEvents;
	TArray<uint8> Payload;
	TArray<FEventAttribute> DefaultAttributes;
	TArray<uint8> DefaultAttributesJson;
	TArray<TArray<uint8>> PendingPayloads;
	TCallable<int64()> UtcTicks;
	mutable std::recursive_mutex Mutex;
};
