// Trace scopes: the application may hand the library a pair of profiling hooks, and traced
// methods then report their entry and exit with their qualified 8-bit name (a string literal
// such as "Zelk::Farlink::FAuthClient::Tick", which lives for the whole process). Without hooks
// the scope calls do nothing.
// The hooks run on the thread of the traced method and must be safe for that. They are installed
// and cleared only while no traced method runs (library initialisation and teardown).
#pragma once

#include "CoreTypes.h"

using FTraceScopeHook = void (*)(const ANSICHAR* ScopeName);

// Installs both hooks, or none when either is null.
void InstallTraceHooks(FTraceScopeHook BeginScopeHook, FTraceScopeHook EndScopeHook);
void ClearTraceHooks();

void BeginTraceScope(const ANSICHAR* ScopeName);
void EndTraceScope(const ANSICHAR* ScopeName);

// Begins a scope on construction and ends it, with the same name, on destruction.
class FTraceScope
{
public:
	explicit FTraceScope(const ANSICHAR* InScopeName)
		: ScopeName(InScopeName)
	{
		BeginTraceScope(ScopeName);
	}

	~FTraceScope() { EndTraceScope(ScopeName); }

	FTraceScope(const FTraceScope&) = delete;
	FTraceScope& operator=(const FTraceScope&) = delete;

private:
	const ANSICHAR* ScopeName;
};
