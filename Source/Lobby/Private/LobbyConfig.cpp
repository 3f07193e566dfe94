/*
 * Fetches a number into a zeroed local and assigns it to the caller's variable only once lookup
 * and range test both pass, so callers can preset defaults.
 */
#include "LobbyConfig.h"

#include "Misc/ConfigCache.h"

namespace Zelk::Farlink::LobbyConfig
{
void ReadTime(const TCHAR* Key, double& Value)
{
	double Read = 0.0;
	if (GConfig->GetDouble(Section, Key, Read) && Read > 0.0)
	{
		Value = Read;
	}
}

void ReadTime(const TCHAR* Key, int32& Value)
{
	int32 Read = 0;
	if (GConfig->GetInt(Section, Key, Read) && Read > 0)
	{
		Value = Read;
	}
}

void ReadCount(const TCHAR* Key, int32& Value)
{
	int32 Read = 0;
	if (GConfig->GetInt(Section, Key, Read) && Read >= 0)
	{
		Value = Read;
	}
}
} // namespace Zelk::Farlink::LobbyConfig
