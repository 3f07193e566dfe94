#include "Misc/CoreBuildVersion.h"

namespace
{
// The block holds the record twice with the same values; readers use the first.
struct FCoreBuildVersionBlock
{
	FCoreBuildVersion Records[2];

	FCoreBuildVersionBlock()
	{
		for (FCoreBuildVersion& Record : Records)
		{
			Record.Major = 4;
			Record.Minor = 28;
			Record.Patch = 0;
			Record.Changelist = 21924193;
			Record.Branch = FString(u"++DEVERE+Release-1.15.3");
		}
	}
};
} // namespace

const FCoreBuildVersion& FCoreBuildVersion::Current()
{
	static const FCoreBuildVersionBlock Block;
	return Block.Records[0];
}

FString FCoreBuildVersion::ToString(int32 Components) const
{
	FString Result = FString::Printf(u"%u", static_cast<uint32>(Major));
	Result.AppendFormatted(u".%u", static_cast<uint32>(Minor));
	if (Components >= 2)
	{
		Result.AppendFormatted(u".%u", static_cast<uint32>(Patch));
	}
	if (Components >= 3)
	{
		Result.AppendFormatted(u"-%u", Changelist & 0x7FFFFFFFu);
	}
	if (Components >= 4 && !Branch.IsEmpty())
	{
		Result.AppendFormatted(u"+%s", *Branch);
	}
	return Result;
}
