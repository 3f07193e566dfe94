// Interned namespace and key strings of localisable texts. FTextKeyState owns one copy of every
// key string ever asked for, so two keys are the same key exactly when their character pointers
// are equal, and (namespace, key) compares with two pointer compares and hashes with one mix. The
// table is process-wide, created on first use and destroyed by the library's teardown; after
// that, keys are no longer interned (see TearDown). Any thread.
#pragma once

#include "Containers/HashMap.h"
#include "Containers/KeyTraits.h"
#include "CoreTypes.h"
#include "HAL/RecursiveMutex.h"
#include "Hash/KeyHash.h"
#include "String/FString.h"

class FTextKeyState
{
public:
	// Null after the teardown.
	static FTextKeyState* Get();
	// Destroys the table; no key is interned afterwards. Keys made earlier must not be used again.
	static void TearDown();

	// Finds or adds the string. Length -1 means up to the terminator; a counted terminating zero is
	// dropped. A null or empty string gives the empty key without touching the table. KnownHash,
	// when given, stands in for HashKeyString: a string stored under another hash is another key.
	void Intern(const TCHAR* Chars, int32 Length, const TCHAR*& OutChars, uint32& OutHash,
				const uint32* KnownHash = nullptr);

	// CityHash64 of the units as little-endian bytes, folded to 32 bits as low + 23 * high.
	static uint32 HashKeyString(const TCHAR* Chars, int32 Length);

	struct FKeyData
	{
		const TCHAR* Characters = nullptr;
		int32 Length = 0;
		uint32 Hash = 0;
	};
	struct FKeyDataTraits
	{
		static uint32 Hash(const FKeyData& Key) { return Key.Hash; }
		static bool Equals(const FKeyData& A, const FKeyData& B);
	};

private:
	FTextKeyState() = default;

	FRecursiveMutex Mutex;
	THashMap<FKeyData, FString, FKeyDataTraits> Keys;
};

class FTextKey
{
public:
	FTextKey();
	FTextKey(const TCHAR* Chars);
	// The string up to its first zero unit.
	FTextKey(const FString& String);
	// The string with a hash the caller already has (resource files store their keys' hashes). The
	// hash is trusted: under a hash other than HashKeyString's, the string is a key of its own that
	// keys made the usual way never equal.
	FTextKey(const FString& String, uint32 KnownHash);

	const TCHAR* GetChars() const { return Characters; }
	uint32 GetHash() const { return Hash; }
	bool IsEmpty() const { return *Characters == 0; }

	bool operator==(const FTextKey& Other) const { return Characters == Other.Characters; }

private:
	const TCHAR* Characters;
	uint32 Hash = 0;
};

template <>
struct TKeyTraits<FTextKey>
{
	static uint32 Hash(const FTextKey& Key) { return Key.GetHash(); }
	static bool Equals(const FTextKey& A, const FTextKey& B) { return A == B; }
};

struct FTextId
{
	FTextKey Namespace;
	FTextKey Key;

	bool IsEmpty() const { return Namespace.IsEmpty() && Key.IsEmpty(); }
	bool operator==(const FTextId& Other) const { return Namespace == Other.Namespace && Key == Other.Key; }
};

template <>
struct TKeyTraits<FTextId>
{
	static uint32 Hash(const FTextId& Id) { return MixHash32(Id.Namespace.GetHash(), Id.Key.GetHash()); }
	static bool Equals(const FTextId& A, const FTextId& B) { return A == B; }
};
