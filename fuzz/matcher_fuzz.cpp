// The reply matcher fed any bytes in any read sizes. Whatever the split, the
// reply that completes must really stand in the stream, ending inside the
// read that reported it, and no reply may complete before the first byte at
// which one completes when the bytes come one at a time.
#include <cctype>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "input.h"

namespace {

struct Outcome {
    int reply = -1;
    size_t start = 0, end = 0;  // the read that completed it: [start, end)
};

Outcome Feed(const sAT_CMD &st, const std::string &stream, const std::vector<size_t> &sizes)
{
    sCOM c{};
    Outcome o;
    size_t at = 0, k = 0;
    do {
        size_t n = sizes.empty() ? stream.size() - at : sizes[k++ % sizes.size()];
        if (n > stream.size() - at)
            n = stream.size() - at;
        int m = MatchReplies(&c, &st, reinterpret_cast<const BYTE *>(stream.data() + at), static_cast<uint32_t>(n));
        for (int i = 0; i < st.rc_cnt; i++)
            FUZZ_CHECK(i == m || st.Rc[i].RcBufLen == 0 || c.RcBufPtr[i] < st.Rc[i].RcBufLen,
                       "a counter past its reply");
        if (m >= 0) {
            FUZZ_CHECK(m < st.rc_cnt, "a reply that is not in use");
            o.reply = m;
            o.start = at;
            o.end = at + n;
            return o;
        }
        at += n;
    } while (at < stream.size());
    return o;
}

bool Same(char a, char b) { return toupper(static_cast<unsigned char>(a)) == toupper(static_cast<unsigned char>(b)); }

// Reply text r ends at some position p in (start, end].
bool StandsIn(const std::string &s, const std::string &r, size_t start, size_t end)
{
    if (r.empty()) {
        for (size_t p = start; p < end; p++)
            if (s[p] == 0)
                return true;
        return false;
    }
    for (size_t p = start + 1; p <= end; p++) {
        if (p < r.size())
            continue;
        bool all = true;
        for (size_t j = 0; j < r.size() && all; j++)
            all = Same(s[p - r.size() + j], r[j]);
        if (all)
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    sAT_CMD st{};
    st.type = STEP_COMMAND;
    st.rc_cnt = 1 + in.byte() % 3;
    std::string texts[3];
    for (int i = 0; i < st.rc_cnt; i++) {
        texts[i] = in.bytes(in.byte() % 9);
        st.Rc[i] = sRC{texts[i].data(), static_cast<uint32_t>(texts[i].size()), 1};
    }
    std::vector<size_t> sizes;
    for (int k = in.byte() % 8; k > 0; k--)
        sizes.push_back(in.byte() % 64);
    if (!sizes.empty() && sizes[0] == 0)
        sizes[0] = 1;  // a split that never moves would read nothing, forever
    const std::string stream = in.rest();

    const Outcome split = Feed(st, stream, sizes);
    const Outcome whole = Feed(st, stream, {});
    const Outcome single = Feed(st, stream, {1});

    for (const Outcome *o : {&split, &whole, &single}) {
        if (o->reply >= 0)
            FUZZ_CHECK(StandsIn(stream, texts[o->reply], o->start, o->end), "a reply matched that was not sent");
        FUZZ_CHECK((o->reply >= 0) == (single.reply >= 0), "the read sizes decide whether a reply is found");
        if (o->reply >= 0)
            FUZZ_CHECK(single.end > o->start && single.end <= o->end,
                       "a reply completed outside the read that first completes one");
    }
    return 0;
}
