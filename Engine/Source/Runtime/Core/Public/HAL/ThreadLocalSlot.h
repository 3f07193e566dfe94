// Process-wide thread-local slots over POSIX thread-specific keys, and per-thread records built on
// them. A slot is made unusable (every read gives null, every write is dropped) when its key
// could not be created, before it is created and after it is deleted, so code that runs during
// load or exit never touches a key that belongs to someone else.
#pragma once

#include "CoreTypes.h"
#include "HAL/Heap.h"

#include <atomic>
#include <new>
#include <pthread.h>

class FThreadLocalSlot
{
public:
	using FThreadExitFunction = void (*)(void* Value);

	constexpr FThreadLocalSlot() = default;

	// Creates the key. OnThreadExit, when given, runs at the exit of every thread whose value is
	// not null. False (and the slot stays unusable) when the key cannot be created.
	bool Create(FThreadExitFunction OnThreadExit = nullptr)
	{
		pthread_key_t NewKey;
		if (pthread_key_create(&NewKey, OnThreadExit) != 0)
		{
			return false;
		}
		Key.store(NewKey, std::memory_order_relaxed);
		bUsable.store(true, std::memory_order_release);
		return true;
	}

	void Delete()
	{
		if (bUsable.exchange(false, std::memory_order_acq_rel))
		{
			pthread_key_delete(Key.load(std::memory_order_relaxed));
		}
	}

	bool IsUsable() const { return bUsable.load(std::memory_order_acquire); }

	void* GetValue() const
	{
		return IsUsable() ? pthread_getspecific(Key.load(std::memory_order_relaxed)) : nullptr;
	}

	void SetValue(void* Value) const
	{
		if (IsUsable())
		{
			pthread_setspecific(Key.load(std::memory_order_relaxed), Value);
		}
	}

private:
	std::atomic<pthread_key_t> Key{0};
	std::atomic<bool> bUsable{false};
};

// A record of type RecordType per thread, made through FHeap on the thread's first Get. When the
// thread ends, RecordType::OnThreadExit (a static function taking the record) runs and the record
// is destroyed and freed. Create the slot while the library loads and delete it at exit.
template <typename RecordType>
class TThreadLocalRecord
{
public:
	constexpr TThreadLocalRecord() = default;

	bool Create() { return Slot.Create(&DestroyRecord); }
	void Delete() { Slot.Delete(); }

	// The calling thread's record; null only while the slot is unusable.
	RecordType* Get()
	{
		RecordType* Record = static_cast<RecordType*>(Slot.GetValue());
		if (!Record && Slot.IsUsable())
		{
			Record = new (FHeap::Malloc(sizeof(RecordType), alignof(RecordType))) RecordType();
			Slot.SetValue(Record);
		}
		return Record;
	}

private:
	static void DestroyRecord(void* Value)
	{
		RecordType* Record = static_cast<RecordType*>(Value);
		RecordType::OnThreadExit(*Record);
		Record->~RecordType();
		FHeap::Free(Record);
	}

	FThreadLocalSlot Slot;
};
