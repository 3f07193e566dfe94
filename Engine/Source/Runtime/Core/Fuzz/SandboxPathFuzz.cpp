// Paths from configuration and from backends reach the sandbox mapping; whatever they hold, the
// mapped path must lie beneath the sandbox root with no component that climbs back out.
#include "FuzzRequire.h"
#include "HAL/Linux/LinuxSandbox.h"
#include "String/FString.h"

#include <cstdint>
#include <vector>

namespace
{
bool IsClimb(const FString& Path, int32 Start, int32 End)
{
	return End - Start == 2 && Path[Start] == u'.' && Path[Start + 1] == u'.';
}

void CheckInside(const FLinuxSandbox& Sandbox, const FString& Mapped)
{
	const FString& Root = Sandbox.GetRoot();
	Require(Mapped.StartsWith(Root, ESearchCase::CaseSensitive) && (Mapped.Len() == Root.Len() || Mapped[Root.Len()] == u'/'));
	int32 Start = Root.Len() + 1;
	for (int32 Index = Start; Index <= Mapped.Len(); ++Index)
	{
		if (Index == Mapped.Len() || Mapped[Index] == u'/' || Mapped[Index] == u'\\')
		{
			Require(!IsClimb(Mapped, Start, Index));
			Start = Index + 1;
		}
	}
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	static const FLinuxSandbox Sandbox(FString(u"/sandbox/root"));
	// Two bytes per unit, so separators, dots and any other unit can appear anywhere.
	std::vector<char16_t> Units(Size / 2 + 1, 0);
	for (size_t Index = 0; Index + 1 < Size; Index += 2)
	{
		const char16_t Unit = static_cast<char16_t>(Data[Index] | (Data[Index + 1] << 8));
		Units[Index / 2] = Unit == 0 ? u'/' : Unit;
	}
	for (const FString* Base : {&Sandbox.GetCookedDataDirectory(), &Sandbox.GetDocumentsDirectory()})
	{
		CheckInside(Sandbox, Sandbox.MapBeneath(Units.data(), *Base, Base == &Sandbox.GetCookedDataDirectory()));
	}
	FString Joined;
	if (FLinuxSandbox::JoinInside(Sandbox.GetDocumentsDirectory(), FString(Units.data()), Joined))
	{
		CheckInside(Sandbox, Joined);
	}
	return 0;
}
