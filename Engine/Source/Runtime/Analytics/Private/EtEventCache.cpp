/*
 * Keeps one open JSON document that is complete between calls: each added event cuts off the
 * closing "]}", writes its own text and puts the ending back. A record beside the bytes holds the
 * event's time, its size and the position of its date offset, which gets its real value when the
 * document closes. Closed documents join the back of a queue and FlushCache takes them from the
 * front, closing the open one only when the queue is empty. The lock is recursive because adding
 * and flushing call QueueUpExistingPayloadForFlush while they hold it.
 */
#include "EtEventCache.h"

#include "Logging/CoreLogChannels.h"
#include "Misc/CalendarTime.h"
#include "Misc/ConfigCache.h"
#include "Misc/SdkClock.h"

#include <cstring>
#include <utility>

namespace
{
constexpr int32 DefaultMaximumPayloadSize = 102400;
constexpr char EmptyDocument[] = "{\"Events\":[]}";
constexpr char DateOffsetPlaceholder[] = "+00:00:00.000";
constexpr int32 DateOffsetLength = 13;

void AppendAscii(TArray<uint8>& Out, const char* Text)
{
	Out.Append(reinterpret_cast<const uint8*>(Text), static_cast<int32>(std::strlen(Text)));
}

// Writes one to four UTF-8 bytes by range: U+00E9 becomes C3 A9. Surrogates are not checked here,
// so AppendUtf8 must pair or replace them first.
void AppendCodePoint(TArray<uint8>& Out, uint32 CodePoint)
{
	if (CodePoint < 0x80)
	{
		Out.Add(static_cast<uint8>(CodePoint));
	}
	else if (CodePoint < 0x800)
	{
		Out.Add(static_cast<uint8>(0xC0 | (CodePoint >> 6)));
		Out.Add(static_cast<uint8>(0x80 | (CodePoint & 0x3F)));
	}
	else if (CodePoint < 0x10000)
	{
		Out.Add(static_cast<uint8>(0xE0 | (CodePoint >> 12)));
		Out.Add(static_cast<uint8>(0x80 | ((CodePoint >> 6) & 0x3F)));
		Out.Add(static_cast<uint8>(0x80 | (CodePoint & 0x3F)));
	}
	else
	{
		Out.Add(static_cast<uint8>(0xF0 | (CodePoint >> 18)));
		Out.Add(static_cast<uint8>(0x80 | ((CodePoint >> 12) & 0x3F)));
		Out.Add(static_cast<uint8>(0x80 | ((CodePoint >> 6) & 0x3F)));
		Out.Add(static_cast<uint8>(0x80 | (CodePoint & 0x3F)));
	}
}
} // namespace

FEtEventCache::FEtEventCache(int32 InMaximumPayloadSize, int32 InPreallocatedPayloadSize)
	: MaximumPayloadSize(InMaximumPayloadSize)
	, PreallocatedPayloadSize(InPreallocatedPayloadSize)
{
	// Only negative sizes are replaced. A maximum of 0 stays 0 and makes each event close the one
	// before it, giving one event per document.
	if (MaximumPayloadSize < 0)
	{
		MaximumPayloadSize = DefaultMaximumPayloadSize;
		if (GConfig)
		{
			GConfig->GetInt(u"AnalyticsProviderETEventCache", u"MaximumPayloadSize", MaximumPayloadSize);
		}
	}
	if (PreallocatedPayloadSize < 0)
	{
		PreallocatedPayloadSize = MaximumPayloadSize;
	}
	CachedEvents.Reserve(100);
	PendingPayloads.Reserve(4);
	ResetPayload();
}

void FEtEventCache::SetClock(TCallable<int64()>&& InUtcTicks)
{
	std::lock_guard<std::recursive_mutex> Lock(Mutex);
	// Ages are differences between two readings, so set the clock before adding events; those
	// already cached keep times from the old one.
	UtcTicks = std::move(InUtcTicks);
}

int64 FEtEventCache::NowTicks() const
{
	return UtcTicks.IsSet() ? UtcTicks.Invoke() : FCalendarTime::UtcNow().GetTicks();
}

