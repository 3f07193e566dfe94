// FConfigSection: one section of an ini file, mapping key names to one or more values. A key may
// hold many values; they stay in the order they were added, and the section as a whole keeps the
// order in which its lines were added (removals re-pack the section, so that order survives them).
// Key names are interned names, so they ignore ASCII case. A plain value owned by its file; one
// thread at a time.
#pragma once

#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Misc/ConfigValue.h"
#include "Misc/InternedName.h"
#include "Serialization/ArraySerialization.h"
#include "String/FString.h"

class FConfigSection
{
public:
	using FEntryMap = THashMap<FInternedName, FConfigValue>;

	// For keys whose values are structures: the member that identifies an element ("@" lines).
	THashMap<FInternedName, FString> StructArrayKeyMembers;

	// Every entry in section order (slot order, which the section keeps equal to the order of
	// addition). Entries of one key appear as several pairs.
	const FEntryMap& GetEntries() const { return Entries; }
	int32 Num() const { return Entries.Num(); }
	bool IsEmpty() const { return Entries.IsEmpty(); }

	// The most recently added value of Key, or null.
	const FConfigValue* Find(FInternedName Key) const;
	FConfigValue* Find(FInternedName Key);

	// The slots of Key's values, oldest first; returns their count. A slot stays valid until the
	// section is next changed.
	int32 FindSlots(FInternedName Key, TArray<int32>& OutSlots) const;
	FConfigValue& GetValueAt(int32 Slot) { return Entries[Slot].Value; }
	const FConfigValue& GetValueAt(int32 Slot) const { return Entries[Slot].Value; }

	// Appends a value of Key after every entry, even when Key already holds an equal one.
	void Add(FInternedName Key, FConfigValue Value);

	// Removes every value of Key; returns how many went.
	int32 RemoveKey(FInternedName Key);
	// Removes the value in Slot.
	void RemoveSlot(int32 Slot);

	// Releases the free room after the last entry.
	void Compact();

	// The entries in section order (repeated keys included), then the structure-array key members.
	friend FArchive& operator<<(FArchive& Ar, FConfigSection& Section);

private:
	// Rebuilds the map without the slots marked in Doomed (indexed by slot), keeping the order.
	void Repack(const TArray<bool>& Doomed);

	FEntryMap Entries;
};

// Two counts at least.
template <>
struct TArchiveMinWireSize<FConfigSection>
{
	static constexpr int64 Value = 8;
};
