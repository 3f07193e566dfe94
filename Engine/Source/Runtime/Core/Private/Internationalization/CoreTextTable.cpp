/*
 * Creates and fills one text table per process, publishing it only once filled; teardown deletes
 * it, and EnsureCreated then returns null.
 */
#include "Internationalization/CoreTextTable.h"

#include <atomic>
#include <mutex>

namespace
{
std::atomic<FCoreTextTable*> GCoreTextTable{nullptr};
std::once_flag GCoreTextTableOnce;
} // namespace

const FCoreTextTable* FCoreTextTable::EnsureCreated(FCreateFunction Create)
{
	std::call_once(GCoreTextTableOnce, [Create]
	{
		if (Create)
		{
			FCoreTextTable* Table = new FCoreTextTable();
			Create(*Table);
			GCoreTextTable.store(Table, std::memory_order_release);
		}
	});
	return GCoreTextTable.load(std::memory_order_acquire);
}

void FCoreTextTable::TearDown()
{
	// Spends the once flag if nobody has, so no table can be created after teardown.
	EnsureCreated(nullptr);
	delete GCoreTextTable.exchange(nullptr, std::memory_order_acq_rel);
}