// Assigns a new array because the old one may have been moved into the queue. The default maximum
// reserves 102400 * 12 / 10 + 14 = 122894 bytes; the product is taken in 64 bits so that a large
// size does not overflow before the division.
void FEtEventCache::ResetPayload()
{
	Payload = TArray<uint8>();
	// Room for the usual document, so that adding events seldom moves it.
	Payload.Reserve(static_cast<int32>(static_cast<int64>(PreallocatedPayloadSize) * 12 / 10) + static_cast<int32>(sizeof(EmptyDocument)));
	AppendAscii(Payload, EmptyDocument);
}

void FEtEventCache::AppendUtf8(TArray<uint8>& Out, const TCHAR* Text, int32 Length)
{
	for (int32 Index = 0; Index < Length; ++Index)
	{
		const uint32 Unit = static_cast<uint16>(Text[Index]);
		if (Unit >= 0xD800 && Unit <= 0xDBFF)
		{
			// A high surrogate at the end of the range reads 0 as its partner and becomes "?".
			// D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600, and the extra step of Index
			// consumes the second unit.
			const uint32 Next = Index + 1 < Length ? static_cast<uint16>(Text[Index + 1]) : 0;
			if (Next >= 0xDC00 && Next <= 0xDFFF)
			{
				AppendCodePoint(Out, 0x10000 + ((Unit - 0xD800) << 10) + (Next - 0xDC00));
				++Index;
				continue;
			}
			Out.Add('?');
			continue;
		}
		if ((Unit >= 0xDC00 && Unit <= 0xDFFF) || Unit == 0xFFFE || Unit == 0xFFFF)
		{
			Out.Add('?');
			continue;
		}
		AppendCodePoint(Out, Unit);
	}
}

void FEtEventCache::AppendJsonString(TArray<uint8>& Out, const FString& Text)
{
	Out.Add('"');
	const TCHAR* Units = *Text;
	const int32 Length = Text.Len();
	int32 RunStart = 0;
	for (int32 Index = 0; Index < Length; ++Index)
	{
		const TCHAR Unit = Units[Index];
		// Plain text is copied in runs that end at a character needing an escape. Those are all
		// ASCII, so a run never splits a surrogate pair.
		if (Unit >= 0x20 && Unit != u'"' && Unit != u'\\')
		{
			continue;
		}
		AppendUtf8(Out, Units + RunStart, Index - RunStart);
		RunStart = Index + 1;
		switch (Unit)
		{
		case u'\b':
			AppendAscii(Out, "\\b");
			break;
		case u'\t':
			AppendAscii(Out, "\\t");
			break;
		case u'\n':
			AppendAscii(Out, "\\n");
			break;
		case u'\f':
			AppendAscii(Out, "\\f");
			break;
		case u'\r':
			AppendAscii(Out, "\\r");
			break;
		case u'"':
			AppendAscii(Out, "\\\"");
			break;
		case u'\\':
			AppendAscii(Out, "\\\\");
			break;
		default:
		{
			static const char Hex[] = "0123456789abcdef";
			const char Escape[7] = {'\\', 'u', '0', '0', Hex[(Unit >> 4) & 0xF], Hex[Unit & 0xF], 0};
			AppendAscii(Out, Escape);
			break;
		}
		}
	}
	AppendUtf8(Out, Units + RunStart, Length - RunStart);
	Out.Add('"');
}

// The leading comma is unconditional because "EventName" and "DateOffset" come before any
// attribute. A fragment is not checked or escaped, so its creator must supply valid JSON.
void FEtEventCache::AppendAttributeJson(TArray<uint8>& Out, const FEventAttribute& Attribute)
{
	Out.Add(',');
	AppendJsonString(Out, Attribute.Name);
	Out.Add(':');
	if (Attribute.Kind == EEventAttributeKind::String)
	{
		AppendJsonString(Out, Attribute.Value);
	}
	else
	{
		AppendUtf8(Out, *Attribute.Value, Attribute.Value.Len());
	}
}

int32 FEtEventCache::EstimateAttributes(const TArray<FEventAttribute>& Attributes)
{
	int32 Estimate = 0;
	for (const FEventAttribute& Attribute : Attributes)
	{
		// The 4 covers the comma, the colon and the name's quotes, the 2 a string's quotes: a="b"
		// counts 1 + 1 + 4 + 2 = 8. Lengths are UTF-16 units, so escapes and multi-byte characters
		// make the real text longer.
		Estimate += Attribute.Value.Len() + Attribute.Name.Len() + 4 + (Attribute.Kind == EEventAttributeKind::String ? 2 : 0);
	}
	return Estimate;
}

