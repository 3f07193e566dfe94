#include "Platform/StartupParameter.h"

#include "String/CharConversion.h"

#include <cstdlib>

namespace Zelk::Farlink
{
FString ReadStartupParameter(const TCHAR* Name)
{
	const FWideToUtf8 NarrowName(Name);
	// secure_getenv: nothing for a set-user-id or set-group-id process, as the settings file's
	// variable is read.
	const char* Value = NarrowName.Get() ? secure_getenv(reinterpret_cast<const char*>(NarrowName.Get())) : nullptr;
	if (!Value || Value[0] == '\0')
	{
		return FString();
	}
	const FUtf8ToWide Wide(reinterpret_cast<const UTF8CHAR*>(Value));
	return Wide.Get() ? FString(Wide.Get(), Wide.Length()) : FString();
}
} // namespace Zelk::Farlink
