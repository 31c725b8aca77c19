// Writes the seed corpus of the version-resource fuzzer into the folder
// given as the only argument: whole images and images cut before their
// version block.
#include <fstream>
#include <iostream>
#include <string>

#include "PeImageWriter.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: pe_corpus_writer FOLDER\n";
    return 1;
  }
  const std::string folder = argv[1];
  const auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(folder + "/" + name, std::ios::binary | std::ios::trunc) << bytes;
  };
  Morvane::Test::PeImageOptions options;
  options.mMajor = 1, options.mMinor = 2, options.mBuild = 3, options.mRevision = 4;
  for (bool pe32Plus : {true, false}) {
    options.mPe32Plus = pe32Plus;
    const std::string kind = pe32Plus ? "pe32plus" : "pe32";
    options.mWithVersionResource = true;
    const Morvane::Test::PeImage image = Morvane::Test::BuildPeImage(options);
    write(kind + "-version.exe", image.mBytes);
    // Without the zero padding after the version block.
    write(kind + "-version-tight.exe", image.mBytes.substr(0, image.mFixedFileInfo + 52));
    write(kind + "-cut-in-directory.exe", image.mBytes.substr(0, image.mDataEntry));
    options.mWithVersionResource = false;
    write(kind + "-manifest-only.exe", Morvane::Test::BuildPeImage(options).mBytes);
  }
  return 0;
}
