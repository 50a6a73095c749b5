// flashdl-icon-png OUT.png [SIZE]: the built-in icon as a PNG, for the
// desktop; at SIZE x SIZE pixels when given (the icon themes' sizes).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "icon_data.h"
#include "ico.h"

int main(int argc, char **argv)
{
    int size = argc == 3 ? std::atoi(argv[2]) : 0;
    if ((argc != 2 && argc != 3) || (argc == 3 && (size < 1 || size > 1024))) {
        std::fprintf(stderr, "usage: flashdl-icon-png OUT.png [SIZE]\n");
        return 2;
    }
    flashdl::IconImage img;
    std::string why;
    if (!flashdl::decode_ico(flashdl_icon_1, flashdl_icon_1_size, &img, &why)) {
        std::fprintf(stderr, "flashdl-icon-png: ICON_1: %s\n", why.c_str());
        return 1;
    }
    if (size && (size != img.w || size != img.h))
        img = flashdl::scale_icon(img, size, size);
    std::vector<uint8_t> png = flashdl::encode_png(img);
    FILE *f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(png.data(), 1, png.size(), f) != png.size() || std::fclose(f) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
