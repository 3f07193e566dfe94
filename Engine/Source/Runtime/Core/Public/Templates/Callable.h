// TCallable<R(Args...)>: the one type-erased function object of the system (completions, posted
// callbacks, handlers). A functor whose box (table pointer plus functor) fits in 32 bytes lives
// inside the callable and never allocates; a larger one lives in a heap box from FHeap.
//
// Moving a callable copies its inline bytes to the new address without calling the functor's
// copy or move constructor, so a functor kept inline must stay valid when its bytes are moved
// (raw pointers, plain values, TWeakRef, TStrongPtr and TCallable all do; a functor pointing into
// itself does not). Not thread-safe: one callable belongs to one thread at a time; the thread that
// invokes it is the thread that runs the functor.
#pragma once

#include "CoreTypes.h"
#include "HAL/Heap.h"
#include "Templates/OneOf.h"

#include <cstring>
#include <memory>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

// The storage half of every callable: the heap box pointer, then the inline box. A box's CloneInto
// fills the destination's storage through this record.
struct FCallableStorage
{
	static constexpr SIZE_T InlineSize = 32;
	static constexpr SIZE_T InlineAlignment = 16;

	void* HeapBox = nullptr;
	alignas(InlineAlignment) unsigned char InlineBox[InlineSize];
};

// A functor's box. Table order: CloneInto, GetTarget, Destroy, destructor, deleting destructor.
class IFunctorBox
{
public:
	// Builds a copy of this box in Destination and returns the copy's functor address; a box
	// of a move-only functor builds nothing and returns null.
	virtual void* CloneInto(FCallableStorage& Destination) const = 0;
	virtual void* GetTarget() = 0;
	// Ends the box's life; a heap box also frees its memory.
	virtual void Destroy() = 0;
	virtual ~IFunctorBox() = default;
};

namespace CallablePrivate
{
	template <typename TFunctor>
	class TInlineBox final : public IFunctorBox
	{
	public:
		template <typename TArg>
		explicit TInlineBox(TArg&& InFunctor)
			: Functor(std::forward<TArg>(InFunctor))
		{
		}

		void* CloneInto(FCallableStorage& Destination) const override
		{
			if constexpr (std::is_copy_constructible_v<TFunctor>)
			{
				TInlineBox* Copy = ::new (static_cast<void*>(Destination.InlineBox)) TInlineBox(Functor);
				Destination.HeapBox = nullptr;
				return std::addressof(Copy->Functor);
			}
			else
			{
				(void)Destination;
				return nullptr;
			}
		}

		void* GetTarget() override { return std::addressof(Functor); }
		void Destroy() override { this->~TInlineBox(); }

	private:
		TFunctor Functor;
	};

	template <typename TFunctor>
	class THeapBox final : public IFunctorBox
	{
	public:
		template <typename TArg>
		explicit THeapBox(TArg&& InFunctor)
			: Functor(std::forward<TArg>(InFunctor))
		{
		}

		template <typename TArg>
		static THeapBox* Create(TArg&& InFunctor)
		{
			void* Memory = FHeap::Malloc(sizeof(THeapBox), FCallableStorage::InlineAlignment);
			return ::new (Memory) THeapBox(std::forward<TArg>(InFunctor));
		}

		void* CloneInto(FCallableStorage& Destination) const override
		{
			if constexpr (std::is_copy_constructible_v<TFunctor>)
			{
				THeapBox* Copy = Create(Functor);
				Destination.HeapBox = Copy;
				return std::addressof(Copy->Functor);
			}
			else
			{
				(void)Destination;
				return nullptr;
			}
		}

		void* GetTarget() override { return std::addressof(Functor); }

		void Destroy() override
		{
			this->~THeapBox();
			FHeap::Free(this);
		}

	private:
		// The functor starts at the box's first 16-byte boundary after the table pointer.
		alignas(FCallableStorage::InlineAlignment) TFunctor Functor;
	};

	template <typename TFunctor>
	inline constexpr bool FitsInline = sizeof(TInlineBox<TFunctor>) <= FCallableStorage::InlineSize
		&& alignof(TInlineBox<TFunctor>) <= FCallableStorage::InlineAlignment;
}

template <typename TSignature>
class TCallable;

template <typename TResult, typename... TArgs>
class TCallable<TResult(TArgs...)>
{
	// Every argument reaches the invoker by address, whatever its type.
	using FInvoker = TResult (*)(void* Target, std::remove_reference_t<TArgs>*...);

public:
	TCallable() = default;

