#!/usr/bin/env bash
# Makes the Debian package tivoro_<version>_amd64.deb in the repository's top
# folder, from a build of its own in build-package/ with Debian's compiler
# and linker flags. Extra arguments go to CMake, for example
#   bash scripts/package.sh -DTIVORO_SERVER_DIR=/path/to/server
# to ship a real server instead of the demo. Each run configures afresh, so
# the package holds exactly what the command line says.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# What building and packaging need, not the tests' tools: the package's
# checks (lintian and the rest) belong to its test.
bash scripts/install-deps.sh packaging

# Hardening and reproducible file paths, as Debian builds its own packages;
# optimisation comes from these flags too, so the build type adds none.
export DEB_BUILD_MAINT_OPTIONS="hardening=+all"
CPPFLAGS="$(dpkg-buildflags --get CPPFLAGS)"
export CFLAGS="$(dpkg-buildflags --get CFLAGS) $CPPFLAGS"
export CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $CPPFLAGS"
export LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"

rm -f build-package/CMakeCache.txt
cmake -S . -B build-package -G Ninja \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE=-DNDEBUG -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
    -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
    -DTIVORO_TESTS=OFF \
    "$@"
cmake --build build-package --target tivoro_packaged -j"${TIVORO_JOBS:-6}"
(cd build-package && cpack -G DEB)

deb="$(cd build-package && ls tivoro_*_amd64.deb)"
cp "build-package/$deb" .
echo "package: $PWD/$deb ($(du -k "$deb" | cut -f1) kB)"
dpkg-deb --field "$deb" Depends
