/*
 * Names the calling thread and registers a handler for forked children, using the pthread library.
 */
#include "Linux/ReaderThreads.h"

#include "String/CharConversion.h"

#include <pthread.h>

namespace Zelk::Farlink
{
void NameCurrentReaderThread(const FString& Name)
{
	// The system refuses a longer name outright.
	char SystemName[16];
	const FWideToNarrow Narrow(*Name);
	const char* Text = Narrow.Get();
	SIZE_T Length = 0;
	// Stops one short of the array to leave room for the terminator; a null Text gives an empty
	// name.
	for (; Text && Length < sizeof(SystemName) - 1 && Text[Length] != '\0'; ++Length)
	{
		SystemName[Length] = Text[Length];
	}
	SystemName[Length] = '\0';
	pthread_setname_np(pthread_self(), SystemName);
}

void CallInEveryForkedChild(void (*Handler)())
{
	pthread_atfork(nullptr, nullptr, Handler);
}
} // namespace Zelk::Farlink