void FEtEventCache::AddToCache(FString EventName, const TArray<FEventAttribute>& Attributes)
{
	std::lock_guard<std::recursive_mutex> Lock(Mutex);
	// 46 is the fixed text of an event: 13 for the opening with its key, 2 name quotes, 15 up to
	// the offset, 13 for the offset, its closing quote, the brace and a separating comma.
	const int32 Estimate = DefaultAttributesJson.Num() + EstimateAttributes(Attributes) + EventName.Len() + 46;
	if (static_cast<int64>(MaximumPayloadSize) < static_cast<int64>(Payload.Num()) + static_cast<int64>(Estimate) * 11 / 10)
	{
		QNV_LOG(LogAnalytics, VeryVerbose,
			u"AddToCache for event (%s) may overflow MaximumPayloadSize (%d). Payload is currently (%d) bytes, and event will use an estimated (%d) bytes. Queuing up existing payload for flush before adding this event.",
			*EventName, MaximumPayloadSize, Payload.Num(), Estimate);
		// Does nothing when no event is open, so an event larger than the maximum is still
		// accepted and gets a document to itself.
		QueueUpExistingPayloadForFlush();
	}
	const int32 StartLength = Payload.Num();
	Payload.Reserve(StartLength + Estimate + 10);
	// Off comes the closing "]}"; it goes back on after the event.
	Payload.SetNum(StartLength - 2, false);
	if (!CachedEvents.IsEmpty())
	{
		Payload.Add(',');
	}
	AppendAscii(Payload, "{\"EventName\":");
	AppendJsonString(Payload, EventName);
	AppendAscii(Payload, ",\"DateOffset\":\"");
	// An index rather than a pointer, since later appends may move the buffer. They write only
	// behind this event, so the index holds until the document closes.
	const int32 DateOffsetPosition = Payload.Num();
	AppendAscii(Payload, DateOffsetPlaceholder);
	Payload.Add('"');
	Payload.Append(DefaultAttributesJson);
	for (const FEventAttribute& Attribute : Attributes)
	{
		AppendAttributeJson(Payload, Attribute);
	}
	AppendAscii(Payload, "}]}");
	FCachedEvent Entry;
	Entry.EventName = std::move(EventName);
	Entry.RecordedAt = NowTicks();
	Entry.DateOffsetPosition = DateOffsetPosition;
	Entry.ByteSize = Payload.Num() - StartLength;
	CachedEvents.Add(std::move(Entry));
}

// The attributes are turned into JSON once here, and AddToCache then copies the bytes into each
// event.
void FEtEventCache::SetDefaultEventAttributes(TArray<FEventAttribute> Attributes)
{
	std::lock_guard<std::recursive_mutex> Lock(Mutex);
	DefaultAttributes = std::move(Attributes);
	DefaultAttributesJson.Reset();
	DefaultAttributesJson.Reserve(EstimateAttributes(DefaultAttributes) + 10);
	for (const FEventAttribute& Attribute : DefaultAttributes)
	{
		AppendAttributeJson(DefaultAttributesJson, Attribute);
	}
}

TArray<FEventAttribute> FEtEventCache::GetDefaultEventAttributes() const
{
	std::lock_guard<std::recursive_mutex> Lock(Mutex);
	return DefaultAttributes;
}

int32 FEtEventCache::GetDefaultAttributeCount() const
{
	std::lock_guard<std::recursive_mutex> Lock(Mutex);
	return DefaultAttributes.Num();
}

// Index must lie below the count. An owner that loops over the count should hold GetLock
// throughout, or the list may change between calls.
FEventAttribute FEtEventCache::GetDefaultAttribute(int32 Index) const
{
	std::lock_guard<std::recursive_mutex> Lock(Mutex);
	return DefaultAttributes[Index];
}

bool FEtEventCache::HasFlushableEvents() const
{
	std::lock_guard<std::recursive_mutex> Lock(Mutex);
	return !CachedEvents.IsEmpty() || !PendingPayloads.IsEmpty();
}

