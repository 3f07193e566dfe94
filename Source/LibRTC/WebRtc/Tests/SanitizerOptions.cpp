// What the sanitizers are told in this program. The suppressions name only frames of GLib,
// GStreamer and libnice, each with why it is there; everything of the layer itself stays checked.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options()
{
	// GLib and GStreamer are built without frame pointers: only the slow unwinder walks through
	// them, and the suppressions below need the whole stack.
	return "fast_unwind_on_malloc=0";
}

extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
	return
		// GLib's library constructor allocates its tables once, while the loader initialises
		// libglib, and keeps them for the process's life in a form the leak checker does not see.
		// Debian's libglib has no symbols, so the loader's init frame is the one that names it.
		"leak:_dl_init\n";
}
