// How a real-time module linked into the library (the WebRTC layer with GStreamer under it, the
// conference layer, the voice rooms) has the library's teardown release what it holds for the
// whole process, without the library naming it and without the module knowing who tears down: the
// module defines, in a source of its own, one static FRealTimeTeardownRegistration, made during the
// process's static start-up. The library's teardown (QNV_Shutdown) calls
// RunRealTimeTeardownRegistrations once every platform is released, on the application's thread;
// each registered function runs once, the latest registered first within its stage. A program whose
// teardown should reach a module links the module whole, so that the linker keeps the registration
// that nothing else refers to.
#pragma once

// Releases a module's process-wide instances; returns once they are gone.
using FRealTimeTeardownFunction = void (*)();

// When a registered function runs: every Services one before every Runtime one, whatever order
// the static start-up made the registrations in, since a library's services must be released
// while the runtime under them (GStreamer under the WebRTC layer) still runs.
enum class ERealTimeTeardownStage : int
{
	Services = 0,
	Runtime = 1,
};

class FRealTimeTeardownRegistration
{
public:
	// The registry holds a few such registrations (a module each); one past them is refused and
	// reported when the teardown runs. This form registers a Runtime function.
	explicit FRealTimeTeardownRegistration(FRealTimeTeardownFunction Function);
	FRealTimeTeardownRegistration(FRealTimeTeardownFunction Function, ERealTimeTeardownStage Stage);
};

// Runs the registered functions, the Services stage first, in each stage the latest registered
// first, and forgets each one it ran; logs an Error when registrations were refused. For the
// library's teardown only (no other library thread running).
void RunRealTimeTeardownRegistrations();
