// The images behind LoadIconA (icon.h), and the cursor handles of
// LoadCursorA, which nothing here draws.
#include <vector>

#include "core.h"
#include "icon.h"

using namespace flashdl::user;

namespace {
// Keeps images in a list that only grows, where a name's index becomes its icon handle.
// Registration and LoadIconA share the same name search, so either may come first: a handle taken
// early finds its image once that is registered.
struct IconEntry {
    std::string name;
    bool present = false;
    int w = 0, h = 0;
    std::vector<uint32_t> argb;
};
std::vector<IconEntry> &icons()
{
    static std::vector<IconEntry> all;
    return all;
}
size_t icon_slot(const std::string &name)
{
    std::vector<IconEntry> &all = icons();
    for (size_t i = 0; i < all.size(); i++)
        if (same_name(all[i].name, name.c_str()))
            return i;
    all.push_back(IconEntry{name, false, 0, 0, {}});
    return all.size() - 1;
}
// A handle is this base plus four times the slot: slot 2 gives 0x30008.
constexpr uintptr_t kIconBase = 0x30000;
}  // namespace

extern "C" void user_add_icon(const char *name, int w, int h, const uint32_t *argb)
{
    if (!name || w <= 0 || h <= 0 || !argb)
        return;
    IconEntry &e = icons()[icon_slot(name_of(name))];
    e.present = true;
    e.w = w, e.h = h;
    // Widened before multiplying, so a large image does not overflow int. Pixel pointers handed
    // out earlier for this name may dangle after this.
    e.argb.assign(argb, argb + static_cast<size_t>(w) * static_cast<size_t>(h));
}

extern "C" int user_icon_image(HICON icon, int *w, int *h, const uint32_t **argb)
{
    uintptr_t v = reinterpret_cast<uintptr_t>(icon);
    // Rejects null, misaligned values such as 0x30006, and slots past the end.
    if (v < kIconBase || (v - kIconBase) % 4 || (v - kIconBase) / 4 >= icons().size())
        return 0;
    const IconEntry &e = icons()[(v - kIconBase) / 4];
    if (!e.present)
        return 0;
    if (w)
        *w = e.w;
    if (h)
        *h = e.h;
    if (argb)
        *argb = e.argb.data();
    return 1;
}

extern "C" HICON WINAPI LoadIconA(HINSTANCE inst, LPCSTR name)
{
    (void)inst;
    return reinterpret_cast<HICON>(kIconBase + 4 * icon_slot(name_of(name)));
}

extern "C" HCURSOR WINAPI LoadCursorA(HINSTANCE inst, LPCSTR name)
{
    (void)inst;
    // Only the pointer's low 16 bits count; the name's text is never read.
    return reinterpret_cast<HCURSOR>(0x20000 + (reinterpret_cast<uintptr_t>(name) & 0xFFFF) * 4);
}
