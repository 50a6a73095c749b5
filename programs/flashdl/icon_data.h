// The bytes of src/ui/ICON_1.ico, built in (icon_data.cpp is generated).
#pragma once
#include <cstddef>

extern const unsigned char flashdl_icon_1[];
extern const size_t flashdl_icon_1_size;
