// flashdl-icon-png OUT.png: the built-in icon as a PNG, for the desktop.
#include <cstdio>
#include <string>

#include "icon_data.h"
#include "ico.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: flashdl-icon-png OUT.png\n");
        return 2;
    }
    flashdl::IconImage img;
    std::string why;
    if (!flashdl::decode_ico(flashdl_icon_1, flashdl_icon_1_size, &img, &why)) {
        std::fprintf(stderr, "flashdl-icon-png: ICON_1: %s\n", why.c_str());
        return 1;
    }
    std::vector<uint8_t> png = flashdl::encode_png(img);
    FILE *f = std::fopen(argv[1], "wb");
    // The order matters: a failed open stops the chain before the write, and fclose comes last
    // because buffered bytes may only fail to reach the disk then. perror names the output path.
    if (!f || std::fwrite(png.data(), 1, png.size(), f) != png.size() || std::fclose(f) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
