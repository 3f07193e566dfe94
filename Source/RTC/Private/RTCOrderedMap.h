// TOrderedMap: a hash map that also remembers the order in which its keys were first added, so that
// an index counts keys the way the backend listed them. Adding a present key replaces its value and
// keeps its place. Ticking thread only; no lock.
#pragma once

#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"

#include <utility>

namespace Zelk::Farlink
{
template <typename KeyType, typename ValueType>
class TOrderedMap
{
public:
	void Add(const KeyType& Key, ValueType Value)
	{
		bool bExisted = false;
		Values.Put(Key, std::move(Value), &bExisted);
		if (!bExisted)
		{
			Keys.Add(Key);
		}
	}

	const ValueType* Find(const KeyType& Key) const { return Values.Find(Key); }

	// The value of the key at Index in order of first addition; null past the end.
	const ValueType* FindByIndex(uint32 Index) const
	{
		return Index < static_cast<uint32>(Keys.Num()) ? Values.Find(Keys[static_cast<int32>(Index)]) : nullptr;
	}

	const TArray<KeyType>& GetKeys() const { return Keys; }
	int32 Num() const { return Keys.Num(); }
	bool IsEmpty() const { return Keys.IsEmpty(); }

private:
	THashMap<KeyType, ValueType> Values;
	TArray<KeyType> Keys;
};
} // namespace Zelk::Farlink
