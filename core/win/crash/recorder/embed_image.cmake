# SPDX-License-Identifier: GPL-3.0-or-later
# cmake -DINPUT=<recorder.exe> -DOUTPUT=<source.cpp> -P embed_image.cmake
# Writes the source that gives core the dump recorder's image as bytes.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}.new"
"// Generated at build time from the dump recorder program; not committed.
#include \"core/win/crash/recorder_image.h\"

namespace crash::win32 {
namespace {
const std::uint8_t kImage[${size}] = {
    ${bytes}};
}  // namespace

recorder_image_t GetRecorderImage() { return {kImage, sizeof(kImage)}; }

}  // namespace crash::win32
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
