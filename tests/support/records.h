// Test fixture: walks captured output record by record, where several
// writers (threads, processes) each wrote their records in their own order,
// so that a torn or interleaved record stops the walk at its first byte.
#ifndef QJLOG_TEST_RECORDS_H
#define QJLOG_TEST_RECORDS_H

#include <stddef.h>

#include <functional>
#include <string>
#include <vector>

namespace qjtest {

// Writer w's record k in `bytes`, or false past its last. An empty record,
// of a call that writes nothing, is passed over; a writer whose records
// never end must not repeat an empty one.
using RecordOf = std::function<bool(int w, long k, std::string *bytes)>;

struct Walk {
    size_t end = 0;         // where the first byte that starts no record stands
    long records = 0;       // the records found there, empty ones not counted
    std::vector<long> next; // each writer's next record after the walk
    std::string why;        // at `end`, if short of the output's end: what was found
};

// Takes, from `pos` on, one record at a time that some writer wrote next.
// With `mayDrop`, a writer's records may be missing (a failed write drops
// one whole): those that do not start where the walk stands are passed over
// for good.
Walk walk_records(const char *out, size_t size, size_t pos, int writers, const RecordOf &record,
                  bool mayDrop = false);

inline Walk walk_records(const std::string &out, size_t pos, int writers, const RecordOf &record,
                         bool mayDrop = false)
{
    return walk_records(out.data(), out.size(), pos, writers, record, mayDrop);
}

} // namespace qjtest

#endif
