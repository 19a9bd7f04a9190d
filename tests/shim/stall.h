// Test fixture linked into the reliability tests (stall_shim.cpp): the
// executable defines ftrylockfile(), so the library's calls bind to it
// first. By default every call goes through to the C library.
#ifndef QJLOG_TEST_STALL_H
#define QJLOG_TEST_STALL_H

namespace shim {

// From now on, one in `every` successful tries for standard output (0:
// none) keeps the stream held as glibc's lock step does just before it
// records the holder, for 12 ms: the taking thread kept from running
// there. Other threads see the stream held and its holder recorded
// nowhere, as they would see their own thread's stdio interrupted there.
// With glibc only: elsewhere it does nothing, and says so.
bool stall_stream_takes(int every);

} // namespace shim

#endif
