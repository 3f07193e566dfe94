// TSingleDelegate<R(Args...)>: a named, comparable callback holding at most one binding (a
// lambda, an object and member function, or a weakly held object and member function). Every
// binding carries an FDelegateId, kept by copies, so a subscription made from a copy can be found
// and removed later by that id. Bindings of up to 48 bytes live inside the delegate (a small
// lambda's among them); larger ones in a heap block.
//
// Not thread-safe: a delegate belongs to one thread at a time, and it runs its binding on the
// thread that calls it. Do not unbind, rebind or assign a delegate from inside its own call.
#pragma once

#include "CoreTypes.h"
#include "Delegates/DelegateBindings.h"
#include "Delegates/DelegateStorage.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"

#include <type_traits>
#include <utility>

template <typename TSignature>
class TSingleDelegate;

template <typename TResult, typename... TArgs>
class TSingleDelegate<TResult(TArgs...)> : public FDelegateStorage
{
public:
	using FBinding = TDelegateBinding<TResult(TArgs...)>;

	TSingleDelegate() = default;

	// Binds a lambda or other copyable functor, or a TCallable of the signature, with a new id.
	template <typename TFunctor>
		requires std::is_invocable_r_v<TResult, std::remove_cvref_t<TFunctor>&, TArgs...>
	void BindLambda(TFunctor&& Functor)
	{
		using FFunctor = std::remove_cvref_t<TFunctor>;
		static_assert(std::is_copy_constructible_v<FFunctor>, "delegates are copied into invocation lists, so their functors must be copyable");
		// A functor a callable would keep inline is moved by its bytes already, and one whose call
		// is const keeps no state between calls: held as it is, it fits the inline room (no heap
		// block for the binding or any copy of it).
		if constexpr (CallablePrivate::FitsInline<FFunctor> && std::is_invocable_r_v<TResult, const FFunctor&, TArgs...>)
		{
			Construct<TFunctorBinding<FFunctor, TResult(TArgs...)>>(std::forward<TFunctor>(Functor));
		}
		else
		{
			Construct<TLambdaBinding<TResult(TArgs...)>>(TCallable<TResult(TArgs...)>(std::forward<TFunctor>(Functor)));
		}
	}

	// An empty callable makes a binding that is never called (CanInvoke is false).
	void BindLambda(TCallable<TResult(TArgs...)> Callable)
	{
		Construct<TLambdaBinding<TResult(TArgs...)>>(std::move(Callable));
	}

	// Binds Method on Object with a new id; the caller keeps Object alive while the delegate may
	// be called.
	template <typename TObject, typename TMethod>
		requires(std::is_member_function_pointer_v<TMethod> && std::is_invocable_r_v<TResult, TMethod, TObject*, TArgs...>)
	void BindRaw(TObject* Object, TMethod Method)
	{
		Construct<TRawMethodBinding<TObject, TMethod, TResult(TArgs...)>>(Object, Method);
	}

	// Binds Method on a weakly held object with a new id. Once the object is gone, calls through
	// InvokeIfBound do nothing and report false, and invocation lists drop the entry.
	template <typename TObject, typename TMethod>
		requires(std::is_member_function_pointer_v<TMethod> && std::is_invocable_r_v<TResult, TMethod, TObject*, TArgs...>)
	void BindWeak(const TWeakRef<TObject>& Object, TMethod Method)
	{
		Construct<TWeakMethodBinding<TObject, TMethod, TResult(TArgs...)>>(Object, Method);
	}

	// The binding, or null when unbound.
	const FBinding* GetBinding() const { return static_cast<const FBinding*>(GetBindingBase()); }

	// Calls the binding and returns its result. Calling an unbound delegate is a caller error.
	TResult Execute(TArgs... Args) const { return GetBinding()->Execute(std::forward<TArgs>(Args)...); }

	// Calls the binding when there is one that may be called; true when it was called.
	bool InvokeIfBound(TArgs... Args) const
	{
		const FBinding* Binding = GetBinding();
		return Binding && Binding->InvokeIfAlive(std::forward<TArgs>(Args)...);
	}

private:
	template <typename TBinding, typename... TBindingArgs>
	void Construct(TBindingArgs&&... BindingArgs)
	{
		static_assert(alignof(TBinding) <= FDelegateStorage::UnitSize, "bindings are stored at 16-byte alignment");
		::new (AllocateBinding(sizeof(TBinding))) TBinding(std::forward<TBindingArgs>(BindingArgs)...);
	}
};
