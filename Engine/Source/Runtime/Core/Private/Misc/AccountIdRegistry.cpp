#include "Misc/AccountIdRegistry.h"

#include "HAL/Heap.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogRedaction.h"
#include "Misc/AccountIdLog.h"
#include "Misc/CallerBuffer.h"
#include "String/CharConversion.h"

#include <atomic>
#include <cstring>
#include <new>

namespace
{
	// The registry's life: never created, live, torn down. It only moves forward.
	enum ERegistryState : int32
	{
		NeverCreated = 0,
		Live = 1,
		TornDown = 2,
	};

	// Constant-initialised, so the state is 0 before any code of the library runs and no
	// initialisation order can make Get see anything else first.
	constinit std::atomic<int32> GRegistryState{NeverCreated};
	FAccountIdRegistry* GRegistry = nullptr;

	// The id texts the interface's handles point at; a handle is only ever read as one after the
	// registry has confirmed that it issued it.
	const FString* AsText(const void* Handle)
	{
		return static_cast<const FString*>(Handle);
	}
}

void WarnInMemoryStringTooLong(FStringView Text, int32 Length, int32 Limit, EOverLongTextForm Form)
{
	const FString Named = Form == EOverLongTextForm::AbbreviatedId ? AbbreviateIdentity(Text) : FString(RedactedText);
	QNV_LOG(LogQNV, Warning, AccountIdLogText::InMemoryStringTooLong, *Named, Length, Limit);
}

FAccountIdRegistry* FAccountIdRegistry::Get()
{
	return GRegistryState.load(std::memory_order_acquire) == Live ? GRegistry : nullptr;
}

bool FAccountIdRegistry::Create()
{
	if (GRegistryState.load(std::memory_order_acquire) != NeverCreated)
	{
		return false;
	}
	// Static storage, so that the registry costs no allocation of its own and its address is
	// fixed for the life of the process.
	alignas(FAccountIdRegistry) static unsigned char Storage[sizeof(FAccountIdRegistry)];
	GRegistry = ::new (static_cast<void*>(Storage)) FAccountIdRegistry();
	GRegistryState.store(Live, std::memory_order_release);
	return true;
}

void FAccountIdRegistry::TearDown()
{
	if (GRegistryState.load(std::memory_order_acquire) != Live)
	{
		return;
	}
	FAccountIdRegistry* const Registry = GRegistry;
	// From here on Get answers null, so no new operation starts; one that already holds the mutex
	// finishes before the handles go.
	GRegistryState.store(TornDown, std::memory_order_release);
	{
		FScopedMutexLock Lock(Registry->Mutex);
		FreeHandles(Registry->ZelkAccountIds);
		FreeHandles(Registry->ProductUserIds);
	}
	Registry->~FAccountIdRegistry();
	GRegistry = nullptr;
}

FAccountIdRegistry::~FAccountIdRegistry() = default;

void FAccountIdRegistry::FreeHandles(FIdTable& Table)
{
	Table.IssuedHandles.Clear();
	for (TMapPair<FString, FString*>& Entry : Table.HandlesByText)
	{
		Entry.Value->~FString();
		FHeap::Free(Entry.Value);
	}
	Table.HandlesByText.Clear();
}

namespace
{
	// Handles are heap blocks, 16-byte aligned at least: the low bits carry nothing.
	uint32 SlotOf(const void* Pointer, uint32 Mask)
	{
		const uint64 Bits = static_cast<uint64>(reinterpret_cast<UPTRINT>(Pointer)) >> 4;
		return static_cast<uint32>((Bits * 0x9E3779B97F4A7C15ull) >> 32) & Mask;
	}

	constexpr uint32 FirstIssuedCapacity = 64;
}

FAccountIdRegistry::FIssuedHandles::FSlots* FAccountIdRegistry::FIssuedHandles::MakeSlots(uint32 Capacity, FSlots* Replaced)
{
	FSlots* const Made = ::new (FHeap::Malloc(sizeof(FSlots), alignof(FSlots))) FSlots();
	Made->Mask = Capacity - 1;
	Made->Replaced = Replaced;
	Made->Slots = static_cast<std::atomic<const void*>*>(FHeap::Malloc(sizeof(std::atomic<const void*>) * Capacity, alignof(std::atomic<const void*>)));
	for (uint32 Index = 0; Index < Capacity; ++Index)
	{
		::new (static_cast<void*>(&Made->Slots[Index])) std::atomic<const void*>(nullptr);
	}
	return Made;
}

