// Shared ownership for every long-lived object: TStrongPtr owns, TWeakRef observes, and both share
// one FRefControlBlock whose counts change atomically. Different pointer instances that share a
// block may be copied, acquired and released on any threads at once without a lock; one instance
// must not be written by two threads at once. Blocks and objects come from FHeap.
//
// Asynchronous code keeps a TWeakRef to its owner and pins it with Acquire before each use; an
// empty result means the owner is gone and the continuation does nothing.
#pragma once

#include "CoreTypes.h"
#include "HAL/Heap.h"
#include "Templates/Callable.h"

#include <atomic>
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

template <typename T>
class TStrongPtr;
template <typename T>
class TWeakRef;

// The reference counts of one managed object. The object lives exactly while StrongRefs > 0; the
// block's memory stays valid exactly while WeakRefs > 0. All strong references together hold one
// weak reference, dropped only after DestroyObject returns, so an object whose destructor
// releases a weak reference to itself never frees the block under its own feet.
// Both counts share one atomic word (StrongRefs in the low half), so a release sees in one read
// whether it holds the only reference of either kind: most objects die that way, and then neither
// count needs an atomic read-modify-write.
class FRefControlBlock
{
public:
	FRefControlBlock(const FRefControlBlock&) = delete;
	FRefControlBlock& operator=(const FRefControlBlock&) = delete;

	// Ends the managed object's life; called once, when StrongRefs falls to 0.
	virtual void DestroyObject() = 0;
	virtual ~FRefControlBlock() = default;
	// Releases the block's memory; called once, when WeakRefs falls to 0.
	virtual void DeleteThis() = 0;

	void AddStrongRef() { Counts.fetch_add(OneStrong, std::memory_order_seq_cst); }
	void AddWeakRef() { Counts.fetch_add(OneWeak, std::memory_order_seq_cst); }

	void ReleaseStrongRef()
	{
		// The last strong reference and no weak one but the strong group's: nothing else reaches
		// the block, and none can appear (a reference is only made from another). The acquire
		// pairs with the releases of the references dropped before. StrongRefs still reads 0
		// while the object is destroyed, so its destructor cannot revive it through a weak one.
		if (Counts.load(std::memory_order_acquire) == OneStrong + OneWeak)
		{
			Counts.store(OneWeak, std::memory_order_relaxed);
		}
		else if ((Counts.fetch_sub(OneStrong, std::memory_order_seq_cst) & StrongMask) != 1)
		{
			return;
		}
		DestroyObject();
		ReleaseWeakRef();
	}

	void ReleaseWeakRef()
	{
		// No strong reference and this weak one the last: as above, nothing else reaches the block.
		if (Counts.load(std::memory_order_acquire) == OneWeak
			|| Counts.fetch_sub(OneWeak, std::memory_order_seq_cst) == OneWeak)
		{
			DeleteThis();
		}
	}

	// Raises StrongRefs unless it is already 0; a dead object is never revived.
	bool IncrementIfAlive()
	{
		uint64 Seen = Counts.load(std::memory_order_acquire);
		while ((Seen & StrongMask) != 0)
		{
			if (Counts.compare_exchange_weak(Seen, Seen + OneStrong, std::memory_order_seq_cst, std::memory_order_acquire))
			{
				return true;
			}
		}
		return false;
	}

	int32 GetStrongRefCount() const { return static_cast<int32>(Counts.load(std::memory_order_acquire) & StrongMask); }
	int32 GetWeakRefCount() const { return static_cast<int32>(Counts.load(std::memory_order_acquire) >> 32); }

	// Acquires from a weak reference that is being consumed: the acquire, then the source's weak
	// reference is released and the source cleared. The result takes the source's object pointer
	// only when the acquire succeeded.
	template <typename T>
	static TStrongPtr<T> TakeStrongFromWeak(TWeakRef<T>& Source);

protected:
	// Both counts start at 1 (the owner and the strong group's weak reference) and are written
	// before the block is published.
	FRefControlBlock()
		: Counts(OneStrong + OneWeak)
	{
	}

private:
	static constexpr uint64 OneStrong = 1;
	static constexpr uint64 OneWeak = uint64(1) << 32;
	static constexpr uint64 StrongMask = OneWeak - 1;

	std::atomic<uint64> Counts;
};

