#include "CLibraryAllocators.h"

#include "CoreTypes.h"
#include "HAL/Heap.h"

#include <curl/curl.h>

#include <cstring>

namespace Zelk::Farlink
{
namespace
{
bool GCurlInitialized = false;

void* CurlMalloc(size_t Size)
{
	return FHeap::Malloc(Size);
}

void CurlFree(void* Block)
{
	FHeap::Free(Block);
}

void* CurlRealloc(void* Block, size_t Size)
{
	return FHeap::Realloc(Block, Size);
}

char* CurlStrdup(const char* Text)
{
	const size_t Size = std::strlen(Text) + 1;
	char* Copy = static_cast<char*>(FHeap::Malloc(Size));
	if (Copy)
	{
		std::memcpy(Copy, Text, Size);
	}
	return Copy;
}

void* CurlCalloc(size_t Count, size_t Size)
{
	if (Size != 0 && Count > SIZE_MAX / Size)
	{
		return nullptr;
	}
	void* Block = FHeap::Malloc(Count * Size);
	if (Block)
	{
		std::memset(Block, 0, Count * Size);
	}
	return Block;
}

} // namespace

void RouteCLibraryAllocations()
{
	// When the host process initialised libcurl before us, libcurl keeps its own memory functions
	// and only counts this initialisation; the cleanup at teardown then only counts it down.
	GCurlInitialized = curl_global_init_mem(CURL_GLOBAL_DEFAULT, &CurlMalloc, &CurlFree, &CurlRealloc, &CurlStrdup,
						   &CurlCalloc) == CURLE_OK;
}

void EndCLibraryAllocations()
{
	// libcurl's last cleanup leaves its memory functions as they are, but its next initialisation
	// (curl_global_init, or the one curl_easy_init makes itself) puts back the C library's. When the
	// application initialised it too, the functions stay the ones that its own initialisation kept.
	if (GCurlInitialized)
	{
		GCurlInitialized = false;
		curl_global_cleanup();
	}
}
} // namespace Zelk::Farlink