void FAccountIdRegistry::FIssuedHandles::Place(FSlots& Into, const void* Pointer)
{
	for (uint32 Slot = SlotOf(Pointer, Into.Mask);; Slot = (Slot + 1) & Into.Mask)
	{
		if (Into.Slots[Slot].load(std::memory_order_relaxed) == nullptr)
		{
			// Release: a reader that finds the handle reads a fully built text behind it.
			Into.Slots[Slot].store(Pointer, std::memory_order_release);
			return;
		}
	}
}

bool FAccountIdRegistry::FIssuedHandles::Contains(const void* Pointer) const
{
	const FSlots* const Slots = Current.load(std::memory_order_acquire);
	if (!Slots || !Pointer)
	{
		return false;
	}
	for (uint32 Slot = SlotOf(Pointer, Slots->Mask);; Slot = (Slot + 1) & Slots->Mask)
	{
		const void* const Held = Slots->Slots[Slot].load(std::memory_order_acquire);
		if (Held == Pointer)
		{
			return true;
		}
		if (Held == nullptr)
		{
			return false;
		}
	}
}

void FAccountIdRegistry::FIssuedHandles::Add(const void* Pointer)
{
	FSlots* Slots = Current.load(std::memory_order_relaxed);
	// At most half full, so that a probe, a miss's above all, ends soon on an empty slot.
	if (!Slots || (Count + 1) * 2 > Slots->Mask + 1)
	{
		FSlots* const Grown = MakeSlots(Slots ? (Slots->Mask + 1) * 2 : FirstIssuedCapacity, Slots);
		if (Slots)
		{
			for (uint32 Index = 0; Index <= Slots->Mask; ++Index)
			{
				if (const void* const Held = Slots->Slots[Index].load(std::memory_order_relaxed))
				{
					Place(*Grown, Held);
				}
			}
		}
		Current.store(Grown, std::memory_order_release);
		Slots = Grown;
	}
	Place(*Slots, Pointer);
	++Count;
}

void FAccountIdRegistry::FIssuedHandles::Clear()
{
	FSlots* Slots = Current.exchange(nullptr, std::memory_order_acq_rel);
	while (Slots)
	{
		FSlots* const Replaced = Slots->Replaced;
		FHeap::Free(Slots->Slots);
		Slots->~FSlots();
		FHeap::Free(Slots);
		Slots = Replaced;
	}
	Count = 0;
}

FString* FAccountIdRegistry::Intern(FIdTable& Table, const FString& Text)
{
	if (Text.Len() > MaxIdTextLength)
	{
		QNV_LOG(LogQNV, Warning, AccountIdLogText::IdTextTooLong, Text.Len(), MaxIdTextLength);
		return nullptr;
	}
	// The lookup and the insertion under one lock: two threads interning the same new text get
	// the same handle.
	FScopedMutexLock Lock(Mutex);
	const uint32 Hash = TKeyTraits<FString>::Hash(Text);
	const int32 Found = Table.HandlesByText.FindSlotByHash(Hash, Text);
	if (Found != -1)
	{
		return Table.HandlesByText[Found].Value;
	}

	FString* const Handle = ::new (FHeap::Malloc(sizeof(FString), alignof(FString))) FString(Text);
	Table.HandlesByText.InsertWithHash(Hash, nullptr, Text, Handle);
	Table.IssuedHandles.Add(Handle);
	return Handle;
}

bool FAccountIdRegistry::Holds(const FIdTable& Table, const void* Pointer)
{
	return Table.IssuedHandles.Contains(Pointer);
}

FString FAccountIdRegistry::TextOf(const FIdTable& Table, const void* Pointer)
{
	return Table.IssuedHandles.Contains(Pointer) ? *AsText(Pointer) : FString();
}

QNV_ZelkAccountId FAccountIdRegistry::InternZelkAccountId(const FString& Text)
{
	return reinterpret_cast<QNV_ZelkAccountId>(Intern(ZelkAccountIds, Text));
}

