#include "Internationalization/TextKey.h"

#include "Hash/CityHash.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace
{
// Made once and destroyed by the teardown; the flag keeps a later caller from making it again or
// reaching the freed table.
std::atomic<FTextKeyState*> GKeyState{nullptr};
std::atomic<bool> GKeyStateGone{false};
std::once_flag GKeyStateOnce;

const TCHAR GEmptyKey[1] = {0};

int32 CountUnits(const TCHAR* Chars, int32 Length)
{
	if (!Chars)
	{
		return 0;
	}
	if (Length < 0)
	{
		Length = 0;
		while (Chars[Length] != 0)
		{
			++Length;
		}
		return Length;
	}
	return Length > 0 && Chars[Length - 1] == 0 ? Length - 1 : Length;
}
} // namespace

FTextKeyState* FTextKeyState::Get()
{
	if (GKeyStateGone.load(std::memory_order_acquire))
	{
		return nullptr;
	}
	std::call_once(GKeyStateOnce, [] { GKeyState.store(new FTextKeyState(), std::memory_order_release); });
	return GKeyStateGone.load(std::memory_order_acquire) ? nullptr : GKeyState.load(std::memory_order_acquire);
}

void FTextKeyState::TearDown()
{
	GKeyStateGone.store(true, std::memory_order_release);
	// Waits for a creation in progress, and keeps a later Get from creating the table.
	std::call_once(GKeyStateOnce, [] {});
	delete GKeyState.exchange(nullptr, std::memory_order_acq_rel);
}

bool FTextKeyState::FKeyDataTraits::Equals(const FKeyData& A, const FKeyData& B)
{
	return A.Length == B.Length && std::memcmp(A.Characters, B.Characters, sizeof(TCHAR) * A.Length) == 0;
}

uint32 FTextKeyState::HashKeyString(const TCHAR* Chars, int32 Length)
{
	// Units are little-endian in memory on every platform we ship, so the bytes hash as they lie.
	const uint64 Hash = CityHash64(Chars, sizeof(TCHAR) * static_cast<SIZE_T>(Length));
	return static_cast<uint32>(Hash) + 23u * static_cast<uint32>(Hash >> 32);
}

void FTextKeyState::Intern(const TCHAR* Chars, int32 Length, const TCHAR*& OutChars, uint32& OutHash,
							const uint32* KnownHash)
{
	Length = CountUnits(Chars, Length);
	if (Length == 0)
	{
		OutChars = GEmptyKey;
		OutHash = 0;
		return;
	}
	const FKeyData Probe{Chars, Length, KnownHash ? *KnownHash : HashKeyString(Chars, Length)};
	FScopedMutexLock Lock(Mutex);
	for (;;)
	{
		const int32 Slot = Keys.FindSlot(Probe);
		if (Slot != -1)
		{
			OutChars = Keys[Slot].Key.Characters;
			OutHash = Probe.Hash;
			return;
		}
		// The stored key points into the mapped string, whose buffer moves with it.
		FString Owned(Chars, Length);
		const FKeyData Stored{*Owned, Length, Probe.Hash};
		Keys.Put(Stored, std::move(Owned));
	}
}

FTextKey::FTextKey()
	: Characters(GEmptyKey)
{
}

FTextKey::FTextKey(const TCHAR* Chars)
	: Characters(GEmptyKey)
{
	if (FTextKeyState* State = (Chars && *Chars) ? FTextKeyState::Get() : nullptr)
	{
		State->Intern(Chars, -1, Characters, Hash);
	}
}

FTextKey::FTextKey(const FString& String)
	: Characters(GEmptyKey)
{
	// Up to the first zero unit: a key is written and compared as a zero-terminated string, so a
	// key read with a unit 0 inside would otherwise save as another key than it was found under.
	if (FTextKeyState* State = String.IsEmpty() ? nullptr : FTextKeyState::Get())
	{
		State->Intern(*String, -1, Characters, Hash);
	}
}

FTextKey::FTextKey(const FString& String, uint32 KnownHash)
	: Characters(GEmptyKey)
{
	if (FTextKeyState* State = String.IsEmpty() ? nullptr : FTextKeyState::Get())
	{
		State->Intern(*String, -1, Characters, Hash, &KnownHash);
	}
}
