// FHttpManager: keeps every started request alive, ticks them on the ticking thread (through the
// core ticker, from construction to destruction) so that their completions are noticed, drains them
// at shutdown (Flush), and holds the generator of the correlation ids that backend request headers
// carry.
//
// The list of requests is guarded by one process-wide lock, held only while the list is read or
// changed: requests are ticked, cancelled and completed without it (requests that finish inside
// their Tick remove themselves during the walk). Everything runs on the ticking thread, except a
// shutting-down Flush at teardown, which runs on the thread that shuts the library down.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "Http/HttpRequest.h"
#include "Misc/CoreTicker.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"

#include <atomic>

class FHttpManager final : public FCoreTickerObject
{
public:
	FHttpManager();
	~FHttpManager() override;
	FHttpManager(const FHttpManager&) = delete;
	FHttpManager& operator=(const FHttpManager&) = delete;

	// A new correlation id from the installed generator. The default generator gives a new GUID as
	// 32 upper-case hexadecimal digits.
	FString CreateCorrelationId() const;
	// Replaces the generator; an unbound callable restores the default.
	void SetCorrelationIdGenerator(TCallable<FString()> Generator);

	// Appends a strong reference to a started request.
	void AddRequest(const TStrongPtr<IHttpRequest>& Request);
	// Removes every entry for the same request object, keeping the order of the others.
	void RemoveRequest(const IHttpRequest& Request);
	// Whether the list holds the request.
	bool IsValidRequest(const IHttpRequest& Request) const;
	int32 GetRequestCount() const;

	// Ticks every listed request with the delta; always true, so the ticker keeps calling it.
	bool Tick(float DeltaSeconds) override;

	// Drives the listed requests until none is left. Reads "MaxFlushTimeSeconds" (default -1) and
	// "bAlwaysCancelRequestsOnFlush" (default false) of section "HTTP" at each call. Shutting down, it
	// first unbinds the completion, progress and header delegates of every request (so no caller code
	// runs during teardown) and cancels whatever is left once MaxFlushTimeSeconds (when above 0) have
	// passed. A MaxFlushTimeSeconds that is not a number or past a minute is taken as 3 (with a
	// warning).
	void Flush(bool bShuttingDown);

private:
	// The list as it is now, read under the lock.
	TArray<TStrongPtr<IHttpRequest>> CopyRequests() const;
	// Under the lock: the list's request pointers and the version they belong to.
	void TakeSnapshot(TArray<IHttpRequest*>& Snapshot, uint64& SnapshotVersion) const;

	TArray<TStrongPtr<IHttpRequest>> Requests;
	// Moves (under the lock) with every change of Requests; a walk that sees it unchanged reads its
	// snapshot of the list instead of the list.
	std::atomic<uint64> ListVersion{0};
	// Under the lock: the walks (Tick) in progress, and the references of the requests removed while
	// any runs, released when the last ends.
	int32 ActiveWalks = 0;
	TArray<TStrongPtr<IHttpRequest>> Parked;
	// Parked's buffer between walks (its references released), so that parking costs no block.
	TArray<TStrongPtr<IHttpRequest>> SpareParked;
	// Under the lock: the snapshot buffer a walk takes and gives back, so a tick allocates nothing.
	TArray<IHttpRequest*> SpareSnapshot;
	TCallable<FString()> CorrelationIdGenerator;
};
