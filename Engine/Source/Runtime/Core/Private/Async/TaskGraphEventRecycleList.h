// The process-wide list of bundles of recycled task-graph events, visible to the tests. The head is
// the first event of the bundle handed over last; each bundle's first event names the next
// bundle's through NextBundle, and its members are chained through BundleNext.
#pragma once

#include "Async/TaskGraphEvent.h"

#include <atomic>

std::atomic<FTaskGraphEvent*>& GetTaskGraphEventRecycleList();
