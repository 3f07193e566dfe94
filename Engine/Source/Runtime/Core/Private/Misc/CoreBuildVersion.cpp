#include "Misc/CoreBuildVersion.h"

#include <new>

namespace
{
// The version block holds the record twice with the same values; readers use the first.
struct FVersionBlock
{
	FCoreBuildVersion Records[2];

	FVersionBlock()
	{
		for (FCoreBuildVersion& Record : Records)
		{
			Record.Major = 4;
			Record.Minor = 28;
			Record.Patch = 0;
			Record.Changelist = 21924193;
			Record.Branch = FString(QNV_TEXT("++DEVERE+Release-1.15.3"));
		}
	}
};
} // namespace

const FCoreBuildVersion& FCoreBuildVersion::Current()
{
	// Never destroyed, so code running while statics are torn down can still read it.
	alignas(FVersionBlock) static unsigned char Storage[sizeof(FVersionBlock)];
	static const FVersionBlock* const Block = new (Storage) FVersionBlock();
	return Block->Records[0];
}

FString FCoreBuildVersion::ToString(int32 Components) const
{
	FString Text = FString::Printf(QNV_TEXT("%u.%u"), static_cast<uint32>(Major), static_cast<uint32>(Minor));
	if (Components >= 2)
	{
		Text.AppendFormatted(QNV_TEXT(".%u"), static_cast<uint32>(Patch));
	}
	if (Components >= 3)
	{
		Text.AppendFormatted(QNV_TEXT("-%u"), Changelist & 0x7FFFFFFFu);
	}
	if (Components >= 4 && !Branch.IsEmpty())
	{
		Text.AppendFormatted(QNV_TEXT("+%s"), *Branch);
	}
	return Text;
}
