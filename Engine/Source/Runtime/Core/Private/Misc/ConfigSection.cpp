#include "Misc/ConfigSection.h"

#include <utility>

const FConfigValue* FConfigSection::Find(FInternedName Key) const
{
	return const_cast<FConfigSection*>(this)->Find(Key);
}

FConfigValue* FConfigSection::Find(FInternedName Key)
{
	// Several entries share a key: the map finds the one linked last, which is the highest slot,
	// and the section never leaves holes, so the highest slot is the latest addition.
	const int32 Slot = Entries.FindSlot(Key);
	return Slot == -1 ? nullptr : &Entries[Slot].Value;
}

int32 FConfigSection::FindSlots(FInternedName Key, TArray<int32>& OutSlots) const
{
	OutSlots.Reset();
	for (int32 Slot = Entries.FindSlot(Key); Slot != -1; Slot = Entries.GetSlots()[Slot].NextInBucket)
	{
		if (Entries[Slot].Key == Key)
		{
			OutSlots.Add(Slot);
		}
	}
	// A bucket's chain lists its elements newest first; sort rather than rely on it.
	for (int32 Index = 1; Index < OutSlots.Num(); ++Index)
	{
		const int32 Moving = OutSlots[Index];
		int32 Hole = Index;
		while (Hole > 0 && OutSlots[Hole - 1] > Moving)
		{
			OutSlots[Hole] = OutSlots[Hole - 1];
			--Hole;
		}
		OutSlots[Hole] = Moving;
	}
	return OutSlots.Num();
}

void FConfigSection::Add(FInternedName Key, FConfigValue Value)
{
	Entries.AddUnchecked(FEntryMap::FPair(Key, std::move(Value)));
}

int32 FConfigSection::RemoveKey(FInternedName Key)
{
	TArray<int32> Slots;
	if (FindSlots(Key, Slots) == 0)
	{
		return 0;
	}
	TArray<bool> Doomed;
	Doomed.SetNumZeroed(Entries.GetSlots().NumSlots());
	for (const int32 Slot : Slots)
	{
		Doomed[Slot] = true;
	}
	Repack(Doomed);
	return Slots.Num();
}

void FConfigSection::RemoveSlot(int32 Slot)
{
	TArray<bool> Doomed;
	Doomed.SetNumZeroed(Entries.GetSlots().NumSlots());
	Doomed[Slot] = true;
	Repack(Doomed);
}

void FConfigSection::Compact()
{
	Entries.TrimTail();
}

void FConfigSection::Repack(const TArray<bool>& Doomed)
{
	FEntryMap Packed;
	int32 Kept = 0;
	for (FEntryMap::FIterator It = Entries.IterateSlots(); It; ++It)
	{
		Kept += Doomed[It.GetSlotIndex()] ? 0 : 1;
	}
	if (Kept > 0)
	{
		Packed.Reserve(Kept);
	}
	for (FEntryMap::FIterator It = Entries.IterateSlots(); It; ++It)
	{
		if (!Doomed[It.GetSlotIndex()])
		{
			Packed.AddUnchecked(std::move(*It));
		}
	}
	Entries = std::move(Packed);
}
