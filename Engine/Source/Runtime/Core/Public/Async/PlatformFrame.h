// What the posting of completions, the publishing of internal events and the forwarding to
// integrated platforms need of the platform frame. The platform frame implements these: the
// platform object derives from IPlatformFrame, its task manager from ITaskManager, its listener
// registry from IListenerRegistry. The core only calls them.
#pragma once

#include "Async/CompletionQueues.h"
#include "CoreTypes.h"
#include "Http/HttpRequest.h"
#include "Templates/Callable.h"
#include "Templates/Maybe.h"
#include "Templates/OneOf.h"
#include "Templates/StrongPtr.h"

class ITaskManager
{
public:
	virtual FCompletionQueues& GetCompletionQueues() = 0;

protected:
	~ITaskManager() = default;
};

// The listeners of one internal event type. Dispatch is called on the ticking thread with the
// address of an event of the list's own type and returns how many listeners it called.
class IListenerList
{
public:
	virtual ~IListenerList() = default;
	virtual int32 Dispatch(const void* Event) = 0;
};

class IListenerRegistry
{
public:
	virtual ~IListenerRegistry() = default;
	// The list of the event type, or an empty pointer when no one listens to that type.
	virtual TStrongPtr<IListenerList> FindListenerList(uint64 EventTypeId) = 0;
};

// A request that a service hands to an integrated platform. What the fields mean belongs to the
// services and the integrated platforms; the core copies Subject and marks the forwarded copy
// with alternative 2 of Route.
struct FIntegratedPlatformRequest
{
	uint64 Subject = 0;
	TOneOf<uint64, uint64, uint64> Route;
};

class IIntegratedPlatformRequests
{
public:
	virtual ~IIntegratedPlatformRequests() = default;
	// Completes OnComplete later with the integrated platform's result code.
	virtual void SubmitRequest(const FIntegratedPlatformRequest& Request, uint64 Argument, TCallable<void(int32)> OnComplete, uint32 Flags) = 0;
};

class IIntegratedPlatform
{
public:
	virtual ~IIntegratedPlatform() = default;
	// Empty when this integrated platform takes no requests.
	virtual TStrongPtr<IIntegratedPlatformRequests> GetRequestInterface() = 0;
};

class IPlatformFrame
{
public:
	// Never fails while the platform lives.
	virtual ITaskManager& GetTaskManager() = 0;
	// Possibly empty.
	virtual TStrongPtr<IListenerRegistry> GetListenerRegistry() = 0;
	// Which integrated platform, if any, is in charge of the request.
	virtual TMaybe<uint64> FindIntegratedPlatformFor(const FIntegratedPlatformRequest& Source, uint64 Argument) = 0;
	// Empty when none is registered under the id.
	virtual TStrongPtr<IIntegratedPlatform> GetIntegratedPlatform(uint64 IntegratedPlatformId) = 0;
	// Takes the reference to a request that a finished task lets go of; ticking thread. A frame
	// may keep it for a while, so that freeing the request (its response and transport with it)
	// waits for a tick with time to spare; this one lets it go at once.
	virtual void RetireRequest(TStrongPtr<IHttpRequest>&& Request) { Request.Reset(); }

protected:
	~IPlatformFrame() = default;
};
