// What the race detector is told in this program: libpulse's frames only; the device layer's own
// frames stay checked.
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_suppressions()
{
	return
		// libpulse's threaded main loop locks its objects with mutexes that its own uninstrumented
		// code allocates and takes, so the detector sees the lock word written by an allocation on
		// one thread and read by the loop's thread without the lock between them, and reports a
		// race inside the library's own locking (pa_mutex_lock).
		"race:libpulsecommon\n"
		"race:libpulse.so\n"
		"race:libpulse-simple.so\n";
}
