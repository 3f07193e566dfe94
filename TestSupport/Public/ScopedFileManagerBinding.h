// Puts a platform file under the process-wide file manager for one scope and restores the previous
// binding afterwards. Move's retry waits return at once; SleepCount tells how many were asked for.
// On the test's thread, while no other thread uses the file manager.
#pragma once

#include "CoreTypes.h"
#include "HAL/FileManager.h"

class FScopedFileManagerBinding
{
public:
	explicit FScopedFileManagerBinding(FPlatformFile& PlatformFile);
	~FScopedFileManagerBinding();
	FScopedFileManagerBinding(const FScopedFileManagerBinding&) = delete;
	FScopedFileManagerBinding& operator=(const FScopedFileManagerBinding&) = delete;

	// Retry waits asked for since this binding was made.
	static int32 SleepCount();

private:
	FFileManagerBinding Previous;
};
