/*
 * Redirects descriptor 2 to a temporary file until Finish puts it back and returns what was
 * written. The destructor calls Finish too, and a second call finds no capture descriptor and
 * returns an empty string.
 */
#include "StderrCapture.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

FStderrCapture::FStderrCapture()
{
	// Text buffered earlier must go to the real stderr, not into the capture.
	std::fflush(stderr);
	char Path[] = "/tmp/qnv-stderr-XXXXXX";
	CaptureDescriptor = mkstemp(Path);
	if (CaptureDescriptor < 0)
	{
		return;
	}
	// The file lives on through its descriptor and vanishes when that closes.
	unlink(Path);
	SavedDescriptor = dup(STDERR_FILENO);
	dup2(CaptureDescriptor, STDERR_FILENO);
}

FStderrCapture::~FStderrCapture()
{
	Finish();
}

std::string FStderrCapture::Finish()
{
	if (CaptureDescriptor < 0)
	{
		return std::string();
	}
	std::fflush(stderr);
	if (SavedDescriptor >= 0)
	{
		dup2(SavedDescriptor, STDERR_FILENO);
		close(SavedDescriptor);
		SavedDescriptor = -1;
	}
	std::string Captured;
	// The duplicated descriptor shares its offset, which the writes left at the end.
	lseek(CaptureDescriptor, 0, SEEK_SET);
	char Chunk[4096];
	for (;;)
	{
		const ssize_t Count = read(CaptureDescriptor, Chunk, sizeof(Chunk));
		if (Count <= 0)
		{
			break;
		}
		Captured.append(Chunk, static_cast<size_t>(Count));
	}
	close(CaptureDescriptor);
	CaptureDescriptor = -1;
	return Captured;
}
