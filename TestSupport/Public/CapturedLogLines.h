// Captures the lines the process-wide log hub dispatches while the object lives: a recording
// device that accepts any thread is added to the hub on construction and removed on destruction.
// Lines() gives each line as "<Category>: <Level>: <Text>" in UTF-8, so a test checks a log line
// as it would read it. Fatal lines never reach a device (they go to the fatal-error path).
#pragma once

#include "RecordingOutputDevice.h"

#include <string>
#include <vector>

class FCapturedLogLines
{
public:
	FCapturedLogLines();
	~FCapturedLogLines();
	FCapturedLogLines(const FCapturedLogLines&) = delete;
	FCapturedLogLines& operator=(const FCapturedLogLines&) = delete;

	// The lines captured so far, in order.
	std::vector<std::string> Lines() const;
	// The lines captured so far, each followed by a line end.
	std::string Text() const;
	// Whether a captured line equals Line.
	bool Contains(const std::string& Line) const;
	// Whether a captured line holds Text somewhere, for lines whose tail varies (an error text, a
	// port, a time).
	bool HasLineContaining(const std::string& Text) const;
	// Whether a captured line begins with Prefix.
	bool HasLineStartingWith(const std::string& Prefix) const;
	// The captured lines that begin with Prefix (one category's, say), in order.
	std::vector<std::string> LinesStartingWith(const std::string& Prefix) const;

private:
	FRecordingOutputDevice Device{/*bInAnyThread=*/true};
};

// The waits the HTTP retry manager announced ("LogHttp: Warning: Lockout of <seconds>s on <url>"),
// in order: the times it scheduled, which a test checks in place of timing the retries.
std::vector<double> AnnouncedLockouts(const FCapturedLogLines& Log);

// The process-wide hub keeps the lines written while no master-thread device was registered and
// hands them to the next such device. A test that registers its own master-thread device calls
// this first, so that the device sees only the test's lines and not what earlier tests left.
void DiscardPendingLogLines();
