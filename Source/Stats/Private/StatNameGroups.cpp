/*
 * Cuts a list of names into comma-joined strings in one pass, closing a group just before the name
 * that would overrun the budget.
 */
#include "Stats/StatNameGroups.h"

namespace Zelk::Farlink
{
namespace
{
FString JoinGroup(const TArray<FString>& Names, int32 First, int32 End)
{
	FString Joined;
	for (int32 Index = First; Index < End; ++Index)
	{
		if (Index > First)
		{
			Joined += u",";
		}
		Joined += Names[Index];
	}
	return Joined;
}
} // namespace

TArray<FString> GroupStatNames(const TArray<FString>& Names, int32 Budget)
{
	TArray<FString> Groups;
	int32 First = 0;
	int64 Length = 0;
	for (int32 Index = 0; Index < Names.Num(); ++Index)
	{
		const int64 NameLength = Names[Index].Len();
		const int64 InGroup = Index - First;
		// With Budget 11, two four-letter names fit (4 + 4 + 3 = 11); a third needs 8 + 4 + 6 = 18
		// and starts a group.
		if (Length > 0 && Length + NameLength + 3 * InGroup > Budget)
		{
			Groups.Add(JoinGroup(Names, First, Index));
			First = Index;
			Length = 0;
		}
		Length += NameLength;
	}
	if (First < Names.Num())
	{
		Groups.Add(JoinGroup(Names, First, Names.Num()));
	}
	return Groups;
}
} // namespace Zelk::Farlink
