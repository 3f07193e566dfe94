"""A local stand-in for the backend services, for the library's integration tests and demo.

Run it with `python3 -m backend_emulator`; drive it from tests with `backend_emulator.control`,
which needs nothing beyond the standard library.
"""
