// Captures what the process writes to standard error (descriptor 2) between construction and
// Finish, for tests of the system log. Only one capture at a time; the thread that made it
// finishes it.
#pragma once

#include <string>

class FStderrCapture
{
public:
	FStderrCapture();
	~FStderrCapture();

	FStderrCapture(const FStderrCapture&) = delete;
	FStderrCapture& operator=(const FStderrCapture&) = delete;

	// Restores standard error and returns everything written meanwhile; later calls return "".
	std::string Finish();

private:
	int SavedDescriptor = -1;
	int CaptureDescriptor = -1;
};
