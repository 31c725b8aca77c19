# Writes OUTPUT, a C++ source that holds the bytes of INPUT (a PEM file) as
# plain data: Poco::Morvane::kEmbeddedCaBundle and kEmbeddedCaBundleSize.
# Run at build time with cmake -DINPUT=... -DOUTPUT=... -P EmbedCaBundle.cmake.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],)" "\\1\n  " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT}; do not edit.
#include <cstddef>

namespace Poco::Morvane {

extern const unsigned char kEmbeddedCaBundle[];
extern const std::size_t kEmbeddedCaBundleSize;

const unsigned char kEmbeddedCaBundle[] = {
  ${bytes}0x00};
const std::size_t kEmbeddedCaBundleSize = ${size};

}  // namespace Poco::Morvane
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