namespace StrongPtrPrivate
{
	// The block and the object in one allocation; the object's memory stays allocated (destroyed)
	// until the last weak reference goes.
	template <typename T>
	class TCombinedBlock final : public FRefControlBlock
	{
	public:
		template <typename... TArgs>
		explicit TCombinedBlock(TArgs&&... Args)
			: Object(std::forward<TArgs>(Args)...)
		{
		}

		~TCombinedBlock() override {}

		void DestroyObject() override { Object.~T(); }

		void DeleteThis() override
		{
			this->~TCombinedBlock();
			FHeap::Free(this);
		}

		T* GetObject() { return &Object; }

	private:
		union
		{
			T Object;
		};
	};

	// Adopts an object that was allocated on its own (with new).
	template <typename T>
	class TSeparateBlock final : public FRefControlBlock
	{
	public:
		explicit TSeparateBlock(T* InObject)
			: Object(InObject)
		{
		}

		void DestroyObject() override
		{
			if (Object)
			{
				delete Object;
			}
		}

		void DeleteThis() override
		{
			this->~TSeparateBlock();
			FHeap::Free(this);
		}

	private:
		T* Object;
	};

	class FDeleterBlock final : public FRefControlBlock
	{
	public:
		explicit FDeleterBlock(TCallable<void()>&& InDeleter)
			: Deleter(std::move(InDeleter))
		{
		}

		void DestroyObject() override
		{
			Deleter.Invoke();
			Deleter = TCallable<void()>();
		}

		void DeleteThis() override
		{
			this->~FDeleterBlock();
			FHeap::Free(this);
		}

	private:
		TCallable<void()> Deleter;
	};

	template <typename TBlock, typename... TArgs>
	TBlock* NewBlock(TArgs&&... Args)
	{
		void* Memory = FHeap::Malloc(sizeof(TBlock), alignof(TBlock));
		return ::new (Memory) TBlock(std::forward<TArgs>(Args)...);
	}
}

template <typename T>
class TStrongPtr
{
public:
	TStrongPtr() = default;
	TStrongPtr(std::nullptr_t) {}

	TStrongPtr(const TStrongPtr& Other)
		: Object(Other.Object)
		, Block(Other.Block)
	{
		if (Block)
		{
			Block->AddStrongRef();
		}
	}

	template <typename U>
		requires std::is_convertible_v<U*, T*>
	TStrongPtr(const TStrongPtr<U>& Other)
		: Object(Other.Object)
		, Block(Other.Block)
	{
		if (Block)
		{
			Block->AddStrongRef();
		}
	}

	TStrongPtr(TStrongPtr&& Other) noexcept
		: Object(Other.Object)
		, Block(Other.Block)
	{
		Other.Object = nullptr;
		Other.Block = nullptr;
	}

	template <typename U>
		requires std::is_convertible_v<U*, T*>
	TStrongPtr(TStrongPtr<U>&& Other) noexcept
		: Object(Other.Object)
		, Block(Other.Block)
	{
		Other.Object = nullptr;
		Other.Block = nullptr;
	}

	// Shares Owner's block but points at a sub-object of the owned object (an interface or a
	// member); the sub-object lives exactly as long as its owner.
	template <typename U>
	TStrongPtr(const TStrongPtr<U>& Owner, T* SubObject)
		: Object(Owner.Block ? SubObject : nullptr)
		, Block(Owner.Block)
	{
		if (Block)
		{
			Block->AddStrongRef();
		}
	}

	~TStrongPtr()
	{
		if (Block)
		{
			Block->ReleaseStrongRef();
		}
	}

	TStrongPtr& operator=(const TStrongPtr& Other)
	{
		Assign(Other.Object, Other.Block);
		return *this;
	}

	template <typename U>
		requires std::is_convertible_v<U*, T*>
	TStrongPtr& operator=(const TStrongPtr<U>& Other)
	{
		Assign(Other.Object, Other.Block);
		return *this;
	}

	TStrongPtr& operator=(TStrongPtr&& Other) noexcept
	{
		MoveAssign(Other);
		return *this;
	}

	template <typename U>
		requires std::is_convertible_v<U*, T*>
	TStrongPtr& operator=(TStrongPtr<U>&& Other) noexcept
	{
		MoveAssign(Other);
		return *this;
	}

