// Test fixture linked into the reliability tests (waits_shim.cpp): the
// executable defines ftrylockfile(), nanosleep() and sched_yield(), so the
// library's calls bind to them first. By default each goes through to the
// C library; each thread counts its naps and yields.
#ifndef QJLOG_TEST_WAITS_H
#define QJLOG_TEST_WAITS_H

namespace shim {

// The calling thread's nanosleep() and sched_yield() calls since its last
// reset_waits().
int naps();
int yields();
void reset_waits();

// From now on, one in `every` successful tries for standard output (0:
// none) keeps the stream held as glibc's lock step does just before it
// records the holder, for 12 ms: the taking thread kept from running
// there. Other threads see the stream held and its holder recorded
// nowhere, as they would see their own thread's stdio interrupted there.
// With glibc only: elsewhere it does nothing, and says so.
bool stall_stream_takes(int every);

// For the object's life, the calling thread holds standard output as its
// own stdio call does when a signal stops it inside glibc's lock step:
// taken, and no holder recorded. glibc only (held() says whether it is).
class StdoutHeldUnrecorded {
public:
    StdoutHeldUnrecorded();
    ~StdoutHeldUnrecorded();
    StdoutHeldUnrecorded(const StdoutHeldUnrecorded &) = delete;
    StdoutHeldUnrecorded &operator=(const StdoutHeldUnrecorded &) = delete;
    bool held() const { return held_; }

private:
    bool held_ = false;
    void *owner_ = nullptr;
};

} // namespace shim

#endif
