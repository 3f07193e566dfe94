#include "RealTimeSeam.h"

#include "Containers/Array.h"
#include "Misc/RealTimeTeardown.h"

#include <openssl/ssl.h>

#include <atomic>
#include <mutex>
#include <utility>

namespace Zelk::Farlink::RealTime
{
namespace
{
constinit std::atomic<FGetCategoryEnabledFunction> GGetCategoryEnabled{nullptr};
constinit std::atomic<FAddTraceEventFunction> GAddTraceEvent{nullptr};

struct FTeardownHooks
{
	std::mutex Mutex;
	TArray<TCallable<void()>> Hooks;
};

FTeardownHooks& GetTeardownHooks()
{
	static FTeardownHooks Hooks;
	return Hooks;
}
} // namespace

bool InitializeSsl()
{
	return OPENSSL_init_ssl(0, nullptr) == 1;
}

void CleanupSsl()
{
	// OpenSSL 3 releases its global state itself at process exit, and nothing of the real-time
	// library's TLS layer outlives its users. Calling OpenSSL's own cleanup here would end OpenSSL
	// for the whole process, under HTTP and WebSockets too, with no way back.
}

void SetupEventTracer(FGetCategoryEnabledFunction GetCategoryEnabled, FAddTraceEventFunction AddTraceEvent)
{
	if (!GetCategoryEnabled || !AddTraceEvent)
	{
		GetCategoryEnabled = nullptr;
		AddTraceEvent = nullptr;
	}
	GGetCategoryEnabled.store(GetCategoryEnabled, std::memory_order_release);
	GAddTraceEvent.store(AddTraceEvent, std::memory_order_release);
}

void ReportTraceEvent(ANSICHAR Phase, const ANSICHAR* Category, const ANSICHAR* Name)
{
	const FGetCategoryEnabledFunction GetCategoryEnabled = GGetCategoryEnabled.load(std::memory_order_acquire);
	const FAddTraceEventFunction AddTraceEvent = GAddTraceEvent.load(std::memory_order_acquire);
	if (!GetCategoryEnabled || !AddTraceEvent)
	{
		return;
	}
	const uint8* Enabled = GetCategoryEnabled(Category);
	if (Enabled && *Enabled)
	{
		AddTraceEvent(Phase, Enabled, Name, 0, 0, nullptr, nullptr, nullptr, 0);
	}
}

void AddTeardownHook(TCallable<void()> Hook)
{
	FTeardownHooks& Hooks = GetTeardownHooks();
	std::lock_guard<std::mutex> Lock(Hooks.Mutex);
	Hooks.Hooks.Add(std::move(Hook));
}

void RunTeardownHooks()
{
	FTeardownHooks& Hooks = GetTeardownHooks();
	TArray<TCallable<void()>> Taken;
	{
		std::lock_guard<std::mutex> Lock(Hooks.Mutex);
		Taken = std::move(Hooks.Hooks);
	}
	// Outside the lock: a hook may register another one, which then waits for the next teardown.
	for (int32 Index = Taken.Num() - 1; Index >= 0; --Index)
	{
		if (Taken[Index].IsSet())
		{
			Taken[Index].Invoke();
		}
	}
	// The modules' own, made at start-up before any hook: they end last, each once.
	RunRealTimeTeardownRegistrations();
}
} // namespace Zelk::Farlink::RealTime
