#include "Platform/ContinuanceTokenOwners.h"

#include "Containers/Array.h"

#include <mutex>

namespace Zelk::Farlink
{
namespace
{
struct FOwners
{
	std::mutex Mutex;
	TArray<const IContinuanceTokenOwner*> Registered;
};

// Never destroyed: a platform the game forgets to release may unregister during static
// destruction, after a static registry would be gone.
FOwners& Owners()
{
	static FOwners* const Instance = new FOwners();
	return *Instance;
}
} // namespace

void RegisterContinuanceTokenOwner(const IContinuanceTokenOwner& Owner)
{
	FOwners& All = Owners();
	std::lock_guard<std::mutex> Lock(All.Mutex);
	All.Registered.Add(&Owner);
}

void UnregisterContinuanceTokenOwner(const IContinuanceTokenOwner& Owner)
{
	FOwners& All = Owners();
	std::lock_guard<std::mutex> Lock(All.Mutex);
	for (int32 Index = All.Registered.Num() - 1; Index >= 0; --Index)
	{
		if (All.Registered[Index] == &Owner)
		{
			All.Registered.RemoveAt(Index);
		}
	}
}

bool FindContinuanceTokenText(QNV_ContinuanceToken Handle, FString& OutText)
{
	FOwners& All = Owners();
	std::lock_guard<std::mutex> Lock(All.Mutex);
	for (const IContinuanceTokenOwner* Owner : All.Registered)
	{
		if (Owner->FindContinuanceTokenText(Handle, OutText))
		{
			return true;
		}
	}
	return false;
}
} // namespace Zelk::Farlink
