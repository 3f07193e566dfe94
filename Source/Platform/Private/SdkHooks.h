// The application's optional hooks, bridged into the library: the scope hooks behind
// BeginTraceScope and EndTraceScope (also fed by the real-time library's trace events), and the
// thread hooks fed by the thread registry. QNV_Initialize installs them and the teardown removes
// them, on the application's thread while no library thread runs; the hooks themselves then run
// on whatever thread starts a scope, a thread or a trace event.
#pragma once

#include "CoreTypes.h"

#include "qnv_init.h"

namespace Zelk::Farlink
{
// Makes the application's scope hooks the trace-scope hooks and installs the real-time event
// tracer, which turns the begin and end events of a few real-time stages into scopes.
void InstallScopeHooks(QNV_BeginScopeFunc BeginScope, QNV_EndScopeFunc EndScope);
// Clears both again.
void RemoveScopeHooks();

// Subscribes the two application functions to the thread registry's notifications. A thread that
// registers calls Started with its registry id and "|QNV|  " followed by its name in UTF-8; one
// that leaves calls Ended with its id.
void InstallThreadHooks(QNV_ThreadStartedFunc Started, QNV_ThreadEndedFunc Ended);
// Removes both subscriptions, when there are any.
void RemoveThreadHooks();

// The real-time event tracer's pair: every category counts as enabled (the query returns the
// category's own text); of the events only the begin ('B') and end ('E') events of six stage
// names reach BeginTraceScope and EndTraceScope, with the event's name.
const uint8* SdkTraceCategoryEnabled(const ANSICHAR* Category);
void SdkAddTraceEvent(ANSICHAR Phase, const uint8* CategoryEnabled, const ANSICHAR* Name, uint64 Id, int32 NumArgs,
	const ANSICHAR** ArgNames, const uint8* ArgTypes, const uint64* ArgValues, uint8 Flags);
} // namespace Zelk::Farlink
