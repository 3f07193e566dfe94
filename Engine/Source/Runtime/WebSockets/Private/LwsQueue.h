// TLwsQueue: the hand-over queue between the ticking thread and the libwebsockets thread. Singly
// linked nodes behind one dummy node: any number of producers swap the producer end atomically
// and link the old end to their node; one consumer takes the node after the dummy, moves its item
// out and frees the old dummy. No lock; items are owned by the queue until taken.
#pragma once

#include "CoreTypes.h"

#include <atomic>
#include <memory>

template <typename T>
class TLwsQueue
{
public:
	TLwsQueue()
		: Producer(new FNode())
		, Consumer(Producer.load(std::memory_order_relaxed))
	{
	}

	~TLwsQueue()
	{
		Empty();
		delete Consumer;
	}

	TLwsQueue(const TLwsQueue&) = delete;
	TLwsQueue& operator=(const TLwsQueue&) = delete;

	// Any thread.
	void Enqueue(std::unique_ptr<T> Item)
	{
		FNode* Node = new FNode();
		Node->Item = Item.release();
		FNode* Previous = Producer.exchange(Node, std::memory_order_acq_rel);
		Previous->Next.store(Node, std::memory_order_release);
	}

	// The consumer thread only; null when empty.
	std::unique_ptr<T> Dequeue()
	{
		FNode* Next = Consumer->Next.load(std::memory_order_acquire);
		if (Next == nullptr)
		{
			return nullptr;
		}
		std::unique_ptr<T> Item(Next->Item);
		Next->Item = nullptr;
		delete Consumer;
		Consumer = Next;
		return Item;
	}

	// The consumer thread only: the next item, left in the queue; null when empty.
	T* Peek() const
	{
		FNode* Next = Consumer->Next.load(std::memory_order_acquire);
		return Next != nullptr ? Next->Item : nullptr;
	}

	// The consumer thread only.
	bool IsEmpty() const { return Consumer->Next.load(std::memory_order_acquire) == nullptr; }

	// The consumer thread only: frees every item.
	void Empty()
	{
		while (Dequeue())
		{
		}
	}

private:
	struct FNode
	{
		std::atomic<FNode*> Next{nullptr};
		T* Item = nullptr;
	};

	std::atomic<FNode*> Producer;
	FNode* Consumer;
};
