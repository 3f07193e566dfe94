// The process-wide list of full bundles of recycled task-graph events, visible to the tests.
// Each entry's pointer is the head of a bundle chained through BundleNext.
#pragma once

#include "Async/LockFreeList.h"

FTaggedIndex& GetTaskGraphEventRecycleList();