	void Reset()
	{
		FRefControlBlock* Old = Block;
		Object = nullptr;
		Block = nullptr;
		if (Old)
		{
			Old->ReleaseStrongRef();
		}
	}

	T* Get() const { return Object; }
	T& operator*() const { return *Object; }
	T* operator->() const { return Object; }

	// A pointer is empty when it has no control block.
	bool IsValid() const { return Block != nullptr; }
	explicit operator bool() const { return Block != nullptr; }

	// The number of owners; 0 for an empty pointer.
	int32 GetStrongRefCount() const { return Block ? Block->GetStrongRefCount() : 0; }
	FRefControlBlock* GetControlBlock() const { return Block; }

private:
	template <typename U>
	friend class TStrongPtr;
	template <typename U>
	friend class TWeakRef;
	friend class FRefControlBlock;
	template <typename U, typename... TArgs>
	friend TStrongPtr<U> MakeStrong(TArgs&&... Args);
	template <typename U, typename... TArgs>
	friend TStrongPtr<U> MakeStrongWithTail(SIZE_T TailBytes, void*& OutTail, TArgs&&... Args);
	template <typename U>
	friend TStrongPtr<U> AdoptStrong(U* InObject);
	template <typename U>
	friend TStrongPtr<U> AdoptStrong(U* InObject, TCallable<void()>&& Deleter);

	// Takes over one strong reference that the caller already holds on the block.
	TStrongPtr(T* InObject, FRefControlBlock* InBlock)
		: Object(InObject)
		, Block(InBlock)
	{
	}

	void Assign(T* NewObject, FRefControlBlock* NewBlock)
	{
		if (NewBlock)
		{
			NewBlock->AddStrongRef();
		}
		FRefControlBlock* Old = Block;
		Object = NewObject;
		Block = NewBlock;
		if (Old)
		{
			Old->ReleaseStrongRef();
		}
	}

	// Moving between two pointers of one block changes no count and leaves the source as it is;
	// only the object pointer is taken, since the two may point at different sub-objects.
	template <typename U>
	void MoveAssign(TStrongPtr<U>& Other)
	{
		if (Block == Other.Block)
		{
			Object = Other.Object;
			return;
		}
		FRefControlBlock* Old = Block;
		Object = Other.Object;
		Block = Other.Block;
		Other.Object = nullptr;
		Other.Block = nullptr;
		if (Old)
		{
			Old->ReleaseStrongRef();
		}
	}

	T* Object = nullptr;
	FRefControlBlock* Block = nullptr;
};

template <typename T>
class TWeakRef
{
public:
	TWeakRef() = default;
	TWeakRef(std::nullptr_t) {}

	template <typename U>
		requires std::is_convertible_v<U*, T*>
	TWeakRef(const TStrongPtr<U>& Strong)
	{
		SetControlBlock(Strong.Object, Strong.Block);
	}

	TWeakRef(const TWeakRef& Other) { SetControlBlock(Other.Object, Other.Block); }

	template <typename U>
		requires std::is_convertible_v<U*, T*>
	TWeakRef(const TWeakRef<U>& Other)
	{
		SetControlBlock(Other.Object, Other.Block);
	}

	TWeakRef(TWeakRef&& Other) noexcept
		: Object(Other.Object)
		, Block(Other.Block)
	{
		Other.Object = nullptr;
		Other.Block = nullptr;
	}

	// Observes a sub-object of Owner's object through Owner's block.
	template <typename U>
	TWeakRef(const TWeakRef<U>& Owner, T* SubObject)
	{
		SetControlBlock(Owner.Block ? SubObject : nullptr, Owner.Block);
	}

	~TWeakRef()
	{
		if (Block)
		{
			Block->ReleaseWeakRef();
		}
	}

	template <typename U>
		requires std::is_convertible_v<U*, T*>
	TWeakRef& operator=(const TStrongPtr<U>& Strong)
	{
		SetControlBlock(Strong.Object, Strong.Block);
		return *this;
	}

	TWeakRef& operator=(const TWeakRef& Other)
	{
		SetControlBlock(Other.Object, Other.Block);
		return *this;
	}

	template <typename U>
		requires std::is_convertible_v<U*, T*>
	TWeakRef& operator=(const TWeakRef<U>& Other)
	{
		SetControlBlock(Other.Object, Other.Block);
		return *this;
	}

