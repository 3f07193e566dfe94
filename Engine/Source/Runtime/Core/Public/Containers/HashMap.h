// THashMap: the hashed map of the library, a THashSet whose element is a key/value pair and whose
// hashing and equality look at the key alone. Everything THashSet says holds here: pairs never move
// while they live, a slot index is a stable handle, iteration runs in slot order, no lock.
// Lookups hand out the value's address, valid until the map is next changed.
#pragma once

#include "Containers/HashSet.h"
#include "Containers/KeyTraits.h"
#include "CoreTypes.h"

#include <utility>

// The tag of the pair constructor that makes the value in the pair's place.
struct FPairValueMadeInPlace
{
};

// One element of a map. The key must not be changed while the pair is stored.
template <typename KeyType, typename ValueType>
struct TMapPair
{
	TMapPair() = default;

	template <typename KeyArgType, typename ValueArgType>
	TMapPair(KeyArgType&& InKey, ValueArgType&& InValue)
		: Key(std::forward<KeyArgType>(InKey))
		, Value(std::forward<ValueArgType>(InValue))
	{
	}

	// The value is the one MakeValue () returns, made where the pair holds it: a value made
	// apart would be moved in and what it left destroyed, which for some values (a one-of) is
	// two calls through tables per pair.
	template <typename KeyArgType, typename MakeValueType>
	TMapPair(KeyArgType&& InKey, FPairValueMadeInPlace, MakeValueType&& MakeValue)
		: Key(std::forward<KeyArgType>(InKey))
		, Value(std::forward<MakeValueType>(MakeValue)())
	{
	}

	KeyType Key;
	ValueType Value;
};

// A map's set hashes and compares the pair's key alone.
template <typename PairKeyType, typename PairValueType>
struct TSetElementKey<TMapPair<PairKeyType, PairValueType>>
{
	using KeyType = PairKeyType;
	static const KeyType& Get(const TMapPair<PairKeyType, PairValueType>& Pair) { return Pair.Key; }
};

template <typename KeyType, typename ValueType, typename KeyTraits = TKeyTraits<KeyType>, int32 InlineSlotCount = 0,
	int32 InlineBitCount = 128, int32 InlineBucketCount = 1>
class THashMap
	: public THashSet<TMapPair<KeyType, ValueType>, KeyTraits, InlineSlotCount, InlineBitCount, InlineBucketCount>
{
	using FSet = THashSet<TMapPair<KeyType, ValueType>, KeyTraits, InlineSlotCount, InlineBitCount, InlineBucketCount>;

public:
	using FPair = TMapPair<KeyType, ValueType>;

	// The stored value of Key, or null.
	ValueType* Find(const KeyType& Key)
	{
		const int32 Slot = this->FindSlot(Key);
		return Slot == -1 ? nullptr : &(*this)[Slot].Value;
	}
	const ValueType* Find(const KeyType& Key) const { return const_cast<THashMap*>(this)->Find(Key); }
	// Find by a key in another form that KeyTraits hashes and compares as the stored keys (a text
	// view for string keys): no key is built.
	template <typename LookupKeyType>
	const ValueType* FindAs(const LookupKeyType& Key) const
	{
		const int32 Slot = this->FindSlotByHashAs(KeyTraits::Hash(Key), Key);
		return Slot == -1 ? nullptr : &(*this)[Slot].Value;
	}

	// A copy of the stored value of Key, or a default-constructed value when Key is absent.
	ValueType FindCopy(const KeyType& Key) const
	{
		const ValueType* Value = Find(Key);
		return Value ? *Value : ValueType();
	}

	// Insert-or-replace of (Key, Value); returns the stored value. An equal key already stored is
	// replaced, key spelling included, in its slot, and *OutAlreadyExisted is set to true.
	template <typename ValueArgType>
	ValueType* Put(const KeyType& Key, ValueArgType&& Value, bool* OutAlreadyExisted = nullptr)
	{
		const int32 Slot = this->InsertWithHash(KeyTraits::Hash(Key), OutAlreadyExisted, Key, std::forward<ValueArgType>(Value));
		return &(*this)[Slot].Value;
	}
	template <typename ValueArgType>
	ValueType* Put(KeyType&& Key, ValueArgType&& Value, bool* OutAlreadyExisted = nullptr)
	{
		const uint32 Hash = KeyTraits::Hash(Key);
		const int32 Slot = this->InsertWithHash(Hash, OutAlreadyExisted, std::move(Key), std::forward<ValueArgType>(Value));
		return &(*this)[Slot].Value;
	}

	// The stored value of Key, inserting Key with a default-constructed value when it is absent.
	ValueType* GetOrInsert(const KeyType& Key) { return GetOrInsertImpl(Key); }
	ValueType* GetOrInsert(KeyType&& Key) { return GetOrInsertImpl(std::move(Key)); }

private:
	template <typename KeyArgType>
	ValueType* GetOrInsertImpl(KeyArgType&& Key)
	{
		const uint32 Hash = KeyTraits::Hash(Key);
		int32 Slot = this->FindSlotByHash(Hash, Key);
		if (Slot == -1)
		{
			Slot = this->InsertWithHash(Hash, nullptr, std::forward<KeyArgType>(Key), ValueType());
		}
		return &(*this)[Slot].Value;
	}
};