QNV_ProductUserId FAccountIdRegistry::InternProductUserId(const FString& Text)
{
	return reinterpret_cast<QNV_ProductUserId>(Intern(ProductUserIds, Text));
}

bool IsValidZelkAccountId(QNV_ZelkAccountId Handle)
{
	FAccountIdRegistry* const Registry = FAccountIdRegistry::Get();
	return Registry && FAccountIdRegistry::Holds(Registry->ZelkAccountIds, Handle);
}

bool IsValidProductUserId(QNV_ProductUserId Handle)
{
	FAccountIdRegistry* const Registry = FAccountIdRegistry::Get();
	return Registry && FAccountIdRegistry::Holds(Registry->ProductUserIds, Handle);
}

bool IsRegisteredProductUserId(const QNV_ProductUserId* HandleAddress)
{
	return HandleAddress && IsValidProductUserId(*HandleAddress);
}

FString ZelkAccountIdToString(QNV_ZelkAccountId Handle)
{
	FAccountIdRegistry* const Registry = FAccountIdRegistry::Get();
	return Registry ? FAccountIdRegistry::TextOf(Registry->ZelkAccountIds, Handle) : FString();
}

FString ProductUserIdToString(QNV_ProductUserId Handle)
{
	FAccountIdRegistry* const Registry = FAccountIdRegistry::Get();
	return Registry ? FAccountIdRegistry::TextOf(Registry->ProductUserIds, Handle) : FString();
}

QNV_ZelkAccountId ZelkAccountIdFromString(const FString& Text)
{
	if (Text.IsEmpty())
	{
		QNV_LOG(LogQNV, Warning, u"%s", AccountIdLogText::EmptyIdText);
		return GetEmptyZelkAccountId();
	}
	FAccountIdRegistry* const Registry = FAccountIdRegistry::Get();
	return Registry ? Registry->InternZelkAccountId(Text) : GetEmptyZelkAccountId();
}

QNV_ProductUserId ProductUserIdFromString(const FString& Text)
{
	if (Text.IsEmpty())
	{
		QNV_LOG(LogQNV, Warning, u"%s", AccountIdLogText::EmptyIdText);
		return GetEmptyProductUserId();
	}
	FAccountIdRegistry* const Registry = FAccountIdRegistry::Get();
	return Registry ? Registry->InternProductUserId(Text) : GetEmptyProductUserId();
}

const QNV_ZelkAccountId& GetEmptyZelkAccountId()
{
	static constexpr QNV_ZelkAccountId EmptyId = nullptr;
	return EmptyId;
}

const QNV_ProductUserId& GetEmptyProductUserId()
{
	static constexpr QNV_ProductUserId EmptyId = nullptr;
	return EmptyId;
}

FString AbbreviateId(const FString& Text)
{
	const int32 Length = Text.Len();
	if (Length == 0)
	{
		return FString(QNV_TEXT("..."));
	}
	const int32 EndCount = Length >= 9 ? 3 : 1;
	FString Result;
	Result.AppendChars(*Text, EndCount);
	Result.AppendChars(QNV_TEXT("..."), 3);
	Result.AppendChars(*Text + Length - EndCount, EndCount);
	return Result;
}

FString AbbreviateZelkAccountId(QNV_ZelkAccountId Handle)
{
	return AbbreviateId(ZelkAccountIdToString(Handle));
}

FString AbbreviateProductUserId(QNV_ProductUserId Handle)
{
	return AbbreviateId(ProductUserIdToString(Handle));
}

QNV_EResult CopyZelkAccountIdToCallerBuffer(QNV_ZelkAccountId Handle, char* Buffer, int32_t* InOutLength)
{
	// A valid handle's text never changes, so it is read after the test without the lock.
	if (!IsValidZelkAccountId(Handle))
	{
		return QNV_InvalidUser;
	}
	return CopyStringToCallerBuffer(*AsText(Handle), Buffer, InOutLength, AccountIdTextLimit);
}

QNV_EResult CopyProductUserIdToCallerBuffer(QNV_ProductUserId Handle, char* Buffer, int32_t* InOutLength)
{
	if (!IsValidProductUserId(Handle))
	{
		return QNV_InvalidUser;
	}
	return CopyStringToCallerBuffer(*AsText(Handle), Buffer, InOutLength, AccountIdTextLimit);
}