int32 FEtEventCache::GetNumPendingPayloads() const
{
	std::lock_guard<std::recursive_mutex> Lock(Mutex);
	return PendingPayloads.Num();
}

void FEtEventCache::QueueUpExistingPayloadForFlush()
{
	std::lock_guard<std::recursive_mutex> Lock(Mutex);
	if (CachedEvents.IsEmpty())
	{
		return;
	}
	const double StartSeconds = MonotonicSeconds();
	const int64 Now = NowTicks();
	for (const FCachedEvent& Event : CachedEvents)
	{
		// A clock that was set back gives a negative age, which counts as zero; its remainders
		// would otherwise yield characters that are not digits.
		int64 Age = Now - Event.RecordedAt;
		if (Age < 0)
		{
			Age = 0;
		}
		if (Age > FCalendarTime::TicksPerDay)
		{
			Age = FCalendarTime::TicksPerDay - FCalendarTime::TicksPerSecond;
		}
		const int32 Hours = static_cast<int32>((Age / FCalendarTime::TicksPerHour) % 24);
		const int32 Minutes = static_cast<int32>((Age / FCalendarTime::TicksPerMinute) % 60);
		const int32 Seconds = static_cast<int32>((Age / FCalendarTime::TicksPerSecond) % 60);
		const int32 Milliseconds = static_cast<int32>((Age / FCalendarTime::TicksPerMillisecond) % 1000);
		const int32 Fields[4] = {Hours, Minutes, Seconds, Milliseconds};
		// The separators at 3, 6 and 9 stay from the placeholder. An age of 3723004 ms gives 1, 2,
		// 3 and 4, written as "+01:02:03.004".
		uint8* Out = Payload.GetData() + Event.DateOffsetPosition;
		// "+hh:mm:ss.mmm", written over the placeholder.
		Out[0] = '+';
		Out[1] = static_cast<uint8>('0' + Fields[0] / 10);
		Out[2] = static_cast<uint8>('0' + Fields[0] % 10);
		Out[4] = static_cast<uint8>('0' + Fields[1] / 10);
		Out[5] = static_cast<uint8>('0' + Fields[1] % 10);
		Out[7] = static_cast<uint8>('0' + Fields[2] / 10);
		Out[8] = static_cast<uint8>('0' + Fields[2] % 10);
		Out[10] = static_cast<uint8>('0' + Fields[3] / 100);
		Out[11] = static_cast<uint8>('0' + (Fields[3] / 10) % 10);
		Out[12] = static_cast<uint8>('0' + Fields[3] % 10);
		static_assert(DateOffsetLength == 13);
	}
	const double ElapsedSeconds = MonotonicSeconds() - StartSeconds;
	if (ElapsedSeconds > 0.001 || Payload.Num() > MaximumPayloadSize)
	{
		QNV_LOG(LogAnalytics, Warning,
			u"EventCache either took too long to flush (%.3f ms) or had a very large payload (%.3f KB, %d events). Listing events in the payload for investigation:",
			ElapsedSeconds * 1000.0, static_cast<double>(Payload.Num()) / 1024.0, CachedEvents.Num());
		for (const FCachedEvent& Event : CachedEvents)
		{
			QNV_LOG(LogAnalytics, Warning, u"    %s,%d", *Event.EventName, Event.ByteSize);
		}
	}
	// Must follow the listing above, which reads the names. Clearing the records and replacing the
	// document belong together, as the positions refer to the old bytes.
	CachedEvents.Reset();
	PendingPayloads.Add(std::move(Payload));
	ResetPayload();
}

// One call returns one document, so an owner repeats it until HasFlushableEvents is false. With
// one closed document and two open events, the first call returns the closed one and the second
// closes and returns the other.
TArray<uint8> FEtEventCache::FlushCache()
{
	std::lock_guard<std::recursive_mutex> Lock(Mutex);
	if (PendingPayloads.IsEmpty())
	{
		if (CachedEvents.IsEmpty())
		{
			return TArray<uint8>();
		}
		QueueUpExistingPayloadForFlush();
	}
	TArray<uint8> Next = std::move(PendingPayloads[0]);
	PendingPayloads.RemoveAt(0);
	return Next;
}
