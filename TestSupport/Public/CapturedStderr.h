// Captures what the process writes to stderr (the engine's log lines before the engine log is in
// place) while the object lives or until Lines() is called. One capture at a time, on the test's
// own thread; lines written by other threads during the capture are captured too.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

class FCapturedStderr
{
public:
	FCapturedStderr();
	~FCapturedStderr();
	FCapturedStderr(const FCapturedStderr&) = delete;
	FCapturedStderr& operator=(const FCapturedStderr&) = delete;

	// Ends the capture and returns the captured lines, without their line ends.
	std::vector<std::string> Lines();
	// Ends the capture; whether a captured line equals Line.
	bool Contains(const std::string& Line);

private:
	void Stop();

	std::FILE* Sink = nullptr;
	int SavedStderr = -1;
	std::string Text;
};
