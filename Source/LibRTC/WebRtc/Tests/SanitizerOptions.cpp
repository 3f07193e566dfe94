// What the sanitizers are told in this program. The suppressions name only frames of GLib,
// GStreamer and libnice, each with why it is there; everything of the layer itself stays checked.
#include "../Private/GstIncludes.h"
#include "../Private/Linux/ProcessThreads.h"

#include <openssl/crypto.h>

#include <chrono>
#include <cstdlib>
#include <thread>

extern "C" __attribute__((weak)) void __lsan_disable();
extern "C" __attribute__((weak)) void __lsan_enable();

namespace
{
// GLib's library constructor allocates its tables once, while the loader initialises libglib, and
// keeps them for the process's life in a form the leak checker does not see (its first quark block,
// replaced once the quarks outgrow it, is never freed). The leak checker ignores every block the
// shared libraries' constructors allocate as the program starts: from the program's
// pre-initialisers, which the loader runs before any library's constructor, to the program's own
// first constructor, which runs after all of theirs. Ignored, such a block is not a leak to match
// against the suppressions below at the exit of every process: that match started the symbolizer,
// a process of its own reading the libraries' symbols, in each of these programs' many processes.
// The leak checker exists only under AddressSanitizer.
void IgnoreLibraryConstructorBlocks()
{
	if (__lsan_disable)
	{
		__lsan_disable();
	}
}
__attribute__((section(".preinit_array"), used)) void (*const IgnoreLibraryConstructorBlocksEntry)() = &IgnoreLibraryConstructorBlocks;

__attribute__((constructor(101))) void CheckBlocksAfterLibraryConstructors()
{
	if (__lsan_enable)
	{
		__lsan_enable();
	}
}

// GStreamer's streaming threads come from GLib's thread pools, which keep a thread a while after
// its work is done: half a second in the pool it served, then idle in GLib's shared list, from
// which the threads beyond two end. OpenSSL's per-thread state of such a thread (what GStreamer's
// DTLS element left there: its error queue, its random generator) is freed as the thread ends, but
// only until OpenSSL's own exit handler has run; a thread that ends after that, or while the leak
// checker runs, leaves its state unreachable: a leak whose stack, under the fast unwinder, ends in
// OpenSSL. So at exit every such thread is ended first and waited for, and the layer's own OpenSSL
// blocks stay checked whatever their stack.
constexpr auto PoolThreadEndLimit = std::chrono::seconds(5);

// A GStreamer streaming thread, running or lingering, is named after its element and pad; GLib
// names the threads it starts for a pool "pool-" and the program's name. GLib's spawner thread
// lives as long as the process.
bool IsPooledStreamingThread(const std::string& Name)
{
	return Name.find(':') != std::string::npos || (Name.rfind("pool-", 0) == 0 && Name != "pool-spawner");
}

bool AnyPooledStreamingThread()
{
	for (const LibRtc::FProcessThread& Thread : LibRtc::ListProcessThreads())
	{
		if (IsPooledStreamingThread(Thread.Name))
		{
			return true;
		}
	}
	return false;
}

void EndPoolThreads()
{
	if (g_thread_pool_get_num_unused_threads() == 0 && !AnyPooledStreamingThread())
	{
		return;
	}
	// None kept idle from now on: a thread that leaves its pool ends at once.
	g_thread_pool_set_max_unused_threads(0);
	g_thread_pool_stop_unused_threads();
	// The kernel drops a thread from the process's list only after its per-thread destructors
	// (OpenSSL's among them) have run. A pipeline still playing keeps its threads to the limit.
	const auto Deadline = std::chrono::steady_clock::now() + PoolThreadEndLimit;
	while ((g_thread_pool_get_num_unused_threads() > 0 || AnyPooledStreamingThread()) && std::chrono::steady_clock::now() < Deadline)
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
}

// Exit handlers run in the reverse order of their registration: registered here, after the leak
// checker registered its check as the process started, this one runs before the check. It must
// also run before OpenSSL's own exit handler, which OpenSSL registers as it starts: that one stops
// OpenSSL's per-thread cleanup, and a thread that ends after it leaks its state for good. So
// OpenSSL starts here, first. Every process of the program, the fresh copies its scenarios and
// death tests start among them.
__attribute__((constructor)) void EndPoolThreadsAtExit()
{
	if (__lsan_enable)
	{
		OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
		std::atexit(&EndPoolThreads);
	}
}
} // namespace

extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
	return
		// The libraries a pipeline loads later (GStreamer's plugins and what they link) run their
		// constructors inside the loader's init frame: blocks they keep the same way. Debian's
		// libraries have no symbols, so the loader's init frame is the one that names them.
		"leak:_dl_init\n"
		// GStreamer's DTLS element calls OpenSSL on its streaming threads; their OpenSSL state is
		// freed as the exit handler above ends them. Should one outlive its limit, the element's
		// blocks still match here under the slow unwinder (fast_unwind_on_malloc=0), whose stacks
		// reach past OpenSSL; allocations made inside that element only, the layer's own OpenSSL
		// calls stay checked.
		"leak:libgstdtls.so\n";
}

extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_suppressions()
{
	return
		// GLib's mutexes and condition variables wait on futexes of their own, which the race
		// detector does not see: it takes every GLib-locked access of GStreamer, libnice and GLib
		// for a race. Their frames only; a race among the layer's own frames is still reported.
		"race:libglib-2.0.so\n"
		"race:libgobject-2.0.so\n"
		"race:libgstreamer-1.0.so\n"
		"race:libgstbase-1.0.so\n"
		"race:libgstwebrtc-1.0.so\n"
		"race:libgstwebrtcnice-1.0.so\n"
		"race:libgstwebrtc.so\n"
		"race:libgstnice.so\n"
		"race:libgstsctp.so\n"
		"race:libgstdtls.so\n"
		"race:libgstsrtp.so\n"
		"race:libnice.so\n"
		"race:libgio-2.0.so\n"
		// Media flowing both ways (video): the encoder and decoder elements run libvpx on their
		// streaming threads over buffers handed to them through GStreamer's GLib-locked queues (the
		// layer's frame copied into a buffer on the application's thread, read by the encoder on
		// another); the RTP manager's jitter buffers and sessions and the SRTP elements' libsrtp,
		// whose keys live in NSS and NSPR, are shared among those threads under the same locks.
		// Reports with a frame of these libraries only; a race between two of the layer's own
		// frames, or the test's, is still reported.
		"race:libvpx.so\n"
		"race:libgstrtpmanager.so\n"
		"race:libsrtp2.so\n"
		"race:libnspr4.so\n"
		"race:libfreeblpriv3.so\n"
		// OpenSSL here runs inside GStreamer's DTLS elements, on their streaming threads, under
		// their GLib locks. Neither is instrumented, so the detector shows OpenSSL's frame alone
		// where the GStreamer frame above it cannot be unwound. The layer's own OpenSSL calls
		// (certificates, fingerprints) touch only objects of their own call.
		"race:libcrypto.so.3\n"
		"race:libssl.so.3\n"
		// The same unseen locks make a GLib-locked object freed on one GStreamer thread and last
		// touched on another look like a use after free.
		"race:g_object_unref\n"
		// GObject's type system takes its recursive class lock again while it initialises a class
		// (and in both orders with the type lock, always under its own outer lock); the detector
		// reads the recursive mutex as a plain one.
		"mutex:libgobject-2.0.so\n"
		// A base source stopped with its pipeline releases a GLib recursive stream lock that the
		// detector never saw taken: GLib makes such a mutex on first use, on a streaming thread,
		// and publishes it through atomics the detector does not see.
		"mutex:libgstbase-1.0.so\n"
		"deadlock:libgobject-2.0.so\n"
		"deadlock:libglib-2.0.so\n"
		"deadlock:libgstreamer-1.0.so\n"
		// GLib's own threads (GStreamer's task pool, libnice's context) are created and joined
		// by GLib.
		"thread:libglib-2.0.so\n"
		"called_from_lib:libglib-2.0.so\n"
		"called_from_lib:libgstreamer-1.0.so\n"
		"called_from_lib:libnice.so\n";
}
