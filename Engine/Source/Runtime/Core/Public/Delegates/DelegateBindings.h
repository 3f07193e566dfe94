// The binding kinds a delegate of signature R(Args...) can hold:
//   TLambdaBinding       a TCallable of the signature (lambdas and other functors);
//   TFunctorBinding      a small functor with a const call held as it is (what BindLambda makes of
//                        a functor a callable would keep inline): it fits the delegate's inline
//                        room, so binding and copying allocate nothing;
//   TRawMethodBinding    a plain object pointer and a member function; the caller keeps the
//                        object alive for as long as the binding may be called;
//   TWeakMethodBinding   a TWeakRef to a shared object and a member function; the object is
//                        pinned for each call, and once it is gone the binding is skipped and
//                        counts as compactable.
// Each binding is built in a delegate's storage through FDelegateStorage::AllocateBinding.
//
// Execute and InvokeIfAlive read the binding's fields before they call and never after: the call
// may add to the invocation list that holds the binding, and an inline binding then moves with the
// list's buffer while its call is still running.
#pragma once

#include "CoreTypes.h"
#include "Delegates/DelegateStorage.h"
#include "HAL/LinuxMemberFunctionAddress.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"

#include <new>
#include <type_traits>
#include <utility>

template <typename TSignature>
class TDelegateBinding;

template <typename TResult, typename... TArgs>
class TDelegateBinding<TResult(TArgs...)> : public FDelegateBinding
{
public:
	// Calls the bound function and returns its result. A binding that cannot be called (CanInvoke
	// false) calls nothing and returns a value-initialised result.
	virtual TResult Execute(TArgs... Args) const = 0;
	// Calls the bound function and returns true; a binding that cannot be called returns false
	// without calling.
	virtual bool InvokeIfAlive(TArgs... Args) const = 0;

protected:
	TDelegateBinding() = default;
	TDelegateBinding(const TDelegateBinding&) = default;

	static TResult NoResult()
	{
		if constexpr (!std::is_void_v<TResult>)
		{
			return TResult();
		}
	}
};

namespace DelegatePrivate
{
	template <typename TBinding>
	void CopyBindingInto(const TBinding& Source, FDelegateStorage& Target)
	{
		static_assert(alignof(TBinding) <= FDelegateStorage::UnitSize, "bindings are stored at 16-byte alignment");
		::new (Target.AllocateBinding(sizeof(TBinding))) TBinding(Source);
	}
}

template <typename TFunctor, typename TSignature>
class TFunctorBinding;

template <typename TFunctor, typename TResult, typename... TArgs>
class TFunctorBinding<TFunctor, TResult(TArgs...)> final : public TDelegateBinding<TResult(TArgs...)>
{
public:
	template <typename TArg>
	explicit TFunctorBinding(TArg&& InFunctor)
		: Functor(std::forward<TArg>(InFunctor))
	{
	}

	TFunctorBinding(const TFunctorBinding&) = default;

	const void* GetRawObject() const override { return nullptr; }
	const void* GetBoundFunction() const override { return nullptr; }
	bool IsBoundTo(const void*) const override { return false; }
	bool CanInvoke() const override { return true; }
	void CreateCopy(FDelegateStorage& Target) const override { DelegatePrivate::CopyBindingInto(*this, Target); }

	// The call runs on a copy: the binding lives inline, and a call that adds to the list holding
	// it moves it (see above). The copy is cheap (the functor is small; its call is const, so it
	// keeps no state of its own between calls).
	TResult Execute(TArgs... Args) const override
	{
		const TFunctor Running = Functor;
		if constexpr (std::is_void_v<TResult>)
		{
			Running(std::forward<TArgs>(Args)...);
		}
		else
		{
			return Running(std::forward<TArgs>(Args)...);
		}
	}

	bool InvokeIfAlive(TArgs... Args) const override
	{
		const TFunctor Running = Functor;
		Running(std::forward<TArgs>(Args)...);
		return true;
	}

private:
	TFunctor Functor;
};

template <typename TSignature>
class TLambdaBinding;

template <typename TResult, typename... TArgs>
class TLambdaBinding<TResult(TArgs...)> final : public TDelegateBinding<TResult(TArgs...)>
{
	using Super = TDelegateBinding<TResult(TArgs...)>;

public:
	explicit TLambdaBinding(TCallable<TResult(TArgs...)> InCallable)
		: Callable(std::move(InCallable))
	{
	}

	TLambdaBinding(const TLambdaBinding&) = default;

