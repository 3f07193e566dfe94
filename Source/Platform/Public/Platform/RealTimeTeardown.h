// How a real-time module linked into the library (the WebRTC layer, with GStreamer under it) has
// the library's teardown release what it holds for the whole process, without the platform naming
// it: the module defines, in a source of its own, one static FRealTimeTeardownRegistration, made
// during the process's static start-up. QNV_Shutdown runs each registered function once, on the
// application's thread, once every platform is released, after the hooks added at run time and the
// latest registered first. A program whose teardown should reach a module links the module whole,
// so that the linker keeps the registration that nothing else refers to.
#pragma once

namespace Zelk::Farlink
{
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
	// The platform holds a few such registrations (a module each); one past them is refused and
	// reported when the teardown runs. This form registers a Runtime function.
	explicit FRealTimeTeardownRegistration(FRealTimeTeardownFunction Function);
	FRealTimeTeardownRegistration(FRealTimeTeardownFunction Function, ERealTimeTeardownStage Stage);
};
} // namespace Zelk::Farlink
