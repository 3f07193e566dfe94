// TStrongPtrList<T>: a doubly linked list of strong pointers, in insertion order from Head to
// Tail. Service clients keep one for all their entries and one per key. No lock: its owner
// serialises access (lists live on the ticking thread). Nodes come from FHeap.
#pragma once

#include "CoreTypes.h"
#include "HAL/Heap.h"
#include "Templates/StrongPtr.h"

#include <new>

template <typename T>
struct TStrongPtrListNode
{
	TStrongPtr<T> Value;
	TStrongPtrListNode* Next = nullptr;
	TStrongPtrListNode* Prev = nullptr;
};

template <typename T>
class TStrongPtrList
{
public:
	using FNode = TStrongPtrListNode<T>;

	TStrongPtrList() = default;
	TStrongPtrList(const TStrongPtrList&) = delete;
	TStrongPtrList& operator=(const TStrongPtrList&) = delete;

	virtual ~TStrongPtrList() { Empty(); }

	// Every change of the count goes through here, so a derived list can follow it.
	virtual void SetCount(int32 NewCount) { Count = NewCount; }

	// Appends a node holding a copy of the pointer (one more owner).
	bool PushBack(const TStrongPtr<T>& Value)
	{
		FNode* Node = ::new (FHeap::Malloc(sizeof(FNode), alignof(FNode))) FNode{Value, nullptr, nullptr};
		if (Tail)
		{
			Tail->Next = Node;
			Node->Prev = Tail;
			Tail = Node;
		}
		else
		{
			Head = Node;
			Tail = Node;
		}
		SetCount(Count + 1);
		return true;
	}

	// Releases and frees every node from Head on.
	void Empty()
	{
		while (Head)
		{
			FNode* Next = Head->Next;
			Head->~FNode();
			FHeap::Free(Head);
			Head = Next;
		}
		Head = nullptr;
		Tail = nullptr;
		SetCount(0);
	}

	FNode* GetHead() const { return Head; }
	FNode* GetTail() const { return Tail; }
	int32 Num() const { return Count; }

private:
	FNode* Head = nullptr;
	FNode* Tail = nullptr;
	int32 Count = 0;
};