	const void* GetRawObject() const override { return nullptr; }
	const void* GetBoundFunction() const override { return nullptr; }
	bool IsBoundTo(const void*) const override { return false; }
	// An empty callable is never invoked.
	bool CanInvoke() const override { return Callable.IsSet(); }
	void CreateCopy(FDelegateStorage& Target) const override { DelegatePrivate::CopyBindingInto(*this, Target); }

	TResult Execute(TArgs... Args) const override
	{
		if (!Callable.IsSet())
		{
			return Super::NoResult();
		}
		return Callable.Invoke(std::forward<TArgs>(Args)...);
	}

	bool InvokeIfAlive(TArgs... Args) const override
	{
		if (!Callable.IsSet())
		{
			return false;
		}
		Callable.Invoke(std::forward<TArgs>(Args)...);
		return true;
	}

private:
	TCallable<TResult(TArgs...)> Callable;
};

template <typename TObject, typename TMethod, typename TSignature>
class TRawMethodBinding;

template <typename TObject, typename TMethod, typename TResult, typename... TArgs>
class TRawMethodBinding<TObject, TMethod, TResult(TArgs...)> final : public TDelegateBinding<TResult(TArgs...)>
{
public:
	TRawMethodBinding(TObject* InObject, TMethod InMethod)
		: Object(InObject)
		, Method(InMethod)
	{
	}

	TRawMethodBinding(const TRawMethodBinding&) = default;

	const void* GetRawObject() const override { return Object; }
	const void* GetBoundFunction() const override { return ResolveMemberFunctionAddress(Object, Method); }
	bool IsBoundTo(const void* Candidate) const override { return Candidate == static_cast<const void*>(Object); }
	bool CanInvoke() const override { return true; }
	void CreateCopy(FDelegateStorage& Target) const override { DelegatePrivate::CopyBindingInto(*this, Target); }

	TResult Execute(TArgs... Args) const override { return (Object->*Method)(std::forward<TArgs>(Args)...); }

	bool InvokeIfAlive(TArgs... Args) const override
	{
		(Object->*Method)(std::forward<TArgs>(Args)...);
		return true;
	}

private:
	TObject* Object;
	TMethod Method;
};

template <typename TObject, typename TMethod, typename TSignature>
class TWeakMethodBinding;

template <typename TObject, typename TMethod, typename TResult, typename... TArgs>
class TWeakMethodBinding<TObject, TMethod, TResult(TArgs...)> final : public TDelegateBinding<TResult(TArgs...)>
{
	using Super = TDelegateBinding<TResult(TArgs...)>;

public:
	TWeakMethodBinding(const TWeakRef<TObject>& InObject, TMethod InMethod)
		: Object(InObject)
		, Method(InMethod)
	{
	}

	TWeakMethodBinding(const TWeakMethodBinding&) = default;

	// Not a plain object: the weakly held object is reported through IsBoundTo only.
	const void* GetRawObject() const override { return nullptr; }

	const void* GetBoundFunction() const override
	{
		const TStrongPtr<TObject> Pinned = Object.Acquire();
		return ResolveMemberFunctionAddress(Pinned.Get(), Method);
	}

	// An object that is gone is bound to nothing (its entry is compactable anyway).
	bool IsBoundTo(const void* Candidate) const override
	{
		const TStrongPtr<TObject> Pinned = Object.Acquire();
		return Pinned.IsValid() && Candidate == static_cast<const void*>(Pinned.Get());
	}

	bool CanInvoke() const override
	{
		const FRefControlBlock* Block = Object.GetControlBlock();
		return Block && Block->GetStrongRefCount() > 0;
	}

	void CreateCopy(FDelegateStorage& Target) const override { DelegatePrivate::CopyBindingInto(*this, Target); }

	// The object stays pinned for the whole call, so it cannot die under the method even when
	// another thread drops its last owner meanwhile.
	TResult Execute(TArgs... Args) const override
	{
		const TStrongPtr<TObject> Pinned = Object.Acquire();
		if (!Pinned.IsValid())
		{
			return Super::NoResult();
		}
		return (Pinned.Get()->*Method)(std::forward<TArgs>(Args)...);
	}

	bool InvokeIfAlive(TArgs... Args) const override
	{
		const TStrongPtr<TObject> Pinned = Object.Acquire();
		if (!Pinned.IsValid())
		{
			return false;
		}
		(Pinned.Get()->*Method)(std::forward<TArgs>(Args)...);
		return true;
	}

private:
	TWeakRef<TObject> Object;
	TMethod Method;
};
