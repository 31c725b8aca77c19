# The recipe of each Windows dependency, sourced by scripts/build-windows.
# Each build_* function builds one library from its unpacked Debian source
# package in $work and installs it into $stage. A change to this file (or to
# anything else in this folder, or to the toolchain file) names a new prefix.

# Every library is compiled with a section per function and per object, so
# that the program's link keeps only what it uses.
sections="-ffunction-sections -fdata-sections"

# Builds one CMake project. BUILD_TYPE picks the optimisation: Release
# (here -O2) for code on the download path, MinSizeRel for cold code.
cmake_cross() {
  local source=$1 build=$2
  shift 2
  rm -rf "$build"  # a step that failed before starts afresh
  cmake -S "$source" -B "$build" -G "Unix Makefiles" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DUPDATER_WINDOWS_PREFIX="$stage" \
    -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" -DCMAKE_INSTALL_PREFIX="$stage" \
    -DCMAKE_C_FLAGS="$sections" -DCMAKE_CXX_FLAGS="$sections" \
    -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DBUILD_SHARED_LIBS=OFF "$@" >"$build.configure.log" 2>&1 \
    || { tail -40 "$build.configure.log"; exit 1; }
  cmake --build "$build" -j"$jobs" >"$build.build.log" 2>&1 || { tail -60 "$build.build.log"; exit 1; }
  cmake --install "$build" >/dev/null
}

# Algorithms and protocols that neither TLS to an update server, the
# publisher's signatures nor the framework's certificate code use are left
# out; the ciphers' hot loops are assembly, so the C code is built for size.
# No configuration file, engine or provider module is ever loaded.
build_openssl() {
  log "OpenSSL"
  local unused=()
  for feature in legacy engine module autoload-config comp ssl3 dtls srp srtp psk nextprotoneg \
                 ssl-trace ct cmp cms ts idea camellia seed bf cast rc2 rc4 rc5 md4 mdc2 \
                 whirlpool rmd160 sm2 sm3 sm4 aria siv gost ec2m scrypt ui-console; do
    unused+=("no-$feature")
  done
  (cd "$work/openssl-"*/ &&
    ./Configure mingw64 --cross-compile-prefix=$triplet- no-shared no-tests "${unused[@]}" \
      --libdir=lib --prefix="$stage" --openssldir="$stage/ssl" -Os $sections >"$work/openssl.configure.log" 2>&1 &&
    make -j"$jobs" build_libs >"$work/openssl.build.log" 2>&1 &&
    make install_dev >/dev/null 2>&1) || { tail -40 "$work"/openssl.*.log; exit 1; }
}

build_poco() {
  log "Poco"
  local src
  src=$(echo "$work"/poco-[0-9]*/)
  # Case-sensitive file names and a macro clash with the MinGW headers.
  sed -i 's/<winsock2\.h>/<winsock2.h>/I; s/<iphlpapi\.h>/<iphlpapi.h>/I' "$src/Foundation/include/Poco/UnWindows.h"
  grep -q 'undef TIMESTAMP_REQUEST' "$src/Net/include/Poco/Net/ICMPv4PacketImpl.h" ||
    sed -i '0,/^namespace Poco {/s//#undef TIMESTAMP_REQUEST\n\nnamespace Poco {/' "$src/Net/include/Poco/Net/ICMPv4PacketImpl.h"
  local off=()
  for component in ENCODINGS MONGODB REDIS PDF SEVENZIP APACHECONNECTOR CPPPARSER POCODOC \
                   PAGECOMPILER PAGECOMPILER_FILE2PAGE DATA DATA_SQLITE DATA_MYSQL DATA_POSTGRESQL \
                   DATA_ODBC ACTIVERECORD ACTIVERECORD_COMPILER JWT PROMETHEUS NETSSL_WIN TESTS; do
    off+=("-DENABLE_$component=OFF")
  done
  cmake_cross "$src" "$work/poco-build" \
    -DCMAKE_MC_COMPILER=/usr/bin/$triplet-windmc -DPOCO_UNBUNDLED=OFF -DPOCO_MT=OFF \
    -DENABLE_FOUNDATION=ON -DENABLE_XML=ON -DENABLE_JSON=ON -DENABLE_NET=ON -DENABLE_UTIL=ON \
    -DENABLE_CRYPTO=ON -DENABLE_NETSSL=ON -DENABLE_ZIP=ON \
    -DOPENSSL_ROOT_DIR="$stage" -DOPENSSL_USE_STATIC_LIBS=ON "${off[@]}"
}

build_boost_filesystem() {
  log "Boost.Filesystem"
  local src
  src=$(echo "$work"/boost1.74-*/)
  # The headers of the same version are Debian's; the library is built from
  # its own sources with a small CMake project.
  mkdir -p "$stage/include"
  ln -sfn /usr/include/boost "$stage/include/boost"
  cmake_cross "$root/cmake/windows-deps" "$work/boost-build" -DBOOST_SOURCE_DIR="$src"
}

build_png() {
  log "libpng"
  BUILD_TYPE=MinSizeRel cmake_cross "$(echo "$work"/libpng1.6-*/)" "$work/png-build" \
    -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_EXECUTABLES=ON
}

build_jpeg() {
  log "libjpeg-turbo"
  local src
  src=$(echo "$work"/libjpeg-turbo-*/)
  # Its own install-folder rules read a relative library folder as relative
  # to the current folder, not to the prefix.
  BUILD_TYPE=MinSizeRel cmake_cross "$src" "$work/jpeg-build" \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DCMAKE_INSTALL_LIBDIR="$stage/lib"
  # The framework's decoder includes this private header.
  cp "$src/jpegint.h" "$stage/include/"
}

