/*
 * Keeps, for each name, a list of implementation pointers with the newest registration first, so
 * index 0 is the latest. The registry does not own the pointers; whoever registers one must
 * unregister it before destroying it.
 */
#include "Misc/FeatureRegistry.h"

FFeatureRegistry& FFeatureRegistry::Get()
{
	static FFeatureRegistry Registry;
	return Registry;
}

int32 FFeatureRegistry::GetImplementationCount(FInternedName Name)
{
	const TArray<void*>* Found = Implementations.Find(Name);
	return Found ? Found->Num() : 0;
}

void* FFeatureRegistry::GetImplementation(FInternedName Name, int32 Index)
{
	const TArray<void*>* Found = Implementations.Find(Name);
	if (!Found || Index < 0 || Index >= Found->Num())
	{
		return nullptr;
	}
	return (*Found)[Index];
}

void FFeatureRegistry::RegisterImplementation(FInternedName Name, void* Implementation)
{
	TArray<void*>& Entries = *Implementations.GetOrInsert(Name);
	if (Entries.Find(Implementation) == -1)
	{
		Entries.Insert(Implementation, 0);
	}
	// Sent even when the pointer was already listed, in which case it kept its old position.
	FeatureRegistered.Broadcast(Name, Implementation);
}

void FFeatureRegistry::UnregisterImplementation(FInternedName Name, void* Implementation)
{
	if (TArray<void*>* Entries = Implementations.Find(Name))
	{
		const int32 Index = Entries->Find(Implementation);
		if (Index != -1)
		{
			Entries->RemoveAt(Index);
		}
		if (Entries->IsEmpty())
		{
			// Entries points into the removed value, so it must not be used after this.
			Implementations.Remove(Name);
		}
	}
	FeatureUnregistered.Broadcast(Name, Implementation);
}
