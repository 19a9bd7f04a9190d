/*
 * Splits captured output back into the records of several writers, whatever their interleaving, as
 * long as each kept its own order. Pending holds one candidate record per writer; walk_records()
 * takes the first candidate that matches at the current position, steps past it and fetches that
 * writer's next. The choice is never revisited. When no candidate fits, describe() reports the
 * closest one.
 */
#include "records.h"

#include <string.h>

#include <algorithm>

#include "capture.h"

namespace qjtest {
namespace {

// Each writer's next non-empty record, fetched once.
struct Pending {
    const RecordOf &record;
    // Refers to the walk's own `next`, so the caller gets the final positions without a copy.
    std::vector<long> &next;
    std::vector<std::string> bytes;
    std::vector<bool> done;

    void fetch(int w)
    {
        for (;;) {
            if (!record(w, next[w], &bytes[w])) {
                done[w] = true;
                return;
            }
            if (!bytes[w].empty())
                return;
            // An empty record would match anywhere and the walk would stand still, so it is
            // skipped, though it still counts in `next`.
            next[w]++;
        }
    }
    void take(int w)
    {
        next[w]++;
        fetch(w);
    }
};

bool starts_at(const char *out, size_t size, size_t pos, const std::string &r)
{
    // `pos` must not exceed `size`, or the unsigned difference would wrap round.
    return size - pos >= r.size() && memcmp(out + pos, r.data(), r.size()) == 0;
}

// Says which writer's next record comes nearest to the bytes at `pos`.
std::string describe(const char *out, size_t size, size_t pos, const Pending &p)
{
    std::string got(out + pos, std::min<size_t>(size - pos, 200));
    std::string why = "no record starts at byte " + std::to_string(pos) + " of " + std::to_string(size) +
                      ": " + visible(got);
    size_t best = 0;
    int nearest = -1;
    for (size_t w = 0; w < p.bytes.size(); w++) {
        if (p.done[w])
            continue;
        const std::string &r = p.bytes[w];
        size_t same = std::mismatch(r.begin(), r.begin() + std::min(r.size(), size - pos), out + pos).first - r.begin();
        // A writer without a single matching byte is not named, and on a tie the lowest number
        // stays.
        if (same > best)
            best = same, nearest = (int)w;
    }
    if (nearest >= 0)
        why += "\nnearest: writer " + std::to_string(nearest) + "'s record " + std::to_string(p.next[nearest]) +
               ", the same for " + std::to_string(best) + " bytes: " + visible(p.bytes[nearest]);
    return why;
}

} // namespace

Walk walk_records(const char *out, size_t size, size_t pos, int writers, const RecordOf &record, bool mayDrop)
{
    Walk walk;
    walk.next.assign(writers, 0);
    Pending p{record, walk.next, std::vector<std::string>(writers), std::vector<bool>(writers, false)};
    for (int w = 0; w < writers; w++)
        p.fetch(w);
    while (pos < size) {
        int found = -1;
        for (int w = 0; w < writers && found < 0; w++) {
            // Without mayDrop the condition fails at once and each writer keeps its candidate.
            while (!p.done[w] && !starts_at(out, size, pos, p.bytes[w]) && mayDrop)
                p.take(w);
            if (!p.done[w] && starts_at(out, size, pos, p.bytes[w]))
                found = w;
        }
        if (found < 0) {
            walk.why = describe(out, size, pos, p);
            break;
        }
        pos += p.bytes[found].size();
        walk.records++;
        p.take(found);
    }
    walk.end = pos;
    return walk;
}

} // namespace qjtest
