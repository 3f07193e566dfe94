#include "CLibraries.h"

#include <curl/curl.h>

namespace Zelk::Farlink
{
namespace
{
bool GCurlInitialized = false;
} // namespace

void StartCLibraries()
{
	// libcurl counts initialisations: when the host process initialised it before us, it keeps the
	// host's memory functions and only counts this one; the cleanup at teardown then only counts it
	// down.
	GCurlInitialized = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}

void EndCLibraries()
{
	if (GCurlInitialized)
	{
		GCurlInitialized = false;
		curl_global_cleanup();
	}
}
} // namespace Zelk::Farlink