	template <typename TFunctor>
		requires(!std::is_same_v<std::remove_cvref_t<TFunctor>, TCallable>
			&& std::is_invocable_r_v<TResult, std::remove_cvref_t<TFunctor>&, TArgs...>)
	TCallable(TFunctor&& Functor)
	{
		using FFunctor = std::remove_cvref_t<TFunctor>;
		static_assert(alignof(FFunctor) <= FCallableStorage::InlineAlignment, "over-aligned functors are not supported");
		if constexpr (CallablePrivate::FitsInline<FFunctor>)
		{
			::new (static_cast<void*>(Storage.InlineBox)) CallablePrivate::TInlineBox<FFunctor>(std::forward<TFunctor>(Functor));
		}
		else
		{
			Storage.HeapBox = CallablePrivate::THeapBox<FFunctor>::Create(std::forward<TFunctor>(Functor));
		}
		Invoker = &InvokeFunctor<FFunctor>;
	}

	// A box that cannot be copied (a move-only functor) leaves the copy empty rather than holding
	// an invoker without a box.
	TCallable(const TCallable& Other)
	{
		if (Other.Invoker && Other.ActiveBox()->CloneInto(Storage))
		{
			Invoker = Other.Invoker;
		}
	}

	TCallable(TCallable&& Other) noexcept { TakeFrom(Other); }

	// Copy, then swap: the old functor is destroyed with the temporary, so assigning a callable
	// to itself leaves it holding an equal copy.
	TCallable& operator=(const TCallable& Other)
	{
		TCallable Temporary(Other);
		SwapBytes(Temporary);
		return *this;
	}

	TCallable& operator=(TCallable&& Other) noexcept
	{
		if (this != &Other)
		{
			DestroyBox();
			TakeFrom(Other);
		}
		return *this;
	}

	~TCallable() { DestroyBox(); }

	bool IsSet() const { return Invoker != nullptr; }

	// Invoking an empty callable is a caller error; callers that may hold one test IsSet first.
	TResult Invoke(TArgs... Args) const { return Invoker(ActiveBox()->GetTarget(), std::addressof(Args)...); }

	// Invokes a callable whose one argument is a TOneOf with alternative 1 holding the byte.
	TResult InvokeWithOneOf(uint8 Value) const
		requires(sizeof...(TArgs) == 1)
	{
		using FUnion = std::remove_cvref_t<std::tuple_element_t<0, std::tuple<TArgs...>>>;
		FUnion Union(TOneOfIndex<1>{}, Value);
		return Invoke(std::move(Union));
	}

	// True when the functor lives in a heap box (larger than the inline box allows).
	bool IsOnHeap() const { return Storage.HeapBox != nullptr; }

private:
	template <typename TFunctor>
	static TResult InvokeFunctor(void* Target, std::remove_reference_t<TArgs>*... Args)
	{
		return static_cast<TResult>((*static_cast<TFunctor*>(Target))(std::forward<TArgs>(*Args)...));
	}

	IFunctorBox* ActiveBox() const
	{
		if (Storage.HeapBox)
		{
			return static_cast<IFunctorBox*>(Storage.HeapBox);
		}
		return std::launder(reinterpret_cast<IFunctorBox*>(const_cast<unsigned char*>(Storage.InlineBox)));
	}

	void DestroyBox()
	{
		if (Invoker)
		{
			ActiveBox()->Destroy();
			Invoker = nullptr;
			Storage.HeapBox = nullptr;
		}
	}

	// Relocates Other's box here bit for bit and leaves Other empty.
	void TakeFrom(TCallable& Other)
	{
		Invoker = Other.Invoker;
		std::memcpy(static_cast<void*>(&Storage), static_cast<const void*>(&Other.Storage), sizeof(FCallableStorage));
		Other.Storage.HeapBox = nullptr;
		Other.Invoker = nullptr;
	}

	void SwapBytes(TCallable& Other)
	{
		std::swap(Invoker, Other.Invoker);
		FCallableStorage Scratch;
		std::memcpy(static_cast<void*>(&Scratch), static_cast<const void*>(&Storage), sizeof(FCallableStorage));
		std::memcpy(static_cast<void*>(&Storage), static_cast<const void*>(&Other.Storage), sizeof(FCallableStorage));
		std::memcpy(static_cast<void*>(&Other.Storage), static_cast<const void*>(&Scratch), sizeof(FCallableStorage));
	}

	FInvoker Invoker = nullptr;
	FCallableStorage Storage;
};
