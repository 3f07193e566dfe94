#include "Async/CallbackQueue.h"

#include "HAL/Heap.h"

#include <new>
#include <utility>

FCallbackQueue::FNode* FCallbackQueue::NewNode()
{
	return ::new (FHeap::Malloc(sizeof(FNode), alignof(FNode))) FNode();
}

void FCallbackQueue::DeleteNode(FNode* Node)
{
	Node->~FNode();
	FHeap::Free(Node);
}

FCallbackQueue::FCallbackQueue()
{
	FNode* Stub = NewNode();
	Head = Stub;
	Tail.store(Stub, std::memory_order_relaxed);
}

FCallbackQueue::~FCallbackQueue()
{
	FNode* Node = Head;
	while (Node)
	{
		FNode* Next = Node->Next.load(std::memory_order_acquire);
		DeleteNode(Node);
		Node = Next;
	}
}

bool FCallbackQueue::Push(TCallable<void()>&& Callback)
{
	FNode* Node = NewNode();
	Node->Callback = std::move(Callback);
	FNode* Previous = Tail.exchange(Node, std::memory_order_seq_cst);
	// Until this link is written the consumer sees the queue end at Previous.
	Previous->Next.exchange(Node, std::memory_order_seq_cst);
	return true;
}

bool FCallbackQueue::ConsumeOne()
{
	FNode* Next = Head->Next.load(std::memory_order_acquire);
	if (!Next)
	{
		return false;
	}
	TCallable<void()> Callback(std::move(Next->Callback));
	FNode* OldHead = Head;
	Head = Next;
	DeleteNode(OldHead);
	// Run after the queue is consistent again: the callable may push onto this very queue. An
	// empty callable posted by mistake is dropped rather than called.
	if (Callback.IsSet())
	{
		Callback.Invoke();
	}
	return true;
}

bool FCallbackQueue::IsEmpty() const
{
	return Head->Next.load(std::memory_order_acquire) == nullptr;
}
