// Force-included into the framework's graphics module in the MinGW build.
// MinGW's rpcndr.h declares `boolean` (unsigned char, the type the Windows
// build of libjpeg uses too) before the module includes jpeglib.h inside its
// own namespace, where jconfig.h then declares nothing; the module expects
// the type there.
#pragma once

typedef unsigned char boolean;

namespace juce::jpeglibNamespace {
using ::boolean;
}
