/*
 * Forwards the beginning and end of named scopes to a pair of installed hooks, held in atomics
 * that each call loads afresh. With no hooks installed a scope costs one load and a branch at
 * either end.
 */
#include "Misc/TraceScope.h"

#include <atomic>

namespace
{
// Zero from the start (constant initialisation), so scopes opened during load see no hooks.
struct FTraceHooks
{
	std::atomic<FTraceScopeHook> BeginScopeHook{nullptr};
	std::atomic<FTraceScopeHook> EndScopeHook{nullptr};
};

constinit FTraceHooks GTraceHooks;
} // namespace

void InstallTraceHooks(FTraceScopeHook BeginScopeHook, FTraceScopeHook EndScopeHook)
{
	// Hooks are installed as a pair: if either is null both are cleared, which is also how
	// ClearTraceHooks works.
	if (!BeginScopeHook || !EndScopeHook)
	{
		BeginScopeHook = nullptr;
		EndScopeHook = nullptr;
	}
	GTraceHooks.BeginScopeHook.store(BeginScopeHook, std::memory_order_release);
	GTraceHooks.EndScopeHook.store(EndScopeHook, std::memory_order_release);
}

void ClearTraceHooks()
{
	InstallTraceHooks(nullptr, nullptr);
}

void BeginTraceScope(const ANSICHAR* ScopeName)
{
	if (const FTraceScopeHook Hook = GTraceHooks.BeginScopeHook.load(std::memory_order_acquire))
	{
		Hook(ScopeName);
	}
}

void EndTraceScope(const ANSICHAR* ScopeName)
{
	if (const FTraceScopeHook Hook = GTraceHooks.EndScopeHook.load(std::memory_order_acquire))
	{
		Hook(ScopeName);
	}
}
