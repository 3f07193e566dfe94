// Remote configuration: ini files read from, and written back to, a second directory tree named by
// the SDK ini (section "RemoteConfiguration"), each file under a per-user, per-project path. Work is
// keyed by remote records: a record is created only while another file's record is processed, so
// a process that starts without records does no remote work and WaitForRemoteConfig returns at
// once. A remote path must lie inside the library's directories; any other is refused and logged,
// never read or written.
//
// Records belong to the thread that reads configuration (no lock). Operations run on the thread
// that starts them; one mutex guards the task map, so another thread may ask whether an operation
// is done while it runs.
#pragma once

#include "CoreTypes.h"
#include "Misc/CalendarTime.h"
#include "String/FString.h"

struct FRemoteConfigRecord
{
	static constexpr int32 BaseNameCapacity = 1024;

	// The text read from the remote location.
	FString Contents;
	// The remote file's modification time, as the platform file reports it.
	FCalendarTime FileTimestamp;
	// When the read started, and the last write (process clock, seconds).
	double StartTime = 0.0;
	double WriteStartTime = 0.0;
	// The read failed, or waiting for it timed out.
	bool bFailed = false;
	bool bWasProcessed = false;
	// The ini base name the record belongs to, zero-terminated (cut to fit).
	TCHAR BaseName[BaseNameCapacity] = {};

	void SetBaseName(const FString& Name);
};

// Called first by every configuration getter for FileName: waits for a pending remote read of the
// file (up to "Timeout" seconds, polling), takes its result, and starts the reads the settings ask
// for. Returns at once when the file has no record or was processed.
void WaitForRemoteConfig(const FString& FileName);

// "<ConfigPathPrefix>/GenericUser/<ConfigPathSuffix>/DEVERE/<base name>.ini".
FString GetRemoteConfigPath(const FString& FileName);

// Starts a read (bIsRead) or a write of ContentsToWrite (null: nothing to write) at RemotePath and
// performs it at once. False when a read is asked while a task for the file exists (finished or
// not), when a write is asked while one runs, or when RemotePath leaves the library's directories.
bool StartRemoteConfigIO(const FString& FileName, const FString& RemotePath, const FRemoteConfigRecord& Record,
	const FString* ContentsToWrite, bool bIsRead);

// True when no task exists for the file or its operation is over. Any thread.
bool IsRemoteConfigIODone(const FString& FileName);

// The file's record (ignoring ASCII case), or null.
FRemoteConfigRecord* FindRemoteConfigRecord(const FString& FileName);

// Adds (or returns) the file's record, as processing another file's record does: empty contents,
// StartTime now.
FRemoteConfigRecord& AddRemoteConfigRecord(const FString& FileName, const FString& BaseName);

// True when the file has no remote contents to use: no record, a record of another name
// (OtherFileName, when given, differs ignoring case), or a failed read.
bool IsRemoteConfigUnavailable(const FString& FileName, const FString* OtherFileName = nullptr);

// Drops every record and finished task and forgets the settings, as at process start. Tests only.
void ResetRemoteConfigForTests();
