// The signature-independent half of every delegate: FDelegateBinding, the base of each binding
// (what to call, and its FDelegateId), and FDelegateStorage, the room a single-cast delegate keeps
// for its one binding: 48 bytes inline, or a heap block from FHeap for a larger binding.
//
// Bindings are relocated by copying their bytes (when a delegate moves, and when an array of
// delegates grows): a binding type must not point into itself. Captured raw pointers, TWeakRef,
// TStrongPtr and TCallable all satisfy this. Not thread-safe: a delegate belongs to one thread at
// a time; only the id counter behind new bindings is shared.
#pragma once

#include "CoreTypes.h"
#include "Delegates/DelegateId.h"

#include <new>

class FDelegateStorage;

// Table order: destructor, deleting destructor, GetManagedObject, GetRawObject, GetBoundFunction,
// IsBoundTo, IsCompactable, CanInvoke, GetHandle, CreateCopy; TDelegateBinding adds Execute and
// InvokeIfAlive for its signature.
class FDelegateBinding
{
public:
	// Destroys the binding in place; its storage belongs to the delegate.
	virtual ~FDelegateBinding() = default;

	// The bound engine-managed object. No binding kind of this library binds one.
	virtual const void* GetManagedObject() const { return nullptr; }
	// The bound plain object, or null.
	virtual const void* GetRawObject() const = 0;
	// The code address of the bound function, or null.
	virtual const void* GetBoundFunction() const = 0;
	// True when calling the binding calls into Object.
	virtual bool IsBoundTo(const void* Object) const = 0;
	// True when the entry may be dropped from an invocation list.
	virtual bool IsCompactable() const { return !CanInvoke(); }
	// True while the binding may be called.
	virtual bool CanInvoke() const = 0;
	virtual FDelegateId GetHandle() const { return Handle; }
	// Builds a copy of this binding, Handle included, in Target's storage (replacing what it held).
	virtual void CreateCopy(FDelegateStorage& Target) const = 0;

	FDelegateBinding& operator=(const FDelegateBinding&) = delete;

protected:
	// A new binding takes a new id.
	FDelegateBinding()
		: Handle(NewDelegateId())
	{
	}

	// A copy keeps the source's id, so copies of one subscription are found by one handle.
	FDelegateBinding(const FDelegateBinding& Source)
		: Handle(Source.Handle)
	{
	}

	FDelegateId Handle;
};

class FDelegateStorage
{
public:
	static constexpr SIZE_T UnitSize = 16;
	static constexpr int32 InlineUnits = 3;

	FDelegateStorage() = default;

	// Starts unbound; a bound source copies its binding (same handle) in.
	FDelegateStorage(const FDelegateStorage& Other);

	// Takes the source's binding bytes; the source is left unbound.
	FDelegateStorage(FDelegateStorage&& Other) noexcept;

	// Assigning a delegate to itself does nothing; an unbound source unbinds the target.
	FDelegateStorage& operator=(const FDelegateStorage& Other);
	FDelegateStorage& operator=(FDelegateStorage&& Other) noexcept;

	~FDelegateStorage();

	bool IsBound() const { return SizeInUnits != 0; }

	// The binding's handle, 0 when unbound.
	FDelegateId GetHandle() const;

	// The binding, or null when unbound.
	FDelegateBinding* GetBindingBase() const;

	// Destroys the binding and gives back any heap storage. The delegate is already unbound when
	// the binding's destructor runs, so a destructor that looks at this delegate sees it empty.
	// Must not be called from inside the binding's own call.
	void Unbind();

	// Destroys the current binding and returns room for a new one of Size bytes (16-byte
	// aligned): the inline units for up to 48 bytes, else heap storage. The caller constructs the
	// new binding there at once. Binding constructors obtain their storage only through this.
	void* AllocateBinding(SIZE_T Size);

private:
	// Gives the storage NewUnits units. More than InlineUnits: (re)allocates the heap block, first
	// moving KeptUnits from the inline units when there was no heap block; otherwise moves KeptUnits
	// back inline and frees the heap block.
	void ResizeStorage(int32 KeptUnits, int32 NewUnits);

	void* StorageAddress() const;
	void TakeFrom(FDelegateStorage& Other);

	alignas(UnitSize) unsigned char InlineStorage[InlineUnits * UnitSize];
	void* HeapStorage = nullptr;
	// Size of the stored binding in units; 0 when unbound.
	int32 SizeInUnits = 0;
};
