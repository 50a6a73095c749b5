// Message boxes and beeps, and the backend that shows them: the one
// installed, or a silent one that shows nothing, answers every box with its
// default and waits on whichever clock is in use.
#include <poll.h>

#include <algorithm>

#include "clock.h"
#include "core.h"
#include "reasons.h"
#include "run_events.h"
#include "trace.h"

namespace flashdl {
namespace user {

namespace {

class SilentBackend : public Backend {
public:
    int message_box(HWND, const char *, const char *, UINT type, const std::vector<std::string> &) override
    {
        return (type & 0xF) == MB_YESNO ? IDNO : IDOK;
    }
    void wait(nsec deadline) override
    {
        if (clock_is_virtual()) {
            if (deadline != kForever)
                clock_advance_to(deadline);
            return;
        }
        int ms = -1;
        if (deadline != kForever) {
            nsec now = clock_now();
            ms = deadline <= now ? 0 : static_cast<int>(std::min<nsec>((deadline - now + kMs - 1) / kMs, 1u << 30));
        }
        poll(nullptr, 0, ms);
    }
};

SilentBackend silent;
Backend *installed = nullptr;

}  // namespace

void set_backend(Backend *b) { installed = b; }
Backend *backend() { return installed ? installed : &silent; }

}  // namespace user
}  // namespace flashdl

using namespace flashdl;
using namespace flashdl::user;

extern "C" int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    if (!text)
        text = "";
    if (!caption)
        caption = "Error";  // Win32's caption for a null one
    int answer = backend()->message_box(owner, text, caption, type, port_reasons());
    run_event(RUN_BOX, 0, answer, text, caption, nullptr, 0);
    const char *name = answer == IDOK      ? "OK"
                       : answer == IDYES   ? "YES"
                       : answer == IDNO    ? "NO"
                       : answer == IDCANCEL ? "CANCEL"
                                            : nullptr;
    if (name)
        trace("box %s %s -> %s", trace_quote(caption).c_str(), trace_quote(text).c_str(), name);
    else
        trace("box %s %s -> %d", trace_quote(caption).c_str(), trace_quote(text).c_str(), answer);
    return answer;
}

extern "C" BOOL WINAPI MessageBeep(UINT type)
{
    trace("beep");
    backend()->beep(type);
    return TRUE;
}