	TWeakRef& operator=(TWeakRef&& Other) noexcept
	{
		if (this != &Other)
		{
			FRefControlBlock* Old = Block;
			Object = Other.Object;
			Block = Other.Block;
			Other.Object = nullptr;
			Other.Block = nullptr;
			if (Old)
			{
				Old->ReleaseWeakRef();
			}
		}
		return *this;
	}

	void Reset()
	{
		FRefControlBlock* Old = Block;
		Object = nullptr;
		Block = nullptr;
		if (Old)
		{
			Old->ReleaseWeakRef();
		}
	}

	// A strong pointer to the object while it is alive, else an empty pointer. The weak reference
	// itself is unchanged.
	TStrongPtr<T> Acquire() const
	{
		if (Block && Block->IncrementIfAlive())
		{
			return TStrongPtr<T>(Object, Block);
		}
		return TStrongPtr<T>();
	}

	FRefControlBlock* GetControlBlock() const { return Block; }

private:
	template <typename U>
	friend class TWeakRef;
	friend class FRefControlBlock;

	// The new block's weak count rises before the old one's falls; the block already held
	// changes no count. The object pointer is copied unchanged.
	void SetControlBlock(T* NewObject, FRefControlBlock* NewBlock)
	{
		if (NewBlock != Block)
		{
			if (NewBlock)
			{
				NewBlock->AddWeakRef();
			}
			FRefControlBlock* Old = Block;
			Block = NewBlock;
			if (Old)
			{
				Old->ReleaseWeakRef();
			}
		}
		Object = NewObject;
	}

	T* Object = nullptr;
	FRefControlBlock* Block = nullptr;
};

template <typename T>
TStrongPtr<T> FRefControlBlock::TakeStrongFromWeak(TWeakRef<T>& Source)
{
	TStrongPtr<T> Result;
	FRefControlBlock* SourceBlock = Source.Block;
	if (SourceBlock && SourceBlock->IncrementIfAlive())
	{
		Result.Object = Source.Object;
		Result.Block = SourceBlock;
	}
	Source.Object = nullptr;
	Source.Block = nullptr;
	if (SourceBlock)
	{
		SourceBlock->ReleaseWeakRef();
	}
	return Result;
}

// Creates the object and its control block in one allocation.
template <typename T, typename... TArgs>
TStrongPtr<T> MakeStrong(TArgs&&... Args)
{
	auto* Block = StrongPtrPrivate::NewBlock<StrongPtrPrivate::TCombinedBlock<T>>(std::forward<TArgs>(Args)...);
	return TStrongPtr<T>(Block->GetObject(), Block);
}

// MakeStrong with TailBytes more in the same allocation, after the object, for data the object
// points into while it lives (the memory lasts as long as the control block); OutTail receives
// their address, aligned as the block is.
template <typename T, typename... TArgs>
TStrongPtr<T> MakeStrongWithTail(SIZE_T TailBytes, void*& OutTail, TArgs&&... Args)
{
	using FBlock = StrongPtrPrivate::TCombinedBlock<T>;
	void* Memory = FHeap::Malloc(sizeof(FBlock) + TailBytes, alignof(FBlock));
	auto* Block = ::new (Memory) FBlock(std::forward<TArgs>(Args)...);
	OutTail = static_cast<unsigned char*>(Memory) + sizeof(FBlock);
	return TStrongPtr<T>(Block->GetObject(), Block);
}

// Takes ownership of an object allocated with new; it is deleted with the last strong reference.
template <typename T>
TStrongPtr<T> AdoptStrong(T* InObject)
{
	auto* Block = StrongPtrPrivate::NewBlock<StrongPtrPrivate::TSeparateBlock<T>>(InObject);
	return TStrongPtr<T>(InObject, Block);
}

// Takes ownership of an object that the deleter (which captured it) ends; the deleter runs once,
// with the last strong reference.
template <typename T>
TStrongPtr<T> AdoptStrong(T* InObject, TCallable<void()>&& Deleter)
{
	auto* Block = StrongPtrPrivate::NewBlock<StrongPtrPrivate::FDeleterBlock>(std::move(Deleter));
	return TStrongPtr<T>(InObject, Block);
}

// Two strong pointers released second first (messaging subscriptions hold their pair this way).
template <typename TFirst, typename TSecond>
struct TStrongPtrPair
{
	TStrongPtr<TFirst> First;
	TStrongPtr<TSecond> Second;
};
