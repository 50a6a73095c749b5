// The window's icon "ICON_1": on Windows a resource of the executable, here
// the same .ico file's bytes built in, decoded and registered before WinMain.
#include <cstdio>
#include <string>

#include "icon.h"
#include "icon_data.h"
#include "ico.h"

namespace {

struct RegisterIcon {
    RegisterIcon()
    {
        flashdl::IconImage img;
        std::string why;
        if (flashdl::decode_ico(flashdl_icon_1, flashdl_icon_1_size, &img, &why))
            user_add_icon("ICON_1", img.w, img.h, img.argb.data());
        else
            std::fprintf(stderr, "flashdl: ICON_1: %s\n", why.c_str());  // the window shows a default icon
    }
} register_icon;

}  // namespace
